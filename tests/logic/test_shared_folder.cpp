// The report written into a folder that other users may write too: a second user (nobody, by
// setpriv) plants links and swaps files, the process is stopped by signals while it writes, and a
// FIFO stands in the report's place. Only the very file written is ever sent.
#include "app/logic/ExportFile.h"
#include "app/logic/Publishing.h"
#include "platform/fs/FileSystem.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/FtpPublisher.h"
#include "tests/fixtures/ftp/ScriptedFtpServer.h"
#include "tests/support/FileContents.h"
#include "tests/support/SecondUser.h"

#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace

class TestSharedFolder : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aLinkPlantedByAnotherUserIsRefused();
    void aLinkOfThisUserIsFollowed();
    void aFileSwappedInAfterTheExportIsNotSent();
    void theTemporaryFileIsPrivateUntilItTakesItsPlace_data();
    void theTemporaryFileIsPrivateUntilItTakesItsPlace();
    void noTemporaryFileStaysAfterASignal_data();
    void noTemporaryFileStaysAfterASignal();
    void aFifoWithoutAReaderFailsAtOnce();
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
    QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 01777) == 0);
    m_report = m_folder + QStringLiteral("/relatorio.txt");
    m_victim = m_folder + QStringLiteral("/chave");
    WriteAll(m_victim, "-----BEGIN PRIVATE KEY-----\n");
    QVERIFY(QFile::setPermissions(m_victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void TestSharedFolder::cleanup()
{
    AllowUnnamedTemporaryFiles(true);
    for (const QString& name : QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QFile::remove(m_folder + u'/' + name);
}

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

void TestSharedFolder::aFileSwappedInAfterTheExportIsNotSent()
{
    // The folder is writable by all, without the sticky bit: another user may replace our file.
    QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0777) == 0);
    Rows rows(2);
    const ExportCounts written = WriteExportFile(rows, m_report, Format);
    QVERIFY(AsNobody(QStringLiteral("rm -f '%1' && ln -s '%2' '%1'").arg(m_report, m_victim)));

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
        QCOMPARE(e.Message(), QStringLiteral("Cannot open file \"%1\". It was replaced after it was written.").arg(m_report));
    }
    const QList<QByteArray> commands = server.Commands();
    QVERIFY2(!commands.contains("PASV") && !commands.contains("STOR NOME"), commands.join('|').constData());
    QCOMPARE(server.Uploaded(), QByteArray());
}

void TestSharedFolder::theTemporaryFileIsPrivateUntilItTakesItsPlace_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("previous");
    QTest::newRow("an unnamed file is seen by nobody while it is written") << true << false;
    QTest::newRow("a named file is 0600 while it is written, then takes the umask's mode") << false << false;
    QTest::newRow("a named file takes the previous report's mode at the end") << false << true;
}

void TestSharedFolder::theTemporaryFileIsPrivateUntilItTakesItsPlace()
{
    QFETCH(bool, unnamed);
    QFETCH(bool, previous);
    AllowUnnamedTemporaryFiles(unnamed);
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
    QCOMPARE(LeftBehind(m_folder), QStringList());
}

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

void TestSharedFolder::aFifoWithoutAReaderFailsAtOnce()
{
    QVERIFY(::mkfifo(QFile::encodeName(m_report).constData(), 0644) == 0);
    QElapsedTimer elapsed;
    elapsed.start();
    Rows rows(1);
    try {
        WriteExportFile(rows, m_report, Format);
        QFAIL("the FIFO took the report");
    } catch (const EInOutError& e) {
        QCOMPARE(e.ErrorCode(), ENXIO);
        QCOMPARE(e.Message(), QStringLiteral("I/O error %1").arg(ENXIO));
    }
    QVERIFY(elapsed.elapsed() < 2000);
}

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

QTEST_GUILESS_MAIN(TestSharedFolder)
#include "test_shared_folder.moc"
