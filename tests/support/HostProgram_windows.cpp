/*
 * Runs programs on the host for tests that themselves run under Wine, by exchanging JSON messages,
 * one to a line, with a runner on 127.0.0.1. RunHostProgram opens a connection, sends the whole
 * input and waits for one answer holding the exit code and both outputs. HostProcess keeps its
 * connection open instead: its reads take messages off it into a queue of lines until one reports
 * the exit, and Stop drops it. Input and output travel as base64, because JSON strings cannot hold
 * arbitrary bytes.
 */
#include "tests/support/HostProgram.h"

#include "tests/support/LoopbackSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <optional>

#include <windows.h>

namespace {

// What a runner's answer may hold: two outputs of its 64 MB bound, in base64, and some.
constexpr qsizetype LongestAnswer = 192 * 1024 * 1024;
// Bounds the wait for the answer to a start request too, not just the connecting.
constexpr int ConnectTimeoutMs = 10'000;

// One connection to scripts/wine-host-runner, which wine-run names in QUELLAR_HOST_RUNNER.
class RunnerConnection {
public:
    RunnerConnection() = default;
    ~RunnerConnection() { loopback::Close(m_socket); }
    RunnerConnection(const RunnerConnection&) = delete;
    RunnerConnection& operator=(const RunnerConnection&) = delete;

    // Connects and sends the request with the token; error says why not.
    bool Request(QJsonObject request, QString& error)
    {
        // Three parts with single spaces between them: port, token and a process id, as in "40123
        // abc 77". An unset variable splits into one empty part, which fails both the count and
        // the number check.
        const QList<QByteArray> runner = qgetenv("QUELLAR_HOST_RUNNER").split(' ');
        bool ok = false;
        const int port = runner.value(0).toInt(&ok);
        if (runner.size() != 3 || !ok || port <= 0 || port > 65535) {
            error = QStringLiteral("QUELLAR_HOST_RUNNER is not set: run the test through scripts/wine-run");
            return false;
        }
        m_socket = loopback::StartConnect(quint16(port));
        // StartConnect returns before the connection stands; the socket turns writable once it
        // does.
        if (m_socket == loopback::NoSocket || !loopback::WaitWritable(m_socket, ConnectTimeoutMs)) {
            error = QStringLiteral("the host runner does not answer");
            return false;
        }
        request.insert(QStringLiteral("token"), QString::fromLatin1(runner[1]));
        if (!Send(request)) {
            error = QStringLiteral("the host runner went away");
            return false;
        }
        return true;
    }

    bool Send(const QJsonObject& message)
    {
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
        // A non-blocking send may take only part of the bytes, so sent marks where the next one
        // goes on: with 60 of 100 bytes taken, the rest starts at offset 60. A full buffer is
        // waited out and tried again.
        for (qsizetype sent = 0; sent < bytes.size();) {
            const qint64 n = loopback::Send(m_socket, bytes.constData() + sent, bytes.size() - sent);
            if (n == loopback::WouldBlock) {
                loopback::WaitWritable(m_socket, 100);
                continue;
            }
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // The runner's next message; none when it went or sent nothing whole before the deadline.
    std::optional<QJsonObject> Next(QDeadlineTimer deadline)
    {
        for (;;) {
            // Looked for before the deadline is checked, so a message already received is returned
            // even when time is up. One read can bring several messages or a piece of one; what
            // follows the first newline stays in m_pending for the next call.
            const qsizetype end = m_pending.indexOf('\n');
            if (end >= 0) {
                const QJsonDocument message = QJsonDocument::fromJson(m_pending.left(end));
                m_pending.remove(0, end + 1);
                if (!message.isObject())
                    return std::nullopt;
                return message.object();
            }
            if (m_pending.size() > LongestAnswer || deadline.hasExpired())
                return std::nullopt;
            // Waits at most 100 ms at a time and never past the deadline: with 30 ms left it waits
            // 30, with 5 s left it waits 100 and looks again.
            if (!loopback::WaitReadable(m_socket, int(qMin<qint64>(deadline.remainingTime(), 100))))
                continue;
            char chunk[65536];
            const qint64 got = loopback::Receive(m_socket, chunk, sizeof chunk);
            if (got == loopback::WouldBlock)
                continue;
            if (got <= 0)
                return std::nullopt;
            m_pending.append(chunk, got);
        }
    }

private:
    loopback::Socket m_socket = loopback::NoSocket;
    QByteArray m_pending;
};

QJsonObject ProgramRequest(const char* op, const QString& program, const QStringList& arguments,
                           const HostEnvironment& environment)
{
    QJsonObject variables;
    for (auto it = environment.begin(); it != environment.end(); ++it)
        variables.insert(it.key(), it.value());
    return QJsonObject{{QStringLiteral("op"), QString::fromLatin1(op)},
                       {QStringLiteral("program"), program},
                       {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                       {QStringLiteral("environment"), variables}};
}

// A missing field has an empty string here and so gives an empty array.
QByteArray Bytes(const QJsonValue& value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

} // namespace

HostRun RunHostProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                       int timeoutMs, const HostEnvironment& environment)
{
    HostRun run;
    RunnerConnection runner;
    QJsonObject request = ProgramRequest("run", program, arguments, environment);
    request.insert(QStringLiteral("input"), QString::fromLatin1(input.toBase64()));
    // With 5000 here, the wait for the answer below lasts up to 35000 ms.
    request.insert(QStringLiteral("timeout_ms"), timeoutMs);
    if (!runner.Request(request, run.error))
        return run;
    // The runner keeps the deadline; this one only covers a runner that went silent.
    const std::optional<QJsonObject> answer = runner.Next(QDeadlineTimer(qint64(timeoutMs) + 30'000));
    if (!answer) {
        run.error = program + QStringLiteral(": no answer from the host runner");
        return run;
    }
    run.error = answer->value(QStringLiteral("error")).toString();
    // An answer without a whole number for the exit code gives -1.
    run.exitCode = answer->value(QStringLiteral("exit")).toInt(-1);
    run.output = Bytes(answer->value(QStringLiteral("stdout")));
    run.errors = Bytes(answer->value(QStringLiteral("stderr")));
    return run;
}

// runner is null until Start succeeds and again after Stop. lines and ended outlive it, so lines
// already taken can still be read then.
struct HostProcess::Impl {
    std::unique_ptr<RunnerConnection> runner;
    std::deque<QByteArray> lines;
    bool ended = false;

    // Takes the runner's next message into lines or ended; false when none came in time.
    bool Take(QDeadlineTimer deadline)
    {
        if (!runner || ended)
            return false;
        const std::optional<QJsonObject> message = runner->Next(deadline);
        if (!message) {
            // Nothing before the deadline means that the connection ended or the message was
            // unusable, so no more is expected. When the deadline has passed, the program may
            // still be running and a later call can go on.
            ended = !deadline.hasExpired();
            return false;
        }
        if (message->contains(QStringLiteral("line")))
            lines.push_back(Bytes(message->value(QStringLiteral("line"))));
        // Checked apart from the line, so a message that carries both queues its line and ends the
        // process.
        if (message->contains(QStringLiteral("exit")))
            ended = true;
        return true;
    }
};

HostProcess::HostProcess() : d(std::make_unique<Impl>()) {}

HostProcess::~HostProcess()
{
    Stop();
}

bool HostProcess::Start(const QString& program, const QStringList& arguments, const HostEnvironment& environment,
                        QString& error)
{
    d->runner = std::make_unique<RunnerConnection>();
    if (!d->runner->Request(ProgramRequest("start", program, arguments, environment), error)) {
        // Without a runner the object counts as not started, which the other methods test for.
        d->runner.reset();
        return false;
    }
    const std::optional<QJsonObject> answer = d->runner->Next(QDeadlineTimer(ConnectTimeoutMs));
    if (!answer || !answer->value(QStringLiteral("started")).toBool()) {
        error = answer ? answer->value(QStringLiteral("error")).toString()
                       : program + QStringLiteral(": no answer from the host runner");
        d->runner.reset();
        return false;
    }
    return true;
}

bool HostProcess::ReadLine(QByteArray& line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Queued lines are handed out first, even after the program has ended. The one deadline covers
    // all the messages taken until a line comes.
    while (d->lines.empty()) {
        if (!d->Take(deadline))
            return false;
    }
    line = d->lines.front();
    d->lines.pop_front();
    return true;
}

void HostProcess::CloseInput()
{
    if (d->runner)
        d->runner->Send({{QStringLiteral("op"), QStringLiteral("close-input")}});
}

bool HostProcess::WaitForExit(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Lines that arrive during the wait are queued by Take and stay there for ReadLine.
    while (!d->ended && d->Take(deadline)) {
    }
    // A process that was not started, or was stopped, counts as exited.
    return d->ended || !d->runner;
}

void HostProcess::Stop(int graceMs)
{
    if (!d->runner)
        return;
    if (!d->ended) {
        d->runner->Send({{QStringLiteral("op"), QStringLiteral("stop")}, {QStringLiteral("grace_ms"), graceMs}});
        // Waits longer than the grace, so that the runner can still report the exit: a grace of
        // 2000 gives up to 12000 ms. The connection is dropped afterwards either way.
        WaitForExit(graceMs + 10'000);
    }
    d->runner.reset();
}

QString HostPath(const QString& localPath)
{
    // Wine's own call, which Windows does not have: the Unix path of a DOS one.
    using ToUnix = char*(CDECL*)(const wchar_t*);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        qFatal("HostPath: not running under Wine");
    const std::wstring dos = QDir::toNativeSeparators(QDir(localPath).absolutePath()).toStdWString();
    char* unix = toUnix(dos.c_str());
    if (unix == nullptr)
        return {};
    const QString path = QString::fromUtf8(unix);
    // Wine allocates the name on the process heap, so it is freed there, once path has its own
    // copy.
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

qint64 HostWatchedProcessId()
{
    // The third part of the variable; 0 when it is missing or not a number.
    return qgetenv("QUELLAR_HOST_RUNNER").split(' ').value(2).toLongLong();
}
