#pragma once

#include <QStringList>

// `quellar relatorio ...`: the window's job without the window, for scheduled monthly runs and
// machines without a display. Runs the same operations as the window's handlers: the production
// query, the export file and, on request, the upload and the viewer link.
//
// arguments are those after "relatorio". Returns the process's exit status: 0 on success, 1 after
// a failure (its message on standard error, as the window would show it), 2 for a usage error.
int RunReportCommand(const QStringList& arguments);

// True when the program's arguments ask for the command or for help rather than the window.
bool WantsCommandLine(const QStringList& programArguments);

// Runs what WantsCommandLine recognised: the report command, or the help text.
int RunCommandLine(const QStringList& programArguments);
