// The production query's path against psql on the same database.
//
// Speed: one connection of ours and one psql session stay open; each round runs the statement
// once on each side, in turns, preparing it anew every time as every keystroke in the window
// does. Ours ends when RefreshProduction has the rows ready for the grid (and, in a second line,
// when every cell has been converted as well); psql's ends when its last printed row has arrived
// through a pipe. Alternating single runs puts a busy moment of the machine on both sides alike.
//
// Memory: fresh processes of each side run the statement once; the kernel's peak resident size
// of each is compared.
//
// Generations (--newer-port): the same month on a database of the oldest generation and on one of
// the newest, both sides on both, all four in turns in every round, so that the two generations
// meet the same moments of the machine.
//
// Ours alone (--mode ours): the speed rounds without psql, for the Windows build under Wine, which
// cannot start the Linux psql; bench/db/run sets it beside the Linux build's run of the same mode.
#include "app/logic/Production.h"
#include "bench/support/Median.h"
#include "platform/core/Exception.h"
#include "platform/db/SqlMarkers.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include "bench/support/PsqlSession.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using bench::Median;

struct Options {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString user = QStringLiteral("quellar");
    QString password;
    QString database = QStringLiteral("esus");
    int kind = fkVisitaDomiciliar;
    // The generation of the database, for psql's statement; ours finds it out itself.
    NameSource names = NameSource::PessoaFisica;
    QString mes = QStringLiteral("12");
    QString ano = QStringLiteral("2018");
    int runs = 31;
    QString mode = QStringLiteral("speed"); // speed, ours, memory, or once (one run of ours, for memory)
    QString psql = QStringLiteral("psql");
    int newerPort = 0; // a server of the newest generation, for the comparison of generations
};

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString key = QString::fromLocal8Bit(argv[i]);
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (key == QLatin1String("--host"))
            options.host = value;
        else if (key == QLatin1String("--port"))
            options.port = value.toInt();
        else if (key == QLatin1String("--user"))
            options.user = value;
        else if (key == QLatin1String("--password"))
            options.password = value;
        else if (key == QLatin1String("--database"))
            options.database = value;
        else if (key == QLatin1String("--kind"))
            options.kind = value.toInt();
        else if (key == QLatin1String("--generation") && value == QLatin1String("pessoa-fisica"))
            options.names = NameSource::PessoaFisica;
        else if (key == QLatin1String("--generation") && value == QLatin1String("prof-social"))
            options.names = NameSource::ProfCivilSocial;
        else if (key == QLatin1String("--generation") && value == QLatin1String("prof-nome"))
            options.names = NameSource::ProfNome;
        else if (key == QLatin1String("--mes"))
            options.mes = value;
        else if (key == QLatin1String("--ano"))
            options.ano = value;
        else if (key == QLatin1String("--runs"))
            options.runs = std::max(1, value.toInt());
        else if (key == QLatin1String("--mode"))
            options.mode = value;
        else if (key == QLatin1String("--psql"))
            options.psql = value;
        else if (key == QLatin1String("--newer-port"))
            options.newerPort = value.toInt();
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    return options;
}

const char* GenerationName(NameSource names)
{
    switch (names) {
    case NameSource::ProfCivilSocial:
        return "prof-social";
    case NameSource::ProfNome:
        return "prof-nome";
    case NameSource::PessoaFisica:
        break;
    }
    return "pessoa-fisica";
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#ifndef _WIN32
using bench::Argv;
using bench::Fail;

std::vector<std::string> PsqlCommand(const Options& o)
{
    return bench::PsqlCommand(o.psql.toStdString(), o.host.toStdString(), o.port, o.user.toStdString(),
                              o.database.toStdString());
}

// psql is given the same text with the server's positional markers and the same values; it
// prints the rows unaligned, its cheapest output.
std::string PsqlRun(const Options& o)
{
    const QString prepare = QStringLiteral("prepare production as ") + TranslateMarkers(ProductionStatement(o.kind, o.names)).sql;
    const QString execute = QStringLiteral("execute production(%1, %2, '%%', '%%')")
                                .arg(QString::number(o.mes.toInt()), QString::number(o.ano.toInt()));
    return (prepare + QStringLiteral(";\n") + execute + QStringLiteral(";\ndeallocate production;\n"))
        .toStdString();
}
#endif

// The connection and the query of the window, left open between runs.
class Ours {
public:
    explicit Ours(const Options& options)
        : m_filters{options.kind, options.mes, options.ano, {}, {}}
    {
        m_conexao.SetHostName(options.host);
        m_conexao.SetPort(options.port);
        m_conexao.SetDatabase(options.database);
        m_conexao.SetUser(options.user);
        m_conexao.SetPassword(options.password);
        m_conexao.Connect();
    }

    int Run(bool everyCell)
    {
        RefreshProduction(m_qr, m_filters, m_schema);
        if (everyCell) {
            for (int row = 0; row < m_qr.RecordCount(); ++row) {
                for (int field = 0; field < m_qr.FieldCount(); ++field)
                    m_sink += m_qr.Value(row, field).isValid();
            }
        }
        return m_qr.RecordCount();
    }

    long long Sink() const { return m_sink; }

private:
    ProductionFilters m_filters;
    TZConnection m_conexao;
    TZQuery m_qr{QStringLiteral("qr"), &m_conexao};
    EsusSchemaMemo m_schema;
    long long m_sink = 0;
};

const char* const SpeedNames[] = {"psql (prepare, execute, rows printed)", "ours (prepare, execute, rows ready)",
                                  "ours, every cell converted as well"};

void PrintHeading(const Options& options, int rows)
{
    std::printf("kind %d, generation %s, month %s/%s: %d rows, %d runs a side\n", options.kind,
                GenerationName(options.names), qPrintable(options.mes), qPrintable(options.ano), rows, options.runs);
}

// The speed rounds of ours alone, in the same turns as with psql.
void OursSpeed(const Options& options)
{
    Ours ours(options);
    const int rows = ours.Run(false);
    ours.Run(false);
    std::vector<double> samples[2];
    for (int i = 0; i < options.runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const int which = (i + k) % 2;
            const double start = Now();
            ours.Run(which == 1);
            samples[which].push_back(Now() - start);
        }
    }
    PrintHeading(options, rows);
    for (int which = 0; which < 2; ++which)
        std::printf("  %-40s median %8.2f ms\n", SpeedNames[which + 1], Median(samples[which]) * 1000);
    if (ours.Sink() < 0)
        std::puts("");
}

#ifndef _WIN32
void Speed(const Options& options)
{
    Ours ours(options);
    bench::PsqlSession psql(PsqlCommand(options), PsqlRun(options));
    const int rows = ours.Run(false);
    if (psql.Run() != rows) // also warms the server's caches for both
        Fail("psql and ours disagree on the rows");
    // One more run outside the rounds: the first one of ours also learnt the schema.
    ours.Run(false);

    std::vector<double> samples[3];
    for (int i = 0; i < options.runs; ++i) {
        for (int k = 0; k < 3; ++k) {
            const int which = (i + k) % 3;
            const double start = Now();
            if (which == 0)
                psql.Run();
            else
                ours.Run(which == 2);
            samples[which].push_back(Now() - start);
        }
    }
    const double reference = Median(samples[0]);
    PrintHeading(options, rows);
    for (int which = 0; which < 3; ++which) {
        std::printf("  %-40s median %8.2f ms  ratio %.3f\n", SpeedNames[which], Median(samples[which]) * 1000,
                    Median(samples[which]) / reference);
    }
    if (ours.Sink() < 0)
        std::puts("");
}

void Generations(const Options& oldest)
{
    Options newest = oldest;
    newest.port = oldest.newerPort;
    newest.names = NameSource::ProfCivilSocial;
    Ours ours[2]{Ours(oldest), Ours(newest)};
    bench::PsqlSession psql0(PsqlCommand(oldest), PsqlRun(oldest));
    bench::PsqlSession psql1(PsqlCommand(newest), PsqlRun(newest));
    bench::PsqlSession* psql[2]{&psql0, &psql1};
    const int rows = ours[0].Run(false);
    if (ours[1].Run(false) != rows || psql0.Run() != rows || psql1.Run() != rows)
        Fail("the generations disagree on the rows");

    // samples[generation][0: psql, 1: ours]
    std::vector<double> samples[2][2];
    for (int i = 0; i < oldest.runs; ++i) {
        for (int k = 0; k < 4; ++k) {
            const int step = (i + k) % 4;
            const int generation = step / 2;
            const bool isOurs = step % 2 == 1;
            const double start = Now();
            if (isOurs)
                ours[generation].Run(false);
            else
                psql[generation]->Run();
            samples[generation][isOurs].push_back(Now() - start);
        }
    }
    std::printf("kind %d, month %s/%s: %d rows, %d runs of each\n", oldest.kind, qPrintable(oldest.mes),
                qPrintable(oldest.ano), rows, oldest.runs);
    const char* names[] = {"oldest (tb_pessoa_fisica)", "newest (tb_prof)"};
    for (int generation = 0; generation < 2; ++generation) {
        const double reference = Median(samples[generation][0]);
        const double time = Median(samples[generation][1]);
        std::printf("  %-26s psql %8.2f ms  ours %8.2f ms  ratio %.3f\n", names[generation], reference * 1000,
                    time * 1000, time / reference);
    }
    std::printf("  newest / oldest: ours %.3f, psql %.3f\n", Median(samples[1][1]) / Median(samples[0][1]),
                Median(samples[1][0]) / Median(samples[0][0]));
}

struct Measure {
    double seconds = 0;
    long peakKilobytes = 0;
};

// Runs a program with its output thrown away; wall time and the child's peak resident memory.
Measure Spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = Argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    Measure measure;
    const double start = Now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        Fail("cannot start a measured program");
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    measure.seconds = Now() - start;
    measure.peakKilobytes = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("a measured program failed");
    return measure;
}

void Memory(const char* self, const Options& o)
{
    const std::vector<std::string> ours{self, "--host", o.host.toStdString(), "--port", std::to_string(o.port),
                                        "--user", o.user.toStdString(), "--password", o.password.toStdString(),
                                        "--database", o.database.toStdString(), "--kind", std::to_string(o.kind),
                                        "--mes", o.mes.toStdString(), "--ano", o.ano.toStdString(),
                                        "--generation", GenerationName(o.names), "--mode", "once"};
    std::vector<std::string> psql = PsqlCommand(o);
    psql.push_back("-c");
    psql.push_back(PsqlRun(o));

    const int rows = Ours(o).Run(false);
    long peaks[2] = {0, 0};
    std::vector<double> seconds[2];
    for (int i = 0; i < o.runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const int which = (i + k) % 2;
            const Measure measure = Spawn(which == 0 ? psql : ours);
            peaks[which] = std::max(peaks[which], measure.peakKilobytes);
            seconds[which].push_back(measure.seconds);
        }
    }
    std::printf("kind %d, month %s/%s: %d rows, %d processes a side (start, login, one run)\n", o.kind,
                qPrintable(o.mes), qPrintable(o.ano), rows, o.runs);
    std::printf("  psql  peak RSS %7.1f MB  median %8.1f ms\n", peaks[0] / 1024.0, Median(seconds[0]) * 1000);
    std::printf("  ours  peak RSS %7.1f MB  median %8.1f ms  memory ratio %.3f\n", peaks[1] / 1024.0,
                Median(seconds[1]) * 1000, double(peaks[1]) / double(peaks[0]));
}
#endif

} // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    qputenv("PGPASSWORD", options.password.toLocal8Bit());
    try {
        if (options.mode == QLatin1String("once")) {
            std::printf("%d\n", Ours(options).Run(false));
        } else if (options.mode == QLatin1String("ours")) {
            OursSpeed(options);
#ifdef _WIN32
        } else {
            std::fprintf(stderr, "only --mode ours and once run here: psql is a Linux program\n");
            return 2;
#else
        } else if (options.mode == QLatin1String("memory")) {
            Memory(argv[0], options);
        } else if (options.newerPort != 0) {
            Generations(options);
        } else {
            Speed(options);
#endif
        }
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.Message()));
        return 1;
    }
    return 0;
}
