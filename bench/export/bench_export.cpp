// Exports the rows of a table to a file with our query and writer, and with psql's \copy of the
// same rows, in alternating rounds; prints the medians and their ratio.
//
//   bench_export --port N [--host H] [--database D] [--user U] [--table T] [--rounds N] [--ours-only] --out DIR
//
// The password comes from libpq's own sources (PGPASSWORD), for both sides alike. --ours-only
// leaves psql out: the Windows build runs so under Wine, where it cannot start the Linux psql,
// and bench/export/run sets its figures beside the Linux build's.

#include "app/logic/ReportJob.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Options {
    QString host;
    int port = 0;
    QString database;
    QString user;
    QString table;
    int rounds = 0;
    bool oursOnly = false;
    QString outDir;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The columns in the export file's order, so that both files hold the same fields.
QString CopyStatement(const Options& options, const QString& file)
{
    return QStringLiteral("\\copy (select date, no_equipe, no_pessoa_fisica, count from %1) to '%2' "
                          "with (format csv, delimiter ';')")
        .arg(options.table, file);
}

double RunPsql(const Options& options, const QString& file)
{
    QProcess psql;
    psql.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    psql.start(QStringLiteral("psql"),
               {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", options.host, "-p", QString::number(options.port),
                "-U", options.user, "-d", options.database, "-c", CopyStatement(options, file)});
    if (!psql.waitForFinished(-1) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0)
        qFatal("psql failed: %s", qPrintable(psql.errorString()));
    return timer.nsecsElapsed() / 1e9;
}

struct OursTimes {
    double total = 0;
    double open = 0; // connecting and running the query, every row fetched
    int rows = 0;
};

// The window's path: connect, open the query, export from its first row.
OursTimes RunOurs(const Options& options, const QString& file)
{
    QElapsedTimer timer;
    timer.start();
    TZConnection conexao;
    conexao.SetHostName(options.host);
    conexao.SetPort(options.port);
    conexao.SetDatabase(options.database);
    conexao.SetUser(options.user);
    TZQuery qr(QStringLiteral("qr"), &conexao);
    qr.SQL().Add(QStringLiteral("select no_equipe, no_pessoa_fisica, date, count from %1").arg(options.table));
    qr.Open();
    OursTimes times;
    times.open = timer.nsecsElapsed() / 1e9;
    ExportReport(qr, file);
    times.total = timer.nsecsElapsed() / 1e9;
    times.rows = qr.RecordCount();
    return times;
}

Options Parse(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addOptions({
        {"host", "server address", "host", "127.0.0.1"},
        {"port", "server port", "port"},
        {"database", "database", "name", "bench"},
        {"user", "user name", "name", "bench"},
        {"table", "table of production rows", "name", "bench_rows"},
        {"rounds", "rounds of each side", "n", "5"},
        {"out", "folder for the files", "dir"},
        {"ours-only", "run ours alone, without psql"},
    });
    parser.process(app);
    Options options;
    options.host = parser.value("host");
    options.port = parser.value("port").toInt();
    options.database = parser.value("database");
    options.user = parser.value("user");
    options.table = parser.value("table");
    options.rounds = parser.value("rounds").toInt();
    options.outDir = parser.value("out");
    options.oursOnly = parser.isSet("ours-only");
    if (options.port <= 0 || options.rounds <= 0 || options.outDir.isEmpty())
        parser.showHelp(2);
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = Parse(app);
    const QString oursFile = QDir(options.outDir).filePath(QStringLiteral("relatorio.txt"));
    const QString psqlFile = QDir(options.outDir).filePath(QStringLiteral("psql.csv"));

    std::vector<double> ours;
    std::vector<double> oursOpen;
    std::vector<double> oursExport;
    std::vector<double> psql;
    int rows = 0;
    const auto runOurs = [&] {
        const OursTimes times = RunOurs(options, oursFile);
        ours.push_back(times.total);
        oursOpen.push_back(times.open);
        oursExport.push_back(times.total - times.open);
        rows = times.rows;
    };
    try {
        for (int round = 0; round < options.rounds; ++round) {
            if (options.oursOnly) {
                runOurs();
            } else if (round % 2 == 0) {
                // Alternating which side goes first spreads the server's warm caches evenly.
                runOurs();
                psql.push_back(RunPsql(options, psqlFile));
            } else {
                psql.push_back(RunPsql(options, psqlFile));
                runOurs();
            }
            std::printf("round %d: ours %.3f s (query %.3f s, export %.3f s)", round + 1, ours.back(),
                        oursOpen.back(), oursExport.back());
            if (!options.oursOnly)
                std::printf(", psql %.3f s", psql.back());
            std::printf("\n");
            std::fflush(stdout);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", qPrintable(e.Message()));
        return 1;
    }

    const double oursMedian = Median(ours);
    std::printf("rows: %d (ours %lld bytes", rows, QFileInfo(oursFile).size());
    if (!options.oursOnly)
        std::printf(", psql %lld bytes", QFileInfo(psqlFile).size());
    std::printf(")\n");
    std::printf("ours: TZQuery over libpq, then ExportReport into relatorio.txt\n");
    std::printf("median of %d rounds: ours %.3f s (query %.3f s, export %.3f s)", options.rounds, oursMedian,
                Median(oursOpen), Median(oursExport));
    if (options.oursOnly) {
        std::printf("\n");
        return 0;
    }
    const double psqlMedian = Median(psql);
    std::printf(", psql \\copy %.3f s\n", psqlMedian);
    std::printf("ratio ours / psql: %.2f (goal: at most 1.0)\n", oursMedian / psqlMedian);
    // "Gerar Link" exports a result that "Filtrar" has already loaded: the export step alone is
    // what the user waits for when pressing it.
    std::printf("ratio of the export step alone / psql: %.2f\n", Median(oursExport) / psqlMedian);
    return 0;
}
