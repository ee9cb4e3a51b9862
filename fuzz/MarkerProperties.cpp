/*
 * Checks a marker translation by comparing the statement with its translated text and the list of
 * names. The names are checked first, because the walk that follows looks them up by number. Two
 * positions then move through both texts, and the first disagreement ends the check with a
 * description of it. Last come the totals and, for statements without quoting characters, a search
 * of the output for markers that were passed over.
 */
#include "fuzz/Properties.h"

#include "platform/db/SqlMarkers.h"

namespace {

bool IsNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool IsNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Outside quotes, comments and dollar quotes every colon that opens a name is a marker, and the
// only other colons are those of "::" casts.
bool HasNoQuoting(const QString& sql)
{
    return !sql.contains(QLatin1Char('\'')) && !sql.contains(QLatin1Char('"')) && !sql.contains(QLatin1Char('$'))
        && !sql.contains(QStringLiteral("--")) && !sql.contains(QStringLiteral("/*"));
}

QString LeftoverMarker(const QString& sql)
{
    for (qsizetype i = 0; i + 1 < sql.size(); ++i) {
        if (sql[i] != QLatin1Char(':'))
            continue;
        // Stepping over the second colon keeps the cast in "a::int" from being read as the marker
        // ":int".
        if (sql[i + 1] == QLatin1Char(':'))
            ++i;
        else if (IsNameStart(sql[i + 1]))
            return sql.mid(i, 20);
    }
    return {};
}

} // namespace

QString MarkerFault(const QByteArray& input)
{
    const QString sql = QString::fromUtf8(input);
    const TranslatedStatement translated = TranslateMarkers(sql);
    const QString& out = translated.sql;
    const QStringList& names = translated.names;

    for (qsizetype a = 0; a < names.size(); ++a) {
        // The empty test has to come first, since names[a][0] needs a character to read.
        if (names[a].isEmpty() || !IsNameStart(names[a][0]))
            return QStringLiteral("parameter %1 is named \"%2\"").arg(QString::number(a + 1), names[a]);
        for (qsizetype b = 0; b < a; ++b) {
            if (names[a].compare(names[b], Qt::CaseInsensitive) == 0)
                return QStringLiteral("\"%1\" has numbers %2 and %3").arg(names[a], QString::number(b + 1), QString::number(a + 1));
        }
    }

    // Walk both texts together: they agree character by character, except where ":name" in the
    // input stands as "$number" in the output.
    qsizetype i = 0;
    // For "a=:id" and "a=$1" both positions reach 2 on equal characters, then jump to 5 and 4, the
    // ends of the two texts.
    qsizetype j = 0;
    qsizetype highest = 0;
    while (i < sql.size() && j < out.size()) {
        // A marker copied unchanged to the output passes here as equal text, so the walk alone
        // cannot notice it; the search for leftovers at the end can.
        if (sql[i] == out[j]) {
            ++i;
            ++j;
            continue;
        }
        if (sql[i] != QLatin1Char(':') || out[j] != QLatin1Char('$'))
            return QStringLiteral("the text changed at %1: \"%2\" became \"%3\"").arg(QString::number(i), sql.mid(i, 20), out.mid(j, 20));
        qsizetype nameEnd = i + 1;
        while (nameEnd < sql.size() && IsNamePart(sql[nameEnd]))
            ++nameEnd;
        const QString name = sql.mid(i + 1, nameEnd - i - 1);
        qsizetype digitsEnd = j + 1;
        // isDigit also accepts the digits of other scripts, so the code limit keeps the number to
        // ASCII ones.
        while (digitsEnd < out.size() && out[digitsEnd].isDigit() && out[digitsEnd].unicode() < 0x80)
            ++digitsEnd;
        bool isNumber = false;
        // With no digits, or too many for the type, isNumber becomes false and the next test
        // reports the marker.
        const qsizetype number = out.mid(j + 1, digitsEnd - j - 1).toLongLong(&isNumber);
        if (name.isEmpty() || !IsNameStart(name[0]) || !isNumber)
            return QStringLiteral("\"%1\" at %2 became \"%3\"").arg(sql.mid(i, 20), QString::number(i), out.mid(j, 20));
        // The range is tested before the name, as number - 1 is the index into the list.
        if (number < 1 || number > names.size() || names[number - 1].compare(name, Qt::CaseInsensitive) != 0)
            return QStringLiteral("\":%1\" at %2 got number %3 of %4").arg(name, QString::number(i), QString::number(number), names.join(QLatin1Char(',')));
        // A number may repeat an earlier one or be the next new one: after 2, the numbers 1 to 3
        // pass and 4 is reported.
        if (number > highest + 1)
            return QStringLiteral("\":%1\" at %2 got number %3 before %4 was used").arg(name, QString::number(i), QString::number(number), QString::number(highest + 1));
        highest = std::max(highest, number);
        i = nameEnd;
        j = digitsEnd;
    }
    // The loop stops when either text runs out, so a rest left in the other one shows only here.
    if (i != sql.size() || j != out.size())
        return QStringLiteral("the texts end differently: \"%1\" and \"%2\"").arg(sql.mid(i, 20), out.mid(j, 20));
    // No number above the size of the list gets through the walk, so a difference means that
    // listed names were never used.
    if (highest != names.size())
        return QStringLiteral("%1 names listed, %2 used").arg(names.size()).arg(highest);
    if (HasNoQuoting(sql)) {
        if (const QString left = LeftoverMarker(out); !left.isEmpty())
            return QStringLiteral("the marker \"%1\" was left untranslated").arg(left);
    }
    return {};
}
