#include "platform/db/LibPq.h"

#include "platform/db/DatabaseError.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <map>
#include <mutex>

// The client library's functions, resolved once per loaded library.
struct LibPqFunctions {
    decltype(&::PQconnectdbParams) connectdbParams = nullptr;
    decltype(&::PQstatus) status = nullptr;
    decltype(&::PQerrorMessage) errorMessage = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQclientEncoding) clientEncoding = nullptr;
    decltype(&::pg_encoding_to_char) encodingToChar = nullptr;
    decltype(&::PQprepare) prepare = nullptr;
    decltype(&::PQexecPrepared) execPrepared = nullptr;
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
    return Resolve(handle, "PQconnectdbParams", f.connectdbParams)
        && Resolve(handle, "PQstatus", f.status)
        && Resolve(handle, "PQerrorMessage", f.errorMessage)
        && Resolve(handle, "PQfinish", f.finish)
        && Resolve(handle, "PQclientEncoding", f.clientEncoding)
        && Resolve(handle, "pg_encoding_to_char", f.encodingToChar)
        && Resolve(handle, "PQprepare", f.prepare)
        && Resolve(handle, "PQexecPrepared", f.execPrepared)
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
                           const std::vector<std::pair<QByteArray, QByteArray>>& settings)
    : m_functions(library.Functions())
{
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : settings) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    // expand_dbname 0: a database name is a name, never a connection string.
    m_connection = m_functions.connectdbParams(keywords.data(), values.data(), 0);
    if (!m_connection)
        throw ESqlError(QStringLiteral("out of memory"));
    if (m_functions.status(m_connection) != CONNECTION_OK) {
        // Before the connection stands, libpq speaks in the process's locale.
        const QString text = QString::fromLocal8Bit(m_functions.errorMessage(m_connection));
        m_functions.finish(m_connection);
        throw ESqlError(text);
    }
    try {
        m_codec = ClientTextCodec(QString::fromLatin1(
            m_functions.encodingToChar(m_functions.clientEncoding(m_connection))));
    } catch (...) {
        m_functions.finish(m_connection);
        throw;
    }
}

PgConnection::~PgConnection()
{
    m_functions.finish(m_connection);
}

bool PgConnection::IsAlive() const
{
    return m_functions.status(m_connection) == CONNECTION_OK;
}

QString PgConnection::ErrorText() const
{
    // Once connected, the server's messages arrive in the client encoding.
    return m_codec.Decode(QByteArray(m_functions.errorMessage(m_connection)));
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
    Checked(m_functions.prepare(m_connection, "", sql.constData(), static_cast<int>(values.size()),
                                nullptr));

    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const QByteArray& value : values)
        pointers.push_back(value.isNull() ? nullptr : value.constData());
    return Checked(m_functions.execPrepared(m_connection, "", static_cast<int>(values.size()),
                                            pointers.data(), nullptr, nullptr, 0));
}
