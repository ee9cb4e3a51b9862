#include "platform/core/SysUtils.h"

#include <QLocale>

#include <windows.h>

#include <cstdio>

QString ShortDateFormat()
{
    // The regional settings' own picture, read at each call: a change applies without a restart.
    // Its letters (d, M, y, quoted literals) mean what they mean to QDate::toString.
    wchar_t picture[LOCALE_NAME_MAX_LENGTH * 4] = {};
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, picture,
                                       int(sizeof picture / sizeof picture[0]));
    if (length <= 1)
        return QStringLiteral("dd/MM/yyyy");
    return WithFourDigitYear(QString::fromWCharArray(picture, length - 1));
}

void EndWhileThreadsRun(int status)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
}
