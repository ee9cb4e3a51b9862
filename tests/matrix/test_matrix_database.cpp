// The fault matrix for a database server that is hostile (HostilePgServer) or stuck (a real one
// whose table another session holds locked): the whole job through the window and through
// `quellar relatorio`, one row per case.
#include "tests/fixtures/db/HostilePgServer.h"
#include "tests/matrix/MatrixHarness.h"

#include "platform/db/LibPq.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <optional>

// Qt Test stores the cells of a data table as QVariants, so a type used with addColumn and QFETCH
// has to be a declared metatype. The declaration stands at global scope, ahead of the first use.
Q_DECLARE_METATYPE(HostilePgServer::Mode)
Q_DECLARE_METATYPE(HostilePgServer::Result)

namespace {

// The harness records a box as its kind, a colon and its text; CheckWindow compares these strings
// in the order the boxes appeared.
const QString Conectou = QStringLiteral("message: Conectou!");
const QString Exported =
    QStringLiteral("message: Dados recuperados com sucesso! Clique ok e aguarde ser montado o relatório!");
// What "GerarLink" answers while no result is open, hence the last box of each refused row.
const QString ClosedQuery = QStringLiteral("error: qr: Cannot perform this operation on a closed dataset.");

using Row = QList<std::optional<QByteArray>>;
// Cells stand in the order team, professional, day, count, as text; a cell of std::nullopt is a
// null.
const Row Ana{"ESF CENTRO", "ANA LIMA", "2018-03-05", "2"};
const Row Caio{"ESF CENTRO", "CAIO MOTA", "2018-03-06", "1"};
// One type number per column, in the order of a Row's cells. A row that spoils a column's type
// swaps its number: 1700 takes the place of 20 where the count is "2.5".
const QList<quint32> Usual{25, 25, 1082, 20};

// The error box and the command's line add a full stop where the message ends in a letter or digit.
QString Stopped(const QString& message)
{
    // Compares character codes: the "5" of "contagem -5" lies above '.', so a stop is added; the
    // closing quote of "\"2.5\"" lies below it and the stop of "a.C." equals it, so neither gets
    // one. The message must not be empty, as back() needs a character.
    return message + (message.back() > u'.' ? QStringLiteral(".") : QString());
}

} // namespace

// The tests share one harness and its servers, so a test that changes the database has to put it
// back.
class TestMatrixDatabase : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void hostileServers_data();
    void hostileServers();
    void aLockedTableEndsTheCommandAtQueryTimeout();
    void aServerThatNeverAnswersEndsTheCommandAtQueryTimeout();

private:
    std::unique_ptr<MatrixHarness> m_harness;
};

void TestMatrixDatabase::initTestCase()
{
    // An exception must not leave a test slot; as a failure of initTestCase it keeps Qt Test from
    // running tests that would use an empty m_harness.
    try {
        m_harness = std::make_unique<MatrixHarness>();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void TestMatrixDatabase::cleanup()
{
    // Runs after each row, also one that returned early, and after the tests here that open no
    // window.
    m_harness->CloseWindow();
}

void TestMatrixDatabase::hostileServers_data()
{
    // clang-format off
    QTest::addColumn<HostilePgServer::Mode>("mode");
    // Filled for Mode::Rows; the rows of other modes pass an empty one.
    QTest::addColumn<HostilePgServer::Result>("result");
    QTest::addColumn<QString>("refusal"); // the message, "…" for any text; none: published

    using Mode = HostilePgServer::Mode;
    using Result = HostilePgServer::Result;
    const QString refused = QStringLiteral("O servidor devolveu ");
    QTest::newRow("a flood of notices with the password and terminal codes: published, stderr bounded and clean")
        << Mode::NoticeFlood << Result{} << QString();
    // An escape or bell character shows as "?" and the password as "***". Both "…" match any text,
    // and Stopped() adds a full stop that the message has to end with.
    QTest::newRow("an error of 10 MB with the password and terminal codes: cut and cleaned")
        << Mode::HugeError << Result{} << "SQL Error: ERROR:  senha *** ?]0;tomado??[2J xxx…xxx…";
    QTest::newRow("a count of -5")
        << Mode::Rows << Result{Usual, {Ana, {"ESF CENTRO", "CAIO MOTA", "2018-03-06", "-5"}}}
        << refused + "uma contagem menor que 1: linha 2, contagem -5";
    QTest::newRow("a day of another month")
        << Mode::Rows << Result{Usual, {Ana, Caio, {"ESF CENTRO", "CAIO MOTA", "2018-02-28", "1"}}}
        << refused + "uma linha fora de 03/2018: linha 3, dia 28/02/2018";
    // Month and year number both match 03/2018; the era alone tells this day from a valid one.
    QTest::newRow("a day before the common era in the month asked for")
        << Mode::Rows << Result{Usual, {{"ESF CENTRO", "ANA LIMA", "2018-03-05 BC", "2"}}}
        << refused + "uma linha fora de 03/2018: linha 1, dia 05/03/2018 a.C.";
    QTest::newRow("a row repeated")
        << Mode::Rows << Result{Usual, {Ana, Caio, Ana}}
        << refused + "uma linha repetida: linha 3 repete a linha 1 (mesma equipe, profissional e dia)";
    // Type 25 in the day's column lets free text through, so the value itself has to be examined;
    // the message quotes it with its escape character as "?".
    QTest::newRow("a day that is no date")
        << Mode::Rows << Result{{25, 25, 25, 20}, {{"ESF CENTRO", "ANA LIMA", "31/03/2018\x1b[2J", "2"}}}
        << refused + "um dia que não é uma data: linha 1, coluna 3, \"31/03/2018?[2J\"";
    QTest::newRow("a count that is no whole number")
        << Mode::Rows << Result{{25, 25, 1082, 1700}, {{"ESF CENTRO", "ANA LIMA", "2018-03-05", "2.5"}}}
        << refused + "uma contagem que não é um número inteiro: linha 1, \"2.5\"";
    QTest::newRow("a null name")
        << Mode::Rows << Result{Usual, {Ana, {"ESF CENTRO", std::nullopt, "2018-03-06", "1"}}}
        << refused + "um valor nulo: linha 2, coluna 2";
    QTest::newRow("three columns")
        << Mode::Rows << Result{{25, 25, 1082}, {{"ESF CENTRO", "ANA LIMA", "2018-03-05"}}}
        << refused + "3 colunas em vez de 4";
    QTest::newRow("a name of 70,000 bytes")
        << Mode::Rows << Result{Usual, {{"ESF CENTRO", HostilePgServer::HugeValue(70000), "2018-03-05", "2"}}}
        << refused + "um valor grande demais: linha 1, coluna 2, 70000 bytes (o limite é 65536)";
    // clang-format on
}

void TestMatrixDatabase::hostileServers()
{
    QFETCH(HostilePgServer::Mode, mode);
    QFETCH(HostilePgServer::Result, result);
    QFETCH(QString, refusal);
    // Lives to the end of the function, as the window and then the command connect to its port.
    HostilePgServer server(mode, result);
    const TAppSettings settings = m_harness->GoodSettings();
    const bool published = refusal.isEmpty();
    const ReportAfter after = published ? ReportAfter::HoldsNew : ReportAfter::KeepsPrevious;
    const QByteArray report = MatrixHarness::ReportOf({MatrixHarness::Day(2018, 3, 5) + ";ESF CENTRO;ANA LIMA;2",
                                                       MatrixHarness::Day(2018, 3, 6) + ";ESF CENTRO;CAIO MOTA;1"});

    m_harness->OpenWindow(settings);
    m_harness->Conectar(QStringLiteral("127.0.0.1"), QString::number(server.Port()));
    m_harness->Period(1, QStringLiteral("3"), QStringLiteral("2018"));
    m_harness->Filtrar();
    // A refused result must not stay open, or the next step would export it over the previous
    // report.
    if (!published)
        QVERIFY(!m_harness->Window().qr.Active());
    m_harness->GerarLink();
    m_harness->CheckWindow(published ? QStringList{Conectou, Exported} : QStringList{Conectou, "error: " + Stopped(refusal), ClosedQuery},
                           published, after, report);
    // A failed check inside CheckWindow returns from CheckWindow alone, so the failure is asked
    // for here before the command runs.
    if (QTest::currentTestFailed())
        return;

    // The harness puts the real server's --porta first; this later one takes its place.
    const CommandResult command = m_harness->RunCommand(
        {"--ficha", "individual", "--mes", "3", "--ano", "2018", "--publicar", "--porta", QString::number(server.Port())},
        settings);
    QString shape = published ? QString() : Stopped(refusal) + QStringLiteral("\n");
    // This row publishes and still writes to standard error: the first notice, any text, then the
    // closing line about those left out.
    if (mode == HostilePgServer::Mode::NoticeFlood)
        shape = QStringLiteral("WARNING:  senha recebida: *** ?]0;tomado??[2J\n…"
                               "(further notices of the database server left out)\n");
    m_harness->CheckCommand(command, shape, published ? 0 : 1, published, after, report);
    m_harness->CheckNoPasswordShown(settings, command);
    // The "…" of a shape would let a raw escape or bell character pass, so both are looked for
    // separately.
    QVERIFY(!command.err.contains('\x1b'));
    QVERIFY(!command.err.contains('\x07'));
    // The shape accepts any length too; this is the check that the flood and the 10 MB error were
    // cut.
    QVERIFY2(command.err.size() <= 2 * MaxNoticeBytes + MaxServerErrorBytes, qPrintable(QString::number(command.err.size())));
}

void TestMatrixDatabase::aLockedTableEndsTheCommandAtQueryTimeout()
{
    // Another session holds a table of the statement in an open transaction while it lives.
    PgTestServer& db = m_harness->Db();
    // PostgreSQL does not grant an access exclusive lock to a role that may only select, so
    // quellar gets more rights until the revoke below.
    db.RunSql(QStringLiteral("grant all on tb_cds_atend_individual to quellar;"));
    std::optional<PgConnection> holder;
    // Held in an optional so that reset() can close the connection, and with it the transaction
    // and its lock, at a chosen point.
    holder.emplace(LibPq::Load(QStringLiteral(QUELLAR_TEST_LIBPQ)),
                   std::vector<std::pair<QByteArray, QByteArray>>{
                       {"host", db.Host().toUtf8()},
                       {"port", QByteArray::number(db.Port())},
                       {"dbname", db.Database().toUtf8()},
                       {"user", db.User().toUtf8()},
                       {"password", db.Password().toUtf8()},
                   });
    holder->PrepareAndRun("begin", {});
    // This lock mode conflicts even with a plain select, so the command's query waits for as long
    // as the transaction is open.
    holder->PrepareAndRun("lock table tb_cds_atend_individual in access exclusive mode", {});

    TAppSettings settings = m_harness->GoodSettings();
    settings.QueryTimeout = 1;
    QElapsedTimer clock;
    clock.start();
    const CommandResult command =
        m_harness->RunCommand({"--ficha", "individual", "--mes", "3", "--ano", "2018", "--publicar"}, settings);
    // Read before the lock and the grants are undone, so that their time does not count. Both are
    // undone before the first check, so a failure leaves nothing behind for the next test.
    const qint64 elapsed = clock.elapsed();
    holder.reset();
    db.RunSql(QStringLiteral("revoke all on tb_cds_atend_individual from quellar; "
                             "grant select on tb_cds_atend_individual to quellar;"));
    // Here the server itself ends the statement and sends the error; the next test covers a server
    // that does not.
    m_harness->CheckCommand(command, QStringLiteral("SQL Error: ERROR:  canceling statement due to statement timeout.\n"), 1,
                            false, ReportAfter::KeepsPrevious, {});
    QVERIFY2(elapsed < 10'000, qPrintable(QString::number(elapsed)));
}

void TestMatrixDatabase::aServerThatNeverAnswersEndsTheCommandAtQueryTimeout()
{
    HostilePgServer server(HostilePgServer::Mode::SilentStatement);
    TAppSettings settings = m_harness->GoodSettings();
    settings.QueryTimeout = 1;
    QElapsedTimer clock;
    clock.start();
    const CommandResult command = m_harness->RunCommand(
        {"--ficha", "individual", "--mes", "3", "--ano", "2018", "--publicar", "--porta", QString::number(server.Port())},
        settings);
    m_harness->CheckCommand(command,
                            QStringLiteral("O servidor do banco não terminou a consulta em 1 s (QueryTimeout); ela foi "
                                           "cancelada.\n"),
                            1, false, ReportAfter::KeepsPrevious, {});
    // The first 1000 is the QueryTimeout of 1 s in milliseconds; the rest is allowance, with the
    // wait for the cancel in it.
    QVERIFY2(clock.elapsed() < 1000 + 2000 + CancelWaitMs + 5000, qPrintable(QString::number(clock.elapsed())));
    // Giving up must also ask the server to cancel, exactly once.
    QCOMPARE(server.CancelRequests(), 1);
}

QTEST_MAIN(TestMatrixDatabase)
#include "test_matrix_database.moc"
