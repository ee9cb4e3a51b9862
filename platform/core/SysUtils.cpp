#include "platform/core/SysUtils.h"

#include "platform/core/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <limits>

int StrToInt(const QString& text)
{
    const auto fail = [&text]() {
        return EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };

    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        throw fail();

    // Accumulated as a negative number, whose range holds the most negative 32-bit value.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw fail();
        value = value * 10 - (c.unicode() - '0');
        if (value < std::numeric_limits<qint32>::min())
            throw fail();
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<qint32>::max())
            throw fail();
    }
    return static_cast<int>(value);
}

QString ShortDateFormat()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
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

QString WithFourDigitYear(const QString& picture)
{
    QString result;
    result.reserve(picture.size() + 2);
    bool quoted = false;
    for (qsizetype i = 0; i < picture.size(); ++i) {
        const QChar c = picture.at(i);
        if (c == u'\'') {
            // A doubled quote is a quote character, which leaves the quoting as it was.
            quoted = !quoted;
            result += c;
            continue;
        }
        if (quoted || c != u'y') {
            result += c;
            continue;
        }
        while (i + 1 < picture.size() && picture.at(i + 1) == u'y')
            ++i;
        result += QStringLiteral("yyyy");
    }
    return result;
}

QString GetCurrentDir()
{
    return QDir::currentPath();
}

QString ApplicationTitleFromPath(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle()
{
    return ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
}
