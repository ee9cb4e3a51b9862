/*
 * Drives TIdFTP through connecting, changing directory, uploading and disconnecting, and checks
 * the commands, errors and connection state that come out. Where a server is needed, a
 * ScriptedFtpServer on loopback gets its handlers first, is started, and then gives its port to
 * Configure, which points the client at it. Handlers replace the reply to one verb or the
 * greeting, so a test can refuse, stall, flood or close at a chosen step. After the client has
 * finished, the recorded commands are compared in order, which also shows what the client did not
 * send. Table-driven tests take their rows from the slot of the same name ending in _data, and
 * init rewrites the shared local file before each row.
 */
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/TIdFTP.h"
#include "tests/fixtures/ftp/ScriptedFtpServer.h"
#include "tests/support/FileContents.h"
#include "tests/support/ResourceUse.h"
#include "tests/support/SilentListener.h"

#include <QtTest>

#include <thread>

using Handler = ScriptedFtpServer::Handler;
// Lets a Handler travel through a test table, from addColumn in a _data slot to QFETCH in its
// test.
Q_DECLARE_METATYPE(Handler)

namespace {

// Two refusal rows spell this same text inside a server reply and expect *** in the message, so a
// change here has to be made in those rows too.
const QString Password = QStringLiteral("segredo-42");

// Only settings are made here; nothing connects. A test that wants another read time-out must set
// it after this call, because 5000 ms is written here.
void Configure(TIdFTP& ftp, const ScriptedFtpServer& server)
{
    ftp.SetHost(QStringLiteral("127.0.0.1"));
    ftp.SetPort(server.Port());
    ftp.SetUsername(QStringLiteral("quellar"));
    ftp.SetPassword(Password);
    ftp.SetReadTimeout(5000);
}

// The commands that a successful Connect sends, in order. Expected sequences are built by
// appending to this list, and mid(0, 2) cuts it after PASS for a login that is refused there.
QList<QByteArray> Login()
{
    return {"USER quellar", "PASS " + Password.toUtf8(), "TYPE I"};
}

// Where an upload's three steps stopped: the step that threw E and its message; no step when all
// three returned.
struct StepFailure {
    QString step;
    QString message;
};

// The step name is set before the call it belongs to, so the catch block knows which call threw.
// If ChangeDir throws E, the result is "ChangeDir" with its message. An exception that is not an E
// passes through to the caller, and a run without a throw gives an empty step, which matches no
// row's failing step.
template <typename E>
StepFailure RunUploadUntil(TIdFTP& ftp, const QString& file)
{
    QString step = QStringLiteral("Connect");
    try {
        ftp.Connect();
        step = QStringLiteral("ChangeDir");
        ftp.ChangeDir(QStringLiteral("/httpdocs/quellar/"));
        step = QStringLiteral("Put");
        ftp.Put(file, QStringLiteral("name"));
        return {};
    } catch (const E& e) {
        return {step, e.Message()};
    }
}

} // namespace

// Qt Test finds the tests as private slots and pairs a slot with the one named like it plus _data.
// One object serves the whole run, so the fields below persist from test to test until init resets
// them.
class TestFtpClient : public QObject {
    Q_OBJECT

private slots:
    void init();

    void goodUploadSendsTheExactCommandSequence();
    void refusalsShowTheServersTextAndLeaveTheRightState_data();
    void refusalsShowTheServersTextAndLeaveTheRightState();
    void repliesOfEveryShapeAreRead_data();
    void repliesOfEveryShapeAreRead();
    void unusablePasvRepliesStopBeforeStor_data();
    void unusablePasvRepliesStopBeforeStor();
    void dataConnectionGoesToTheControlPeerWhateverPasvNames();
    void serverClosingDuringTheTransferIsReported();
    void stallsPastTheReadTimeoutAreReported_data();
    void stallsPastTheReadTimeoutAreReported();
    // Borrows the rows of the time-out test, so a stall added there is also run with an interrupt,
    // and it must suit both.
    void anInterruptEndsTheSameStallsAtOnce_data() { stallsPastTheReadTimeoutAreReported_data(); }
    void anInterruptEndsTheSameStallsAtOnce();
    void anInterruptWhileTheServerConfirmsStillDeletesTheFile();
    void endlessRepliesAreInvalidWithinTheirBounds_data();
    void endlessRepliesAreInvalidWithinTheirBounds();
    void failedConnectionsGiveSocketErrors_data();
    void failedConnectionsGiveSocketErrors();
    void aConnectAttemptWithoutAnswerEndsAtTheTimeOut();
    void emptyHostIsRefusedBeforeConnecting();
    void lineBreaksAndNulAreRefusedBeforeAnythingIsSent_data();
    void lineBreaksAndNulAreRefusedBeforeAnythingIsSent();
    void missingLocalFileIsReportedBeforePasv();
    void connectOnAConnectedClientDropsItAndTheNextConnects();
    void connectAfterTheServerClosedTheIdleConnectionProceeds();

private:
    // Made once with the test object and removed with it; the tests share this directory.
    QTemporaryDir m_dir;
    QString m_file;
    // What init wrote to m_file. Tests that overwrite the file with larger data do not update this
    // copy, so it is the right expectation only where the file was left alone.
    QByteArray m_content;
};

// Runs before every test row. WriteOnly truncates, so a file of many megabytes left by an earlier
// row is replaced, and without the Text flag the bytes reach the disk unchanged.
void TestFtpClient::init()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("relatorio.txt"));
    // The length is given because the text holds a NUL, at which a plain C string would end. The
    // 33 bytes are 29 up to and including the line break, then 0x1a, NUL and 0xe9, and last the
    // literal's own terminating NUL. They would show an upload that translated line ends, stopped
    // at a control byte or re-encoded text.
    m_content = QByteArray("01/03/2018;EQUIPE A;MARIA;3\r\n\x1a\0\xe9", 33);
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_content);
}

// Compares the whole list, so an extra, missing or reordered command fails the test. The commands
// are read after Disconnect so that QUIT is among them.
void TestFtpClient::goodUploadSendsTheExactCommandSequence()
{
    ScriptedFtpServer server;
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    ftp.Connect();
    QVERIFY(ftp.Connected());
    ftp.ChangeDir(QStringLiteral("/httpdocs/quellar/"));
    ftp.Put(m_file, QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    ftp.Disconnect();
    QVERIFY(!ftp.Connected());

    const QList<QByteArray> expected = Login()
        + QList<QByteArray>{"CWD /httpdocs/quellar/", "PASV",
                            "STOR 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "QUIT"};
    QCOMPARE(server.Commands(), expected);
    QCOMPARE(server.Uploaded(), m_content);
}

// Each row replaces one reply and says where the upload must fail and how. The commands column
// leaves out the QUIT of the final Disconnect, which the test adds for rows that stay connected. A
// QUIT written in a row is therefore one that Connect sent itself after a refused login.
void TestFtpClient::refusalsShowTheServersTextAndLeaveTheRightState_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("verb"); // empty: the greeting
    QTest::addColumn<Handler>("handler");
    QTest::addColumn<QString>("failingStep");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connectedAfter");
    QTest::addColumn<QList<QByteArray>>("commands");

    const QList<QByteArray> upToStor =
        Login() + QList<QByteArray>{"CWD /d/", "PASV", "STOR name"};

    QTest::newRow("a 421 greeting fails Connect without a QUIT")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("421 Too many users, try later.");
               s.Close();
           })
        << "Connect" << 421 << "Too many users, try later.\n" << false << QList<QByteArray>{};
    QTest::newRow("a 530 to the user name fails Connect after a QUIT")
        << QByteArray("USER") << Replies("530 Unknown user.\r\n") << "Connect" << 530
        << "Unknown user.\n" << false << QList<QByteArray>{"USER quellar", "QUIT"};
    QTest::newRow("a 530 to the password fails Connect after a QUIT")
        << QByteArray("PASS") << Replies("530 Login incorrect.\r\n") << "Connect" << 530
        << "Login incorrect.\n" << false << QList<QByteArray>{Login().mid(0, 2) << "QUIT"};
    // The expected message drops the code and its separator from every line and ends each with a
    // line feed: "530-Check the password." becomes "Check the password.\n".
    QTest::newRow("a multi-line refusal shows every line without its code")
        << QByteArray("PASS")
        << Replies("530-Login incorrect.\r\n530-Check the password.\r\n530 Bye.\r\n") << "Connect"
        << 530 << "Login incorrect.\nCheck the password.\nBye.\n" << false
        << QList<QByteArray>{Login().mid(0, 2) << "QUIT"};
    QTest::newRow("a 530 that echoes the password shows *** in its place")
        << QByteArray("PASS") << Replies("530 Login incorrect: segredo-42 is wrong.\r\n") << "Connect" << 530
        << "Login incorrect: *** is wrong.\n" << false << QList<QByteArray>{Login().mid(0, 2) << "QUIT"};
    // Checks the masking on a line that is not the last, since the text of a multi-line reply is
    // gathered from several lines.
    QTest::newRow("a continuation line that echoes the password shows *** in its place")
        << QByteArray("PASS") << Replies("530-You sent segredo-42\r\n530 Bye.\r\n") << "Connect" << 530
        << "You sent ***\nBye.\n" << false << QList<QByteArray>{Login().mid(0, 2) << "QUIT"};
    // Four control characters become question marks: two escapes, the bell and the lone carriage
    // return. That carriage return also must not end the line, because the text after it still
    // belongs to the message. Printable remains such as "[2J" stay.
    QTest::newRow("terminal codes in a refusal lose their control characters")
        << QByteArray("CWD") << Replies("550 \x1b[2J\x1b]0;owned\x07No\rsuch directory.\r\n") << "ChangeDir"
        << 550 << "?[2J?]0;owned?No?such directory.\n" << true << Login() + QList<QByteArray>{"CWD /d/"};
    QTest::newRow("a refused image type fails Connect after a QUIT")
        << QByteArray("TYPE") << Replies("504 Type not implemented.\r\n") << "Connect" << 504
        << "Type not implemented.\n" << false << Login() + QList<QByteArray>{"QUIT"};
    QTest::newRow("a 550 on CWD leaves the client connected")
        << QByteArray("CWD") << Replies("550 No such directory.\r\n") << "ChangeDir" << 550
        << "No such directory.\n" << true << Login() + QList<QByteArray>{"CWD /d/"};
    QTest::newRow("a refused PASV leaves the client connected")
        << QByteArray("PASV") << Replies("502 PASV not allowed.\r\n") << "Put" << 502
        << "PASV not allowed.\n" << true << Login() + QList<QByteArray>{"CWD /d/", "PASV"};
    // The refusal comes in place of the 150, before data is accepted, so no DELE is expected here
    // or in the next row.
    QTest::newRow("a 425 on STOR leaves the client connected")
        << QByteArray("STOR") << Replies("425 Can't open data connection.\r\n") << "Put" << 425
        << "Can't open data connection.\n" << true << upToStor;
    QTest::newRow("a 552 on STOR leaves the client connected")
        << QByteArray("STOR") << Replies("552 Quota exceeded.\r\n") << "Put" << 552
        << "Quota exceeded.\n" << true << upToStor;
    // Here the 150 has been given and the data received before the refusal, so a partial file may
    // exist under the name. The client must send DELE for it and still report the 451, not the
    // outcome of the deletion.
    QTest::newRow("a 451 after the data deletes what the server may have kept, still connected")
        << QByteArray("STOR") << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("150 Ok to send data.");
               s.ReceiveUpload();
               s.Reply("451 Local error in processing.");
           })
        << "Put" << 451 << "Local error in processing.\n" << true << upToStor + QList<QByteArray>{"DELE name"};
    QTest::newRow("a 552 while the data flows deletes what the server may have kept, still connected")
        << QByteArray("STOR") << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("150 Ok to send data.");
               s.ReceiveUpload();
               s.Reply("552 Exceeded storage allocation.");
           })
        << "Put" << 552 << "Exceeded storage allocation.\n" << true << upToStor + QList<QByteArray>{"DELE name"};
    // clang-format on
}

// Runs the three steps until one throws and then checks step, code, text, connection state and
// commands. An exception of a type other than EIdReplyRFCError is not caught here and fails the
// row.
void TestFtpClient::refusalsShowTheServersTextAndLeaveTheRightState()
{
    QFETCH(QByteArray, verb);
    QFETCH(Handler, handler);
    QFETCH(QString, failingStep);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, connectedAfter);
    QFETCH(QList<QByteArray>, commands);
    // A client still connected sends QUIT in the Disconnect below; one that was dropped must send
    // nothing more. The row for a 550 on CWD thus ends as the login, "CWD /d/" and "QUIT", while
    // the 421 greeting row keeps its empty list.
    if (connectedAfter)
        commands << "QUIT"; // the Disconnect below

    ScriptedFtpServer server;
    // An empty verb stands for the greeting, so one call serves both kinds of row.
    server.On(verb, handler);
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    QString failedAt;
    try {
        failedAt = QStringLiteral("Connect");
        ftp.Connect();
        failedAt = QStringLiteral("ChangeDir");
        ftp.ChangeDir(QStringLiteral("/d/"));
        failedAt = QStringLiteral("Put");
        ftp.Put(m_file, QStringLiteral("name"));
        QFAIL("the refusal was not reported");
    } catch (const EIdReplyRFCError& e) {
        QCOMPARE(failedAt, failingStep);
        QCOMPARE(e.ErrorCode(), code);
        QCOMPARE(e.Message(), message);
    }
    QCOMPARE(ftp.Connected(), connectedAfter);
    ftp.Disconnect();
    QCOMPARE(server.Commands(), commands);
}

// Rows vary how a reply is laid out and how it is cut into packets, while its meaning stays a
// normal login.
void TestFtpClient::repliesOfEveryShapeAreRead_data()
{
    QTest::addColumn<Handler>("greeting");
    QTest::addColumn<Handler>("userReply");

    const Handler plainGreeting = Replies("220 Ready.\r\n");
    // A reply that opens with "220-" runs until a line with the same code followed by a space. The
    // line " 230 not a code" starts with a space and is therefore text, although it holds three
    // digits.
    const QByteArray multiLineGreeting =
        "220-Welcome to the publishing server.\r\n220-Uploads go to /httpdocs.\r\n 230 not a code\r\n"
        "220 Ready.\r\n";
    // The second line carries "150 " after its "331-" prefix, so a reader that looks for a code
    // anywhere but at the start of the line would misread it.
    const QByteArray multiLineUserReply =
        "331-Password required for quellar.\r\n331-150 lines inside are text.\r\n331 Send it.\r\n";

    QTest::newRow("a multi-line greeting")
        << Replies(multiLineGreeting) << Replies("331 Password.\r\n");
    QTest::newRow("a multi-line greeting sent one byte at a time")
        << RepliesByteByByte(multiLineGreeting) << Replies("331 Password.\r\n");
    QTest::newRow("a multi-line reply to USER sent one byte at a time")
        << plainGreeting << RepliesByteByByte(multiLineUserReply);
    // Both replies are in one send, so the client must pass over the 120 and take the 220 as the
    // greeting without losing bytes it has already received.
    QTest::newRow("a preliminary 120 before the greeting")
        << Replies("120 Service ready in 1 minute.\r\n220 Ready.\r\n") << Replies("331 Password.\r\n");
    QTest::newRow("replies ended by a line feed alone")
        << Replies("220-Hello\n220 Ready.\n") << Replies("331 Password.\n");
}

// The exact command list is the proof: a reply ended too early would leave lines behind that could
// be taken as the answer to a later command.
void TestFtpClient::repliesOfEveryShapeAreRead()
{
    QFETCH(Handler, greeting);
    QFETCH(Handler, userReply);
    ScriptedFtpServer server;
    server.OnGreeting(greeting);
    server.On("USER", userReply);
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    ftp.Connect();
    ftp.ChangeDir(QStringLiteral("/httpdocs/quellar/"));
    ftp.Disconnect();
    const QList<QByteArray> expected = Login() + QList<QByteArray>{"CWD /httpdocs/quellar/", "QUIT"};
    QCOMPARE(server.Commands(), expected);
}

// A usable reply names six numbers from 0 to 255, four for the address and two for the port, which
// is the fifth times 256 plus the sixth. "0,0" gives 0 * 256 + 0 = 0, which is no port to connect
// to.
void TestFtpClient::unusablePasvRepliesStopBeforeStor_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("no numbers") << QByteArray("227 Entering Passive Mode.\r\n");
    QTest::newRow("five numbers") << QByteArray("227 Entering Passive Mode (127,0,0,1,4).\r\n");
    QTest::newRow("a number above 255") << QByteArray("227 Entering Passive Mode (127,0,0,1,256,4).\r\n");
    QTest::newRow("port zero") << QByteArray("227 Entering Passive Mode (127,0,0,1,0,0).\r\n");
}

// Put is called without ChangeDir, so no CWD is expected. The QUIT at the end shows that a bad
// PASV reply costs the upload but not the control connection.
void TestFtpClient::unusablePasvRepliesStopBeforeStor()
{
    QFETCH(QByteArray, reply);
    ScriptedFtpServer server;
    server.On("PASV", Replies(reply));
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    ftp.Connect();
    QVERIFY_THROWS_EXCEPTION(EIdFTPProtocolError, ftp.Put(m_file, QStringLiteral("name")));
    ftp.Disconnect();
    const QList<QByteArray> expected = Login() + QList<QByteArray>{"PASV", "QUIT"};
    QCOMPARE(server.Commands(), expected);
}

void TestFtpClient::dataConnectionGoesToTheControlPeerWhateverPasvNames()
{
    // The scripted server listens on 127.0.0.1 only, so following the named 127.0.0.2 would be
    // refused, and a test that goes wrong still sends nothing off this machine.
    ScriptedFtpServer server;
    // The reply names an address other than that of the control connection. The upload arrives
    // only if the client takes the port from the reply and the address from its control peer.
    server.On("PASV", [](ScriptedFtpServer::Session& s) { s.ReplyPassive("127,0,0,2"); });
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    ftp.Connect();
    ftp.Put(m_file, QStringLiteral("name"));
    ftp.Disconnect();
    QCOMPARE(server.Uploaded(), m_content);
}

// Unlike a refusal by reply code, a lost connection must leave the client disconnected, with its
// own exception type. The final check makes sure the transfer was under way, with at least 65,536
// bytes received, when the server went.
void TestFtpClient::serverClosingDuringTheTransferIsReported()
{
    // Larger than the socket buffers, so that the client is still sending when the server goes.
    const QByteArray large(8 * 1024 * 1024, 'r');
    WriteAll(m_file, large);

    ScriptedFtpServer server;
    server.On("STOR", [](ScriptedFtpServer::Session& s) {
        s.Reply("150 Ok to send data.");
        s.DropDuringUpload(64 * 1024);
    });
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    ftp.Connect();
    QVERIFY_THROWS_EXCEPTION(EIdConnClosedGracefully, ftp.Put(m_file, QStringLiteral("name")));
    QVERIFY(!ftp.Connected());
    QVERIFY(server.Uploaded().size() >= 64 * 1024);
}

// The rows stop the server at different points: before a reply, between its lines, inside a line,
// and with the data connection open but unread.
void TestFtpClient::stallsPastTheReadTimeoutAreReported_data()
{
    QTest::addColumn<QByteArray>("verb"); // empty: the greeting
    QTest::addColumn<Handler>("handler");
    QTest::addColumn<QString>("failingStep");

    QTest::newRow("no greeting at all")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) { s.Stall(); }) << "Connect";
    QTest::newRow("a greeting that stops after its first line")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) {
               s.Send("220-Welcome\r\n");
               s.Stall();
           })
        << "Connect";
    QTest::newRow("a line that stops in its middle")
        << QByteArray("CWD") << Handler([](ScriptedFtpServer::Session& s) {
               s.Send("250 Direc");
               s.Stall();
           })
        << "ChangeDir";
    QTest::newRow("no reply to CWD")
        << QByteArray("CWD") << Handler([](ScriptedFtpServer::Session& s) { s.Stall(); })
        << "ChangeDir";
    // A line every 100 ms never leaves a gap as long as the 300 ms limit. The row passes only if
    // the limit covers the whole reply and is not restarted by each line.
    QTest::newRow("a greeting trickled a line at a time, each line in time but not the whole")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) { s.SendForever("220-line\r\n", 100); })
        << "Connect";
    // The same for complete replies: a preliminary 120 every 50 ms must not renew the time allowed
    // for the greeting.
    QTest::newRow("preliminary 120 replies without end before the greeting")
        << QByteArray() << Handler([](ScriptedFtpServer::Session& s) {
               s.SendForever("120 Service ready in 1 minute.\r\n", 50);
           })
        << "Connect";
    // Here the client is blocked in sending, not in reading, and the same EIdReadTimeout is still
    // expected.
    QTest::newRow("a data connection that the server never reads")
        << QByteArray("STOR") << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("150 Ok to send data.");
               s.HoldUploadUnread();
           })
        << "Put";
}

void TestFtpClient::stallsPastTheReadTimeoutAreReported()
{
    QFETCH(QByteArray, verb);
    QFETCH(Handler, handler);
    QFETCH(QString, failingStep);
    // Far larger than the socket buffers, so that a server that never reads stops the sending.
    WriteAll(m_file, QByteArray(32 * 1024 * 1024, 'r'));
    ScriptedFtpServer server;
    server.On(verb, handler);
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);
    // Must follow Configure, which sets 5000 ms; with that value the upper bound of 3000 ms below
    // could not be met.
    ftp.SetReadTimeout(300);

    QElapsedTimer elapsed;
    elapsed.start();
    const StepFailure failure = RunUploadUntil<EIdReadTimeout>(ftp, m_file);
    QCOMPARE(failure.step, failingStep);
    QCOMPARE(failure.message, QStringLiteral("Read timed out."));
    // The lower bound lies a little under the 300 ms limit to allow for timer inaccuracy, and
    // shows that the client did wait. The upper one leaves room for the login and for slow
    // machines.
    QVERIFY(elapsed.elapsed() >= 250);
    QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!ftp.Connected());
}

// Interrupt is called from a second thread while this one is blocked inside the client, and must
// surface here as EAbort at the stalled step.
void TestFtpClient::anInterruptEndsTheSameStallsAtOnce()
{
    QFETCH(QByteArray, verb);
    QFETCH(Handler, handler);
    QFETCH(QString, failingStep);
    WriteAll(m_file, QByteArray(32 * 1024 * 1024, 'r'));
    ScriptedFtpServer server;
    server.On(verb, handler);
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);
    // With a minute allowed for reading, a run that ends within the bound below can only have been
    // ended by the interrupt.
    ftp.SetReadTimeout(60'000);

    QElapsedTimer elapsed;
    elapsed.start();
    std::thread interrupter([&ftp] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ftp.Interrupt();
    });
    const StepFailure failure = RunUploadUntil<EAbort>(ftp, m_file);
    // Joined before the checks, because a failing check returns from the function, and destroying
    // a thread that is still joinable ends the whole program. The thread also holds a reference to
    // ftp.
    interrupter.join();
    QCOMPARE(failure.step, failingStep);
    // Far below the read time-out; after STOR the grace for the deletion is spent on a server
    // that never answers.
    QVERIFY2(elapsed.elapsed() < 300 + TIdFTP::CancelGraceMs + 1500, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!ftp.Connected());
}

// The file is small, so at 300 ms the data has been sent and the client is waiting for the 226,
// which the server holds back for 1000 ms. By then the server has the whole file, so an aborted
// Put must still remove it.
void TestFtpClient::anInterruptWhileTheServerConfirmsStillDeletesTheFile()
{
    WriteAll(m_file, "report\r\n");
    ScriptedFtpServer server;
    // The confirmation comes a second late, within the grace of the clean-up.
    server.On("STOR", [](ScriptedFtpServer::Session& s) {
        s.Reply("150 Ok to send data.");
        s.ReceiveUpload();
        s.Pause(1000);
        s.Reply("226 Transfer complete.");
    });
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);
    ftp.SetReadTimeout(60'000);
    // Connecting before the thread starts makes the 300 ms count from about the start of Put, so
    // that the interrupt falls into the server's pause and not into the login.
    ftp.Connect();
    std::thread interrupter([&ftp] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ftp.Interrupt();
    });
    QVERIFY_THROWS_EXCEPTION(EAbort, ftp.Put(m_file, QStringLiteral("name")));
    interrupter.join();
    const QList<QByteArray> commands = server.Commands();
    // Guards the start index of the next line, which would be negative with fewer than two
    // commands, and prints the count on failure.
    QVERIFY2(commands.size() >= 2, qPrintable(QString::number(commands.size())));
    QCOMPARE(commands.mid(commands.size() - 2), (QList<QByteArray>{"STOR name", "DELE name"}));
}

// One row strains the number of lines, the other their size. Neither line can end the reply: the
// first has a hyphen after its code, the second starts with a space.
void TestFtpClient::endlessRepliesAreInvalidWithinTheirBounds_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("a greeting of short lines without end") << QByteArray("220-\r\n");
    QTest::newRow("a greeting of 60 kB lines without end") << " " + QByteArray(60000, 'x') + "\r\n";
}

void TestFtpClient::endlessRepliesAreInvalidWithinTheirBounds()
{
    QFETCH(QByteArray, line);
    ScriptedFtpServer server;
    // The line is captured by value, so the handler keeps its own copy for as long as it goes on
    // sending.
    server.OnGreeting([line](ScriptedFtpServer::Session& s) {
        s.Send("220-Welcome\r\n");
        s.SendForever(line);
    });
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    // Taken just before Connect so that memory used earlier is not counted against this reply.
    const qint64 peakBefore = PeakResidentBytes();
    try {
        ftp.Connect();
        QFAIL("the endless greeting was taken");
    } catch (const EIdFTPProtocolError& e) {
        // The error quotes the first line alone, so the message stays short however much was
        // received. The read time-out is still the 5000 ms of Configure, so the client's bounds
        // have to stop the reply before that runs out.
        QCOMPARE(e.Message(), QStringLiteral("The server sent an invalid FTP reply: \"220-Welcome\""));
    }
    QVERIFY(!ftp.Connected());
    const qint64 growth = PeakResidentBytes() - peakBefore;
    // At 60,003 bytes a line, 64 MiB is about 1118 lines, so a client that kept an endless reply
    // would soon pass this.
    QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
}

// The expected numbers are the Winsock error codes, and the message repeats the number before its
// text.
void TestFtpClient::failedConnectionsGiveSocketErrors_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message");
    QTest::newRow("a closed port is a refused connection")
        << "127.0.0.1" << 10061 << "Socket Error # 10061\nConnection refused.";
    // Names that need no name server, so that nothing leaves this machine.
    QTest::newRow("a host name with a NUL is not found")
        << QStringLiteral("127.0.0.1%1.example").arg(QChar(0)) << 11001
        << "Socket Error # 11001\nHost not found.";
}

void TestFtpClient::failedConnectionsGiveSocketErrors()
{
    QFETCH(QString, host);
    QFETCH(int, number);
    QFETCH(QString, message);
    TIdFTP ftp;
    ftp.SetHost(host);
    ftp.SetPort(ClosedLoopbackPort());
    try {
        ftp.Connect();
        QFAIL("the failed connection was not reported");
    } catch (const EIdSocketError& e) {
        QCOMPARE(e.Number(), number);
        QCOMPARE(e.Message(), message);
    }
    QVERIFY(!ftp.Connected());
}

// Covers the limit on connecting, which is separate from the read time-out and gives a socket
// error instead of EIdReadTimeout. The default is checked first, before the test replaces it with
// 300 ms.
void TestFtpClient::aConnectAttemptWithoutAnswerEndsAtTheTimeOut()
{
    const SilentListener silent(SilentListener::DroppingConnects);
    TIdFTP ftp;
    QCOMPARE(ftp.ConnectTimeout(), 21'000);
    ftp.SetHost(QStringLiteral("127.0.0.1"));
    ftp.SetPort(silent.Port());
    ftp.SetConnectTimeout(300);
    try {
        ftp.Connect();
        QFAIL("the connection attempt did not time out");
    } catch (const EIdSocketError& e) {
        QCOMPARE(e.Number(), 10060);
        QCOMPARE(e.Message(), QStringLiteral("Socket Error # 10060\nConnection timed out."));
    }
    QVERIFY(!ftp.Connected());
}

// The client is left without a host on purpose. The error has a type of its own, apart from the
// EIdSocketError of a failed connection.
void TestFtpClient::emptyHostIsRefusedBeforeConnecting()
{
    TIdFTP ftp;
    try {
        ftp.Connect();
        QFAIL("the empty host was not reported");
    } catch (const EIdHostRequired& e) {
        QCOMPARE(e.Message(), QStringLiteral("A Host is required"));
    }
    QVERIFY(!ftp.Connected());
}

namespace {

// Where a row puts its value: a setting, then Connect, or the argument of a step after it.
using ValueUse = std::function<void(TIdFTP& ftp, const QString& value, const QString& localFile)>;

// Sets the value before connecting, since the login is what uses it. It replaces the user name
// given by Configure.
void AsUsername(TIdFTP& ftp, const QString& value, const QString&)
{
    ftp.SetUsername(value);
    ftp.Connect();
}

void AsPassword(TIdFTP& ftp, const QString& value, const QString&)
{
    ftp.SetPassword(value);
    ftp.Connect();
}

// Connects with the good settings first, so the refusal must come from ChangeDir and the login
// commands are still expected.
void AsDirectory(TIdFTP& ftp, const QString& value, const QString&)
{
    ftp.Connect();
    ftp.ChangeDir(value);
}

void AsRemoteName(TIdFTP& ftp, const QString& value, const QString& localFile)
{
    ftp.Connect();
    ftp.Put(localFile, value);
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template and has to be
// used at global scope. ValueUse is still visible here.
Q_DECLARE_METATYPE(ValueUse)

void TestFtpClient::lineBreaksAndNulAreRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<ValueUse>("use");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<QByteArray>>("commands");

    const QList<QByteArray> none;
    // The QUIT comes from the test's own Disconnect. It shows that the refused argument left the
    // connection usable.
    const QList<QByteArray> loggedIn = Login() + QList<QByteArray>{"QUIT"};
    QTest::newRow("a line feed in the user name") << ValueUse(AsUsername) << "quellar\nDELE x" << none;
    QTest::newRow("a carriage return in the password") << ValueUse(AsPassword) << "abc\rDELE x" << none;
    // The NUL is put in through arg because a plain literal streamed into a row is read as a C
    // string and would end at it, leaving just "abc".
    QTest::newRow("a NUL in the password")
        << ValueUse(AsPassword) << QStringLiteral("abc%1def").arg(QChar(0)) << none;
    // Sent as it is, this value would reach the server as two commands, "CWD /httpdocs/" and "RMD
    // /".
    QTest::newRow("a line break in the directory") << ValueUse(AsDirectory) << "/httpdocs/\r\nRMD /" << loggedIn;
    QTest::newRow("a line feed in the file name") << ValueUse(AsRemoteName) << "name\nDELE index.html" << loggedIn;
    QTest::newRow("a NUL in the file name")
        << ValueUse(AsRemoteName) << QStringLiteral("a%1b").arg(QChar(0)) << loggedIn;
}

void TestFtpClient::lineBreaksAndNulAreRefusedBeforeAnythingIsSent()
{
    QFETCH(ValueUse, use);
    QFETCH(QString, value);
    QFETCH(QList<QByteArray>, commands);
    ScriptedFtpServer server;
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    try {
        use(ftp, value, m_file);
        QFAIL("the value was sent");
    } catch (const EIdFTPInvalidArgument& e) {
        // The message must not repeat the refused value, which may itself be a password, nor the
        // password set by Configure.
        QVERIFY2(!e.Message().contains(value), qPrintable(e.Message()));
        QVERIFY2(!e.Message().contains(Password), qPrintable(e.Message()));
    }
    ftp.Disconnect();
    // Passes 0 for rows that are refused at the login settings and expect no command, and 1 for
    // rows that log in once.
    QCOMPARE(server.Commands(commands.isEmpty() ? 0 : 1), commands);
}

// The local file has to be opened before the server is asked for a data connection. The command
// list without PASV and the client still being connected both depend on that order.
void TestFtpClient::missingLocalFileIsReportedBeforePasv()
{
    ScriptedFtpServer server;
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);
    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));

    ftp.Connect();
    try {
        ftp.Put(missing, QString());
        QFAIL("the missing file was not reported");
    } catch (const EFOpenError& e) {
        QCOMPARE(e.Message(),
                 // The path as the system spells it.
                 QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(QDir::toNativeSeparators(missing)));
    }
    QVERIFY(ftp.Connected());
    ftp.Disconnect();
    QCOMPARE(server.Commands(), Login() << "QUIT");
}

// The second Connect throws and also drops the connection, so the third starts afresh. A single
// QUIT is expected for two logins, because the drop sends none; + binds tighter than <<, so "QUIT"
// is appended after both.
void TestFtpClient::connectOnAConnectedClientDropsItAndTheNextConnects()
{
    ScriptedFtpServer server;
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    ftp.Connect();
    QVERIFY_THROWS_EXCEPTION(EIdAlreadyConnected, ftp.Connect());
    QVERIFY(!ftp.Connected());
    ftp.Connect();
    ftp.Disconnect();
    QCOMPARE(server.Commands(2), Login() + Login() << "QUIT");
}

// The TYPE handler also closes the second session, so no QUIT is expected from the final
// Disconnect. The second Connect must notice that its old connection has ended and log in again
// instead of throwing EIdAlreadyConnected.
void TestFtpClient::connectAfterTheServerClosedTheIdleConnectionProceeds()
{
    ScriptedFtpServer server;
    server.On("TYPE", [](ScriptedFtpServer::Session& s) {
        s.Reply("200 Type set to I.");
        s.Close();
    });
    server.Start();
    TIdFTP ftp;
    Configure(ftp, server);

    ftp.Connect();
    // Without this wait the second Connect could run while the old connection is still open and be
    // refused as in the test above.
    server.Commands(1); // the server has closed its side
    ftp.Connect();
    ftp.Disconnect();
    QCOMPARE(server.Commands(2), Login() + Login());
}

// No window is needed, so a QCoreApplication is enough. The include below brings in the
// meta-object code that a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "test_ftp_client.moc"
