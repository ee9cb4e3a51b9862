/*
 * Runs the FTP client over explicit TLS against servers on the loopback address and checks what
 * arrives, what error comes back when it fails, and which commands the server got before that.
 * ConfigureTls fills in a client, Connect negotiates TLS and logs in, and the tests compare the
 * text from FailureOf, the files in the upload folder and the server's command log. Some servers
 * behave well and prove the transfers; others are told to misbehave at one chosen step. The
 * certificates are made once in initTestCase and shared, while the local report file is removed
 * before each row.
 */
#include "app/logic/Publishing.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/FtpPublisher.h"
#include "tests/fixtures/ftp/PyFtpServer.h"
#include "tests/fixtures/ftp/ScriptedFtpServer.h"
#include "tests/fixtures/ftp/VsftpdServer.h"
#include "tests/fixtures/tls/TestPki.h"
#include "tests/fixtures/tls/TlsFtpScript.h"
#include "tests/support/FailureOf.h"
#include "tests/support/FileContents.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ResourceUse.h"

#include <QtTest>

#include <functional>
#include <memory>

using Handler = ScriptedFtpServer::Handler;
// Lets a Handler travel in a test column and through QFETCH. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Handler)

namespace {

const QString ScriptedPassword = QStringLiteral("segredo-tls-42");

// The system's words for a file that is not there: strerror's on Linux; on Windows, the system's own
// text for ERROR_FILE_NOT_FOUND, which Qt's file error gives.
QString NoSuchFileText()
{
#ifdef Q_OS_WIN
    QFile missing(QStringLiteral("C:/quellar-no-such-file"));
    missing.open(QIODevice::ReadOnly);
    return missing.errorString();
#else
    return QStringLiteral("No such file or directory");
#endif
}

// Every byte value, and more than one TLS record and one read of the file.
QByteArray BinaryReport(int size)
{
    QByteArray bytes(size, '\0');
    // 7 is odd, so i * 7 takes all 256 byte values in each block of 256, and i / 256 shifts each
    // block by one against the last: byte 0 is 0, byte 256 is 1793 & 0xff = 1. Neighbouring blocks
    // therefore differ, and swapping them would show.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xff);
    return "01/03/2018;EQUIPE;JOSÉ;2\r\n\n\r\x1a" + bytes;
}

// Only sets the client up; the connection starts with Connect. An empty caFile leaves it to the
// system's store to decide which CAs count.
void ConfigureTls(TIdFTP& ftp, const QString& host, quint16 port, const QString& user,
                  const QString& password, const QString& caFile)
{
    ftp.SetHost(host);
    ftp.SetPort(port);
    ftp.SetUsername(user);
    ftp.SetPassword(password);
    ftp.SetUseTLS(utUseExplicitTLS);
    ftp.SetTlsCaFile(caFile);
    // A test that wants another limit must set it after this call, which would otherwise put 5000
    // back.
    ftp.SetReadTimeout(5000);
}

// A TLS server of a test's own, started for one row, and what the test needs of it.
struct TlsServer {
    // A pointer to void holds either kind of server and still destroys the right one, since the
    // shared_ptr remembers the deleter it was made with.
    std::shared_ptr<void> running; // the server, stopped with the last copy
    QString error;                 // why it did not start; empty when it runs
    quint16 port = 0;
    QString user;
    QString password;
    QString uploadDir;
    // It is the function itself that is unset for a server without a log, so test it before
    // calling; calling an unset std::function throws.
    std::function<QList<QByteArray>()> commands; // the commands it logged; empty when it logs none
};
using StartTlsServer = std::function<TlsServer(const TestPki& pki)>;

} // namespace

Q_DECLARE_METATYPE(StartTlsServer)

class TestFtpTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void uploadArrivesByteForByteOverTls_data();
    void uploadArrivesByteForByteOverTls();
    void certificateIsCheckedBeforeTheLogin_data();
    void certificateIsCheckedBeforeTheLogin();
    void unusableCaFileIsReportedBeforeConnecting_data();
    void unusableCaFileIsReportedBeforeConnecting();
    void serversThatDoNotCompleteTlsHearNothingButAuthTls_data();
    void serversThatDoNotCompleteTlsHearNothingButAuthTls();
    void dataConnectionBrokenMidwayLeavesNoFileUnderTheName();
    void aFloodOfSessionTicketsKeepsOneSession();
    void aRefusedDataCertificateShowsOurRefusal_data();
    void aRefusedDataCertificateShowsOurRefusal();

private:
    std::unique_ptr<TestPki> m_pki;
    QTemporaryDir m_local;
    QString m_report;
};

void TestFtpTls::initTestCase()
{
    m_pki = std::make_unique<TestPki>();
    QVERIFY2(m_pki->IsReady(), qPrintable(m_pki->ErrorString()));
    QVERIFY(m_local.isValid());
    m_report = m_local.filePath(QStringLiteral("relatorio.txt"));
}

void TestFtpTls::init()
{
    // No row can then upload a report that an earlier one left. The result is ignored because
    // there may be nothing to remove.
    QFile::remove(m_report);
}

void TestFtpTls::uploadArrivesByteForByteOverTls_data()
{
    QTest::addColumn<StartTlsServer>("start");
    QTest::addColumn<QList<QByteArray>>("commands"); // what the server logged; empty: it logs nothing
    const StartTlsServer pyftpdlib = [](const TestPki& pki) {
        // The lambda that reads the log holds a copy of this pointer too, so the server runs as
        // long as the TlsServer or a copy of its commands function lives.
        auto server = std::make_shared<PyFtpServer>(
            PyFtpServerOptions{pki.Certificate(QStringLiteral("server")), pki.Key(QStringLiteral("server"))});
        return TlsServer{server, server->IsRunning() ? QString() : server->ErrorString(), server->Port(),
                         server->User(), server->Password(), server->UploadDir(),
                         [server] { return server->Commands(); }};
    };
    const StartTlsServer vsftpd = [](const TestPki& pki) {
        auto server = std::make_shared<VsftpdServer>(pki.Certificate(QStringLiteral("server")),
                                                     pki.Key(QStringLiteral("server")));
        // The last member stays unset: there is no command log here, and the test compares only
        // the stored files.
        return TlsServer{server, server->IsRunning() ? QString() : server->ErrorString(), server->Port(), server->User(), server->Password(), server->UploadDir(), {}};
    };
    // One login serves both uploads: PROT P is settled once, before any data connection, and each
    // file then has its own PASV and STOR. The log shows the password masked.
    const QList<QByteArray> logged{
        "AUTH TLS", "USER quellar", "PASS ******", "PBSZ 0", "PROT P", "TYPE I",
        "CWD /httpdocs/quellar/", "PASV", "STOR 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
        "PASV", "STOR segundo", "QUIT"};
    QTest::newRow("pyftpdlib requiring TLS on the control and the data connections") << pyftpdlib << logged;
    QTest::newRow("vsftpd requiring data connections to resume the control connection's session")
        << vsftpd << QList<QByteArray>();
}

void TestFtpTls::uploadArrivesByteForByteOverTls()
{
    QFETCH(StartTlsServer, start);
    QFETCH(QList<QByteArray>, commands);
    // This has to stay a named variable: a temporary would stop the server before the client
    // connects.
    const TlsServer server = start(*m_pki);
    QVERIFY2(server.error.isEmpty(), qPrintable(server.error));
    TIdFTP ftp;
    ConfigureTls(ftp, QStringLiteral("127.0.0.1"), server.port, server.user, server.password, m_pki->CaFile());
    const QString uploadDir = server.uploadDir;

    // Two data connections in one session: each must resume a session the server knows.
    const QByteArray first = BinaryReport(2 * 1024 * 1024 + 5);
    const QByteArray second("segundo\r\n");
    QFile file(m_report);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(first);
    file.close();
    ftp.Connect();
    ftp.ChangeDir(UploadDirectory);
    ftp.Put(m_report, QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    // The second report goes through the same local file, so the stored names come from Put's
    // second argument, and the shorter text must replace the longer one completely.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(second);
    file.close();
    ftp.Put(m_report, QStringLiteral("segundo"));
    // Disconnecting first puts QUIT in the server's log before the log is compared.
    ftp.Disconnect();

    QCOMPARE(ReadAll(uploadDir + QStringLiteral("/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")), first);
    QCOMPARE(ReadAll(uploadDir + QStringLiteral("/segundo")), second);
    if (server.commands)
        QCOMPARE(server.commands(), commands);
}

void TestFtpTls::certificateIsCheckedBeforeTheLogin_data()
{
    // clang-format off
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("withCaFile");
    QTest::addColumn<QString>("message"); // empty: accepted

    QTest::newRow("the host name localhost is checked against the certificate's DNS name")
        << "server" << "localhost" << true << "";
    QTest::newRow("a certificate for another host, checked against the address 127.0.0.1")
        << "other-host" << "127.0.0.1" << true << "TLS: the server's certificate names another host";
    QTest::newRow("a certificate for another host, checked against the name localhost")
        << "other-host" << "localhost" << true << "TLS: the server's certificate names another host";
    QTest::newRow("an expired certificate")
        << "expired" << "127.0.0.1" << true << "TLS: the server's certificate has expired";
    QTest::newRow("a certificate from an unknown CA")
        << "unknown-ca" << "127.0.0.1" << true << "TLS: the server's certificate is not trusted";
    // The certificate is the same good one as in the first row; only the missing CA file makes it
    // fail.
    QTest::newRow("without a CA file the system's store decides, and it knows no test CA")
        << "server" << "127.0.0.1" << false << "TLS: the server's certificate is not trusted";
    // clang-format on
}

void TestFtpTls::certificateIsCheckedBeforeTheLogin()
{
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(bool, withCaFile);
    QFETCH(QString, message);
    PyFtpServer server(PyFtpServerOptions{m_pki->Certificate(certificate), m_pki->Key(certificate)});
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorString()));
    TIdFTP ftp;
    ConfigureTls(ftp, host, server.Port(), server.User(), server.Password(),
                 withCaFile ? m_pki->CaFile() : QString());

    // FailureOf gives the error's text, or an empty one when nothing is thrown, so a row with an
    // empty message also proves that Connect succeeded.
    QCOMPARE(FailureOf([&] { ftp.Connect(); }), message);
    if (!message.isEmpty()) {
        QVERIFY(!ftp.Connected());
        // The whole log is compared: after a refused certificate the server must have seen neither
        // the user name nor the password.
        QCOMPARE(server.Commands(), QList<QByteArray>{"AUTH TLS"});
    } else {
        ftp.Disconnect();
        // value(1) gives an empty array when there is no second command, so a short log fails the
        // comparison instead of reading past the end.
        QCOMPARE(server.Commands().value(1), QByteArray("USER quellar"));
    }
}

void TestFtpTls::unusableCaFileIsReportedBeforeConnecting_data()
{
    // clang-format off
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("a CA file that does not exist")
        << "missing.pem"
        << "TLS: the CA file \"%1\" cannot be read (" + NoSuchFileText() + ")";
    QTest::newRow("a CA file without a certificate")
        << "notes.txt" << "TLS: the CA file \"%1\" holds no certificate";
    // clang-format on
}

void TestFtpTls::unusableCaFileIsReportedBeforeConnecting()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    const QString path = m_local.filePath(file);
    QFile notes(m_local.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a certificate\n");
    notes.close();

    // Nothing listens on the port: a connection attempt would end in "Connection refused".
    TIdFTP ftp;
    ConfigureTls(ftp, QStringLiteral("127.0.0.1"), ClosedLoopbackPort(), QStringLiteral("quellar"),
                 ScriptedPassword, path);
    // The path as the system spells it.
    QCOMPARE(FailureOf([&] { ftp.Connect(); }), message.arg(QDir::toNativeSeparators(path)));
}

void TestFtpTls::serversThatDoNotCompleteTlsHearNothingButAuthTls_data()
{
    QTest::addColumn<Handler>("authReply");
    QTest::addColumn<QString>("message");

    // The refusal comes back as the reply's text without its code, ending in a line break.
    QTest::newRow("a server without TLS support refuses AUTH TLS")
        << Handler([](ScriptedFtpServer::Session& s) { s.Reply("502 Command not implemented."); })
        << "Command not implemented.\n";
    QTest::newRow("a server that closes the connection right after agreeing")
        << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("234 Proceed with negotiation.");
               s.Close();
           })
        << "TLS: the server closed the connection during the handshake";
    QTest::newRow("a server that closes the connection half-way through its hello")
        << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("234 Proceed with negotiation.");
               s.Pause(100);
               // A handshake record that announces 122 bytes and brings 6 of them.
               s.Send(QByteArray("\x16\x03\x03\x00\x7a\x02\x00\x00\x76\x03\x03", 11));
               s.Pause(100);
               s.Close();
           })
        << "TLS: the server closed the connection during the handshake";
    QTest::newRow("a server that goes on in the clear after agreeing")
        << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("234 Proceed with negotiation.");
               // Without the pause the 230 could reach the client in the same read as the 234,
               // which is the case of the next row and has another message.
               s.Pause(100);
               s.Reply("230 Logged in, no password needed.");
           })
        << "TLS: the handshake failed (wrong version number)";
    QTest::newRow("clear text that comes with the agreement")
        << Handler([](ScriptedFtpServer::Session& s) {
               // One Send carries both replies, so the second can already be there when the client
               // turns to TLS. Text received before the handshake must not count as part of the
               // encrypted session.
               s.Send("234 Proceed with negotiation.\r\n230 Logged in.\r\n");
           })
        << "TLS: the server sent clear text after agreeing to TLS";
    QTest::newRow("a server that agrees and never answers the handshake")
        << Handler([](ScriptedFtpServer::Session& s) {
               s.Reply("234 Proceed with negotiation.");
               s.Stall();
           })
        << "Read timed out.";
}

void TestFtpTls::serversThatDoNotCompleteTlsHearNothingButAuthTls()
{
    QFETCH(Handler, authReply);
    QFETCH(QString, message);
    ScriptedFtpServer server;
    server.On("AUTH", authReply);
    server.Start();
    TIdFTP ftp;
    ConfigureTls(ftp, QStringLiteral("127.0.0.1"), server.Port(), QStringLiteral("quellar"),
                 ScriptedPassword, m_pki->CaFile());
    // The row that stalls waits this limit out in full, so it is shorter than the 5000 of
    // ConfigureTls and has to be set after that call.
    ftp.SetReadTimeout(500);

    QCOMPARE(FailureOf([&] { ftp.Connect(); }), message);
    QVERIFY(!ftp.Connected());
    // After AUTH TLS only the client's TLS bytes may follow: no command, no password, no QUIT.
    const QList<QByteArray> commands = server.Commands();
    QVERIFY(!commands.isEmpty());
    QCOMPARE(commands.first(), QByteArray("AUTH TLS"));
    // The log can hold the client's handshake bytes as lines, so the rest is searched for
    // forbidden words and not compared with a fixed list.
    for (const QByteArray& line : commands.mid(1)) {
        QVERIFY2(!line.contains("USER") && !line.contains("QUIT"), line.constData());
        QVERIFY(!line.contains(ScriptedPassword.toUtf8()));
    }
}

void TestFtpTls::dataConnectionBrokenMidwayLeavesNoFileUnderTheName()
{
    // The server resets the data connection after 64 KiB and calls the transfer complete, as
    // pyftpdlib calls any upload that ends; the client, which saw the reset, must not.
    PyFtpServerOptions options{m_pki->Certificate(QStringLiteral("server")),
                               m_pki->Key(QStringLiteral("server"))};
    // That is 65,536 of the 16,777,216 bytes written below, so the cut falls early in the
    // transfer.
    options.CutDataAfter = 64 * 1024;
    PyFtpServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorString()));
    QFile file(m_report);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(16 * 1024 * 1024, 'r')); // far beyond the socket buffers
    file.close();
    FtpPublisher publisher;
    // A reference to the client the publisher itself uses, so these settings apply to
    // UploadReport.
    TIdFTP& ftp = publisher.Client();
    ConfigureTls(ftp, QStringLiteral("127.0.0.1"), server.Port(), server.User(), server.Password(),
                 m_pki->CaFile());
    const QString name = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

    const QString message = FailureOf([&] { UploadReport(publisher, m_report, name); });
    // Only the start is compared, since the error number differs between systems.
    QVERIFY2(message.startsWith(QStringLiteral("Socket Error # ")), qPrintable(message));
    QVERIFY(!message.contains(server.Password()));
    QVERIFY(!ftp.Connected());
    QCOMPARE(QDir(server.UploadDir()).entryList(QDir::Files), QStringList());
    const QList<QByteArray> commands = server.Commands();
    // The empty folder alone would not show that the client asked for the partial file to be
    // deleted.
    QVERIFY2(commands.contains("DELE " + name.toUtf8()), commands.join(' ').constData());
}

void TestFtpTls::aFloodOfSessionTicketsKeepsOneSession()
{
    // 50,000 tickets after the control connection's handshake, read while the client waits for
    // the reply to USER; kept, they held 67 MB of heap.
    TlsFtpScriptOptions options;
    options.certificate = m_pki->Certificate(QStringLiteral("server"));
    options.key = m_pki->Key(QStringLiteral("server"));
    options.tickets = 50'000;
    TlsFtpScript server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorString()));
    WriteAll(m_report, "01/03/2018;EQUIPE;JOSE;2\r\n");
    TIdFTP ftp;
    ConfigureTls(ftp, QStringLiteral("127.0.0.1"), server.Port(), QStringLiteral("quellar"), ScriptedPassword,
                 m_pki->CaFile());
    // Raised from 5000 so that a slow machine can get through all the tickets before the reply to
    // USER.
    ftp.SetReadTimeout(60'000);
    const qint64 before = HeapBytesInUse();
    ftp.Connect();
    // Measured before Put, so the upload's own buffers do not count.
    const qint64 growth = HeapBytesInUse() - before;
    // The session kept still serves the next connection.
    ftp.Put(m_report, QStringLiteral("nome"));
    ftp.Disconnect();
    // 4 MiB over 50,000 tickets is about 84 bytes each, against some 1,300 when all of them were
    // kept, so the check fails if tickets pile up.
    QVERIFY2(growth < 4 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more while connected").arg(growth)));
    // No CWD appears because this test calls Put without ChangeDir.
    QCOMPARE(server.Commands(), (QList<QByteArray>{"AUTH TLS", "USER quellar", "PASS ******", "PBSZ 0", "PROT P", "TYPE I", "PASV", "STOR nome", "QUIT"}));
}

void TestFtpTls::aRefusedDataCertificateShowsOurRefusal_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("message");
    QTest::newRow("a data connection whose certificate names another host")
        << "other-host"
        << "TLS: the server's certificate names another host";
    QTest::newRow("a data connection whose certificate comes from an unknown CA")
        << "unknown-ca"
        << "TLS: the server's certificate is not trusted";
}

void TestFtpTls::aRefusedDataCertificateShowsOurRefusal()
{
    // The control connection's certificate is good; the server answers the refused data
    // handshake with 426 and a text of its own, which is not what went wrong.
    QFETCH(QString, certificate);
    QFETCH(QString, message);
    // The first certificate and key are for the control connection and the last two for the data
    // connection, so the login succeeds and only the transfer is refused.
    TlsFtpScript server({m_pki->Certificate(QStringLiteral("server")), m_pki->Key(QStringLiteral("server")), 2,
                         m_pki->Certificate(certificate), m_pki->Key(certificate)});
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorString()));
    WriteAll(m_report, "01/03/2018;EQUIPE;JOSE;2\r\n");
    FtpPublisher publisher;
    TIdFTP& ftp = publisher.Client();
    ConfigureTls(ftp, QStringLiteral("127.0.0.1"), server.Port(), QStringLiteral("quellar"), ScriptedPassword,
                 m_pki->CaFile());
    const QString name = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // The client's own reason must win over the 426 that arrives for the same failed transfer.
    QCOMPARE(FailureOf([&] { UploadReport(publisher, m_report, name); }), message);
    const QList<QByteArray> commands = server.Commands();
    // The deletion is asked for even though the data connection was refused before it could carry
    // the file.
    QVERIFY2(commands.contains("DELE " + name.toUtf8()), commands.join('|').constData());
}

QTEST_GUILESS_MAIN(TestFtpTls)
#include "test_ftp_tls.moc"
