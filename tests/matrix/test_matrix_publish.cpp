// What the user sees, in the window and from `quellar relatorio`, when the report file cannot be
// written or the publishing server misbehaves: each row runs the whole job and checks the message,
// what reached a server and what the report file holds afterwards.
#include "tests/matrix/MatrixHarness.h"
#include "tests/fixtures/ftp/ScriptedFtpServer.h"
#include "tests/fixtures/tls/TestPki.h"
#include "tests/support/HostProgram.h"
#include "tests/support/ResourceUse.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SilentListener.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"
#endif

using Handler = ScriptedFtpServer::Handler;
// Qt Test keeps the cells of a data table in QVariants, which take only types known to the
// meta-type system. The macro specialises a Qt template, so it has to stand at global scope,
// before the first addColumn<Handler>.
Q_DECLARE_METATYPE(Handler)

// The server of a TLS row: the scripted one, or a real one presenting a test certificate.
struct TlsPeer {
    // The makers in tlsFaults_data set exactly one of the two pointers. tlsFaults asks for
    // scripted first and otherwise dereferences real without a null check, so a new kind of row
    // must keep to that rule. The pointers are shared because the peer is handed back by value.
    std::shared_ptr<ScriptedFtpServer> scripted;
    std::shared_ptr<PyFtpServer> real;
};
using StartTlsPeer = std::function<TlsPeer(const TestPki& pki)>;
// The cell holds a function and not a running server: Qt Test builds the whole table before the
// first row runs, when m_pki does not exist yet. Each row starts its own server by calling the
// function.
Q_DECLARE_METATYPE(StartTlsPeer)

namespace {

// exportFaults branches on these values twice, once for the window and once for the command. The
// last two are no failures: they choose other data and expect the export to succeed.
enum class ExportFault {
    ReadOnlyFile,
    MissingFolder,
    FullDisk,
    FullDevice,
    SemicolonInName,
    LineBreakInName,
};

// The harness reports a box as its kind, a colon and its text. Plain boxes begin with "message: "
// and error boxes with "error: ", so a comparison checks the kind of box as well as the words.
const QString Conectou = QStringLiteral("message: Conectou!");
const QString Exported =
    QStringLiteral("message: Dados recuperados com sucesso! Clique ok e aguarde ser montado o relatório!");

// A file system of a few pages of its own, filled up but for what it holds: a disk that is full.
class FullFileSystem {
public:
    // A failed mount does not throw: the test must ask IsMounted() before it fills the disk, or it
    // would fill the file system that holds the temporary folder.
    FullFileSystem()
    {
        if (!m_folder.isValid())
            return;
        m_error = MountSmallFileSystem(m_folder.path());
        m_mounted = m_error.isEmpty();
    }
    // The body runs before the members are destroyed, so the file system is unmounted before
    // m_folder deletes its directory. In the other order the directory would still be a mount
    // point and could not be removed.
    ~FullFileSystem()
    {
        if (m_mounted)
            UnmountFileSystem(m_folder.path());
    }
    // Two objects with the same mount would unmount it twice, so the class cannot be copied.
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool IsMounted() const { return m_mounted; }
    QString ErrorString() const { return m_error; }
    QString Path() const { return m_folder.path(); }

    // Puts the previous report in place, then takes every byte that is left.
    bool HoldPreviousReportAndFill()
    {
        QFile report(m_folder.filePath(QStringLiteral("relatorio.txt")));
        if (!report.open(QIODevice::WriteOnly) || report.write(MatrixHarness::PreviousReport()) < 0)
            return false;
        // QFile buffers what it writes. Closing here puts the report on the disk while there is
        // still room; otherwise its bytes could be flushed after the filler has taken the space,
        // and the previous report would be lost.
        report.close();
        QFile filler(m_folder.filePath(QStringLiteral("ocupado")));
        // Without a buffer, write() returns what the file system really took. A buffered write
        // would report success for bytes that fail only at a later flush, and the loops below
        // would stop at the wrong moment. Opening also empties a filler left by an earlier call.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        // The loop ends on a short write as well as on -1. With 10,000 bytes left, for example,
        // two blocks fit and the third fails or is cut short.
        while (filler.write(block) == block.size()) {
        }
        // What is left is less than a block: take it byte by byte.
        while (filler.write("x", 1) == 1) {
        }
        return true;
    }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    QString m_error;
};

} // namespace

// The macro must stand outside the unnamed namespace that holds the enumeration, and before the
// first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(ExportFault)

class TestMatrixPublish : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each row, also after one that failed half-way, so a row may return
    // early without closing its window.
    void cleanup();

    void exportFaults_data();
    void exportFaults();
    void ftpServerFaults_data();
    void ftpServerFaults();
    void stallsEndTheWindowsWait_data();
    void stallsEndTheWindowsWait();
    void anFtpConnectWithoutAnswerEndsAtTheTimeOut();
    void tlsFaults_data();
    void tlsFaults();
    void lineBreaksInTheFtpLogin_data();
    void lineBreaksInTheFtpLogin();
    void theReportOnStandardOutput();
    void aSettingsFileOthersCanWriteKeepsItsPasswords();

private:
    // Conectar, "Filtrar" on individual care of March 2018, "Gerar Link".
    void PublishFromTheWindow();
    // exportFaults replaces entries 1 (the kind of care) and 3 (the month) by their position. Keep
    // the order of the list, or change those indexes with it.
    QStringList MarchArguments() const
    {
        return {"--ficha", "individual", "--mes", "3", "--ano", "2018", "--publicar"};
    }

    // One harness serves the whole run. A row must therefore leave nothing behind that a later one
    // would count, such as an upload on the shared server.
    std::unique_ptr<MatrixHarness> m_harness;
    std::unique_ptr<TestPki> m_pki; // made for the TLS rows only
};

void TestMatrixPublish::initTestCase()
{
    // An exception must not escape from a test function. Caught here, a harness that cannot be set
    // up becomes a failure with its own text, and Qt Test then runs none of the test functions,
    // which use m_harness without checking it.
    try {
        m_harness = std::make_unique<MatrixHarness>();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void TestMatrixPublish::cleanup()
{
    m_harness->CloseWindow();
}

void TestMatrixPublish::PublishFromTheWindow()
{
    // The order is that of a user: the connection first, then the period, the query and the export
    // with its upload. Callers that change a time-out of the FTP client do so after OpenWindow and
    // before this call, because the client belongs to the window.
    m_harness->ConectarToTheTestServer();
    m_harness->Period(1, QStringLiteral("3"), QStringLiteral("2018"));
    m_harness->Filtrar();
    m_harness->GerarLink();
}

void TestMatrixPublish::exportFaults_data()
{
    QTest::addColumn<ExportFault>("fault");
    // Success is a null QString and not merely an empty one: the body tests isNull(). A row that
    // gave "" would be taken for a failure with an empty message.
    QTest::addColumn<QString>("message"); // the plain box's text; none: the export succeeds
    QTest::addColumn<ReportAfter>("after");

    QTest::newRow("a read-only report file")
        << ExportFault::ReadOnlyFile << "File access denied" << ReportAfter::KeepsPrevious;
    QTest::newRow("the report's folder is missing")
        << ExportFault::MissingFolder << "The specified file was not found" << ReportAfter::Absent;
    QTest::newRow("the disk is full") << ExportFault::FullDisk << "I/O error 112" << ReportAfter::KeepsPrevious;
    // The message is the same as for the full disk, but what must remain differs: here the path
    // has to be the device still, not a regular file put in its place.
    QTest::newRow("the report is a device that refuses every byte, which stays in place")
        << ExportFault::FullDevice << "I/O error 112" << ReportAfter::StaysTheFullDevice;
    QTest::newRow("a name with a ';' is written as it is")
        << ExportFault::SemicolonInName << QString() << ReportAfter::HoldsNew;
    QTest::newRow("a CR LF inside a name is written as blanks: no forged row")
        << ExportFault::LineBreakInName << QString() << ReportAfter::HoldsNew;
}

void TestMatrixPublish::exportFaults()
{
    QFETCH(ExportFault, fault);
    QFETCH(QString, message);
    QFETCH(ReportAfter, after);
    const TAppSettings settings = m_harness->GoodSettings();
    const bool fails = !message.isNull();
    using H = MatrixHarness;
    // The name in the last row holds a ';' and is not quoted or escaped. The line therefore splits
    // into five pieces, date, "UBS NORTE", "SUL", "PAULO SOUZA" and 1, where the other two rows
    // split into four.
    const QByteArray dental = H::ReportOf({H::Day(2018, 3, 9) + ";EQUIPE D'ÁGUA;ANA O'NEIL;2",
                                           H::Day(2018, 3, 9) + ";ESF_RURAL;PAULO SOUZA;1",
                                           H::Day(2018, 3, 21) + ";UBS NORTE;SUL;PAULO SOUZA;1"});
    // The two blanks after ANA are the CR and the LF, one blank for each. Written raw, they would
    // start a second line reading "02/04/2018;EQUIPE FALSA;FULANO;99;1", which looks like a row of
    // its own.
    const QByteArray april = H::ReportOf({H::Day(2018, 4, 2) + ";ESF 100% SAÚDE;ANA  02/04/2018;EQUIPE FALSA;FULANO;99;1"});
    const bool dentalKind = fault == ExportFault::SemicolonInName || fault == ExportFault::LineBreakInName;
    const QString month = fault == ExportFault::LineBreakInName ? QStringLiteral("4") : QStringLiteral("3");
    // Mounting happens in the full-disk row alone. The optional keeps the file system alive
    // through both the window's and the command's turn and unmounts it when the function returns.
    std::optional<FullFileSystem> fullDisk;
    if (fault == ExportFault::FullDisk) {
        fullDisk.emplace();
        QVERIFY2(fullDisk->IsMounted(), qPrintable("a small file system cannot be mounted: " + fullDisk->ErrorString()));
        QVERIFY(fullDisk->HoldPreviousReportAndFill());
    }
    QTemporaryDir elsewhere;

    // The window writes into its working folder.
    m_harness->OpenWindow(settings);
    QString windowReport = m_harness->WindowReport();
    m_harness->ConectarToTheTestServer();
    m_harness->Period(dentalKind ? 2 : 1, month, QStringLiteral("2018"));
    m_harness->Filtrar();
    // The fault is set up after the query and before "Gerar Link". Connecting and filtering thus
    // succeed, Conectou is shown as usual, and the export is the first step to meet the fault.
    if (fault == ExportFault::ReadOnlyFile) {
        QVERIFY(QFile::setPermissions(windowReport, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    } else if (fault == ExportFault::MissingFolder) {
        // The working folder goes away while the program runs (a removed stick, a cleaned folder).
#ifdef Q_OS_WIN
        // Windows removes no folder that a process works in, nor the DLL it loaded from there
        // (Lib\32\libpq.dll): the folder goes only with its drive (a removed stick), for which
        // its removal on the machine under Wine stands in.
        const HostRun removal = RunHostProgram(QStringLiteral("rm"), {"-rf", HostPath(m_harness->WindowDir())});
        QVERIFY2(removal.Succeeded(), qPrintable(removal.error + QString::fromUtf8(removal.errors)));
#else
        QVERIFY(QDir(m_harness->WindowDir()).removeRecursively());
#endif
    } else if (fault == ExportFault::FullDisk) {
        // The window runs inside the test's process and writes relative to the current directory,
        // so changing that directory is enough to send the report to the full disk. windowReport
        // follows, so that the check below looks at the same file.
        QVERIFY(QDir::setCurrent(fullDisk->Path()));
        windowReport = fullDisk->Path() + QStringLiteral("/relatorio.txt");
    } else if (fault == ExportFault::FullDevice) {
        const QString error = MakeFullDevice(windowReport);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    m_harness->GerarLink();
    // The rows that fail take the March report as well: it is what the export would have written,
    // while the value of after says what the file must hold instead.
    const QByteArray report = fault == ExportFault::SemicolonInName ? dental
        : fault == ExportFault::LineBreakInName                     ? april
                                                                    : MatrixHarness::MarchReport();
    // In a failing row the export's message takes the place of Exported, so two boxes are expected
    // either way. The third argument says whether a link is to be published.
    m_harness->CheckWindow({Conectou, fails ? "message: " + message : Exported}, !fails, after, report,
                           windowReport);
    // A failed check inside a harness method returns from that method only. Without this test the
    // function would go on to the command after the window has already failed.
    if (QTest::currentTestFailed())
        return;

    // The command writes where --saida says.
    QStringList arguments = MarchArguments();
    // Left empty, it means that the command writes to its default place and gets no --saida. That
    // is the case in the two rows about names.
    QString commandReport;
    if (fault == ExportFault::ReadOnlyFile) {
        commandReport = elsewhere.filePath(QStringLiteral("relatorio.txt"));
        QFile previous(commandReport);
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write(MatrixHarness::PreviousReport());
        previous.close();
        QVERIFY(previous.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    } else if (fault == ExportFault::MissingFolder) {
        // The folder "falta" is never created, so the command meets a path whose parent is
        // missing.
        commandReport = elsewhere.filePath(QStringLiteral("falta/relatorio.txt"));
    } else if (fault == ExportFault::FullDisk) {
        // The filler of the first round is still on the disk when the report is written again.
        // Removing the old report gives its room back for the new copy, after which the filler is
        // emptied and grown until nothing is left.
        QVERIFY(QFile::remove(windowReport)); // the window's turn is over; a full disk again
        QVERIFY(fullDisk->HoldPreviousReportAndFill());
        commandReport = windowReport;
    } else if (fault == ExportFault::FullDevice) {
        commandReport = elsewhere.filePath(QStringLiteral("full"));
        const QString error = MakeFullDevice(commandReport);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    } else {
        arguments[1] = QStringLiteral("odontologia");
        arguments[3] = month;
    }
    if (!commandReport.isEmpty())
        arguments << "--saida" << commandReport;
    // The command is a run of its own with the same settings. It shares neither the window's state
    // nor its connection, so the fault had to be set up again for the path it writes to.
    const CommandResult result = m_harness->RunCommand(arguments, settings);
    m_harness->CheckCommand(result, fails ? message + "\n" : QString(), fails ? 1 : 0, !fails, after, report,
                            commandReport);
    m_harness->CheckNoPasswordShown(settings, result);
    // Windows deletes no read-only file, so the temporary folder could not clean up after itself
    // without the right to write.
    if (fault == ExportFault::ReadOnlyFile)
        QFile::setPermissions(commandReport, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestMatrixPublish::ftpServerFaults_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("verb"); // empty: the greeting
    // The handler takes over the server's part when the verb arrives; for an empty verb it speaks
    // in place of the greeting. It has to send whatever reply the row is about, the 150 before an
    // upload included.
    QTest::addColumn<Handler>("handler");
    QTest::addColumn<QString>("error");   // the error box's text without "error: "; none: published
    QTest::addColumn<bool>("dataSent");   // whether the file's bytes reached the server

    QTest::newRow("a 421 greeting")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("421 Too many users, try later.");
               s.Close();
           })
        << "Too many users, try later.\n" << false;
    QTest::newRow("a 530 to the login")
        << QByteArray("PASS") << Replies("530 Login incorrect.\r\n") << "Login incorrect.\n" << false;
    QTest::newRow("a 550 to the change of directory")
        << QByteArray("CWD") << Replies("550 /httpdocs/quellar/: No such file or directory.\r\n")
        << "/httpdocs/quellar/: No such file or directory.\n" << false;
    QTest::newRow("a 425 to STOR")
        << QByteArray("STOR") << Replies("425 Can't open data connection.\r\n") << "Can't open data connection.\n"
        << false;
    // The upload arrives complete and is refused afterwards. The row expects an error although
    // dataSent is true: having sent the bytes does not count as having published them.
    QTest::newRow("a 451 after the data")
        << QByteArray("STOR") << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("150 Ok to send data.");
               s.ReceiveUpload();
               s.Reply("451 Local error in processing.");
           })
        << "Local error in processing.\n" << true;
    QTest::newRow("a 552 to STOR") << QByteArray("STOR") << Replies("552 Quota exceeded.\r\n")
                                   << "Quota exceeded.\n" << false;
    // Zero bytes are taken before both connections drop, so nothing counts as uploaded even though
    // STOR had been accepted with a 150.
    QTest::newRow("the server closes both connections as the data begins")
        << QByteArray("STOR") << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("150 Ok to send data.");
               s.DropDuringUpload(0);
           })
        << "Connection Closed Gracefully." << false;
    QTest::newRow("a 227 without the six numbers")
        << QByteArray("PASV") << Replies("227 Entering Passive Mode.\r\n")
        << "The server's reply to PASV names no valid port: Entering Passive Mode." << false;
    QTest::newRow("a 227 naming another address: the data goes to the server all the same")
        << QByteArray("PASV")
        << Handler([](ScriptedFtpServer::Session& s) { s.ReplyPassive("127,0,0,2"); }) << QString() << true;
    // The third line starts with a blank, so it does not end the reply in spite of its 220. The
    // end is the line with the code in its first column followed by a space. Sending single bytes
    // shows that the client joins lines across reads.
    QTest::newRow("a multi-line greeting sent one byte at a time")
        << QByteArray()
        << RepliesByteByByte("220-Bem-vindo.\r\n220-Envios em /httpdocs.\r\n 220 not the end\r\n220 Pronto.\r\n")
        << QString() << true;
    QTest::newRow("a multi-line refusal sent one byte at a time")
        << QByteArray("PASS") << RepliesByteByByte("530-Login incorrect.\r\n530-Check the password.\r\n530 Bye.\r\n")
        << "Login incorrect.\nCheck the password.\nBye.\n" << false;
    // The length is given because the text holds a NUL: 10 bytes before it, the NUL itself, 7 for
    // " agora." and 2 for the line end make 20. Built from the bare literal, the array would stop
    // after "220 Pronto".
    QTest::newRow("a NUL inside the greeting")
        << QByteArray() << Replies(QByteArray("220 Pronto\0 agora.\r\n", 20))
        << "The server sent an invalid FTP reply: \"220 Pronto? agora.\"" << false;
    // The echo has to contain the very password the client will send, so it comes from the same
    // settings as the run. The expected texts show *** wherever it stood.
    const QByteArray password = m_harness->GoodSettings().FtpPassword.toUtf8();
    QTest::newRow("a 530 that echoes the password")
        << QByteArray("PASS") << Replies("530-Senha " + password + " recusada.\r\n530 " + password + "\r\n")
        << "Senha *** recusada.\n***\n" << false;
    QTest::newRow("a line without a code that echoes the password")
        << QByteArray("PASS") << Replies("PASS " + password + "\r\n")
        << "The server sent an invalid FTP reply: \"PASS ***\"" << false;
    // Each control character becomes one '?': two ESC, one BEL and U+009B, whose two UTF-8 bytes
    // count as one character. The literal is split before "1m" because a hex escape takes every
    // hex digit that follows and would swallow the 1.
    QTest::newRow("terminal codes in a refusal")
        << QByteArray("CWD") << Replies("550 \x1b[2J\x1b]0;tomado\x07Pasta \xc2\x9b" "1mausente.\r\n")
        << "?[2J?]0;tomado?Pasta ?1mausente.\n" << false;
    // No line of this greeting ends the reply, so the client must stop reading by itself. The
    // expected text is that of an invalid reply and not of a time-out, and it quotes just the
    // first line.
    QTest::newRow("a greeting of short lines without end")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) {
               s.Send("220-Bem-vindo.\r\n");
               s.SendForever("220-\r\n");
           })
        << "The server sent an invalid FTP reply: \"220-Bem-vindo.\"" << false;
    // Each line adds 60,003 bytes, the leading blank and the line end included. A limit on the
    // number of lines alone would let megabytes pile up, which the memory check in the test would
    // notice.
    QTest::newRow("a greeting of 60 kB lines without end")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) {
               s.Send("220-Bem-vindo.\r\n");
               s.SendForever(" " + QByteArray(60000, 'x') + "\r\n");
           })
        << "The server sent an invalid FTP reply: \"220-Bem-vindo.\"" << false;
    // clang-format on
}

void TestMatrixPublish::ftpServerFaults()
{
    QFETCH(QByteArray, verb);
    QFETCH(Handler, handler);
    QFETCH(QString, error);
    QFETCH(bool, dataSent);
    ScriptedFtpServer server;
    // The handler is registered before Start(), so that even the greeting of the first connection
    // follows the script. The port is read afterwards, when the server is listening.
    server.On(verb, handler);
    server.Start();
    TAppSettings settings = m_harness->GoodSettings();
    settings.FtpPort = server.Port();
    const bool fails = !error.isNull();
    const QString link = m_harness->ViewerAddress() + QStringLiteral("?f=");

    // What a fault may cost: a few seconds and some megabytes, whatever the server sends.
    const qint64 peakBefore = PeakResidentBytes();
    QElapsedTimer elapsed;
    elapsed.start();
    m_harness->OpenWindow(settings);
    PublishFromTheWindow();
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(PeakResidentBytes() - peakBefore < 100 * 1024 * 1024,
             qPrintable(QString::number(PeakResidentBytes() - peakBefore)));
    // Exported is expected in the failing rows too: the report file is complete before the upload
    // begins, and the FTP error comes as a third box.
    m_harness->CheckBoxes(fails ? QStringList{Conectou, Exported, "error: " + error} : QStringList{Conectou, Exported});
    // The link is opened in the browser after a successful upload only. A failing row must open
    // nothing, since the link would lead to a report that is not there.
    const QStringList opened = m_harness->Browser().opened;
    QCOMPARE(opened.size(), fails ? 0 : 1);
    if (!fails)
        QVERIFY2(HasShape(opened[0], link + QStringLiteral("…")) && opened[0].size() == link.size() + 36,
                 qPrintable(opened[0]));
    // The connection must be closed after success and failure alike, so that the next "Gerar Link"
    // from the same window starts from a fresh login.
    QVERIFY(!FtpClientOf(m_harness->Window()).Connected());
    m_harness->CheckReportFile(m_harness->WindowReport(), ReportAfter::HoldsNew, MatrixHarness::MarchReport());
    QCOMPARE(server.Uploaded(), dataSent ? MatrixHarness::MarchReport() : QByteArray());
    if (QTest::currentTestFailed())
        return;

    // The largest child so far, the server fixtures' included, and room for a sanitizer's build.
    elapsed.restart();
    const CommandResult result = m_harness->RunCommand(MarchArguments(), settings);
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(PeakChildResidentBytes() < 512 * 1024 * 1024, qPrintable(QString::number(PeakChildResidentBytes())));
    m_harness->CheckCommandAnswer(result, fails ? error + "\n" : QString(), fails ? 1 : 0);
    // Standard output carries the link and errors go to the error stream, so a script that reads
    // the link gets nothing when publishing failed. The 37 below is the 36 characters of the name
    // plus the line feed.
    const QString out = QString::fromUtf8(result.out);
    if (fails)
        QCOMPARE(out, QString());
    else
        QVERIFY2(HasShape(out, link + QStringLiteral("…\n")) && out.size() == link.size() + 37, qPrintable(out));
    m_harness->CheckReportFile(m_harness->CommandReport(), ReportAfter::HoldsNew, MatrixHarness::MarchReport());
    QCOMPARE(server.Uploaded(), dataSent ? MatrixHarness::MarchReport() : QByteArray());
    // The real server's folder stays as it was.
    QCOMPARE(m_harness->TakeUploads().keys(), QStringList());
    m_harness->CheckNoPasswordShown(settings, result);
}

void TestMatrixPublish::stallsEndTheWindowsWait_data()
{
    QTest::addColumn<QByteArray>("verb"); // empty: the greeting
    QTest::addColumn<Handler>("handler");
    QTest::newRow("a reply that never comes")
        << QByteArray("CWD") << Handler([](ScriptedFtpServer::Session& s) { s.Stall(); });
    // A line comes every 100 ms, well inside the 300 ms time-out that the test sets. A timer that
    // starts again with each line would never run out; the row passes only if the time-out covers
    // the wait for the whole reply.
    QTest::newRow("a greeting trickled a line at a time")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) { s.SendForever("220-Aguarde.\r\n", 100); });
    // Each 120 is a complete reply, after which the client waits for another one. The time-out
    // must therefore span the series of replies and not begin anew with each.
    QTest::newRow("120 replies without end before the greeting")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) { s.SendForever("120 Aguarde.\r\n", 50); });
    // STOR is accepted and the data connection exists, but its bytes are never taken, so the test
    // expects Uploaded() to stay empty.
    QTest::newRow("a data connection that the server never reads")
        << QByteArray("STOR") << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("150 Ok to send data.");
               s.HoldUploadUnread();
           });
}

void TestMatrixPublish::stallsEndTheWindowsWait()
{
    // The command has no switch for the read time-out, and 60 seconds is too long for a test.
    QFETCH(QByteArray, verb);
    QFETCH(Handler, handler);
    ScriptedFtpServer server;
    server.On(verb, handler);
    server.Start();
    TAppSettings settings = m_harness->GoodSettings();
    settings.FtpPort = server.Port();

    m_harness->OpenWindow(settings);
    // This must follow OpenWindow, which makes the window that owns the client, and precede the
    // publishing. The 5 seconds allowed below also cover the database work, not just the 300 ms.
    FtpClientOf(m_harness->Window()).SetReadTimeout(300);
    QElapsedTimer elapsed;
    elapsed.start();
    PublishFromTheWindow();
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    m_harness->CheckWindow({Conectou, Exported, QStringLiteral("error: Read timed out.")}, false,
                           ReportAfter::HoldsNew, MatrixHarness::MarchReport());
    QCOMPARE(server.Uploaded(), QByteArray());
    m_harness->CheckNoPasswordShown(settings, {});
}

void TestMatrixPublish::anFtpConnectWithoutAnswerEndsAtTheTimeOut()
{
    // Such a port neither accepts nor refuses a connection, so nothing but a time-out can end the
    // attempt.
    const SilentListener silent(SilentListener::DroppingConnects);
    TAppSettings settings = m_harness->GoodSettings();
    settings.FtpPort = silent.Port();
    const QString timedOut = QStringLiteral("Socket Error # 10060\nConnection timed out.");

    m_harness->OpenWindow(settings);
    FtpClientOf(m_harness->Window()).SetConnectTimeout(500);
    PublishFromTheWindow();
    m_harness->CheckWindow({Conectou, Exported, "error: " + timedOut}, false, ReportAfter::HoldsNew,
                           MatrixHarness::MarchReport());

    // The command has no switch for the time-out: its own 21 s, instead of the system's 134 s.
    QElapsedTimer elapsed;
    elapsed.start();
    const CommandResult result = m_harness->RunCommand(MarchArguments(), settings);
    // The 500 ms set above belong to the window's client and do not reach the command. At least 20
    // s shows that the command waited for its own limit, and less than 40 s that it did not fall
    // back on the system's.
    QVERIFY2(elapsed.elapsed() >= 20'000 && elapsed.elapsed() < 40'000, qPrintable(QString::number(elapsed.elapsed())));
    m_harness->CheckCommand(result, timedOut + "\n", 1, false, ReportAfter::HoldsNew, MatrixHarness::MarchReport());
    m_harness->CheckNoPasswordShown(settings, result);
}

void TestMatrixPublish::tlsFaults_data()
{
    QTest::addColumn<StartTlsPeer>("start");
    QTest::addColumn<QString>("error"); // the error box's text without "error: "; none: published

    // A pyftpdlib server requiring TLS that presents a certificate of make-test-pki.
    const auto presenting = [](const QString& certificate) {
        return StartTlsPeer([certificate](const TestPki& pki) {
            TlsPeer peer;
            peer.real = std::make_shared<PyFtpServer>(
                PyFtpServerOptions{pki.Certificate(certificate), pki.Key(certificate)});
            return peer;
        });
    };
    // The scripted server, which answers AUTH TLS with the handler.
    const auto scripted = [](const Handler& authHandler) {
        return StartTlsPeer([authHandler](const TestPki&) {
            TlsPeer peer;
            peer.scripted = std::make_shared<ScriptedFtpServer>();
            peer.scripted->On("AUTH", authHandler);
            peer.scripted->Start();
            return peer;
        });
    };
    QTest::newRow("explicit TLS to a server whose certificate the CA file vouches for")
        << presenting("server") << QString();
    QTest::newRow("a server without TLS support")
        << scripted(Replies("502 Command not implemented.\r\n")) << "Command not implemented.\n";
    QTest::newRow("a certificate for another host")
        << presenting("other-host") << "TLS: the server's certificate names another host.";
    QTest::newRow("an expired certificate") << presenting("expired") << "TLS: the server's certificate has expired.";
    QTest::newRow("a certificate from an unknown CA")
        << presenting("unknown-ca") << "TLS: the server's certificate is not trusted.";
    // The length 11 is needed because the bytes include zeros: taken as a C string, the array
    // would end after the third byte. The server then closes with the handshake begun and not
    // finished, which must give a message of its own.
    QTest::newRow("the handshake closed half-way")
        << scripted([](ScriptedFtpServer::Session& s) {
               s.Reply("234 Proceed with negotiation.");
               s.Pause(100);
               s.Send(QByteArray("\x16\x03\x03\x00\x7a\x02\x00\x00\x76\x03\x03", 11));
               s.Pause(100);
               s.Close();
           })
        << "TLS: the server closed the connection during the handshake.";
}

void TestMatrixPublish::tlsFaults()
{
    QFETCH(StartTlsPeer, start);
    QFETCH(QString, error);
    // The certificates are made when the first TLS row needs them and reused by the others. A test
    // run without TLS rows does not pay for them.
    if (!m_pki)
        m_pki = std::make_unique<TestPki>();
    QVERIFY2(m_pki->IsReady(), qPrintable(m_pki->ErrorString()));
    TAppSettings settings = m_harness->GoodSettings();
    settings.FtpTls = ftpTlsExplicit;
    settings.FtpTlsCaFile = m_pki->CaFile();
    // The peer holds the server alive, so it must stay in scope until both runs and their checks
    // are over.
    const TlsPeer peer = start(*m_pki);
    const std::shared_ptr<ScriptedFtpServer>& scripted = peer.scripted;
    const std::shared_ptr<PyFtpServer>& real = peer.real;
    // The scripted rows fail before the login and can keep the usual user name and password. The
    // real server has an account of its own, which must replace the one in the settings, also for
    // the password checks that read them later.
    if (scripted) {
        settings.FtpPort = scripted->Port();
    } else {
        QVERIFY2(real->IsRunning(), qPrintable(real->ErrorString()));
        settings.FtpPort = real->Port();
        settings.FtpUsername = real->User();
        settings.FtpPassword = real->Password();
    }
    const bool fails = !error.isNull();
    const QString link = m_harness->ViewerAddress() + QStringLiteral("?f=");
    // What reached the server: nothing but AUTH TLS in the clear when the handshake failed, the
    // report under the name of the link when it was published.
    const auto checkServer = [&](const QStringList& links) {
        if (scripted) {
            // The client had the reply to AUTH TLS before it failed, so the command is recorded.
            const QList<QByteArray> commands = scripted->Commands(0);
            QCOMPARE(commands.value(0), QByteArray("AUTH TLS"));
            // After the first command nothing may show the login: neither the word USER nor the
            // password may be among the lines that arrived unencrypted.
            for (const QByteArray& line : commands.mid(1))
                QVERIFY2(!line.contains("USER") && !line.contains(settings.FtpPassword.toUtf8()), line.constData());
            return;
        }
        // This runs once after the window and once after the command. The file is removed at the
        // end of a successful check, so the second call again expects exactly one.
        QDir uploads(real->UploadDir());
        const QStringList files = uploads.entryList(QDir::Files);
        QCOMPARE(files.size(), fails ? 0 : 1);
        if (!fails) {
            QCOMPARE(links, QStringList{link + files[0]});
            QFile file(uploads.filePath(files[0]));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), MatrixHarness::MarchReport());
            // Closed first: Windows removes no file that is open without sharing its removal.
            file.close();
            QVERIFY(uploads.remove(files[0]));
        } else {
            // One AUTH TLS for each run so far, and nothing else.
            const QList<QByteArray> commands = real->Commands();
            // The record of the real server grows with each run, so the number of commands is not
            // fixed. Comparing with a list of the same length proves that each entry is AUTH TLS;
            // the check for an empty list keeps that from passing with no entries.
            QVERIFY(!commands.isEmpty());
            QCOMPARE(commands, QList<QByteArray>(commands.size(), "AUTH TLS"));
        }
    };

    m_harness->OpenWindow(settings);
    PublishFromTheWindow();
    m_harness->CheckBoxes(fails ? QStringList{Conectou, Exported, "error: " + error} : QStringList{Conectou, Exported});
    QVERIFY(!FtpClientOf(m_harness->Window()).Connected());
    m_harness->CheckReportFile(m_harness->WindowReport(), ReportAfter::HoldsNew, MatrixHarness::MarchReport());
    checkServer(m_harness->Browser().opened);
    // checkServer is a lambda, so a failed check in it leaves the lambda and not the test. The
    // failure has to be asked for here.
    if (QTest::currentTestFailed())
        return;

    const CommandResult result = m_harness->RunCommand(MarchArguments(), settings);
    m_harness->CheckCommandAnswer(result, fails ? error + "\n" : QString(), fails ? 1 : 0);
    // The line feed after the link is cut off, because checkServer compares the output with the
    // link and the file name exactly.
    const QString out = QString::fromUtf8(result.out).trimmed();
    QCOMPARE(out.isEmpty(), fails);
    m_harness->CheckReportFile(m_harness->CommandReport(), ReportAfter::HoldsNew, MatrixHarness::MarchReport());
    checkServer(fails ? QStringList() : QStringList{out});
    QCOMPARE(m_harness->TakeUploads().keys(), QStringList());
    m_harness->CheckNoPasswordShown(settings, result);
}

void TestMatrixPublish::lineBreaksInTheFtpLogin_data()
{
    // clang-format off
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("refused");   // what the message names
    QTest::addColumn<bool>("commandToo");  // a settings file cannot hold a line feed in a value

    const QString user = m_harness->Ftp().User();
    const QString password = m_harness->Ftp().Password();
    // Sent as it is, this name would put "DELE relatorio" after a line break inside the USER
    // command, where a server could take it for a command. A lone CR fits in a line of the
    // settings file, so the command is tested with it too.
    QTest::newRow("a CR in the user name") << user + "\rDELE relatorio" << password << "user name" << true;
    QTest::newRow("a LF in the user name, window only") << user + "\nDELE relatorio" << password << "user name"
                                                        << false;
    QTest::newRow("a CR in the password") << user << password + "\rDELE relatorio" << "password" << true;
    QTest::newRow("a CR LF in the password, window only")
        << user << password + "\r\nDELE relatorio" << "password" << false;
    // clang-format on
}

void TestMatrixPublish::lineBreaksInTheFtpLogin()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, refused);
    QFETCH(bool, commandToo);
    ScriptedFtpServer server;
    // No handler is registered: the server would go along with a login, so an empty list of
    // commands at the end is due to the client's refusal.
    server.Start();
    TAppSettings settings = m_harness->GoodSettings();
    settings.FtpPort = server.Port();
    settings.FtpUsername = username;
    settings.FtpPassword = password;
    const QString message = "The " + refused
        + " contains a line break or a NUL character, which cannot be sent to an FTP server.";

    m_harness->OpenWindow(settings);
    PublishFromTheWindow();
    m_harness->CheckWindow({Conectou, Exported, "error: " + message}, false, ReportAfter::HoldsNew,
                           MatrixHarness::MarchReport());
    // In the window-only rows it stays empty, and the password check below then has only the
    // window's side to look at.
    CommandResult result;
    if (commandToo) {
        result = m_harness->RunCommand(MarchArguments(), settings);
        m_harness->CheckCommand(result, message + "\n", 1, false, ReportAfter::HoldsNew, MatrixHarness::MarchReport());
    }
    m_harness->CheckNoPasswordShown(settings, result);
    // Refused before anything is sent: no command reached the server.
    QCOMPARE(server.Commands(0), QList<QByteArray>());
}

void TestMatrixPublish::theReportOnStandardOutput()
{
    // Standard output is a pipe to the test: the report's bytes and nothing else reach it.
    const TAppSettings settings = m_harness->GoodSettings();
    // The list is written out because MarchArguments() contains --publicar, which may not be
    // combined with "--saida -".
    const QStringList report{"--ficha", "individual", "--mes", "3", "--ano", "2018", "--saida", "-"};
    const CommandResult result = m_harness->RunCommand(report, settings);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out, MatrixHarness::MarchReport());
    // With "-" the report file at the usual place must not be touched, so it still holds the
    // previous report.
    m_harness->CheckReportFile(m_harness->CommandReport(), ReportAfter::KeepsPrevious, {});
    QCOMPARE(m_harness->TakeUploads().keys(), QStringList());

    // The upload needs a file, and its link would mix with the report.
    const CommandResult refused = m_harness->RunCommand(report + QStringList{"--publicar"}, settings);
    // A refused combination of options ends with 2, while the jobs that fail in the other tests
    // end with 1. Nothing may reach standard output, not even a part of the report.
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.out, QByteArray());
    QVERIFY2(refused.err.startsWith("quellar relatorio: --saida - não combina com --publicar\n"),
             refused.err.constData());
    QCOMPARE(m_harness->TakeUploads().keys(), QStringList());
}

void TestMatrixPublish::aSettingsFileOthersCanWriteKeepsItsPasswords()
{
    // The file is left 0602 by mistake; another user appends a publishing server of their own.
    ScriptedFtpServer theirs;
    theirs.Start();
    const TAppSettings settings = m_harness->GoodSettings();
    QString settingsFile;
    // The function is called for the settings file of the next command run, after the file is
    // written and before the command reads it. It also notes the path, which the expected warning
    // quotes.
    m_harness->ChangeNextSettingsFile([&](const QString& path) {
        settingsFile = path;
        // The lines repeat keys that the file already has. The test relies on the later value
        // winning, for otherwise the run would never reach this server.
        const QString theirLines = QStringLiteral("FtpHost=127.0.0.1\nFtpPort=%1\n").arg(theirs.Port());
#ifdef Q_OS_WIN
        // Its access list lets Everyone write it. Wine has one user only, so the lines that another
        // user could then add are added here.
        SetAccessList(path, QStringLiteral("(A;;FW;;;WD)"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(file.write(theirLines.toUtf8()) == theirLines.size());
        file.close();
#else
        // The folder gets mode 0701: others may pass through it to a path they know but cannot
        // list it. Without that right the write bit on the file would be of no use to another
        // user.
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(QFileInfo(path).path(), mode));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteOther));
        QProcess other;
        // The lines are appended under user id 65534 and without extra groups, so the write
        // succeeds through the permission for others alone. Changing the user needs the rights of
        // root; without them the exit code is not 0 and the check below fails.
        other.start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", QStringLiteral("printf '%1' >> '%2'").arg(theirLines, path)});
        QVERIFY(other.waitForFinished(10'000));
        QCOMPARE(other.exitCode(), 0);
#endif
    });
    // The database password comes from libpq's own PGPASSWORD, so that the run gets as far as
    // the upload.
    CommandResult result;
    {
        // The block limits the variable to this one run. Left set, it would supply a password to
        // later runs as well and could hide a missing one there.
        const ScopedEnvironment password({{"PGPASSWORD", settings.DatabasePassword.toUtf8()}});
        result = m_harness->RunCommand(MarchArguments(), settings);
    }
    QVERIFY(!settingsFile.isEmpty());

    // Their server hears the user name and an empty password, never the real one.
    const QList<QByteArray> commands = theirs.Commands();
    // The size is tested first so that commands[1] exists. The first command is the user name and
    // the second is PASS with an empty argument: the blank after the verb stays, and nothing
    // follows it.
    QVERIFY2(commands.size() >= 2 && commands[1] == "PASS ", (commands.join('|') + " / " + result.err).constData());
#ifdef Q_OS_WIN
    const QString protect = QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%USERNAME%:F\"");
#else
    const QString protect = QStringLiteral("chmod 600 \"%1\"");
#endif
    const QString shown = QDir::toNativeSeparators(settingsFile);
    // The path is put into the two halves separately and they are joined afterwards, so a '%' in
    // the path is not taken for a place marker by a second arg().
    const QString warning = QStringLiteral("quellar: the settings file \"%1\" can be read or changed by other users, so "
                                           "its passwords are not used; protect it with: ")
                                .arg(shown)
        + protect.arg(shown) + u'\n';
    // Only the beginning is compared, because the run continues after the warning and may add
    // messages of its own.
    QVERIFY2(QString::fromUtf8(result.err).startsWith(warning), result.err.constData());
    m_harness->CheckNoPasswordShown(settings, result);
    for (const QByteArray& command : commands)
        QVERIFY2(!command.contains(settings.FtpPassword.toUtf8()), command.constData());
#ifndef Q_OS_WIN
    // Takes back the right to pass through the folder that others were given above.
    QFile::setPermissions(QFileInfo(settingsFile).path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
}

// The macro supplies main(), which makes the application object and runs the slots in the order of
// their declaration. The class is declared in a .cpp file, so the code that moc generates for
// Q_OBJECT has to be included after it.
QTEST_MAIN(TestMatrixPublish)
#include "test_matrix_publish.moc"
