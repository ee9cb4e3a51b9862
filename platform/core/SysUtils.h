#pragma once

#include <QString>

// The run-time library's conversions and process facts, with the platform's messages.

// Decimal text to a 32-bit signed integer: leading blanks, an optional sign, then digits only.
// Throws EConvertError "'<text>' is not a valid integer value" for anything else, also for an
// empty text, a blank after the digits and a value outside the 32-bit range.
int StrToInt(const QString& text);

// The user's short date format, in QDate::toString's picture syntax, read anew at each call so
// that a change of the regional settings applies without a restart. The locale's order and
// separators stand, but the year always has four digits ("M/d/yy" becomes "M/d/yyyy"). The C
// and POSIX locales carry no regional date: they give "dd/MM/yyyy".
QString ShortDateFormat();

// The picture with every year field written as "yyyy"; quoted literal text is left alone.
QString WithFourDigitYear(const QString& picture);

// For a process that ends while threads of its own still run. Windows ends those threads wherever
// they are and then runs every library's clean-up, so a thread that died holding a lock that the
// clean-up takes (the heap's, say) leaves the exit waiting for ever: there the standard streams are
// flushed and the process ends here at once with status. Elsewhere the threads simply end with the
// process, and this returns.
void EndWhileThreadsRun(int status);

// The process's current working directory.
QString GetCurrentDir();

// The application title for an executable path: the file name without its folder and without
// everything from its first dot on, every character after the first in lower case
// ("/opt/RELATORIO.V2.EXE" gives "Relatorio").
QString ApplicationTitleFromPath(const QString& executablePath);

// The title of the running program, from its executable's path.
QString ApplicationTitle();
