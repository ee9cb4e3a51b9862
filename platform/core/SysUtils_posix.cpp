#include "platform/core/SysUtils.h"

#include <QLocale>

QString ShortDateFormat()
{
#if !defined(Q_OS_DARWIN)
    // The dates follow LC_TIME, which LC_ALL overrides and LANG stands in for, as the C library
    // decides. Qt's system locale is fixed at start-up and names LANG's language even when LC_TIME
    // is C, so the name is read here at each call.
    QString name;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            break;
    }
    // C, POSIX and their codeset forms, an empty name and a name Qt does not know all give C.
    const QLocale locale(name);
#else
    const QLocale locale = QLocale::system();
#endif
    if (locale.language() == QLocale::C)
        return QStringLiteral("dd/MM/yyyy");
    // Most locales' short form has a two-digit year, which a reader of the published file
    // cannot place in its century; the regional settings of the file's home platform write the
    // whole year.
    return WithFourDigitYear(locale.dateFormat(QLocale::ShortFormat));
}

void EndWhileThreadsRun(int) {}
