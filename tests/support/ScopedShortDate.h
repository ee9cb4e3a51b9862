#pragma once

// The regional settings' short date picture for Windows tests, where the locale variables that
// the Linux tests set mean nothing. It is the user's setting (the registry of the Wine prefix), so
// it is put back at the end.

#include <QtGlobal>

#include <iterator>

#include <windows.h>

// The user's short date picture in the regional settings, put back when it ends.
class ScopedShortDate {
public:
    explicit ScopedShortDate(const wchar_t* picture)
    {
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, m_previous, int(std::size(m_previous)));
        if (!SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, picture))
            qFatal("cannot set the short date picture");
    }
    ~ScopedShortDate() { SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, m_previous); }
    ScopedShortDate(const ScopedShortDate&) = delete;
    ScopedShortDate& operator=(const ScopedShortDate&) = delete;

private:
    wchar_t m_previous[LOCALE_NAME_MAX_LENGTH * 4] = {};
};
