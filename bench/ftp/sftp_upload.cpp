// Uploads one file with our SFTP client, for bench/ftp/run-sftp:
//   sftp_upload HOST PORT USER HOST_KEY_FINGERPRINT LOCAL_FILE REMOTE_DIR REMOTE_NAME
// The password comes from QUELLAR_FTP_PASSWORD, so that it stays out of the process list.

#include "platform/core/Exception.h"
#include "platform/sftp/SftpClient.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s HOST PORT USER HOST_KEY_FINGERPRINT LOCAL_FILE REMOTE_DIR REMOTE_NAME\n",
                     argv[0]);
        return 2;
    }
    SftpClient sftp;
    sftp.SetHost(QString::fromLocal8Bit(argv[1]));
    sftp.SetPort(QString::fromLocal8Bit(argv[2]).toInt());
    sftp.SetUsername(QString::fromLocal8Bit(argv[3]));
    sftp.SetPassword(QString::fromLocal8Bit(qgetenv("QUELLAR_FTP_PASSWORD")));
    sftp.SetHostKeyFingerprint(QString::fromLocal8Bit(argv[4]));
    try {
        sftp.Upload(QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6]), QString::fromLocal8Bit(argv[7]));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
