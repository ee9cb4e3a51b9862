#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include "platform/core/Exception.h"
#include "platform/core/WaitInterrupt.h"
#include "platform/db/ClientEncoding.h"

#include <memory>
#include <vector>

#include <libpq-fe.h>

// libpq, loaded at run time and never linked. Every call into the library goes through the
// classes below; the function table itself lives in LibPq.cpp alone.

struct LibPqFunctions;

// A loaded client library. Loaded libraries stay for the life of the process.
// What main returns: status. While work of the client library that nobody waits for any more
// still runs on a thread of its own (a connection attempt given up while it derives its key, a
// cancel request that got no answer), the process ends here instead where the system needs it
// (EndWhileThreadsRun in platform/core/SysUtils.h).
int ExitStatusAfterClientWork(int status);

class LibPq {
public:
    // The file name that the system's library search is asked for when no location is set.
    static QString BareName();

    // Loads exactly the file at location (a path), or the bare name through the system's search
    // when location is empty. The libraries beside a file at a location are found there first;
    // the working directory never changes. Throws EDatabaseError with the platform's messages
    // when no file is there or the file is not a usable client library.
    static const LibPq& Load(const QString& location);

    const LibPqFunctions& Functions() const { return *m_functions; }

    explicit LibPq(std::unique_ptr<LibPqFunctions> functions);
    ~LibPq();

private:
    std::unique_ptr<LibPqFunctions> m_functions;
};

struct PgResultClear {
    const LibPqFunctions* functions = nullptr;
    void operator()(PGresult* result) const;
};

// One result, released with PQclear when it goes.
class PgResult {
public:
    PgResult() = default;

    bool IsNull() const { return !m_result; }
    ExecStatusType Status() const;
    int Rows() const;
    int Columns() const;
    const char* ColumnName(int column) const;
    Oid ColumnType(int column) const;
    bool IsNullValue(int row, int column) const;
    const char* Value(int row, int column) const;
    int Length(int row, int column) const;

private:
    friend class PgConnection;
    PgResult(const LibPqFunctions& functions, PGresult* result);

    const LibPqFunctions* m_functions = nullptr;
    std::unique_ptr<PGresult, PgResultClear> m_result;
};

// The bounds of a connection's waits.
struct PgWaits {
    // The whole connection attempt, from the first packet to a usable session, the authentication
    // exchange included (libpq's key derivation may take far longer on its own).
    int connectTimeoutMs = 21000;
    // When raised, a connection attempt is abandoned and a running statement is cancelled at the
    // server; either raises EAbort. Null: nothing interrupts.
    const WaitInterrupt* interrupt = nullptr;
    // How long one statement may take before it is cancelled and EQueryTimeout is thrown; 0 or
    // less: no limit of our own.
    int statementTimeoutMs = 0;
};

// The most that is kept of texts a database server sends: an error's text, and the notices of one
// connection attempt or statement that reach standard error (warnings and above, cleaned).
constexpr int MaxServerErrorBytes = 4096;
constexpr int MaxNoticeLines = 20;
constexpr int MaxNoticeBytes = 8192;
// How long the end of a cancelled statement is awaited once the cancel request is sent.
constexpr int CancelWaitMs = 3000;

// A statement that went past PgWaits::statementTimeoutMs without the server ending it.
class EQueryTimeout : public Exception {
public:
    explicit EQueryTimeout(int timeoutMs);
};

struct NoticeSink;
struct ConnectAttempt;

// One server connection, finished when it goes. Used by one thread at a time.
class PgConnection {
public:
    // Keyword/value pairs go to PQconnectStartParams as they are, so no value can add a keyword of
    // its own. Throws ESqlError with libpq's text when the connection cannot be made, ESqlError
    // "... timeout expired" when waits.connectTimeoutMs passes first, EAbort when interrupted.
    // The attempt runs on a thread of its own, with its own copies of everything it uses: on a
    // time-out or an interrupt it is abandoned there and nobody waits for it; it finishes its
    // connection itself whenever libpq returns.
    PgConnection(const LibPq& library, const std::vector<std::pair<QByteArray, QByteArray>>& settings,
                 const PgWaits& waits = {});
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // False once the server has dropped the connection, or a cancelled statement's end never came.
    bool IsAlive() const;

    // Converts texts to and from the client encoding that the server gave the connection.
    const ClientTextCodec& Codec() const { return m_codec; }

    // Prepares sql as the unnamed statement and runs it with the values in text form (a null
    // QByteArray sends NULL). Returns a result of rows or of a command; throws ESqlError for
    // everything else. Waits for the server at most statementTimeoutMs (then EQueryTimeout);
    // when the interrupt is raised, the statement is cancelled at the server, its end is awaited
    // (at most CancelWaitMs) and EAbort is thrown. The cancel request goes from a thread that
    // nobody waits for, since libpq's gives no answer a limit.
    PgResult PrepareAndRun(const QByteArray& sql, const std::vector<QByteArray>& values);

private:
    enum class Direction {
        Read,
        Write,
    };
    enum class Wake {
        Ready,
        Interrupted,
        TimedOut,
    };
    void Open(const std::vector<std::pair<QByteArray, QByteArray>>& settings);
    Wake WaitForSocket(Direction direction, const QDeadlineTimer& deadline, bool interruptible) const;
    PGresult* AwaitResult();
    std::shared_ptr<WaitInterrupt> SendCancel() const;
    PgResult Checked(PGresult* result) const;
    QString ErrorText() const;

    const LibPqFunctions& m_functions;
    PgWaits m_waits;
    PGconn* m_connection = nullptr;
    bool m_lostInCancel = false;
    std::shared_ptr<NoticeSink> m_notices;
    ClientTextCodec m_codec;
};
