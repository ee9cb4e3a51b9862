/*
 * Works out the month before a given day, as decimal texts.
 */
#include "app/logic/PeriodDefaults.h"

PeriodTexts DefaultPeriod(const QDate& today)
{
    // January steps back into the previous year: 2024-01-15 gives "2023" and "12".
    if (today.month() == 1)
        return {QString::number(today.year() - 1), QStringLiteral("12")};
    return {QString::number(today.year()), QString::number(today.month() - 1)};
}
