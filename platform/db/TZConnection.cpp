#include "platform/db/TZConnection.h"

#include "platform/core/PeerText.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/TZQuery.h"

#include <algorithm>

TZConnection::TZConnection(QString name) : m_name(std::move(name)) {}

void TZConnection::SetPassword(const QString& password)
{
    AddSecret(password);
    m_password = password;
}

TZConnection::~TZConnection()
{
    Disconnect();
    for (TZQuery* query : m_queries)
        query->m_connection = nullptr;
}

void TZConnection::SetConnected(bool connected)
{
    if (connected)
        Connect();
    else
        Disconnect();
}

void TZConnection::Connect()
{
    if (m_connection)
        return;

    const LibPq& library = LibPq::Load(m_libraryLocation);

    std::vector<std::pair<QByteArray, QByteArray>> settings;
    if (!m_hostName.isEmpty())
        settings.emplace_back("host", m_hostName.toUtf8());
    settings.emplace_back("port", QByteArray::number(m_port == 0 ? 5432 : m_port));
    if (!m_database.isEmpty())
        settings.emplace_back("dbname", m_database.toUtf8());
    if (!m_user.isEmpty())
        settings.emplace_back("user", m_user.toUtf8());
    if (!m_password.isEmpty())
        settings.emplace_back("password", m_password.toUtf8());
    // Dates are read in ISO form whatever DateStyle the server or the role carries; "SQL, DMY"
    // and "SQL, MDY" would make a day unreadable without knowing the order.
    QByteArray options = "-c DateStyle=ISO";
    if (m_queryTimeout > 0)
        options += " -c statement_timeout=" + QByteArray::number(m_queryTimeout);
    settings.emplace_back("options", options);

    m_connection = std::make_unique<PgConnection>(library, settings,
                                                  PgWaits{m_connectTimeout, &m_interrupt, m_queryTimeout});
    ++m_opening;
}

void TZConnection::Disconnect()
{
    if (!m_connection)
        return;
    // A copy: a listener of a closing query may bind or unbind queries.
    const std::vector<TZQuery*> queries = m_queries;
    for (TZQuery* query : queries)
        query->Close();
    m_connection.reset();
}

void TZConnection::Attach(TZQuery* query)
{
    m_queries.push_back(query);
}

void TZConnection::Detach(TZQuery* query)
{
    std::erase(m_queries, query);
}

TZQueryResult TZConnection::Execute(const TZQueryRun& run)
{
    Connect();
    if (run.sql.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("%1: The statement text is empty").arg(run.queryName));

    const ClientTextCodec& codec = Codec();
    std::vector<QByteArray> values;
    values.reserve(run.params.size());
    for (const TParam& param : run.params) {
        if (!param.HasValue())
            throw EDatabaseError(
                QStringLiteral("%1: No value for parameter '%2'").arg(run.queryName, param.Name()));
        if (param.Value().typeId() == QMetaType::Int)
            values.push_back(QByteArray::number(param.Value().toInt()));
        else
            values.push_back(codec.Encode(param.Value().toString()));
    }

    PgResult result = Run(codec.Encode(run.sql), values);
    if (result.Status() != PGRES_TUPLES_OK)
        throw EDatabaseError(QStringLiteral("%1: The statement returns no rows").arg(run.queryName));
    // Each cell is decoded, shown and written several times over: a cell of hundreds of
    // megabytes would take gigabytes. The server's lengths are read, not the values.
    for (int row = 0; row < result.Rows(); ++row) {
        for (int column = 0; column < result.Columns(); ++column) {
            const int length = result.Length(row, column);
            if (length > MaxValueBytes)
                throw EDatabaseError(QStringLiteral("O servidor devolveu um valor grande demais: linha %1, "
                                                    "coluna %2, %3 bytes (o limite é %4)")
                                         .arg(row + 1)
                                         .arg(column + 1)
                                         .arg(length)
                                         .arg(MaxValueBytes));
        }
    }
    return TZQueryResult{std::move(result), codec};
}

PgResult TZConnection::Run(const QByteArray& sql, const std::vector<QByteArray>& values)
{
    try {
        return m_connection->PrepareAndRun(sql, values);
    } catch (const Exception&) {
        // ESqlError for a dropped connection, EAbort for a cancelled statement whose end never came.
        if (m_connection && !m_connection->IsAlive())
            Disconnect();
        throw;
    }
}
