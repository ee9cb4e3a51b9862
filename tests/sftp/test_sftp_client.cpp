#include "platform/ftp/IdExceptions.h"
#include "platform/sftp/SftpClient.h"
#include "tests/fixtures/sftp/OpenSshServer.h"
#include "tests/support/FailureOf.h"
#include "tests/support/FileContents.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SilentListener.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

const QString Folder = QStringLiteral("/httpdocs/quellar/");
const QString Name = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

void Configure(SftpClient& sftp, const OpenSshServer& server)
{
    sftp.SetHost(QStringLiteral("127.0.0.1"));
    sftp.SetPort(server.Port());
    sftp.SetUsername(server.User());
    sftp.SetPassword(server.Password());
    sftp.SetHostKeyFingerprint(server.Fingerprint());
    sftp.SetReadTimeout(10'000);
}

// Bytes that no two chunks share, so that a chunk sent twice or out of place shows.
QByteArray Numbered(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + 16);
    for (qint64 i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(i) + '\n';
    bytes.truncate(size);
    return bytes;
}

// What the server's log gained while action ran.
QByteArray LogDuring(const OpenSshServer& server, const std::function<void()>& action)
{
    const qsizetype before = server.Log().size();
    action();
    QThread::msleep(200); // sshd writes its last lines as the connection ends
    return server.Log().mid(before);
}

// The message of the failure an upload ends with, checked for the password; empty on success.
template <typename Failure>
QString UploadFailure(SftpClient& sftp, const QString& file, const QString& folder = Folder,
                      const SftpClient::TransferProgress& progress = {}, const QString& password = {})
{
    try {
        sftp.Upload(file, folder, Name, std::nullopt, progress);
    } catch (const Failure& failure) {
        if (!password.isEmpty() && failure.Message().contains(password))
            return QStringLiteral("the message shows the password: ") + failure.Message();
        return failure.Message();
    }
    return {};
}

// A peer on 127.0.0.1 that answers every connection with the bytes given, a piece every
// intervalMs (0: all at once), and then says nothing more until it is destroyed.
class ScriptedSshPeer {
public:
    ScriptedSshPeer(QByteArray bytes, qsizetype piece, int intervalMs)
        : m_bytes(std::move(bytes)), m_piece(piece), m_interval(intervalMs)
    {
        m_listener = loopback::Listen(m_port, 8, "scripted SSH peer");
        m_thread = std::thread([this] {
            loopback::AcceptUntilStopped(m_listener, m_stopping, [this](loopback::Socket client) {
                for (qsizetype at = 0; at < m_bytes.size() && !m_stopping; at += m_piece) {
                    const QByteArray piece = m_bytes.mid(at, m_piece);
                    if (loopback::Send(client, piece.constData(), piece.size()) != piece.size())
                        break;
                    if (m_interval > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(m_interval));
                }
                m_clients.push_back(client);
            });
        });
    }
    ~ScriptedSshPeer()
    {
        m_stopping = true;
        m_thread.join();
        for (loopback::Socket client : m_clients)
            loopback::Close(client);
        loopback::Close(m_listener);
    }
    ScriptedSshPeer(const ScriptedSshPeer&) = delete;
    ScriptedSshPeer& operator=(const ScriptedSshPeer&) = delete;

    quint16 Port() const { return m_port; }

private:
    QByteArray m_bytes;
    qsizetype m_piece;
    int m_interval;
    quint16 m_port = 0;
    loopback::Socket m_listener = loopback::NoSocket;
    std::vector<loopback::Socket> m_clients;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

} // namespace

class TestSftpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aPublicationArrivesByteForByteWithMode0644();
    void theHostKeyIsCheckedBeforeAnyLogin_data();
    void theHostKeyIsCheckedBeforeAnyLogin();
    void refusalsGiveMessagesOfOurOwn_data();
    void refusalsGiveMessagesOfOurOwn();
    void anExistingNameIsNeverOverwritten();
    void aCancelledUploadLeavesNothing_data();
    void aCancelledUploadLeavesNothing();
    void aServerThatNeverSendsItsBannerTimesOut();
    void aServerThatNeverFinishesTheKeyExchangeIsBounded_data();
    void aServerThatNeverFinishesTheKeyExchangeIsBounded();
    void aServerThatStopsReadingMidUploadTimesOut();
    void anInterruptEndsAWaitAtOnce_data();
    void anInterruptEndsAWaitAtOnce();
    void aPrivateKeyFileLogsIn_data();
    void aPrivateKeyFileLogsIn();
    void aServerThatAsksForThePasswordByPromptIsAnswered_data();
    void aServerThatAsksForThePasswordByPromptIsAnswered();
    void aPrivateKeyFileOthersMayReadIsRefusedBeforeConnecting();
    void withdrawRemovesTheFile();
    void theLinkNamesTheServerAndThePath();

private:
    std::unique_ptr<OpenSshServer> m_server;
    QTemporaryDir m_dir;
    QString m_file;
};

void TestSftpClient::initTestCase()
{
    // A strict umask, as some panels set: the client must give the file 0644 itself.
    OpenSshServer::Options options;
    options.umask = QStringLiteral("077");
    m_server = std::make_unique<OpenSshServer>(options);
    QVERIFY2(m_server->IsRunning(), qPrintable(m_server->ErrorString()));
    m_file = m_dir.filePath(QStringLiteral("relatorio.txt"));
}

void TestSftpClient::init()
{
    WriteAll(m_file, "Equipe;Profissional;01/03/2018;3\r\n");
}

void TestSftpClient::cleanup()
{
    m_server->ThawSessions();
    for (const QString& entry : Entries(m_server->UploadDir()))
        QFile::remove(m_server->UploadDir() + QLatin1Char('/') + entry);
}

void TestSftpClient::aPublicationArrivesByteForByteWithMode0644()
{
    // Larger than the client's buffer, so that its refills and the pipelined writes all show.
    const QByteArray content = Numbered(9 * 1024 * 1024 + 12345);
    WriteAll(m_file, content);
    SftpClient sftp;
    Configure(sftp, *m_server);
    QList<qint64> reported;
    const QByteArray log = LogDuring(*m_server, [&] {
        sftp.Upload(m_file, Folder, Name, std::nullopt, [&](qint64 sent, qint64 size) {
            reported << sent;
            return size == content.size();
        });
    });
    const QString stored = m_server->UploadDir() + QLatin1Char('/') + Name;
    QVERIFY(ReadAll(stored) == content);
    // The mode as the server's machine has it, read there: under Wine a file's Windows attributes
    // say nothing of group and others.
    const HostRun mode = RunHostProgram(QStringLiteral("/usr/bin/stat"),
                                        {QStringLiteral("-c"), QStringLiteral("%a"), HostPath(stored)});
    QVERIFY2(mode.Succeeded(), mode.errors.constData());
    QCOMPARE(mode.output.trimmed(), QByteArray("644"));
    QCOMPARE(reported.first(), 0);
    QCOMPARE(reported.last(), content.size());
    QVERIFY(std::is_sorted(reported.begin(), reported.end()));
    QVERIFY2(log.contains("Accepted password for quellar-sftp"), log.constData());
    QVERIFY2(Entries(m_server->UploadDir()) == QStringList{Name}, qPrintable(Entries(m_server->UploadDir()).join(',')));
}

void TestSftpClient::theHostKeyIsCheckedBeforeAnyLogin_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("knownHosts"); // "<server>" stands for the server's own line
    QTest::addColumn<bool>("accepted");
    const QString otherKey = QStringLiteral("SHA256:") + QString(43, QLatin1Char('A'));
    const QString otherLine = QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 "
                                             "AAAAC3NzaC1lZDI1NTE5AAAAIBTkrZcPgp781xXcQZi1wKF/pW1Pynpc1Ir16PYDbRhQ");
    QTest::newRow("the server's own fingerprint is accepted") << QStringLiteral("<server>") << QString() << true;
    QTest::newRow("another fingerprint is refused before the password is sent") << otherKey << QString() << false;
    QTest::newRow("a known_hosts file that holds the server's key is accepted")
        << QString() << QStringLiteral("# comment\n<server>\n") << true;
    QTest::newRow("a known_hosts file with another key for the server is refused")
        << QString() << otherLine << false;
    QTest::newRow("a known_hosts file without the server is refused")
        << QString() << QStringLiteral("[127.0.0.2]:22 ssh-ed25519 "
                                       "AAAAC3NzaC1lZDI1NTE5AAAAIBTkrZcPgp781xXcQZi1wKF/pW1Pynpc1Ir16PYDbRhQ\n")
        << false;
    QTest::newRow("a key that the known_hosts file revokes is refused, though another line holds it")
        << QString() << QStringLiteral("<server>\n@revoked <server>\n") << false;
    QTest::newRow("the right known_hosts file does not save a wrong fingerprint")
        << otherKey << QStringLiteral("<server>") << false;
}

void TestSftpClient::theHostKeyIsCheckedBeforeAnyLogin()
{
    QFETCH(QString, fingerprint);
    QFETCH(QString, knownHosts);
    QFETCH(bool, accepted);
    SftpClient sftp;
    Configure(sftp, *m_server);
    sftp.SetHostKeyFingerprint(fingerprint == QLatin1String("<server>") ? m_server->Fingerprint() : fingerprint);
    if (!knownHosts.isEmpty()) {
        const QString path = m_dir.filePath(QStringLiteral("known_hosts"));
        WriteAll(path, QString(knownHosts).replace(QLatin1String("<server>"), m_server->KnownHostsLine()).replace(QLatin1String("%1"), QString::number(m_server->Port())).toUtf8());
        sftp.SetKnownHostsFile(path);
    }
    QString message;
    const QByteArray log = LogDuring(*m_server, [&] {
        message = UploadFailure<ESftpHostKeyRefused>(sftp, m_file, Folder, {}, m_server->Password());
    });
    if (accepted) {
        QCOMPARE(message, QString());
        QVERIFY(QFile::exists(m_server->UploadDir() + QLatin1Char('/') + Name));
        return;
    }
    QVERIFY2(message.contains(m_server->Fingerprint()), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("ED25519")), qPrintable(message));
    // The server heard no user name and no password: the key exchange was all.
    QVERIFY2(!log.contains("password") && !log.contains("quellar-sftp") && !log.contains("Postponed"), log.constData());
    QVERIFY2(log.contains("Connection closed by 127.0.0.1") || log.contains("disconnect"), log.constData());
    QCOMPARE(Entries(m_server->UploadDir()), QStringList());
}

void TestSftpClient::refusalsGiveMessagesOfOurOwn_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("a wrong password is a refused login")
        << QStringLiteral("wrong-secret-77") << Folder
        << QStringLiteral("The server refused the login of user \"quellar-sftp\" with the password.");
    QTest::newRow("a missing folder is named")
        << QString() << QStringLiteral("/httpdocs/nao-existe/")
        << QStringLiteral("The folder /httpdocs/nao-existe/ does not exist on the server.");
    QTest::newRow("a folder the user may not write gives the server's status")
        << QString() << QStringLiteral("/")
        << QStringLiteral("The server refused to create /%1: Permission denied").arg(Name);
}

void TestSftpClient::refusalsGiveMessagesOfOurOwn()
{
    QFETCH(QString, password);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    SftpClient sftp;
    Configure(sftp, *m_server);
    if (!password.isEmpty())
        sftp.SetPassword(password);
    QCOMPARE(UploadFailure<Exception>(sftp, m_file, folder, {}, password.isEmpty() ? m_server->Password() : password),
             message);
    QCOMPARE(Entries(m_server->UploadDir()), QStringList());
}

void TestSftpClient::anExistingNameIsNeverOverwritten()
{
    const QString stored = m_server->UploadDir() + QLatin1Char('/') + Name;
    WriteAll(stored, "the earlier report");
    SftpClient sftp;
    Configure(sftp, *m_server);
    QCOMPARE(UploadFailure<ESftpStatusError>(sftp, m_file),
             QStringLiteral("The server refused to create %1%2: Failure").arg(Folder, Name));
    // Neither replaced nor removed by the clean-up: it was not ours.
    QCOMPARE(ReadAll(stored), QByteArray("the earlier report"));
}

void TestSftpClient::aCancelledUploadLeavesNothing_data()
{
    QTest::addColumn<qint64>("cancelAt"); // the first progress report at or past these bytes says stop
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::newRow("a cancel before the first byte connects to nothing") << qint64(0) << false;
    QTest::newRow("a cancel mid-upload removes the part") << qint64(1) << false;
    QTest::newRow("an interrupt from another thread mid-upload removes the part") << qint64(1) << true;
}

void TestSftpClient::aCancelledUploadLeavesNothing()
{
    QFETCH(qint64, cancelAt);
    QFETCH(bool, fromAnotherThread);
    WriteAll(m_file, Numbered(32 * 1024 * 1024));
    SftpClient sftp;
    Configure(sftp, *m_server);
    std::thread interrupter;
    bool cancelled = false;
    QElapsedTimer sinceCancel;
    const auto progress = [&](qint64 sent, qint64) {
        if (sent < cancelAt || cancelled)
            return true;
        cancelled = true;
        sinceCancel.start();
        if (!fromAnotherThread)
            return false;
        interrupter = std::thread([&sftp] { sftp.Interrupt(); });
        interrupter.join();
        return true;
    };
    const QByteArray log = LogDuring(*m_server, [&] {
        if (fromAnotherThread)
            QCOMPARE(UploadFailure<EAbort>(sftp, m_file, Folder, progress), QStringLiteral("Operation aborted"));
        else
            QCOMPARE(UploadFailure<EIdTransferCancelled>(sftp, m_file, Folder, progress),
                     QStringLiteral("The transfer was cancelled."));
    });
    QVERIFY(cancelled);
    // The clean-up stays within its grace (LogDuring's 200 ms for the log included).
    QVERIFY2(sinceCancel.elapsed() < SftpClient::CancelGraceMs + 1500, qPrintable(QString::number(sinceCancel.elapsed())));
    QCOMPARE(Entries(m_server->UploadDir()), QStringList());
    if (cancelAt == 0)
        QVERIFY2(!log.contains("Connection from"), log.constData());
    else
        QVERIFY2(log.contains("remove name") || log.contains("Accepted password"), log.constData());
}

void TestSftpClient::aServerThatNeverSendsItsBannerTimesOut()
{
    SilentListener silent(SilentListener::Accepting);
    SftpClient sftp;
    sftp.SetHost(QStringLiteral("127.0.0.1"));
    sftp.SetPort(silent.Port());
    sftp.SetUsername(QStringLiteral("quellar"));
    sftp.SetPassword(QStringLiteral("segredo"));
    sftp.SetHostKeyFingerprint(m_server->Fingerprint());
    sftp.SetReadTimeout(500);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(UploadFailure<EIdReadTimeout>(sftp, m_file), QStringLiteral("Read timed out."));
    QVERIFY(elapsed.elapsed() >= 450);
    QVERIFY2(elapsed.elapsed() < 2500, qPrintable(QString::number(elapsed.elapsed())));
}

void TestSftpClient::aServerThatNeverFinishesTheKeyExchangeIsBounded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("message");
    const QString refused = QStringLiteral("SSH: the key exchange failed: Unable to exchange encryption keys");
    QTest::newRow("a banner and then silence times out")
        << QByteArray("SSH-2.0-OpenSSH_9.2p1\r\n") << 1024 << 0 << QStringLiteral("Read timed out.");
    QTest::newRow("a banner trickled a byte at a time times out for the whole step")
        << QByteArray("SSH-2.0-") + QByteArray(200, 'x') + "\r\n"
        << 1 << 20 << QStringLiteral("Read timed out.");
    QTest::newRow("a banner line without end is cut at 256 bytes and refused")
        << QByteArray("SSH-2.0-") + QByteArray(64 * 1024, 'x') << 4096 << 0 << refused;
    QTest::newRow("a banner and then bytes that are no SSH packet are refused")
        << QByteArray("SSH-2.0-OpenSSH_9.2p1\r\n") + QByteArray(4096, '\xff') << 4096 << 0 << refused;
}

void TestSftpClient::aServerThatNeverFinishesTheKeyExchangeIsBounded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, piece);
    QFETCH(int, intervalMs);
    QFETCH(QString, message);
    ScriptedSshPeer peer(bytes, piece, intervalMs);
    SftpClient sftp;
    Configure(sftp, *m_server);
    sftp.SetPort(peer.Port());
    sftp.SetReadTimeout(1000);
    QElapsedTimer elapsed;
    elapsed.start();
    const QString failure = UploadFailure<Exception>(sftp, m_file, Folder, {}, m_server->Password());
    QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(failure, message);
}

void TestSftpClient::aServerThatStopsReadingMidUploadTimesOut()
{
    // Far larger than the socket buffers, so that a server that stops reading stops the sending.
    WriteAll(m_file, Numbered(64 * 1024 * 1024));
    SftpClient sftp;
    Configure(sftp, *m_server);
    bool frozen = false;
    QElapsedTimer elapsed;
    const auto progress = [&](qint64 sent, qint64) {
        if (sent > 0 && !frozen) {
            // The short time-out from here on only, so that a slow machine's handshake is no stall.
            sftp.SetReadTimeout(1000);
            m_server->FreezeSessions();
            frozen = true;
            elapsed.start();
        }
        return true;
    };
    QCOMPARE(UploadFailure<EIdReadTimeout>(sftp, m_file, Folder, progress), QStringLiteral("Read timed out."));
    QVERIFY(frozen);
    QVERIFY2(elapsed.elapsed() >= 900, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
}

void TestSftpClient::anInterruptEndsAWaitAtOnce_data()
{
    QTest::addColumn<bool>("silentListener");
    QTest::addColumn<bool>("abandon");
    QTest::newRow("while the banner is awaited") << true << false;
    QTest::newRow("while the server has stopped reading the data") << false << false;
    QTest::newRow("Abandon while the server has stopped reading cuts the clean-up's grace too") << false << true;
}

void TestSftpClient::anInterruptEndsAWaitAtOnce()
{
    QFETCH(bool, silentListener);
    QFETCH(bool, abandon);
    WriteAll(m_file, Numbered(64 * 1024 * 1024));
    SilentListener silent(SilentListener::Accepting);
    SftpClient sftp;
    Configure(sftp, *m_server);
    if (silentListener)
        sftp.SetPort(silent.Port());
    sftp.SetReadTimeout(60'000);
    std::atomic<bool> frozen = false;
    const auto progress = [&](qint64 sent, qint64) {
        if (sent > 0 && !frozen) {
            m_server->FreezeSessions();
            frozen = true;
        }
        return true;
    };
    // The interrupt comes half a second into the stall: for the frozen server, once it is frozen.
    QElapsedTimer sinceInterrupt;
    std::thread interrupter([&] {
        for (int i = 0; i < 600 && !silentListener && !frozen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sinceInterrupt.start();
        if (abandon)
            sftp.Abandon();
        else
            sftp.Interrupt();
    });
    QCOMPARE(UploadFailure<EAbort>(sftp, m_file, Folder, progress), QStringLiteral("Operation aborted"));
    interrupter.join();
    // Far below the read time-out; a frozen server spends the clean-up's grace, unless abandoned.
    QVERIFY2(sinceInterrupt.elapsed() < (abandon ? 1000 : SftpClient::CancelGraceMs + 1500),
             qPrintable(QString::number(sinceInterrupt.elapsed())));
    if (!silentListener && !abandon)
        QVERIFY2(sinceInterrupt.elapsed() >= SftpClient::CancelGraceMs - 100,
                 qPrintable(QString::number(sinceInterrupt.elapsed())));
    QCOMPARE(frozen, !silentListener);
}

void TestSftpClient::aPrivateKeyFileLogsIn_data()
{
    QTest::addColumn<QString>("passphrase"); // also the password setting
    QTest::newRow("a key without a passphrase") << QString();
    QTest::newRow("a key whose passphrase the password setting gives") << QStringLiteral("frase-secreta-9");
}

void TestSftpClient::aPrivateKeyFileLogsIn()
{
    QFETCH(QString, passphrase);
    const QString key = m_dir.filePath(QStringLiteral("id_ed25519"));
    QFile::remove(key);
    QFile::remove(key + QStringLiteral(".pub"));
    const HostRun made = RunHostProgram(QStringLiteral("/usr/bin/ssh-keygen"),
                                        {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                         QStringLiteral("-N"), passphrase, QStringLiteral("-f"), HostPath(key)});
    QVERIFY2(made.Succeeded(), made.errors.constData());
    OpenSshServer::Options options;
    options.authorizedKey = key + QStringLiteral(".pub");
    OpenSshServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorString()));
    SftpClient sftp;
    Configure(sftp, server);
    sftp.SetPassword(passphrase);
    sftp.SetPrivateKeyFile(key);
    QString failure;
    const QByteArray log = LogDuring(server, [&] { failure = FailureOf([&] { sftp.Upload(m_file, Folder, Name); }); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure + QLatin1Char('\n') + QString::fromUtf8(log)));
    QCOMPARE(ReadAll(server.UploadDir() + QLatin1Char('/') + Name), ReadAll(m_file));
    QVERIFY2(log.contains("Accepted publickey for quellar-sftp"), log.constData());
}

void TestSftpClient::aServerThatAsksForThePasswordByPromptIsAnswered_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("the right password logs in") << true;
    QTest::newRow("a wrong one is a refused login") << false;
}

void TestSftpClient::aServerThatAsksForThePasswordByPromptIsAnswered()
{
    QFETCH(bool, rightPassword);
    OpenSshServer::Options options;
    options.promptsOnly = true;
    static OpenSshServer server(options); // one for both rows
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorString()));
    SftpClient sftp;
    Configure(sftp, server);
    if (!rightPassword)
        sftp.SetPassword(QStringLiteral("wrong-secret-78"));
    QString failure;
    const QByteArray log = LogDuring(server, [&] {
        failure = UploadFailure<Exception>(sftp, m_file, Folder, {}, rightPassword ? server.Password() : QString());
    });
    if (!rightPassword) {
        QCOMPARE(failure, QStringLiteral("The server refused the login of user \"quellar-sftp\" with the password."));
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure + QLatin1Char('\n') + QString::fromUtf8(log)));
    QVERIFY2(log.contains("Accepted keyboard-interactive/pam for quellar-sftp"), log.constData());
    const QString stored = server.UploadDir() + QLatin1Char('/') + Name;
    QCOMPARE(ReadAll(stored), ReadAll(m_file));
    QFile::remove(stored);
}

void TestSftpClient::aPrivateKeyFileOthersMayReadIsRefusedBeforeConnecting()
{
    const QString key = m_dir.filePath(QStringLiteral("id_shared"));
    WriteAll(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    SftpClient sftp;
    Configure(sftp, *m_server);
    sftp.SetPrivateKeyFile(key);
    QString message;
    const QByteArray log = LogDuring(*m_server, [&] { message = UploadFailure<ESftpError>(sftp, m_file); });
    QVERIFY2(message.contains(QLatin1String("may be read by other users")), qPrintable(message));
    QVERIFY2(!log.contains("Connection from"), log.constData());
}

void TestSftpClient::withdrawRemovesTheFile()
{
    SftpClient sftp;
    Configure(sftp, *m_server);
    sftp.Upload(m_file, Folder, Name);
    QCOMPARE(Entries(m_server->UploadDir()), QStringList{Name});
    sftp.Withdraw(Folder, Name);
    QCOMPARE(Entries(m_server->UploadDir()), QStringList());
    QCOMPARE(FailureOf<ESftpStatusError>([&] { sftp.Withdraw(Folder, Name); }),
             QStringLiteral("The server refused to delete %1%2: No such file").arg(Folder, Name));
}

void TestSftpClient::theLinkNamesTheServerAndThePath()
{
    SftpClient sftp;
    sftp.SetHost(QStringLiteral("exemplo.gov.br"));
    QCOMPARE(sftp.LinkTo(Folder, Name), QStringLiteral("sftp://exemplo.gov.br/httpdocs/quellar/") + Name);
    sftp.SetPort(2222);
    QCOMPARE(sftp.LinkTo(Folder, Name), QStringLiteral("sftp://exemplo.gov.br:2222/httpdocs/quellar/") + Name);
}

QTEST_GUILESS_MAIN(TestSftpClient)
#include "test_sftp_client.moc"
