/*
 * Checks the publication log from the text of a line, through the choice of its path, to the
 * appending and its access rules. AppendPublication takes a path and throws on failure, while
 * RecordPublication finds the path through XDG_STATE_HOME and turns a failure into a line on
 * standard error. Tests that write files work in a temporary folder of their own and build their
 * records from one March sample. Access is checked through access lists on Windows and through
 * mode bits elsewhere.
 */
#include "app/logic/ExportFile.h"
#include "app/logic/PublicationLog.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SecondUser.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"
#else
#include <sys/stat.h>
#endif

namespace {

// Each call builds an equal record, so a test can append one and rebuild the expected line from
// another. The reported month, March, is separate from the time of publication, which is 1 April
// at offset -03:00.
PublicationRecord MarchRecord()
{
    PublicationRecord record;
    record.time = QDateTime(QDate(2018, 4, 1), QTime(6, 0, 3), QTimeZone("America/Sao_Paulo"));
    record.kind = QStringLiteral("visita");
    record.year = 2018;
    record.month = 3;
    record.rows = 7;
    record.bytes = 312;
    record.name = QStringLiteral("0B8F2A61-3C4D-4E5F-8A9B-0C1D2E3F4A5B");
    record.link = QStringLiteral("https://publica.example/quellar?f=") + record.name;
    return record;
}

// Lays out the log's folder, base/quellar, with the help of a folder that nobody may write.
using FolderLayout = std::function<bool(const QString& base, const QString& shared)>;

#ifdef Q_OS_WIN
// The entries in others are in SDDL: (A;;FR;;;WD), for example, allows Everyone to read. OI and CI
// are the flags that pass an entry on to files and subfolders.
void SetAccess(const QString& folder, const QString& others)
{
    SetAccessList(folder, others, QStringLiteral("OICI"));
}
#else
// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits, and a path that cannot be examined gives 0, which
// matches none of the modes expected here.
mode_t ModeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}
#endif

} // namespace

// Lets a test data column carry the function type. The macro specializes a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FolderLayout)

class TestPublicationLog : public QObject {
    Q_OBJECT

private slots:
    void lineHoldsTheRecord_data();
    void lineHoldsTheRecord();
    void logPathFollowsTheStateFolder_data();
    void logPathFollowsTheStateFolder();
    void appendsLinesToAFileOfItsOwner();
    void aLinkInPlaceOfTheLogIsRefused();
    void aFailureIsALineOnStandardErrorAndNoException();
    void aFolderThatOthersControlIsRefused_data();
    void aFolderThatOthersControlIsRefused();
};

void TestPublicationLog::lineHoldsTheRecord_data()
{
    // clang-format off
    QTest::addColumn<PublicationRecord>("record");
    QTest::addColumn<QString>("line");

    const PublicationRecord march = MarchRecord();
    QTest::newRow("every field in order, the time with its offset from UTC")
        << march
        << "2018-04-01T06:00:03-03:00\tvisita\t2018-03\t7\t312\t" + march.name + '\t' + march.link + '\n';

    PublicationRecord december = march;
    // India's offset, fixed: Wine's time zones lack Asia/Kolkata, and the offset is the subject.
    december.time = QDateTime(QDate(2019, 1, 1), QTime(6, 0), QTimeZone(5 * 3600 + 30 * 60));
    december.kind = QStringLiteral("odontologia");
    december.year = 2018;
    // The time is already in January 2019, so a line that took its month from the time instead of
    // from year and month would fail here.
    december.month = 12;
    // Zero rows and bytes must appear as 0 and not as empty columns.
    december.rows = 0;
    december.bytes = 0;
    QTest::newRow("an offset of half hours, an empty report in December")
        << december
        << "2019-01-01T06:00:00+05:30\todontologia\t2018-12\t0\t0\t" + march.name + '\t' + march.link + '\n';

    // The same instant as the March sample, 06:00:03 at -03:00 being 09:00:03 in UTC. Qt's ISO
    // format ends a UTC time with Z, so the numeric offset has to be asked for explicitly.
    PublicationRecord utc = march;
    utc.time = QDateTime(QDate(2018, 4, 1), QTime(9, 0, 3), QTimeZone::utc());
    QTest::newRow("a machine on UTC writes the offset as +00:00")
        << utc << "2018-04-01T09:00:03+00:00\tvisita\t2018-03\t7\t312\t" + march.name + '\t' + march.link + '\n';

    // The tab, the line feed and the carriage return each become one question mark, so a\tb\nc\rd
    // turns into a?b?c?d and the line keeps its seven columns.
    PublicationRecord controls = march;
    controls.link = QStringLiteral("https://publica.example/a\tb\nc\rd?f=") + march.name;
    QTest::newRow("a tab or line break inside a field cannot add a column or a line")
        << controls
        << "2018-04-01T06:00:03-03:00\tvisita\t2018-03\t7\t312\t" + march.name
               + "\thttps://publica.example/a?b?c?d?f=" + march.name + '\n';
    // clang-format on
}

void TestPublicationLog::lineHoldsTheRecord()
{
    QFETCH(PublicationRecord, record);
    QFETCH(QString, line);
    QCOMPARE(PublicationLogLine(record), line);
}

void TestPublicationLog::logPathFollowsTheStateFolder_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
    // The local application data, as the shell gives it to the environment at log-on.
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    // With an empty value the expected paths would start at /Quellar, so the rows are not built at
    // all.
    QVERIFY(!local.isEmpty());
    QTest::newRow("XDG_STATE_HOME names the folder, as on Linux") << QByteArray("C:/state")
                                                                  << "C:/state/quellar/publicacoes.tsv";
    // The default folder is spelled Quellar here, but quellar under XDG_STATE_HOME.
    QTest::newRow("unset: Quellar in the local application data")
        << QByteArray() << local + "/Quellar/publicacoes.tsv";
    QTest::newRow("a relative path is ignored") << QByteArray("state") << local + "/Quellar/publicacoes.tsv";
#else
    const QString home = QDir::homePath();
    QTest::newRow("XDG_STATE_HOME names the folder") << QByteArray("/var/tmp/state")
                                                     << "/var/tmp/state/quellar/publicacoes.tsv";
    QTest::newRow("unset: ~/.local/state") << QByteArray() << home + "/.local/state/quellar/publicacoes.tsv";
    // A relative value would make the log's place depend on the current directory, so the default
    // is expected as if the variable were unset.
    QTest::newRow("a relative path is ignored, as the XDG rules ask")
        << QByteArray("state") << home + "/.local/state/quellar/publicacoes.tsv";
#endif
}

void TestPublicationLog::logPathFollowsTheStateFolder()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, path);
    // Has to outlive the call below, which reads the variable.
    const ScopedEnvironment state({{"XDG_STATE_HOME", stateHome}});
    QCOMPARE(PublicationLogPath(), path);
}

void TestPublicationLog::appendsLinesToAFileOfItsOwner()
{
    QTemporaryDir dir;
    // Neither state nor quellar exists yet, so the first append has to create both levels as well
    // as the file.
    const QString folder = dir.path() + "/state/quellar";
    const QString path = folder + "/publicacoes.tsv";
    PublicationRecord first = MarchRecord();
    PublicationRecord second = MarchRecord();
    second.kind = QStringLiteral("individual");
    second.name = QStringLiteral("11111111-2222-3333-4444-555555555555");

    AppendPublication(path, first);
#ifdef Q_OS_WIN
    QCOMPARE(OthersLetIn(folder), QStringList());
    QCOMPARE(OthersLetIn(path), QStringList());

    // A file that someone made readable by others is closed again at the next line.
    SetAccess(path, QStringLiteral("(A;;FR;;;WD)"));
    QCOMPARE(OthersLetIn(path), QStringList{"WD"});
    AppendPublication(path, second);
    QCOMPARE(OthersLetIn(path), QStringList());
#else
    // The folder gives its owner full access and the file gives read and write, with nothing for
    // group or others in either case.
    QCOMPARE(ModeOf(folder), mode_t(0700));
    QCOMPARE(ModeOf(path), mode_t(0600));

    // A file that someone made readable by others is closed again at the next line.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    AppendPublication(path, second);
    QCOMPARE(ModeOf(path), mode_t(0600));
#endif
    // Both lines in order show that the second append neither truncated the file nor lost the
    // first line while closing the access again.
    QCOMPARE(ReadAll(path), (PublicationLogLine(first) + PublicationLogLine(second)).toUtf8());
}

void TestPublicationLog::aLinkInPlaceOfTheLogIsRefused()
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/elsewhere";
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept\n");
    file.close();
    // The folder is a real one of the user's own, so the link in the log's place is what the
    // refusal has to come from.
    QDir().mkpath(dir.path() + "/quellar");
    const QString path = dir.path() + "/quellar/publicacoes.tsv";
#ifdef Q_OS_WIN
    // Wine has no symbolic links of Windows' own (and Windows asks a privilege for them): a hard
    // link gives the log's name to another file as well.
    QVERIFY(CreateHardLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), nullptr));
#else
    // The arguments run from the existing file to the new link, the reverse of CreateHardLinkW
    // above, which takes the new name first.
    QVERIFY(QFile::link(target, path));
#endif

    QVERIFY_THROWS_EXCEPTION(EInOutError, AppendPublication(path, MarchRecord()));
    // An exception alone would not show that the refusal came before the write; the unchanged
    // target does.
    QCOMPARE(ReadAll(target), QByteArray("kept\n"));
}

void TestPublicationLog::aFailureIsALineOnStandardErrorAndNoException()
{
    // A file where the log's folder should be.
    QTemporaryDir dir;
    // The log's path is then dir/quellar/publicacoes.tsv with a plain file as its middle part, so
    // the folder can be neither created nor entered.
    QFile blocker(dir.path() + "/quellar");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ScopedEnvironment state({{"XDG_STATE_HOME", QFile::encodeName(dir.path())}});
    CapturedOutput err(STDERR_FILENO);
    RecordPublication(MarchRecord());
    const QByteArray written = err.Take();
    // The whole output is compared, so a second line on standard error would fail the test too.
    // The system's reason is expected in the same English words on both platforms.
    const QByteArray expected = QStringLiteral("quellar: a publicação não foi registrada em %1: Not a directory\n")
                                    .arg(QDir::toNativeSeparators(dir.path() + "/quellar/publicacoes.tsv"))
                                    .toUtf8();
    QCOMPARE(written, expected);
}

void TestPublicationLog::aFolderThatOthersControlIsRefused_data()
{
    // A row holds a function and not a ready folder, because the temporary folder does not exist
    // until the test itself runs. The function returns false when the layout could not be made,
    // which is apart from whether the log is refused.
    QTest::addColumn<FolderLayout>("layout");
    QTest::addColumn<bool>("refused");
#ifdef Q_OS_WIN
    // Wine keeps a folder's list in its mode bits, Everyone in the "others" bits; another user's
    // folder and a link to one come from the machine's own programs (SecondUser.h).
    QTest::newRow("a folder of the user's own that Everyone may write")
        << FolderLayout([](const QString& base, const QString&) {
               if (!QDir(base).mkdir("quellar"))
                   return false;
               // FA is full access and WD is Everyone, so others could replace the log inside a
               // folder that the user owns.
               SetAccess(base + "/quellar", QStringLiteral("(A;OICI;FA;;;WD)"));
               return true;
           })
        << true;
    QTest::newRow("a private folder of the user's own is written into")
        << FolderLayout([](const QString& base, const QString&) {
               if (!QDir(base).mkdir("quellar"))
                   return false;
               SetAccess(base + "/quellar", QString());
               return true;
           })
        << false;
#else
    // Makes a folder as another user and puts a link to it where the log's folder belongs. The
    // mode is captured by value because the returned function runs after linkTo has ended.
    const auto linkTo = [](const QString& mode) {
        return [mode](const QString& base, const QString& shared) {
            return AsNobody(QStringLiteral("mkdir -m %1 '%2/theirs'").arg(mode, shared))
                && QFile::link(shared + "/theirs", base + "/quellar");
        };
    };
    QTest::newRow("a link to another user's folder that anyone may write") << FolderLayout(linkTo("777")) << true;
    // Mode 700 lets no one but the owner write, so the refusal here must rest on who owns the
    // folder and not on its mode bits.
    QTest::newRow("a link to another user's private folder") << FolderLayout(linkTo("700")) << true;
    QTest::newRow("a folder of the user's own that anyone may write")
        << FolderLayout([](const QString& base, const QString&) {
               // The mode is set by a separate chmod, since the umask would normally take write
               // bits away from a new folder.
               return QDir(base).mkdir("quellar") && ::chmod(QFile::encodeName(base + "/quellar").constData(), 0777) == 0;
           })
        << true;
    // 0770 gives others nothing, so write access for the group must be enough for a refusal.
    QTest::newRow("a folder of the user's own that its group may write")
        << FolderLayout([](const QString& base, const QString&) {
               return QDir(base).mkdir("quellar") && ::chmod(QFile::encodeName(base + "/quellar").constData(), 0770) == 0;
           })
        << true;
    // A link as the folder is accepted when its target passes the checks, unlike a link in place
    // of the log file itself.
    QTest::newRow("a link to a private folder of the user's own is followed")
        << FolderLayout([](const QString& base, const QString&) {
               return QDir(base).mkdir("mine") && QFile::link(base + "/mine", base + "/quellar");
           })
        << false;
#endif
}

void TestPublicationLog::aFolderThatOthersControlIsRefused()
{
    QFETCH(FolderLayout, layout);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString base = dir.path() + "/state";
    const QString shared = dir.path() + "/shared";
    QVERIFY(QDir().mkpath(base) && QDir().mkpath(shared));
#ifndef Q_OS_WIN
    // QTemporaryDir makes its folder for the owner alone; the other user must be able to pass
    // through it to reach shared.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    // Anyone may create entries here, and the sticky bit keeps users from removing each other's,
    // as in /tmp.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
#endif
    // A layout that failed halfway would test some other situation, so the test stops here.
    QVERIFY(layout(base, shared));
    const QString path = base + "/quellar/publicacoes.tsv";

    const ScopedEnvironment state({{"XDG_STATE_HOME", QFile::encodeName(base)}});
    CapturedOutput err(STDERR_FILENO);
    RecordPublication(MarchRecord());
    const QByteArray written = err.Take();
    if (refused) {
        QCOMPARE(QString::fromUtf8(written),
                 QStringLiteral("quellar: a publicação não foi registrada em %1: a pasta é de "
                                "outro usuário ou outros podem escrever nela\n")
                     .arg(QDir::toNativeSeparators(path)));
        // The message is not enough: a refused folder must not receive a log file either.
        QVERIFY(!QFileInfo::exists(path));
    } else {
        // Success is silent, and the file holds exactly the one line.
        QCOMPARE(written, QByteArray());
        QCOMPARE(ReadAll(path), PublicationLogLine(MarchRecord()).toUtf8());
    }
}

QTEST_GUILESS_MAIN(TestPublicationLog)
#include "test_publication_log.moc"
