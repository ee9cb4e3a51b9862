// The real window on a large database while a user types into the team box: "GERA", one key each
// 150 ms (or --interval), as real key events (xdotool, through the X server's XTEST extension;
// run on a bare Xvfb by bench/typing/run). Each round measures
// - the largest gap between two ticks of a 5 ms timer of the window's thread, from before the
//   first key until the final grid is drawn (the longest time the event loop was blocked, plus
//   at most the interval), beside the same probe over a quiet moment of the same round, which
//   shows what the machine's own scheduling adds;
// - the time from the last key's arrival to the first paint of the grid after the newest result
//   reached it, against psql's run of the same statement with the same values in the same round
//   (once, after a pause, as ours ran), and "Filtrar" alone with the word in place;
// - the statements of the window's connection still running at the server 1 s after the last key
//   that began before it (superseded ones: the newest begins after the last key).
//
//   bench_typing --port N --password TEXT --psql PATH [--rounds N] [--interval MS] [--host H] [--user U]
#include "app/Unit1.h"
#include "app/logic/Production.h"
#include "bench/support/PsqlSession.h"
#include "platform/core/Exception.h"
#include "platform/db/SqlMarkers.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "platform/ui/TComboBox.h"
#include "platform/ui/TDBGrid.h"
#include "platform/ui/TLabeledEdit.h"
#include "tests/support/RecordingBoxes.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <vector>

namespace {

using bench::Median;

const char* const WindowApplicationName = "quellar-bench-window";
const QString Typed = QStringLiteral("GERA");
constexpr int ProbeIntervalMs = 5;

struct Options {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString psql;
    int rounds = 7;
    int keyIntervalMs = 150; // between two keys; 150 as a person types
};

// The largest gap between ticks of a precise timer of this thread while it runs.
class EventLoopProbe {
public:
    EventLoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(ProbeIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_last > m_largest) {
                m_largest = now - m_last;
                m_largestEnd = now;
            }
            m_last = now;
        });
    }
    // When the largest gap ended, in ms of the probe's clock.
    double LargestEndMs() const { return m_largestEnd / 1e6; }
    void Start()
    {
        m_largest = 0;
        m_largestEnd = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Milliseconds, the gap up to now included.
    double Stop()
    {
        m_timer.stop();
        m_largest = std::max(m_largest, m_clock.nsecsElapsed() - m_last);
        return m_largest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_largest = 0;
    qint64 m_largestEnd = 0;
};

// Runs the event loop until done() holds; false after timeoutMs. The loop sleeps between events:
// processEvents with a time limit ignores WaitForMoreEvents and spins, and a spinning bench takes
// one of the machine's cores from the server's parallel query that it is timing. The tick bounds
// how late a condition that no event announces (the time-out, a clock) is seen.
template <typename Done>
bool RunUntil(Done done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void RunFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    RunUntil([&] { return clock.elapsed() >= milliseconds; }, milliseconds + 1000);
}

// When the team box gets its keys and the grid paints, on the clock of the round.
class Watcher : public QObject {
public:
    Watcher(QWidget* edit, QWidget* gridViewport, const QElapsedTimer& clock)
        : m_edit(edit), m_viewport(gridViewport), m_clock(clock)
    {
        edit->installEventFilter(this);
        gridViewport->installEventFilter(this);
    }
    std::vector<double> keys;   // ms of each press of a letter that reached the box (not Shift)
    double lastKeyEpoch = 0;    // the last one as seconds since 1970, for the server's clock
    std::vector<double> paints; // ms of each paint of the grid

    // The first paint after a moment.
    std::optional<double> PaintAfter(double ms) const
    {
        for (double paint : paints) {
            if (paint > ms)
                return paint;
        }
        return std::nullopt;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const double now = m_clock.nsecsElapsed() / 1e6;
        if (watched == m_edit && event->type() == QEvent::KeyPress
            && !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
            keys.push_back(now);
            lastKeyEpoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        } else if (watched == m_viewport && event->type() == QEvent::Paint) {
            paints.push_back(now);
        }
        return false;
    }

private:
    QWidget* m_edit;
    QWidget* m_viewport;
    const QElapsedTimer& m_clock;
};

// A session of its own that counts the window's statements still running at the server that
// began before a moment.
class ActivityWatch {
public:
    explicit ActivityWatch(const Options& options) : m_query(QStringLiteral("activity"), &m_connection)
    {
        m_connection.SetHostName(options.host);
        m_connection.SetPort(options.port);
        m_connection.SetDatabase(QStringLiteral("esus"));
        m_connection.SetUser(options.user);
        m_connection.SetPassword(options.password);
        m_connection.Connect();
        m_query.SQL().Add(QStringLiteral(
            "select count(*) as n from pg_stat_activity where application_name = :app and state = 'active' "
            "and query_start < to_timestamp(cast(:before as float8)) and pid <> pg_backend_pid()"));
    }

    // Off the window's thread, so that the look does not count as a block of its event loop.
    std::future<int> CountStartedBefore(double epochSeconds)
    {
        return std::async(std::launch::async, [this, epochSeconds] {
            m_query.ParamByName(QStringLiteral("app")).SetAsString(QString::fromLatin1(WindowApplicationName));
            m_query.ParamByName(QStringLiteral("before")).SetAsString(QString::number(epochSeconds, 'f', 6));
            m_query.Open();
            const int count = m_query.FieldValues(QStringLiteral("n")).toInt();
            m_query.Close();
            return count;
        });
    }

private:
    TZConnection m_connection;
    TZQuery m_query;
};

// The window's statement with the values it sends: month 12, year 2018, the typed team and any
// professional, in the order of the statement's markers.
std::string PsqlScript()
{
    const TranslatedStatement statement = TranslateMarkers(ProductionStatement(fkAtendimentoIndividual));
    const QHash<QString, QString> values{{QStringLiteral("mes"), QStringLiteral("12")},
                                         {QStringLiteral("ano"), QStringLiteral("2018")},
                                         {QStringLiteral("equipe"), QStringLiteral("'%%1%'").arg(Typed)},
                                         {QStringLiteral("profissional"), QStringLiteral("'%%'")}};
    QStringList arguments;
    for (const QString& name : statement.names)
        arguments << values.value(name.toLower());
    return QStringLiteral("prepare production as %1;\nexecute production(%2);\ndeallocate production;\n")
        .arg(statement.sql, arguments.join(QStringLiteral(", ")))
        .toStdString();
}

struct Round {
    double blockedMs = 0;      // largest probe gap while typing and waiting
    double blockEndMs = 0;     // when it ended, from the last key
    double quietMs = 0;        // largest probe gap over a quiet moment
    double afterLastKeyMs = 0; // last key to the final grid drawn
    double rowsInMs = 0;       // last key to the newest result in the grid, before its paint
    double psqlMs = 0;         // psql's run in this round
    double keySpacingMs = 0;   // the median time between two letters' arrival
    double aloneMs = 0;        // "Filtrar" with the word typed, to the grid drawn
    int stillRunning = 0;      // superseded statements 1 s after the last key
    int rows = 0;
};

class Bench {
public:
    explicit Bench(const Options& options)
        : m_options(options),
          m_psql(bench::PsqlCommand(options.psql.toStdString(), options.host.toStdString(), options.port,
                                    options.user.toStdString(), "esus"),
                 PsqlScript()),
          m_activity(options)
    {
        TAppSettings settings;
        settings.DatabaseUser = options.user;
        settings.DatabasePassword = options.password;
        m_window = std::make_unique<TForm1>(settings);
        m_window->show();
        m_edit = Child<TLabeledEdit>("edequipe");
        m_grid = Child<TDBGrid>("DBGrid1");
        m_window->qr.Subscribe([this](TDataSet::Event event) {
            if (event == TDataSet::Event::Opened)
                m_openedAt = m_clock.nsecsElapsed() / 1e6;
        });
    }

    void Connect()
    {
        // The window's connection is told apart from psql's and the watch's by this name, which
        // libpq reads when the connection opens.
        setenv("PGAPPNAME", WindowApplicationName, 1);
        Child<TLabeledEdit>("edIp")->setText(m_options.host);
        Child<TLabeledEdit>("edPorta")->setText(QString::number(m_options.port));
        Child<QPushButton>("Conectar")->click();
        if (!RunUntil([this] { return !m_window->Busy(); }, 60'000) || m_boxes.Take() != QStringList{"message: Conectou!"})
            bench::Fail("the window did not connect");
        Child<QComboBox>("edficha")->setCurrentIndex(fkAtendimentoIndividual);
        Child<TComboBox>("edMes")->SetText(QStringLiteral("12"));
        Child<TComboBox>("edAno")->SetText(QStringLiteral("2018"));
        m_window->RefreshProduction();
        if (!RunUntil([this] { return !m_window->Busy(); }, 60'000))
            bench::Fail("the first count did not end");
        if (!RunUntil([this] { return m_window->isActiveWindow(); }, 10'000))
            bench::Fail("the window did not become active");
    }

    Round Type()
    {
        Round round;
        // A fresh start: the whole month in the grid, the box empty and with the focus.
        m_edit->clear();
        RunUntil([this] { return !m_window->Busy(); }, 60'000);
        m_edit->setFocus(Qt::OtherFocusReason);
        RunFor(300);

        m_clock.start();
        Watcher watcher(m_edit, m_grid->viewport(), m_clock);
        m_openedAt.reset();
        m_probe.Start();
        QProcess typist;
        // xdotool's type spaces its keys half its --delay apart (3.20160805: the press and the
        // release of each key share it); the round checks the spacing that arrived.
        typist.start(QStringLiteral("xdotool"),
                     {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(2 * m_options.keyIntervalMs), Typed});

        // 1 s after the last key, a look at the server from another thread.
        std::future<int> running;
        QTimer look;
        look.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout,
                         [&] { running = m_activity.CountStartedBefore(watcher.lastKeyEpoch); });
        std::optional<double> finalGrid;
        const bool done = RunUntil(
            [&] {
                if (watcher.keys.size() < std::size_t(Typed.size()))
                    return false;
                if (!look.isActive() && !running.valid())
                    look.start(1000);
                if (m_openedAt && *m_openedAt > watcher.keys.back() && !m_window->Busy())
                    finalGrid = watcher.PaintAfter(*m_openedAt);
                return finalGrid && running.valid();
            },
            60'000);
        round.blockedMs = m_probe.Stop();
        round.blockEndMs = m_probe.LargestEndMs() - (watcher.keys.empty() ? 0 : watcher.keys.back());
        typist.waitForFinished(5'000);
        if (!done || m_edit->text() != Typed)
            bench::Fail("the round did not end with the word in the box and its rows in the grid");
        round.stillRunning = running.get();
        round.afterLastKeyMs = *finalGrid - watcher.keys.back();
        std::vector<double> spacing;
        for (std::size_t i = 1; i < watcher.keys.size(); ++i)
            spacing.push_back(watcher.keys[i] - watcher.keys[i - 1]);
        round.keySpacingMs = Median(spacing);
        // Keys closer together than asked would supersede more statements than the round means to,
        // and it would measure something else.
        if (round.keySpacingMs < m_options.keyIntervalMs * 0.75 || round.keySpacingMs > m_options.keyIntervalMs * 1.5)
            bench::Fail("the keys did not arrive as far apart as asked");
        round.rowsInMs = *m_openedAt - watcher.keys.back();
        round.rows = m_window->qr.RecordCount();
        if (!m_boxes.Take().isEmpty())
            bench::Fail("a box was shown while typing");

        m_probe.Start();
        RunFor(1500);
        round.quietMs = m_probe.Stop();

        // psql's run of the same statement, once after a pause, as ours ran.
        QElapsedTimer psqlTimer;
        psqlTimer.start();
        const int psqlRows = m_psql.Run();
        round.psqlMs = psqlTimer.nsecsElapsed() / 1e6;
        if (psqlRows != round.rows) {
            std::fprintf(stderr, "psql printed %d rows, the grid holds %d\n", psqlRows, round.rows);
            bench::Fail("psql and the grid disagree on the rows");
        }
        RunFor(500);

        // The same statement once more, alone: "Filtrar" with the word in place, to the grid drawn.
        {
            m_clock.start();
            Watcher alone(m_edit, m_grid->viewport(), m_clock);
            m_openedAt.reset();
            Child<QPushButton>("Button2")->click();
            std::optional<double> drawn;
            RunUntil(
                [&] {
                    if (m_openedAt && !m_window->Busy())
                        drawn = alone.PaintAfter(*m_openedAt);
                    return drawn.has_value();
                },
                60'000);
            if (!drawn)
                bench::Fail("Filtrar did not end");
            round.aloneMs = *drawn;
        }

        return round;
    }

private:
    template <typename T>
    T* Child(const char* name) const
    {
        T* child = m_window->findChild<T*>(QString::fromLatin1(name));
        if (!child)
            bench::Fail("a control of the window is missing");
        return child;
    }

    Options m_options;
    RecordingBoxes m_boxes;
    bench::PsqlSession m_psql;
    ActivityWatch m_activity;
    std::unique_ptr<TForm1> m_window;
    TLabeledEdit* m_edit = nullptr;
    TDBGrid* m_grid = nullptr;
    QElapsedTimer m_clock;
    std::optional<double> m_openedAt;
    EventLoopProbe m_probe;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"host", "Database host.", "H", "127.0.0.1"});
    parser.addOption({"port", "Database port.", "N"});
    parser.addOption({"user", "Database role.", "U", "quellar"});
    parser.addOption({"password", "Its password.", "TEXT"});
    parser.addOption({"psql", "The psql program.", "PATH", "psql"});
    parser.addOption({"rounds", "Rounds of typing.", "N", "7"});
    parser.addOption({"interval", "Milliseconds between two keys.", "MS", "150"});
    parser.process(app);
    Options options;
    options.host = parser.value("host");
    options.port = parser.value("port").toInt();
    options.user = parser.value("user");
    options.password = parser.value("password");
    options.psql = parser.value("psql");
    options.rounds = std::max(1, parser.value("rounds").toInt());
    options.keyIntervalMs = std::max(10, parser.value("interval").toInt());
    setenv("PGPASSWORD", options.password.toLocal8Bit().constData(), 1);

    try {
        Bench bench(options);
        bench.Connect();
        std::vector<double> blocked, quiet, after, psql, ratio, running, alone;
        std::printf("round  blocked (ending at, from the last key)  quiet  last key to: rows in  grid drawn      psql  ratio  still running  rows  Filtrar alone  key spacing\n");
        for (int i = 0; i < options.rounds; ++i) {
            const Round round = bench.Type();
            blocked.push_back(round.blockedMs);
            quiet.push_back(round.quietMs);
            after.push_back(round.afterLastKeyMs);
            psql.push_back(round.psqlMs);
            ratio.push_back(round.afterLastKeyMs / round.psqlMs);
            running.push_back(round.stillRunning);
            alone.push_back(round.aloneMs / round.psqlMs);
            std::printf("%5d %6.1f ms (%+7.1f ms) %23.1f ms %15.1f ms %7.1f ms %6.1f ms %6.2f %8d %11d %8.1f ms %8.1f ms\n",
                        i + 1, round.blockedMs, round.blockEndMs, round.quietMs, round.rowsInMs, round.afterLastKeyMs,
                        round.psqlMs, ratio.back(), round.stillRunning, round.rows, round.aloneMs, round.keySpacingMs);
            std::fflush(stdout);
        }
        std::printf("median: longest block of the event loop %.1f ms (goal <= 50; a quiet moment: %.1f ms)\n",
                    Median(blocked), Median(quiet));
        std::printf("median: last key to the final grid %.1f ms, psql %.1f ms, ratio %.2f (goal <= 1.2)\n",
                    Median(after), Median(psql), Median(ratio));
        std::printf("median: Filtrar alone (the same statement, nothing superseded), ratio to psql %.2f\n",
                    Median(alone));
        std::printf("median: superseded statements still running 1 s after the last key: %.0f (goal 0; most "
                    "in a round: %.0f)\n",
                    Median(running), *std::max_element(running.begin(), running.end()));
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.Message()));
        return 1;
    }
    return 0;
}
