#pragma once

#include "app/logic/Production.h"
#include "platform/core/Exception.h"
#include "platform/fs/FileSystem.h"
#include "platform/publish/Publisher.h"

#include <QString>
#include <QtGlobal>

#include <memory>

class TDataSet;
class TZConnection;
struct TAppSettings;

// "Gerar Link", the job that the window and `quellar relatorio` share, in its two steps: the
// export writes the loaded rows into the report file, the upload publishes that file under a fresh
// name. The steps are apart so that a front end can answer in between (the window shows its
// confirmation box) and can run the upload elsewhere than the export.

// The report file in the working folder: what "Gerar Link" writes and the command's default.
inline const QString ReportFileName = QStringLiteral("relatorio.txt");

// Where the database connection points before anything is typed: this host and port, database
// "esus".
inline const QString DefaultDatabaseHost = QStringLiteral("localhost");
constexpr int DefaultDatabasePort = 5433;

// Points the connection at the e-SUS database: DefaultDatabaseHost, DefaultDatabasePort, "esus",
// the settings' user and password.
void ApplyDatabaseSettings(TZConnection& conexao, const TAppSettings& settings);

// The settings name no way of publishing that can be used (a mistyped FtpProtocol, SFTP without
// the server's key): nothing is sent, and the message says which setting to mend.
class EPublishingSettings : public Exception {
public:
    using Exception::Exception;
};

// The publisher that the settings ask for: FtpProtocol chooses plain FTP or FTPS (FtpTls) or
// SFTP, each pointed at FtpHost, FtpPort and the FTP login. Settings that cannot publish give a
// publisher whose Upload and Withdraw throw EPublishingSettings before anything is connected, so
// that the window opens as usual and the failure comes where the upload would have begun.
std::unique_ptr<Publisher> MakePublisher(const TAppSettings& settings);

// The export step failed after it began to write: a row that cannot be formed, or a file that
// cannot be written. The message is the cause's own. The file then does not hold this report (the
// previous one stays whole where there was one), so nothing may be published after it.
class EExportFailed : public Exception {
public:
    using Exception::Exception;
};

// What the export step wrote.
struct ExportedReport {
    QString fileName;
    qint64 rows = 0;
    qint64 bytes = 0;
    FileIdentity file; // the very file written, which is the one the upload sends
};

// What the upload step published.
struct PublishedReport {
    QString name; // the file's name on the server, in UploadDirectory
    QString link; // the viewer page for it
    QString host; // the publishing server it went to
    qint64 rows = 0;
    qint64 bytes = 0;
    QString location; // the file itself on the server (Publisher::LinkTo): "ftp://…" or "sftp://…"
};

// The export step: moves qr to its first row, then writes every row into fileName in the user's
// short date format (WriteExportFile). A closed dataset throws its own EDatabaseError before any
// file is touched; every later failure is thrown as EExportFailed.
ExportedReport ExportReport(TDataSet& qr, const QString& fileName);

// The same step into standard output (a terminal, a file or a pipe), which stays open; the
// report's fileName is then "-", and it cannot be uploaded.
ExportedReport ExportReportToStandardOutput(TDataSet& qr);

// The upload step: uploads the exported file into UploadDirectory under a fresh name
// (MakeUploadName, UploadReport), makes the viewer link for it and records the publication, with
// the subject's kind and period, in the publication log (RecordPublication: a log that cannot be
// written is a line on standard error, and the report stays published). Throws the publisher's
// errors, after which it is disconnected and nothing is recorded. progress goes to the
// publisher's Upload (Publisher::TransferProgress), which may end the upload.
PublishedReport PublishReport(Publisher& publisher, const ExportedReport& report, const QString& viewerAddress,
                              const ProductionSubject& subject,
                              const Publisher::TransferProgress& progress = {});

// What the window says when the link cannot be handed to a browser, so that the user still learns
// where the report went: "Relatório publicado: " and the viewer link, or, without a viewer
// address, the uploaded file on the server: its location ("ftp://HOST[:PORT]/httpdocs/quellar/NAME",
// or "sftp://…").
QString PublicationNotice(const PublishedReport& published, const QString& viewerAddress);
