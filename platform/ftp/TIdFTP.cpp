#include "platform/ftp/TIdFTP.h"

#include "platform/core/PeerText.h"
#include "platform/fs/FileSystem.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/TcpConnection.h"
#include "platform/ftp/TlsChannel.h"

#include <QDeadlineTimer>
#include <QFileInfo>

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
    RequireSendable(m_username, "user name");
    RequireSendable(m_password, "password");

    // The CA file is read before anything goes out, so that a wrong one costs no connection.
    std::unique_ptr<TlsContext> tls;
    if (m_useTLS == utUseExplicitTLS)
        tls = std::make_unique<TlsContext>(m_host, m_tlsCaFile);

    const Ipv4Address address = ResolveIPv4(m_host);
    auto control = std::make_unique<TcpConnection>();
    control->SetInterrupt(&m_interrupt);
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
        if (tls) {
            // Until the handshake has succeeded not even QUIT goes out in the clear: a server that
            // refuses TLS, or cannot prove its name, hears nothing more from us.
            SendCmd("AUTH TLS", {234});
            // Clear text that came with the 234 would pass for replies sent under TLS.
            if (m_parser.HasBufferedBytes())
                throw EIdTLSError(QStringLiteral("TLS: the server sent clear text after agreeing to TLS"));
            m_control->StartTls(*tls, ReplyDeadline());
            m_tls = std::move(tls);
        }
        greeted = true;
        Login();
        if (m_tls) {
            SendCmd("PBSZ 0", {200});
            SendCmd("PROT P", {200});
        }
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

void TIdFTP::Delete(const QString& remoteName)
{
    RequireSendable(remoteName, "file name");
    RequireConnected();
    SendCmd("DELE " + remoteName.toUtf8(), {250});
}

void TIdFTP::Put(const QString& localFile, const QString& remoteName,
                 const std::optional<FileIdentity>& expected, const TransferProgress& progress)
{
    const QString name = remoteName.isEmpty() ? QFileInfo(localFile).fileName() : remoteName;
    RequireSendable(name, "file name");
    RequireConnected();
    FileToSend file(localFile, expected);
    const qint64 fileSize = file.Size();
    qint64 sent = 0;
    const std::function<bool()> goOn = [&] { return !progress || progress(sent, fileSize); };
    if (!goOn())
        throw EIdTransferCancelled();

    const QByteArray storedName = name.toUtf8();
    TcpConnection data;
    data.SetInterrupt(&m_interrupt);
    OpenUploadData(data, storedName);
    SendUploadData(data, storedName, file, sent, goOn);
    AwaitUploadVerdict(data, storedName, goOn);
}

void TIdFTP::OpenUploadData(TcpConnection& data, const QByteArray& storedName)
{
    const FtpReply pasv = SendCmd("PASV", {227});
    const std::optional<PassiveEndpoint> endpoint = ParsePasvReply(ReplyText(pasv));
    if (!endpoint)
        throw EIdFTPProtocolError(
            QStringLiteral("The server's reply to PASV names no valid port: %1")
                .arg(MessageText(pasv).trimmed()));

    SendCommand("STOR " + storedName);
    try {
        // The server's own idea of its address may be private or foreign: only its port is used.
        data.Connect(m_control->Peer(), endpoint->Port, m_connectTimeout);
    } catch (const EAbort&) {
        EndCancelledUpload(data, storedName);
    } catch (...) {
        // The reply to STOR is still on its way; the control connection is out of step.
        Drop();
        throw;
    }
    try {
        Expect(AwaitReply(ReplyDeadline()), {110, 125, 150});
    } catch (const EAbort&) {
        EndCancelledUpload(data, storedName);
    }
}

void TIdFTP::SendUploadData(TcpConnection& data, const QByteArray& storedName, FileToSend& file,
                            qint64& sent, const std::function<bool()>& goOn)
{
    bool localFailure = false;
    try {
        // RFC 4217: the data connection's handshake follows the server's preliminary reply. A
        // certificate we refuse is our verdict: the server's answer to the refusal (426 and
        // whatever text) would hide why.
        if (m_tls) {
            try {
                data.StartTls(*m_tls, ReplyDeadline());
            } catch (const EIdTLSCertificateError&) {
                localFailure = true;
                throw;
            }
        }
        // Each chunk must be taken within ReadTimeout: a server that stops reading the data ends
        // the upload with "Read timed out.", as one that stops answering does.
        std::vector<char> buffer(TransferChunk);
        for (;;) {
            qsizetype size = 0;
            try {
                size = file.Read(buffer.data(), qsizetype(buffer.size()));
            } catch (...) {
                localFailure = true;
                throw;
            }
            if (size == 0)
                break;
            data.SendAll(buffer.data(), size, ReplyDeadline());
            sent += size;
            if (!goOn())
                throw EIdTransferCancelled();
        }
        data.FinishSending(ReplyDeadline());
    } catch (const EIdTransferCancelled&) {
        EndCancelledUpload(data, storedName);
    } catch (const EAbort&) {
        EndCancelledUpload(data, storedName);
    } catch (const EIdReadTimeout&) {
        // A server that has stopped taking the data is not asked anything more.
        data.Abort();
        Drop();
        throw;
    } catch (const Exception&) {
        // Our own failure is the one to show; when the network failed, the server's verdict
        // says more than our socket error does.
        AbandonUpload(data, storedName, !localFailure);
    }
}

void TIdFTP::AwaitUploadVerdict(TcpConnection& data, const QByteArray& storedName,
                                const std::function<bool()>& goOn)
{
    // The data connection stays open until the verdict: closing it with unread bytes from the
    // server (TLS tickets) would reset it, and a reset can cost the server the data's tail.
    FtpReply verdict;
    try {
        verdict = AwaitReply(ReplyDeadline());
    } catch (const EAbort&) {
        EndCancelledUpload(data, storedName);
    }
    if (verdict.Code != 225 && verdict.Code != 226 && verdict.Code != 250) {
        data.Close();
        DeleteRemote(storedName, ReplyDeadline());
        Refused(verdict);
    }
    // A cancel that came while the server confirmed the file still leaves nothing under the name.
    if (!goOn()) {
        data.Close();
        m_control->SetInterrupt(&m_abandon);
        DeleteRemote(storedName, QDeadlineTimer(CancelGraceMs));
        if (m_control)
            m_control->SetInterrupt(&m_interrupt);
        throw EIdTransferCancelled();
    }
}

void TIdFTP::EndCancelledUpload(TcpConnection& data, const QByteArray& name)
{
    const std::exception_ptr cancel = std::current_exception();
    // The clean-up is what a cancel asks for: from here on only Abandon cuts its waits short.
    const QDeadlineTimer grace(CancelGraceMs);
    try {
        if (m_control) {
            m_control->SetInterrupt(&m_abandon);
            data.SetInterrupt(&m_abandon);
            // An orderly end, which every server answers (to a reset some say nothing at all).
            if (data.IsOpen())
                data.FinishSending(grace);
            data.Close();
            // What is still due to STOR: its preliminary reply, when it had not come, then its end.
            FtpReply reply = AwaitReply(grace);
            while (reply.Code / 100 == 1)
                reply = AwaitReply(grace);
            DeleteRemote(name, grace);
            if (m_control)
                m_control->SetInterrupt(&m_interrupt);
        }
    } catch (...) {
        // The connection is dropped; the cancel is what the caller asked for and hears of.
        data.Abort();
        Drop();
    }
    std::rethrow_exception(cancel);
}

void TIdFTP::AbandonUpload(TcpConnection& data, const QByteArray& name, bool serverTextFirst)
{
    // A reset rather than an orderly end, so that the server cannot take the part for the whole;
    // what it may have stored all the same is deleted.
    const std::exception_ptr failure = std::current_exception();
    data.Abort();
    const FtpReply verdict = ReadReply(); // when the server is gone, that is the failure shown
    DeleteRemote(name, ReplyDeadline());
    if (serverTextFirst && verdict.Code >= 400)
        Refused(verdict);
    std::rethrow_exception(failure);
}

void TIdFTP::DeleteRemote(const QByteArray& name, const QDeadlineTimer& deadline) noexcept
{
    if (!m_control)
        return;
    try {
        const QByteArray line = "DELE " + name + "\r\n";
        m_control->SendAll(line.constData(), line.size(), deadline);
        ReadReply(deadline); // whatever it says: the server may have kept nothing
    } catch (...) {
        // The connection is dropped; the failure that led here is the one to report.
        Drop();
    }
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
    try {
        return AwaitReply(deadline);
    } catch (const EAbort&) {
        Drop();
        throw;
    }
}

FtpReply TIdFTP::AwaitReply(const QDeadlineTimer& deadline)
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
    } catch (const EAbort&) {
        throw;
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
    m_tls.reset();
    m_parser = FtpReplyParser();
}
