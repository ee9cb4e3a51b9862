#pragma once

#include "platform/core/Exception.h"

class TDataSet;

// What the grid, the export and the viewer take for granted of a production result, and what a
// server (a broken view, a hostile stand-in) may well break: four columns (team, professional,
// day, count), no null, the day a real date inside the month and year asked for, the count a whole
// number of at least 1, each (team, professional, day) once. The order is the server's collation,
// which the client cannot judge, and is not checked.

// A result that breaks it; the message names the first row that does (counted from 1) and how.
class EBrokenRows : public Exception {
public:
    using Exception::Exception;
};

// Throws EBrokenRows for the first row that breaks the contract. rows is open.
void CheckProductionRows(const TDataSet& rows, int year, int month);

// CheckProductionRows on a result just opened; a broken one is closed before the error goes on,
// so that nothing of it is shown, written or published.
void RefuseBrokenProduction(TDataSet& rows, int year, int month);
