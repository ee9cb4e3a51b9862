#include "app/logic/Production.h"
#include "platform/core/Exception.h"
#include "platform/db/SqlMarkers.h"
#include "tests/db/DbTestSupport.h"

#include <QDate>
#include <QTest>

#include <memory>

namespace {

// The open result as "team | professional | day | count" lines.
QStringList Rows(TZQuery& qr)
{
    QStringList rows;
    for (qr.First(); !qr.Eof(); qr.Next()) {
        rows.append(QStringList{qr.FieldValues(QStringLiteral("no_equipe")).toString(),
                                qr.FieldValues(QStringLiteral("no_pessoa_fisica")).toString(),
                                qr.FieldValues(QStringLiteral("date")).toDate().toString(Qt::ISODate),
                                QString::number(qr.FieldValues(QStringLiteral("count")).toLongLong())}
                        .join(QStringLiteral(" | ")));
    }
    return rows;
}

ProductionFilters Filters(int kind, const QString& mes, const QString& ano,
                          const QString& equipe = {}, const QString& profissional = {})
{
    return ProductionFilters{kind, mes, ano, equipe, profissional};
}

} // namespace

class TestProduction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Without a server.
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
    void missingTableIsAnSqlError();
    void firstRunConnectsAndClosingEmptiesIt();

private:
    std::unique_ptr<PgTestServer> m_server;
    std::unique_ptr<BoundQuery> m_bound;
};

void TestProduction::initTestCase()
{
    m_server = std::make_unique<PgTestServer>();
    m_server->RunSql(QStringLiteral("create database sem_odonto template esus"), QStringLiteral("postgres"));
    m_server->RunSql(QStringLiteral("drop table tb_cds_atend_odonto"), QStringLiteral("sem_odonto"));
}

void TestProduction::init()
{
    m_bound = std::make_unique<BoundQuery>(*m_server);
}

void TestProduction::cleanup()
{
    m_bound.reset();
}

void TestProduction::statementsNameTheirParametersInOrder_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("table");

    QTest::newRow("home visits count tb_cds_visita_domiciliar") << int(fkVisitaDomiciliar) << "tb_cds_visita_domiciliar k";
    QTest::newRow("individual care counts tb_cds_atend_individual") << int(fkAtendimentoIndividual) << "tb_cds_atend_individual b";
    QTest::newRow("dental care counts tb_cds_atend_odonto") << int(fkOdontologia) << "tb_cds_atend_odonto o";
}

void TestProduction::statementsNameTheirParametersInOrder()
{
    QFETCH(int, index);
    QFETCH(QString, table);

    const QString statement = ProductionStatement(index);
    QVERIFY(statement.contains(table));
    QVERIFY(!statement.contains(QLatin1Char('\n')));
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

    QTest::newRow("empty name boxes match every name")
        << 0 << "03" << "2018" << "" << "" << 3 << 2018 << "%%" << "%%";
    QTest::newRow("texts go into the patterns as typed, not trimmed or escaped")
        << 1 << "3" << "2018" << " D'ÁGUA " << "JOSÉ_%" << 3 << 2018 << "% D'ÁGUA %" << "%JOSÉ_%%";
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
    QCOMPARE(FailureOf<EDatabaseError>([&] { RefreshProduction(qr, Filters(index, mes, ano, equipe, profissional)); }),
             QStringLiteral("qr: No connection is assigned"));
    QCOMPARE(qr.SQL().Text(), ProductionStatement(index));
    QCOMPARE(qr.ParamByName(QStringLiteral("mes")).Value(), QVariant(month));
    QCOMPARE(qr.ParamByName(QStringLiteral("ano")).Value(), QVariant(year));
    QCOMPARE(qr.ParamByName(QStringLiteral("equipe")).Value(), QVariant(teamPattern));
    QCOMPARE(qr.ParamByName(QStringLiteral("profissional")).Value(), QVariant(namePattern));
}

void TestProduction::rowsOfEachKind_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("home visits: both teams of one name and both people of one name add up")
        << int(fkVisitaDomiciliar)
        << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-10 | 1",
                       "ESF CENTRO | MARIA DA SILVA | 2018-03-01 | 4",
                       "ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 1",
                       "ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-15 | 2",
                       "ESFXRURAL | JOÃO PEREIRA | 2018-03-20 | 3",
                       "ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1"};
    QTest::newRow("individual care: the last second of the month counts, a nameless professional does not")
        << int(fkAtendimentoIndividual)
        << QStringList{"ESF CENTRO | MARIA DA SILVA | 2018-03-31 | 3",
                       "ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-02 | 4"};
    QTest::newRow("dental care: a form without a date counts nowhere")
        << int(fkOdontologia)
        << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-09 | 2",
                       "ESF_RURAL | PAULO SOUZA | 2018-03-09 | 1"};
}

void TestProduction::rowsOfEachKind()
{
    QFETCH(int, index);
    QFETCH(QStringList, rows);

    RefreshProduction(m_bound->query, Filters(index, QStringLiteral("03"), QStringLiteral("2018")));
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
    QTest::newRow("a month with a plus sign and leading blanks") << "  +3" << "2018" << "CENTRO" << "" << centro;
    QTest::newRow("the first moment of the next month belongs to it")
        << "4" << "2018" << "" << "" << QStringList{"ESF CENTRO | MARIA DA SILVA | 2018-04-01 | 5"};
    QTest::newRow("the same month of another year")
        << "03" << "2017" << "" << "" << QStringList{"ESF CENTRO | MARIA DA SILVA | 2017-03-01 | 1"};
    QTest::newRow("month 13 gives no rows") << "13" << "2018" << "" << "" << QStringList{};
    QTest::newRow("month 0 gives no rows") << "0" << "2018" << "" << "" << QStringList{};
    QTest::newRow("a year without forms gives no rows") << "3" << "1999" << "" << "" << QStringList{};
    QTest::newRow("a quote in the team box matches only names with the quote")
        << "3" << "2018" << "D'" << "" << QStringList{"EQUIPE D'ÁGUA | ANA O'NEIL | 2018-03-10 | 1"};
    QTest::newRow("an underscore in the team box matches any one character")
        << "3" << "2018" << "ESF_RURAL" << ""
        << QStringList{"ESFXRURAL | JOÃO PEREIRA | 2018-03-20 | 3", "ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1"};
    QTest::newRow("an underscore in the professional box matches the blank")
        << "3" << "2018" << "" << "PAULO_SOUZA" << QStringList{"ESF_RURAL | PAULO SOUZA | 2018-03-20 | 1"};
    QTest::newRow("accented filters in both boxes")
        << "3" << "2018" << "SÃO" << "JOÃO" << QStringList{"ESF SÃO JOSÉ | JOÃO PEREIRA | 2018-03-15 | 2"};
    QTest::newRow("letter case counts") << "3" << "2018" << "centro" << "" << QStringList{};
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

    RefreshProduction(m_bound->query, Filters(fkVisitaDomiciliar, mes, ano, equipe, profissional));
    QVERIFY(m_bound->query.Active());
    QCOMPARE(Rows(m_bound->query), rows);
}

void TestProduction::columnsHaveTheirTypes()
{
    TZQuery& qr = m_bound->query;
    RefreshProduction(qr, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018")));
    QCOMPARE(qr.FieldCount(), 4);
    const QStringList names{qr.FieldName(0), qr.FieldName(1), qr.FieldName(2), qr.FieldName(3)};
    QCOMPARE(names, (QStringList{"no_equipe", "no_pessoa_fisica", "date", "count"}));
    QCOMPARE(qr.Value(0, 0).metaType().id(), int(QMetaType::QString));
    QCOMPARE(qr.Value(0, 1).metaType().id(), int(QMetaType::QString));
    QCOMPARE(qr.Value(0, 2).metaType().id(), int(QMetaType::QDate));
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
    QTest::newRow("both texts invalid names the month") << "mar" << "ano" << "'mar' is not a valid integer value" << false;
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
    QCOMPARE(FailureOf<EConvertError>([&] { RefreshProduction(qr, Filters(fkOdontologia, mes, ano)); }), message);
    QVERIFY(!qr.Active());
    QCOMPARE(qr.SQL().Text(), ProductionStatement(fkOdontologia));
    QCOMPARE(qr.ParamByName(QStringLiteral("mes")).HasValue(), monthConverted);
    QVERIFY(!qr.ParamByName(QStringLiteral("ano")).HasValue());
    // Nothing was sent: the connection was never opened.
    QVERIFY(!m_bound->connection.Connected());

    // The next keystroke runs again.
    RefreshProduction(qr, Filters(fkOdontologia, QStringLiteral("3"), QStringLiteral("2018")));
    QCOMPARE(qr.RecordCount(), 2);
}

void TestProduction::indexWithoutKindRunsNothing()
{
    TZQuery& qr = m_bound->query;
    RefreshProduction(qr, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018")));
    QCOMPARE(FailureOf<EDatabaseError>([&] { RefreshProduction(qr, Filters(-1, QStringLiteral("3"), QStringLiteral("2018"))); }),
             QStringLiteral("qr: Parameter 'mes' not found"));
    QVERIFY(!qr.Active());
    QVERIFY(qr.SQL().Text().isEmpty());
}

void TestProduction::missingTableIsAnSqlError()
{
    m_bound->connection.SetDatabase(QStringLiteral("sem_odonto"));
    TZQuery& qr = m_bound->query;
    const QString message = FailureOf<EDatabaseError>(
        [&] { RefreshProduction(qr, Filters(fkOdontologia, QStringLiteral("3"), QStringLiteral("2018"))); });
    QVERIFY2(message.startsWith(QStringLiteral(
                 "SQL Error: ERROR:  relation \"tb_cds_atend_odonto\" does not exist")),
             qPrintable(message));
    QVERIFY(!qr.Active());
    QVERIFY(m_bound->connection.Connected());

    // The other kinds still run on that database.
    RefreshProduction(qr, Filters(fkAtendimentoIndividual, QStringLiteral("3"), QStringLiteral("2018")));
    QCOMPARE(qr.RecordCount(), 2);
}

void TestProduction::firstRunConnectsAndClosingEmptiesIt()
{
    TZQuery& qr = m_bound->query;
    QVERIFY(!m_bound->connection.Connected());
    RefreshProduction(qr, Filters(fkVisitaDomiciliar, QStringLiteral("3"), QStringLiteral("2018")));
    QVERIFY(m_bound->connection.Connected());
    QCOMPARE(qr.RecordCount(), 6);

    m_bound->connection.SetConnected(false);
    QVERIFY(!qr.Active());
    QCOMPARE(qr.RecordCount(), 0);
    QVERIFY(qr.Eof());
}

QTEST_GUILESS_MAIN(TestProduction)
#include "test_production.moc"
