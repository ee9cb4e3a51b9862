/*
 * Holds one query result as a dataset and converts its cells from the server's text at each read.
 * A change of the text closes the query and rebuilds the statement and its parameters; opening
 * takes a copy of both, lets the connection execute it and adopts what comes back. The connection
 * keeps plain pointers to its bound queries, so binding and destruction must keep that list right.
 * Opening, closing and moving update the state before they notify, because listeners run inside
 * the call and may read the query.
 */
#include "platform/db/TZQuery.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/TZConnection.h"

#include <QDate>

#include <charconv>
#include <cstring>

namespace {

// Type OIDs of the server's catalogue (pg_type.dat).
constexpr Oid NameOid = 19;
constexpr Oid Int8Oid = 20;
constexpr Oid Int2Oid = 21;
constexpr Oid Int4Oid = 23;
constexpr Oid DateOid = 1082;

template <typename Number>
QVariant ParseNumber(const char* text, int length)
{
    Number value = 0;
    const auto [end, error] = std::from_chars(text, text + length, value);
    // The whole text must be a number that fits the type: "12" gives 12, while "12x" or an
    // overflowing value comes back as text instead of a partial number.
    if (error != std::errc() || end != text + length)
        return QString::fromLatin1(text, length);
    return QVariant::fromValue(value);
}

// Returns -1 at the first character that is no digit, a sign included. Callers pass at most four
// characters, so value cannot overflow.
int Digits(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The ISO form "YYYY-MM-DD" that the connection asks for, with " BC" after a date before the
// common era (year 1 BC is QDate's year -1: neither has a year 0); "infinity" and years past
// 9999 come back as their text.
QVariant ParseDate(const char* text, int length)
{
    // "0044-03-15 BC" has 10 + 3 characters and becomes year -44. The length is tested before any
    // fixed position is read.
    const bool beforeCommonEra = length == 13 && std::memcmp(text + 10, " BC", 3) == 0;
    if ((length == 10 || beforeCommonEra) && text[4] == '-' && text[7] == '-') {
        const int year = Digits(text, 4);
        const QDate date(beforeCommonEra ? -year : year, Digits(text + 5, 2), Digits(text + 8, 2));
        // Testing the year before its sign is turned also stops a failed Digits: its -1 would
        // otherwise become year 1 in a BC date.
        if (year > 0 && date.isValid())
            return date;
    }
    return QString::fromLatin1(text, length);
}

} // namespace

// --- TStrings

void TStrings::Clear()
{
    m_lines.clear();
    m_changed();
}

// Each added line rebuilds the parameters, so values are set only after the last line is in.
void TStrings::Add(const QString& line)
{
    m_lines.append(line);
    m_changed();
}

// --- TZQuery

TZQuery::TZQuery(QString name, TZConnection* connection)
    : TDataSet(std::move(name)), m_sql([this] { SqlChanged(); })
{
    SetConnection(connection);
}

TZQuery::~TZQuery()
{
    // Without this the connection's next Disconnect would call Close on a destroyed query. A
    // connection that went first has already set the pointer to null.
    if (m_connection)
        m_connection->Detach(this);
}

void TZQuery::SetConnection(TZConnection* connection)
{
    // Binding the same connection again keeps an open result and avoids a second entry in the
    // connection's list.
    if (connection == m_connection)
        return;
    Close();
    if (m_connection)
        m_connection->Detach(this);
    m_connection = connection;
    if (m_connection)
        m_connection->Attach(this);
}

void TZQuery::SqlChanged()
{
    Close();
    m_statement = TranslateMarkers(m_sql.Text());
    // Ends every reference that ParamByName gave out, as well as the values, even for names that
    // the new text keeps.
    m_params.clear();
    for (const QString& name : m_statement.names)
        m_params.emplace_back(name);
}

TParam& TZQuery::ParamByName(const QString& name)
{
    for (TParam& param : m_params) {
        if (param.Name().compare(name, Qt::CaseInsensitive) == 0)
            return param;
    }
    throw EDatabaseError(QStringLiteral("%1: Parameter '%2' not found").arg(Name(), name));
}

void TZQuery::Open()
{
    if (m_active)
        return;
    // Run comes first because it checks for a missing connection. If it or Execute throws, nothing
    // has been adopted and the query stays closed.
    const TZQueryRun run = Run();
    Adopt(m_connection->Execute(run));
}

TZQueryRun TZQuery::Run() const
{
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("%1: No connection is assigned").arg(Name()));
    // These are copies: a text or parameter changed later does not reach a run already handed out.
    return TZQueryRun{Name(), m_statement.sql, m_params};
}

void TZQuery::Adopt(TZQueryResult outcome)
{
    if (m_active)
        return;
    PgResult& result = outcome.result;
    const ClientTextCodec& codec = outcome.codec;
    // Kept with the result, since cells are decoded only when read, long after outcome is gone.
    m_codec = codec;
    m_fieldNames.clear();
    m_kinds.clear();
    for (int column = 0; column < result.Columns(); ++column) {
        m_fieldNames.append(codec.Decode(QByteArray(result.ColumnName(column))));
        switch (result.ColumnType(column)) {
        case DateOid:
            m_kinds.push_back(ColumnKind::Date);
            break;
        case Int8Oid:
            m_kinds.push_back(ColumnKind::Int64);
            break;
        case Int2Oid:
        case Int4Oid:
            m_kinds.push_back(ColumnKind::Int32);
            break;
        case NameOid:
        // Types without a case of their own are handed out as the server's text.
        default:
            m_kinds.push_back(ColumnKind::Text);
            break;
        }
    }
    m_result = std::move(result);
    m_active = true;
    // An empty result has no current row and is at its end from the start, so a loop on Eof never
    // enters.
    m_recNo = m_result.Rows() > 0 ? 0 : -1;
    m_eof = m_result.Rows() == 0;
    Notify(Event::Opened);
}

void TZQuery::Close()
{
    if (!m_active)
        return;
    // Cleared first, so a listener that calls Close again returns at once and no second Closed is
    // sent.
    m_active = false;
    m_result = PgResult();
    m_fieldNames.clear();
    m_kinds.clear();
    m_recNo = -1;
    m_eof = true;
    Notify(Event::Closed);
}

int TZQuery::RecordCount() const
{
    return m_active ? m_result.Rows() : 0;
}

int TZQuery::FieldCount() const
{
    return m_active ? static_cast<int>(m_fieldNames.size()) : 0;
}

QString TZQuery::FieldName(int field) const
{
    return m_fieldNames.value(field);
}

int TZQuery::FieldIndex(const QString& name) const
{
    // When several columns share a name, the first one is found.
    for (qsizetype i = 0; i < m_fieldNames.size(); ++i) {
        if (m_fieldNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QVariant TZQuery::Value(int row, int field) const
{
    // An invalid position gives the same null value as a database NULL; this covers row -1 of an
    // empty result.
    if (!m_active || row < 0 || row >= m_result.Rows() || field < 0 || field >= FieldCount())
        return {};
    if (m_result.IsNullValue(row, field))
        return {};
    const char* text = m_result.Value(row, field);
    const int length = m_result.Length(row, field);
    switch (m_kinds[field]) {
    case ColumnKind::Date:
        return ParseDate(text, length);
    case ColumnKind::Int64:
        return ParseNumber<qint64>(text, length);
    case ColumnKind::Int32:
        return ParseNumber<int>(text, length);
    case ColumnKind::Text:
        break;
    }
    return m_codec.Decode(text, length);
}

int TZQuery::RecNo() const
{
    return m_active ? m_recNo : -1;
}

void TZQuery::CheckActive() const
{
    if (!m_active)
        throw EDatabaseError(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(Name()));
}

void TZQuery::First()
{
    CheckActive();
    m_recNo = m_result.Rows() > 0 ? 0 : -1;
    m_eof = m_result.Rows() == 0;
    Notify(Event::Moved);
}

void TZQuery::Next()
{
    CheckActive();
    if (m_eof)
        return;
    // With two rows, the first call moves from 0 to 1; the second leaves RecNo at 1, sets Eof and
    // sends no event.
    if (m_recNo + 1 < m_result.Rows()) {
        ++m_recNo;
        Notify(Event::Moved);
    } else {
        m_eof = true;
    }
}

bool TZQuery::Eof() const
{
    return !m_active || m_eof;
}

QVariant TZQuery::FieldValues(const QString& field) const
{
    // Checked before the lookup: a closed query has no field names, so every field would be
    // reported as not found.
    CheckActive();
    const int index = FieldIndex(field);
    if (index < 0)
        throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(Name(), field));
    return Value(m_recNo, index);
}
