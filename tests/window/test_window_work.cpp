// The window while its work runs on the worker: queries superseded and cancelled at the server,
// "Gerar Link" waiting for the newest query, "Conectar" with its progress dialog and time-out, and
// the window closed in the middle. Real PostgreSQL and FTP servers of the test's own.
#include "app/Unit1.h"
#include "platform/db/LibPq.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/TComboBox.h"
#include "platform/ui/TDBGrid.h"
#include "platform/ui/TLabeledEdit.h"
#include "tests/fixtures/db/HostilePgServer.h"
#include "tests/fixtures/db/PgTestServer.h"
#include "tests/fixtures/ftp/PyFtpServer.h"
#include "tests/fixtures/ftp/ScriptedFtpServer.h"
#include "tests/support/FileContents.h"
#include "tests/support/ResourceUse.h"
#include "tests/support/ServerActivity.h"
#include "tests/support/SilentListener.h"
#include "tests/support/WaitForWindow.h"
#include "tests/support/WindowUnderTest.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The recorder puts "message: " or "error: " before the text of a box, so a comparison also proves
// which sort of box was shown.
const QString Exported =
    QStringLiteral("message: Dados recuperados com sucesso! Clique ok e aguarde ser montado o relatório!");
const QString NotConnected =
    QStringLiteral("message: Infelizmente não foi possível conectar no seu banco!");

QString Day(int year, int month, int day)
{
    return QDate(year, month, day).toString(ShortDateFormat());
}

// João's single row of individual care in March 2018, as the export writes it.
QByteArray JoaoReport()
{
    // In Latin-1 one letter is one byte, so the size of this array is also the number of bytes
    // that the upload reports as its total.
    return (Day(2018, 3, 2) + ";ESF S\u00c3O JOS\u00c9;JO\u00c3O PEREIRA;4\r\n").toLatin1();
}

// A plain enum converts to int, so the data rows can pass it in an int column and the test can
// compare the fetched number with the names directly.
enum EndOfAnAttempt {
    TheTimeOutPasses,
    CancelarIsPressed,
    TheWindowCloses,
};

// These are the points at which a publishing server can stop answering. The connect cases use a
// listener that drops connects, the greeting and the banner one that accepts and stays silent, and
// the reply a scripted server that stops at USER.
enum Stall {
    StallsTheConnect,
    StallsTheGreeting,
    StallsAReply,
    StallsTheSftpConnect,
    StallsTheSftpBanner,
};

// The worker threads of the program are gone once the process has no more threads than before.
// On Linux the count is exact; Windows keeps threads of its own in every process (the loader's and
// the thread pool's), which come and go as they please, so there it may also be lower.
bool ThreadsAreBackTo(int before)
{
#ifdef Q_OS_WIN
    return ThreadsOfThisProcess() <= before;
#else
    return ThreadsOfThisProcess() == before;
#endif
}

} // namespace

// The servers are shared by the tests, but init() builds no window: a test opens its own through
// OpenWindow() or ConnectAndFilter(), because port, protocol and earlier report differ. The pace
// of the queries is kept in the shared database, so init() and cleanup() both set it back. m_ui is
// declared after the servers and is therefore destroyed before them.
class TestWindowWork : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aKeystrokeSupersedesTheSlowedQuery_data();
    void aKeystrokeSupersedesTheSlowedQuery();
    void gerarLinkWaitsForTheNewestQueryAndPublishesItsRows();
    void cancellingTheWaitOfGerarLinkPublishesNothing();
    void conectarEndsAtTheTimeOutAgainstASilentServer();
    void cancellingConectarAbandonsTheAttempt();
    void closingTheWindowDuringAQueryCancelsIt();
    void theUploadShowsItsProgressAndCanBeCancelled();
    void aCancelAfterTheUploadEndedTakesThePublicationBack();
    void closingTheWindowEndsAStalledUploadAtOnce_data();
    void closingTheWindowEndsAStalledUploadAtOnce();
    // Last: the attempts they abandon go on computing on their own threads, which the tests above
    // count.
    void anAttemptThatDerivesAKeyForMinutesHoldsNothingUp_data();
    void anAttemptThatDerivesAKeyForMinutesHoldsNothingUp();
    void closingTheWindowGivesUpACancelThatGetsNoAnswer();

private:
    TForm1& Window() { return m_ui->Window(); }
    template <typename T = QWidget>
    T* Control(const char* name)
    {
        return m_ui->Control<T>(name);
    }
    RecordingBoxes& Boxes() { return m_ui->Boxes(); }
    RecordingBrowser& Browser() { return m_ui->Browser(); }
    // The window for a publishing server at ftpPort (0: the test's pyftpdlib), with previousReport
    // in place when it is given.
    void OpenWindow(quint16 ftpPort = 0, const QByteArray& previousReport = {});
    // Connects, counts João's one row, and presses "Gerar Link" for a publishing server on
    // ftpPort that stalls: the upload stays in progress. The client's time-outs are its own.
    void StartAnUploadThatHangs(quint16 ftpPort);
    // Leaves a connected window that shows kind 1 of March 2018 with no name filter. The recorded
    // boxes and results are emptied, so a test then sees just what its own steps cause.
    void ConnectAndFilter(quint16 ftpPort = 0, const QByteArray& previousReport = {});
    // How long each query sleeps at the server from now on, and whether it then fails.
    void Pace(double seconds, bool fail = false);
    void WaitUntilTheServerRuns();
    void Cancel();
    QStringList OpenedResults() const { return m_opened; }

    std::unique_ptr<PgTestServer> m_db;
    std::unique_ptr<PyFtpServer> m_ftp;
    std::unique_ptr<WindowUnderTest> m_ui;
    // An empty list means that no result reached the grid since the last clear(), which is how the
    // tests show that a cancelled query left nothing behind.
    QStringList m_opened;
    bool m_overSftp = false; // the window's settings name SFTP (FtpProtocol=sftp)
};

// The table is renamed and a view takes its old name, so the program's queries need no change to
// become slow. test_pace has a single row, so joining it does not multiply the teams. With fail
// set, the division is 1 / 0 and the statement ends in an error; otherwise it is 1 / 1. The
// window's role needs the grant because the view and the table are new.
void TestWindowWork::initTestCase()
{
    m_db = std::make_unique<PgTestServer>();
    m_ftp = std::make_unique<PyFtpServer>();
    QVERIFY2(m_ftp->IsRunning(), qPrintable(m_ftp->ErrorString()));
    // Every production query reads the teams through a view that sleeps for the pace's seconds
    // and, when the pace says so, then fails.
    m_db->RunSql(QStringLiteral(
        "alter table tb_equipe rename to tb_equipe_dados; "
        "create table test_pace (seconds float8 not null, fail boolean not null); "
        "insert into test_pace values (0, false); "
        "create view tb_equipe as select e.* from tb_equipe_dados e, "
        "(select pg_sleep(p.seconds), 1 / (case when p.fail then 0 else 1 end) from test_pace p) s; "
        "grant select on tb_equipe, test_pace to quellar;"));
}

// Pace(0) also clears the failure flag through its default argument, so a test starts with fast
// queries that succeed.
void TestWindowWork::init()
{
    m_overSftp = false;
    Pace(0);
    m_opened.clear();
}

void TestWindowWork::OpenWindow(quint16 ftpPort, const QByteArray& previousReport)
{
    TAppSettings settings = SettingsFor(*m_db, *m_ftp);
    // Port 0 keeps the port that SettingsFor() took from the test's own FTP server. Another value
    // redirects just the upload; the database stays the same.
    if (ftpPort)
        settings.FtpPort = ftpPort;
    // m_overSftp is read here, so a test has to set it before it opens the window. The key has the
    // form of a fingerprint but matches no server. That does not matter to the SFTP cases, which
    // stall before a server would show its key.
    if (m_overSftp) {
        settings.FtpProtocol = ftpProtocolSftp;
        settings.FtpHostKey = QStringLiteral("SHA256:") + QString(43, QLatin1Char('A'));
    }
    m_ui = std::make_unique<WindowUnderTest>(settings, previousReport);
    // What the grid was given to show, one entry per opened result: its professionals.
    Window().qr.Subscribe([this](TDataSet::Event event) {
        // Other events of the dataset are passed over, so closing it or emptying the grid adds no
        // entry.
        if (event != TDataSet::Event::Opened)
            return;
        QStringList names;
        // Column 1 is the professional. The names keep the order of the rows, so the unfiltered
        // result gives "MARIA DA SILVA,JOÃO PEREIRA" as one entry.
        for (int row = 0; row < Window().qr.RecordCount(); ++row)
            names << Window().qr.Value(row, 1).toString();
        m_opened << names.join(QLatin1Char(','));
    });
}

// The window is destroyed before the pace is reset and the uploads are removed, so it can neither
// start another query nor store another file. The wait for the server is 30 s, well below the 120
// s that the slowed queries sleep, so a query that nobody cancelled is noticed here.
void TestWindowWork::cleanup()
{
    m_ui.reset();
    Pace(0);
    for (const QString& name : QDir(m_ftp->UploadDir()).entryList(QDir::Files))
        QFile::remove(QDir(m_ftp->UploadDir()).filePath(name));
    // No test leaves a statement of its own running for the next.
    QTRY_COMPARE_WITH_TIMEOUT(RunningStatements(*m_db), 0, 30'000);
}

// Applies to statements that begin afterwards. One that is already sleeping keeps the time it read
// at its start, and PostgreSQL lets the update through while that statement runs.
void TestWindowWork::Pace(double seconds, bool fail)
{
    m_db->RunSql(QStringLiteral("update test_pace set seconds = %1, fail = %2;")
                     .arg(seconds)
                     .arg(fail ? QStringLiteral("true") : QStringLiteral("false")));
}

// A cancel proves something only if the statement has reached the server. Without this wait, the
// test could withdraw a query that was not yet sent.
void TestWindowWork::WaitUntilTheServerRuns()
{
    QTRY_VERIFY_WITH_TIMEOUT(RunningStatements(*m_db) > 0, 30'000);
}

// The dialog must offer exactly one button, and its text is checked before the click. The click is
// handled before this returns, so callers can look at the dialog and the boxes at once.
void TestWindowWork::Cancel()
{
    QVERIFY(Window().Progress());
    const auto buttons = Window().Progress()->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QStringLiteral("Cancelar"));
    QTest::mouseClick(buttons[0], Qt::LeftButton);
}

void TestWindowWork::ConnectAndFilter(quint16 ftpPort, const QByteArray& previousReport)
{
    OpenWindow(ftpPort, previousReport);
    m_ui->Conectar(m_db->Host(), QString::number(m_db->Port()));
    QCOMPARE(Boxes().Take(), QStringList{"message: Conectou!"});
    m_ui->Period(1, QStringLiteral("3"), QStringLiteral("2018"));
    m_ui->Filtrar();
    // Both professionals must be there before a test narrows the filter; this shows that a later
    // single name is the work of the filter.
    QCOMPARE(m_opened, QStringList{"MARIA DA SILVA,JOÃO PEREIRA"});
    m_opened.clear();
}

// The second row makes the old query one that would fail. Its error belongs to a question the user
// has already replaced, so no box may appear for it.
void TestWindowWork::aKeystrokeSupersedesTheSlowedQuery_data()
{
    QTest::addColumn<bool>("fail");
    QTest::newRow("a slowed query") << false;
    QTest::newRow("a slowed query that would end in an error") << true;
}

void TestWindowWork::aKeystrokeSupersedesTheSlowedQuery()
{
    QFETCH(bool, fail);
    ConnectAndFilter();
    // The position and size are kept to show that being busy neither moves nor resizes the window,
    // both during the query and after it.
    const QRect geometry = Window().frameGeometry();
    auto* edit = Control<TLabeledEdit>("edprofissional");

    // 120 s is far longer than the waits in this test, so the first query can end in time only by
    // being cancelled.
    Pace(120, fail);
    QTest::keyClick(edit, Qt::Key_J);
    WaitUntilTheServerRuns();
    // Busy, and still the same window that takes keys.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    QCOMPARE(Window().frameGeometry(), geometry);
    // A query that runs on its own shows the busy cursor and no dialog. The dialog appears when
    // "Gerar Link" has to wait for it.
    QCOMPARE(Window().Progress(), nullptr);

    // The pace must be reset before the next key, since the new query reads it when it starts. The
    // first one goes on sleeping for its 120 s until it is cancelled.
    Pace(0);
    QTest::keyClick(edit, Qt::Key_O);
    QVERIFY(WaitForWindow(Window(), 15'000));
    QCOMPARE(RunningStatements(*m_db), 0);
    // One entry and not two: the result for "J" did not reach the grid, and the one for "JO" came
    // once.
    QCOMPARE(m_opened, QStringList{"JOÃO PEREIRA"});
    QCOMPARE(Boxes().Take(), QStringList());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(Window().frameGeometry(), geometry);
}

void TestWindowWork::gerarLinkWaitsForTheNewestQueryAndPublishesItsRows()
{
    ConnectAndFilter();
    auto* edit = Control<TLabeledEdit>("edprofissional");
    // The 1.5 s keep the query running while the button is pressed, yet let it end by itself
    // within the wait further down.
    Pace(1.5);
    QTest::keyClick(edit, Qt::Key_J);
    QTest::keyClick(edit, Qt::Key_O);
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(Window().Progress());
    QCOMPARE(Window().Progress()->labelText(), QStringLiteral("Aguardando a consulta…"));
    QCOMPARE(Window().Progress()->windowModality(), Qt::WindowModal);
    // Nothing may be exported while the newest query is still running, because the grid does not
    // yet hold the rows that the filter asks for.
    QCOMPARE(Boxes().Take(), QStringList());

    QVERIFY(WaitForWindow(Window()));
    QCOMPARE(Window().Progress(), nullptr);
    QCOMPARE(Boxes().Take(), QStringList{Exported});
    QCOMPARE(m_opened, QStringList{"JOÃO PEREIRA"});
    // The report has João's row alone, although both professionals were on the grid when the keys
    // were pressed. The old rows must not be published.
    QCOMPARE(ReadAll(QStringLiteral("relatorio.txt")), JoaoReport());
    const QStringList stored = QDir(m_ftp->UploadDir()).entryList(QDir::Files);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(ReadAll(QDir(m_ftp->UploadDir()).filePath(stored[0])), JoaoReport());
    QCOMPARE(Browser().opened, QStringList{"https://publica.example/quellar?f=" + stored[0]});
}

void TestWindowWork::cancellingTheWaitOfGerarLinkPublishesNothing()
{
    // The earlier report is put in place so that the end of the test can show that the cancelled
    // publication did not touch it.
    ConnectAndFilter(0, "relatório anterior\r\n");
    Pace(120);
    QTest::keyClick(Control<TLabeledEdit>("edprofissional"), Qt::Key_J);
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    WaitUntilTheServerRuns();
    // Cancelling gives up the waiting publication and the query it waits for. The server must be
    // idle well before the 120 s are over, and no box is shown, because the user asked for the
    // end.
    Cancel();
    QCOMPARE(Window().Progress(), nullptr);
    QVERIFY(WaitForWindow(Window(), 15'000));

    QCOMPARE(RunningStatements(*m_db), 0);
    QCOMPARE(Boxes().Take(), QStringList());
    QCOMPARE(m_opened, QStringList());
    // The cancelled query has no result, and the rows from before the keystroke must not stay as
    // if they answered the new filter.
    QVERIFY(!Window().qr.Active());
    QCOMPARE(ReadAll(QStringLiteral("relatorio.txt")), QByteArray("relatório anterior\r\n"));
    QCOMPARE(QDir(m_ftp->UploadDir()).entryList(QDir::Files), QStringList());
    QCOMPARE(Browser().opened, QStringList());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestWindowWork::conectarEndsAtTheTimeOutAgainstASilentServer()
{
    // The listener takes the TCP connection and then says nothing, so neither a refusal nor an
    // answer ends the attempt, just the time-out.
    const SilentListener silent(SilentListener::Accepting);
    OpenWindow();
    // In milliseconds. Half a second keeps the test short, and the 15 s of the wait leave room for
    // a slow machine.
    Window().conexao.SetConnectTimeout(500);
    Control<TLabeledEdit>("edIp")->setText(QStringLiteral("127.0.0.1"));
    Control<TLabeledEdit>("edPorta")->setText(QString::number(silent.Port()));
    QTest::mouseClick(Control<QPushButton>("Conectar"), Qt::LeftButton);
    QVERIFY(Window().Progress());
    QCOMPARE(Window().Progress()->labelText(), QStringLiteral("Conectando…"));
    QCOMPARE(Window().Progress()->windowModality(), Qt::WindowModal);

    QVERIFY(WaitForWindow(Window(), 15'000));
    QCOMPARE(Window().Progress(), nullptr);
    QCOMPARE(Boxes().Take(),
             QStringList{QStringLiteral("error: SQL Error: connection to server at \"127.0.0.1\", port %1 "
                                        "failed: timeout expired.")
                             .arg(silent.Port())});
    QVERIFY(!Window().conexao.Connected());
}

void TestWindowWork::cancellingConectarAbandonsTheAttempt()
{
    const SilentListener silent(SilentListener::Accepting);
    OpenWindow();
    Control<TLabeledEdit>("edIp")->setText(QStringLiteral("127.0.0.1"));
    Control<TLabeledEdit>("edPorta")->setText(QString::number(silent.Port()));
    QTest::mouseClick(Control<QPushButton>("Conectar"), Qt::LeftButton);
    // Lets the event loop run for a moment, so the attempt is under way and its dialog is open
    // when the cancel comes.
    QTest::qWait(200);
    Cancel();
    QCOMPARE(Window().Progress(), nullptr);
    QCOMPARE(Boxes().Take(), QStringList{NotConnected});
    // Long before the 21 s of the time-out.
    QVERIFY(WaitForWindow(Window(), 5'000));
    // The message came with the click. The attempt that was given up ends later and must not add a
    // second box of its own.
    QCOMPARE(Boxes().Take(), QStringList());
    QVERIFY(!Window().conexao.Connected());
}

void TestWindowWork::closingTheWindowDuringAQueryCancelsIt()
{
    // Counted before the window exists, so the worker thread that comes with it has to be gone
    // again for the numbers to agree.
    const int threadsBefore = ThreadsOfThisProcess();
    ConnectAndFilter();
    Pace(120);
    QTest::keyClick(Control<TLabeledEdit>("edprofissional"), Qt::Key_J);
    WaitUntilTheServerRuns();
    QVERIFY(Window().close());
    // Checked directly after close() and without retrying: closing has to wait until the server
    // has ended the statement, not just ask for it.
    QCOMPARE(RunningStatements(*m_db), 0);
    QVERIFY(!Window().Busy());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // Gives late events of the cancelled query a chance to arrive while the window object still
    // exists. None of them may show a box or open a result.
    QTest::qWait(100);
    m_ui->CloseWindow();
    QCOMPARE(Boxes().Take(), QStringList());
    QCOMPARE(m_opened, QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(ThreadsAreBackTo(threadsBefore), 2000);
}

void TestWindowWork::anAttemptThatDerivesAKeyForMinutesHoldsNothingUp_data()
{
    QTest::addColumn<int>("end");
    QTest::newRow("the time-out passes") << int(TheTimeOutPasses);
    QTest::newRow("Cancelar is pressed, then Conectar to a server that answers") << int(CancelarIsPressed);
    QTest::newRow("the window is closed") << int(TheWindowCloses);
}

void TestWindowWork::anAttemptThatDerivesAKeyForMinutesHoldsNothingUp()
{
    // SCRAM with 100 million iterations: libpq computes for minutes inside one call.
    QFETCH(int, end);
    const HostilePgServer scram(HostilePgServer::Mode::HugeScram);
    OpenWindow();
    Window().conexao.SetConnectTimeout(1000);
    Control<TLabeledEdit>("edIp")->setText(QStringLiteral("127.0.0.1"));
    Control<TLabeledEdit>("edPorta")->setText(QString::number(scram.Port()));
    QTest::mouseClick(Control<QPushButton>("Conectar"), Qt::LeftButton);
    // The session count shows that the client has reached the server. The further 300 ms let it
    // get into the key derivation, so the three endings meet an attempt that is computing.
    QTRY_COMPARE_WITH_TIMEOUT(scram.Sessions(), 1, 5000);
    QTest::qWait(300);
    QElapsedTimer elapsed;
    elapsed.start();
    if (end == TheTimeOutPasses) {
        QVERIFY(WaitForWindow(Window(), 15'000));
        // The time-out of 1 s began with the click, before this clock was started, so less than
        // that remains. The limit of 3 s leaves room for a slow machine and is still far from the
        // minutes of the computation.
        QVERIFY2(elapsed.elapsed() < 3'000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(Boxes().Take(), QStringList{QStringLiteral("error: SQL Error: connection to server at \"127.0.0.1\", "
                                                            "port %1 failed: timeout expired.")
                                                 .arg(scram.Port())});
    } else if (end == CancelarIsPressed) {
        Cancel();
        QCOMPARE(Boxes().Take(), QStringList{NotConnected});
        // The new connection has to succeed while the abandoned attempt is still computing, so it
        // must not wait for that attempt or share its state.
        m_ui->Conectar(m_db->Host(), QString::number(m_db->Port()));
        QVERIFY2(elapsed.elapsed() < 3'000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(Boxes().Take(), QStringList{"message: Conectou!"});
        QVERIFY(Window().conexao.Connected());
    } else {
        QVERIFY(Window().close());
        QVERIFY2(elapsed.elapsed() < 1'000, qPrintable(QString::number(elapsed.elapsed())));
        m_ui->CloseWindow();
        QCOMPARE(Boxes().Take(), QStringList());
    }
}

void TestWindowWork::closingTheWindowGivesUpACancelThatGetsNoAnswer()
{
    const HostilePgServer silent(HostilePgServer::Mode::SilentCancel);
    OpenWindow();
    m_ui->Conectar(QStringLiteral("127.0.0.1"), QString::number(silent.Port()));
    QCOMPARE(Boxes().Take(), QStringList{"message: Conectou!"});
    m_ui->Period(1, QStringLiteral("3"), QStringLiteral("2018"));
    // The button is clicked directly, without waiting for a result, since this server leaves the
    // query unfinished and the test needs the window busy.
    QTest::mouseClick(Control<QPushButton>("Button2"), Qt::LeftButton);
    QTest::qWait(300);
    QVERIFY(Window().Busy());
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(Window().close());
    // Closing waits for an answer to the cancel for at most CancelWaitMs and then gives up. The
    // extra second allows for the rest of the closing.
    QVERIFY2(elapsed.elapsed() < CancelWaitMs + 1'000, qPrintable(QString::number(elapsed.elapsed())));
    // Retried for up to 2 s because the server may note the request shortly after the window has
    // stopped waiting. Exactly one request shows that the cancel was sent and not repeated.
    QTRY_COMPARE_WITH_TIMEOUT(silent.CancelRequests(), 1, 2000);
    m_ui->CloseWindow();
    QCOMPARE(Boxes().Take(), QStringList());
    QCOMPARE(m_opened, QStringList());
}

// After the click on "Gerar Link" this must not run the event loop.
// aCancelAfterTheUploadEndedTakesThePublicationBack() relies on that: the end of the upload may
// already be waiting there, and handling it would close the dialog.
void TestWindowWork::StartAnUploadThatHangs(quint16 ftpPort)
{
    ConnectAndFilter(ftpPort);
    // Narrowing the list to João makes the report exactly JoaoReport(), so its size is known when
    // the progress bar is checked.
    QTest::keyClicks(Control<TLabeledEdit>("edprofissional"), QStringLiteral("jo"));
    QVERIFY(WaitForWindow(Window()));
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QCOMPARE(Boxes().Take(), QStringList{Exported});
    QVERIFY(Window().Progress());
    QCOMPARE(Window().Progress()->labelText(), QStringLiteral("Enviando relatório…"));
    QCOMPARE(Window().Progress()->windowModality(), Qt::WindowModal);
    const auto* bar = Window().Progress()->findChild<QProgressBar*>();
    QVERIFY(bar);
    // The bar counts bytes of the report and not steps. It still reads 0 because the server has
    // not let the upload begin, or because the window has not yet heard of any progress.
    QCOMPARE(bar->maximum(), JoaoReport().size());
    QCOMPARE(bar->text(), QStringLiteral("0 de %1 bytes").arg(JoaoReport().size()));
    QVERIFY(Window().Busy());
}

void TestWindowWork::theUploadShowsItsProgressAndCanBeCancelled()
{
    const SilentListener ftpServer(SilentListener::Accepting);
    StartAnUploadThatHangs(ftpServer.Port());
    QElapsedTimer elapsed;
    elapsed.start();
    // The message must be there at once, before the worker has finished. Taking the boxes here
    // lets the later empty Take() show that the aborted connection adds no error.
    Cancel();
    QCOMPARE(Window().Progress(), nullptr);
    QCOMPARE(Boxes().Take(), QStringList{"message: A publicação do relatório foi cancelada."});
    // The wait for the greeting ends at once, not at the read time-out, and says nothing more.
    QVERIFY(WaitForWindow(Window(), 15'000));
    QVERIFY2(elapsed.elapsed() < 3'000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(Boxes().Take(), QStringList());
    QCOMPARE(Browser().opened, QStringList());
    QVERIFY(!FtpClientOf(Window()).Connected());
}

void TestWindowWork::aCancelAfterTheUploadEndedTakesThePublicationBack()
{
    // The server has the whole file once QUIT arrives; the window's event loop does not run
    // between "Gerar Link" and "Cancelar", so the cancel comes before the window hears that the
    // upload has ended, however fast that is.
    std::atomic<bool> quitting{false};
    // The flag is declared before the server, so it is destroyed after it, and the handler that
    // refers to it cannot outlive it. It is atomic because the handler and the waiting loop run on
    // different threads.
    ScriptedFtpServer server;
    server.On("QUIT", [&quitting](ScriptedFtpServer::Session& s) {
        quitting = true;
        s.Stall();
    });
    server.Start();
    StartAnUploadThatHangs(server.Port());
    QElapsedTimer elapsed;
    elapsed.start();
    // A plain sleep and not QTest::qWait(), which would run the event loop and let the window
    // learn that the upload has ended before the cancel is pressed.
    while (!quitting && elapsed.elapsed() < 15'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QVERIFY(quitting);
    Cancel();
    QCOMPARE(Boxes().Take(), QStringList{"message: A publicação do relatório foi cancelada."});

    QVERIFY(WaitForWindow(Window(), 15'000));
    QCOMPARE(Boxes().Take(), QStringList());
    QCOMPARE(Browser().opened, QStringList());
    const QList<QByteArray> commands = server.Commands(2);
    // The name given to STOR is picked out of the recorded commands, so the deletion can be
    // compared with the very file that was uploaded. "STOR " is five characters long, and the rest
    // is the name.
    QByteArray stored;
    for (const QByteArray& command : commands) {
        if (command.startsWith("STOR "))
            stored = command.mid(5);
    }
    QCOMPARE(stored.size(), 36);
    // The publication is taken back by going to the upload folder, deleting that one file and
    // leaving. These must be the last commands, so nothing is stored again after the deletion.
    QCOMPARE(commands.mid(commands.size() - 3),
             (QList<QByteArray>{"CWD /httpdocs/quellar/", "DELE " + stored, "QUIT"}));
}

void TestWindowWork::closingTheWindowEndsAStalledUploadAtOnce_data()
{
    QTest::addColumn<int>("stall");
    QTest::newRow("a connect that gets no answer") << int(StallsTheConnect);
    QTest::newRow("a greeting that never comes") << int(StallsTheGreeting);
    QTest::newRow("a reply that never comes") << int(StallsAReply);
    QTest::newRow("over SFTP, a connect that gets no answer") << int(StallsTheSftpConnect);
    QTest::newRow("over SFTP, a banner that never comes") << int(StallsTheSftpBanner);
}

void TestWindowWork::closingTheWindowEndsAStalledUploadAtOnce()
{
    QFETCH(int, stall);
    // Each data row needs one of the two servers. The optionals build just that one and keep it
    // alive until the end of the test, after the window has been closed.
    std::optional<SilentListener> silent;
    std::optional<ScriptedFtpServer> scripted;
    quint16 port = 0;
    if (stall == StallsAReply) {
        scripted.emplace();
        // The greeting is still sent, and the client then waits for the reply to its first login
        // command. This differs from the listener, which does not even greet.
        scripted->On("USER", [](ScriptedFtpServer::Session& s) { s.Stall(); });
        scripted->Start();
        port = scripted->Port();
    } else {
        const bool dropping = stall == StallsTheConnect || stall == StallsTheSftpConnect;
        silent.emplace(dropping ? SilentListener::DroppingConnects : SilentListener::Accepting);
        port = silent->Port();
        // Has to be set before StartAnUploadThatHangs(), which opens the window and thereby reads
        // it.
        m_overSftp = stall == StallsTheSftpConnect || stall == StallsTheSftpBanner;
    }
    // Taken after the server was set up and before the window is opened, so a thread of the server
    // counts on both sides and the difference is the window's alone.
    const int threadsBefore = ThreadsOfThisProcess();
    StartAnUploadThatHangs(port);
    // Gives the worker time to reach the point where the server stalls, so that closing interrupts
    // a blocked call and not an upload that has yet to start.
    QTest::qWait(300);
    QVERIFY(Window().Busy());

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(Window().close());
    // Far below the 21 s of the connect and the 60 s of a reply (over SFTP: of the banner).
    QVERIFY2(elapsed.elapsed() < 3'000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!Window().Busy());
    m_ui->CloseWindow();
    QCOMPARE(Boxes().Take(), QStringList());
    QCOMPARE(Browser().opened, QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(ThreadsAreBackTo(threadsBefore), 2000);
}

// As QTEST_MAIN, and then as the program's own main: an attempt that closing the window gave up
// may still derive its key when the tests end.
int main(int argc, char* argv[])
{
    // The status lives outside the inner block, whose end destroys the test object and the
    // application. ExitStatusAfterClientWork() therefore runs when the windows and servers of the
    // tests are gone, and it decides the final exit code from the result of the tests.
    int status = 0;
    {
        QTEST_MAIN_SETUP()
        TestWindowWork tc;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&tc, argc, argv);
    }
    return ExitStatusAfterClientWork(status);
}
#include "test_window_work.moc"
