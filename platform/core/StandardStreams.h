#pragma once

#include <QString>

// The program's own lines on standard output and standard error (messages, links, help), written
// as one piece and flushed, so that a line is whole when a script or a log reads it.
//
// Redirected to a file or a pipe, the text goes out as UTF-8 with the line ends as given ("\n"),
// on every system: a script that reads Quellar's output reads the same bytes on Linux and on
// Windows. On a Windows console the text goes out in the console's own characters, so that the
// accents show whatever the console's code page is.
void WriteToStandardOutput(const QString& text);
void WriteToStandardError(const QString& text);
