#pragma once

#include "platform/ftp/TIdFTP.h"
#include "platform/publish/Publisher.h"

// Plain FTP or FTP over explicit TLS as a Publisher: each operation is one connection of its own
// TIdFTP (Connect, ChangeDir, Put or Delete, Disconnect), and the client is disconnected before
// any failure goes on, so that the next operation connects afresh. What goes to the server and
// what the errors say are the client's own.
class FtpPublisher final : public Publisher {
public:
    // The client whose settings (host, port, login, TLS, time-outs) every operation uses.
    TIdFTP& Client() noexcept { return m_ftp; }
    const TIdFTP& Client() const noexcept { return m_ftp; }

    // An empty name stores the local file under its own name (TIdFTP::Put).
    void Upload(const QString& localFile, const QString& directory, const QString& name,
                const std::optional<FileIdentity>& expected = std::nullopt,
                const TransferProgress& progress = {}) override;
    void Withdraw(const QString& directory, const QString& name) override;

    void Interrupt() noexcept override { m_ftp.Interrupt(); }
    void Abandon() noexcept override { m_ftp.Abandon(); }
    void ClearInterrupt() noexcept override { m_ftp.ClearInterrupt(); }

    QString Host() const override { return m_ftp.Host(); }
    // "ftp://HOST[:PORT]DIRECTORYNAME", the port only when it is not 21. FTPS links say ftp://
    // too: the address names the file, not how it was protected on the way.
    QString LinkTo(const QString& directory, const QString& name) const override;

private:
    TIdFTP m_ftp;
};
