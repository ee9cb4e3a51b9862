/*
 * Carries a loaded result through export and publication. Both exports share one template that
 * rewinds the dataset, runs the writer it is given and turns its failures into EExportFailed. The
 * ExportedReport that comes back holds the identity of the written file, which PublishReport hands
 * to the upload. Naming, upload, link and log entry then follow in that order, and a failed upload
 * leaves no log entry.
 */
#include "app/logic/ReportJob.h"

#include "app/logic/ExportFile.h"
#include "app/logic/PublicationLog.h"
#include "app/logic/Publishing.h"
#include "platform/core/Clock.h"
#include "platform/core/SysUtils.h"
#include "platform/db/TDataSet.h"
#include "platform/db/TZConnection.h"
#include "settings/AppSettings.h"

#include <QFileInfo>

void ApplyDatabaseSettings(TZConnection& conexao, const TAppSettings& settings)
{
    conexao.SetHostName(DefaultDatabaseHost);
    conexao.SetPort(DefaultDatabasePort);
    conexao.SetDatabase(QStringLiteral("esus"));
    conexao.SetUser(settings.DatabaseUser);
    conexao.SetPassword(settings.DatabasePassword);
}

namespace {

// The export step around write, which writes the rows in the given date format.
template <typename Write>
ExportedReport Export(TDataSet& qr, const QString& fileName, Write write)
{
    // Outside the try: a closed query is the user's mistake of order, not a failed export, and
    // goes to the standard error box like any other escaping error.
    qr.First();
    // Only the message survives the change of type, so callers cannot tell a bad row from a failed
    // write by the exception's class.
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
    // No file identity is set by this function itself; the name "-" marks a report that has no
    // local file to send.
    return Export(qr, QStringLiteral("-"), [](RowSource& rows, const QString& dateFormat) {
        ExportCounts counts;
        // The writer's result leaves the callback through counts, captured by reference.
        WriteStandardOutput([&](QIODevice& output) { counts = WriteExportLines(rows, output, dateFormat); });
        return counts;
    });
}

PublishedReport PublishReport(Publisher& publisher, const ExportedReport& report, const QString& viewerAddress,
                              const ProductionSubject& subject, const Publisher::TransferProgress& progress)
{
    const QString name = MakeUploadName();
    // Throws on failure, so everything below describes an upload that has ended. Passing
    // report.file ties the upload to the file that was exported, even if another has since taken
    // its path.
    UploadReport(publisher, report.fileName, name, report.file, progress);
    // Without a name of its own the file is stored under the local one.
    const QString stored = name.isEmpty() ? QFileInfo(report.fileName).fileName() : name;
    const PublishedReport published{.name = name,
                                    .link = MakeViewerLink(viewerAddress, name),
                                    .host = publisher.Host(),
                                    .rows = report.rows,
                                    .bytes = report.bytes,
                                    .location = publisher.LinkTo(UploadDirectory, stored)};
    // Comes last because the time recorded is that of the finished upload, and the row and byte
    // counts are those of the export.
    RecordPublication(PublicationRecord{CurrentDateTime(), FichaName(subject.fichaIndex), subject.year,
                                        subject.month, published.rows, published.bytes, published.name,
                                        published.link});
    return published;
}

QString PublicationNotice(const PublishedReport& published, const QString& viewerAddress)
{
    // The address is tested and not the link, because the link is never empty: without an address
    // it is still "?f=" and the name. Pass the same address that PublishReport was given.
    const QString& where = viewerAddress.isEmpty() ? published.location : published.link;
    return QStringLiteral("Relatório publicado: ") + where;
}
