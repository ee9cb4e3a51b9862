// Times the production query's path against psql on the same database. Each sample is a fresh
// process that connects once and then runs the statement --repeat times, preparing it anew each
// time as every keystroke in the window does; both sides pay the same start and login costs,
// spread over the repeats. Prints medians per run, their ratio and the peak resident memory.
#include "app/logic/Production.h"
#include "platform/core/Exception.h"
#include "platform/db/SqlMarkers.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Options {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString user = QStringLiteral("quellar");
    QString password;
    QString database = QStringLiteral("esus");
    int kind = fkVisitaDomiciliar;
    QString mes = QStringLiteral("12");
    QString ano = QStringLiteral("2018");
    int runs = 15;
    int repeat = 10;
    QString psql = QStringLiteral("psql");
    QString once; // "open" or "cells": one run of ours in this process
};

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString key = QString::fromLocal8Bit(argv[i]);
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (key == QLatin1String("--host")) options.host = value;
        else if (key == QLatin1String("--port")) options.port = value.toInt();
        else if (key == QLatin1String("--user")) options.user = value;
        else if (key == QLatin1String("--password")) options.password = value;
        else if (key == QLatin1String("--database")) options.database = value;
        else if (key == QLatin1String("--kind")) options.kind = value.toInt();
        else if (key == QLatin1String("--mes")) options.mes = value;
        else if (key == QLatin1String("--ano")) options.ano = value;
        else if (key == QLatin1String("--runs")) options.runs = value.toInt();
        else if (key == QLatin1String("--repeat")) options.repeat = std::max(1, value.toInt());
        else if (key == QLatin1String("--psql")) options.psql = value;
        else if (key == QLatin1String("--once")) options.once = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    return options;
}

// Runs of ours on one connection; returns the number of rows. With everyCell each value is
// converted as the grid or the export would read it.
int RunOurs(const Options& options, bool everyCell, int repeat)
{
    TZConnection conexao;
    conexao.SetHostName(options.host);
    conexao.SetPort(options.port);
    conexao.SetDatabase(options.database);
    conexao.SetUser(options.user);
    conexao.SetPassword(options.password);
    TZQuery qr(QStringLiteral("qr"), &conexao);
    qint64 sink = 0;
    for (int i = 0; i < repeat; ++i) {
        RefreshProduction(qr, ProductionFilters{options.kind, options.mes, options.ano, {}, {}});
        if (everyCell) {
            for (int row = 0; row < qr.RecordCount(); ++row) {
                for (int field = 0; field < qr.FieldCount(); ++field)
                    sink += qr.Value(row, field).isValid();
            }
        }
    }
    if (sink < 0)
        std::puts("");
    return qr.RecordCount();
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // the client's own processor time, user and system
    long peakKilobytes = 0;
};

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs a program with its output thrown away; wall time and the child's peak resident memory.
Measure Spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    Measure measure;
    const double start = Now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    measure.seconds = Now() - start;
    measure.peakKilobytes = usage.ru_maxrss;
    measure.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return measure;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> OursCommand(const char* self, const Options& o, const char* mode)
{
    return {self, "--host", o.host.toStdString(), "--port", std::to_string(o.port),
            "--user", o.user.toStdString(), "--password", o.password.toStdString(),
            "--database", o.database.toStdString(), "--kind", std::to_string(o.kind),
            "--mes", o.mes.toStdString(), "--ano", o.ano.toStdString(),
            "--repeat", std::to_string(o.repeat), "--once", mode};
}

// psql prepares the same text and executes it with the same values, each -c its own request,
// and prints the rows unaligned, its cheapest output.
std::vector<std::string> PsqlCommand(const Options& o)
{
    const QString prepare = QStringLiteral("prepare production as ") + TranslateMarkers(ProductionStatement(o.kind)).sql;
    const QString execute = QStringLiteral("execute production(%1, %2, '%%', '%%')")
                                .arg(QString::number(o.mes.toInt()), QString::number(o.ano.toInt()));
    std::vector<std::string> command{o.psql.toStdString(), "-X", "-q", "-A", "-t",
                                     "-h", o.host.toStdString(), "-p", std::to_string(o.port),
                                     "-U", o.user.toStdString(), "-d", o.database.toStdString()};
    for (int i = 0; i < o.repeat; ++i) {
        for (const QString& step : {prepare, execute, QStringLiteral("deallocate production")}) {
            command.push_back("-c");
            command.push_back(step.toStdString());
        }
    }
    return command;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    try {
        if (!options.once.isEmpty()) {
            std::printf("%d\n", RunOurs(options, options.once == QLatin1String("cells"), options.repeat));
            return 0;
        }
        setenv("PGPASSWORD", options.password.toLocal8Bit().constData(), 1);
        const int rows = RunOurs(options, false, 1);

        std::vector<double> ours, oursCells, psql;
        std::vector<double> oursCpu, oursCellsCpu, psqlCpu;
        long oursPeak = 0, oursCellsPeak = 0, psqlPeak = 0;
        const auto oursOpen = OursCommand(argv[0], options, "open");
        const auto oursAll = OursCommand(argv[0], options, "cells");
        const auto psqlCommand = PsqlCommand(options);
        Spawn(psqlCommand); // warms the server's caches for both
        std::vector<double>* samples[] = {&ours, &psql, &oursCells};
        std::vector<double>* cpuSamples[] = {&oursCpu, &psqlCpu, &oursCellsCpu};
        long* peaks[] = {&oursPeak, &psqlPeak, &oursCellsPeak};
        const std::vector<std::string>* commands[] = {&oursOpen, &psqlCommand, &oursAll};
        for (int i = 0; i < options.runs; ++i) {
            // The order turns each round, so that neither a slow moment of the machine nor the
            // place after a particular run favours one side.
            for (int k = 0; k < 3; ++k) {
                const int which = (i + k) % 3;
                const Measure measure = Spawn(*commands[which]);
                samples[which]->push_back(measure.seconds / options.repeat);
                cpuSamples[which]->push_back(measure.cpuSeconds / options.repeat);
                *peaks[which] = std::max(*peaks[which], measure.peakKilobytes);
            }
        }
        const double reference = Median(psql);
        std::printf("kind %d, month %s/%s: %d rows; %d processes a side, %d runs each; per run: wall time,\n"
                    "  ratio to psql, the client's own CPU time; peak resident memory of the process\n",
                    options.kind, qPrintable(options.mes), qPrintable(options.ano), rows, options.runs,
                    options.repeat);
        const auto line = [reference](const char* what, const std::vector<double>& wall,
                                      const std::vector<double>& cpu, long peak) {
            std::printf("  %-40s median %8.1f ms  ratio %.3f  cpu %6.1f ms  peak RSS %6.1f MB\n", what,
                        Median(wall) * 1000, Median(wall) / reference, Median(cpu) * 1000, peak / 1024.0);
        };
        line("psql (prepare, execute, rows printed)", psql, psqlCpu, psqlPeak);
        line("ours (prepare, execute, rows ready)", ours, oursCpu, oursPeak);
        line("ours, every cell converted as well", oursCells, oursCellsCpu, oursCellsPeak);
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.Message()));
        return 1;
    }
    return 0;
}
