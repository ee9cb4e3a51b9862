/*
 * Rewrites a statement's ":name" markers to "$n" in one pass from left to right, without parsing
 * the SQL. At each position the main loop copies a whole stretch that must stay as written (quoted
 * text, comment, dollar-quoted body, cast), replaces a marker, or copies one character. The skip
 * helpers return the index just past their stretch, or the end of the text when it is never
 * closed, so unfinished SQL is copied through as it is.
 */
#include "platform/db/SqlMarkers.h"

namespace {

bool IsNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// "$" is left out, so a marker's name and a dollar quote's tag both end at it.
bool IsNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Index just past the quoted text that opens at start, a doubled quote standing for itself;
// with backslashEscapes (an E'...' literal) a backslash also takes the next character along.
qsizetype SkipQuoted(const QString& sql, qsizetype start, QChar quote, bool backslashEscapes)
{
    qsizetype i = start + 1;
    while (i < sql.size()) {
        const QChar c = sql[i];
        if (backslashEscapes && c == QLatin1Char('\\')) {
            i += 2;
        } else if (c == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote)
                i += 2;
            else
                return i + 1;
        } else {
            ++i;
        }
    }
    // Reached when the quote never closes, also when a trailing backslash has moved i past the
    // end.
    return sql.size();
}

// Block comments nest in PostgreSQL.
qsizetype SkipBlockComment(const QString& sql, qsizetype start)
{
    int depth = 0;
    qsizetype i = start;
    while (i < sql.size()) {
        if (sql[i] == QLatin1Char('/') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('*')) {
            ++depth;
            i += 2;
        } else if (sql[i] == QLatin1Char('*') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('/')) {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return sql.size();
}

// A "$tag$" opening at start (the tag may be empty): the index past the closing "$tag$", or -1
// when no dollar quote opens there.
qsizetype SkipDollarQuoted(const QString& sql, qsizetype start)
{
    qsizetype i = start + 1;
    if (i < sql.size() && IsNameStart(sql[i])) {
        while (i < sql.size() && IsNamePart(sql[i]))
            ++i;
    }
    // "$1" fails here, since a digit cannot begin a tag; the caller then copies the "$" as an
    // ordinary character.
    if (i >= sql.size() || sql[i] != QLatin1Char('$'))
        return -1;
    const QString tag = sql.mid(start, i - start + 1);
    const qsizetype end = sql.indexOf(tag, i + 1);
    return end < 0 ? sql.size() : end + tag.size();
}

} // namespace

TranslatedStatement TranslateMarkers(const QString& sql)
{
    TranslatedStatement result;
    result.sql.reserve(sql.size());

    qsizetype i = 0;
    // Whether the character before i belongs to a word, which makes "$" and "E'" ordinary.
    bool afterWord = false;
    while (i < sql.size()) {
        const QChar c = sql[i];
        qsizetype end = -1;
        if (c == QLatin1Char('\'')) {
            // The E must stand as a word of its own; a longer word that merely ends in e does not
            // turn backslashes into escapes.
            const bool escapes = afterWord && i > 0 && (sql[i - 1] == QLatin1Char('E') || sql[i - 1] == QLatin1Char('e'))
                && (i < 2 || !IsNamePart(sql[i - 2]));
            end = SkipQuoted(sql, i, c, escapes);
        } else if (c == QLatin1Char('"')) {
            end = SkipQuoted(sql, i, c, false);
        } else if (c == QLatin1Char('-') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('-')) {
            end = sql.indexOf(QLatin1Char('\n'), i);
            if (end < 0)
                end = sql.size();
        } else if (c == QLatin1Char('/') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('*')) {
            end = SkipBlockComment(sql, i);
        } else if (c == QLatin1Char('$') && !afterWord) {
            end = SkipDollarQuoted(sql, i);
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char(':')) {
            // Both colons go at once; otherwise the second one in "x::date" would open a marker
            // named date.
            end = i + 2;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
            qsizetype nameEnd = i + 1;
            while (nameEnd < sql.size() && IsNamePart(sql[nameEnd]))
                ++nameEnd;
            const QString name = sql.mid(i + 1, nameEnd - i - 1);
            // ":a, :B, :A" becomes "$1, $2, $1" with the names a and B; number counts from 0, the
            // parameters from 1.
            qsizetype number = 0;
            while (number < result.names.size()
                   && result.names[number].compare(name, Qt::CaseInsensitive) != 0)
                ++number;
            if (number == result.names.size()) {
                result.names.append(name);
            }
            result.sql += QLatin1Char('$') + QString::number(number + 1);
            i = nameEnd;
            afterWord = true;
            continue;
        }

        if (end < 0) {
            result.sql += c;
            // "$" counts as part of a word here, so that the name a$b$c does not open a dollar
            // quote.
            afterWord = IsNamePart(c) || c == QLatin1Char('$');
            ++i;
        } else {
            result.sql += QStringView(sql).mid(i, end - i);
            afterWord = false;
            i = end;
        }
    }
    return result;
}
