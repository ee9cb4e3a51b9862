/*
 * Walks an opened production result once, row by row, and throws at the first value that breaks
 * the contract. Within a row the order is nulls, day, period, count, then repetition, so each
 * later check works on values that the earlier ones have passed. The helpers turn the server's
 * variants into a date or a number, or into short text for the message. RefuseBrokenProduction
 * wraps the walk and closes the dataset when it fails.
 */
#include "app/logic/ProductionRows.h"

#include "platform/core/PeerText.h"
#include "platform/db/TDataSet.h"

#include <QDate>
#include <QDateTime>
#include <QHash>

namespace {

constexpr int Columns = 4;
// Counted from 0, as Value takes them; the messages add 1, so the day is "coluna 3" to the reader.
constexpr int DayColumn = 2;
constexpr int CountColumn = 3;

QString DayText(const QDate& day)
{
    // Before the common era QDate counts years down from -1.
    if (day.year() < 0)
        return QDate(-day.year(), day.month(), day.day()).toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" a.C.");
    return day.toString(QStringLiteral("dd/MM/yyyy"));
}

// A value of the server's as it may appear in a message: cleaned, and short.
QString Shown(const QVariant& value)
{
    // The cut comes before the cleaning: a text of 41 characters is shown as its first 40 and "…".
    const QString text = value.toString();
    return u'"' + CleanPeerText(text.size() > 40 ? text.left(40) + u'…' : text) + u'"';
}

QDate DayOf(const QVariant& value)
{
    // A timestamp loses its time of day, and text must be in the form "2018-03-31". Any other type
    // gives an invalid date, which the caller refuses.
    if (value.typeId() == QMetaType::QDate)
        return value.toDate();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().date();
    if (value.typeId() == QMetaType::QString)
        return QDate::fromString(value.toString(), QStringLiteral("yyyy-MM-dd"));
    return {};
}

bool IsWholeNumber(const QVariant& value, qint64& number)
{
    // The type is checked before the conversion, so a floating-point 3.0 is refused rather than
    // converted. Text such as "12.5", or one too large for 64 bits, fails in toLongLong.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::QString: {
        bool ok = false;
        number = value.toLongLong(&ok);
        return ok;
    }
    default:
        return false;
    }
}

} // namespace

void CheckProductionRows(const TDataSet& rows, int year, int month)
{
    const QString refused = QStringLiteral("O servidor devolveu ");
    // Comes before the walk, which reads four fixed columns from every row.
    if (rows.FieldCount() != Columns)
        throw EBrokenRows(refused + QStringLiteral("%1 colunas em vez de %2").arg(rows.FieldCount()).arg(Columns));
    QHash<QString, int> seen;
    for (int row = 0; row < rows.RecordCount(); ++row) {
        const int line = row + 1;
        QVariant values[Columns];
        for (int column = 0; column < Columns; ++column) {
            values[column] = rows.Value(row, column);
            if (!values[column].isValid() || values[column].isNull())
                throw EBrokenRows(
                    refused + QStringLiteral("um valor nulo: linha %1, coluna %2").arg(line).arg(column + 1));
        }
        const QDate day = DayOf(values[DayColumn]);
        // The server's text is filled in last, so a "%1" inside it is not taken for a marker.
        if (!day.isValid())
            throw EBrokenRows(refused
                              + QStringLiteral("um dia que não é uma data: linha %1, coluna %2, %3")
                                    .arg(line)
                                    .arg(DayColumn + 1)
                                    .arg(Shown(values[DayColumn])));
        if (day.year() != year || day.month() != month)
            throw EBrokenRows(refused
                              + QStringLiteral("uma linha fora de %1/%2: linha %3, dia %4")
                                    .arg(month, 2, 10, QLatin1Char('0'))
                                    .arg(year)
                                    .arg(line)
                                    .arg(DayText(day)));
        qint64 count = 0;
        if (!IsWholeNumber(values[CountColumn], count))
            throw EBrokenRows(refused
                              + QStringLiteral("uma contagem que não é um número inteiro: linha %1, %2")
                                    .arg(line)
                                    .arg(Shown(values[CountColumn])));
        if (count < 1)
            throw EBrokenRows(refused + QStringLiteral("uma contagem menor que 1: linha %1, contagem %2").arg(line).arg(count));
        // PostgreSQL's texts hold no NUL, so it cannot join two names into a third.
        const QString key = values[0].toString() + QChar(0) + values[1].toString() + QChar(0)
            + QString::number(day.toJulianDay());
        // The hash holds the line where each key first stood, so that the message can name both
        // lines.
        const auto found = seen.constFind(key);
        if (found != seen.constEnd())
            throw EBrokenRows(refused
                              + QStringLiteral("uma linha repetida: linha %1 repete a linha %2 (mesma equipe, "
                                               "profissional e dia)")
                                    .arg(line)
                                    .arg(found.value()));
        seen.insert(key, line);
    }
}

void RefuseBrokenProduction(TDataSet& rows, int year, int month)
{
    try {
        CheckProductionRows(rows, year, month);
    } catch (...) {
        // Any exception closes the dataset, including one thrown while reading a value; the bare
        // throw then passes it on with its own type.
        rows.Close();
        throw;
    }
}
