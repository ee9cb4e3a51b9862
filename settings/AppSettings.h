#pragma once

#include <QString>

#include <functional>

// The values that are not built into the program, read once at start-up before the window is
// created. Keys in the settings file are the field names.
struct TAppSettings {
    QString DatabaseUser = QStringLiteral("postgres");
    QString DatabasePassword;   // secret
    QString FtpHost;
    int FtpPort = 21;
    QString FtpUsername;
    QString FtpPassword;        // secret
    QString ViewerAddress;      // the viewer page, without a query part
    QString ContactCaption;
    QString ContactAddress;
    QString ReleaseNotesAddress;
};
