/*
 * Runs the machine's programs as child processes through QProcess, with blocking waits instead of
 * signals. RunHostProgram feeds the whole input, closes stdin and collects both outputs at the
 * end, while HostProcess keeps one QProcess in Impl from Start through ReadLine to Stop. Both lay
 * the given variables over the inherited environment before the start. Paths pass unchanged, since
 * these programs see the same file system.
 */
#include "tests/support/HostProgram.h"

#include <QProcess>

#include <unistd.h>

namespace {

void SetEnvironment(QProcess& process, const HostEnvironment& environment)
{
    // A QProcess without an environment of its own hands on the parent's.
    if (environment.isEmpty())
        return;
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        all.insert(it.key(), it.value());
    process.setProcessEnvironment(all);
}

} // namespace

HostRun RunHostProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                       int timeoutMs, const HostEnvironment& environment)
{
    HostRun run;
    QProcess process;
    SetEnvironment(process, environment);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        run.error = QStringLiteral("cannot start ") + program + QStringLiteral(": ") + process.errorString();
        return run;
    }
    process.write(input);
    // Without the end of input, a program that reads stdin to its end would wait until the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed program to go, so that what it wrote until then is still collected
        // below.
        process.waitForFinished();
        run.error = program + QStringLiteral(" did not end within %1 ms").arg(timeoutMs);
    } else if (process.exitStatus() != QProcess::NormalExit) {
        run.error = program + QStringLiteral(" crashed");
    }
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

struct HostProcess::Impl {
    QProcess process;
};

HostProcess::HostProcess() : d(std::make_unique<Impl>()) {}

HostProcess::~HostProcess()
{
    Stop();
}

bool HostProcess::Start(const QString& program, const QStringList& arguments, const HostEnvironment& environment,
                        QString& error)
{
    SetEnvironment(d->process, environment);
    d->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    d->process.start(program, arguments);
    if (d->process.waitForStarted(10'000))
        return true;
    error = QStringLiteral("cannot start ") + program + QStringLiteral(": ") + d->process.errorString();
    return false;
}

bool HostProcess::ReadLine(QByteArray& line, int timeoutMs)
{
    // timeoutMs limits each wait, not the whole line: with 1000, a program sending a fragment
    // every 900 ms keeps this loop going.
    while (!d->process.canReadLine()) {
        if (!d->process.waitForReadyRead(timeoutMs))
            return false;
    }
    line = d->process.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return true;
}

void HostProcess::CloseInput()
{
    d->process.closeWriteChannel();
}

bool HostProcess::WaitForExit(int timeoutMs)
{
    // waitForFinished returns false for a process that has already ended, hence the look at the
    // state first.
    return d->process.state() == QProcess::NotRunning || d->process.waitForFinished(timeoutMs);
}

void HostProcess::Stop(int graceMs)
{
    if (d->process.state() == QProcess::NotRunning)
        return;
    d->process.terminate();
    if (!d->process.waitForFinished(graceMs)) {
        d->process.kill();
        d->process.waitForFinished(5000);
    }
}

QString HostPath(const QString& localPath)
{
    return localPath;
}

qint64 HostWatchedProcessId()
{
    return qint64(getpid());
}
