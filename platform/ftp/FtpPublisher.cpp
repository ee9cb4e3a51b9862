#include "platform/ftp/FtpPublisher.h"

namespace {

// One connection for work: Connect, the work, Disconnect; on any failure of the work the client
// is disconnected before the error goes on (Connect disconnects itself when it fails).
template <typename Work>
void InOneConnection(TIdFTP& ftp, Work work)
{
    ftp.Connect();
    try {
        work();
    } catch (...) {
        ftp.Disconnect();
        throw;
    }
    ftp.Disconnect();
}

} // namespace

void FtpPublisher::Upload(const QString& localFile, const QString& directory, const QString& name,
                          const std::optional<FileIdentity>& expected, const TransferProgress& progress)
{
    InOneConnection(m_ftp, [&] {
        m_ftp.ChangeDir(directory);
        m_ftp.Put(localFile, name, expected, progress);
    });
}

void FtpPublisher::Withdraw(const QString& directory, const QString& name)
{
    InOneConnection(m_ftp, [&] {
        m_ftp.ChangeDir(directory);
        m_ftp.Delete(name);
    });
}

QString FtpPublisher::LinkTo(const QString& directory, const QString& name) const
{
    const int port = m_ftp.Port();
    const QString shownPort = port == 21 ? QString() : u':' + QString::number(port);
    return QStringLiteral("ftp://") + m_ftp.Host() + shownPort + directory + name;
}
