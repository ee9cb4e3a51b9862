/*
 * Checks the report export from one line's text up to the whole export step. Rows in memory go
 * through MakeExportLine, ToWindows1252, WriteExportLines and WriteExportFile, while ExportReport
 * is run on a dataset in memory with the system's date format. Failures are provoked at each stage
 * by null values, missing columns, odd folder layouts, failing devices and a killed process; the
 * tests then compare the message, the previous file's bytes and the folder's entries, so that a
 * leftover file shows. The program has a second mode, started by the test that kills its writer.
 */
#include "app/logic/ExportFile.h"
#include "app/logic/ReportJob.h"
#include "platform/core/SysUtils.h"
#include "platform/db/TDataSet.h"
#include "platform/fs/FileSystem.h"
#include "tests/support/FailingDevice.h"
#include "tests/support/FailureOf.h"
#include "tests/support/FileContents.h"
#include "tests/support/MemoryDataSet.h"
#include "tests/support/ScopedEnvironment.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <functional>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"
#include "tests/support/ScopedShortDate.h"

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

using Row = QVariantHash;

// Takes variants so that a test can put a null or an unusual type, such as a day with a time, into
// one field. The keys are the column names the export asks for.
Row ProductionRow(const QVariant& day, const QVariant& team, const QVariant& professional, const QVariant& count)
{
    return {{"date", day}, {"no_equipe", team}, {"no_pessoa_fisica", professional}, {"count", count}};
}

// The two accented letters make the encoding visible in the size: the line takes 52 bytes with one
// byte per character, but would take 54 in UTF-8.
Row WorkedExampleRow()
{
    return ProductionRow(QDate(2018, 3, 5), QStringLiteral("EQUIPE SOL NASCENTE"),
                         QStringLiteral("CONCEIÇÃO EXEMPLO"), qint64(7));
}

// Rows in memory; a column a row lacks fails as the query does.
class MemoryRows final : public RowSource {
public:
    explicit MemoryRows(QList<Row> rows) : m_rows(std::move(rows)) {}
    bool Eof() const override { return m_current >= m_rows.size(); }
    QVariant FieldValues(const QString& field) const override
    {
        // The row is read by index without a check of its own, so a caller must have seen Eof()
        // return false first; an empty list is at its end from the start.
        const Row& row = m_rows.at(m_current);
        // A plain lookup would give a null variant for a missing column, which could not be told
        // from a null value; the two must fail with different messages.
        if (!row.contains(field))
            throw Exception(QStringLiteral("qr: Field '%1' not found").arg(field));
        return row.value(field);
    }
    void Next() override { ++m_current; }
    // Lets a test see how far the export has read: the index stays on a row until Next() and
    // equals the number of rows at the end.
    qsizetype Current() const { return m_current; }

private:
    QList<Row> m_rows;
    qsizetype m_current = 0;
};

// Builds rows whose text follows from their index, so that a test can name the expected first and
// last lines. The day runs from 1 to 28 and stays valid: row 19999 has 19999 % 28 = 7 and so falls
// on 8 March, in team 199, with count 20000.
QList<Row> ManyRows(int count)
{
    QList<Row> rows;
    for (int i = 0; i < count; ++i)
        rows << ProductionRow(QDate(2018, 3, 1 + i % 28), QStringLiteral("EQUIPE %1").arg(i / 100),
                              QStringLiteral("PROFISSIONAL %1").arg(i), qint64(i + 1));
    return rows;
}

// Handed to the functions that take a format, so that their tests do not depend on the settings of
// the machine.
const QString Brazilian = QStringLiteral("dd/MM/yyyy");

} // namespace

// Qt Test runs the private slots and pairs each test with its rows by the name ending in _data, so
// the two must be renamed together. A slot declared for one system only needs its definition under
// the same condition.
class TestExport : public QObject {
    Q_OBJECT

private slots:
    void lineJoinsTheFieldsWithSemicolons_data();
    void lineJoinsTheFieldsWithSemicolons();
    void nullValuesFailWithTheVariantMessage_data();
    void nullValuesFailWithTheVariantMessage();
    void textBecomesOneWindows1252BytePerCharacter_data();
    void textBecomesOneWindows1252BytePerCharacter();
    void workedExampleGivesItsExact52Bytes();
    void fileHoldsExactlyTheNewLines_data();
    void fileHoldsExactlyTheNewLines();
    void failureLeavesThePreviousFileWhole_data();
    void failureLeavesThePreviousFileWhole();
    void failedLineStopsTheWalkOnItsRow();
    void writerStreamsThroughASmallBuffer();
    void failingDeviceStopsTheWalk();
    void fullDiskIsReportedAsIoError112();
    void systemErrorsMapToTheirMessages_data();
    void systemErrorsMapToTheirMessages();
    void replacingKeepsThePreviousFilesModeAndLink();
#ifdef Q_OS_WIN
    void aReplacedReportIsNeverLeftWritableByOthers();
#endif
    void exportStepWalksTheWholeResultFromItsFirstRow();
    void exportStepFailureKeepsThePreviousFile_data();
    void exportStepFailureKeepsThePreviousFile();
    void aProcessKilledWhileWritingLeavesThePreviousFileAndNothingElse();
    void shortDateFormatFollowsTheLocaleWithACFallback_data();
    void shortDateFormatFollowsTheLocaleWithACFallback();
    void everyYearFieldGetsFourDigits_data();
    void everyYearFieldGetsFourDigits();
    void eachExportReadsTheDateFormatAnew();
};

void TestExport::lineJoinsTheFieldsWithSemicolons_data()
{
    // clang-format off
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("line");
    QTest::newRow("the worked example under Brazilian settings")
        << WorkedExampleRow() << Brazilian << "05/03/2018;EQUIPE SOL NASCENTE;CONCEIÇÃO EXEMPLO;7";
    // The day and month have no leading zeros here: 5 March under M/d/yyyy is 3/5/2018, where the
    // Brazilian picture gives 05/03/2018.
    QTest::newRow("the worked example under United States settings")
        << WorkedExampleRow() << "M/d/yyyy" << "3/5/2018;EQUIPE SOL NASCENTE;CONCEIÇÃO EXEMPLO;7";
    QTest::newRow("a name with a semicolon is written unchanged")
        << ProductionRow(QDate(2018, 3, 5), "EQUIPE A;B", "JOSÉ;SILVA", 2) << Brazilian
        << "05/03/2018;EQUIPE A;B;JOSÉ;SILVA;2";
    // Each CR or LF turns into one blank of its own, so the pair after EQUIPE leaves two. The
    // semicolons stay, which means that a line can hold more than four fields but a row can never
    // become two lines.
    QTest::newRow("a CR or LF inside a name is a blank, so no row can be forged")
        << ProductionRow(QDate(2018, 3, 5), "EQUIPE\r\n05/03/2018;FALSA", "ANA\nX;999\r", 2) << Brazilian
        << "05/03/2018;EQUIPE  05/03/2018;FALSA;ANA X;999 ;2";
    QTest::newRow("other control characters stay as they are")
        << ProductionRow(QDate(2018, 3, 5), "E\tQ\x0b", "P\x1b", 1) << Brazilian << "05/03/2018;E\tQ\x0b;P\x1b;1";
    QTest::newRow("leading and trailing blanks are kept")
        << ProductionRow(QDate(2018, 3, 5), "  EQUIPE ", " ANA  ", 1) << Brazilian << "05/03/2018;  EQUIPE ; ANA  ;1";
    QTest::newRow("an empty name is an empty field")
        << ProductionRow(QDate(2018, 3, 5), "", "ANA", 1) << Brazilian << "05/03/2018;;ANA;1";
    // 9000000000 is above 4294967295, the largest unsigned 32-bit number, so a conversion through
    // 32 bits anywhere would change the digits.
    QTest::newRow("a count beyond 32 bits keeps every digit")
        << ProductionRow(QDate(2018, 12, 31), "E", "P", qint64(9000000000)) << Brazilian << "31/12/2018;E;P;9000000000";
    QTest::newRow("a 32-bit count is written the same")
        << ProductionRow(QDate(2018, 12, 31), "E", "P", int(12)) << Brazilian << "31/12/2018;E;P;12";
    // One minute before midnight shows that the time is cut off and not rounded to the next day.
    QTest::newRow("a day with a time writes the date only")
        << ProductionRow(QDateTime(QDate(2018, 3, 5), QTime(23, 59)), "E", "P", 1) << Brazilian << "05/03/2018;E;P;1";
    // clang-format on
}

void TestExport::lineJoinsTheFieldsWithSemicolons()
{
    QFETCH(Row, row);
    QFETCH(QString, format);
    QFETCH(QString, line);
    QCOMPARE(MakeExportLine(row["date"], row["no_equipe"], row["no_pessoa_fisica"], row["count"], format), line);
}

// The rows with several nulls fix the order in which the values are converted: the day first, then
// the count, and the names last. The message depends on this order, so a null team together with a
// null count reports Int64 and not OleStr.
void TestExport::nullValuesFailWithTheVariantMessage_data()
{
    // A variant made without a value counts as null, which is how these rows stand for a NULL in
    // the result.
    const QVariant null;
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("target");
    QTest::newRow("a null day fails as Double") << ProductionRow(null, "E", "P", 1) << "Double";
    QTest::newRow("a null count fails as Int64") << ProductionRow(QDate(2018, 3, 5), "E", "P", null) << "Int64";
    QTest::newRow("a null team fails as OleStr") << ProductionRow(QDate(2018, 3, 5), null, "P", 1) << "OleStr";
    QTest::newRow("a null professional fails as OleStr") << ProductionRow(QDate(2018, 3, 5), "E", null, 1) << "OleStr";
    QTest::newRow("a null count found after a null name fails as Int64")
        << ProductionRow(QDate(2018, 3, 5), null, "P", null) << "Int64";
    QTest::newRow("a null day is found before anything else") << ProductionRow(null, null, null, null) << "Double";
}

void TestExport::nullValuesFailWithTheVariantMessage()
{
    QFETCH(Row, row);
    QFETCH(QString, target);
    try {
        MakeExportLine(row["date"], row["no_equipe"], row["no_pessoa_fisica"], row["count"], Brazilian);
        QFAIL("no error raised");
    } catch (const EVariantTypeCastError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Could not convert variant of type (Null) into type (%1)").arg(target));
    }
}

// The rows describe a conversion that composes the text first, then looks each character up in the
// code page, then tries its base letter, and at last writes a question mark.
void TestExport::textBecomesOneWindows1252BytePerCharacter_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain ASCII is unchanged") << "EQUIPE 01; A-Z" << QByteArray("EQUIPE 01; A-Z");
    QTest::newRow("Portuguese capitals take their Latin-1 bytes") << "ÇÃÉÕÂÍÚÀ" << QByteArray("\xC7\xC3\xC9\xD5\xC2\xCD\xDA\xC0");
    QTest::newRow("Portuguese small letters take their Latin-1 bytes") << "óçãéêü" << QByteArray("\xF3\xE7\xE3\xE9\xEA\xFC");
    // These characters lie far above U+00FF in Unicode, apart from none of them having its byte
    // value as its code: the euro sign is U+20AC and becomes 80.
    QTest::newRow("the characters of 0x80 to 0x9F come from the code page's table")
        << QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ")
        << QByteArray("\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F");
    QTest::newRow("the code page's undefined positions keep their control characters")
        << QString(QChar(0x81)) + QChar(0x8D) + QChar(0x9D) << QByteArray("\x81\x8D\x9D");
    // Byte 80 already means the euro sign, so writing the control character U+0080 as that byte
    // would turn it into another character on reading.
    QTest::newRow("a C1 control the code page replaces becomes a question mark")
        << QString(QChar(0x80)) << QByteArray("?");
    QTest::newRow("a decomposed C with cedilla is composed first") << QString::fromUtf8("C\u0327A\u0303O") << QByteArray("\xC7\xC3O");
    QTest::newRow("a letter outside the code page becomes its base letter") << "Erdős Dvořák" << QByteArray("Erdos Dvor\xE1k");
    QTest::newRow("a plain letter with a mark it has no composed form with stays that letter")
        << QString::fromUtf8("q\u0301!") << QByteArray("q!");
    // The e composes with the dot below, but that letter has no composed form with the acute
    // accent as well; both marks are dropped and one byte remains for the three characters.
    QTest::newRow("a letter with two marks becomes its base letter") << QString::fromUtf8("e\u0323\u0301x") << QByteArray("ex");
    // The literal is split because d is a hexadecimal digit and would otherwise be read as part of
    // the escape. The stroke of Ł is no combining mark, so there is no base letter to fall back
    // to, while ź gives z.
    QTest::newRow("a letter without a decomposition becomes a question mark") << "Łódź" << QByteArray("?\xF3""dz");
    QTest::newRow("a combining mark without a letter becomes a question mark")
        << QString::fromUtf8("\u0301A") << QByteArray("?A");
    // The character takes two UTF-16 units, a surrogate pair, so a conversion unit by unit would
    // write two question marks.
    QTest::newRow("a character outside the BMP is one question mark") << QString::fromUtf8("A\U0001F600B") << QByteArray("A?B");
    // The two jamo compose into one syllable, which must count as one character and not be taken
    // apart again into two.
    QTest::newRow("a Hangul syllable is one question mark") << QString::fromUtf8("\u1100\u1161") << QByteArray("?");
    QTest::newRow("the substitute byte 1A is never written") << QString(QChar(0x1A)) << QByteArray("?");
    QTest::newRow("CJK becomes question marks") << QString::fromUtf8("中文") << QByteArray("??");
    // clang-format on
}

void TestExport::textBecomesOneWindows1252BytePerCharacter()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(ToWindows1252(text), bytes);
}

// The size is 10 for the date, 19 for the team, 17 for the professional, 1 for the count, 3
// semicolons and the 2 bytes of CR LF.
void TestExport::workedExampleGivesItsExact52Bytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    MemoryRows rows({WorkedExampleRow()});
    WriteExportFile(rows, path, Brazilian);
    const QByteArray expected("05/03/2018;EQUIPE SOL NASCENTE;CONCEI\xC7\xC3O EXEMPLO;7\r\n");
    // Checks the expected bytes themselves, so that a slip in the literal is not mistaken for a
    // fault of the export.
    QCOMPARE(expected.size(), 52);
    QCOMPARE(ReadAll(path), expected);
    // The folder may hold the report alone: a working file left behind by the replacement would
    // appear here.
    QCOMPARE(Entries(dir.path()), QStringList{"relatorio.txt"});
}

void TestExport::fileHoldsExactlyTheNewLines_data()
{
    QTest::addColumn<QByteArray>("previous"); // "<missing>" for no previous file
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QByteArray>("content");
    const QList<Row> two = {ProductionRow(QDate(2018, 3, 5), "E1", "ANA", 3),
                            ProductionRow(QDate(2018, 3, 6), "E1", "ANA", 1)};
    const QByteArray twoLines = "05/03/2018;E1;ANA;3\r\n06/03/2018;E1;ANA;1\r\n";
    // The old content has 50 lines of 41 bytes, 2050 in all, against 42 new ones; writing over it
    // without cutting it off would leave old lines behind the new.
    const QByteArray longer = QByteArray("01/01/2017;OUTRA EQUIPE;OUTRA PESSOA;99\r\n").repeated(50);
    // The value is wrapped because a bare literal would be streamed as a QString, which does not
    // match the column's type.
    QTest::newRow("a new file gets one line per row in order") << QByteArray("<missing>") << two << twoLines;
    QTest::newRow("a longer previous file is replaced whole") << longer << two << twoLines;
    QTest::newRow("an empty result gives an empty file") << QByteArray("<missing>") << QList<Row>{} << QByteArray();
    QTest::newRow("an empty result empties a previous file") << longer << QList<Row>{} << QByteArray();
}

void TestExport::fileHoldsExactlyTheNewLines()
{
    QFETCH(QByteArray, previous);
    QFETCH(QList<Row>, rows);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    if (previous != "<missing>")
        WriteAll(path, previous);
    MemoryRows source(rows);
    WriteExportFile(source, path, Brazilian);
    QCOMPARE(ReadAll(path), content);
    // An equal file could also come from a walk that stopped early on rows it ignored; this shows
    // that the source was read to its end.
    QVERIFY(source.Eof());
    QCOMPARE(Entries(dir.path()), QStringList{"relatorio.txt"});
}

namespace {

// How a row lays out its folder before the write: returns the path to write, where the plain
// layout has put the previous report.
using FolderLayout = std::function<QString(const QDir& folder, const QByteArray& previous)>;
// How a row runs the write, which returns its failure's message.
using WriteRun = std::function<QString(const std::function<QString()>& write)>;

QString PreviousInPlace(const QDir& folder, const QByteArray& previous)
{
    const QString path = folder.filePath(QStringLiteral("relatorio.txt"));
    WriteAll(path, previous);
    return path;
}

// Write permission is taken away after the previous content is in place, since the helper could
// not write it otherwise.
QString ReadOnlyPrevious(const QDir& folder, const QByteArray& previous)
{
    const QString path = PreviousInPlace(folder, previous);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return path;
}

// Leaves the previous content unused: the path names a folder, so there is no file to keep, and
// the folder itself must survive.
QString FolderInThePlace(const QDir& folder, const QByteArray&)
{
    folder.mkdir(QStringLiteral("relatorio.txt"));
    return folder.filePath(QStringLiteral("relatorio.txt"));
}

// Returns a path whose parent folder is never made, so the export must fail and must not create
// the folder either.
QString MissingFolder(const QDir& folder, const QByteArray&)
{
    return folder.filePath(QStringLiteral("ausente/relatorio.txt"));
}

// The run for rows whose failure comes from the folder or the data and needs no special state of
// the process.
QString Plainly(const std::function<QString()>& write)
{
    return write();
}

#ifndef Q_OS_WIN
// A real failing write from the system, part way through the file: the new content is far beyond
// the limit, the previous file below it.
QString UnderAFileSizeLimit(const std::function<QString()>& write)
{
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write past the
    // limit returns EFBIG instead, which the export can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. A process without privileges may raise that again up to the
    // hard limit, but could not restore a lowered hard limit.
    limited.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    const QString failure = write();
    // The limit holds for the whole process, including a log the test writes, so it goes back
    // before anything is compared. The callback must return its failure and not throw, or these
    // two restoring calls would be skipped.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    return failure;
}
#endif

// At 37 bytes it is well below the file size limit and differs from every line that ManyRows
// makes, so a partly replaced file cannot pass for the previous one.
const QByteArray PreviousLine = "01/01/2017;EQUIPE ANTERIOR;PESSOA;5\r\n";

} // namespace

// Both are aliases of std::function, which Qt does not know by itself as column types; the lists
// of rows need no such declaration, since QVariantHash is a type of Qt's own.
Q_DECLARE_METATYPE(FolderLayout)
Q_DECLARE_METATYPE(WriteRun)

void TestExport::failureLeavesThePreviousFileWhole_data()
{
    QTest::addColumn<FolderLayout>("layout");
    QTest::addColumn<WriteRun>("run");
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("entries");
    const QList<Row> good = ManyRows(3);
    // The lists are copies, so a change to one leaves the good rows as they are. This one has a
    // null in its second row, the next lacks a key in its third; at least one good line comes
    // before the fault in each.
    QList<Row> nullTeam = good;
    nullTeam[1]["no_equipe"] = QVariant();
    QList<Row> noCount = good;
    noCount[2].remove("count");
    const QStringList report{"relatorio.txt"};
    // The functions are wrapped in their std::function types because the type of a streamed value
    // must equal that of its column, and a bare function name would be a pointer.
    QTest::newRow("a read-only file is not replaced")
        << FolderLayout(ReadOnlyPrevious) << WriteRun(Plainly) << good << "File access denied" << PreviousLine << report;
    QTest::newRow("a missing folder is not found")
        << FolderLayout(MissingFolder) << WriteRun(Plainly) << good << "The specified file was not found"
        << QByteArray("<missing>") << QStringList();
    // The folder in the file's place counts as a missing file when read, yet it stays in the list
    // of entries.
    QTest::newRow("a folder in the file's place is no file")
        << FolderLayout(FolderInThePlace) << WriteRun(Plainly) << good << QStringLiteral("I/O error %1").arg(EISDIR)
        << QByteArray("<missing>") << report;
    QTest::newRow("a null name in the middle")
        << FolderLayout(PreviousInPlace) << WriteRun(Plainly) << nullTeam
        << "Could not convert variant of type (Null) into type (OleStr)" << PreviousLine << report;
    QTest::newRow("a missing column")
        << FolderLayout(PreviousInPlace) << WriteRun(Plainly) << noCount << "qr: Field 'count' not found"
        << PreviousLine << report;
#ifndef Q_OS_WIN
    // Windows has no file size limit of a process, and Wine no way to a small volume of its own.
    QTest::newRow("the file size limit reached while writing")
        << FolderLayout(PreviousInPlace) << WriteRun(UnderAFileSizeLimit) << ManyRows(4000)
        << QStringLiteral("I/O error %1").arg(EFBIG) << PreviousLine << report;
#endif
}

void TestExport::failureLeavesThePreviousFileWhole()
{
    QFETCH(FolderLayout, layout);
    QFETCH(WriteRun, run);
    QFETCH(QList<Row>, rows);
    QFETCH(QString, message);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, entries);
    QTemporaryDir dir;
    const QString path = layout(QDir(dir.path()), PreviousLine);

    MemoryRows source(rows);
    // The inner function turns the exception into its message, so that the run around it can
    // restore the process's state before the comparison.
    QCOMPARE(run([&] { return FailureOf([&] { WriteExportFile(source, path, Brazilian); }); }), message);
    QCOMPARE(ReadAll(path), after);
    QCOMPARE(Entries(dir.path()), entries);
}

void TestExport::failedLineStopsTheWalkOnItsRow()
{
    QList<Row> rows = ManyRows(5);
    // The third row fails on its first conversion, after two good rows.
    rows[2]["date"] = QVariant();
    MemoryRows source(rows);
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    QCOMPARE(FailureOf([&] { WriteExportLines(source, device, Brazilian); }),
             QStringLiteral("Could not convert variant of type (Null) into type (Double)"));
    // The source still stands on index 2: the export moves on only after a row's line has been
    // made, and it neither skips the bad row nor reads past it.
    QCOMPARE(source.Current(), qsizetype(2));
}

void TestExport::writerStreamsThroughASmallBuffer()
{
    // 20,000 rows make about a megabyte: the device must see many small writes while rows are
    // still to come, never the whole file at once.
    const int count = 20000;
    MemoryRows source(ManyRows(count));
    // Starts below zero, so that the callback can tell the first write from later ones and a
    // device never written to fails the check below.
    qsizetype rowAtFirstWrite = -1;
    // The limit of 1 GiB is far above the content, so this device serves to record the writes and
    // does not fail.
    FailingDevice device(1 << 30, [&] {
        if (rowAtFirstWrite < 0)
            rowAtFirstWrite = source.Current();
    });
    WriteExportLines(source, device, Brazilian);

    // A buffer of 64 KiB fills after about 1,530 of these rows, which is below the bound of 2,000.
    // A value above zero shows that the walk had already moved on when the first write came.
    QVERIFY2(rowAtFirstWrite > 0 && rowAtFirstWrite < count / 10, qPrintable(QString::number(rowAtFirstWrite)));
    // Bounds each write, as an early first write alone would not rule out a later one that holds
    // all the rest.
    QVERIFY2(*std::max_element(device.writeSizes.begin(), device.writeSizes.end()) <= 64 * 1024,
             "a write larger than a small buffer");
    // The first and last lines and the number of line ends together show that no row is lost,
    // doubled or cut where one buffer ends and the next begins.
    QVERIFY(device.received.startsWith("01/03/2018;EQUIPE 0;PROFISSIONAL 0;1\r\n02/03/2018;EQUIPE 0;PROFISSIONAL 1;2\r\n"));
    QVERIFY(device.received.endsWith("08/03/2018;EQUIPE 199;PROFISSIONAL 19999;20000\r\n"));
    QCOMPARE(device.received.count("\r\n"), qsizetype(count));
}

void TestExport::failingDeviceStopsTheWalk()
{
    const int count = 20000;
    MemoryRows source(ManyRows(count));
    // This device takes 102,400 bytes, which is reached at about row 2,350 of the 20,000.
    FailingDevice device(100 * 1024);
    QCOMPARE(FailureOf([&] { WriteExportLines(source, device, Brazilian); }), QStringLiteral("I/O error %1").arg(EIO));
    // Half the rows is a generous bound: it leaves room for the lines gathered ahead of the
    // failing write, but not for a walk that goes on to the end.
    QVERIFY2(source.Current() < count / 2, "rows were read after the device failed");
    // The device is filled exactly to its limit, so nothing more is accepted once it has failed.
    QCOMPARE(device.received.size(), qsizetype(100 * 1024));
}

void TestExport::fullDiskIsReportedAsIoError112()
{
#ifdef Q_OS_WIN
    // Windows has no device that is always full: Wine reaches Linux's through its Z: drive, and
    // the write's ERROR_DISK_FULL comes back through the C run-time as ENOSPC.
    const int descriptor = _wopen(L"Z:\\dev\\full", _O_WRONLY | _O_BINARY);
#else
    const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
#endif
    QVERIFY(descriptor >= 0);
    SystemFile file(descriptor);
    // With a single row there is no later write that could bring the error to light; it must come
    // from the one that carries this line.
    MemoryRows source({WorkedExampleRow()});
    try {
        WriteExportLines(source, file, Brazilian);
        QFAIL("no error raised");
    } catch (const EInOutError& e) {
        // The message uses Windows' number for a full disk on all systems, while the error code
        // keeps the system's own ENOSPC.
        QCOMPARE(e.Message(), QStringLiteral("I/O error 112"));
        QCOMPARE(e.ErrorCode(), ENOSPC);
    }
}

// Several system errors share one message, such as three for denied access and two for
// descriptors; errors without a text of their own give their number, which can differ between
// systems and is therefore put in from the constant.
void TestExport::systemErrorsMapToTheirMessages_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("no permission is access denied") << EACCES << "File access denied";
    QTest::newRow("an operation not permitted is access denied") << EPERM << "File access denied";
    QTest::newRow("a read-only file system is access denied") << EROFS << "File access denied";
    QTest::newRow("a full disk is I/O error 112") << ENOSPC << "I/O error 112";
    QTest::newRow("a missing path is not found") << ENOENT << "The specified file was not found";
    QTest::newRow("the process's descriptors used up") << EMFILE << "Too many open files";
    QTest::newRow("the system's descriptors used up") << ENFILE << "Too many open files";
    QTest::newRow("another error gives its own number") << EIO << QStringLiteral("I/O error %1").arg(EIO);
#ifdef Q_OS_WIN
    // The C run-time knows no quota error.
    QTest::newRow("a move to another drive is another error") << EXDEV << QStringLiteral("I/O error %1").arg(EXDEV);
#else
    QTest::newRow("a quota is another error") << EDQUOT << QStringLiteral("I/O error %1").arg(EDQUOT);
#endif
}

void TestExport::systemErrorsMapToTheirMessages()
{
    QFETCH(int, error);
    QFETCH(QString, message);
    const EInOutError mapped = InOutError(error);
    QCOMPARE(mapped.Message(), message);
    // The code stays the one handed in even where the message is shared, so a caller can still
    // tell EPERM from EACCES.
    QCOMPARE(mapped.ErrorCode(), error);
}

#ifdef Q_OS_WIN
void TestExport::replacingKeepsThePreviousFilesModeAndLink()
{
    // The access list stands for the mode; the previous file's is kept, so that a report its user
    // made private in a shared folder stays private. (Windows' links need a privilege.)
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    WriteAll(path, "antigo\r\n");
    // The list that a file gets from its folder, kept for comparison with the private one.
    const QString folderList = AccessList(path);
    // As Wine keeps it: this user (and SYSTEM) alone, where the folder's files give Everyone read.
    SetAccessList(path, QString());
    const QString privateList = AccessList(path);
    // If both lists were equal, a replacement that simply took the folder's list would pass
    // unnoticed.
    QVERIFY2(privateList != folderList, qPrintable(privateList));

    MemoryRows source({WorkedExampleRow()});
    WriteExportFile(source, path, Brazilian);

    QCOMPARE(ReadAll(path).size(), qsizetype(52));
    QCOMPARE(AccessList(path), privateList);
    QCOMPARE(Entries(dir.path()), QStringList{"relatorio.txt"});
}

void TestExport::aReplacedReportIsNeverLeftWritableByOthers()
{
    // Whoever may write the report between the export and the upload decides what is published: a
    // previous report that Everyone may change hands its list on without that, and with the reading
    // it gave. (The other systems' form: test_shared_folder, the group and other write bits.)
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    WriteAll(path, "antigo\r\n");
    // The entry allows Everyone full access, the widest list a previous report can hand on.
    SetAccessList(path, QStringLiteral("(A;;FA;;;WD)"));
    // Wine keeps of it what the "other" mode bits hold: the data's writing, not the list's.
    QVERIFY(OthersRights(path) & FILE_WRITE_DATA);
    // Besides writing the data, these rights let others delete the file, change its list or take
    // its ownership, and each of those leads to changed content in the end.
    const DWORD changing = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;

    MemoryRows source({WorkedExampleRow()});
    WriteExportFile(source, path, Brazilian);

    QCOMPARE(ReadAll(path).size(), qsizetype(52));
    QCOMPARE(OthersRights(path) & (changing | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA), DWORD(0));
    // Reading must survive: dropping the whole entry would satisfy the check above but lock out
    // those who could read the report before.
    QVERIFY(OthersRights(path) & FILE_READ_DATA);
    QCOMPARE(Entries(dir.path()), QStringList{"relatorio.txt"});
}
#else
// The export is given the link and must replace the content of the file it points to. Renaming a
// new file onto the link's own path would leave an ordinary file there and the old data behind.
void TestExport::replacingKeepsThePreviousFilesModeAndLink()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("dados.txt"));
    const QString link = dir.filePath(QStringLiteral("relatorio.txt"));
    WriteAll(real, "antigo\r\n");
    // Reading and writing for the owner and reading for the group is 0640, which differs from the
    // 0644 a new file gets under the usual mask, so a mode that was not carried over shows.
    QVERIFY(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QVERIFY(QFile::link(real, link));

    MemoryRows source({WorkedExampleRow()});
    WriteExportFile(source, link, Brazilian);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ReadAll(real).size(), qsizetype(52));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &status), 0);
    // The mask removes the file type from st_mode and keeps the permission bits together with the
    // set-user, set-group and sticky bits.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(Entries(dir.path()), (QStringList{"dados.txt", "relatorio.txt"}));
}

#endif

void TestExport::exportStepWalksTheWholeResultFromItsFirstRow()
{
#ifdef Q_OS_WIN
    // Must live until the export is done, because ExportReport takes no format and uses the
    // system's settings.
    const ScopedShortDate locale(L"dd/MM/yyyy");
#else
    ScopedEnvironment locale({{"LC_ALL", "pt_BR.UTF-8"}});
#endif
    // The columns are in another order than the fields of a line, which shows that they are found
    // by name and not by position.
    MemoryDataSet qr({"no_equipe", "no_pessoa_fisica", "date", "count"},
                     {{"E1", "ANA", QDate(2018, 3, 5), qint64(2)}, {"E1", "BIA", QDate(2018, 3, 6), qint64(1)}});
    qr.Open();
    // An export that began at the current row would write BIA's line alone; the expected file has
    // ANA's first.
    qr.MoveTo(1); // the grid shows the last row as current
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    const ExportedReport exported = ExportReport(qr, path);
    const QByteArray expected("05/03/2018;E1;ANA;2\r\n06/03/2018;E1;BIA;1\r\n");
    QCOMPARE(ReadAll(path), expected);
    QCOMPARE(exported.fileName, path);
    QCOMPARE(exported.rows, qint64(2));
    // Two lines of 21 bytes each, so 42; the count includes the CR LF of both.
    QCOMPARE(exported.bytes, qint64(expected.size()));
    QVERIFY(qr.Eof());
    // The dataset is left on its last row, index 1 counted from zero, and at its end.
    QCOMPARE(qr.RecNo(), 1);
}

// The column exportFailed separates a refusal before the export starts, here the closed query,
// from an error during it, for which ExportReport raises its own exception type.
void TestExport::exportStepFailureKeepsThePreviousFile_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("exportFailed");
    const QStringList all = {"date", "no_equipe", "no_pessoa_fisica", "count"};
    QTest::newRow("a closed query fails before any file is touched, and is no failed export")
        << false << all << false << "qr: Cannot perform this operation on a closed dataset" << false;
    QTest::newRow("a result without a count column is a failed export with the dataset's message")
        << true << QStringList{"date", "no_equipe", "no_pessoa_fisica", "total"} << false
        << "qr: Field 'count' not found" << true;
    QTest::newRow("a file that cannot be replaced is a failed export")
        << true << all << true << "File access denied" << true;
}

void TestExport::exportStepFailureKeepsThePreviousFile()
{
    QFETCH(bool, open);
    QFETCH(QStringList, columns);
    QFETCH(bool, readOnly);
    QFETCH(QString, message);
    QFETCH(bool, exportFailed);
    MemoryDataSet qr(columns, {{QDate(2018, 3, 5), "E", "P", qint64(7)}});
    if (open)
        qr.Open();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    WriteAll(path, "anterior\r\n");
    if (readOnly)
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    // Stays empty if nothing is thrown, which then fails against the row's message; so no separate
    // check for a missing error is needed.
    QString failure;
    bool failedExport = false;
    try {
        ExportReport(qr, path);
    } catch (const EExportFailed& e) {
        failure = e.Message();
        failedExport = true;
    } catch (const Exception& e) {
        failure = e.Message();
    }
    QCOMPARE(failure, message);
    QCOMPARE(failedExport, exportFailed);
    // Holds for all rows, whether the export failed before touching the file, while making a line
    // or on replacing it.
    QCOMPARE(ReadAll(path), QByteArray("anterior\r\n"));
    QCOMPARE(Entries(dir.path()), QStringList{"relatorio.txt"});
}

#ifdef Q_OS_WIN
void TestExport::shortDateFormatFollowsTheLocaleWithACFallback_data()
{
    // The regional settings' own picture (Windows has no C locale to fall back from).
    // clang-format off
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("format");
    QTest::newRow("Brazilian Portuguese") << "dd/MM/yyyy" << "dd/MM/yyyy";
    QTest::newRow("United States English") << "M/d/yyyy" << "M/d/yyyy";
    QTest::newRow("a two-digit year gets the whole year") << "dd/MM/yy" << "dd/MM/yyyy";
    QTest::newRow("German keeps its order and dots, with the whole year") << "dd.MM.yy" << "dd.MM.yyyy";
    QTest::newRow("Korean puts the whole year first") << "yyyy. M. d." << "yyyy. M. d.";
    QTest::newRow("Bulgarian keeps its quoted year letter after the whole year") << "d.MM.yyyy 'г'." << "d.MM.yyyy 'г'.";
    // clang-format on
}

void TestExport::shortDateFormatFollowsTheLocaleWithACFallback()
{
    QFETCH(QString, picture);
    QFETCH(QString, format);
    // wchar_t has 16 bits on Windows, so the text's UTF-16 units can be passed as they are;
    // picture must stay alive and unchanged while the pointer is in use.
    const ScopedShortDate shortDate(reinterpret_cast<const wchar_t*>(picture.utf16()));
    QCOMPARE(ShortDateFormat(), format);
}
#else
// Each row gives all three variables, so that the settings the test was started with cannot decide
// its result. LC_ALL goes before LC_TIME, and that before LANG.
void TestExport::shortDateFormatFollowsTheLocaleWithACFallback_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcTime");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("format");
    QTest::newRow("Brazilian Portuguese") << QByteArray() << QByteArray() << QByteArray("pt_BR.UTF-8") << "dd/MM/yyyy";
    QTest::newRow("United States English") << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << "M/d/yyyy";
    QTest::newRow("German keeps its order and dots, with the whole year")
        << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << "dd.MM.yyyy";
    QTest::newRow("Korean puts the whole year first")
        << QByteArray() << QByteArray() << QByteArray("ko_KR.UTF-8") << "yyyy. M. d.";
    QTest::newRow("Bulgarian keeps its quoted year letter after the whole year")
        << QByteArray() << QByteArray() << QByteArray("bg_BG.UTF-8") << "d.MM.yyyy 'г'.";
    QTest::newRow("the C locale falls back") << QByteArray() << QByteArray() << QByteArray("C") << "dd/MM/yyyy";
    QTest::newRow("the POSIX locale falls back") << QByteArray() << QByteArray() << QByteArray("POSIX") << "dd/MM/yyyy";
    QTest::newRow("C with a codeset falls back") << QByteArray() << QByteArray() << QByteArray("C.UTF-8") << "dd/MM/yyyy";
    QTest::newRow("no locale at all falls back") << QByteArray() << QByteArray() << QByteArray() << "dd/MM/yyyy";
    QTest::newRow("LC_TIME decides over LANG")
        << QByteArray() << QByteArray("en_US.UTF-8") << QByteArray("pt_BR.UTF-8") << "M/d/yyyy";
    // The fallback applies to the variable that decides: C in LC_TIME gives dd/MM/yyyy and does
    // not pass the question on to the United States setting in LANG.
    QTest::newRow("a C LC_TIME falls back whatever LANG says")
        << QByteArray() << QByteArray("C") << QByteArray("en_US.UTF-8") << "dd/MM/yyyy";
    QTest::newRow("LC_ALL decides over both")
        << QByteArray("de_DE.UTF-8") << QByteArray("en_US.UTF-8") << QByteArray("pt_BR.UTF-8") << "dd.MM.yyyy";
    QTest::newRow("a POSIX LC_ALL falls back")
        << QByteArray("POSIX") << QByteArray("en_US.UTF-8") << QByteArray("en_US.UTF-8") << "dd/MM/yyyy";
}

void TestExport::shortDateFormatFollowsTheLocaleWithACFallback()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcTime);
    QFETCH(QByteArray, lang);
    QFETCH(QString, format);
    ScopedEnvironment locale({{"LC_ALL", lcAll}, {"LC_TIME", lcTime}, {"LANG", lang}});
    QCOMPARE(ShortDateFormat(), format);
}

#endif

// Each unquoted run of y is one year field and becomes yyyy whatever its length, while the order,
// separators and quoted text stay.
void TestExport::everyYearFieldGetsFourDigits_data()
{
    // clang-format off
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("result");
    QTest::newRow("a two-digit year") << "M/d/yy" << "M/d/yyyy";
    QTest::newRow("a four-digit year stays") << "dd/MM/yyyy" << "dd/MM/yyyy";
    QTest::newRow("a lone y and a run of three are years too") << "y-M-d yyy" << "yyyy-M-d yyyy";
    QTest::newRow("a quoted y is a letter") << "d.M.yy 'y'" << "d.M.yyyy 'y'";
    // The pair of quotes inside the quoted text stands for one apostrophe, so the y after it is
    // still a letter; only the yy behind the closing quote is a year.
    QTest::newRow("a doubled quote does not end the quoting") << "'it''s y' yy" << "'it''s y' yyyy";
    // Outside quoting the pair is an apostrophe too. It parts the letters into two runs, and each
    // becomes yyyy; if it opened a quoting, the second would stay yy.
    QTest::newRow("a doubled quote outside quoting starts none") << "yy''yy" << "yyyy''yyyy";
    // clang-format on
}

void TestExport::everyYearFieldGetsFourDigits()
{
    QFETCH(QString, picture);
    QFETCH(QString, result);
    QCOMPARE(WithFourDigitYear(picture), result);
}

// Two exports in one process under different settings: a format read once and kept would write
// 3/5/2018 in the second file as well. The dataset is not reopened, so the second export must also
// find its way back from the end to the first row.
void TestExport::eachExportReadsTheDateFormatAnew()
{
    MemoryDataSet qr({"date", "no_equipe", "no_pessoa_fisica", "count"}, {{QDate(2018, 3, 5), "E", "P", qint64(7)}});
    qr.Open();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    {
#ifdef Q_OS_WIN
        const ScopedShortDate shortDate(L"M/d/yyyy");
#else
        ScopedEnvironment locale({{"LC_ALL", "en_US.UTF-8"}});
#endif
        ExportReport(qr, path);
        QCOMPARE(ReadAll(path), QByteArray("3/5/2018;E;P;7\r\n"));
    }
    {
#ifdef Q_OS_WIN
        const ScopedShortDate shortDate(L"dd/MM/yyyy");
#else
        // The inner scope has put back the first setting before this one is made; the C locale
        // leads to the fallback dd/MM/yyyy.
        ScopedEnvironment locale({{"LC_ALL", "C"}});
#endif
        ExportReport(qr, path);
        QCOMPARE(ReadAll(path), QByteArray("05/03/2018;E;P;7\r\n"));
    }
}

void TestExport::aProcessKilledWhileWritingLeavesThePreviousFileAndNothingElse()
{
    // This program again, as a writer that stops half-way and never ends; killed, it cannot clean
    // up after itself: the system must (an unnamed file on Linux, the removal mark on Windows).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    WriteAll(path, PreviousLine);
    QProcess writer;
    // The two arguments make argc 3 in the child, which is what main() looks for.
    writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-and-wait"), path});
    QVERIFY(writer.waitForStarted(10000));
    // Waiting for the word on its output makes sure that the kill comes while the new file is
    // being written; killed earlier, the child might not have begun and the test would prove
    // nothing.
    QVERIFY(writer.waitForReadyRead(20000));
    QCOMPARE(writer.readAllStandardOutput().trimmed(), QByteArray("writing"));
    writer.kill();
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(ReadAll(path), PreviousLine);
    // Tries again for a while, since the system may remove the unfinished file a moment after the
    // process has ended.
    QTRY_COMPARE(Entries(dir.path()), QStringList{"relatorio.txt"});
}

// The writer that the test above kills: writes part of a report into the file of argv[2], says so,
// and waits for ever.
int WriteAndWait(const QString& path)
{
    // The callback never returns, so ReplaceFileContent does not get to the point where the new
    // content would take the old one's place. By then the device has been handed 100 lines, 3700
    // bytes.
    ReplaceFileContent(path, [](QIODevice& device) {
        device.write(PreviousLine.repeated(100));
        std::fputs("writing\n", stdout);
        // Standard output into a pipe is buffered in full, so without the flush the word would
        // stay in this process and the parent would wait in vain.
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1);
    });
    // Not reached while the callback waits for ever; a nonzero result tells a run that ended from
    // one that was killed.
    return 1;
}

// Written out in place of Qt Test's macro because the program has two modes, and the writer's must
// be chosen before Qt Test reads the arguments and rejects the unknown option.
int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--write-and-wait") == 0) {
        QCoreApplication application(argc, argv);
        // The path is taken from Qt's list, which has it already decoded as a QString; the check
        // of argc above makes index 2 valid.
        return WriteAndWait(QCoreApplication::arguments().at(2));
    }
    QCoreApplication application(argc, argv);
    TestExport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_export.moc"
