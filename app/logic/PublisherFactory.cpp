// MakePublisher (ReportJob.h): the one file of the program that knows the protocols' clients.
#include "app/logic/ReportJob.h"

#include "platform/ftp/FtpPublisher.h"
#include "settings/AppSettings.h"

#include "platform/sftp/SftpClient.h"

namespace {

// Settings that cannot publish: every operation refuses before anything is connected.
class RefusingPublisher final : public Publisher {
public:
    RefusingPublisher(QString host, QString reason) : m_host(std::move(host)), m_reason(std::move(reason)) {}

    void Upload(const QString&, const QString&, const QString&, const std::optional<FileIdentity>&,
                const TransferProgress&) override
    {
        throw EPublishingSettings(m_reason);
    }
    void Withdraw(const QString&, const QString&) override { throw EPublishingSettings(m_reason); }
    void Interrupt() noexcept override {}
    void Abandon() noexcept override {}
    void ClearInterrupt() noexcept override {}
    QString Host() const override { return m_host; }
    QString LinkTo(const QString&, const QString&) const override { return QString(); }

private:
    QString m_host;
    QString m_reason;
};

std::unique_ptr<Publisher> MakeFtpPublisher(const TAppSettings& settings)
{
    auto publisher = std::make_unique<FtpPublisher>();
    auto& client = publisher->Client();
    client.SetHost(settings.FtpHost);
    client.SetPort(settings.FtpPort);
    client.SetUsername(settings.FtpUsername);
    client.SetPassword(settings.FtpPassword);
    client.SetUseTLS(settings.FtpTls == ftpTlsExplicit ? utUseExplicitTLS : utNoTLSSupport);
    client.SetTlsCaFile(settings.FtpTlsCaFile);
    return publisher;
}

std::unique_ptr<Publisher> MakeSftpPublisher(const TAppSettings& settings)
{
    // No key to check the server by would send the password to whoever answers: there is no
    // "accept any key" and no trust on first use.
    if (settings.FtpHostKey.isEmpty() && settings.FtpKnownHosts.isEmpty())
        return std::make_unique<RefusingPublisher>(
            settings.FtpHost,
            QStringLiteral("Com FtpProtocol=sftp, as configurações precisam de FtpHostKey (a impressão digital "
                           "SHA256:… da chave do servidor) ou de FtpKnownHosts (um arquivo known_hosts); nada "
                           "foi enviado."));
    auto client = std::make_unique<SftpClient>();
    client->SetHost(settings.FtpHost);
    client->SetPort(settings.FtpPort);
    client->SetUsername(settings.FtpUsername);
    client->SetPassword(settings.FtpPassword);
    client->SetHostKeyFingerprint(settings.FtpHostKey);
    client->SetKnownHostsFile(settings.FtpKnownHosts);
    client->SetPrivateKeyFile(settings.FtpPrivateKey);
    return client;
}

} // namespace

std::unique_ptr<Publisher> MakePublisher(const TAppSettings& settings)
{
    switch (settings.FtpProtocol) {
    case ftpProtocolFtp:
        return MakeFtpPublisher(settings);
    case ftpProtocolSftp:
        return MakeSftpPublisher(settings);
    case ftpProtocolInvalid:
        break;
    }
    // Never plain FTP in place of what was meant: that could send the login in the clear.
    return std::make_unique<RefusingPublisher>(
        settings.FtpHost, QStringLiteral("FtpProtocol nas configurações não é ftp nem sftp; nada foi enviado."));
}
