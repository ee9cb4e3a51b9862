// Uploads one file as the program does, through the publisher that the settings make, for the
// benchmark's run script:
//   ftp_upload HOST PORT USER LOCAL_FILE REMOTE_DIR REMOTE_NAME
// The password comes from QUELLAR_FTP_PASSWORD, so that it stays out of the process list. With
// QUELLAR_FTP_CA_FILE set, the upload uses explicit TLS and trusts that CA file.

#include "platform/core/Exception.h"
#include "app/logic/ReportJob.h"
#include "settings/AppSettings.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER LOCAL_FILE REMOTE_DIR REMOTE_NAME\n", argv[0]);
        return 2;
    }
    TAppSettings settings;
    settings.FtpHost = QString::fromLocal8Bit(argv[1]);
    settings.FtpPort = QString::fromLocal8Bit(argv[2]).toInt();
    settings.FtpUsername = QString::fromLocal8Bit(argv[3]);
    settings.FtpPassword = QString::fromLocal8Bit(qgetenv("QUELLAR_FTP_PASSWORD"));
    if (qEnvironmentVariableIsSet("QUELLAR_FTP_CA_FILE")) {
        settings.FtpTls = ftpTlsExplicit;
        settings.FtpTlsCaFile = qEnvironmentVariable("QUELLAR_FTP_CA_FILE");
    }
    try {
        MakePublisher(settings)->Upload(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]),
                                        QString::fromLocal8Bit(argv[6]));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
