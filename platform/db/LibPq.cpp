#include "platform/db/LibPq.h"

#include "platform/db/DatabaseError.h"
#include "platform/core/Exception.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <mutex>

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
};

namespace {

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

template <typename Function>
bool Resolve(void* handle, const char* name, Function& target)
{
    target = reinterpret_cast<Function>(dlsym(handle, name));
    return target != nullptr;
}

// False when a symbol is missing: the file is some other library.
bool ResolveAll(void* handle, LibPqFunctions& f)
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
        && Resolve(handle, "PQclear", f.clear);
}

class WorkingDirectoryGuard {
public:
    explicit WorkingDirectoryGuard(const QString& folder) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~WorkingDirectoryGuard() { QDir::setCurrent(m_previous); }
    WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
    WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

private:
    QString m_previous;
};

void* OpenLibrary(const QString& location)
{
    if (location.isEmpty()) {
        void* handle = dlopen(LibPq::BareName().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw EDatabaseError(NotFoundMessage(LibPq::BareName()));
        return handle;
    }
    const QFileInfo file(location);
    if (!file.isFile())
        throw EDatabaseError(NotFoundMessage(location));
    // Resolved before the working directory moves, so that a relative location keeps its meaning.
    const QString path = file.absoluteFilePath();
    void* handle = nullptr;
    {
        const WorkingDirectoryGuard guard(file.absolutePath());
        handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle)
        throw EDatabaseError(NotLoadableMessage(location));
    return handle;
}

} // namespace

QString LibPq::BareName()
{
    return QStringLiteral("libpq.so.5");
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

    void* handle = OpenLibrary(location);
    auto functions = std::make_unique<LibPqFunctions>();
    if (!ResolveAll(handle, *functions)) {
        dlclose(handle);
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

// --- PgConnection

PgConnection::PgConnection(const LibPq& library,
                           const std::vector<std::pair<QByteArray, QByteArray>>& settings,
                           const PgWaits& waits)
    : m_functions(library.Functions()), m_waits(waits)
{
    Open(settings);
    m_cancel = m_functions.getCancel(m_connection);
    try {
        if (!m_cancel)
            throw ESqlError(QStringLiteral("out of memory"));
        m_codec = ClientTextCodec(QString::fromLatin1(
            m_functions.encodingToChar(m_functions.clientEncoding(m_connection))));
    } catch (...) {
        if (m_cancel)
            m_functions.freeCancel(m_cancel);
        m_functions.finish(m_connection);
        throw;
    }
}

void PgConnection::Open(const std::vector<std::pair<QByteArray, QByteArray>>& settings)
{
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : settings) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    // libpq's own connect_timeout only bounds its blocking connect, whose wait nothing can cut
    // short; the attempt is driven here instead, with the deadline and the interrupt in one poll.
    // expand_dbname 0: a database name is a name, never a connection string.
    const QDeadlineTimer deadline(m_waits.connectTimeoutMs > 0 ? m_waits.connectTimeoutMs : -1);
    m_connection = m_functions.connectStartParams(keywords.data(), values.data(), 0);
    if (!m_connection)
        throw ESqlError(QStringLiteral("out of memory"));
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (m_functions.status(m_connection) != CONNECTION_BAD && polling != PGRES_POLLING_OK
           && polling != PGRES_POLLING_FAILED) {
        const Wake wake = WaitForSocket(polling == PGRES_POLLING_READING ? Direction::Read
                                                                         : Direction::Write,
                                        deadline, true);
        if (wake != Wake::Ready) {
            const QString text = wake == Wake::TimedOut ? TimeoutText() : QString();
            m_functions.finish(m_connection);
            if (wake == Wake::Interrupted)
                throw EAbort();
            throw ESqlError(text);
        }
        polling = m_functions.connectPoll(m_connection);
    }
    if (m_functions.status(m_connection) != CONNECTION_OK) {
        // Before the connection stands, libpq speaks in the process's locale.
        const QString text = QString::fromLocal8Bit(m_functions.errorMessage(m_connection));
        m_functions.finish(m_connection);
        throw ESqlError(text);
    }
}

PgConnection::Wake PgConnection::WaitForSocket(Direction direction, const QDeadlineTimer& deadline,
                                               bool interruptible) const
{
    for (;;) {
        pollfd entries[2] = {
            {m_functions.socket(m_connection), short(direction == Direction::Read ? POLLIN : POLLOUT), 0},
            {m_waits.interrupt ? m_waits.interrupt->Descriptor() : -1, POLLIN, 0},
        };
        const int count = interruptible && m_waits.interrupt ? 2 : 1;
        const int ready = ::poll(entries, nfds_t(count), int(deadline.remainingTime())); // -1: forever
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Wake::TimedOut;
        if (count == 2 && (entries[1].revents & POLLIN))
            return Wake::Interrupted;
        // Errors and hang-ups too: libpq's next call reads them and says what happened.
        return Wake::Ready;
    }
}

QString PgConnection::TimeoutText() const
{
    // The words libpq itself uses when its connect_timeout passes.
    const QString host = QString::fromLocal8Bit(m_functions.host(m_connection));
    const QString port = QString::fromLocal8Bit(m_functions.port(m_connection));
    const QString address =
        m_functions.hostaddr ? QString::fromLocal8Bit(m_functions.hostaddr(m_connection)) : QString();
    if (host.startsWith(QLatin1Char('/')))
        return QStringLiteral("connection to server on socket \"%1/.s.PGSQL.%2\" failed: timeout expired")
            .arg(host, port);
    if (!address.isEmpty() && address != host)
        return QStringLiteral("connection to server at \"%1\" (%2), port %3 failed: timeout expired")
            .arg(host, address, port);
    return QStringLiteral("connection to server at \"%1\", port %2 failed: timeout expired").arg(host, port);
}

PgConnection::~PgConnection()
{
    m_functions.freeCancel(m_cancel);
    m_functions.finish(m_connection);
}

bool PgConnection::IsAlive() const
{
    return !m_lostInCancel && m_functions.status(m_connection) == CONNECTION_OK;
}

QString PgConnection::ErrorText() const
{
    // Once connected, the server's messages arrive in the client encoding.
    return m_codec.Decode(QByteArray(m_functions.errorMessage(m_connection)));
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
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    for (;;) {
        while (!m_functions.isBusy(m_connection)) {
            PGresult* next = m_functions.getResult(m_connection);
            if (!next) {
                if (cancelled) {
                    if (kept)
                        m_functions.clear(kept);
                    throw EAbort();
                }
                return kept;
            }
            keep(next);
        }
        const Wake wake = WaitForSocket(Direction::Read, deadline, !cancelled);
        if (wake == Wake::Interrupted) {
            // The cancel request goes on a connection of its own; the server then ends the
            // statement with an error, which is drained here so that the session is ready again.
            char error[256];
            m_functions.cancel(m_cancel, error, sizeof error);
            cancelled = true;
            deadline = QDeadlineTimer(m_waits.connectTimeoutMs > 0 ? m_waits.connectTimeoutMs : -1);
            continue;
        }
        if (wake == Wake::TimedOut) {
            // The end of the cancelled statement never came: the session is of no further use.
            if (kept)
                m_functions.clear(kept);
            m_lostInCancel = true;
            throw EAbort();
        }
        if (!m_functions.consumeInput(m_connection)) {
            if (kept)
                m_functions.clear(kept);
            if (cancelled)
                throw EAbort();
            throw ESqlError(ErrorText());
        }
    }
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
