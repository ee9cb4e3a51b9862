#include "app/logic/ReportJob.h"

#include "app/logic/ExportFile.h"
#include "app/logic/PublicationLog.h"
#include "app/logic/Publishing.h"
#include "platform/core/Clock.h"
#include "platform/core/SysUtils.h"
#include "platform/db/TDataSet.h"
#include "platform/db/TZConnection.h"
#include "platform/ftp/TIdFTP.h"
#include "settings/AppSettings.h"

void ApplyDatabaseSettings(TZConnection& conexao, const TAppSettings& settings)
{
    conexao.SetHostName(DefaultDatabaseHost);
    conexao.SetPort(DefaultDatabasePort);
    conexao.SetDatabase(QStringLiteral("esus"));
    conexao.SetUser(settings.DatabaseUser);
    conexao.SetPassword(settings.DatabasePassword);
}

void ApplyFtpSettings(TIdFTP& ftp, const TAppSettings& settings)
{
    ftp.SetHost(settings.FtpHost);
    ftp.SetPort(settings.FtpPort);
    ftp.SetUsername(settings.FtpUsername);
    ftp.SetPassword(settings.FtpPassword);
    ftp.SetUseTLS(settings.FtpTls == ftpTlsExplicit ? utUseExplicitTLS : utNoTLSSupport);
    ftp.SetTlsCaFile(settings.FtpTlsCaFile);
}

namespace {

// The export step around write, which writes the rows in the given date format.
template <typename Write>
ExportedReport Export(TDataSet& qr, const QString& fileName, Write write)
{
    // Outside the try: a closed query is the user's mistake of order, not a failed export, and
    // goes to the standard error box like any other escaping error.
    qr.First();
    try {
        DataSetRowSource rows(qr);
        const ExportCounts counts = write(rows, ShortDateFormat());
        return ExportedReport{fileName, counts.rows, counts.bytes, counts.file};
    } catch (const Exception& error) {
        throw EExportFailed(error.Message());
    }
}

} // namespace

ExportedReport ExportReport(TDataSet& qr, const QString& fileName)
{
    return Export(qr, fileName, [&](RowSource& rows, const QString& dateFormat) {
        return WriteExportFile(rows, fileName, dateFormat);
    });
}

ExportedReport ExportReportToStandardOutput(TDataSet& qr)
{
    return Export(qr, QStringLiteral("-"), [](RowSource& rows, const QString& dateFormat) {
        ExportCounts counts;
        WriteStandardOutput([&](QIODevice& output) { counts = WriteExportLines(rows, output, dateFormat); });
        return counts;
    });
}

PublishedReport PublishReport(TIdFTP& ftp, const ExportedReport& report, const QString& viewerAddress,
                              const ProductionSubject& subject,
                              const std::function<bool(qint64 sent, qint64 size)>& progress)
{
    const QString name = MakeUploadName();
    UploadReport(ftp, report.fileName, name, report.file, progress);
    const PublishedReport published{name, MakeViewerLink(viewerAddress, name), ftp.Host(), report.rows,
                                    report.bytes, ftp.Port()};
    RecordPublication(PublicationRecord{CurrentDateTime(), FichaName(subject.fichaIndex), subject.year,
                                        subject.month, published.rows, published.bytes, published.name,
                                        published.link});
    return published;
}

QString PublicationNotice(const PublishedReport& published, const QString& viewerAddress)
{
    if (!viewerAddress.isEmpty())
        return QStringLiteral("Relatório publicado: ") + published.link;
    // Without a name of its own the file is stored under the local one.
    const QString name = published.name.isEmpty() ? ReportFileName : published.name;
    const QString port = published.port == 21 ? QString() : u':' + QString::number(published.port);
    return QStringLiteral("Relatório publicado: ftp://") + published.host + port + UploadDirectory
        + name;
}
