// Uploads one file with our FTP client, for the benchmark's run script:
//   ftp_upload HOST PORT USER LOCAL_FILE REMOTE_DIR REMOTE_NAME
// The password comes from QUELLAR_FTP_PASSWORD, so that it stays out of the process list. With
// QUELLAR_FTP_CA_FILE set, the upload uses explicit TLS and trusts that CA file.

#include "platform/core/Exception.h"
#include "platform/ftp/TIdFTP.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER LOCAL_FILE REMOTE_DIR REMOTE_NAME\n", argv[0]);
        return 2;
    }
    TIdFTP ftp;
    ftp.SetHost(QString::fromLocal8Bit(argv[1]));
    ftp.SetPort(QString::fromLocal8Bit(argv[2]).toInt());
    ftp.SetUsername(QString::fromLocal8Bit(argv[3]));
    ftp.SetPassword(QString::fromLocal8Bit(qgetenv("QUELLAR_FTP_PASSWORD")));
    if (qEnvironmentVariableIsSet("QUELLAR_FTP_CA_FILE")) {
        ftp.SetUseTLS(utUseExplicitTLS);
        ftp.SetTlsCaFile(qEnvironmentVariable("QUELLAR_FTP_CA_FILE"));
    }
    try {
        ftp.Connect();
        ftp.ChangeDir(QString::fromLocal8Bit(argv[5]));
        ftp.Put(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[6]));
        ftp.Disconnect();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
