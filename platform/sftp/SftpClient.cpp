#include "platform/sftp/SftpClient.h"

#include "platform/core/PeerText.h"
#include "platform/fs/FileSystem.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/Socket.h"
#include "platform/ftp/TcpConnection.h"
#include "platform/ftp/TlsChannel.h"

#include <QDir>
#include <QFileInfo>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace {

// What our receive hands libssh2 per call; its own packet buffer takes 16 KiB at most.
constexpr size_t ReceiveLimit = 16 * 1024;
constexpr qint64 KnownHostsLimit = 1024 * 1024;
constexpr qint64 PrivateKeyLimit = 64 * 1024;
// The file's bytes held for the server: read from the file in ReadChunk pieces, of which at most
// InFlight are handed to libssh2 at once (it sends them as pipelined 30000-byte writes and reads
// the acknowledgements only once all are sent). Half of OpenSSH's 2 MiB channel window keeps the
// pipe full (measured: 1 MiB beat 256 KiB, 512 KiB and 2 MiB on loopback). InFlight also bounds
// what a cancel still sends so as to leave the SFTP stream whole before the clean-up.
constexpr qsizetype BufferBytes = 4 * 1024 * 1024;
constexpr qsizetype ReadChunk = 1024 * 1024;
constexpr qsizetype InFlight = 1024 * 1024;
// The longest text of the server's disconnect message kept.
constexpr int DisconnectTextLimit = 256;
constexpr int DisconnectMs = 100;

// ed25519 and ECDSA before RSA: libssh2 1.10 verifies RSA host keys only as "ssh-rsa" (SHA-1).
const char* const HostKeyPreference = "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,ssh-rsa";

void StartLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (libssh2_init(0) != 0)
            throw ESftpError(QStringLiteral("SSH: the SSH library cannot start."));
    });
}

// The standard texts of the SFTP status codes, as OpenSSH's server words them: libssh2 1.10
// keeps the code of a status reply and drops its text.
QString StatusText(unsigned long status)
{
    switch (status) {
    case LIBSSH2_FX_EOF:
        return QStringLiteral("End of file");
    case LIBSSH2_FX_NO_SUCH_FILE:
        return QStringLiteral("No such file");
    case LIBSSH2_FX_PERMISSION_DENIED:
        return QStringLiteral("Permission denied");
    case LIBSSH2_FX_FAILURE:
        return QStringLiteral("Failure");
    case LIBSSH2_FX_BAD_MESSAGE:
        return QStringLiteral("Bad message");
    case LIBSSH2_FX_NO_CONNECTION:
        return QStringLiteral("No connection");
    case LIBSSH2_FX_CONNECTION_LOST:
        return QStringLiteral("Connection lost");
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return QStringLiteral("Operation unsupported");
    case LIBSSH2_FX_NO_SUCH_PATH:
        return QStringLiteral("No such path");
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return QStringLiteral("File already exists");
    case LIBSSH2_FX_WRITE_PROTECT:
        return QStringLiteral("Write protected");
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        return QStringLiteral("No space on the file system");
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return QStringLiteral("Quota exceeded");
    default:
        return QStringLiteral("Status %1").arg(status);
    }
}

QString KeyTypeName(int type)
{
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return QStringLiteral("RSA");
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return QStringLiteral("DSA");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return QStringLiteral("ECDSA");
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return QStringLiteral("ED25519");
    default:
        return QStringLiteral("unknown");
    }
}

int KnownHostKeyType(int type)
{
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// The 32 bytes of a "SHA256:<base64>" fingerprint (padding allowed), or empty when it is none.
QByteArray FingerprintBytes(const QString& text)
{
    QString value = text.trimmed();
    if (!value.startsWith(QLatin1String("SHA256:")))
        return {};
    value = value.mid(7);
    while (value.endsWith(QLatin1Char('=')))
        value.chop(1);
    const QByteArray base64 = value.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(base64 + QByteArray((4 - base64.size() % 4) % 4, '='),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return {};
    return decoded.decoded;
}

QString Fingerprint(const QByteArray& sha256)
{
    return QStringLiteral("SHA256:")
        + QString::fromLatin1(sha256.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

QByteArray RemotePath(const QString& directory, const QString& name)
{
    QString path = directory;
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return (path + name).toUtf8();
}

void RequireNoNul(const QString& text, const char* what)
{
    if (text.contains(QChar(0)))
        throw ESftpError(QStringLiteral("SSH: the %1 contains a NUL character.").arg(QLatin1String(what)));
}

// A local file that the settings name (known_hosts, the private key), read whole and bounded.
QByteArray ReadSettingFile(const QString& path, qint64 limit, const char* what, bool mustBePrivate)
{
    const LocalFileContent content = ReadLocalFile(path, limit);
    const QString shown = CleanPeerText(QDir::toNativeSeparators(path));
    if (content.error != 0)
        throw ESftpError(QStringLiteral("SSH: cannot read the %1 \"%2\": %3")
                             .arg(QLatin1String(what), shown, QString::fromLocal8Bit(std::strerror(content.error))));
    if (content.notRegular || content.tooLarge)
        throw ESftpError(QStringLiteral("SSH: the %1 \"%2\" is not a regular file of at most %3 bytes.")
                             .arg(QLatin1String(what), shown)
                             .arg(limit));
    if (mustBePrivate && content.openToOthers)
        throw ESftpError(QStringLiteral("SSH: the %1 \"%2\" may be read by other users, so it is not used; "
                                        "make it yours alone (chmod 600).")
                             .arg(QLatin1String(what), shown));
    return content.bytes;
}

} // namespace

// One SSH connection with its SFTP channel. libssh2 moves its bytes through Send and Receive
// below, which never wait: they note what would have to, and Run waits for that on the
// connection, with the step's deadline and the interrupt. Every allocation of the library's for
// this session is tracked, so that a session dropped half-way (a closed socket makes libssh2 give
// up a close it cannot send) leaves nothing behind.
class SftpClient::Session {
public:
    TcpConnection tcp;
    LIBSSH2_SESSION* ssh = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;

    // What the last call met on the socket.
    bool sendBlocked = false;
    bool receiveBlocked = false;
    int socketError = 0;
    bool peerClosed = false;
    QString disconnectText;
    // What a keyboard-interactive login answers to the one hidden prompt it expects.
    QByteArray promptAnswer;

    Session() = default;
    ~Session() { Drop(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start()
    {
        ssh = libssh2_session_init_ex(&Allocate, &Release, &Reallocate, this);
        if (!ssh)
            throw ESftpError(QStringLiteral("SSH: cannot make an SSH session."));
        libssh2_session_set_blocking(ssh, 0);
        libssh2_session_callback_set(ssh, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&Send));
        libssh2_session_callback_set(ssh, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&Receive));
        libssh2_session_callback_set(ssh, LIBSSH2_CALLBACK_DISCONNECT, reinterpret_cast<void*>(&Disconnected));
        libssh2_session_method_pref(ssh, LIBSSH2_METHOD_HOSTKEY, HostKeyPreference);
    }

    // Calls call until it no longer asks to wait, waiting between for what the socket needs.
    template <typename Call>
    auto Run(Call call, const QDeadlineTimer& deadline) -> decltype(call())
    {
        for (;;) {
            sendBlocked = receiveBlocked = false;
            socketError = 0;
            auto result = call();
            if (!Again(result))
                return result;
            tcp.Wait(Direction(), deadline);
        }
    }

    // The failure of the last call, as the exception that says it.
    [[noreturn]] void Raise(const QString& what)
    {
        if (socketError != 0)
            throw EIdSocketError::FromSystemError(socketError);
        if (peerClosed) {
            if (!disconnectText.isEmpty())
                throw ESftpError(QStringLiteral("SSH: the server closed the connection: %1").arg(disconnectText));
            throw EIdConnClosedGracefully();
        }
        char* text = nullptr;
        int length = 0;
        const int code = libssh2_session_last_error(ssh, &text, &length, 0);
        if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
            const unsigned long status = libssh2_sftp_last_error(sftp);
            throw ESftpStatusError(status, QStringLiteral("%1: %2").arg(what, StatusText(status)));
        }
        if (code == LIBSSH2_ERROR_SOCKET_DISCONNECT || code == LIBSSH2_ERROR_SOCKET_RECV)
            throw EIdConnClosedGracefully();
        throw ESftpError(QStringLiteral("SSH: %1: %2")
                             .arg(what, CleanPeerText(QString::fromUtf8(text, length))));
    }

    // The keyboard-interactive login with the password, for servers that offer no "password".
    int LoginByPrompt(const QByteArray& user, const QByteArray& password)
    {
        promptAnswer = password;
        return libssh2_userauth_keyboard_interactive_ex(ssh, user.constData(), unsigned(user.size()), &AnswerPrompts);
    }

    // Says goodbye within a short wait, then closes. Never raises.
    void Close() noexcept
    {
        try {
            const QDeadlineTimer deadline(DisconnectMs);
            if (sftp) {
                Run([&] { return libssh2_sftp_shutdown(sftp); }, deadline);
                sftp = nullptr;
            }
            if (ssh)
                Run([&] { return libssh2_session_disconnect(ssh, "Bye"); }, deadline);
        } catch (...) {
            // The server may already be gone; the connection is closed either way.
        }
        Drop();
    }

private:
    WaitDirection Direction() const
    {
        bool out = sendBlocked;
        bool in = receiveBlocked;
        if (!out && !in) {
            const int directions = libssh2_session_block_directions(ssh);
            out = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
            in = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 || !out;
        }
        return out && in ? WaitDirection::ReadOrWrite : out ? WaitDirection::Write
                                                            : WaitDirection::Read;
    }

    bool Again(int result) const { return result == LIBSSH2_ERROR_EAGAIN; }
    bool Again(ssize_t result) const { return result == LIBSSH2_ERROR_EAGAIN; }
    template <typename T>
    bool Again(T* result) const
    {
        return result == nullptr && libssh2_session_last_errno(ssh) == LIBSSH2_ERROR_EAGAIN;
    }

    void Drop() noexcept
    {
        // Closed first: every send and receive now fails at once, so that nothing libssh2 still
        // wants to say can make it ask to wait.
        tcp.Close();
        if (ssh) {
            if (sftp)
                libssh2_sftp_shutdown(sftp);
            for (int i = 0; i < 8 && libssh2_session_free(ssh) == LIBSSH2_ERROR_EAGAIN; ++i) {
            }
            ssh = nullptr;
            sftp = nullptr;
        }
        for (void* block : m_blocks)
            std::free(block);
        m_blocks.clear();
    }

    static Session& Of(void** abstract) { return *static_cast<Session*>(*abstract); }

    static ssize_t Send(libssh2_socket_t, const void* buffer, size_t length, int, void** abstract)
    {
        Session& self = Of(abstract);
        if (self.tcp.Handle() == NoSocket)
            return -ECONNRESET;
        const SocketTransfer sent = SendSome(self.tcp.Handle(), static_cast<const char*>(buffer), qsizetype(length));
        if (sent.wouldBlock) {
            self.sendBlocked = true;
            return -EAGAIN;
        }
        if (sent.error != 0) {
            self.socketError = sent.error;
            return -ECONNRESET;
        }
        return ssize_t(sent.bytes);
    }

    static ssize_t Receive(libssh2_socket_t, void* buffer, size_t length, int, void** abstract)
    {
        Session& self = Of(abstract);
        if (self.tcp.Handle() == NoSocket)
            return -ECONNRESET;
        const SocketTransfer received = ReceiveSome(self.tcp.Handle(), static_cast<char*>(buffer),
                                                    qsizetype(std::min(length, ReceiveLimit)));
        if (received.wouldBlock) {
            self.receiveBlocked = true;
            return -EAGAIN;
        }
        if (received.error != 0) {
            self.socketError = received.error;
            return -ECONNRESET;
        }
        if (received.bytes == 0)
            self.peerClosed = true;
        return ssize_t(received.bytes);
    }

    static void Disconnected(LIBSSH2_SESSION*, int, const char* message, int length, const char*, int,
                             void** abstract)
    {
        Session& self = Of(abstract);
        self.peerClosed = true;
        if (message && length > 0)
            self.disconnectText = CleanPeerText(
                QString::fromUtf8(message, std::min(length, DisconnectTextLimit)).trimmed());
    }

    // A keyboard-interactive round of the server's (PAM's): one prompt that is not echoed is the
    // password's; any other round gets empty answers, so that the login fails rather than gives
    // the password to a question it was not asked for.
    static void AnswerPrompts(const char*, int, const char*, int, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                              LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
    {
        Session& self = Of(abstract);
        for (int i = 0; i < count; ++i) {
            responses[i].text = nullptr;
            responses[i].length = 0;
        }
        if (count != 1 || prompts[0].echo)
            return;
        const QByteArray& answer = self.promptAnswer;
        auto* text = static_cast<char*>(Allocate(size_t(answer.size()) + 1, abstract));
        if (!text)
            return;
        std::memcpy(text, answer.constData(), size_t(answer.size()));
        text[answer.size()] = '\0';
        responses[0].text = text;
        responses[0].length = unsigned(answer.size());
    }

    static void* Allocate(size_t size, void** abstract)
    {
        void* block = std::malloc(size);
        if (block)
            Of(abstract).m_blocks.insert(block);
        return block;
    }
    static void Release(void* block, void** abstract)
    {
        if (!block)
            return;
        Of(abstract).m_blocks.erase(block);
        std::free(block);
    }
    static void* Reallocate(void* block, size_t size, void** abstract)
    {
        Session& self = Of(abstract);
        void* moved = std::realloc(block, size);
        if (moved) {
            self.m_blocks.erase(block);
            self.m_blocks.insert(moved);
        }
        return moved;
    }

    std::unordered_set<void*> m_blocks;
};

SftpClient::SftpClient() = default;
SftpClient::~SftpClient() = default;

void SftpClient::SetPassword(const QString& password)
{
    AddSecret(password);
    m_password = password;
}

QString SftpClient::LinkTo(const QString& directory, const QString& name) const
{
    QString link = QStringLiteral("sftp://") + m_host;
    if (m_port != 22)
        link += QStringLiteral(":%1").arg(m_port);
    QString path = directory;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return link + path + name;
}

QDeadlineTimer SftpClient::StepDeadline() const
{
    return m_readTimeout > 0 ? QDeadlineTimer(m_readTimeout) : QDeadlineTimer(QDeadlineTimer::Forever);
}

std::unique_ptr<SftpClient::Session> SftpClient::Connect()
{
    if (m_host.isEmpty())
        throw EIdHostRequired();
    if (m_port < 1 || m_port > 65535)
        throw ESftpError(QStringLiteral("SSH: the port %1 is not a valid TCP port.").arg(m_port));
    RequireNoNul(m_username, "user name");
    RequireNoNul(m_password, "password");

    // Everything that the settings name is read and checked before anything goes out.
    QByteArray expectedKey;
    if (!m_fingerprint.isEmpty()) {
        expectedKey = FingerprintBytes(m_fingerprint);
        if (expectedKey.isEmpty())
            throw ESftpError(QStringLiteral("SSH: the host key fingerprint \"%1\" is not of the form "
                                            "SHA256:<43 characters of base64> that ssh-keygen -lf prints.")
                                 .arg(CleanPeerText(m_fingerprint)));
    }
    QByteArray knownHosts;
    if (!m_knownHosts.isEmpty())
        knownHosts = ReadSettingFile(m_knownHosts, KnownHostsLimit, "known_hosts file", false);
    if (m_fingerprint.isEmpty() && m_knownHosts.isEmpty())
        throw ESftpError(QStringLiteral("SSH: the server's host key cannot be checked: neither a host key "
                                        "fingerprint nor a known_hosts file is set."));
    QByteArray privateKey;
    if (!m_privateKey.isEmpty())
        privateKey = ReadSettingFile(m_privateKey, PrivateKeyLimit, "private key file", true);

    StartLibrary();
    const Ipv4Address address = ResolveIPv4(m_host);
    auto session = std::make_unique<Session>();
    session->tcp.SetInterrupt(&m_interrupt);
    session->tcp.Connect(address, quint16(m_port), m_connectTimeout);
    session->Start();

    // The banner and the whole key exchange are one step: a server that never finishes them
    // holds us no longer than one that sends nothing.
    const libssh2_socket_t socket = libssh2_socket_t(session->tcp.Handle());
    if (session->Run([&] { return libssh2_session_handshake(session->ssh, socket); }, StepDeadline()) != 0)
        session->Raise(QStringLiteral("the key exchange failed"));

    // The host key, before a single byte of the login.
    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session->ssh, &keyLength, &keyType);
    const char* hash = libssh2_hostkey_hash(session->ssh, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!key || !hash)
        throw ESftpError(QStringLiteral("SSH: the server offered no host key."));
    const QByteArray offeredHash(hash, 32);
    const QString offered = Fingerprint(offeredHash);
    QString refusal;
    if (!expectedKey.isEmpty() && offeredHash != expectedKey)
        refusal = QStringLiteral("is not the one the settings name");
    if (refusal.isEmpty() && !m_knownHosts.isEmpty()) {
        LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session->ssh);
        if (!hosts)
            throw ESftpError(QStringLiteral("SSH: cannot read the known_hosts file."));
        const QByteArray offeredKey(key, qsizetype(keyLength));
        bool revoked = false;
        for (const QByteArray& line : knownHosts.split('\n')) {
            const QByteArray entry = line.trimmed();
            // "@revoked HOSTS TYPE KEY": as OpenSSH has it, that key is never accepted, whatever
            // another line says. libssh2 cannot read the marker, so it is looked at here.
            if (entry.startsWith("@revoked")) {
                const QList<QByteArray> fields = entry.simplified().split(' ');
                revoked = revoked || (fields.size() >= 4 && QByteArray::fromBase64(fields[3]) == offeredKey);
                continue;
            }
            if (!entry.isEmpty() && !entry.startsWith('#'))
                libssh2_knownhost_readline(hosts, entry.constData(), size_t(entry.size()),
                                           LIBSSH2_KNOWNHOST_FILE_OPENSSH); // lines it cannot read are passed over
        }
        libssh2_knownhost* found = nullptr;
        const QByteArray host = m_host.toUtf8();
        const int check = libssh2_knownhost_checkp(hosts, host.constData(), m_port, key, keyLength,
                                                   LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW
                                                       | KnownHostKeyType(keyType),
                                                   &found);
        libssh2_knownhost_free(hosts);
        if (revoked)
            refusal = QStringLiteral("is revoked in the known_hosts file");
        else if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
            refusal = QStringLiteral("differs from the one the known_hosts file holds for this server");
        else if (check != LIBSSH2_KNOWNHOST_CHECK_MATCH)
            refusal = QStringLiteral("is not in the known_hosts file");
    }
    if (!refusal.isEmpty())
        throw ESftpHostKeyRefused(QStringLiteral("The server's host key %1: it offered %2 (%3). Compare it with "
                                                 "the fingerprint that the host's panel shows; nothing was sent "
                                                 "to this server.")
                                      .arg(refusal, offered, KeyTypeName(keyType)),
                                  offered);

    const QByteArray user = m_username.toUtf8();
    int login = 0;
    if (!privateKey.isEmpty()) {
        const QByteArray passphrase = m_password.toUtf8();
        login = session->Run(
            [&] {
                return libssh2_userauth_publickey_frommemory(session->ssh, user.constData(), size_t(user.size()),
                                                             nullptr, 0, privateKey.constData(),
                                                             size_t(privateKey.size()), passphrase.constData());
            },
            StepDeadline());
    } else {
        // "password" where the server offers it; else "keyboard-interactive", which servers that
        // log in through PAM's prompts offer instead.
        const char* offered = session->Run(
            [&] { return libssh2_userauth_list(session->ssh, user.constData(), unsigned(user.size())); },
            StepDeadline());
        if (!offered && !libssh2_userauth_authenticated(session->ssh))
            session->Raise(QStringLiteral("the login failed"));
        const QList<QByteArray> methods = offered ? QByteArray(offered).split(',') : QList<QByteArray>();
        const QByteArray password = m_password.toUtf8();
        if (!offered) {
            login = 0; // the server let the user in without a password
        } else if (!methods.contains("password") && methods.contains("keyboard-interactive")) {
            login = session->Run([&] { return session->LoginByPrompt(user, password); }, StepDeadline());
        } else {
            login = session->Run(
                [&] {
                    return libssh2_userauth_password_ex(session->ssh, user.constData(), unsigned(user.size()),
                                                        password.constData(), unsigned(password.size()), nullptr);
                },
                StepDeadline());
        }
    }
    if (login == LIBSSH2_ERROR_AUTHENTICATION_FAILED || login == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED
        || login == LIBSSH2_ERROR_PASSWORD_EXPIRED)
        throw ESftpLoginRefused(QStringLiteral("The server refused the login of user \"%1\" with the %2.")
                                    .arg(CleanPeerText(m_username),
                                         privateKey.isEmpty() ? QStringLiteral("password")
                                                              : QStringLiteral("private key")));
    if (login == LIBSSH2_ERROR_FILE)
        session->Raise(QStringLiteral("the private key file cannot be used"));
    if (login != 0)
        session->Raise(QStringLiteral("the login failed"));

    session->sftp = session->Run([&] { return libssh2_sftp_init(session->ssh); }, StepDeadline());
    if (!session->sftp)
        session->Raise(QStringLiteral("the server offers no SFTP"));
    return session;
}

void SftpClient::Upload(const QString& localFile, const QString& directory, const QString& name,
                        const std::optional<FileIdentity>& expected, const TransferProgress& progress)
{
    const QString storedName = name.isEmpty() ? QFileInfo(localFile).fileName() : name;
    RequireNoNul(directory, "folder name");
    RequireNoNul(storedName, "file name");
    FileToSend file(localFile, expected);
    const qint64 size = file.Size();
    qint64 sent = 0;
    const auto goOn = [&] { return !progress || progress(sent, size); };
    if (!goOn())
        throw EIdTransferCancelled();

    const QByteArray path = RemotePath(directory, storedName);
    std::unique_ptr<Session> session = Connect();
    Session& s = *session;

    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    bool created = false;
    std::vector<char> buffer(BufferBytes);
    qsizetype start = 0;  // the first byte the server has not confirmed
    qsizetype end = 0;    // past the last byte read from the file
    qsizetype queued = 0; // bytes from start that libssh2 has taken to send
    bool atEnd = false;

    const auto open = [&] {
        return libssh2_sftp_open_ex(s.sftp, path.constData(), unsigned(path.size()),
                                    LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, 0644,
                                    LIBSSH2_SFTP_OPENFILE);
    };
    const auto write = [&] {
        return libssh2_sftp_write(handle, buffer.data() + start, size_t(std::min(end - start, InFlight)));
    };
    // The step that an interrupt left half-done, to be seen through before the clean-up.
    std::function<void(const QDeadlineTimer&)> unfinished;

    try {
        unfinished = [&](const QDeadlineTimer& grace) {
            handle = s.Run(open, grace);
            created = handle != nullptr;
        };
        handle = s.Run(open, StepDeadline());
        if (!handle) {
            unfinished = nullptr;
            const unsigned long status = libssh2_session_last_errno(s.ssh) == LIBSSH2_ERROR_SFTP_PROTOCOL
                ? libssh2_sftp_last_error(s.sftp)
                : LIBSSH2_FX_OK;
            if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH)
                throw ESftpFolderMissing(
                    QStringLiteral("The folder %1 does not exist on the server.").arg(CleanPeerText(directory)));
            s.Raise(QStringLiteral("The server refused to create %1").arg(CleanPeerText(QString::fromUtf8(path))));
        }
        created = true;
        unfinished = nullptr;

        // The mode is set explicitly: the server's umask may have taken the web server's read
        // access away.
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attributes.permissions = LIBSSH2_SFTP_S_IFREG | 0644;
        const auto setMode = [&] { return libssh2_sftp_fsetstat(handle, &attributes); };
        unfinished = [&](const QDeadlineTimer& grace) { s.Run(setMode, grace); };
        if (s.Run(setMode, StepDeadline()) != 0) {
            unfinished = nullptr;
            s.Raise(QStringLiteral("The server refused to set the mode of %1").arg(CleanPeerText(QString::fromUtf8(path))));
        }

        unfinished = [&](const QDeadlineTimer& grace) {
            // The SFTP stream must not stop inside a write request: what libssh2 took is sent and
            // confirmed, and nothing more.
            while (queued > 0) {
                const ssize_t confirmed = s.Run(
                    [&] { return libssh2_sftp_write(handle, buffer.data() + start, size_t(queued)); }, grace);
                if (confirmed < 0)
                    s.Raise(QStringLiteral("the upload failed"));
                if (confirmed == 0 && grace.hasExpired())
                    throw EIdReadTimeout();
                start += confirmed;
                queued -= confirmed;
            }
        };
        QDeadlineTimer chunkDeadline = StepDeadline();
        for (;;) {
            if (!atEnd && BufferBytes - end < ReadChunk && start > 0) {
                std::memmove(buffer.data(), buffer.data() + start, size_t(end - start));
                end -= start;
                start = 0;
            }
            while (!atEnd && BufferBytes - end >= ReadChunk) {
                const qsizetype read = file.Read(buffer.data() + end, ReadChunk);
                atEnd = read == 0;
                end += read;
            }
            if (start == end)
                break;
            queued = std::max(queued, std::min(end - start, InFlight));
            const ssize_t confirmed = s.Run(write, chunkDeadline);
            if (confirmed < 0) {
                unfinished = nullptr;
                s.Raise(QStringLiteral("The server refused the data of %1").arg(CleanPeerText(QString::fromUtf8(path))));
            }
            if (confirmed == 0) {
                if (chunkDeadline.hasExpired())
                    throw EIdReadTimeout();
                continue;
            }
            start += confirmed;
            queued -= confirmed;
            sent += confirmed;
            if (!goOn())
                throw EIdTransferCancelled();
            // The next chunk's wait begins now, however long the progress hook took.
            chunkDeadline = StepDeadline();
        }
        unfinished = nullptr;

        // The server's verdict on the whole file: a failed close (a full disk) fails the upload.
        unfinished = [&](const QDeadlineTimer& grace) {
            s.Run([&] { return libssh2_sftp_close_handle(handle); }, grace);
            handle = nullptr;
        };
        const int closed = s.Run([&] { return libssh2_sftp_close_handle(handle); }, StepDeadline());
        handle = nullptr;
        unfinished = nullptr;
        if (closed != 0)
            s.Raise(QStringLiteral("The server could not store %1").arg(CleanPeerText(QString::fromUtf8(path))));
        // A cancel that came while the server confirmed the file still leaves nothing under the name.
        if (!goOn())
            throw EIdTransferCancelled();
    } catch (const EIdReadTimeout&) {
        // A server that has stopped taking the data is not asked anything more.
        throw;
    } catch (const EIdSocketError&) {
        throw;
    } catch (const EIdConnClosedGracefully&) {
        throw;
    } catch (const Exception&) {
        // A cancel, an interrupt, a refusal or a failure of ours: the session still works, and
        // what was created is removed within the grace, which only Abandon cuts short.
        const std::exception_ptr failure = std::current_exception();
        if (created || unfinished) {
            const QDeadlineTimer grace(CancelGraceMs);
            s.tcp.SetInterrupt(&m_abandon);
            try {
                if (unfinished)
                    unfinished(grace);
                if (handle) {
                    s.Run([&] { return libssh2_sftp_close_handle(handle); }, grace);
                    handle = nullptr;
                }
                if (created)
                    s.Run([&] { return libssh2_sftp_unlink_ex(s.sftp, path.constData(), unsigned(path.size())); },
                          grace);
                s.tcp.SetInterrupt(&m_interrupt);
                s.Close();
            } catch (...) {
                // The session is dropped; the failure that led here is the one to report.
            }
        }
        std::rethrow_exception(failure);
    }
    s.Close();
}

void SftpClient::Withdraw(const QString& directory, const QString& name)
{
    RequireNoNul(directory, "folder name");
    RequireNoNul(name, "file name");
    const QByteArray path = RemotePath(directory, name);
    std::unique_ptr<Session> session = Connect();
    if (session->Run([&] { return libssh2_sftp_unlink_ex(session->sftp, path.constData(), unsigned(path.size())); },
                     StepDeadline())
        != 0)
        session->Raise(QStringLiteral("The server refused to delete %1").arg(CleanPeerText(QString::fromUtf8(path))));
    session->Close();
}
