#include "platform/ftp/TIdFTP.h"

#include "platform/core/PeerText.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/TcpConnection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void RequireSendable(const QString& text, const char* what)
{
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))
        || text.contains(QChar(0)))
        throw EIdFTPInvalidArgument(
            QStringLiteral("The %1 contains a line break or a NUL character, which cannot be sent "
                           "to an FTP server.")
                .arg(QLatin1String(what)));
}

// A reply as a message: its text with our secrets and the server's control characters taken out;
// the line breaks are the message's own.
QString MessageText(const FtpReply& reply)
{
    return CleanPeerText(ReplyText(reply), PeerTextLayout::Lines);
}

[[noreturn]] void Refused(const FtpReply& reply)
{
    throw EIdReplyRFCError(reply.Code, MessageText(reply));
}

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The local file of an upload, open for reading only; others may go on reading and writing it.
class LocalFile {
public:
    explicit LocalFile(const QString& path) : m_path(QFileInfo(path).absoluteFilePath())
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (m_fd >= 0 && ::fstat(m_fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            errno = EISDIR;
        }
        if (m_fd < 0)
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                                  .arg(QDir::toNativeSeparators(m_path), SystemText(errno)));
    }
    ~LocalFile() { ::close(m_fd); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Up to capacity bytes; 0 at the end of the file.
    qsizetype Read(char* buffer, qsizetype capacity)
    {
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, size_t(capacity));
            if (got >= 0)
                return got;
            if (errno != EINTR)
                throw EFOpenError(QStringLiteral("Cannot read file \"%1\". %2")
                                      .arg(QDir::toNativeSeparators(m_path), SystemText(errno)));
        }
    }

private:
    QString m_path;
    int m_fd = -1;
};

// Large enough that loopback uploads are bound by the server, not by our system calls.
constexpr qsizetype TransferChunk = 256 * 1024;

} // namespace

TIdFTP::TIdFTP() = default;

void TIdFTP::SetPassword(const QString& password)
{
    AddSecret(password);
    m_password = password;
}

TIdFTP::~TIdFTP()
{
    Drop();
}

void TIdFTP::Connect()
{
    if (Connected()) {
        Drop();
        throw EIdAlreadyConnected();
    }
    if (m_host.isEmpty())
        throw EIdHostRequired();
    if (m_port < 1 || m_port > 65535)
        throw EIdFTPInvalidArgument(QStringLiteral("The port %1 is not a valid TCP port.").arg(m_port));
    if (m_ipVersion != Id_IPv4)
        throw EIdFTPInvalidArgument(QStringLiteral("Only IPv4 connections are supported."));
    if (!m_passive)
        throw EIdFTPInvalidArgument(QStringLiteral("Only passive data connections are supported."));
    if (m_transferType != ftBinary)
        throw EIdFTPInvalidArgument(QStringLiteral("Only the binary transfer type is supported."));
    RequireSendable(m_username, "user name");
    RequireSendable(m_password, "password");

    const Ipv4Address address = ResolveIPv4(m_host);
    auto control = std::make_unique<TcpConnection>();
    control->Connect(address, quint16(m_port), m_connectTimeout);
    m_control = std::move(control);
    m_parser = FtpReplyParser();

    bool greeted = false;
    try {
        // "120 ready in n minutes" may come before the greeting; all of them together are one
        // wait, so that a server that sends nothing else cannot hold us.
        const QDeadlineTimer deadline = ReplyDeadline();
        FtpReply greeting = ReadReply(deadline);
        while (greeting.Code / 100 == 1)
            greeting = ReadReply(deadline);
        Expect(greeting, {220});
        greeted = true;
        Login();
        SendCmd("TYPE I", {200});
    } catch (...) {
        if (greeted)
            Disconnect();
        else
            Drop();
        throw;
    }
}

void TIdFTP::Login()
{
    const FtpReply user = SendCmd("USER " + m_username.toUtf8(), {230, 331});
    if (user.Code == 331)
        SendCmd("PASS " + m_password.toUtf8(), {230, 202});
}

void TIdFTP::ChangeDir(const QString& directory)
{
    RequireSendable(directory, "directory name");
    RequireConnected();
    SendCmd("CWD " + directory.toUtf8(), {200, 250, 257});
}

void TIdFTP::Put(const QString& localFile, const QString& remoteName)
{
    const QString name = remoteName.isEmpty() ? QFileInfo(localFile).fileName() : remoteName;
    RequireSendable(name, "file name");
    RequireConnected();
    LocalFile file(localFile);

    const FtpReply pasv = SendCmd("PASV", {227});
    const std::optional<PassiveEndpoint> endpoint = ParsePasvReply(ReplyText(pasv));
    if (!endpoint)
        throw EIdFTPProtocolError(
            QStringLiteral("The server's reply to PASV names no valid port: %1")
                .arg(MessageText(pasv).trimmed()));

    SendCommand("STOR " + name.toUtf8());
    TcpConnection data;
    try {
        // The server's own idea of its address may be private or foreign: only its port is used.
        data.Connect(m_control->Peer(), endpoint->Port, m_connectTimeout);
    } catch (...) {
        // The reply to STOR is still on its way; the control connection is out of step.
        Drop();
        throw;
    }
    Expect(ReadReply(), {110, 125, 150});

    // Each chunk must be taken within ReadTimeout: a server that stops reading the data ends
    // the upload with "Read timed out.", as one that stops answering does.
    std::vector<char> buffer(TransferChunk);
    for (;;) {
        qsizetype size = 0;
        try {
            size = file.Read(buffer.data(), qsizetype(buffer.size()));
        } catch (...) {
            data.Abort();
            Drop();
            throw;
        }
        if (size == 0)
            break;
        try {
            data.SendAll(buffer.data(), size, ReplyDeadline());
        } catch (const EIdReadTimeout&) {
            data.Abort();
            Drop();
            throw;
        } catch (const EIdSocketError&) {
            // The server gave up on the data; its reply on the control connection says why.
            data.Close();
            const FtpReply verdict = ReadReply();
            if (verdict.Code >= 400)
                Refused(verdict);
            throw;
        }
    }
    data.Finish();
    Expect(ReadReply(), {225, 226, 250});
}

void TIdFTP::Disconnect() noexcept
{
    if (!m_control)
        return;
    try {
        const QByteArray quit("QUIT\r\n");
        const QDeadlineTimer deadline(100);
        m_control->SendAll(quit.constData(), quit.size(), deadline);
        char answer[512];
        m_control->Receive(answer, sizeof answer, deadline);
    } catch (...) {
        // The server may already be gone; the connection is closed either way.
    }
    Drop();
}

bool TIdFTP::Connected()
{
    if (!m_control)
        return false;
    if (m_control->PeerHasClosed()) {
        Drop();
        return false;
    }
    return true;
}

void TIdFTP::RequireConnected()
{
    if (!m_control)
        throw EIdNotConnected();
}

void TIdFTP::SendCommand(const QByteArray& command)
{
    const QByteArray line = command + "\r\n";
    try {
        m_control->SendAll(line.constData(), line.size(), ReplyDeadline());
    } catch (...) {
        Drop();
        throw;
    }
}

QDeadlineTimer TIdFTP::ReplyDeadline() const
{
    return m_readTimeout > 0 ? QDeadlineTimer(m_readTimeout) : QDeadlineTimer(QDeadlineTimer::Forever);
}

FtpReply TIdFTP::ReadReply()
{
    return ReadReply(ReplyDeadline());
}

FtpReply TIdFTP::ReadReply(const QDeadlineTimer& deadline)
{
    // The deadline is for the whole reply, not for each line: a server that trickles an endless
    // reply a line at a time is as stuck as one that sends nothing.
    try {
        char chunk[4096];
        for (;;) {
            if (std::optional<FtpReply> reply = m_parser.TakeReply())
                return *reply;
            m_parser.Feed(chunk, m_control->Receive(chunk, sizeof chunk, deadline));
        }
    } catch (...) {
        // A reply that did not arrive whole may still arrive later: nothing read from this
        // connection afterwards could be matched to its command.
        Drop();
        throw;
    }
}

FtpReply TIdFTP::Expect(const FtpReply& reply, std::initializer_list<int> accepted)
{
    for (int code : accepted) {
        if (reply.Code == code)
            return reply;
    }
    Refused(reply);
}

FtpReply TIdFTP::SendCmd(const QByteArray& command, std::initializer_list<int> accepted)
{
    SendCommand(command);
    return Expect(ReadReply(), accepted);
}

void TIdFTP::Drop() noexcept
{
    m_control.reset();
    m_parser = FtpReplyParser();
}
