/*
 * Parses integers strictly, rewrites date pictures for the platforms' ShortDateFormat, and derives
 * the program's title from its path.
 */
#include "platform/core/SysUtils.h"

#include "platform/core/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <limits>

int StrToInt(const QString& text)
{
    const auto fail = [&text]() {
        return EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };

    qsizetype i = 0;
    // Only the space counts as a blank; a leading tab fails at the digit check.
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Catches "", blanks alone and a lone sign, which would otherwise come out as 0.
    if (i == text.size())
        throw fail();

    // Accumulated as a negative number, whose range holds the most negative 32-bit value.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw fail();
        // "12" goes 0, -1, -12. Checking the range after each digit keeps the 64-bit value from
        // overflowing, however long the text is.
        value = value * 10 - (c.unicode() - '0');
        if (value < std::numeric_limits<qint32>::min())
            throw fail();
    }
    if (!negative) {
        // "2147483648" passes the loop as -2147483648 and is refused only here, once made
        // positive; with a minus sign it is valid.
        value = -value;
        if (value > std::numeric_limits<qint32>::max())
            throw fail();
    }
    return static_cast<int>(value);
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
        // Takes the whole run of y's, so "y", "yy" and "yyyy" each give one "yyyy"; i stops on the
        // last one and the loop steps past it.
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
    // A name such as ".profile" is cut to nothing at its first dot.
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle()
{
    return ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
}
