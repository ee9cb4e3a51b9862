#pragma once

#include <QDate>
#include <QString>

// The year and month that the window proposes: the month before the given day's month.
struct PeriodTexts {
    QString year;  // decimal
    QString month; // decimal without a leading zero: "12" in January, "2" in March
};

PeriodTexts DefaultPeriod(const QDate& today);
