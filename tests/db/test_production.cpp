/*
 * Checks the production query from its statement text to the rows that PostgreSQL gives back.
 * initTestCase starts two servers and derives the databases of the newer schema generations from
 * the old one; init then gives each data row an unconnected query and an empty schema memo. A test
 * passes filter texts to Refresh, which sets the statement and its parameters and opens the query,
 * and compares the lines made by Rows. Tests that need a changed database make a copy of their
 * own, so the shared ones stay as they were.
 */
#include "app/logic/Production.h"
#include "platform/core/Exception.h"
#include "platform/db/SqlMarkers.h"
#include "tests/db/DbTestSupport.h"

#include <QDate>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

// The open result as "team | professional | day | count" lines.
QStringList Rows(TZQuery& qr)
{
    QStringList rows;
    // Starts at the first record wherever the cursor stands and leaves it at the end. The lines
    // keep the order of the result, so comparing them also checks the sorting.
    for (qr.First(); !qr.Eof(); qr.Next()) {
        rows.append(QStringList{qr.FieldValues(QStringLiteral("no_equipe")).toString(),
                                qr.FieldValues(QStringLiteral("no_pessoa_fisica")).toString(),
                                qr.FieldValues(QStringLiteral("date")).toDate().toString(Qt::ISODate),
                                QString::number(qr.FieldValues(QStringLiteral("count")).toLongLong())}
                        .join(QStringLiteral(" | ")));
    }
    return rows;
}

// mes and ano are texts, as typed into the boxes, because their conversion is part of what is
// tested. A team or professional left out is an empty text, which matches every name.
ProductionFilters Filters(int kind, const QString& mes, const QString& ano,
                          const QString& equipe = {}, const QString& profissional = {})
{
    // The values go in by position and four of them are texts, so a swapped pair would still
    // compile.
    return ProductionFilters{kind, mes, ano, equipe, profissional};
}

// The test server's databases, one for each generation of the e-SUS schema, all holding the
// people, teams and records of data.sql.
const QString OldGeneration = QStringLiteral("esus");
// This database and the next do not come with the server; initTestCase derives them from
// OldGeneration by running a fixture script on a copy.
const QString CivilAndSocialNames = QStringLiteral("esus_prof_social");
const QString SingleName = QStringLiteral("esus_prof_nome");

QString FixtureText(const QString& name)
{
    QFile file(QStringLiteral(QUELLAR_FIXTURES_DIR "/db/") + name);
    // Ends the whole program. An empty text in place of the script would leave a plain copy of the
    // old generation, and the tests of the newer ones would pass without testing them.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// The expected rows of the visits of March 2018 narrowed by a team text.
QStringList VisitsOfTeam(const QString& team)
{
    // The order is that of the bytes: a blank sorts before X, and X before the underscore, hence
    // ESF CENTRO, ESFXRURAL, ESF_RURAL.
    const QStringList all{
        "EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-10 | 1",
        "ESF CENTRO | MARIA DA SILVA | 2018-03-01 | 4",
        "ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 1",
        "ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-15 | 2",
        "ESFXRURAL | JOÃO PEREIRA | 2018-03-20 | 3",
        "ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1",
    };
    QStringList rows;
    // Only the first field, the team, is searched, and literally: an underscore is no wildcard
    // here. "RURAL" keeps two lines, while "ESF_RURAL" would keep one although the same text in
    // the team box finds both. An empty text keeps all six.
    for (const QString& row : all)
        if (row.section(QStringLiteral(" | "), 0, 0).contains(team))
            rows << row;
    return rows;
}

} // namespace

// Qt Test runs the private slots: initTestCase once, init and cleanup around each data row. The
// helpers stand under a plain private section so that they are not taken for tests.
class TestProduction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Without a server.
    void oldGenerationStatementsAreTheTextsThatDatabasesKnow_data();
    void oldGenerationStatementsAreTheTextsThatDatabasesKnow();
    void statementsNameTheirParametersInOrder_data();
    void statementsNameTheirParametersInOrder();
    void parametersFromFilterTexts_data();
    void parametersFromFilterTexts();

    // Against the test database.
    void rowsOfEachKind_data();
    void rowsOfEachKind();
    void filters_data();
    void filters();
    void columnsHaveTheirTypes();
    void invalidNumberTextsLeaveTheQueryClosed_data();
    void invalidNumberTextsLeaveTheQueryClosed();
    void indexWithoutKindRunsNothing();
    void firstRunConnectsAndClosingEmptiesIt();

    // The generations of the e-SUS schema.
    void everyGenerationGivesTheSameRows_data();
    void everyGenerationGivesTheSameRows();
    void newerGenerationsShowTheNameInUse_data();
    void newerGenerationsShowTheNameInUse();
    void databaseWithoutWhatAKindReadsIsNamed_data();
    void databaseWithoutWhatAKindReadsIsNamed();
    void reconnectLearnsTheOtherDatabasesGeneration();
    void roleWithoutRightsOnTbProfGetsTheServersRefusal();

private:
    // Passes the same memo on every call, so several calls in one test share what was learned of
    // the schema, as in reconnectLearnsTheOtherDatabasesGeneration.
    ProductionSubject Refresh(TZQuery& qr, const ProductionFilters& filters)
    {
        return RefreshProduction(qr, filters, m_schema);
    }
    // A copy of a generation's database, changed by sql.
    void DeriveDatabase(const QString& name, const QString& from, const QString& sql);
    static void DeriveDatabaseOn(const PgTestServer& server, const QString& name, const QString& from,
                                 const QString& sql);

    // The servers are declared before m_bound, so at destruction the query and its connection go
    // first.
    std::unique_ptr<PgTestServer> m_server;
    std::unique_ptr<PgTestServer> m_oldServer; // the PEC still installs 9.6; 10 is the oldest at hand
    std::unique_ptr<BoundQuery> m_bound;
    // Emptied by init, so no data row profits from what an earlier one learned.
    EsusSchemaMemo m_schema;
};

void TestProduction::DeriveDatabase(const QString& name, const QString& from, const QString& sql)
{
    DeriveDatabaseOn(*m_server, name, from, sql);
}

void TestProduction::DeriveDatabaseOn(const PgTestServer& server, const QString& name, const QString& from,
                                      const QString& sql)
{
    // Run from the postgres database, because PostgreSQL refuses to copy a database that has other
    // sessions open; from must have none. The names are not quoted, so the server folds them to
    // lower case, and a name with capitals would not be found when connecting.
    server.RunSql(QStringLiteral("create database %1 template %2").arg(name, from), QStringLiteral("postgres"));
    // The change and the grant run in the new database. The grant comes last so that it covers
    // tables that sql creates. arg works on the grant text alone, so a percent sign inside sql is
    // left as it is.
    server.RunSql(sql + QStringLiteral(";\ngrant select on all tables in schema public to %1;").arg(server.User()), name);
}

void TestProduction::initTestCase()
{
    m_server = std::make_unique<PgTestServer>();
    // Shared by the suite: a copy in which only the dental records are missing, so that the other
    // kinds can still run on it.
    DeriveDatabase(QStringLiteral("sem_odonto"), OldGeneration, QStringLiteral("drop table tb_cds_atend_odonto"));
    DeriveDatabase(CivilAndSocialNames, OldGeneration, FixtureText(QStringLiteral("generation-prof-social.sql")));
    DeriveDatabase(SingleName, OldGeneration, FixtureText(QStringLiteral("generation-prof-nome.sql")));

    // The second server gets the two newer generations as well, but not sem_odonto, which is
    // tested on the first server only.
    m_oldServer = std::make_unique<PgTestServer>(QStringList{}, OldPostgreSqlFolder);
    DeriveDatabaseOn(*m_oldServer, CivilAndSocialNames, OldGeneration,
                     FixtureText(QStringLiteral("generation-prof-social.sql")));
    DeriveDatabaseOn(*m_oldServer, SingleName, OldGeneration, FixtureText(QStringLiteral("generation-prof-nome.sql")));
}

void TestProduction::init()
{
    // A new connection for each data row, pointed at the first server and not yet opened. Several
    // tests rely on that, such as firstRunConnectsAndClosingEmptiesIt, and a test may still choose
    // another database or server.
    m_bound = std::make_unique<BoundQuery>(*m_server);
    m_schema = {};
}

void TestProduction::cleanup()
{
    // Destroys the query with its connection. A session left open would keep a later row from
    // copying the database it is connected to.
    m_bound.reset();
}

void TestProduction::oldGenerationStatementsAreTheTextsThatDatabasesKnow_data()
{
    // clang-format off
    QTest::addColumn<int>("index");
    // The whole text is compared, so a changed blank, alias or order of conditions fails the test
    // even where the rows would be the same.
    QTest::addColumn<QString>("statement");

    QTest::newRow("home visits")
        << int(fkVisitaDomiciliar)
        << "select f.no_equipe, h.no_pessoa_fisica, date(j.dt_ficha), count(k.*) from tb_cds_visita_domiciliar k, tb_cds_ficha_visita_domiciliar j, tb_cds_prof g, tb_equipe f, tb_pessoa_fisica h where k.co_cds_ficha_visita_domiciliar = j.co_seq_cds_ficha_visita_dom and j.co_cds_prof = g.co_seq_cds_prof and f.nu_ine = g.nu_ine and g.nu_cns = h.nu_cns and extract(month from j.dt_ficha) = :mes and extract(year from j.dt_ficha) = :ano and h.no_pessoa_fisica like :profissional and f.no_equipe like :equipe group by f.no_equipe, h.no_pessoa_fisica, date(j.dt_ficha) order by f.no_equipe, h.no_pessoa_fisica, date(j.dt_ficha)";
    QTest::newRow("individual care")
        << int(fkAtendimentoIndividual)
        << "select f.no_equipe, h.no_pessoa_fisica, date(d.dt_ficha), count(b.*) from tb_cds_atend_individual b, tb_cds_ficha_atend_individual d, tb_cds_prof g, tb_equipe f, tb_pessoa_fisica h where b.co_cds_ficha_atend_individual = d.co_seq_cds_ficha_atend_indivdl and d.co_cds_prof = g.co_seq_cds_prof and f.nu_ine = g.nu_ine and g.nu_cns = h.nu_cns and extract(month from d.dt_ficha) = :mes and extract(year from d.dt_ficha) = :ano and h.no_pessoa_fisica like :profissional and f.no_equipe like :equipe group by f.no_equipe, h.no_pessoa_fisica, date(d.dt_ficha) order by f.no_equipe, h.no_pessoa_fisica, date(d.dt_ficha)";
    // Here the form table n comes before the record table o, and the key of g stands on the left
    // of its comparison; the other two kinds have both the other way round.
    QTest::newRow("dental care, with the form listed first and the key before it")
        << int(fkOdontologia)
        << "select f.no_equipe, h.no_pessoa_fisica, date(n.dt_ficha), count(o.*) from tb_cds_ficha_atend_odonto n, tb_cds_atend_odonto o, tb_cds_prof g, tb_equipe f, tb_pessoa_fisica h where o.co_cds_ficha_atend_odonto = n.co_seq_cds_ficha_atend_odonto and g.co_seq_cds_prof = n.co_cds_prof and f.nu_ine = g.nu_ine and g.nu_cns = h.nu_cns and extract(month from n.dt_ficha) = :mes and extract(year from n.dt_ficha) = :ano and h.no_pessoa_fisica like :profissional and f.no_equipe like :equipe group by f.no_equipe, h.no_pessoa_fisica, date(n.dt_ficha) order by f.no_equipe, h.no_pessoa_fisica, date(n.dt_ficha)";
    // clang-format on
}

void TestProduction::oldGenerationStatementsAreTheTextsThatDatabasesKnow()
{
    QFETCH(int, index);
    QFETCH(QString, statement);

    QCOMPARE(ProductionStatement(index), statement);
    // Leaving the argument out must mean the old generation, which is what callers without a
    // schema at hand get.
    QCOMPARE(ProductionStatement(index, NameSource::PessoaFisica), statement);
}

void TestProduction::statementsNameTheirParametersInOrder_data()
{
    // clang-format off
    QTest::addColumn<int>("index");
    QTest::addColumn<NameSource>("names");
    QTest::addColumn<QString>("table");

    const std::pair<NameSource, const char*> generations[]{{NameSource::PessoaFisica, "names in tb_pessoa_fisica"},
                                                           {NameSource::ProfCivilSocial, "civil and social names"},
                                                           {NameSource::ProfNome, "tb_prof.no_profissional"}};
    // Three generations with three kinds each make nine rows; the generation goes into the row's
    // name so that a failure tells which one broke.
    for (const auto& [names, generation] : generations) {
        QTest::addRow("home visits count tb_cds_visita_domiciliar, %s", generation)
            << int(fkVisitaDomiciliar) << names << "tb_cds_visita_domiciliar k";
        QTest::addRow("individual care counts tb_cds_atend_individual, %s", generation)
            << int(fkAtendimentoIndividual) << names << "tb_cds_atend_individual b";
        QTest::addRow("dental care counts tb_cds_atend_odonto, %s", generation)
            << int(fkOdontologia) << names << "tb_cds_atend_odonto o";
    }
    // clang-format on
}

void TestProduction::statementsNameTheirParametersInOrder()
{
    QFETCH(int, index);
    QFETCH(NameSource, names);
    QFETCH(QString, table);

    const QString statement = ProductionStatement(index, names);
    // The alias is part of the searched text, so the match is the table in the from list and not a
    // column that carries a similar name.
    QVERIFY(statement.contains(table));
    QVERIFY(!statement.contains(QLatin1Char('\n')));
    // The names come in the order of their first appearance in the statement: mes is $1, ano $2,
    // profissional $3 and equipe $4. The team comes last here although it precedes the
    // professional in Filters.
    QCOMPARE(TranslateMarkers(statement).names, (QStringList{"mes", "ano", "profissional", "equipe"}));
}

void TestProduction::parametersFromFilterTexts_data()
{
    // clang-format off
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("mes");
    QTest::addColumn<QString>("ano");
    QTest::addColumn<QString>("equipe");
    QTest::addColumn<QString>("profissional");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("teamPattern");
    QTest::addColumn<QString>("namePattern");

    // A percent sign is put on either side of the text, so an empty box gives "%%", which matches
    // any name that is not null.
    QTest::newRow("empty name boxes match every name")
        << 0 << "03" << "2018" << "" << "" << 3 << 2018 << "%%" << "%%";
    // The blanks around the team stay, and the typed underscore and percent sign keep their
    // meaning as wildcards: "JOSÉ_%" between two percent signs becomes "%JOSÉ_%%".
    QTest::newRow("texts go into the patterns as typed, not trimmed or escaped")
        << 1 << "3" << "2018" << " D'ÁGUA " << "JOSÉ_%" << 3 << 2018 << "% D'ÁGUA %" << "%JOSÉ_%%";
    // Conversion checks for a number, not for a range. 13 and -1 reach the parameters, and it is
    // left to the data to hold no such month or year.
    QTest::newRow("a month that names no data still converts")
        << 2 << "13" << "-1" << "" << "" << 13 << -1 << "%%" << "%%";
    // clang-format on
}

void TestProduction::parametersFromFilterTexts()
{
    QFETCH(int, index);
    QFETCH(QString, mes);
    QFETCH(QString, ano);
    QFETCH(QString, equipe);
    QFETCH(QString, profissional);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(QString, teamPattern);
    QFETCH(QString, namePattern);

    // A query without a connection: every parameter is set, then opening it fails.
    TZQuery qr(QStringLiteral("qr"));
    // The failure comes from opening, which is the last step, so the statement and all four
    // parameters are already set and can be read below.
    QCOMPARE(FailureOf<EDatabaseError>([&] { Refresh(qr, Filters(index, mes, ano, equipe, profissional)); }),
             QStringLiteral("qr: No connection is assigned"));
    // With no connection there is no schema to look at, and the statement is the one of the old
    // generation.
    QCOMPARE(qr.SQL().Text(), ProductionStatement(index));
    // The value is an integer and no longer the typed text: "03" arrives as 3.
    QCOMPARE(qr.ParamByName(QStringLiteral("mes")).Value(), QVariant(month));
    QCOMPARE(qr.ParamByName(QStringLiteral("ano")).Value(), QVariant(year));
    QCOMPARE(qr.ParamByName(QStringLiteral("equipe")).Value(), QVariant(teamPattern));
    QCOMPARE(qr.ParamByName(QStringLiteral("profissional")).Value(), QVariant(namePattern));
}

void TestProduction::rowsOfEachKind_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("rows");

    // The statement groups by the names and not by keys, so records of two teams or two people
    // that share a name fall into one group and are counted together.
    QTest::newRow("home visits: both teams of one name and both people of one name add up")
        << int(fkVisitaDomiciliar)
        << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-10 | 1",
                       "ESF CENTRO | MARIA DA SILVA | 2018-03-01 | 4",
                       "ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 1",
                       "ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-15 | 2",
                       "ESFXRURAL | JOÃO PEREIRA | 2018-03-20 | 3",
                       "ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1"};
    // The month is taken from the timestamp itself, so 31 March counts up to its last second. A
    // missing name is null, and null like '%%' is not true, so that record drops out even with
    // empty boxes.
    QTest::newRow("individual care: the last second of the month counts, a nameless professional does not")
        << int(fkAtendimentoIndividual)
        << QStringList{"ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 3",
                       "ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-02 | 4"};
    // The month of a null date is null, which equals no number, so such a form is found under no
    // month at all.
    QTest::newRow("dental care: a form without a date counts nowhere")
        << int(fkOdontologia)
        << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-09 | 2",
                       "ESF_RURAL | PAULO SOUZA | 2018-03-09 | 1"};
}

void TestProduction::rowsOfEachKind()
{
    QFETCH(int, index);
    QFETCH(QStringList, rows);

    Refresh(m_bound->query, Filters(index, QStringLiteral("03"), QStringLiteral("2018")));
    QCOMPARE(Rows(m_bound->query), rows);
}

void TestProduction::filters_data()
{
    // clang-format off
    QTest::addColumn<QString>("mes");
    QTest::addColumn<QString>("ano");
    QTest::addColumn<QString>("equipe");
    QTest::addColumn<QString>("profissional");
    QTest::addColumn<QStringList>("rows");

    const QStringList centro{"ESF CENTRO | MARIA DA SILVA | 2018-03-01 | 4",
                             "ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 1"};
    QTest::newRow("month 03 with its leading zero") << "03" << "2018" << "CENTRO" << "" << centro;
    QTest::newRow("month 3 without it gives the same rows") << "3" << "2018" << "CENTRO" << "" << centro;
    // Blanks before the number and a plus sign are accepted. A blank after it is not, as
    // invalidNumberTextsLeaveTheQueryClosed_data shows.
    QTest::newRow("a month with a plus sign and leading blanks") << "  +3" << "2018" << "CENTRO" << "" << centro;
    // The counterpart of the last second of March: midnight of 1 April appears under 4 and is
    // absent from the rows of month 3.
    QTest::newRow("the first moment of the next month belongs to it")
        << "4" << "2018" << "" << "" << QStringList{"ESF CENTRO | MARIA DA SILVA | 2018-04-01 | 5"};
    QTest::newRow("the same month of another year")
        << "03" << "2017" << "" << "" << QStringList{"ESF CENTRO | MARIA DA SILVA | 2017-03-01 | 1"};
    // The value is sent as it is. extract(month) gives 1 to 12, so 13 and 0 equal nothing, and the
    // result is an open query without rows rather than an error.
    QTest::newRow("month 13 gives no rows") << "13" << "2018" << "" << "" << QStringList{};
    QTest::newRow("month 0 gives no rows") << "0" << "2018" << "" << "" << QStringList{};
    QTest::newRow("a year without forms gives no rows") << "3" << "1999" << "" << "" << QStringList{};
    // The text travels as a parameter and not inside the statement, so the quote needs no doubling
    // and cannot end a literal.
    QTest::newRow("a quote in the team box matches only names with the quote")
        << "3" << "2018" << "D'" << "" << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-10 | 1"};
    // The pattern becomes %ESF_RURAL%, where the underscore stands for one character of any kind:
    // it matches the X of ESFXRURAL as well as the underscore itself.
    QTest::newRow("an underscore in the team box matches any one character")
        << "3" << "2018" << "ESF_RURAL" << ""
        << QStringList{"ESFXRURAL | JOÃO PEREIRA | 2018-03-20 | 3", "ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1"};
    QTest::newRow("an underscore in the professional box matches the blank")
        << "3" << "2018" << "" << "PAULO_SOUZA" << QStringList{"ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1"};
    QTest::newRow("accented filters in both boxes")
        << "3" << "2018" << "SÃO" << "JOÃO" << QStringList{"ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-15 | 2"};
    // The old generation compares with a plain like, so "centro" does not find ESF CENTRO. The
    // newer statements behave otherwise for names in mixed case; see
    // newerGenerationsShowTheNameInUse_data.
    QTest::newRow("letter case counts") << "3" << "2018" << "centro" << "" << QStringList{};
    // The typed text is ESF\_ with one backslash, the default escape character of like. The
    // underscore then matches only itself, and ESFXRURAL is no longer found.
    QTest::newRow("a backslash makes the next character literal")
        << "3" << "2018" << "ESF\\_" << "" << QStringList{"ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1"};
    // clang-format on
}

void TestProduction::filters()
{
    QFETCH(QString, mes);
    QFETCH(QString, ano);
    QFETCH(QString, equipe);
    QFETCH(QString, profissional);
    QFETCH(QStringList, rows);

    Refresh(m_bound->query, Filters(fkVisitaDomiciliar, mes, ano, equipe, profissional));
    // Checked apart from the rows, since a filter that matches nothing must still leave the query
    // open.
    QVERIFY(m_bound->query.Active());
    QCOMPARE(Rows(m_bound->query), rows);
}

void TestProduction::columnsHaveTheirTypes()
{
    TZQuery& qr = m_bound->query;
    Refresh(qr, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018")));
    QCOMPARE(qr.FieldCount(), 4);
    const QStringList names{qr.FieldName(0), qr.FieldName(1), qr.FieldName(2), qr.FieldName(3)};
    // The last two names come from the server: PostgreSQL calls a column without an alias after
    // its function, so date(...) becomes date and count(...) becomes count.
    QCOMPARE(names, (QStringList{"no_equipe", "no_pessoa_fisica", "date", "count"}));
    QCOMPARE(qr.Value(0, 0).metaType().id(), int(QMetaType::QString));
    QCOMPARE(qr.Value(0, 1).metaType().id(), int(QMetaType::QString));
    QCOMPARE(qr.Value(0, 2).metaType().id(), int(QMetaType::QDate));
    // PostgreSQL counts in 64 bits, hence LongLong and not Int.
    QCOMPARE(qr.Value(0, 3).metaType().id(), int(QMetaType::LongLong));
}

void TestProduction::invalidNumberTextsLeaveTheQueryClosed_data()
{
    // clang-format off
    QTest::addColumn<QString>("mes");
    QTest::addColumn<QString>("ano");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("monthConverted");

    QTest::newRow("an emptied month box") << "" << "2018" << "'' is not a valid integer value" << false;
    QTest::newRow("a blank after the month's digits") << "3 " << "2018" << "'3 ' is not a valid integer value" << false;
    // The month is converted first, so its text is the one in the message and the year is not
    // looked at.
    QTest::newRow("both texts invalid names the month") << "mar" << "ano" << "'mar' is not a valid integer value" << false;
    // 99999999999 is above 2147483647, the largest 32-bit integer, and is refused instead of being
    // cut to fit.
    QTest::newRow("a year beyond 32 bits") << "3" << "99999999999" << "'99999999999' is not a valid integer value" << true;
    QTest::newRow("a year with letters") << "03" << "2018a" << "'2018a' is not a valid integer value" << true;
    // clang-format on
}

void TestProduction::invalidNumberTextsLeaveTheQueryClosed()
{
    QFETCH(QString, mes);
    QFETCH(QString, ano);
    QFETCH(QString, message);
    QFETCH(bool, monthConverted);

    TZQuery& qr = m_bound->query;
    // The conversion throws before the query is opened, so the error is about the text and not
    // about the database.
    QCOMPARE(FailureOf<EConvertError>([&] { Refresh(qr, Filters(fkOdontologia, mes, ano)); }), message);
    QVERIFY(!qr.Active());
    // The statement is set before the texts are converted and stays in place after the failure.
    QCOMPARE(qr.SQL().Text(), ProductionStatement(fkOdontologia));
    // Shows how far the call got: with a bad year the month already has its value, with a bad
    // month neither parameter has one.
    QCOMPARE(qr.ParamByName(QStringLiteral("mes")).HasValue(), monthConverted);
    QVERIFY(!qr.ParamByName(QStringLiteral("ano")).HasValue());
    // Nothing was sent: the connection was never opened.
    QVERIFY(!m_bound->connection.Connected());

    // The next keystroke runs again.
    Refresh(qr, Filters(fkOdontologia, QStringLiteral("3"), QStringLiteral("2018")));
    // Two dental rows for March: the failed call left nothing behind that keeps the same query
    // from running.
    QCOMPARE(qr.RecordCount(), 2);
}

void TestProduction::indexWithoutKindRunsNothing()
{
    TZQuery& qr = m_bound->query;
    // A good run first, so that there is an open result which the next call has to close.
    Refresh(qr, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018")));
    // An index that is no kind gives an empty statement. That has no parameters, so setting the
    // first one, mes, is what fails, and nothing is sent to the server.
    QCOMPARE(FailureOf<EDatabaseError>([&] { Refresh(qr, Filters(-1, QStringLiteral("3"), QStringLiteral("2018"))); }),
             QStringLiteral("qr: Parameter 'mes' not found"));
    QVERIFY(!qr.Active());
    QVERIFY(qr.SQL().Text().isEmpty());
}

void TestProduction::firstRunConnectsAndClosingEmptiesIt()
{
    TZQuery& qr = m_bound->query;
    QVERIFY(!m_bound->connection.Connected());
    Refresh(qr, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018")));
    // Nothing here called Connect: opening the query made the connection.
    QVERIFY(m_bound->connection.Connected());
    QCOMPARE(qr.RecordCount(), 6);

    // Closing the connection closes the query that depends on it and drops its records, so the
    // cursor stands at the end of an empty result.
    m_bound->connection.SetConnected(false);
    QVERIFY(!qr.Active());
    QCOMPARE(qr.RecordCount(), 0);
    QVERIFY(qr.Eof());
}

void TestProduction::everyGenerationGivesTheSameRows_data()
{
    // clang-format off
    QTest::addColumn<bool>("oldServer");
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("equipe");
    QTest::addColumn<QString>("profissional");
    QTest::addColumn<QStringList>("rows");

    // In the newer fixtures two professionals were registered twice: a count that doubled, or the
    // old name, would show here.
    const std::pair<QString, const char*> generations[]{{OldGeneration, "names in tb_pessoa_fisica"},
                                                        {CivilAndSocialNames, "civil and social names in tb_prof"},
                                                        {SingleName, "single names in tb_prof"}};
    // Eight rows for each generation on the first server, with the same expected lines each time:
    // where a database keeps the names must make no difference to the result.
    for (const auto& [database, generation] : generations) {
        QTest::addRow("%s: every home visit of the month", generation)
            << false << database << int(fkVisitaDomiciliar) << "" << "" << VisitsOfTeam({});
        QTest::addRow("%s: individual care", generation)
            << false << database << int(fkAtendimentoIndividual) << "" << ""
            << QStringList{"ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 3", "ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-02 | 4"};
        QTest::addRow("%s: dental care", generation)
            << false << database << int(fkOdontologia) << "" << ""
            << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-09 | 2", "ESF_RURAL | PAULO SOUZA | 2018-03-09 | 1"};
        QTest::addRow("%s: a team text", generation)
            << false << database << int(fkVisitaDomiciliar) << "CENTRO" << "" << VisitsOfTeam(QStringLiteral("CENTRO"));
        // The box holds a pattern but VisitsOfTeam searches literally, so the expected lines are
        // asked for with RURAL, which covers both teams that the underscore matches.
        QTest::addRow("%s: an underscore in the team box matches any one character", generation)
            << false << database << int(fkVisitaDomiciliar) << "ESF_RURAL" << "" << VisitsOfTeam(QStringLiteral("RURAL"));
        // The professional also made visits for ESFXRURAL, so only the two filters together narrow
        // the result to the single line.
        QTest::addRow("%s: accented texts in both boxes", generation)
            << false << database << int(fkVisitaDomiciliar) << "SÃO" << "JOÃO" << VisitsOfTeam(QStringLiteral("SÃO"));
        // The professional with the quote made visits for one team only, so the expected lines can
        // be chosen by that team.
        QTest::addRow("%s: a quote in the professional box", generation)
            << false << database << int(fkVisitaDomiciliar) << "" << "O'N" << VisitsOfTeam(QStringLiteral("D'ÁGUA"));
        QTest::addRow("%s: a name that nobody has", generation)
            << false << database << int(fkVisitaDomiciliar) << "" << "NOME ANTIGO" << QStringList{};
    }
    // The catalogue query and every statement on PostgreSQL 10, as the PEC's 9.6 runs them.
    for (const auto& [database, generation] : generations) {
        QTest::addRow("PostgreSQL 10, %s: home visits", generation)
            << true << database << int(fkVisitaDomiciliar) << "" << "" << VisitsOfTeam({});
        QTest::addRow("PostgreSQL 10, %s: individual care", generation)
            << true << database << int(fkAtendimentoIndividual) << "" << ""
            << QStringList{"ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 3", "ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-02 | 4"};
        QTest::addRow("PostgreSQL 10, %s: dental care", generation)
            << true << database << int(fkOdontologia) << "" << ""
            << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-09 | 2", "ESF_RURAL | PAULO SOUZA | 2018-03-09 | 1"};
        // Four rows for each generation on this server: every kind once, and the filters once with
        // accented text.
        QTest::addRow("PostgreSQL 10, %s: both boxes", generation)
            << true << database << int(fkVisitaDomiciliar) << "SÃO" << "JOÃO" << VisitsOfTeam(QStringLiteral("SÃO"));
    }
    // clang-format on
}

void TestProduction::everyGenerationGivesTheSameRows()
{
    QFETCH(bool, oldServer);
    QFETCH(QString, database);
    QFETCH(int, index);
    QFETCH(QString, equipe);
    QFETCH(QString, profissional);
    QFETCH(QStringList, rows);

    if (oldServer)
        m_oldServer->Configure(m_bound->connection);
    // Comes after Configure, so that the database named by the data row is the one used on either
    // server.
    m_bound->connection.SetDatabase(database);
    Refresh(m_bound->query, Filters(index, QStringLiteral("3"), QStringLiteral("2018"), equipe, profissional));
    TZQuery& qr = m_bound->query;
    QCOMPARE(Rows(qr), rows);
    // The grid, the report and the viewer find the columns by these names and types.
    const QStringList names{qr.FieldName(0), qr.FieldName(1), qr.FieldName(2), qr.FieldName(3)};
    // The newer generations read the name from tb_prof, but the column still has to be called
    // no_pessoa_fisica.
    QCOMPARE(names, (QStringList{"no_equipe", "no_pessoa_fisica", "date", "count"}));
    // Value(0, ...) needs a first record, and the row with a name that nobody has gives none.
    if (!rows.isEmpty()) {
        QCOMPARE(qr.Value(0, 2).metaType().id(), int(QMetaType::QDate));
        QCOMPARE(qr.Value(0, 3).metaType().id(), int(QMetaType::LongLong));
    }
}

void TestProduction::newerGenerationsShowTheNameInUse_data()
{
    // clang-format off
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("equipe");
    QTest::addColumn<QString>("profissional");
    QTest::addColumn<QStringList>("rows");

    // Changes one person, picked by nu_cns. Another person with the same civil name keeps it,
    // which splits a line that the two shared until then.
    const QString social = QStringLiteral("update tb_prof set no_social_profissional = 'Mariana Social' "
                                          "where nu_cns = '700000000000001' and co_seq_prof > 0");
    // initcap turns ESF CENTRO into Esf Centro, for the teams as well as the professionals.
    const QString mixedCase = QStringLiteral("update tb_prof set no_civil_profissional = initcap(no_civil_profissional); "
                                             "update tb_equipe set no_equipe = initcap(no_equipe)");
    // The 4 visits of 1 March now fall into 1 under the civil name and 3 under the social one. The
    // capitals sort first because the order is by bytes.
    QTest::newRow("a social name is shown in place of the civil one")
        << CivilAndSocialNames << social << "CENTRO" << ""
        << QStringList{"ESF CENTRO | MARIA DA SILVA | 2018-03-01 | 1", "ESF CENTRO | Mariana Social | 2018-03-01 | 3",
                       "ESF CENTRO | Mariana Social | 2018-03-31 | 1"};
    // The box text is in capitals and the stored name is not, so the match has to ignore that
    // difference. The result shows the name as it is stored.
    QTest::newRow("the professional filter looks at the social name")
        << CivilAndSocialNames << social << "" << "MARIANA"
        << QStringList{"ESF CENTRO | Mariana Social | 2018-03-01 | 3", "ESF CENTRO | Mariana Social | 2018-03-31 | 1"};
    QTest::newRow("names kept in mixed case are found by the upper-case boxes")
        << CivilAndSocialNames << mixedCase << "CENTRO" << "MARIA"
        << QStringList{"Esf Centro | Maria Da Silva | 2018-03-01 | 4", "Esf Centro | Maria Da Silva | 2018-03-31 | 1"};
    // Only the professionals change here; the teams keep their capitals in the expected lines.
    QTest::newRow("single names in mixed case too")
        << SingleName << QStringLiteral("update tb_prof set no_profissional = initcap(no_profissional)") << ""
        << "JOÃO"
        << QStringList{"ESF SÃO JOSÉ | João Pereira | 2018-03-15 | 2", "ESFXRURAL | João Pereira | 2018-03-20 | 3"};
    // clang-format on
}

void TestProduction::newerGenerationsShowTheNameInUse()
{
    QFETCH(QString, database);
    QFETCH(QString, change);
    QFETCH(QString, equipe);
    QFETCH(QString, profissional);
    QFETCH(QStringList, rows);

    // The hash of the row's name gives each data row a database of its own, with a name made only
    // of lower-case letters, an underscore and digits, which needs no quoting.
    const QString derived = QStringLiteral("nomes_%1").arg(qHash(QString::fromUtf8(QTest::currentDataTag())));
    DeriveDatabase(derived, database, change);
    m_bound->connection.SetDatabase(derived);
    Refresh(m_bound->query, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018"), equipe, profissional));
    QCOMPARE(Rows(m_bound->query), rows);
}

void TestProduction::databaseWithoutWhatAKindReadsIsNamed_data()
{
    // clang-format off
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("otherIndex"); // a kind that still runs there, or -1

    // Common start of the messages about missing tables or columns; the rows add what is missing.
    const QString tables = QStringLiteral("Este banco não tem as tabelas do e-SUS AB que o Quellar lê: ");
    // The empty change means that the database is used as initTestCase left it, without another
    // copy.
    QTest::newRow("the dental records missing: the other kinds still run")
        << QStringLiteral("sem_odonto") << QString() << int(fkOdontologia) << tables + "falta tb_cds_atend_odonto."
        << int(fkAtendimentoIndividual);
    // cascade also drops the constraints of other tables that refer to this one; without it the
    // server would refuse to drop a table still referred to.
    QTest::newRow("no professional records")
        << OldGeneration << QStringLiteral("drop table tb_cds_prof cascade") << int(fkVisitaDomiciliar)
        << tables + "falta tb_cds_prof." << -1;
    // Both missing columns are named in one message, in the plural form and with the form table
    // before the team table, although the change drops them in the opposite order.
    QTest::newRow("a column of the teams and a column of the forms missing")
        << CivilAndSocialNames
        << QStringLiteral("alter table tb_equipe drop column no_equipe; alter table tb_cds_ficha_atend_individual drop column dt_ficha")
        << int(fkAtendimentoIndividual)
        << tables + "faltam tb_cds_ficha_atend_individual.dt_ficha e tb_equipe.no_equipe." << -1;
    // The table is still there and only the column has another name, so the message lists the
    // places where a name is looked for and not a missing table.
    QTest::newRow("no name in any known place")
        << SingleName << QStringLiteral("alter table tb_prof rename column no_profissional to no_outro") << int(fkVisitaDomiciliar)
        << QStringLiteral("Este banco não tem o nome dos profissionais em nenhum dos lugares que o Quellar conhece: "
                          "tb_pessoa_fisica.no_pessoa_fisica, tb_prof.no_civil_profissional com no_social_profissional, "
                          "ou tb_prof.no_profissional.")
        << -1;
    // clang-format on
}

void TestProduction::databaseWithoutWhatAKindReadsIsNamed()
{
    QFETCH(QString, database);
    QFETCH(QString, change);
    QFETCH(int, index);
    QFETCH(QString, message);
    QFETCH(int, otherIndex);

    QString target = database;
    if (!change.isEmpty()) {
        target = QStringLiteral("faltando_%1").arg(qHash(QString::fromUtf8(QTest::currentDataTag())));
        DeriveDatabase(target, database, change);
    }
    m_bound->connection.SetDatabase(target);
    TZQuery& qr = m_bound->query;
    // EMissingSchema is thrown in place of the error that the server would give for the statement.
    QCOMPARE(FailureOf<EMissingSchema>([&] { Refresh(qr, Filters(index, QStringLiteral("3"), QStringLiteral("2018"))); }),
             message);
    QVERIFY(!qr.Active());
    // The connection was needed to look at the schema and stays open; only the query was not run.
    QVERIFY(m_bound->connection.Connected());

    // The same query and the same memo serve the second call, so a kind that cannot run must not
    // block one that can. The individual care of March has two rows.
    if (otherIndex >= 0) {
        Refresh(qr, Filters(otherIndex, QStringLiteral("3"), QStringLiteral("2018")));
        QCOMPARE(qr.RecordCount(), 2);
    }
}

void TestProduction::reconnectLearnsTheOtherDatabasesGeneration()
{
    TZConnection& connection = m_bound->connection;
    TZQuery& qr = m_bound->query;
    const auto visits = Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018"), QStringLiteral("CENTRO"));
    Refresh(qr, visits);
    QCOMPARE(Rows(qr), VisitsOfTeam(QStringLiteral("CENTRO")));
    // Kept to compare below: the number differs after the connection is closed and opened again,
    // which lets a reader of the schema tell that what it learned belongs to an earlier opening.
    const quint64 first = connection.Opening();

    // What "Conectar" does: close, point elsewhere, open again.
    connection.SetConnected(false);
    // The memo is deliberately not emptied here. The next Refresh has to notice by itself that the
    // database has changed and choose the statement of the other generation.
    connection.SetDatabase(CivilAndSocialNames);
    Refresh(qr, visits);
    QCOMPARE(Rows(qr), VisitsOfTeam(QStringLiteral("CENTRO")));
    QVERIFY(connection.Opening() != first);

    // Back to the first database, so the change is tested in both directions: from old to new and
    // from new to old.
    connection.SetConnected(false);
    connection.SetDatabase(OldGeneration);
    Refresh(qr, visits);
    QCOMPARE(Rows(qr), VisitsOfTeam(QStringLiteral("CENTRO")));
}

void TestProduction::roleWithoutRightsOnTbProfGetsTheServersRefusal()
{
    // The change does nothing, so this is a plain copy; the right is taken away there and not in
    // the shared database, which other tests read.
    DeriveDatabase(QStringLiteral("sem_direito"), CivilAndSocialNames, QStringLiteral("select 1"));
    // Has to follow DeriveDatabase, which ends by granting select on all tables and would undo the
    // revoke.
    m_server->RunSql(QStringLiteral("revoke select on tb_prof from %1").arg(m_server->User()), QStringLiteral("sem_direito"));
    m_bound->connection.SetDatabase(QStringLiteral("sem_direito"));
    // The table exists and only the right to read it is missing, so the expected error is the
    // server's own ESqlError and not EMissingSchema.
    const QString message = FailureOf<ESqlError>(
        [&] { Refresh(m_bound->query, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018"))); });
    QVERIFY2(message.startsWith(QStringLiteral("SQL Error: ERROR:  permission denied for table tb_prof")), qPrintable(message));
}

// Makes a QCoreApplication without a user interface, so the tests need no display.
QTEST_GUILESS_MAIN(TestProduction)
#include "test_production.moc"
