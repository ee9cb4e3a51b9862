#pragma once

#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"
#endif

// Makes path readable and writable by this user alone, as a settings file with passwords must be:
// mode 0600 on POSIX; on Windows an access list of this user, SYSTEM and the Administrators
// (Qt's permissions there only set the read-only attribute).
inline bool MakeOwnerOnly(const QString& path)
{
#ifdef Q_OS_WIN
    SetAccessList(path, QString());
    return true;
#else
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}
