#pragma once

#include <QStringList>

// `quellar relatorio ...`: the window's job without the window, for scheduled monthly runs and
// machines without a display. Runs the same operations as the window's handlers: the production
// query, the export file and, on request, the upload and the viewer link.
//
// arguments are those after "relatorio". Returns the process's exit status: 0 on success, 1 after
// a failure (its message on standard error, as the window would show it), 2 for a usage error.
int RunReportCommand(const QStringList& arguments);

// True when the program's arguments are more than its name: only a bare `quellar` opens the window.
bool WantsCommandLine(const QStringList& programArguments);

// Runs the command line: `relatorio ...`, `--help` (the help text), `--version` ("quellar " and
// the project's version). Any other first argument is a usage error: a line on standard error,
// exit status 2.
int RunCommandLine(const QStringList& programArguments);
