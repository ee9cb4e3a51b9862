// `quellar relatorio`'s monthly paths, run in this process so that the clock can be replaced,
// against a real PostgreSQL server and a real FTP server: the period taken when none is given,
// several kinds in one run, one kind failing while the others publish, and the publication log.
#include "app/ReportCommand.h"
#include "platform/core/Clock.h"
#include "tests/fixtures/db/PgTestServer.h"
#include "tests/fixtures/ftp/PyFtpServer.h"
#include "tests/fixtures/sftp/OpenSshServer.h"
#include "tests/support/OwnerOnly.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedStateFolder.h"

#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"
#else
#include <sys/stat.h>
#endif

namespace {

// The result of one run inside this process. The exit code starts at -1, which no test here
// expects, so an Answer that was never filled in cannot pass for a success (0), a failed run (1)
// or a usage error (2).
struct Answer {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Splits captured output or a log into its lines. A final newline leaves an empty last piece,
// which is dropped: "a\nb\n" gives two lines and empty text gives none. Only one such piece goes,
// so a blank line at the end still counts, and the size checks below notice it.
QList<QByteArray> Lines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// The two servers and the settings file are set up once and shared by all the tests, while the
// output folder, the state folder and the upload folder are renewed by init() before each data
// row. A test that changes a shared server must undo the change itself.
class TestReportCommand : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // QtTest finds the rows of a test by name: the slot with the suffix _data fills the table for
    // the slot without it, so the two must be renamed together.
    void withoutAPeriodTheMonthBeforeTheClocksIsTaken_data();
    void withoutAPeriodTheMonthBeforeTheClocksIsTaken();
    void severalKindsArePublishedOneByOne_data();
    void severalKindsArePublishedOneByOne();
    void aFailingKindLeavesTheOthersPublished_data();
    void aFailingKindLeavesTheOthersPublished();
    void badKindListsAndPeriodsAreUsageErrors_data();
    void badKindListsAndPeriodsAreUsageErrors();
    void settingsThatCannotPublishEndTheRunWithNothingSent_data();
    void settingsThatCannotPublishEndTheRunWithNothingSent();
    void theReportIsPublishedOverSftp_data();
    void theReportIsPublishedOverSftp();

private:
    // RunReportCommand with the test servers' --host and --porta first.
    Answer Run(const QStringList& arguments);
    // A path in the current row's output folder. It can be called only once init() has run,
    // because m_work is null until then.
    QString Out(const QString& name) const { return m_work->filePath(name); }

    std::unique_ptr<PgTestServer> m_db;
    std::unique_ptr<PyFtpServer> m_ftp;
    // Holds the settings file that QUELLAR_CONFIG points to, so it has to last as long as the test
    // object.
    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<ScopedStateFolder> m_state;
    QByteArray m_settings; // the settings file's lines, which reach both test servers
};

// Starts the servers before the settings are written, since the settings carry their ports and
// logins. A check that fails here makes QtTest skip the tests instead of running them against a
// missing server.
void TestReportCommand::initTestCase()
{
    m_db = std::make_unique<PgTestServer>();
    // Records in December 2018, which the small data set lacks, for a run in January.
    m_db->RunSql(QStringLiteral(
        "insert into tb_cds_ficha_visita_domiciliar (co_seq_cds_ficha_visita_dom, co_cds_prof, dt_ficha)"
        " values (9001, 10, '2018-12-05 09:00:00'), (9002, 10, '2019-01-07 09:00:00');"
        "insert into tb_cds_visita_domiciliar (co_seq_cds_visita_domiciliar, co_cds_ficha_visita_domiciliar)"
        " values (9001, 9001), (9002, 9001), (9003, 9002);"));
    m_ftp = std::make_unique<PyFtpServer>();
    QVERIFY2(m_ftp->IsRunning(), qPrintable(m_ftp->ErrorString()));

    const QString path = m_config.filePath(QStringLiteral("quellar.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // LoadAppSettings ignores passwords in a file that others may read or write, and both logins
    // would then lack theirs. The access is narrowed while the file is still empty, before the
    // passwords go in.
    QVERIFY(MakeOwnerOnly(path));
    // Kept in a member as well as in the file, so that a test can write a variant with one line
    // added. The text ends in a newline, which lets such a line simply be appended.
    m_settings = QStringLiteral("DatabaseUser=%1\nDatabasePassword=%2\nFtpHost=127.0.0.1\nFtpPort=%3\n"
                                "FtpUsername=%4\nFtpPassword=%5\nViewerAddress=https://publica.example/quellar\n")
                     .arg(m_db->User(), m_db->Password(), QString::number(m_ftp->Port()), m_ftp->User(),
                          m_ftp->Password())
                     .toUtf8();
    file.write(m_settings);
    // Closing flushes QFile's buffer; a run must find the whole text on disk.
    file.close();
    // The command runs in this process, so the variable is set for the process itself and holds
    // for each test that does not put its own value over it.
    qputenv("QUELLAR_CONFIG", QFile::encodeName(path));
}

// Runs before every data row. Tests can therefore take a log that exists, or a file in the upload
// folder, as the work of their own run, and can compare exact counts.
void TestReportCommand::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    m_state.reset(); // the previous folder gives the variable back before the next takes it
    m_state = std::make_unique<ScopedStateFolder>();
    // Deletes what earlier rows uploaded, then builds the folder again with its parents.
    // removeRecursively() also succeeds when there is no folder yet, as may be the case on the
    // first row.
    QDir(m_ftp->UploadDir()).removeRecursively();
    QVERIFY(QDir(m_ftp->Home()).mkpath(QStringLiteral("httpdocs/quellar")));
}

// Calls the command as a function, not as a child process, so that a ScopedClock in the calling
// test reaches it. Its output goes to this process's own descriptors, hence both captures are in
// place before the call and are read after it returns.
Answer TestReportCommand::Run(const QStringList& arguments)
{
    CapturedOutput out(STDOUT_FILENO);
    CapturedOutput err(STDERR_FILENO);
    Answer answer;
    // The caller's arguments come last. A row that passes its own --porta thus gives the option
    // twice, and the usage error it expects is about the later value.
    answer.exitCode = RunReportCommand(QStringList{"--host", m_db->Host(), "--porta", QString::number(m_db->Port())}
                                       + arguments);
    answer.err = err.Take();
    answer.out = out.Take();
    return answer;
}

void TestReportCommand::withoutAPeriodTheMonthBeforeTheClocksIsTaken_data()
{
    // clang-format off
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::newRow("in April, March of the same year")
        << QDateTime(QDate(2018, 4, 1), QTime(6, 0)) << "2018" << "3";
    QTest::newRow("in January, December of the year before")
        << QDateTime(QDate(2019, 1, 1), QTime(6, 0)) << "2018" << "12";
    // Separates a calendar month from a count of days: 30 days before 31 January is 1 January,
    // still the wrong month. The expected answer is December 2018, as on the first of the month.
    QTest::newRow("on the last second of January, still December")
        << QDateTime(QDate(2019, 1, 31), QTime(23, 59, 59)) << "2018" << "12";
    // clang-format on
}

// Writes the same report twice, once with the period spelled out and once with it left to the
// clock, and expects identical bytes. No expected report text has to be kept here.
void TestReportCommand::withoutAPeriodTheMonthBeforeTheClocksIsTaken()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, year);
    QFETCH(QString, month);
    const ScopedClock clock([now] { return now; });

    // Runs without --publicar, so it leaves no line in the log; the single line counted below
    // belongs to the second run.
    const Answer given = Run({"--ficha", "visita", "--ano", year, "--mes", month, "--saida", Out("given.txt")});
    QCOMPARE(given.exitCode, 0);
    const Answer implied = Run({"--ficha", "visita", "--saida", Out("implied.txt"), "--publicar"});
    QCOMPARE(implied.err, QByteArray());
    QCOMPARE(implied.exitCode, 0);
    // Without this check, two empty or missing outputs could compare equal and the test would
    // prove nothing.
    QVERIFY(!ReadAll(Out("given.txt")).isEmpty());
    QCOMPARE(ReadAll(Out("implied.txt")), ReadAll(Out("given.txt")));

    const QList<QByteArray> log = Lines(ReadAll(m_state->Log()));
    QCOMPARE(log.size(), 1);
    const QList<QByteArray> fields = log.first().split('\t');
    QCOMPARE(fields.size(), 7);
    QCOMPARE(fields[1], QByteArray("visita"));
    // The option takes the month as "3", but the log pads it to two digits: 2018 and 3 become
    // "2018-03".
    QCOMPARE(fields[2], QStringLiteral("%1-%2").arg(year).arg(month.toInt(), 2, 10, QLatin1Char('0')).toUtf8());
}

void TestReportCommand::severalKindsArePublishedOneByOne_data()
{
    QTest::addColumn<QString>("fichas");
    QTest::addColumn<QStringList>("kinds");
    QTest::newRow("todas publishes every kind, in the list's order")
        << "todas" << QStringList{"visita", "individual", "odontologia"};
    // This order is the reverse of the one that todas uses for the same two kinds, so a command
    // that sorted the list its own way would fail.
    QTest::newRow("a list is published in the order given") << "odontologia,visita"
                                                            << QStringList{"odontologia", "visita"};
}

void TestReportCommand::severalKindsArePublishedOneByOne()
{
    QFETCH(QString, fichas);
    QFETCH(QStringList, kinds);
    // The zone is named because the log's time carries its offset. In April, São Paulo is at
    // -03:00, so the expected text is the same whatever zone the machine is set to.
    const QDateTime now(QDate(2018, 4, 1), QTime(6, 0, 0), QTimeZone("America/Sao_Paulo"));
    const ScopedClock clock([now] { return now; });
    // A folder of its own for the reports, so that the listing below can be compared exactly.
    QVERIFY(QDir(m_work->path()).mkdir("mensal"));

    // With several kinds, --saida is a pattern: the kind goes before the extension, and
    // relatorio.txt becomes relatorio-visita.txt and so on.
    const Answer answer = Run({"--ficha", fichas, "--saida", Out("mensal/relatorio.txt"), "--publicar"});
    QCOMPARE(answer.err, QByteArray());
    QCOMPARE(answer.exitCode, 0);

    const QList<QByteArray> out = Lines(answer.out);
    const QList<QByteArray> log = Lines(ReadAll(m_state->Log()));
    // Checked before the loop, which uses one index for kinds, output lines and log lines; this is
    // also how the order of publication gets tested.
    QCOMPARE(out.size(), kinds.size());
    QCOMPARE(log.size(), kinds.size());
    QStringList files = QDir(Out("mensal")).entryList(QDir::Files, QDir::Name);
    QStringList expectedFiles;
    for (const QString& kind : kinds)
        expectedFiles << "relatorio-" + kind + ".txt";
    // The folder listing comes back by name, while kinds is in publication order. Only this copy
    // is sorted, and the loop below still needs the original order.
    expectedFiles.sort();
    QCOMPARE(files, expectedFiles);

    for (qsizetype i = 0; i < kinds.size(); ++i) {
        const QByteArray kind = kinds[i].toUtf8();
        const QByteArray report = ReadAll(Out("mensal/relatorio-" + kinds[i] + ".txt"));
        QVERIFY2(!report.isEmpty(), kind.constData());
        // "kind<TAB>link", and the link names the upload of that kind's file.
        const QList<QByteArray> line = out[i].split('\t');
        QCOMPARE(line.size(), 2);
        QCOMPARE(line[0], kind);
        QVERIFY2(line[1].startsWith("https://publica.example/quellar?f="), line[1].constData());
        // The name on the server is whatever follows the first '=' in the link: the value of f.
        const QString name = QString::fromUtf8(line[1].mid(line[1].indexOf('=') + 1));
        QCOMPARE(name.size(), 36);
        QCOMPARE(ReadAll(m_ftp->UploadDir() + u'/' + name), report);

        const QList<QByteArray> fields = log[i].split('\t');
        // The log's seven fields in order: the clock's time with its offset, the kind, the period,
        // the report's count of newlines, its size in bytes, the name on the server and the link.
        // The numbers are taken from the local file, so log, file and upload have to agree.
        const QList<QByteArray> expected{"2018-04-01T06:00:00-03:00", kind, "2018-03",
                                         QByteArray::number(report.count('\n')),
                                         QByteArray::number(report.size()), name.toUtf8(), line[1]};
        QCOMPARE(fields, expected);
    }
    // The log is this user's alone.
#ifdef Q_OS_WIN
    QCOMPARE(OthersLetIn(m_state->Log()), QStringList());
#else
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(m_state->Log()).constData(), &info), 0);
    // The mask drops the file type from st_mode but keeps the set-id and sticky bits, so the mode
    // must be exactly 0600.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
#endif
}

void TestReportCommand::aFailingKindLeavesTheOthersPublished_data()
{
    // clang-format off
    QTest::addColumn<QString>("breakKind");  // SQL that spoils one kind, and its undoing after "|"
    // The name must be the one that the command derives for the kind individual from --saida
    // relatorio.txt; otherwise the folder would block nothing.
    QTest::addColumn<QString>("blockedFile");
    QTest::addColumn<QByteArray>("message");
    // Permission is withdrawn for one table only, so the connection and the other two kinds go on
    // working. The expected message is a prefix, as the server's text may go on after it.
    QTest::newRow("the role may not read one kind's table")
        << "revoke select on tb_cds_atend_individual from quellar|grant select on tb_cds_atend_individual to quellar"
        << QString() << QByteArray("individual: SQL Error: ERROR:  permission denied for table tb_cds_atend_individual");
    // A folder in the file's place: the export finds it itself, before the system is asked, and
    // says so in the same words on every system (EISDIR's number, which test_export pins too).
    QTest::newRow("one kind's file cannot be written") << QString() << "relatorio-individual.txt"
                                                       << QStringLiteral("individual: I/O error %1\n").arg(EISDIR).toUtf8();
    // clang-format on
}

// Breaks the kind in the middle of todas (visita, individual, odontologia). One kind succeeds
// before the failure and one after it, which shows that the run neither stops there nor takes back
// what was published.
void TestReportCommand::aFailingKindLeavesTheOthersPublished()
{
    QFETCH(QString, breakKind);
    QFETCH(QString, blockedFile);
    QFETCH(QByteArray, message);
    if (!breakKind.isEmpty())
        m_db->RunSql(breakKind.section(u'|', 0, 0));
    // A folder in the file's place: it is never replaced.
    if (!blockedFile.isEmpty())
        QVERIFY(QDir(m_work->path()).mkdir(blockedFile));

    const Answer answer =
        Run({"--ficha", "todas", "--ano", "2018", "--mes", "3", "--saida", Out("relatorio.txt"), "--publicar"});
    // The grant is restored before the first check. A failing QCOMPARE returns from the function
    // at once, and the revoke would then stay in the database that later rows share.
    if (!breakKind.isEmpty())
        m_db->RunSql(breakKind.section(u'|', 1, 1));

    QCOMPARE(answer.exitCode, 1);
    QVERIFY2(answer.err.startsWith(message), answer.err.constData());
    // The colon and space limit the count to the message's prefix; the table name
    // tb_cds_atend_individual ends in the same word but does not match.
    QCOMPARE(answer.err.count("individual: "), 1);
    QVERIFY2(!answer.err.contains("visita") && !answer.err.contains("odontologia"), answer.err.constData());
    const QList<QByteArray> out = Lines(answer.out);
    // The failed kind leaves no line at all, so odontologia moves up to index 1 here and in the
    // log.
    QCOMPARE(out.size(), 2);
    QVERIFY(out[0].startsWith("visita\thttps://"));
    QVERIFY(out[1].startsWith("odontologia\thttps://"));
    QCOMPARE(QDir(m_ftp->UploadDir()).entryList(QDir::Files).size(), 2);
    const QList<QByteArray> log = Lines(ReadAll(m_state->Log()));
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].split('\t').value(1), QByteArray("visita"));
    QCOMPARE(log[1].split('\t').value(1), QByteArray("odontologia"));
}

void TestReportCommand::badKindListsAndPeriodsAreUsageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("a kind named twice") << QStringList{"--ficha", "visita,visita"}
                                        << QByteArray("ficha repetida: visita");
    QTest::newRow("an unknown kind in the list") << QStringList{"--ficha", "visita,vacina"}
                                                 << QByteArray("ficha desconhecida: vacina");
    // The comma ends one name and starts another, which is empty. The message therefore ends right
    // after its colon and space.
    QTest::newRow("an empty place in the list") << QStringList{"--ficha", "visita,"}
                                                << QByteArray("ficha desconhecida: ");
    QTest::newRow("todas inside a list") << QStringList{"--ficha", "todas,visita"}
                                         << QByteArray("ficha desconhecida: todas");
    QTest::newRow("a year without a month") << QStringList{"--ficha", "visita", "--ano", "2018"}
                                            << QByteArray("--ano e --mes vão juntos; sem os dois, vale o mês anterior");
    QTest::newRow("several kinds cannot share standard output")
        << QStringList{"--ficha", "todas", "--saida", "-"} << QByteArray("--saida - é para uma só ficha");
    // A month, year or port that converts but has no meaning, even with --publicar: no empty
    // month is written, uploaded or logged, and port 0 does not become libpq's default port.
    QTest::newRow("month 13") << QStringList{"--ficha", "visita", "--ano", "2018", "--mes", "13", "--publicar"}
                              << QByteArray("--mes fora de 1 a 12: 13");
    QTest::newRow("month 0, written as the option's own value")
        << QStringList{"--ficha", "visita", "--ano", "2018", "--mes=0", "--publicar"}
        << QByteArray("--mes fora de 1 a 12: 0");
    // The value starts with a dash, yet it has to be read as the year and not as an option; the
    // message about the range shows that it was.
    QTest::newRow("a negative year") << QStringList{"--ficha", "visita", "--ano", "-2018", "--mes", "3"}
                                     << QByteArray("--ano fora de 1900 a 9999: -2018");
    QTest::newRow("the year before 1900") << QStringList{"--ficha", "visita", "--ano", "1899", "--mes", "3"}
                                          << QByteArray("--ano fora de 1900 a 9999: 1899");
    // Together with 1899 above, this tests the first value outside each end of the range 1900 to
    // 9999.
    QTest::newRow("a five-digit year") << QStringList{"--ficha", "visita", "--ano", "10000", "--mes", "3"}
                                       << QByteArray("--ano fora de 1900 a 9999: 10000");
    // Breaks two rules at once, as --ano is missing too, and so fixes which one is reported. "+13"
    // converts to 13, but the message repeats it as it was typed.
    QTest::newRow("a month out of range comes before a missing year")
        << QStringList{"--ficha", "visita", "--mes", "+13"} << QByteArray("--mes fora de 1 a 12: +13");
    QTest::newRow("port 0") << QStringList{"--ficha", "visita", "--ano", "2018", "--mes", "3", "--porta", "0"}
                            << QByteArray("--porta fora de 1 a 65535: 0");
    QTest::newRow("a port past the TCP range")
        << QStringList{"--ficha", "visita", "--ano", "2018", "--mes", "3", "--porta", "65536"}
        << QByteArray("--porta fora de 1 a 65535: 65536");
}

void TestReportCommand::badKindListsAndPeriodsAreUsageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reason);
    const Answer answer = Run(arguments);
    QCOMPARE(answer.exitCode, 2);
    QCOMPARE(answer.out, QByteArray());
    // Only the first line is compared, so the command may print more after it. value(0) gives an
    // empty array when nothing was printed, and the check then fails without reading past the
    // list.
    QCOMPARE(Lines(answer.err).value(0), "quellar relatorio: " + reason);
    QVERIFY(!QFile::exists(m_state->Log()));
    QCOMPARE(QDir(m_ftp->UploadDir()).entryList(QDir::Files), QStringList());
}

void TestReportCommand::settingsThatCannotPublishEndTheRunWithNothingSent_data()
{
    // The line added to settings that otherwise reach the running FTP server (FtpPort named, so
    // that sftp keeps it), and what standard error then says: the settings' warning at start-up,
    // then the upload's refusal.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("warning");
    QTest::addColumn<QByteArray>("error");
    // Assign() turns the transposed letters into ftpProtocolInvalid and not into plain FTP. The
    // settings still load and the report is still made; only the upload is refused.
    QTest::newRow("a mistyped FtpProtocol")
        << QByteArray("FtpProtocol=sfpt\n")
        << QByteArray("has an invalid FtpProtocol \"sfpt\" (neither ftp nor sftp); nothing is uploaded")
        << QByteArray("FtpProtocol nas configurações não é ftp nem sftp; nada foi enviado.");
    QTest::newRow("sftp without the server's key")
        << QByteArray("FtpProtocol=sftp\n")
        << QByteArray("has FtpProtocol sftp without FtpHostKey or FtpKnownHosts; nothing is uploaded until one of "
                      "them names the server's key")
        << QByteArray("Com FtpProtocol=sftp, as configurações precisam de FtpHostKey (a impressão digital SHA256:… "
                      "da chave do servidor) ou de FtpKnownHosts (um arquivo known_hosts); nada foi enviado.");
}

// Uses a settings file of its own, so the shared one stays as it was for the other tests.
void TestReportCommand::settingsThatCannotPublishEndTheRunWithNothingSent()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, warning);
    QFETCH(QByteArray, error);
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("quellar.ini"));
    WriteAll(path, m_settings + line);
    // Without this the settings could give a further warning, about passwords that others can
    // read, and the comparison with exactly two lines would fail.
    QVERIFY(MakeOwnerOnly(path));
    const ScopedEnvironment settings{{"QUELLAR_CONFIG", QFile::encodeName(path)}};
    // The FTP server lives through all the tests and its list of commands may already hold earlier
    // ones, so the count is compared with this starting value and not with zero.
    const qsizetype commandsBefore = m_ftp->Commands().size();

    const Answer answer =
        Run({"--ficha", "visita", "--ano", "2018", "--mes", "3", "--saida", Out("relatorio.txt"), "--publicar"});
    QCOMPARE(answer.exitCode, 1);
    QCOMPARE(Lines(answer.err), (QList<QByteArray>{"quellar: the settings file \"" + QFile::encodeName(QDir::toNativeSeparators(path)) + "\" " + warning, error}));
    QCOMPARE(answer.out, QByteArray());
    // The report is written, as a run without --publicar writes it; nothing leaves the machine.
    QVERIFY(QFile::exists(Out("relatorio.txt")));
    // An equal count means that the server received no command, so not even a login was tried. An
    // empty upload folder alone would not show that.
    QCOMPARE(m_ftp->Commands().size(), commandsBefore);
    QCOMPARE(QDir(m_ftp->UploadDir()).entryList(QDir::Files), QStringList());
    QVERIFY(!QFile::exists(m_state->Log()));
}

void TestReportCommand::theReportIsPublishedOverSftp_data()
{
    // The settings' line that names the server's key ("<fingerprint>", "<known_hosts>": the
    // server's own), and whether the report gets there.
    QTest::addColumn<QByteArray>("keyLine");
    QTest::addColumn<bool>("published");
    QTest::newRow("with the server's fingerprint the report arrives and is logged")
        << QByteArray("FtpHostKey=<fingerprint>\n") << true;
    // The name has no folder. LoadAppSettings completes it from the settings file's folder, so the
    // test does not depend on the directory it runs in.
    QTest::newRow("a known_hosts file beside the settings, named by a relative path, does too")
        << QByteArray("FtpKnownHosts=known_hosts\n") << true;
    // The value has the valid form, "SHA256:" and 43 characters of base64, so the settings keep it
    // without a warning. The refusal then has to come from comparing it with the key that the
    // server offers.
    QTest::newRow("another host key ends the run with the fingerprint offered and nothing sent")
        << QByteArray("FtpHostKey=SHA256:AqcZwryFB7SZ5sVL9fZ6miNhlf0EFOtaAUm3HGONmsc\n") << false;
}

void TestReportCommand::theReportIsPublishedOverSftp()
{
    QFETCH(QByteArray, keyLine);
    QFETCH(bool, published);
    // Being local to the function, it starts when the first row gets here, and the other tests do
    // not wait for it.
    static OpenSshServer server; // one for the rows, stopped at the program's end
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorString()));
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("quellar.ini"));
    // Written for every row, but read only where FtpKnownHosts names it.
    WriteAll(config.filePath(QStringLiteral("known_hosts")), server.KnownHostsLine().toUtf8() + '\n');
    WriteAll(path, QStringLiteral("DatabaseUser=%1\nDatabasePassword=%2\nFtpProtocol=sftp\nFtpHost=127.0.0.1\n"
                                  "FtpPort=%3\nFtpUsername=%4\nFtpPassword=%5\n"
                                  "ViewerAddress=https://publica.example/quellar\n")
                       .arg(m_db->User(), m_db->Password(), QString::number(server.Port()), server.User(), server.Password())
                       .toUtf8()
                 + QByteArray(keyLine).replace("<fingerprint>", server.Fingerprint().toUtf8()));
    QVERIFY(MakeOwnerOnly(path));
    const ScopedEnvironment settings{{"QUELLAR_CONFIG", QFile::encodeName(path)}};
    // init() empties the FTP server's folder, not this one, and the server is kept between rows;
    // an upload from the previous row would otherwise be counted here.
    for (const QString& entry : QDir(server.UploadDir()).entryList(QDir::Files))
        QFile::remove(server.UploadDir() + u'/' + entry);

    const Answer answer =
        Run({"--ficha", "visita", "--ano", "2018", "--mes", "3", "--saida", Out("relatorio.txt"), "--publicar"});
    // Placed before the branch, so it holds for the refused connection as well as for the
    // successful ones.
    QVERIFY2(!answer.err.contains(server.Password().toUtf8()), answer.err.constData());
    const QStringList stored = QDir(server.UploadDir()).entryList(QDir::Files);
    if (!published) {
        QCOMPARE(answer.exitCode, 1);
        QVERIFY2(answer.err.contains("it offered " + server.Fingerprint().toUtf8() + " (ED25519)"),
                 answer.err.constData());
        QCOMPARE(stored, QStringList());
        QVERIFY(!QFile::exists(m_state->Log()));
        return;
    }
    QCOMPARE(answer.err, QByteArray());
    QCOMPARE(answer.exitCode, 0);
    // One kind: the link alone.
    const QByteArray link = Lines(answer.out).value(0);
    QVERIFY2(link.startsWith("https://publica.example/quellar?f="), answer.out.constData());
    const QString name = QString::fromUtf8(link.mid(link.indexOf('=') + 1));
    QCOMPARE(stored, QStringList{name});
    QCOMPARE(ReadAll(server.UploadDir() + u'/' + name), ReadAll(Out("relatorio.txt")));
    QCOMPARE(Lines(ReadAll(m_state->Log())).size(), 1);
}

// Starts QtTest with a QCoreApplication and no GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestReportCommand)
#include "test_report_command.moc"
