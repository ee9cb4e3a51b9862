#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// Programs of the machine the tests run on (the PostgreSQL, FTP and certificate scripts, a second
// user's shell), started by the fixtures. On Linux they are the test's own child processes; a
// Windows test program under Wine cannot wait for a Linux process nor read its output, so there
// they go through scripts/wine-host-runner, which scripts/wine-run starts beside it. Paths given to
// these programs are the machine's own: HostPath turns the test's local paths into them.

using HostEnvironment = QMap<QString, QString>;

// How a program run to its end went: error is empty when it ran and ended in time.
struct HostRun {
    QString error;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    bool Succeeded() const { return error.isEmpty() && exitCode == 0; }
};

// Runs program with input on its stdin until it ends, killing it after timeoutMs.
HostRun RunHostProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                       int timeoutMs = 60'000, const HostEnvironment& environment = {});

// A long-running program: its stdout read line by line, its stderr the test's own.
class HostProcess {
public:
    HostProcess();
    ~HostProcess(); // Stop()
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Start(const QString& program, const QStringList& arguments, const HostEnvironment& environment,
               QString& error);
    // The next line of its stdout, without its end; false when none came within timeoutMs.
    bool ReadLine(QByteArray& line, int timeoutMs);
    void CloseInput();
    // True once it has ended, waiting at most timeoutMs.
    bool WaitForExit(int timeoutMs);
    // SIGTERM, then SIGKILL when it has not ended within graceMs.
    void Stop(int graceMs = 5000);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// The machine's own path for a local one (on Windows, of the drive that Wine maps it to).
QString HostPath(const QString& localPath);
// The process of the machine's that lives as long as the test program: what a server started for
// the test watches, to end with it.
qint64 HostWatchedProcessId();
