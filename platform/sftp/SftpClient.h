#pragma once

#include "platform/core/Exception.h"
#include "platform/core/WaitInterrupt.h"
#include "platform/publish/Publisher.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <memory>

// SFTP (version 3, as OpenSSH serves it) over SSH 2, through libssh2 in non-blocking mode: every
// byte goes through our own socket layer (platform/ftp/TcpConnection.h), which does every wait,
// with the deadlines below and the interrupt; no libssh2 call ever blocks.
//
// Each operation connects, checks the server's host key BEFORE anything of the login is sent
// (the fingerprint SetHostKeyFingerprint gives, or SetKnownHostsFile's file; there is no
// "accept any key" and no trust on first use), logs in with the password or the private key
// file, does its work and disconnects.
//
// Bounds on what the server sends us: its banner is one line of at most 256 bytes (libssh2's
// buffer; a longer one fails the key exchange); each SSH packet at most 40000 bytes of payload
// (LIBSSH2_PACKET_MAXPAYLOAD), each SFTP reply at most 256 KiB (libssh2's
// LIBSSH2_SFTP_PACKET_MAXLEN), and the data it may send on the channel at most the 2 MiB window
// that libssh2 grants; our receive hands libssh2 at most 16 KiB per call. In time, every step
// (TCP connect: SetConnectTimeout; banner with key exchange, each login step, each request and
// its reply, each chunk of the file taken by the server: SetReadTimeout) has a deadline for the
// whole step, so a server that trickles bytes or endless SSH_MSG_IGNOREs is as stuck as a
// silent one. The known_hosts file is read up to 1 MiB, the private key file up to 64 KiB.
//
// Failures: EIdSocketError, EIdReadTimeout ("Read timed out."), EIdConnClosedGracefully,
// EIdHostRequired, EAbort (Interrupt) and EIdTransferCancelled as the FTP client raises them
// (platform/ftp/IdExceptions.h), and the SFTP ones below. No message holds the password, and
// the server's texts reach one only cleaned (platform/core/PeerText.h).
//
// Signatures: libssh2 1.10 signs with RSA only as "ssh-rsa" (SHA-1), which OpenSSH 8.8 and later
// refuse by default: host keys and user keys of type ed25519 or ECDSA are the ones to use, and
// are preferred in that order.
class SftpClient final : public Publisher {
public:
    SftpClient();
    ~SftpClient() override;
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Settings; a change takes effect at the next operation.
    void SetHost(const QString& host) { m_host = host; }
    void SetPort(int port) { m_port = port; }
    int Port() const { return m_port; }
    void SetUsername(const QString& username) { m_username = username; }
    // Also the private key's passphrase, when a key file is set. Masked in every text of the
    // server's that reaches a message.
    void SetPassword(const QString& password);
    // "SHA256:" and the unpadded base64 of the SHA-256 of the key blob, as `ssh-keygen -lf`
    // prints it.
    void SetHostKeyFingerprint(const QString& fingerprint) { m_fingerprint = fingerprint; }
    // An OpenSSH known_hosts file ("[host]:port" entries for a port other than 22; hashed entries
    // too). A key that a "@revoked" line names is refused whatever the other lines say;
    // "@cert-authority" lines are passed over (no certificate is accepted). With a fingerprint as
    // well, the key must match both.
    void SetKnownHostsFile(const QString& path) { m_knownHosts = path; }
    // A private key file (OpenSSH or PEM form) used instead of the password. Refused, before
    // any connection, when its group or others may read or write it, as the settings file's
    // passwords are.
    void SetPrivateKeyFile(const QString& path) { m_privateKey = path; }
    // Milliseconds for the TCP connect; 0 leaves it to the operating system.
    void SetConnectTimeout(int milliseconds) { m_connectTimeout = milliseconds; }
    // Milliseconds for each step on the server (see above); 0 or less waits without limit.
    void SetReadTimeout(int milliseconds) { m_readTimeout = milliseconds; }

    // Creates directory/name with mode 0644 (set explicitly after the creation too, so that the
    // server's umask does not take the web server's read access away) and never replaces an
    // existing file (an exclusive create). progress is told before the connection and after
    // each chunk the server has confirmed. A cancelled or failed upload removes what it created,
    // while the server answers within CancelGraceMs; a name that existed before is never
    // removed. ESftpFolderMissing when the directory does not exist.
    void Upload(const QString& localFile, const QString& directory, const QString& name,
                const std::optional<FileIdentity>& expected = std::nullopt,
                const TransferProgress& progress = {}) override;

    // Removes directory/name.
    void Withdraw(const QString& directory, const QString& name) override;

    void Interrupt() noexcept override { m_interrupt.Raise(); }
    void Abandon() noexcept override
    {
        m_abandon.Raise();
        m_interrupt.Raise();
    }
    void ClearInterrupt() noexcept override
    {
        m_interrupt.Clear();
        m_abandon.Clear();
    }
    static constexpr int CancelGraceMs = 2000;

    QString Host() const override { return m_host; }
    // "sftp://HOST[:PORT]DIRECTORYNAME", the port only when it is not 22.
    QString LinkTo(const QString& directory, const QString& name) const override;

    class Session;

private:
    std::unique_ptr<Session> Connect();
    QDeadlineTimer StepDeadline() const;

    QString m_host;
    int m_port = 22;
    QString m_username;
    QString m_password;
    QString m_fingerprint;
    QString m_knownHosts;
    QString m_privateKey;
    int m_connectTimeout = 21000;
    int m_readTimeout = 60000;

    WaitInterrupt m_interrupt;
    WaitInterrupt m_abandon;
};

// The server's host key is not the one the settings name: our verdict. Offered() is its
// fingerprint ("SHA256:…"), which the message shows so that it can be compared with the host's
// panel.
class ESftpHostKeyRefused : public Exception {
public:
    ESftpHostKeyRefused(const QString& message, const QString& offered)
        : Exception(message), m_offered(offered)
    {
    }
    const QString& Offered() const noexcept { return m_offered; }

private:
    QString m_offered;
};

// The server refused the user name with the password or the key.
class ESftpLoginRefused : public Exception {
public:
    using Exception::Exception;
};

// The folder to upload into does not exist on the server.
class ESftpFolderMissing : public Exception {
public:
    using Exception::Exception;
};

// The server answered an SFTP request with a failure status; Status() is its SSH_FX_ code.
class ESftpStatusError : public Exception {
public:
    ESftpStatusError(unsigned long status, const QString& message) : Exception(message), m_status(status) {}
    unsigned long Status() const noexcept { return m_status; }

private:
    unsigned long m_status;
};

// A failure of the SSH layer (no common algorithm, a broken packet, the server's disconnect) or a
// setting that cannot be used (a malformed fingerprint, an unreadable key file); the message
// begins with "SSH: ".
class ESftpError : public Exception {
public:
    using Exception::Exception;
};
