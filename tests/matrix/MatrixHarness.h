#pragma once

#include "app/Unit1.h"
#include "settings/AppSettings.h"
#include "tests/fixtures/db/PgTestServer.h"
#include "tests/fixtures/ftp/PyFtpServer.h"
#include "tests/support/DiskFaults.h"
#include "tests/support/WindowUnderTest.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// What "relatorio.txt" (or the command's --saida) holds once the row has run. Every row starts
// with a previous report in place, so that a row that must not touch it shows it whole; a row
// that writes into a device finds the same device there afterwards.
enum class ReportAfter {
    KeepsPrevious,
    HoldsNew,
    Absent,
    StaysTheFullDevice,
};
Q_DECLARE_METATYPE(ReportAfter)

// What the report command answered.
struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One run of the whole job, once through the window and once through `quellar relatorio`, against
// one PostgreSQL server and one pyftpdlib server kept for the program's life. The window runs in a
// working folder of its own (with Lib/32/libpq.so.5, where "Conectar" looks for the library), the
// command in another; both start with the same previous report.
class MatrixHarness {
public:
    // Starts the servers and adds the rows the matrix needs to the small data set.
    MatrixHarness();
    ~MatrixHarness();

    PgTestServer& Db() { return *m_db; }
    PyFtpServer& Ftp() { return *m_ftp; }

    // Settings that reach both servers; rows spoil a copy.
    TAppSettings GoodSettings() const;
    QString ViewerAddress() const { return QStringLiteral("https://publica.example/quellar"); }

    // The content every row finds in place before it runs.
    static QByteArray PreviousReport();

    // The window, in its own folder that holds the previous report (WindowUnderTest).
    void OpenWindow(const TAppSettings& settings);
    void CloseWindow();
    TForm1& Window() { return m_window->Window(); }
    QString WindowDir() const { return m_window->Dir(); }
    RecordingBoxes& Boxes() { return m_window->Boxes(); }
    RecordingBrowser& Browser() { return m_window->Browser(); }

    // The user's steps. Conectar types the host and port text first; Period picks the kind and sets
    // the month and year texts; Filters types the two name boxes (each change reruns the query).
    void Conectar(const QString& host, const QString& portText);
    void ConectarToTheTestServer();
    void Period(int kind, const QString& month, const QString& year);
    void Filters(const QString& team, const QString& professional);
    void Filtrar();
    void GerarLink();

    // `quellar relatorio` with these arguments and settings, in a fresh folder of its own that
    // holds the previous report; --host and --porta of the test server come first, so that a row
    // may name others after them.
    CommandResult RunCommand(const QStringList& arguments, const TAppSettings& settings);
    // Runs once on the settings file that the next command reads, after it has been written (0600,
    // in a folder of the test's own), for rows that let another user at it.
    void ChangeNextSettingsFile(std::function<void(const QString& path)> change)
    {
        m_settingsChange = std::move(change);
    }
    // The same in two halves, for rows that act while the command runs.
    void StartCommand(const QStringList& arguments, const TAppSettings& settings);
    CommandResult FinishCommand();
    QString CommandDir() const { return m_commandDir->path(); }
    QString CommandReport() const { return CommandDir() + QStringLiteral("/relatorio.txt"); }

    // The files now in the FTP home's httpdocs/quellar/, name to bytes, removed from there.
    QMap<QString, QByteArray> TakeUploads();

    // Checks on the window's answer: the boxes shown since the window opened (patterns, "…" for
    // any text); whether the report was published (one upload of the file's bytes under a
    // 36-character name, the viewer opened for it) or nothing was; what the file holds. newReport
    // is the file's expected content when it holds the new report.
    void CheckWindow(const QStringList& shown, bool published, ReportAfter after,
                     const QByteArray& newReport, const QString& reportPath = {});
    // The same for the command: its standard error, exit status, standard output (the link, one
    // line, when published) and --saida at reportPath (default: relatorio.txt of its folder).
    void CheckCommand(const CommandResult& result, const QString& stderrShape, int exitCode,
                      bool published, ReportAfter after, const QByteArray& newReport,
                      const QString& reportPath = {});
    // The parts of those checks, for rows that publish elsewhere.
    void CheckBoxes(const QStringList& shown);
    void CheckCommandAnswer(const CommandResult& result, const QString& stderrShape, int exitCode);
    void CheckReportFile(const QString& path, ReportAfter after, const QByteArray& newReport);
    // Uploads to the real server and the links the user was given: none, or the one report.
    void CheckPublication(bool published, const QByteArray& newReport, const QStringList& links);
    QString WindowReport() const { return WindowDir() + QStringLiteral("/relatorio.txt"); }

    // Neither password of these settings appears in anything shown or printed so far.
    void CheckNoPasswordShown(const TAppSettings& settings, const CommandResult& result);

    // The bytes of a report of these lines, each "day;team;professional;count" in Latin-1 (which
    // Windows-1252 agrees with for every letter the rows hold).
    static QByteArray ReportOf(const QStringList& lines);
    // Individual care in March 2018 with both name boxes empty: the report most rows make.
    static QByteArray MarchReport();
    // The day in the export's date format.
    static QString Day(int year, int month, int day);

private:
    void PrepareFolder(const QString& path) const;
    void WriteSettingsFile(const TAppSettings& settings);
    QStringList CommandArguments(const QStringList& arguments) const;

    std::unique_ptr<PgTestServer> m_db;
    std::unique_ptr<PyFtpServer> m_ftp;
    // Made absolute while the working directory is the test's: on Windows a path without a drive
    // would later be taken on the drive of the window's folder.
    QString m_executable;
    QTemporaryDir m_configDir;
    std::unique_ptr<WindowUnderTest> m_window;
    std::unique_ptr<QTemporaryDir> m_commandDir;
    std::unique_ptr<QProcess> m_command;
    std::function<void(const QString&)> m_settingsChange;
};

// Whether text has the shape: the pattern's pieces between "…" in order, the first at the start,
// the last at the end.
bool HasShape(const QString& text, const QString& shape);
