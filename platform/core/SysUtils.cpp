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
    // QLocale::system() is built once per process; a fresh QSystemLocale read would be needed to
    // follow a change while running, which the platforms give through the locale's own update.
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        return QStringLiteral("dd/MM/yyyy");
    return locale.dateFormat(QLocale::ShortFormat);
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
