#pragma once

#include "platform/core/WaitInterrupt.h"
#include "platform/fs/FileSystem.h"
#include "platform/ftp/FtpReply.h"

#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class TcpConnection;
class TlsContext;

// Plain FTP, or explicit TLS (RFC 4217: AUTH TLS on the control connection, PROT P data).
enum TIdUseTLS {
    utNoTLSSupport,
    utUseExplicitTLS,
};

// A blocking FTP client (RFC 959): plain FTP or explicit TLS over IPv4, passive data connections,
// image type. Each operation returns when the server has answered, or raises; the failures are
// those of platform/ftp/IdExceptions.h. Values that go into commands are refused before anything
// is sent when they hold CR, LF or NUL. The password never appears in a message, and a server's
// text reaches one only cleaned (platform/core/PeerText.h).
class TIdFTP {
public:
    TIdFTP();
    ~TIdFTP();
    TIdFTP(const TIdFTP&) = delete;
    TIdFTP& operator=(const TIdFTP&) = delete;

    // Settings; a change takes effect at the next Connect.
    const QString& Host() const { return m_host; }
    void SetHost(const QString& host) { m_host = host; }
    int Port() const { return m_port; }
    void SetPort(int port) { m_port = port; }
    void SetUsername(const QString& username) { m_username = username; }
    // The password is also masked in every server text that reaches a message (PeerText.h).
    void SetPassword(const QString& password);
    // Milliseconds for each TCP connect (control and data); 0 leaves the limit to the operating
    // system. The default is the usual Windows TCP connect time-out.
    int ConnectTimeout() const { return m_connectTimeout; }
    void SetConnectTimeout(int milliseconds) { m_connectTimeout = milliseconds; }
    // utUseExplicitTLS: nothing but AUTH TLS is sent before the TLS handshake has succeeded and
    // the server's certificate has been checked against the CA file (empty: the system's trusted
    // certificates) for the name Host; a refusal or a failed check ends Connect, and plain FTP is
    // never tried instead. Data connections are TLS too and resume the control connection's
    // session.
    void SetUseTLS(TIdUseTLS useTLS) { m_useTLS = useTLS; }
    void SetTlsCaFile(const QString& path) { m_tlsCaFile = path; }
    // Milliseconds for each whole reply (the greeting with the preliminary replies before it
    // counts as one), for each TLS handshake, and for each command and each chunk of an upload
    // to be taken by the server; a wait past it raises EIdReadTimeout. 0 or less waits without
    // limit.
    void SetReadTimeout(int milliseconds) { m_readTimeout = milliseconds; }

    // Opens the control connection, waits for the greeting (220, after any 1xx), with TLS sends
    // AUTH TLS (234) and completes the handshake, logs in (USER, then PASS on 331), with TLS sends
    // PBSZ 0 and PROT P, and sets image type (TYPE I). On failure whatever was opened is closed,
    // with a QUIT once the greeting had arrived (with TLS: once the handshake had succeeded). A
    // client that is still connected is dropped without QUIT and raises EIdAlreadyConnected.
    void Connect();

    // CWD; 200, 250 and 257 count as success.
    void ChangeDir(const QString& directory);

    // Sends the whole local file under remoteName (empty: the local file's own name) by PASV and
    // STOR; a remote file of that name is replaced. The data connection goes to the control
    // connection's peer, whatever address the PASV reply names. When the transfer fails once the
    // server has accepted STOR, the file is deleted (DELE) while the control connection still
    // answers, so that no cut copy stays under the name; the failure goes on.
    // With expected, only that very file is sent: a file put in its place ("Cannot open file …")
    // is refused before anything goes to the server.
    //
    // progress, when given, is told the bytes sent so far and the file's size before anything is
    // sent and after each chunk; when it returns false the upload ends: nothing more is sent, no
    // file of that name is left on the server while the control connection still answers, and
    // EIdTransferCancelled is thrown.
    using TransferProgress = std::function<bool(qint64 sent, qint64 size)>;
    void Put(const QString& localFile, const QString& remoteName,
             const std::optional<FileIdentity>& expected = std::nullopt,
             const TransferProgress& progress = {});

    // DELE; 250 counts as success.
    void Delete(const QString& remoteName);

    // Sends QUIT, waits at most 100 ms for the answer and closes. Never raises.
    void Disconnect() noexcept;

    // Whether the control connection is open; one that the server has closed is dropped here.
    bool Connected();

    // From any thread: the wait for the server that runs now (a connect, a reply, a send, a TLS
    // handshake), and every one begun until ClearInterrupt(), ends at once with EAbort, and the
    // connection is dropped. An upload that STOR had begun ends as a cancelled one: what the
    // server holds under the name is deleted, when it still answers within CancelGraceMs.
    void Interrupt() noexcept { m_interrupt.Raise(); }
    // As Interrupt, and that clean-up is cut short too: for a program that is closing.
    void Abandon() noexcept
    {
        m_abandon.Raise();
        m_interrupt.Raise();
    }
    // On the thread that uses the client, before work that is wanted.
    void ClearInterrupt() noexcept
    {
        m_interrupt.Clear();
        m_abandon.Clear();
    }
    static constexpr int CancelGraceMs = 2000;

private:
    void RequireConnected();
    void SendCommand(const QByteArray& command);
    QDeadlineTimer ReplyDeadline() const;
    FtpReply ReadReply();
    FtpReply ReadReply(const QDeadlineTimer& deadline);
    // ReadReply, except that after an interrupt the connection stays, for the clean-up.
    FtpReply AwaitReply(const QDeadlineTimer& deadline);
    FtpReply Expect(const FtpReply& reply, std::initializer_list<int> accepted);
    FtpReply SendCmd(const QByteArray& command, std::initializer_list<int> accepted);
    void Login();
    // Put's three steps: PASV, STOR and the data connection up to the server's preliminary
    // reply; the file's bytes; the server's verdict on them. Each ends a failed upload itself.
    void OpenUploadData(TcpConnection& data, const QByteArray& storedName);
    void SendUploadData(TcpConnection& data, const QByteArray& storedName, FileToSend& file,
                        qint64& sent, const std::function<bool()>& goOn);
    void AwaitUploadVerdict(TcpConnection& data, const QByteArray& storedName,
                            const std::function<bool()>& goOn);
    [[noreturn]] void AbandonUpload(TcpConnection& data, const QByteArray& name,
                                    bool serverTextFirst);
    [[noreturn]] void EndCancelledUpload(TcpConnection& data, const QByteArray& name);
    void DeleteRemote(const QByteArray& name, const QDeadlineTimer& deadline) noexcept;
    void Drop() noexcept;

    QString m_host;
    int m_port = 21;
    QString m_username;
    QString m_password;
    int m_connectTimeout = 21000;
    int m_readTimeout = 60000;
    TIdUseTLS m_useTLS = utNoTLSSupport;
    QString m_tlsCaFile;

    // Before the connections that watch them.
    WaitInterrupt m_interrupt;
    WaitInterrupt m_abandon;
    std::unique_ptr<TcpConnection> m_control;
    std::unique_ptr<TlsContext> m_tls; // while a TLS session is connected
    FtpReplyParser m_parser;
};
