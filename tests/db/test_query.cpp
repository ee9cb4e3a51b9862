/*
 * Exercises the query class against a real PostgreSQL server, from statement text and parameters
 * through opening, navigation and notifications to error messages and text encodings. One server
 * is started for the whole run, while every test gets a fresh connection and query, so statements,
 * values and listeners don't carry over. A typical test sets the text, then the parameter values,
 * then opens the query and compares fields or positions. Failing calls are checked by their exact
 * message or its beginning, so rewording an error breaks these tests.
 */
#include "tests/db/DbTestSupport.h"

#include <QDate>
#include <QTest>

#include <memory>

namespace {

// Clearing first replaces the text instead of extending it. It also drops the parameters of the
// old text, so values must be set after this call, not before.
void SetStatement(TZQuery& query, const QString& sql)
{
    query.SQL().Clear();
    query.SQL().Add(sql);
}

} // namespace

class TestQuery : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once before the tests, and init() and cleanup() around each
    // test, or around each data row where there are several.
    void initTestCase();
    void init();
    void cleanup();

    void columnsAreTypedByTheirServerType();
    void parametersAreTheMarkersOfTheLatestText();
    void unknownParameterNameIsAnError();
    void parameterWithoutValueIsAnError();
    void valuesAreSentApartFromTheStatement();
    void openConnectsAClosedConnection();

    void navigationWalksEveryRow();
    void emptyResultIsAtItsEnd();
    void closedQueryRefusesRowOperations();
    void unknownFieldIsAnError();
    void listenersHearOpeningsMovesAndClosings();
    void changingTheTextClosesTheQuery();

    void serverErrorsBecomeSqlErrors();

    void textsFollowTheClientEncoding_data();
    void textsFollowTheClientEncoding();
    void datesAreReadWhateverTheDateStyle();

private:
    // Declared before m_bound so that it is destroyed after it: the connection must not outlive
    // its server.
    std::unique_ptr<PgTestServer> m_server;
    std::unique_ptr<BoundQuery> m_bound;
    // Borrowed from m_bound, and valid only between init() and cleanup().
    TZConnection* m_connection = nullptr;
    TZQuery* m_query = nullptr;
};

void TestQuery::initTestCase()
{
    // template0 is required because PostgreSQL refuses a copy of template1 with a different
    // encoding, and the C locale is accepted with any encoding. CREATE DATABASE cannot run inside
    // a transaction block, so this batch must not be wrapped in one. The datestyle setting reaches
    // only sessions opened after it.
    m_server = std::make_unique<PgTestServer>();
    m_server->RunSql(QStringLiteral(
                         "create database enc_latin1 encoding 'LATIN1' lc_collate 'C' lc_ctype 'C' template template0;"
                         "create database enc_win1252 encoding 'WIN1252' lc_collate 'C' lc_ctype 'C' template template0;"
                         "create database enc_sql_ascii encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C' template template0;"
                         "create database dmy_dates;"
                         "alter database dmy_dates set datestyle to 'SQL, DMY';"),
                     QStringLiteral("postgres"));
}

void TestQuery::init()
{
    m_bound = std::make_unique<BoundQuery>(*m_server);
    m_connection = &m_bound->connection;
    m_query = &m_bound->query;
}

void TestQuery::cleanup()
{
    m_bound.reset();
}

void TestQuery::columnsAreTypedByTheirServerType()
{
    // 9000000000 does not fit in 32 bits, so a narrowed int8 would show. The char(3) value comes
    // back padded to "ab ", and numeric, which has no type of its own here, is expected as text.
    SetStatement(*m_query, QStringLiteral("select date '2018-03-31' as d, 9000000000::int8 as big, 7::int4 as i, 3::int2 as s,"
                                          " 'São'::varchar as v, 'Zé'::text as t, 'nome'::name as n, 'ab'::char(3) as c,"
                                          " null::text as nt, null::date as nd, null::int8 as ni, 1.5::numeric as other"));
    m_query->Open();

    // QCOMPARE returns from the lambda alone, so a mismatch in one column still lets the following
    // ones be checked. The type is compared separately because QVariant equality can convert
    // between numeric types and would not tell int from qint64.
    const auto check = [this](const char* field, QMetaType::Type type, const QVariant& expected) {
        const QVariant value = m_query->FieldValues(QString::fromLatin1(field));
        QCOMPARE(value.metaType().id(), int(type));
        QCOMPARE(value, expected);
    };
    check("d", QMetaType::QDate, QDate(2018, 3, 31));
    check("big", QMetaType::LongLong, qint64(9000000000));
    check("i", QMetaType::Int, 7);
    check("s", QMetaType::Int, 3);
    check("v", QMetaType::QString, QString::fromUtf8("São"));
    check("t", QMetaType::QString, QString::fromUtf8("Zé"));
    check("n", QMetaType::QString, QStringLiteral("nome"));
    check("c", QMetaType::QString, QStringLiteral("ab "));
    check("other", QMetaType::QString, QStringLiteral("1.5"));
    for (const char* field : {"nt", "nd", "ni"})
        QVERIFY(m_query->FieldValues(QString::fromLatin1(field)).isNull());
}

void TestQuery::parametersAreTheMarkersOfTheLatestText()
{
    SetStatement(*m_query, QStringLiteral("select :b as b, :a as a, :B as again"));
    m_query->ParamByName(QStringLiteral("a")).SetAsInteger(1);

    // Emptying the text must discard a and b at once, including the value already given to a.
    m_query->SQL().Clear();
    QVERIFY(m_query->Params().empty());
    m_query->SQL().Add(QStringLiteral("select :mes::int as m, :ano::int as y"));
    // Names match without regard to case, so :MES shares the entry and value of :mes, and with 3
    // set, next becomes 4. Neither the :: of a cast nor the quoted ':x' counts as a marker, which
    // leaves mes and ano in order of first appearance.
    m_query->SQL().Add(QStringLiteral(", :MES::int + 1 as next, ':x' as text"));

    QStringList names;
    for (const TParam& param : m_query->Params()) {
        names.append(param.Name());
        QVERIFY(!param.HasValue());
    }
    QCOMPARE(names, (QStringList{"mes", "ano"}));

    m_query->ParamByName(QStringLiteral("Mes")).SetAsInteger(3);
    m_query->ParamByName(QStringLiteral("ano")).SetAsInteger(2018);
    m_query->Open();
    QCOMPARE(m_query->FieldValues(QStringLiteral("m")), QVariant(3));
    QCOMPARE(m_query->FieldValues(QStringLiteral("y")), QVariant(2018));
    QCOMPARE(m_query->FieldValues(QStringLiteral("next")), QVariant(4));
    QCOMPARE(m_query->FieldValues(QStringLiteral("text")), QVariant(QStringLiteral(":x")));
}

void TestQuery::unknownParameterNameIsAnError()
{
    SetStatement(*m_query, QStringLiteral("select :mes"));
    QCOMPARE(FailureOf<EDatabaseError>([this] { m_query->ParamByName(QStringLiteral("ano")); }),
             QStringLiteral("qr: Parameter 'ano' not found"));
}

void TestQuery::parameterWithoutValueIsAnError()
{
    SetStatement(*m_query, QStringLiteral("select :a::int, :b::int"));
    m_query->ParamByName(QStringLiteral("a")).SetAsInteger(1);
    // Only a has a value, so opening must fail by naming b and leave the query closed.
    QCOMPARE(FailureOf<EDatabaseError>([this] { m_query->Open(); }), QStringLiteral("qr: No value for parameter 'b'"));
    QVERIFY(!m_query->Active());
}

void TestQuery::valuesAreSentApartFromTheStatement()
{
    // The quotes and the second statement would take effect if the value were pasted into the SQL
    // text. Sent as a parameter, it comes back unchanged and matches no team.
    const QString hostile = QStringLiteral("x' or '1'='1'; drop table tb_equipe; --");
    SetStatement(*m_query, QStringLiteral("select :t::text as echo, (select count(*) from tb_equipe where no_equipe = :t) as matches"));
    m_query->ParamByName(QStringLiteral("t")).SetAsString(hostile);
    m_query->Open();
    QCOMPARE(m_query->FieldValues(QStringLiteral("echo")), QVariant(hostile));
    QCOMPARE(m_query->FieldValues(QStringLiteral("matches")), QVariant(qint64(0)));

    // The table still holding its six rows shows that the drop inside the value was never
    // executed.
    SetStatement(*m_query, QStringLiteral("select count(*) as teams from tb_equipe"));
    m_query->Open();
    QCOMPARE(m_query->FieldValues(QStringLiteral("teams")), QVariant(qint64(6)));
}

void TestQuery::openConnectsAClosedConnection()
{
    SetStatement(*m_query, QStringLiteral("select 1 as one"));
    QVERIFY(!m_connection->Connected());
    m_query->Open();
    QVERIFY(m_connection->Connected());
    QCOMPARE(m_query->FieldValues(QStringLiteral("one")), QVariant(1));
}

void TestQuery::navigationWalksEveryRow()
{
    SetStatement(*m_query, QStringLiteral("select n from generate_series(1, 3) n"));
    m_query->Open();
    QCOMPARE(m_query->RecordCount(), 3);
    QCOMPARE(m_query->FieldCount(), 1);
    QCOMPARE(m_query->FieldName(0), QStringLiteral("n"));

    QList<int> seen;
    QList<int> positions;
    for (m_query->First(); !m_query->Eof(); m_query->Next()) {
        // The column is called n, so reading N also checks that field lookup ignores case.
        seen.append(m_query->FieldValues(QStringLiteral("N")).toInt());
        positions.append(m_query->RecNo());
    }
    QCOMPARE(seen, (QList<int>{1, 2, 3}));
    // RecNo() counts from zero: three rows give 0, 1 and 2.
    QCOMPARE(positions, (QList<int>{0, 1, 2}));

    // Past the end the last row stays current; First starts over.
    m_query->Next();
    QVERIFY(m_query->Eof());
    QCOMPARE(m_query->RecNo(), 2);
    m_query->First();
    QVERIFY(!m_query->Eof());
    QCOMPARE(m_query->FieldValues(QStringLiteral("n")), QVariant(1));
}

void TestQuery::emptyResultIsAtItsEnd()
{
    SetStatement(*m_query, QStringLiteral("select 1 as n where false"));
    m_query->Open();
    QVERIFY(m_query->Active());
    QVERIFY(m_query->Eof());
    // With no row to stand on the position is -1, yet the column is known, so reading it gives
    // null instead of an error.
    QCOMPARE(m_query->RecNo(), -1);
    QCOMPARE(m_query->RecordCount(), 0);
    QVERIFY(m_query->FieldValues(QStringLiteral("n")).isNull());
    m_query->First();
    QVERIFY(m_query->Eof());
}

void TestQuery::closedQueryRefusesRowOperations()
{
    const QString closed = QStringLiteral("qr: Cannot perform this operation on a closed dataset");
    QCOMPARE(FailureOf<EDatabaseError>([this] { m_query->First(); }), closed);
    QCOMPARE(FailureOf<EDatabaseError>([this] { m_query->Next(); }), closed);
    QCOMPARE(FailureOf<EDatabaseError>([this] { m_query->FieldValues(QStringLiteral("n")); }), closed);
    // Unlike moves and field reads, these state queries answer on a closed dataset without
    // throwing.
    QVERIFY(m_query->Eof());
    QCOMPARE(m_query->RecNo(), -1);
    QCOMPARE(m_query->RecordCount(), 0);
    QCOMPARE(m_query->FieldCount(), 0);
}

void TestQuery::unknownFieldIsAnError()
{
    SetStatement(*m_query, QStringLiteral("select 1 as n"));
    m_query->Open();
    QCOMPARE(FailureOf<EDatabaseError>([this] { m_query->FieldValues(QStringLiteral("count")); }),
             QStringLiteral("qr: Field 'count' not found"));
    // FieldIndex() reports an unknown name as -1, where FieldValues() throws.
    QCOMPARE(m_query->FieldIndex(QStringLiteral("count")), -1);
}

void TestQuery::listenersHearOpeningsMovesAndClosings()
{
    using Event = TDataSet::Event;
    std::vector<Event> heard;
    // The listener holds a reference to a local vector while the query lives on until cleanup(),
    // so no event may reach it after this function returns.
    m_query->Subscribe([&heard](Event event) { heard.push_back(event); });

    SetStatement(*m_query, QStringLiteral("select n from generate_series(1, 2) n"));
    m_query->Open();
    m_query->Open(); // already open: nothing
    m_query->Next();
    m_query->Next(); // past the end: no row changes
    m_query->Close();
    m_query->Close();
    QCOMPARE(heard, (std::vector<Event>{Event::Opened, Event::Moved, Event::Closed}));
}

void TestQuery::changingTheTextClosesTheQuery()
{
    SetStatement(*m_query, QStringLiteral("select 1 as n"));
    m_query->Open();
    // The added piece must be separated from the first by whitespace; joined directly, the alias
    // would read "nunion" and the statement would fail.
    m_query->SQL().Add(QStringLiteral("union all select 2"));
    QVERIFY(!m_query->Active());
    m_query->Open();
    QCOMPARE(m_query->RecordCount(), 2);
}

void TestQuery::serverErrorsBecomeSqlErrors()
{
    SetStatement(*m_query, QStringLiteral("select * from nao_existe"));
    const QString message = FailureOf<EDatabaseError>([this] { m_query->Open(); });
    QVERIFY2(message.startsWith(QStringLiteral("SQL Error: ERROR:  relation \"nao_existe\" does not exist")),
             qPrintable(message));
    // libpq ends its error messages with a newline, which must not remain in the exception text.
    QCOMPARE(message, message.trimmed());
    QVERIFY(!m_query->Active());
    QVERIFY(m_connection->Connected());

    // The connection goes on serving.
    SetStatement(*m_query, QStringLiteral("select 1 as n"));
    m_query->Open();
    QCOMPARE(m_query->RecordCount(), 1);
}

void TestQuery::textsFollowTheClientEncoding_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("octets");

    // Octets are counted in the database's encoding. In UTF-8, ã takes 2 bytes, the dash and the
    // euro sign 3 each, the emoji 4 and the other five characters 1 each: 17.
    QTest::newRow("UTF8 carries characters beyond one byte")
        << "esus" << QString::fromUtf8("São – € 😀") << qint64(17);
    QTest::newRow("LATIN1 stores one byte a character")
        << "enc_latin1" << QString::fromUtf8("São João") << qint64(8);
    QTest::newRow("WIN1252 stores the euro sign and the dash in one byte each")
        << "enc_win1252" << QString::fromUtf8("São – €") << qint64(7);
    QTest::newRow("SQL_ASCII receives Latin-1 bytes")
        << "enc_sql_ascii" << QString::fromUtf8("São João") << qint64(8);
}

void TestQuery::textsFollowTheClientEncoding()
{
    QFETCH(QString, database);
    QFETCH(QString, text);
    QFETCH(qint64, octets);

    // The database must be chosen while the connection is still closed, since Open() is what
    // connects.
    m_connection->SetDatabase(database);
    // chr(227) is "ã" in each of these encodings: the server must see it where it was typed.
    SetStatement(*m_query, QStringLiteral("select :t::text as echo, octet_length(:t::text)::int8 as octets,"
                                          " strpos(:t::text, chr(227)) as at"));
    m_query->ParamByName(QStringLiteral("t")).SetAsString(text);
    m_query->Open();
    // The echo alone could hide a mistake made equally in both directions. UTF-8 bytes taken for
    // LATIN1 would return intact, but "São João" would count 10 octets instead of 8 and chr(227)
    // would not be found.
    QCOMPARE(m_query->FieldValues(QStringLiteral("echo")), QVariant(text));
    QCOMPARE(m_query->FieldValues(QStringLiteral("octets")), QVariant(octets));
    QCOMPARE(m_query->FieldValues(QStringLiteral("at")), QVariant(2));
}

void TestQuery::datesAreReadWhateverTheDateStyle()
{
    m_connection->SetDatabase(QStringLiteral("dmy_dates"));
    // Under this style the server writes the date as 01/03/2018. Day and month are both below 13,
    // so reading them in the wrong order would give 3 January without any error.
    SetStatement(*m_query, QStringLiteral("select date '2018-03-01' as d"));
    m_query->Open();
    QCOMPARE(m_query->FieldValues(QStringLiteral("d")), QVariant(QDate(2018, 3, 1)));
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include below is
// required because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestQuery)
#include "test_query.moc"
