#include "platform/db/LibPq.h"

#include "platform/db/DatabaseError.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/core/Exception.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/crypto.h>

#include "platform/core/PeerText.h"
#include "platform/core/StandardStreams.h"
#include "platform/core/SysUtils.h"

#include <atomic>
#include <cstring>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

// The client library's functions, resolved once per loaded library.
struct LibPqFunctions {
    decltype(&::PQconnectStartParams) connectStartParams = nullptr;
    decltype(&::PQconnectPoll) connectPoll = nullptr;
    decltype(&::PQsocket) socket = nullptr;
    decltype(&::PQhost) host = nullptr;
    decltype(&::PQport) port = nullptr;
    decltype(&::PQhostaddr) hostaddr = nullptr; // optional: libpq 12 and later
    decltype(&::PQstatus) status = nullptr;
    decltype(&::PQerrorMessage) errorMessage = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQclientEncoding) clientEncoding = nullptr;
    decltype(&::pg_encoding_to_char) encodingToChar = nullptr;
    decltype(&::PQsendPrepare) sendPrepare = nullptr;
    decltype(&::PQsendQueryPrepared) sendQueryPrepared = nullptr;
    decltype(&::PQconsumeInput) consumeInput = nullptr;
    decltype(&::PQisBusy) isBusy = nullptr;
    decltype(&::PQgetResult) getResult = nullptr;
    decltype(&::PQgetCancel) getCancel = nullptr;
    decltype(&::PQcancel) cancel = nullptr;
    decltype(&::PQfreeCancel) freeCancel = nullptr;
    decltype(&::PQresultStatus) resultStatus = nullptr;
    decltype(&::PQntuples) ntuples = nullptr;
    decltype(&::PQnfields) nfields = nullptr;
    decltype(&::PQfname) fname = nullptr;
    decltype(&::PQftype) ftype = nullptr;
    decltype(&::PQgetvalue) getvalue = nullptr;
    decltype(&::PQgetisnull) getisnull = nullptr;
    decltype(&::PQgetlength) getlength = nullptr;
    decltype(&::PQclear) clear = nullptr;
    decltype(&::PQsetNoticeReceiver) setNoticeReceiver = nullptr;
    decltype(&::PQresultErrorField) resultErrorField = nullptr;
    decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
};

namespace {

// An abandoned connection attempt may still run OpenSSL's code inside libpq (SCRAM's key
// derivation) when the process exits, and nobody waits for it; OpenSSL's clean-up at exit would
// free what that thread is using. Before main, so that no first use of OpenSSL registers it.
[[maybe_unused]] const int openSslStaysAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

// The client library's threads that may still run: connection attempts and cancel requests,
// which the caller stops waiting for at its deadline.
std::atomic<int> clientThreadsRunning{0};

template <typename Work>
void RunOnItsOwnThread(Work work)
{
    ++clientThreadsRunning;
    std::thread([work = std::move(work)]() mutable {
        work();
        --clientThreadsRunning;
    }).detach();
}

QString NotFoundMessage(const QString& location)
{
    return QStringLiteral("None of the dynamic libraries can be found or is not loadable: %1 !\n\r"
                          "Use TZConnection.LibraryLocation if the location is invalid.")
        .arg(location);
}

QString NotLoadableMessage(const QString& location)
{
    return QStringLiteral("Client-Library %1 found but could not be loaded. "
                          "Check compile-target and library compatibility!")
        .arg(location);
}

// Whether the file is a 32-bit library (an ELF of class 32, or a PE32 DLL): a client library
// left from the 32-bit program, which a 64-bit one cannot load.
bool IsThirtyTwoBitLibrary(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(4096);
    const auto byteAt = [&start](qsizetype at) { return at < start.size() ? quint8(start[at]) : 0; };
    if (start.startsWith("\x7f"
                         "ELF"))
        return byteAt(4) == 1; // EI_CLASS: ELFCLASS32
    if (!start.startsWith("MZ"))
        return false;
    // The DOS header names where the PE header begins; the optional header's magic follows the
    // 4-byte signature and the 20-byte file header.
    const qsizetype pe = byteAt(0x3c) | (byteAt(0x3d) << 8) | (byteAt(0x3e) << 16) | (qsizetype(byteAt(0x3f)) << 24);
    if (pe < 0x40 || pe > start.size() - 26 || start.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return false;
    return (byteAt(pe + 24) | (byteAt(pe + 25) << 8)) == 0x10b; // PE32, not PE32+
}

template <typename Function>
bool Resolve(LibraryHandle handle, const char* name, Function& target)
{
    target = reinterpret_cast<Function>(LibrarySymbol(handle, name));
    return target != nullptr;
}

// False when a symbol is missing: the file is some other library.
bool ResolveAll(LibraryHandle handle, LibPqFunctions& f)
{
    return Resolve(handle, "PQconnectStartParams", f.connectStartParams)
        && Resolve(handle, "PQconnectPoll", f.connectPoll)
        && Resolve(handle, "PQsocket", f.socket)
        && Resolve(handle, "PQhost", f.host)
        && Resolve(handle, "PQport", f.port)
        && (Resolve(handle, "PQhostaddr", f.hostaddr), true)
        && Resolve(handle, "PQstatus", f.status)
        && Resolve(handle, "PQerrorMessage", f.errorMessage)
        && Resolve(handle, "PQfinish", f.finish)
        && Resolve(handle, "PQclientEncoding", f.clientEncoding)
        && Resolve(handle, "pg_encoding_to_char", f.encodingToChar)
        && Resolve(handle, "PQsendPrepare", f.sendPrepare)
        && Resolve(handle, "PQsendQueryPrepared", f.sendQueryPrepared)
        && Resolve(handle, "PQconsumeInput", f.consumeInput)
        && Resolve(handle, "PQisBusy", f.isBusy)
        && Resolve(handle, "PQgetResult", f.getResult)
        && Resolve(handle, "PQgetCancel", f.getCancel)
        && Resolve(handle, "PQcancel", f.cancel)
        && Resolve(handle, "PQfreeCancel", f.freeCancel)
        && Resolve(handle, "PQresultStatus", f.resultStatus)
        && Resolve(handle, "PQntuples", f.ntuples)
        && Resolve(handle, "PQnfields", f.nfields)
        && Resolve(handle, "PQfname", f.fname)
        && Resolve(handle, "PQftype", f.ftype)
        && Resolve(handle, "PQgetvalue", f.getvalue)
        && Resolve(handle, "PQgetisnull", f.getisnull)
        && Resolve(handle, "PQgetlength", f.getlength)
        && Resolve(handle, "PQclear", f.clear)
        && Resolve(handle, "PQsetNoticeReceiver", f.setNoticeReceiver)
        && Resolve(handle, "PQresultErrorField", f.resultErrorField)
        && Resolve(handle, "PQresultErrorMessage", f.resultErrorMessage);
}

LibraryHandle OpenLibrary(const QString& location)
{
    if (location.isEmpty()) {
        LibraryHandle handle = OpenSystemLibrary(LibPq::BareName());
        if (!handle)
            throw EDatabaseError(NotFoundMessage(LibPq::BareName()));
        return handle;
    }
    const QFileInfo file(location);
    if (!file.isFile())
        throw EDatabaseError(NotFoundMessage(location));
    // The libraries beside it are found from its own folder: the working directory stays, since
    // the window's thread writes the report by a relative path meanwhile.
    LibraryHandle handle = OpenLibraryFile(file.absoluteFilePath());
    if (!handle && sizeof(void*) == 8 && IsThirtyTwoBitLibrary(file.absoluteFilePath()))
        throw EDatabaseError(NotLoadableMessage(location)
                             + QStringLiteral(" It is a 32-bit library; this program needs the 64-bit one."));
    if (!handle)
        throw EDatabaseError(NotLoadableMessage(location));
    return handle;
}

} // namespace

QString LibPq::BareName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("libpq.dll");
#else
    return QStringLiteral("libpq.so.5");
#endif
}

LibPq::LibPq(std::unique_ptr<LibPqFunctions> functions) : m_functions(std::move(functions)) {}

LibPq::~LibPq() = default;

const LibPq& LibPq::Load(const QString& location)
{
    // Never unloaded: libpq and the TLS libraries it pulls in do not promise a clean dlclose, and
    // results may outlive the connection that made them.
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<LibPq>> loaded;
    const std::lock_guard lock(mutex);

    const QString key = location.isEmpty() ? QString() : QFileInfo(location).absoluteFilePath();
    if (const auto found = loaded.find(key); found != loaded.end())
        return *found->second;

    LibraryHandle handle = OpenLibrary(location);
    auto functions = std::make_unique<LibPqFunctions>();
    if (!ResolveAll(handle, *functions)) {
        CloseLibrary(handle);
        throw EDatabaseError(NotLoadableMessage(location.isEmpty() ? BareName() : location));
    }
    auto& library = loaded[key];
    library = std::make_unique<LibPq>(std::move(functions));
    return *library;
}

// --- PgResult

void PgResultClear::operator()(PGresult* result) const
{
    functions->clear(result);
}

PgResult::PgResult(const LibPqFunctions& functions, PGresult* result)
    : m_functions(&functions), m_result(result, PgResultClear{&functions})
{
}

ExecStatusType PgResult::Status() const
{
    return m_functions->resultStatus(m_result.get());
}

int PgResult::Rows() const
{
    return m_result ? m_functions->ntuples(m_result.get()) : 0;
}

int PgResult::Columns() const
{
    return m_result ? m_functions->nfields(m_result.get()) : 0;
}

const char* PgResult::ColumnName(int column) const
{
    return m_functions->fname(m_result.get(), column);
}

Oid PgResult::ColumnType(int column) const
{
    return m_functions->ftype(m_result.get(), column);
}

bool PgResult::IsNullValue(int row, int column) const
{
    return m_functions->getisnull(m_result.get(), row, column) != 0;
}

const char* PgResult::Value(int row, int column) const
{
    return m_functions->getvalue(m_result.get(), row, column);
}

int PgResult::Length(int row, int column) const
{
    return m_functions->getlength(m_result.get(), row, column);
}

// --- Server notices

// Where a connection's notices go: warnings and above to standard error, cleaned, at most
// MaxNoticeLines lines and MaxNoticeBytes bytes per connection attempt or statement; the rest
// (a server may send notices without end, NOTICE and below are chatter) is dropped. libpq calls
// it on the thread that drives the connection, which is one thread at a time.
struct NoticeSink {
    const LibPqFunctions* functions = nullptr;
    // Set once the connection stands: before, libpq and the server speak the process's locale.
    std::optional<ClientTextCodec> codec;
    int lines = 0;
    int bytes = 0;
    bool cut = false;

    void Restart()
    {
        lines = 0;
        bytes = 0;
        cut = false;
    }

    static void Receive(void* sink, const PGresult* notice) { static_cast<NoticeSink*>(sink)->Take(notice); }

    void Take(const PGresult* notice)
    {
        const char* severity = functions->resultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (!severity) // servers before 9.6 send only the translated severity
            severity = functions->resultErrorField(notice, PG_DIAG_SEVERITY);
        if (!severity || IsChatter(severity))
            return;
        if (cut)
            return;
        const char* message = functions->resultErrorMessage(notice);
        const QByteArray bounded(message, qsizetype(strnlen(message, size_t(MaxNoticeBytes))));
        const QString decoded = codec ? codec->Decode(bounded) : QString::fromLocal8Bit(bounded);
        QStringList kept;
        for (const QString& line : CleanPeerText(decoded.trimmed(), PeerTextLayout::Lines).split(u'\n')) {
            const int size = int(line.toUtf8().size()) + 1;
            if (lines + 1 > MaxNoticeLines || bytes + size > MaxNoticeBytes) {
                cut = true;
                break;
            }
            ++lines;
            bytes += size;
            kept << line;
        }
        if (cut)
            kept << QStringLiteral("(further notices of the database server left out)");
        WriteToStandardError(kept.join(u'\n') + u'\n');
    }

    static bool IsChatter(const char* severity)
    {
        for (const char* low : {"DEBUG", "LOG", "INFO", "NOTICE"}) {
            if (std::strncmp(severity, low, std::strlen(low)) == 0)
                return true;
        }
        return false;
    }
};

namespace {

// libpq's text, at most MaxServerErrorBytes of it and "…" where it was cut: a server may send an
// error of any size.
template <typename Decode>
QString BoundedText(const char* text, Decode decode)
{
    const size_t length = strnlen(text, size_t(MaxServerErrorBytes) + 1);
    const QString decoded = decode(QByteArray(text, qsizetype(std::min(length, size_t(MaxServerErrorBytes)))));
    return length > size_t(MaxServerErrorBytes) ? decoded + QStringLiteral("…") : decoded;
}

QString LocalText(const char* text)
{
    return BoundedText(text, [](const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); });
}

// The words libpq itself uses when its connect_timeout passes.
QString TimeoutTextOf(const LibPqFunctions& f, PGconn* connection)
{
    const QString host = QString::fromLocal8Bit(f.host(connection));
    const QString port = QString::fromLocal8Bit(f.port(connection));
    const QString address = f.hostaddr ? QString::fromLocal8Bit(f.hostaddr(connection)) : QString();
    if (host.startsWith(QLatin1Char('/')))
        return QStringLiteral("connection to server on socket \"%1/.s.PGSQL.%2\" failed: timeout expired")
            .arg(host, port);
    if (!address.isEmpty() && address != host)
        return QStringLiteral("connection to server at \"%1\" (%2), port %3 failed: timeout expired")
            .arg(host, address, port);
    return QStringLiteral("connection to server at \"%1\", port %2 failed: timeout expired").arg(host, port);
}

} // namespace

// One connection attempt, shared by the thread that drives it and the one that waits for it.
// libpq's connect step may compute for minutes inside one call (a SCRAM exchange with a huge
// iteration count), which no poll can cut short; so the attempt owns copies of all it uses, and
// the waiter may walk away from it. Whoever of the two comes last to the lock finishes the rest.
struct ConnectAttempt {
    LibPqFunctions functions;
    std::vector<QByteArray> keywords;
    std::vector<QByteArray> values;
    std::shared_ptr<NoticeSink> notices;
    int timeoutMs = 0;
    WaitInterrupt finished; // readable once the attempt has ended

    std::mutex mutex;
    bool ended = false;           // guarded by mutex
    bool abandoned = false;       // guarded by mutex
    PGconn* connection = nullptr; // guarded by mutex: the standing connection, handed over
    QString error;                // guarded by mutex: why it failed
    QString timeoutText;          // guarded by mutex: what a time-out says, as far as known

    void Run()
    {
        std::vector<const char*> k;
        std::vector<const char*> v;
        for (size_t i = 0; i < keywords.size(); ++i) {
            k.push_back(keywords[i].constData());
            v.push_back(values[i].constData());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        // expand_dbname 0: a database name is a name, never a connection string.
        const QDeadlineTimer deadline(timeoutMs > 0 ? timeoutMs : -1);
        PGconn* conn = functions.connectStartParams(k.data(), v.data(), 0);
        QString failure;
        if (!conn) {
            failure = QStringLiteral("out of memory");
        } else {
            functions.setNoticeReceiver(conn, &NoticeSink::Receive, notices.get());
            PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
            bool timedOut = false;
            while (functions.status(conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK
                   && polling != PGRES_POLLING_FAILED) {
                {
                    const std::lock_guard lock(mutex);
                    timeoutText = TimeoutTextOf(functions, conn);
                    if (abandoned)
                        break;
                }
                // In slices, so that an abandoned attempt stops soon where it only waits.
                const qint64 left = deadline.remainingTime();
                const int slice = left < 0 ? 200 : int(std::min<qint64>(left, 200));
                const WaitOutcome ready = WaitForSocket(
                    functions.socket(conn),
                    polling == PGRES_POLLING_READING ? WaitDirection::Read : WaitDirection::Write, nullptr,
                    QDeadlineTimer(slice));
                if (ready == WaitOutcome::TimedOut) {
                    if (deadline.hasExpired()) {
                        timedOut = true;
                        break;
                    }
                    continue;
                }
                polling = functions.connectPoll(conn);
            }
            if (timedOut)
                failure = TimeoutTextOf(functions, conn);
            else if (functions.status(conn) != CONNECTION_OK)
                failure = LocalText(functions.errorMessage(conn));
            if (!failure.isEmpty() || functions.status(conn) != CONNECTION_OK) {
                functions.finish(conn);
                conn = nullptr;
                if (failure.isEmpty())
                    failure = QStringLiteral("connection abandoned");
            }
        }
        const std::lock_guard lock(mutex);
        ended = true;
        if (abandoned) {
            if (conn)
                functions.finish(conn);
            return;
        }
        connection = conn;
        error = failure;
        finished.Raise();
    }
};

int ExitStatusAfterClientWork(int status)
{
    if (clientThreadsRunning.load() > 0)
        EndWhileThreadsRun(status);
    return status;
}

// --- PgConnection

EQueryTimeout::EQueryTimeout(int timeoutMs)
    : Exception(QStringLiteral("O servidor do banco não terminou a consulta em %1 s (QueryTimeout); ela foi "
                               "cancelada.")
                    .arg((timeoutMs + 999) / 1000))
{
}

PgConnection::PgConnection(const LibPq& library,
                           const std::vector<std::pair<QByteArray, QByteArray>>& settings,
                           const PgWaits& waits)
    : m_functions(library.Functions()), m_waits(waits), m_notices(std::make_shared<NoticeSink>())
{
    m_notices->functions = &m_functions;
    Open(settings);
    try {
        m_codec = ClientTextCodec(QString::fromLatin1(
            m_functions.encodingToChar(m_functions.clientEncoding(m_connection))));
        m_notices->codec = m_codec;
    } catch (...) {
        m_functions.finish(m_connection);
        throw;
    }
}

void PgConnection::Open(const std::vector<std::pair<QByteArray, QByteArray>>& settings)
{
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->functions = m_functions;
    for (const auto& [keyword, value] : settings) {
        attempt->keywords.push_back(keyword);
        attempt->values.push_back(value);
    }
    attempt->notices = m_notices;
    attempt->timeoutMs = m_waits.connectTimeoutMs;
    // The sink reads the table of the attempt's own copy while the attempt runs.
    m_notices->functions = &attempt->functions;
    RunOnItsOwnThread([attempt] { attempt->Run(); });

    const QDeadlineTimer deadline(m_waits.connectTimeoutMs > 0 ? m_waits.connectTimeoutMs : -1);
    Wake wake = Wake::Ready;
    switch (WaitForRaised(attempt->finished, m_waits.interrupt, deadline)) {
    case WaitOutcome::Ready:
        break;
    case WaitOutcome::TimedOut:
        wake = Wake::TimedOut;
        break;
    case WaitOutcome::Interrupted:
    case WaitOutcome::Failed:
        wake = Wake::Interrupted;
        break;
    }
    const std::lock_guard lock(attempt->mutex);
    if (attempt->ended && attempt->connection && wake == Wake::Interrupted) {
        m_functions.finish(attempt->connection);
        throw EAbort();
    }
    if (!attempt->ended) {
        // The attempt goes on alone and finishes its connection itself; its notices from now on
        // go to a sink that only it holds.
        attempt->abandoned = true;
        if (wake == Wake::Interrupted)
            throw EAbort();
        throw ESqlError(attempt->timeoutText.isEmpty() ? QStringLiteral("timeout expired") : attempt->timeoutText);
    }
    if (!attempt->connection)
        throw ESqlError(attempt->error);
    m_connection = attempt->connection;
    // From here on this thread drives the connection; the table is the library's own again.
    m_notices->functions = &m_functions;
}

PgConnection::Wake PgConnection::WaitForSocket(Direction direction, const QDeadlineTimer& deadline,
                                               bool interruptible) const
{
    switch (::WaitForSocket(m_functions.socket(m_connection),
                            direction == Direction::Read ? WaitDirection::Read : WaitDirection::Write,
                            interruptible ? m_waits.interrupt : nullptr, deadline)) {
    case WaitOutcome::TimedOut:
        return Wake::TimedOut;
    case WaitOutcome::Interrupted:
        return Wake::Interrupted;
    case WaitOutcome::Ready:
    case WaitOutcome::Failed:
        break;
    }
    // Errors and hang-ups too: libpq's next call reads them and says what happened.
    return Wake::Ready;
}

PgConnection::~PgConnection()
{
    m_functions.finish(m_connection);
}

bool PgConnection::IsAlive() const
{
    return !m_lostInCancel && m_functions.status(m_connection) == CONNECTION_OK;
}

QString PgConnection::ErrorText() const
{
    // Once connected, the server's messages arrive in the client encoding.
    return BoundedText(m_functions.errorMessage(m_connection),
                       [this](const QByteArray& bytes) { return m_codec.Decode(bytes); });
}

PGresult* PgConnection::AwaitResult()
{
    // As PQexec does: the first error, else the last result, once the server has sent them all.
    PGresult* kept = nullptr;
    const auto keep = [&](PGresult* next) {
        const bool keptError = kept && m_functions.resultStatus(kept) == PGRES_FATAL_ERROR;
        if (keptError) {
            m_functions.clear(next);
            return;
        }
        if (kept)
            m_functions.clear(kept);
        kept = next;
    };
    bool cancelled = false;
    bool timedOut = false;
    // Beyond the server's own statement_timeout (sent as the same value), a little for the
    // network: this one is for a server that does not answer at all.
    constexpr int grace = 2000;
    QDeadlineTimer deadline(m_waits.statementTimeoutMs > 0 ? m_waits.statementTimeoutMs + grace : -1);
    // Throws: how a cancelled statement ends.
    const auto end = [&] {
        if (kept)
            m_functions.clear(kept);
        if (timedOut)
            throw EQueryTimeout(m_waits.statementTimeoutMs);
        throw EAbort();
    };
    std::shared_ptr<WaitInterrupt> cancelTaken;
    m_notices->Restart();
    for (;;) {
        while (!m_functions.isBusy(m_connection)) {
            PGresult* next = m_functions.getResult(m_connection);
            if (!next) {
                if (cancelled) {
                    // The statement may have ended before the request reached the server.
                    if (WaitForRaised(*cancelTaken, nullptr, deadline) != WaitOutcome::Ready)
                        m_lostInCancel = true;
                    end();
                }
                return kept;
            }
            keep(next);
        }
        const Wake wake = WaitForSocket(Direction::Read, deadline, !cancelled);
        if (wake == Wake::Interrupted || (wake == Wake::TimedOut && !cancelled)) {
            // The server ends a cancelled statement with an error, which is drained here so that
            // the session is ready again.
            cancelTaken = SendCancel();
            timedOut = wake == Wake::TimedOut;
            cancelled = true;
            deadline = QDeadlineTimer(CancelWaitMs);
            continue;
        }
        if (wake == Wake::TimedOut) {
            // The end of the cancelled statement never came: the session is of no further use.
            m_lostInCancel = true;
            end();
        }
        if (!m_functions.consumeInput(m_connection)) {
            if (cancelled)
                end();
            if (kept)
                m_functions.clear(kept);
            throw ESqlError(ErrorText());
        }
    }
}

std::shared_ptr<WaitInterrupt> PgConnection::SendCancel() const
{
    // On a connection of its own, from a thread that nobody waits for: libpq's PQcancel has no
    // time-out, and a server may accept the request and never answer it. The thread owns its
    // copies: the table and the cancel object. What it raises when done tells that the server
    // has taken the request, which must come before the session's next statement: a request
    // that arrives late cancels that one instead.
    auto done = std::make_shared<WaitInterrupt>();
    PGcancel* cancel = m_functions.getCancel(m_connection);
    if (!cancel) {
        done->Raise();
        return done;
    }
    RunOnItsOwnThread([functions = m_functions, cancel, done] {
        char error[256];
        functions.cancel(cancel, error, sizeof error);
        functions.freeCancel(cancel);
        done->Raise();
    });
    return done;
}

PgResult PgConnection::Checked(PGresult* result) const
{
    if (!result)
        throw ESqlError(ErrorText());
    PgResult owned(m_functions, result);
    const ExecStatusType status = owned.Status();
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw ESqlError(ErrorText());
    return owned;
}

PgResult PgConnection::PrepareAndRun(const QByteArray& sql, const std::vector<QByteArray>& values)
{
    if (!m_functions.sendPrepare(m_connection, "", sql.constData(), static_cast<int>(values.size()),
                                 nullptr))
        throw ESqlError(ErrorText());
    Checked(AwaitResult());

    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const QByteArray& value : values)
        pointers.push_back(value.isNull() ? nullptr : value.constData());
    if (!m_functions.sendQueryPrepared(m_connection, "", static_cast<int>(values.size()),
                                       pointers.data(), nullptr, nullptr, 0))
        throw ESqlError(ErrorText());
    return Checked(AwaitResult());
}
