#pragma once

#include "platform/db/LibPq.h"

#include <QString>

#include <memory>
#include <vector>

class TZQuery;
struct TZQueryRun;
struct TZQueryResult;

// The database connection: settings that take effect at the next opening, and the open server
// connection while Connected() reads true. Every query bound to it is closed when it closes.
// It belongs to one thread at a time; only Interrupt() may be called from another.
class TZConnection {
public:
    explicit TZConnection(QString name = QStringLiteral("conexao"));
    ~TZConnection();
    TZConnection(const TZConnection&) = delete;
    TZConnection& operator=(const TZConnection&) = delete;

    const QString& Name() const { return m_name; }

    // Empty leaves the choice to libpq (PGHOST, else its default).
    void SetHostName(const QString& hostName) { m_hostName = hostName; }
    // 0 stands for PostgreSQL's default port 5432.
    int Port() const { return m_port; }
    void SetPort(int port) { m_port = port; }
    const QString& Database() const { return m_database; }
    void SetDatabase(const QString& database) { m_database = database; }
    const QString& User() const { return m_user; }
    void SetUser(const QString& user) { m_user = user; }
    // Empty leaves libpq's own sources in force (PGPASSWORD, the password file).
    const QString& Password() const { return m_password; }
    // The password is also masked in every server text that reaches a message (PeerText.h).
    void SetPassword(const QString& password);
    // The full path of the client library; empty looks up "libpq.so.5" through the system.
    const QString& LibraryLocation() const { return m_libraryLocation; }
    void SetLibraryLocation(const QString& location) { m_libraryLocation = location; }
    // Milliseconds that an opening may take in all, also against a server that accepts the
    // connection and never answers; 0 or less waits as long as the system does.
    int ConnectTimeout() const { return m_connectTimeout; }
    void SetConnectTimeout(int milliseconds) { m_connectTimeout = milliseconds; }
    // Milliseconds that one statement may run, from the next opening on: sent to the server as
    // statement_timeout, and kept here too for a server that does not answer at all
    // (EQueryTimeout). 0 or less: no limit.
    int QueryTimeout() const { return m_queryTimeout; }
    void SetQueryTimeout(int milliseconds) { m_queryTimeout = milliseconds; }

    // True while a server connection is open; false again once the server was found to have
    // dropped it.
    bool Connected() const { return m_connection != nullptr; }
    void SetConnected(bool connected);
    // Loads the client library and opens the connection; does nothing when open. Throws
    // EDatabaseError (library) or ESqlError (the connection itself) and stays closed on failure.
    void Connect();
    // Closes every bound query, then the connection; does nothing when closed.
    void Disconnect();
    // A number of the server connection that is open, new at every opening; 0 while closed. What
    // a caller learns of the database holds as long as this number does.
    quint64 Opening() const { return m_connection ? m_opening : 0; }

    // Runs a query's statement, taken apart from the query (TZQuery::Run), so that the thread that
    // owns the connection can run it while the query's own thread goes on; connects first when
    // closed. Throws as TZQuery::Open does, and EDatabaseError when a value of the result is
    // larger than MaxValueBytes, before anything of it is copied.
    TZQueryResult Execute(const TZQueryRun& run);

    // From any thread: the opening or the statement that runs now, or the next one to start,
    // ends with EAbort; a statement is cancelled at the server first. Stays in force until
    // ClearInterrupt(), which the owning thread calls before work that is wanted.
    void Interrupt() noexcept { m_interrupt.Raise(); }
    void ClearInterrupt() noexcept { m_interrupt.Clear(); }

private:
    friend class TZQuery;
    void Attach(TZQuery* query);
    void Detach(TZQuery* query);
    // Runs a prepared statement on the open connection. When the server turns out to have dropped
    // the connection, it is closed before the error goes on, so the next opening starts afresh.
    PgResult Run(const QByteArray& sql, const std::vector<QByteArray>& values);
    const ClientTextCodec& Codec() const { return m_connection->Codec(); }

    QString m_name;
    QString m_hostName;
    int m_port = 0;
    QString m_database;
    QString m_user;
    QString m_password;
    QString m_libraryLocation;
    int m_connectTimeout = 21000; // the usual Windows TCP connect time-out
    int m_queryTimeout = 0;

    WaitInterrupt m_interrupt;
    std::unique_ptr<PgConnection> m_connection;
    quint64 m_opening = 0;
    std::vector<TZQuery*> m_queries;
};
