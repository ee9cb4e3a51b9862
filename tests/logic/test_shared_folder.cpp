// The report written into a folder that other users may write too: a second user (nobody, by
// setpriv) plants links and swaps files, the process is stopped by signals while it writes, and a
// FIFO stands in the report's place. Only the very file written is ever sent.
// On Windows (under Wine) the second user is still the machine's nobody, through the host runner:
// Wine shows their files as owned by Anonymous Logon, and their links as the files they point to
// (it has no Windows links of its own to show). A child test process that ends itself by
// TerminateProcess or ExitProcess stands for the signals, access lists for the modes.
#include "app/logic/ExportFile.h"
#include "app/logic/Publishing.h"
#include "platform/fs/FileSystem.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/FtpPublisher.h"
#include "tests/fixtures/ftp/ScriptedFtpServer.h"
#include "tests/support/FileContents.h"
#include "tests/support/OwnerOnly.h"
#include "tests/support/SecondUser.h"

#include <QtTest>

#include <functional>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"

#include <QProcess>

// winspool.h, through windows.h, names SetPortW so; the FTP client's SetPort is meant.
#undef SetPort

#include <cstdio>
#include <thread>
#else
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Rows of one line each; onRow runs as the walk reaches each next row, while the file is open.
class Rows final : public RowSource {
public:
    Rows(int count, std::function<void(int)> onRow = {}) : m_count(count), m_onRow(std::move(onRow)) {}
    bool Eof() const override { return m_current >= m_count; }
    QVariant FieldValues(const QString& field) const override
    {
        if (field == u"date")
            return QDate(2018, 3, 5);
        if (field == u"count")
            return qint64(1);
        return QStringLiteral("EQUIPE %1").arg(m_current);
    }
    void Next() override
    {
        ++m_current;
        if (m_onRow)
            m_onRow(m_current);
    }

private:
    int m_count;
    int m_current = 0;
    std::function<void(int)> m_onRow;
};

const QString Format = QStringLiteral("dd/MM/yyyy");

// Everything in the folder but the report and the victim's file: what a run left behind.
QStringList LeftBehind(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(QStringLiteral("relatorio.txt"));
    names.removeAll(QStringLiteral("chave"));
    return names;
}

#ifdef Q_OS_WIN
// The mode of path, set on the machine: Wine keeps a file's or folder's access list in its mode
// bits (Everyone in the "others" bits), and the sticky bit has no Windows form to set it through.
bool SetMachineMode(const QString& path, int mode)
{
    return RunHostProgram(QStringLiteral("chmod"), {QString::number(mode, 8), HostPath(path)}, {}, 10'000).Succeeded();
}

// Whether path is a symbolic link on the machine; Wine shows one as the file it points to.
bool IsMachineLink(const QString& path)
{
    return RunHostProgram(QStringLiteral("test"), {QStringLiteral("-L"), HostPath(path)}, {}, 10'000).Succeeded();
}

// Windows' form of the temporary file's 0600: nobody, this user included, may open it while it is
// written.
QString WhileWritten(const QString& path)
{
    const HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QStringLiteral("unopenable");
    CloseHandle(file);
    return QStringLiteral("opened");
}

// The owner of path as a SID string; empty when it cannot be read.
QString OwnerSid(const QString& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return {};
    LPWSTR text = nullptr;
    QString sid;
    if (ConvertSidToStringSidW(owner, &text)) {
        sid = QString::fromWCharArray(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sid;
}

// What lets others change a file in place or take its name: the group and other write bits.
constexpr DWORD Changing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE
    | WRITE_DAC | WRITE_OWNER;

// How the child of noTemporaryFileStaysAfterASignal ends: from outside, by the parent's
// TerminateProcess, or by its own TerminateProcess or ExitProcess (what a console's Ctrl+C, Ctrl+Break
// and closing end a program with), half-way through the report, with no destructor run.
enum class Ending { ByTheParent,
                    TerminatingItself,
                    ExitingItself };
const UINT EndingCode = 0xC000013A; // STATUS_CONTROL_C_EXIT

// The child: writes a report of many rows into path and is ended half-way, as ending says.
int WriteAndEnd(Ending ending, const QString& path)
{
    Rows rows(100'000, [ending](int row) {
        if (row != 50'000)
            return;
        if (ending == Ending::TerminatingItself)
            TerminateProcess(GetCurrentProcess(), EndingCode);
        if (ending == Ending::ExitingItself)
            ExitProcess(EndingCode);
        std::fputs("writing\n", stdout);
        std::fflush(stdout);
        for (;;)
            Sleep(1000);
    });
    try {
        WriteExportFile(rows, path, Format);
    } catch (...) {
    }
    return 0;
}
#endif

} // namespace

#ifdef Q_OS_WIN
Q_DECLARE_METATYPE(Ending)
#endif

class TestSharedFolder : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

#ifdef Q_OS_WIN
    void aLinkPlantedByAnotherUserIsNeverFollowed();
    void aLinkOfThisUserIsReplacedNotFollowed();
#else
    void aLinkPlantedByAnotherUserIsRefused();
    void aLinkOfThisUserIsFollowed();
#endif
    void aFileSwappedInAfterTheExportIsNotSent();
    void theTemporaryFileIsPrivateUntilItTakesItsPlace_data();
    void theTemporaryFileIsPrivateUntilItTakesItsPlace();
    void noTemporaryFileStaysAfterASignal_data();
    void noTemporaryFileStaysAfterASignal();
    void aFifoWithoutAReaderFailsAtOnce();
#ifdef Q_OS_WIN
    void aNamedPipeWithAReaderGetsTheReport();
#endif
    void theReportIsNeverLeftWritableByOthers_data();
    void theReportIsNeverLeftWritableByOthers();

private:
    QTemporaryDir m_dir;
    QString m_folder; // world-writable, as a shared folder is
    QString m_report;
    QString m_victim; // a private file of the user's own, 0600
};

void TestSharedFolder::init()
{
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.path();
#ifdef Q_OS_WIN
    QVERIFY(SetMachineMode(m_folder, 01777));
#else
    QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 01777) == 0);
#endif
    m_report = m_folder + QStringLiteral("/relatorio.txt");
    m_victim = m_folder + QStringLiteral("/chave");
    WriteAll(m_victim, "-----BEGIN PRIVATE KEY-----\n");
    QVERIFY(MakeOwnerOnly(m_victim));
}

void TestSharedFolder::cleanup()
{
    AllowUnnamedTemporaryFiles(true);
#ifdef Q_OS_WIN
    // On the machine: Wine removes what a link points to, not the link, when asked to remove it.
    QVERIFY(RunHostProgram(QStringLiteral("find"), {HostPath(m_folder), QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-delete")},
                           {}, 10'000)
                .Succeeded());
#endif
    for (const QString& name : QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QFile::remove(m_folder + u'/' + name);
}

#ifdef Q_OS_WIN
void TestSharedFolder::aLinkPlantedByAnotherUserIsNeverFollowed()
{
    // Wine shows nobody's link as the victim's file itself, owner and all, so nothing on the
    // Windows side can tell whose link it is: the report takes the name (the rename replaces the
    // link, not its target), and the victim's file is never written.
    QVERIFY(AsNobody(QStringLiteral("ln -s '%1' '%2'").arg(HostPath(m_victim), HostPath(m_report))));
    Rows rows(3);
    WriteExportFile(rows, m_report, Format);
    QCOMPARE(ReadAll(m_victim), QByteArray("-----BEGIN PRIVATE KEY-----\n"));
    QVERIFY(!IsMachineLink(m_report));
    QCOMPARE(ReadAll(m_report), QByteArray("05/03/2018;EQUIPE 0;EQUIPE 0;1\r\n05/03/2018;EQUIPE 1;EQUIPE 1;1\r\n"
                                           "05/03/2018;EQUIPE 2;EQUIPE 2;1\r\n"));
    QCOMPARE(OwnerSid(m_report), UserSid());
    QCOMPARE(LeftBehind(m_folder), QStringList());
}

void TestSharedFolder::aLinkOfThisUserIsReplacedNotFollowed()
{
    // The user's own link, made on the machine (Wine's CreateSymbolicLinkW makes none): as
    // another's, it cannot be told from its target, and the report takes its name.
    QVERIFY(RunHostProgram(QStringLiteral("ln"), {QStringLiteral("-s"), HostPath(m_victim), HostPath(m_report)}, {},
                           10'000)
                .Succeeded());
    Rows rows(1);
    WriteExportFile(rows, m_report, Format);
    QCOMPARE(ReadAll(m_victim), QByteArray("-----BEGIN PRIVATE KEY-----\n"));
    QCOMPARE(ReadAll(m_report), QByteArray("05/03/2018;EQUIPE 0;EQUIPE 0;1\r\n"));
    QVERIFY(!IsMachineLink(m_report));
}
#else
void TestSharedFolder::aLinkPlantedByAnotherUserIsRefused()
{
    QVERIFY(AsNobody(QStringLiteral("ln -s '%1' '%2'").arg(m_victim, m_report)));
    Rows rows(3);
    try {
        WriteExportFile(rows, m_report, Format);
        QFAIL("the planted link was followed");
    } catch (const EInOutError& e) {
        QCOMPARE(e.Message(), QStringLiteral("File access denied"));
    }
    QCOMPARE(ReadAll(m_victim), QByteArray("-----BEGIN PRIVATE KEY-----\n"));
    QCOMPARE(QFileInfo(m_report).symLinkTarget(), m_victim);
    QCOMPARE(LeftBehind(m_folder), QStringList());
}

void TestSharedFolder::aLinkOfThisUserIsFollowed()
{
    QVERIFY(QFile::link(m_victim, m_report));
    Rows rows(1);
    WriteExportFile(rows, m_report, Format);
    QCOMPARE(ReadAll(m_victim), QByteArray("05/03/2018;EQUIPE 0;EQUIPE 0;1\r\n"));
    QVERIFY(QFileInfo(m_report).isSymLink());
}
#endif

void TestSharedFolder::aFileSwappedInAfterTheExportIsNotSent()
{
    // The folder is writable by all, without the sticky bit: another user may replace our file.
#ifdef Q_OS_WIN
    QVERIFY(SetMachineMode(m_folder, 0777));
#else
    QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0777) == 0);
#endif
    Rows rows(2);
    const ExportCounts written = WriteExportFile(rows, m_report, Format);
    QVERIFY(AsNobody(QStringLiteral("rm -f '%1' && ln -s '%2' '%1'").arg(HostPath(m_report), HostPath(m_victim))));

    ScriptedFtpServer server;
    server.Start();
    FtpPublisher publisher;
    TIdFTP& ftp = publisher.Client();
    ftp.SetHost(QStringLiteral("127.0.0.1"));
    ftp.SetPort(server.Port());
    ftp.SetUsername(QStringLiteral("quellar"));
    ftp.SetPassword(QStringLiteral("segredo-42"));
    try {
        UploadReport(publisher, m_report, QStringLiteral("NOME"), written.file);
        QFAIL("the swapped file was sent");
    } catch (const EFOpenError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Cannot open file \"%1\". It was replaced after it was written.").arg(QDir::toNativeSeparators(m_report)));
    }
    const QList<QByteArray> commands = server.Commands();
    QVERIFY2(!commands.contains("PASV") && !commands.contains("STOR NOME"), commands.join('|').constData());
    QCOMPARE(server.Uploaded(), QByteArray());
}

void TestSharedFolder::theTemporaryFileIsPrivateUntilItTakesItsPlace_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("previous");
#ifdef Q_OS_WIN
    // Windows has no unnamed files: asked for one, the export names it all the same.
    QTest::newRow("asked for an unnamed file, a named one that nobody can open while it is written") << true << false;
    QTest::newRow("a named file nobody can open while it is written, then takes the folder's list") << false << false;
    QTest::newRow("a named file takes the previous report's access list at the end") << false << true;
#else
    QTest::newRow("an unnamed file is seen by nobody while it is written") << true << false;
    QTest::newRow("a named file is 0600 while it is written, then takes the umask's mode") << false << false;
    QTest::newRow("a named file takes the previous report's mode at the end") << false << true;
#endif
}

void TestSharedFolder::theTemporaryFileIsPrivateUntilItTakesItsPlace()
{
    QFETCH(bool, unnamed);
    QFETCH(bool, previous);
    AllowUnnamedTemporaryFiles(unnamed);
#ifdef Q_OS_WIN
    QString previousList;
    if (previous) {
        WriteAll(m_report, "antigo\r\n");
        SetAccessList(m_report, QString());
        previousList = AccessList(m_report);
    }
    QStringList seen;
    Rows rows(3, [&](int) {
        for (const QString& name : LeftBehind(m_folder))
            seen << QStringLiteral("%1 %2").arg(name.left(15), WhileWritten(m_folder + u'/' + name));
    });
    WriteExportFile(rows, m_report, Format);
    QCOMPARE(seen, QStringList(3, QStringLiteral(".relatorio.txt. unopenable")));
    if (previous) {
        QCOMPARE(AccessList(m_report), previousList);
    } else {
        // The folder's list, as the umask's mode: others may read it, never change it.
        QVERIFY2(OthersRights(m_report) & FILE_READ_DATA, qPrintable(AccessList(m_report)));
        QCOMPARE(OthersRights(m_report) & Changing, DWORD(0));
    }
#else
    if (previous) {
        WriteAll(m_report, "antigo\r\n");
        QVERIFY(::chmod(QFile::encodeName(m_report).constData(), 0640) == 0);
    }
    QStringList seen;
    Rows rows(3, [&](int) {
        for (const QString& name : LeftBehind(m_folder)) {
            struct stat status {};
            ::stat(QFile::encodeName(m_folder + u'/' + name).constData(), &status);
            seen << QStringLiteral("%1 %2").arg(name.left(15)).arg(status.st_mode & 0777, 0, 8);
        }
    });
    const mode_t mask = ::umask(022);
    WriteExportFile(rows, m_report, Format);
    ::umask(mask);
    const QStringList expected = unnamed ? QStringList() : QStringList(3, QStringLiteral(".relatorio.txt. 600"));
    QCOMPARE(seen, expected);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(m_report).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, previous ? 0640u : 0644u);
#endif
    QCOMPARE(LeftBehind(m_folder), QStringList());
}

#ifdef Q_OS_WIN
void TestSharedFolder::noTemporaryFileStaysAfterASignal_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::newRow("another process's TerminateProcess while the file is written") << Ending::ByTheParent;
    QTest::newRow("its own TerminateProcess while the file is written") << Ending::TerminatingItself;
    QTest::newRow("ExitProcess while the file is written, as Ctrl+C ends a console program") << Ending::ExitingItself;
}

void TestSharedFolder::noTemporaryFileStaysAfterASignal()
{
    // This program again, as the child that writes the report and is ended half-way: no code of
    // its own runs after that, so only the removal mark can take the file away.
    QFETCH(Ending, ending);
    WriteAll(m_report, "antigo\r\n");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--write-and-end"), QString::number(int(ending)), m_report});
    QVERIFY(child.waitForStarted(10'000));
    if (ending == Ending::ByTheParent) {
        QVERIFY(child.waitForReadyRead(30'000));
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("writing"));
        const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(child.processId()));
        QVERIFY(process != nullptr);
        QVERIFY(TerminateProcess(process, EndingCode));
        CloseHandle(process);
    }
    QVERIFY(child.waitForFinished(60'000));
    QCOMPARE(uint(child.exitCode()), uint(EndingCode));
    QTRY_COMPARE(LeftBehind(m_folder), QStringList());
    QCOMPARE(ReadAll(m_report), QByteArray("antigo\r\n"));
}
#else
void TestSharedFolder::noTemporaryFileStaysAfterASignal_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM while an unnamed file is written") << true << int(SIGTERM);
    QTest::newRow("SIGKILL while an unnamed file is written") << true << int(SIGKILL);
    QTest::newRow("SIGTERM while a named file is written") << false << int(SIGTERM);
    QTest::newRow("SIGINT while a named file is written") << false << int(SIGINT);
    QTest::newRow("SIGHUP while a named file is written") << false << int(SIGHUP);
}

void TestSharedFolder::noTemporaryFileStaysAfterASignal()
{
    QFETCH(bool, unnamed);
    QFETCH(int, signal);
    WriteAll(m_report, "antigo\r\n");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The child writes the report and is stopped in the middle of it, with the signals'
        // default actions of a program (QtTest's crash handler is not the program's).
        for (int caught : {SIGTERM, SIGINT, SIGHUP})
            std::signal(caught, SIG_DFL);
        AllowUnnamedTemporaryFiles(unnamed);
        Rows rows(100'000, [signal](int row) {
            if (row == 50'000)
                ::kill(::getpid(), signal);
        });
        try {
            WriteExportFile(rows, m_report, Format);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status)));
    QCOMPARE(WTERMSIG(status), signal);
    QCOMPARE(LeftBehind(m_folder), QStringList());
    QCOMPARE(ReadAll(m_report), QByteArray("antigo\r\n"));
}
#endif

void TestSharedFolder::aFifoWithoutAReaderFailsAtOnce()
{
#ifdef Q_OS_WIN
    // Windows has no FIFO in a folder; its form is a named pipe whose one instance another writer
    // holds, so that no reader can come for this one. (Wine shows the machine's FIFO as a pipe, but
    // holds both of its ends itself: nothing on the Windows side can tell that no reader is there.)
    const QString report = QStringLiteral("\\\\.\\pipe\\quellar-shared-%1").arg(GetCurrentProcessId());
    const std::wstring pipe = report.toStdWString();
    const HANDLE server =
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    const HANDLE other = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(other != INVALID_HANDLE_VALUE);
    const auto closing = qScopeGuard([&] {
        CloseHandle(other);
        CloseHandle(server);
    });
#else
    const QString report = m_report;
    QVERIFY(::mkfifo(QFile::encodeName(m_report).constData(), 0644) == 0);
#endif
    QElapsedTimer elapsed;
    elapsed.start();
    Rows rows(1);
    try {
        WriteExportFile(rows, report, Format);
        QFAIL("the FIFO took the report");
    } catch (const EInOutError& e) {
        QCOMPARE(e.ErrorCode(), ENXIO);
        QCOMPARE(e.Message(), QStringLiteral("I/O error %1").arg(ENXIO));
    }
    QVERIFY(elapsed.elapsed() < 2000);
}

#ifdef Q_OS_WIN
void TestSharedFolder::aNamedPipeWithAReaderGetsTheReport()
{
    // The other side of the taken pipe: a one-instance pipe whose reader waits gets the report,
    // which nothing opened before the write's own open.
    const QString report = QStringLiteral("\\\\.\\pipe\\quellar-reader-%1").arg(GetCurrentProcessId());
    const std::wstring pipe = report.toStdWString();
    const HANDLE server =
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    QByteArray received;
    std::thread reader([&] {
        ConnectNamedPipe(server, nullptr);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(server, buffer, sizeof buffer, &got, nullptr) && got > 0)
            received.append(buffer, int(got));
    });
    Rows rows(2);
    QString failure;
    try {
        WriteExportFile(rows, report, Format);
    } catch (const Exception& e) {
        failure = e.Message();
    }
    // A reader still waiting for a writer (the export failed before it opened the pipe) is let go.
    const HANDLE late = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (late != INVALID_HANDLE_VALUE)
        CloseHandle(late);
    reader.join();
    CloseHandle(server);
    QCOMPARE(failure, QString());
    QCOMPARE(received, QByteArray("05/03/2018;EQUIPE 0;EQUIPE 0;1\r\n05/03/2018;EQUIPE 1;EQUIPE 1;1\r\n"));
}
#endif

#ifdef Q_OS_WIN
void TestSharedFolder::theReportIsNeverLeftWritableByOthers_data()
{
    // The other user's files come from the machine, where their mode is what Wine shows as their
    // list; the user's own report gets its list here. A new report takes the folder's list, which
    // lets Everyone do everything (the folder's 1777).
    // clang-format off
    QTest::addColumn<bool>("planted");   // the previous file is nobody's, else the user's own
    QTest::addColumn<int>("previous");   // the planted file's mode; -1: there is none
    QTest::addColumn<QString>("others"); // the user's own previous report's entries besides the user's; null: none
    QTest::addColumn<bool>("kept");      // the report keeps the previous list afterwards
    QTest::newRow("a file planted by another user that Everyone may write does not lend its list")
        << true << 0666 << QString() << false;
    QTest::newRow("a private file planted by another user does not lend its list either")
        << true << 0600 << QString() << false;
    QTest::newRow("a report of the user's own that Everyone may write loses the writing")
        << false << -1 << QStringLiteral("(A;;FA;;;WD)") << false;
    QTest::newRow("a report of the user's own keeps a list that lets Everyone read only")
        << false << -1 << QStringLiteral("(A;;FR;;;WD)") << true;
    QTest::newRow("a new report in a folder whose list lets Everyone write") << false << -1 << QString() << false;
    // clang-format on
}

void TestSharedFolder::theReportIsNeverLeftWritableByOthers()
{
    // In the sticky folder nobody plants the file as they would for a victim; the export runs as
    // root on the machine, whom the sticky bit lets replace it. Afterwards nobody must not be able
    // to rewrite the report in place before it is sent.
    QFETCH(bool, planted);
    QFETCH(int, previous);
    QFETCH(QString, others);
    QFETCH(bool, kept);
    QString previousList;
    if (planted) {
        QVERIFY(AsNobody(QStringLiteral("printf 'plantado\\r\\n' > '%1' && chmod %2 '%1'")
                             .arg(HostPath(m_report), QString::number(previous, 8))));
        QCOMPARE(OwnerSid(m_report), QStringLiteral("S-1-5-7")); // Anonymous Logon: not this user
    } else if (!others.isNull()) {
        WriteAll(m_report, "antigo\r\n");
        SetAccessList(m_report, others);
        previousList = AccessList(m_report);
    }
    Rows rows(1);
    WriteExportFile(rows, m_report, Format);
    QCOMPARE(OthersRights(m_report) & Changing, DWORD(0));
    // Reading stays as the folder's list or the previous report's gives it.
    QVERIFY(OthersRights(m_report) & FILE_READ_DATA);
    if (kept)
        QCOMPARE(AccessList(m_report), previousList);
    QCOMPARE(OwnerSid(m_report), UserSid());
    QVERIFY(!AsNobody(QStringLiteral("printf 'trocado' 1<> '%1'").arg(HostPath(m_report))));
    QCOMPARE(ReadAll(m_report), QByteArray("05/03/2018;EQUIPE 0;EQUIPE 0;1\r\n"));
}
#else
void TestSharedFolder::theReportIsNeverLeftWritableByOthers_data()
{
    // clang-format off
    QTest::addColumn<bool>("planted");   // the previous file is nobody's, else the user's own
    QTest::addColumn<int>("previous");   // the previous file's mode; -1: there is none
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");       // the report's mode afterwards
    QTest::newRow("a 0666 file planted by another user does not lend its mode") << true << 0666 << 022 << 0644;
    QTest::newRow("a private file planted by another user does not lend its mode either") << true << 0600 << 022 << 0644;
    QTest::newRow("a report of the user's own that anyone may write loses group and other write")
        << false << 0666 << 022 << 0644;
    QTest::newRow("a report of the user's own keeps a mode without write for others") << false << 0604 << 022 << 0604;
    QTest::newRow("a new report under a umask that lets the group write") << false << -1 << 002 << 0644;
    // clang-format on
}

void TestSharedFolder::theReportIsNeverLeftWritableByOthers()
{
    // In the sticky folder nobody plants the file as they would for a victim; the export runs as
    // root, whom the sticky bit lets replace it. Afterwards nobody must not be able to rewrite the
    // report in place before it is sent.
    QFETCH(bool, planted);
    QFETCH(int, previous);
    QFETCH(int, umask);
    QFETCH(int, mode);
    if (planted) {
        QVERIFY(AsNobody(QStringLiteral("printf 'plantado\\r\\n' > '%1' && chmod %2 '%1'")
                             .arg(m_report, QString::number(previous, 8))));
    } else if (previous >= 0) {
        WriteAll(m_report, "antigo\r\n");
        QVERIFY(::chmod(QFile::encodeName(m_report).constData(), mode_t(previous)) == 0);
    }
    Rows rows(1);
    const mode_t mask = ::umask(mode_t(umask));
    WriteExportFile(rows, m_report, Format);
    ::umask(mask);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(m_report).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), mode);
    QCOMPARE(status.st_uid, ::geteuid());
    QVERIFY(!AsNobody(QStringLiteral("printf 'trocado' 1<> '%1'").arg(m_report)));
    QCOMPARE(ReadAll(m_report), QByteArray("05/03/2018;EQUIPE 0;EQUIPE 0;1\r\n"));
}
#endif

#ifdef Q_OS_WIN
int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--write-and-end") == 0) {
        QCoreApplication application(argc, argv);
        return WriteAndEnd(Ending(QCoreApplication::arguments().at(2).toInt()), QCoreApplication::arguments().at(3));
    }
    QCoreApplication application(argc, argv);
    TestSharedFolder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#else
QTEST_GUILESS_MAIN(TestSharedFolder)
#endif
#include "test_shared_folder.moc"
