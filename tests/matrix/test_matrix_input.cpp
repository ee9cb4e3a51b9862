// What the user sees, in the window and from `quellar relatorio`, for bad box texts, unusual filter
// texts and a database that fails in every way it can: each row runs the whole job (connect, query,
// export, upload) and checks the message, the upload and the report file afterwards.
#include "tests/fixtures/db/EchoingPgServer.h"
#include "tests/matrix/MatrixHarness.h"
#include "tests/support/LoopbackPort.h"

#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"

#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

// MissingDatabase, MissingTable, NoProfessionalNames and StoppedDuringQuery are made with SQL by
// Break() and undone by Mend(). The others come from the address, the password, a fixture server,
// or stopping the server in the test body.
enum class DbFault {
    Refused,
    UnknownHost,
    WrongPassword,
    MissingDatabase,
    MissingTable,
    NoProfessionalNames,
    StoppedBetweenQueries,
    StoppedDuringQuery,
    RestartedAfterwards,
    EchoesThePassword,
};

const QString Conectou = QStringLiteral("message: Conectou!");
const QString Exported =
    QStringLiteral("message: Dados recuperados com sucesso! Clique ok e aguarde ser montado o relatório!");
const QString ClosedQuery = QStringLiteral("error: qr: Cannot perform this operation on a closed dataset.");

// Quotes the text exactly as typed, blanks included: "3 " gives "'3 ' is not a valid integer
// value.". The window shows it after "error: ", the command prints it as a line.
QString NotAnInteger(const QString& text)
{
    return QStringLiteral("'%1' is not a valid integer value.").arg(text);
}

// Waits until a session of the server sleeps in the slowed statement, then stops the server under
// it. Runs beside the session, in another thread or process.
void StopTheServerDuringTheQuery(PgTestServer& db)
{
    // An exception that left the function of a std::thread would end the whole test program.
    try {
        // A connection of its own, as the session under test is busy with its statement.
        TZConnection watcher(QStringLiteral("watcher"));
        db.Configure(watcher);
        TZQuery sleeping(QStringLiteral("sleeping"), &watcher);
        sleeping.SQL().Add(QStringLiteral("select count(*) as n from pg_stat_activity where wait_event = 'PgSleep'"));
        // When no session falls asleep in 30 s the loop just ends and the server is stopped all
        // the same; the row then fails on what it shows.
        QDeadlineTimer deadline(30'000);
        do {
            sleeping.Close();
            sleeping.Open();
            if (sleeping.FieldValues(QStringLiteral("n")).toLongLong() > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (!deadline.hasExpired());
    } catch (const std::exception&) {
        // The row's own checks tell what the session met.
    }
    // Outside the try block, so that it runs after an exception too; without it the caller would
    // sit in the slowed query until the sleep ran out.
    db.Stop();
}

// Indexed by the kind number that Period() takes, so 1 is "individual" in the window's steps and
// in the command's --ficha alike. The order must follow those numbers.
const char* const KindArgument[] = {"visita", "individual", "odontologia"};

} // namespace

Q_DECLARE_METATYPE(DbFault)

class TestMatrixInput : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the _data functions, which is why portTexts_data and
    // databaseFaults_data may already use m_harness and m_closedPort.
    void initTestCase();
    void cleanup();

    void monthAndYearTexts_data();
    void monthAndYearTexts();
    void portTexts_data();
    void portTexts();
    void filterTexts_data();
    void filterTexts();
    void databaseFaults_data();
    void databaseFaults();

private:
    // Break and Mend are used in pairs, once around the window's run and once around the
    // command's. Mend has to undo exactly what Break did for the same fault, as later rows use the
    // same server.
    void Break(DbFault fault);
    void Mend(DbFault fault);

    std::unique_ptr<MatrixHarness> m_harness;
    // One port for the whole run: it is dialled by the test and also stands in the message the
    // rows expect.
    QString m_closedPort;
};

void TestMatrixInput::initTestCase()
{
    try {
        m_harness = std::make_unique<MatrixHarness>();
        // Looked for once the harness has its servers listening, so it is not a port of theirs.
        m_closedPort = QString::number(ClosedLoopbackPort());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void TestMatrixInput::cleanup()
{
    // The tests return early after a failed check of the window, so closing it is left to this
    // slot.
    m_harness->CloseWindow();
}

void TestMatrixInput::monthAndYearTexts_data()
{
    // clang-format off
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("year");
    // "None" is a null QString, not an empty one: the empty month box is refused with the text "",
    // which is empty but not null. The test therefore asks isNull(), and a new row must keep the
    // two apart.
    QTest::addColumn<QString>("refused"); // the text named in the error; none when it converts
    QTest::addColumn<bool>("hasRows");   // when it converts: March 2018, else a month without data
    QTest::addColumn<QString>("usage");  // the command's usage error for a number out of range; none

    QTest::newRow("an empty month box") << "" << "2018" << "" << false << QString();
    QTest::newRow("a month of blanks") << "  " << "2018" << "  " << false << QString();
    // Blanks are refused after the digits but passed over before them, as "  3" further down
    // shows.
    QTest::newRow("a blank after the month's digits") << "3 " << "2018" << "3 " << false << QString();
    QTest::newRow("letters in the month box") << "mar" << "2018" << "mar" << false << QString();
    // 4294967299 is 2^32 + 3: a conversion that dropped the upper bits would read month 3 and
    // publish the March report.
    QTest::newRow("a month beyond 32 bits") << "4294967299" << "2018" << "4294967299" << false << QString();
    QTest::newRow("a sign and no digits in the month box") << "-" << "2018" << "-" << false << QString();
    QTest::newRow("two signs before the month") << "+-3" << "2018" << "+-3" << false << QString();
    QTest::newRow("an empty year box") << "3" << "" << "" << false << QString();
    QTest::newRow("letters in the year box") << "3" << "dois mil" << "dois mil" << false << QString();
    // 2147483648 is one more than the largest signed 32-bit number; the largest itself converts,
    // in a row below.
    QTest::newRow("a year beyond 32 bits") << "3" << "2147483648" << "2147483648" << false << QString();
    // Only one of the two texts is named, so the row also fixes the order: month before year.
    QTest::newRow("both boxes bad: the month is named") << "x" << "y" << "x" << false << QString();

    QTest::newRow("blanks before the month's digits are passed over") << "  3" << "2018" << QString() << true << QString();
    QTest::newRow("a plus sign before the month is taken") << "+03" << "2018" << QString() << true << QString();
    // From here on the number converts but lies out of range, and the two sides differ: the window
    // runs the query, finds nothing and publishes an empty report, while the command refuses the
    // argument.
    QTest::newRow("a minus sign gives a month without data: an empty report")
        << "-3" << "2018" << QString() << false << "--mes fora de 1 a 12: -3";
    QTest::newRow("month 13 gives a month without data: an empty report")
        << "13" << "2018" << QString() << false << "--mes fora de 1 a 12: 13";
    QTest::newRow("a year before 1900 gives a month without data: an empty report")
        << "3" << "-2018" << QString() << false << "--ano fora de 1900 a 9999: -2018";
    QTest::newRow("the largest 32-bit year has no data: an empty report")
        << "3" << "2147483647" << QString() << false << "--ano fora de 1900 a 9999: 2147483647";
    // The lower end of the 32-bit range: it must convert without overflow, sign included.
    QTest::newRow("the smallest 32-bit year has no data: an empty report")
        << "3" << "-2147483648" << QString() << false << "--ano fora de 1900 a 9999: -2147483648";
    // clang-format on
}

void TestMatrixInput::monthAndYearTexts()
{
    QFETCH(QString, month);
    QFETCH(QString, year);
    QFETCH(QString, refused);
    QFETCH(bool, hasRows);
    QFETCH(QString, usage);
    const TAppSettings settings = m_harness->GoodSettings();
    // For a month without data the new report is an empty file, which still replaces the previous
    // one.
    const QByteArray report = hasRows ? MatrixHarness::MarchReport() : QByteArray();
    // Must be isNull(): with isEmpty() the row of the empty month box would be expected to
    // publish.
    const bool fails = !refused.isNull();
    const ReportAfter after = fails ? ReportAfter::KeepsPrevious : ReportAfter::HoldsNew;

    m_harness->OpenWindow(settings);
    m_harness->ConectarToTheTestServer();
    m_harness->Period(1, month, year);
    m_harness->Filtrar();
    // Pressed in the failing rows as well: the query never opened, so this adds the ClosedQuery
    // box and must leave the previous report alone.
    m_harness->GerarLink();
    const QStringList shown = fails ? QStringList{Conectou, "error: " + NotAnInteger(refused), ClosedQuery}
                                    : QStringList{Conectou, Exported};
    m_harness->CheckWindow(shown, !fails, after, report);
    if (QTest::currentTestFailed())
        return;

    const CommandResult result = m_harness->RunCommand(
        {"--ficha", "individual", "--mes", month, "--ano", year, "--publicar"}, settings);
    // The command has three outcomes: a number out of range is a usage error with status 2, a text
    // that is no integer gives status 1, the rest status 0. The usage case comes first because the
    // window may have published the same values: for month 13 it does, while the command must keep
    // the previous report.
    if (!usage.isNull())
        m_harness->CheckCommand(result, "quellar relatorio: " + usage + "\n…", 2, false, ReportAfter::KeepsPrevious,
                                report);
    else
        m_harness->CheckCommand(result, fails ? NotAnInteger(refused) + "\n" : QString(), fails ? 1 : 0, !fails,
                                after, report);
    m_harness->CheckNoPasswordShown(settings, result);
}

void TestMatrixInput::portTexts_data()
{
    // clang-format off
    QTest::addColumn<QString>("port");
    // As with the month and year, a null QString means none; both columns are tested with
    // isNull().
    QTest::addColumn<QString>("error"); // the error box's text without "error: "; none: it connects
    QTest::addColumn<QString>("usage"); // the command's usage error for a number out of range; none

    // The real server's port is known only at run time. The rows build on it so that the sign or
    // the blank is the one thing that can make them fail.
    const QString port = QString::number(m_harness->Db().Port());
    QTest::newRow("an empty port box") << "" << NotAnInteger("") << QString();
    QTest::newRow("a port of blanks") << "   " << NotAnInteger("   ") << QString();
    QTest::newRow("a blank after the port's digits") << port + " " << NotAnInteger(port + " ") << QString();
    QTest::newRow("letters in the port box") << "cinco mil" << NotAnInteger("cinco mil") << QString();
    // 4294967296 is 2^32, which would become 0 if the upper bits were dropped.
    QTest::newRow("a port beyond 32 bits") << "4294967296" << NotAnInteger("4294967296") << QString();
    QTest::newRow("a sign and no digits in the port box") << "+" << NotAnInteger("+") << QString();
    // A whole number, so the conversion lets it through; in the window it is the client library
    // that refuses it. The command checks the range 1 to 65535 itself and never gets that far.
    QTest::newRow("a minus sign makes a port the client library refuses")
        << "-" + port << "SQL Error: invalid port number: \"-" + port + "\"" << "--porta fora de 1 a 65535: -" + port;
    QTest::newRow("a port beyond the TCP range is refused by the client library")
        << "70000" << "SQL Error: invalid port number: \"70000\"" << "--porta fora de 1 a 65535: 70000";
    QTest::newRow("a plus sign before the port is taken") << "+" + port << QString() << QString();
    QTest::newRow("blanks before the port's digits are passed over") << "  " + port << QString() << QString();
    // clang-format on
}

void TestMatrixInput::portTexts()
{
    QFETCH(QString, port);
    QFETCH(QString, error);
    QFETCH(QString, usage);
    const TAppSettings settings = m_harness->GoodSettings();
    // A null error means the port connects and the whole job runs.
    const bool fails = !error.isNull();
    const ReportAfter after = fails ? ReportAfter::KeepsPrevious : ReportAfter::HoldsNew;

    m_harness->OpenWindow(settings);
    m_harness->Conectar(m_harness->Db().Host(), port);
    // After a failed connection "Filtrar" would try to connect again and show the error a second
    // time. The failing rows skip it and so expect two boxes: the error and ClosedQuery.
    if (!fails) {
        m_harness->Period(1, QStringLiteral("3"), QStringLiteral("2018"));
        m_harness->Filtrar();
    }
    m_harness->GerarLink();
    const QStringList shown = fails ? QStringList{"error: " + error, ClosedQuery} : QStringList{Conectou, Exported};
    m_harness->CheckWindow(shown, !fails, after, MatrixHarness::MarchReport());
    if (QTest::currentTestFailed())
        return;

    // The --porta under test comes after the one the harness adds for its server, and so replaces
    // it.
    const CommandResult result = m_harness->RunCommand(
        {"--ficha", "individual", "--mes", "3", "--ano", "2018", "--porta", port, "--publicar"}, settings);
    // The signed and the too large port end here with status 2, before any connection; the other
    // bad texts fail in the conversion with status 1.
    if (!usage.isNull())
        m_harness->CheckCommand(result, "quellar relatorio: " + usage + "\n…", 2, false, ReportAfter::KeepsPrevious,
                                MatrixHarness::MarchReport());
    else
        m_harness->CheckCommand(result, fails ? error + "\n" : QString(), fails ? 1 : 0, !fails, after,
                                MatrixHarness::MarchReport());
    m_harness->CheckNoPasswordShown(settings, result);
}

void TestMatrixInput::filterTexts_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("team");
    QTest::addColumn<QString>("professional");
    // An empty list is a filter that finds nothing: the report is then empty but published all the
    // same.
    QTest::addColumn<QStringList>("lines"); // the report, March 2018

    using H = MatrixHarness;
    // Typed in lower case and found in upper case, so the row also relies on a match that ignores
    // case, accented letters included.
    QTest::newRow("a quote in the team box finds the team that has one")
        << 2 << "d'água" << "" << QStringList{H::Day(2018, 3, 9) + ";EQUIPE D'ÁGUA;ANA O'NEIL;2"};
    // Pasted into the statement, this text would make the condition true for every row and fill
    // the report; an empty report shows that it was compared as a plain value.
    QTest::newRow("a quote that would end a pasted literal is only a value")
        << 1 << "' OR '1'='1" << "" << QStringList{};
    QTest::newRow("a double quote is only a value") << 1 << "\"" << "" << QStringList{};
    // The '%' stands for any text, so "100%" finds "100% SAÚDE" and also "1000 SAUDE".
    QTest::newRow("a typed '%' is a wildcard")
        << 1 << "100%" << ""
        << QStringList{H::Day(2018, 3, 12) + ";ESF 100% SAÚDE;NGUYEN VAN AN;1",
                       H::Day(2018, 3, 14) + ";ESF 1000 SAUDE;PAULO SOUZA;1"};
    // The '_' finds the X of "ESFXRURAL" as well as a real underscore.
    QTest::newRow("a typed '_' matches any one character")
        << 0 << "esf_rural" << ""
        << QStringList{H::Day(2018, 3, 20) + ";ESFXRURAL;JOÃO PEREIRA;3",
                       H::Day(2018, 3, 20) + ";ESF_RURAL;PAULO SOUZA;1"};
    // The C++ literal halves the backslashes: the box holds c:\\posto, and the pattern reads that
    // pair as one backslash, the one in the team's name.
    QTest::newRow("a doubled backslash matches one backslash")
        << 1 << "c:\\\\posto" << "" << QStringList{H::Day(2018, 3, 13) + ";ESF C:\\POSTO;???? ??????;2"};
    // The box holds c:\posto. The pattern takes \p as a plain p and so looks for "c:posto",
    // without the backslash the name has.
    QTest::newRow("a single backslash makes the next letter literal and finds nothing here")
        << 1 << "c:\\posto" << "" << QStringList{};
    // With the wildcards put around it, the text looks for names that end in a percent sign; "ESF
    // 100% SAÚDE" has one, but not at the end.
    QTest::newRow("a lone backslash makes the closing wildcard literal and finds nothing here")
        << 1 << "\\" << "" << QStringList{};
    QTest::newRow("10,000 letters find nothing") << 1 << "" << QString(10'000, QLatin1Char('a')) << QStringList{};
    // The filter is compared with the name as the database holds it, while the report has to fit
    // Windows-1252: the accented letters find the row, and its line shows NGUYEN VAN AN.
    QTest::newRow("letters outside Windows-1252 find their name, written with base letters")
        << 1 << "" << "nguyễn văn"
        << QStringList{H::Day(2018, 3, 12) + ";ESF 100% SAÚDE;NGUYEN VAN AN;1"};
    QTest::newRow("letters without a Windows-1252 form find their name, written as '?'")
        << 1 << "" << "иван" << QStringList{H::Day(2018, 3, 13) + ";ESF C:\\POSTO;???? ??????;2"};
    QTest::newRow("a character beyond the Basic Multilingual Plane finds nothing")
        << 1 << "" << QString::fromUtf8("\xF0\x9F\x98\x80") << QStringList{};
    // clang-format on
}

void TestMatrixInput::filterTexts()
{
    QFETCH(int, kind);
    QFETCH(QString, team);
    QFETCH(QString, professional);
    QFETCH(QStringList, lines);
    const TAppSettings settings = m_harness->GoodSettings();
    const QByteArray report = MatrixHarness::ReportOf(lines);

    m_harness->OpenWindow(settings);
    m_harness->ConectarToTheTestServer();
    m_harness->Period(kind, QStringLiteral("3"), QStringLiteral("2018"));
    m_harness->Filters(team, professional);
    m_harness->Filtrar();
    m_harness->GerarLink();
    // No row of this table may fail: even a filter that finds nothing gives the two usual boxes
    // and an upload. An error from one of the queries run while the boxes were typed would show
    // here as an extra box.
    m_harness->CheckWindow({Conectou, Exported}, true, ReportAfter::HoldsNew, report);
    if (QTest::currentTestFailed())
        return;

    // An empty box is passed on as an empty argument, so the command has to treat --equipe "" as
    // no filter, as the window does.
    const CommandResult result = m_harness->RunCommand(
        {"--ficha", KindArgument[kind], "--mes", "3", "--ano", "2018", "--equipe", team,
         "--profissional", professional, "--publicar"},
        settings);
    m_harness->CheckCommand(result, QString(), 0, true, ReportAfter::HoldsNew, report);
    m_harness->CheckNoPasswordShown(settings, result);
}

void TestMatrixInput::Break(DbFault fault)
{
    switch (fault) {
    // PostgreSQL refuses to rename a database in use, so the block tries up to 100 times with 0.05
    // s between, about 5 s, and then raises an error. It runs from the database postgres because a
    // session cannot rename the one it is connected to.
    case DbFault::MissingDatabase:
        // The connections of earlier rows may still be on their way out.
        m_harness->Db().RunSql(QStringLiteral(
                                   "do $$ begin for i in 1..100 loop begin alter database esus rename to esus_guardado; return; "
                                   "exception when object_in_use then perform pg_sleep(0.05); end; end loop; "
                                   "raise 'esus stays in use'; end $$;"),
                               QStringLiteral("postgres"));
        break;
    // Renamed, not dropped, so that Mend can bring the table back with its rows and grants.
    case DbFault::MissingTable:
        m_harness->Db().RunSql(QStringLiteral("alter table tb_cds_atend_individual rename to tb_guardada;"));
        break;
    case DbFault::NoProfessionalNames:
        m_harness->Db().RunSql(QStringLiteral("alter table tb_pessoa_fisica rename to tb_pessoas_guardadas;"));
        break;
    // The view takes the table's name, so the program's own statement reads it unchanged. A new
    // view has no grants, hence the one for quellar; without it the query would fail on permission
    // instead of sleeping.
    case DbFault::StoppedDuringQuery:
        // Every query now waits on its teams long enough to stop the server under it.
        m_harness->Db().RunSql(QStringLiteral(
            "alter table tb_equipe rename to tb_equipe_dados; "
            "create view tb_equipe as select e.* from tb_equipe_dados e, (select pg_sleep(30)) s; "
            "grant select on tb_equipe to quellar;"));
        break;
    // These faults need no change in the database; the test makes them through the address, the
    // password or a stopped server.
    default:
        break;
    }
}

void TestMatrixInput::Mend(DbFault fault)
{
    // Comes first because the SQL below needs a running server, and some faults leave it stopped.
    // It is also called when the server is running already.
    m_harness->Db().Start();
    switch (fault) {
    case DbFault::MissingDatabase:
        m_harness->Db().RunSql(QStringLiteral("alter database esus_guardado rename to esus;"),
                               QStringLiteral("postgres"));
        break;
    case DbFault::MissingTable:
        m_harness->Db().RunSql(QStringLiteral("alter table tb_guardada rename to tb_cds_atend_individual;"));
        break;
    case DbFault::NoProfessionalNames:
        m_harness->Db().RunSql(QStringLiteral("alter table tb_pessoas_guardadas rename to tb_pessoa_fisica;"));
        break;
    // The view has to go before the table can have its name back.
    case DbFault::StoppedDuringQuery:
        m_harness->Db().RunSql(
            QStringLiteral("drop view tb_equipe; alter table tb_equipe_dados rename to tb_equipe;"));
        break;
    default:
        break;
    }
}

void TestMatrixInput::databaseFaults_data()
{
    // clang-format off
    QTest::addColumn<DbFault>("fault");
    QTest::addColumn<QStringList>("shown");   // the window's boxes, "…" for any text
    QTest::addColumn<QString>("stderrShape"); // the command's
    QTest::addColumn<bool>("published");

    // Expected texts start with the fixed part of the client library's message; the "…" takes
    // whatever it adds after that.
    const QString refused = "SQL Error: connection to server at \"127.0.0.1\", port " + m_closedPort
        + " failed: Connection refused…";
    // For the command of "stopped between two queries": it starts when the server is already down
    // and fails to connect, on the real server's port rather than the closed one.
    const QString restarted = "SQL Error: connection to server at \"127.0.0.1\", port "
        + QString::number(m_harness->Db().Port()) + " failed: Connection refused…";
    // A name with an empty label fails in the local resolver: no query leaves the machine.
    const QString unknownHost = QStringLiteral("SQL Error: could not translate host name \"host..invalid\" to address: …");
    const QString password = QStringLiteral("SQL Error: …password authentication failed for user \"quellar\"…");
    const QString database = QStringLiteral("SQL Error: …database \"esus\" does not exist…");
    // What the kind reads is missing: nothing runs, and "Conectar" could not know, as the other
    // kinds still run there.
    const QString table = QStringLiteral("Este banco não tem as tabelas do e-SUS AB que o Quellar lê: falta tb_cds_atend_individual.");
    // What every kind reads is missing: "Conectar" says so at once.
    const QString noNames = QStringLiteral("Este banco não tem o nome dos profissionais em nenhum dos lugares que o Quellar "
                                           "conhece: tb_pessoa_fisica.no_pessoa_fisica, tb_prof.no_civil_profissional com "
                                           "no_social_profissional, ou tb_prof.no_profissional.");
    // A fast shutdown tells the server's sessions why before it cuts them.
    const QString cut = QStringLiteral("SQL Error: …terminating connection due to administrator command…");

    // Where connecting fails the error comes twice, from "Conectar" and from "Filtrar", which
    // tries again; the third box is the answer to "GerarLink".
    QTest::newRow("nothing listens on the port")
        << DbFault::Refused << QStringList{"error: " + refused, "error: " + refused, ClosedQuery} << refused + "\n" << false;
    QTest::newRow("the host name does not resolve")
        << DbFault::UnknownHost << QStringList{"error: " + unknownHost, "error: " + unknownHost, ClosedQuery} << unknownHost + "\n"
        << false;
    QTest::newRow("the server refuses the password")
        << DbFault::WrongPassword << QStringList{"error: " + password, "error: " + password, ClosedQuery} << password + "\n" << false;
    QTest::newRow("the server has no database esus")
        << DbFault::MissingDatabase << QStringList{"error: " + database, "error: " + database, ClosedQuery} << database + "\n"
        << false;
    // Connecting works here, so the error comes once, from "Filtrar".
    QTest::newRow("the database lacks a table of the statement")
        << DbFault::MissingTable << QStringList{Conectou, "error: " + table, ClosedQuery} << table + "\n"
        << false;
    QTest::newRow("the database keeps the professionals' names nowhere Quellar knows")
        << DbFault::NoProfessionalNames << QStringList{"error: " + noNames, "error: " + noNames, ClosedQuery} << noNames + "\n"
        << false;
    // The window loses a session it had open, the command never gets one, so their messages
    // differ.
    QTest::newRow("the server stopped between two queries")
        << DbFault::StoppedBetweenQueries << QStringList{Conectou, "error: " + cut, ClosedQuery}
        << restarted + "\n" << false;
    QTest::newRow("the server stopped during the query")
        << DbFault::StoppedDuringQuery << QStringList{Conectou, "error: " + cut, ClosedQuery} << cut + "\n"
        << false;
    // The escape and bell characters of the server's text become "?", and the password it sends
    // back becomes "***".
    const QString echoed = QStringLiteral(
        "SQL Error: connection to server at \"127.0.0.1\", port … failed: FATAL:  senha ?[2J?]0;tomado? recusada: ***");
    QTest::newRow("a server that asks for the password in clear and echoes it with terminal codes")
        << DbFault::EchoesThePassword << QStringList{"error: " + echoed, "error: " + echoed, ClosedQuery}
        << echoed + "\n" << false;
    // "Conectou!" appears once and the job still ends published: the last "Filtrar" connects again
    // by itself. The command runs on a server that is up, so it prints nothing.
    QTest::newRow("the server restarted after it had stopped: no Conectar needed")
        << DbFault::RestartedAfterwards << QStringList{Conectou, "error: " + cut, Exported} << QString()
        << true;
    // clang-format on
}

void TestMatrixInput::databaseFaults()
{
    QFETCH(DbFault, fault);
    QFETCH(QStringList, shown);
    QFETCH(QString, stderrShape);
    QFETCH(bool, published);
    TAppSettings settings = m_harness->GoodSettings();
    // The wrong password goes into the settings shared by both runs, so the window and the command
    // fail alike.
    if (fault == DbFault::WrongPassword)
        settings.DatabasePassword = QStringLiteral("senha-errada-42");
    const ReportAfter after = published ? ReportAfter::HoldsNew : ReportAfter::KeepsPrevious;
    const QString port = QString::number(m_harness->Db().Port());
    QStringList arguments{"--ficha", "individual", "--mes", "3", "--ano", "2018", "--publicar"};
    // Exists for one row only and outlives both runs, so that its count at the end covers the
    // window and the command.
    std::optional<EchoingPgServer> echoing;
    if (fault == DbFault::EchoesThePassword)
        echoing.emplace("senha \x1b[2J\x1b]0;tomado\x07 recusada: ");

    // The window: connect, query, publish, with the fault in the way. The user presses "Filtrar"
    // whatever "Conectar" said, so a failed connection is tried again with the same settings.
    m_harness->OpenWindow(settings);
    // Before "Conectar", so that the connection already meets the fault.
    Break(fault);
    if (fault == DbFault::Refused)
        m_harness->Conectar(m_harness->Db().Host(), m_closedPort);
    else if (fault == DbFault::UnknownHost)
        m_harness->Conectar(QStringLiteral("host..invalid"), port);
    else if (echoing)
        m_harness->Conectar(m_harness->Db().Host(), QString::number(echoing->Port()));
    else
        m_harness->ConectarToTheTestServer();
    m_harness->Period(1, QStringLiteral("3"), QStringLiteral("2018"));
    // The first "Filtrar" succeeds and leaves a session open; stopping the server cuts it, and the
    // next "Filtrar" is the one to notice.
    if (fault == DbFault::StoppedBetweenQueries || fault == DbFault::RestartedAfterwards) {
        m_harness->Filtrar();
        m_harness->Db().Stop();
    }
    if (fault == DbFault::StoppedDuringQuery) {
        // "Filtrar" does not return while its query runs, so another thread has to stop the server
        // meanwhile. It is joined before this thread uses the server again.
        std::thread stopper([this] { StopTheServerDuringTheQuery(m_harness->Db()); });
        m_harness->Filtrar();
        stopper.join();
    } else {
        m_harness->Filtrar();
    }
    // No "Conectar" in between: the row is about the query finding its way back to the server
    // alone.
    if (fault == DbFault::RestartedAfterwards) {
        m_harness->Db().Start();
        m_harness->Filtrar();
    }
    m_harness->GerarLink();
    // Before the checks, because a failed one returns below and would leave the next row a broken
    // database.
    Mend(fault);
    m_harness->CheckWindow(shown, published, after, MatrixHarness::MarchReport());
    if (QTest::currentTestFailed())
        return;

    // The command: one run meets the fault.
    if (fault == DbFault::Refused)
        arguments << "--porta" << m_closedPort;
    else if (fault == DbFault::UnknownHost)
        arguments << "--host"
                  << "host..invalid";
    else if (echoing)
        arguments << "--porta" << QString::number(echoing->Port());
    // Mend has just undone the fault for the window's run, so it is made again for the command's.
    Break(fault);
    CommandResult result;
    // The server goes down before the command starts; unlike the window, it has no earlier session
    // to lose.
    if (fault == DbFault::StoppedBetweenQueries) {
        m_harness->Db().Stop();
        result = m_harness->RunCommand(arguments, settings);
    } else if (fault == DbFault::StoppedDuringQuery) {
        // The command is a process of its own, so no thread is needed: this one stops the server
        // while it runs, then collects the answer.
        m_harness->StartCommand(arguments, settings);
        StopTheServerDuringTheQuery(m_harness->Db());
        result = m_harness->FinishCommand();
    } else {
        result = m_harness->RunCommand(arguments, settings);
    }
    // Again ahead of the checks, so that the next row finds the server running and its tables in
    // place whatever they say.
    Mend(fault);
    m_harness->CheckCommand(result, stderrShape, published ? 0 : 1, published, after, MatrixHarness::MarchReport());
    m_harness->CheckNoPasswordShown(settings, result);
    // Three connections gave the password away: "Conectar", the new try by "Filtrar" and the
    // command. With fewer, the "***" would prove nothing.
    if (echoing)
        QCOMPARE(echoing->PasswordsReceived(), 3); // it did hold the password to echo
}

QTEST_MAIN(TestMatrixInput)
#include "test_matrix_input.moc"
