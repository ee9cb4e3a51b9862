/*
 * Publishes report files from settings to FTP server and checks the names, links, stored bytes and
 * log entries. init builds a new Publisher for a server that runs for the whole class, and empties
 * the upload folder; the server's command log keeps growing, so tests that read it count from
 * their own start or look for their own file name. UploadReport and WithdrawReport connect, act
 * and disconnect by themselves, and PublishReport adds the name, the link and the log line. Scoped
 * objects replace the identifier source, the clock and the state folder within one test.
 */
#include "app/logic/Publishing.h"
#include "app/logic/ReportJob.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/FtpPublisher.h"
#include "platform/core/Clock.h"
#include "settings/AppSettings.h"
#include "tests/fixtures/ftp/PyFtpServer.h"
#include "tests/fixtures/ftp/ScriptedFtpServer.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedStateFolder.h"

#include <QtTest>

#include <QTimeZone>

#include <memory>

namespace {

// What the export step reports for the file now at path: the upload sends only that file.
ExportedReport ExportedFile(const QString& path, qint64 rows, qint64 bytes)
{
    // QFile's descriptor is the C run-time's on every system, as IdentityOf takes it.
    QFile file(path);
    // A file that cannot be opened gives an empty identity. Call this after the report is written,
    // since the identity is that of the file then at the path.
    const FileIdentity identity = file.open(QIODevice::ReadOnly) ? IdentityOf(file.handle()) : FileIdentity{};
    return ExportedReport{path, rows, bytes, identity};
}

// Every byte value, line ends of both kinds and the DOS end-of-file mark: an image-type upload
// must carry all of them unchanged.
QByteArray BinaryReport(int size)
{
    QByteArray bytes(size, '\0');
    // 7 shares no factor with 256, so each full block of 256 bytes holds every value once, and i /
    // 256 shifts the next block by one. Byte 255 is 1785 & 0xff = 249 and byte 256 is 1793 & 0xff
    // = 1.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xff);
    return "01/03/2018;EQUIPE;JOSÉ;2\r\n\n\r\x1a" + bytes;
}

TGUID Guid(quint32 d1, quint16 d2, quint16 d3, std::array<quint8, 8> d4)
{
    TGUID guid;
    guid.D1 = d1;
    guid.D2 = d2;
    guid.D3 = d3;
    guid.D4 = d4;
    return guid;
}

} // namespace

class TestPublishing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void guidTextHasTheFixedForm_data();
    void guidTextHasTheFixedForm();
    void uploadNamesAreFreshAndWellFormed();
    void failingIdentifierSourceGivesAnEmptyName();
    void viewerLinkJoinsAddressAndName_data();
    void viewerLinkJoinsAddressAndName();

    void uploadStoresTheFileByteForByte_data();
    void uploadStoresTheFileByteForByte();
    void aCancelledUploadLeavesNothingUnderItsName_data();
    void aCancelledUploadLeavesNothingUnderItsName();
    void aCancelAsTheServerConfirmsTheFileStillLeavesNothing();
    void aWithdrawnReportIsGone();
    void twoUploadsGiveTwoFiles();
    void wrongPasswordStoresNothingAndLeavesTheClientDisconnected();
    void missingDirectoryDisconnectsSoTheNextUploadConnectsAfresh();
    void refusedUploadDisconnectsBeforeTheErrorGoesOn();
    void publishStepUploadsTheExportUnderAFreshNameAndLinksIt();
    void aFailedUploadIsNotRecorded();
    void aLogThatCannotBeWrittenLeavesTheReportPublished();
    void theFtpLocationShowsThePortOnlyWhenItIsNot21_data();
    void theFtpLocationShowsThePortOnlyWhenItIsNot21();
    void settingsThatCannotPublishSendNothing_data();
    void settingsThatCannotPublishSendNothing();

private:
    std::unique_ptr<PyFtpServer> m_server;
    QTemporaryDir m_local;
    QString m_report;
    std::unique_ptr<Publisher> m_publisher; // as the settings make it
    // Borrowed from m_publisher and replaced together with it in init, so a copy of this pointer
    // must not be kept beyond one test.
    TIdFTP* m_ftp = nullptr;                // its client
};

void TestPublishing::initTestCase()
{
    m_server = std::make_unique<PyFtpServer>();
    QVERIFY2(m_server->IsRunning(), qPrintable(m_server->ErrorString()));
    QVERIFY(m_local.isValid());
    m_report = m_local.filePath(QStringLiteral("relatorio.txt"));
}

void TestPublishing::init()
{
    TAppSettings settings;
    settings.FtpHost = QStringLiteral("127.0.0.1");
    settings.FtpPort = m_server->Port();
    settings.FtpUsername = m_server->User();
    settings.FtpPassword = m_server->Password();
    m_publisher = MakePublisher(settings);
    // The cast to a reference throws std::bad_cast when the settings give another kind of
    // publisher, so m_ftp is never left null for a test.
    m_ftp = &dynamic_cast<FtpPublisher&>(*m_publisher).Client();
    // Making the folder again also puts it back after the test that deletes it. The result of the
    // removal is ignored; only the new folder has to be there.
    QDir(m_server->UploadDir()).removeRecursively();
    QVERIFY(QDir(m_server->Home()).mkpath(QStringLiteral("httpdocs/quellar")));
}

void TestPublishing::guidTextHasTheFixedForm_data()
{
    QTest::addColumn<TGUID>("guid");
    QTest::addColumn<QString>("text");
    // The last eight bytes are split two and six: 23 45 form the fourth group, 67 89 AB CD EF FE
    // the fifth.
    QTest::newRow("every field is upper-case hexadecimal")
        << Guid(0xdeadbeef, 0xabcd, 0xef01, {0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe})
        << "{DEADBEEF-ABCD-EF01-2345-6789ABCDEFFE}";
    QTest::newRow("the all-zero identifier keeps every leading zero")
        << TGUID{} << "{00000000-0000-0000-0000-000000000000}";
    QTest::newRow("small values are filled to their field's width")
        << Guid(0x1, 0x2, 0x3, {0, 4, 0, 0, 0, 0, 0, 5}) << "{00000001-0002-0003-0004-000000000005}";
}

void TestPublishing::guidTextHasTheFixedForm()
{
    QFETCH(TGUID, guid);
    QFETCH(QString, text);
    QCOMPARE(GUIDToString(guid), text);
    // The full text has 38 characters with its braces; mid(1, 36) drops both, as the upload name
    // has none.
    QCOMPARE(UploadNameOf(guid), text.mid(1, 36));
}

void TestPublishing::uploadNamesAreFreshAndWellFormed()
{
    const QRegularExpression form(QStringLiteral(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString first = MakeUploadName();
    const QString second = MakeUploadName();
    QCOMPARE(first.size(), 36);
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
}

void TestPublishing::failingIdentifierSourceGivesAnEmptyName()
{
    // The replaced source answers that it has no identifier. The empty name is the only sign of
    // that failure, and UploadReport given an empty name stores the file under its local name.
    const ScopedGuidSource failing([] { return std::optional<TGUID>(); });
    QCOMPARE(MakeUploadName(), QString());
}

void TestPublishing::viewerLinkJoinsAddressAndName_data()
{
    // clang-format off
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("link");
    QTest::newRow("address and name joined by ?f=")
        << "https://publica.example.org/quellar" << "0A1B2C3D-0000-4000-8000-00000000000F"
        << "https://publica.example.org/quellar?f=0A1B2C3D-0000-4000-8000-00000000000F";
    // The link is joined even without a name, so a caller that needs a working one has to check
    // the name itself.
    QTest::newRow("an empty name leaves the key without a value")
        << "https://publica.example.org/quellar" << "" << "https://publica.example.org/quellar?f=";
    // clang-format on
}

void TestPublishing::viewerLinkJoinsAddressAndName()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(QString, link);
    QCOMPARE(MakeViewerLink(address, name), link);
}

void TestPublishing::uploadStoresTheFileByteForByte_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("already"); // on the server under that name beforehand; null: nothing
    QTest::addColumn<QString>("storedAs");
    const QString name = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000F");
    QTest::newRow("every byte value of a large report arrives under its name")
        << BinaryReport(3 * 1024 * 1024 + 17) << name << QByteArray() << name;
    // QByteArray("") is empty but not null; the null QByteArray() two columns on is what says that
    // nothing lay on the server before.
    QTest::newRow("an empty report is stored empty") << QByteArray("") << name << QByteArray() << name;
    // The old file has 10,000 bytes and the new one 6, so an overwrite that did not cut off the
    // rest would show.
    QTest::newRow("a file of the same name is replaced")
        << QByteArray("novo\r\n") << name << QByteArray(10000, 'o') << name;
    QTest::newRow("an empty name stores the local file's name")
        << QByteArray("sem nome\r\n") << QString() << QByteArray() << "relatorio.txt";
}

void TestPublishing::uploadStoresTheFileByteForByte()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, name);
    QFETCH(QByteArray, already);
    QFETCH(QString, storedAs);
    if (!already.isNull())
        WriteAll(m_server->UploadDir() + u'/' + storedAs, already);
    WriteAll(m_report, report);

    UploadReport(*m_publisher, m_report, name);
    QVERIFY(!m_ftp->Connected());
    QCOMPARE(ReadAll(m_server->UploadDir() + u'/' + storedAs), report);
    // Comparing the whole listing also shows that no second file was left, such as one under a
    // temporary name.
    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files), QStringList{storedAs});
}

void TestPublishing::aCancelledUploadLeavesNothingUnderItsName_data()
{
    QTest::addColumn<qint64>("cancelAfter"); // bytes sent when the hook says stop
    QTest::newRow("cancelled before the first byte: no STOR is sent") << qint64(0);
    QTest::newRow("cancelled after the first chunk: what arrived is deleted") << qint64(1);
}

void TestPublishing::aCancelledUploadLeavesNothingUnderItsName()
{
    QFETCH(qint64, cancelAfter);
    const QByteArray report = BinaryReport(8 * 1024 * 1024);
    WriteAll(m_report, report);
    const QString name = MakeUploadName();
    const qsizetype commandsBefore = m_server->Commands().size();
    QList<qint64> told;
    QList<qint64> sizes;
    // Returning true goes on and false cancels. With cancelAfter 0 the first call, at 0 bytes
    // sent, gives 0 < 0 and stops at once. With 1 it gives 0 < 1 and goes on, and the call after
    // the first chunk stops, hence one call in the first row and two in the second.
    const auto progress = [&](qint64 sent, qint64 size) {
        told << sent;
        sizes << size;
        return sent < cancelAfter;
    };
    QVERIFY_THROWS_EXCEPTION(EIdTransferCancelled, UploadReport(*m_publisher, m_report, name, std::nullopt, progress));
    QCOMPARE(told.size(), cancelAfter == 0 ? 1 : 2);
    QCOMPARE(sizes.last(), qint64(report.size()));
    QCOMPARE(told.last() > 0, cancelAfter > 0);
    QVERIFY(told.last() < report.size());
    QVERIFY(!m_ftp->Connected());
    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files), QStringList());
    bool stored = false;
    for (const QByteArray& command : m_server->Commands().mid(commandsBefore))
        stored = stored || command.startsWith("STOR ");
    QCOMPARE(stored, cancelAfter > 0);
}

void TestPublishing::aCancelAsTheServerConfirmsTheFileStillLeavesNothing()
{
    const QByteArray report = BinaryReport(1024 * 1024);
    WriteAll(m_report, report);
    const QString name = MakeUploadName();
    // Counts only the calls with sent == size, because && skips the increment otherwise. At the
    // first such call the count is 1 and the hook returns true; at the second it is 2 and the hook
    // cancels.
    int toldWhole = 0;
    // The hook hears of the whole file once after the last chunk and once more after the
    // server's confirmation; the cancel comes between the two.
    const auto progress = [&](qint64 sent, qint64 size) { return !(sent == size && ++toldWhole == 2); };
    QVERIFY_THROWS_EXCEPTION(EIdTransferCancelled, UploadReport(*m_publisher, m_report, name, std::nullopt, progress));
    QCOMPARE(toldWhole, 2);
    QVERIFY(!m_ftp->Connected());
    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files), QStringList());
    // The file was already complete on the server, so leaving the folder empty takes a deletion
    // after a successful STOR.
    QVERIFY(m_server->Commands().contains("DELE " + name.toUtf8()));
}

void TestPublishing::aWithdrawnReportIsGone()
{
    WriteAll(m_report, BinaryReport(4096));
    const QString name = MakeUploadName();
    UploadReport(*m_publisher, m_report, name);
    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files), QStringList{name});
    // This opens a connection of its own, since the upload before it ended by disconnecting.
    WithdrawReport(*m_publisher, name);
    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files), QStringList());
    QVERIFY(!m_ftp->Connected());
    // A name that is not there is the server's refusal, and the client is disconnected.
    QVERIFY_THROWS_EXCEPTION(EIdReplyRFCError, WithdrawReport(*m_publisher, name));
    QVERIFY(!m_ftp->Connected());
}

void TestPublishing::twoUploadsGiveTwoFiles()
{
    WriteAll(m_report, "primeiro\r\n");
    const QString first = MakeUploadName();
    UploadReport(*m_publisher, m_report, first);
    // The local file is reused, so the first report must already be whole on the server and stay
    // as it was.
    WriteAll(m_report, "segundo\r\n");
    const QString second = MakeUploadName();
    UploadReport(*m_publisher, m_report, second);

    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files).size(), 2);
    QCOMPARE(ReadAll(m_server->UploadDir() + u'/' + first), QByteArray("primeiro\r\n"));
    QCOMPARE(ReadAll(m_server->UploadDir() + u'/' + second), QByteArray("segundo\r\n"));
}

void TestPublishing::wrongPasswordStoresNothingAndLeavesTheClientDisconnected()
{
    WriteAll(m_report, "x\r\n");
    // Set on the publisher's own client; init makes a new one before the next test, so the wrong
    // password does not spread.
    m_ftp->SetPassword(QStringLiteral("senha-errada"));
    try {
        UploadReport(*m_publisher, m_report, MakeUploadName());
        QFAIL("the wrong password was accepted");
    } catch (const EIdReplyRFCError& e) {
        QCOMPARE(e.ErrorCode(), 530);
        // The text is the server's reply with its code cut off and a line break after each line,
        // which is why it ends in one.
        QVERIFY2(e.Message().endsWith(u'\n'), qPrintable(e.Message()));
        QVERIFY(!e.Message().contains(QStringLiteral("senha-errada")));
    }
    QVERIFY(!m_ftp->Connected());
    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files), QStringList());
}

void TestPublishing::missingDirectoryDisconnectsSoTheNextUploadConnectsAfresh()
{
    WriteAll(m_report, "x\r\n");
    // The login still works and the missing folder is what fails, so the client is connected when
    // the error comes up.
    QVERIFY(QDir(m_server->UploadDir()).removeRecursively());
    QVERIFY_THROWS_EXCEPTION(EIdReplyRFCError, UploadReport(*m_publisher, m_report, MakeUploadName()));
    QVERIFY(!m_ftp->Connected());

    // The same publisher is used again: a connection left open by the failure must not stand in
    // the way of this upload.
    QVERIFY(QDir(m_server->Home()).mkpath(QStringLiteral("httpdocs/quellar")));
    const QString name = MakeUploadName();
    UploadReport(*m_publisher, m_report, name);
    QCOMPARE(ReadAll(m_server->UploadDir() + u'/' + name), QByteArray("x\r\n"));
}

void TestPublishing::refusedUploadDisconnectsBeforeTheErrorGoesOn()
{
    ScriptedFtpServer scripted;
    scripted.OnReply("STOR", "552 Quota exceeded.");
    scripted.Start();
    m_ftp->SetPort(scripted.Port());
    WriteAll(m_report, "x\r\n");

    try {
        UploadReport(*m_publisher, m_report, QStringLiteral("NOME"));
        QFAIL("the refusal was not reported");
    } catch (const EIdReplyRFCError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Quota exceeded.\n"));
    }
    QVERIFY(!m_ftp->Connected());
    const QList<QByteArray> commands = scripted.Commands();
    // The refused STOR stored nothing, so QUIT follows directly, with no DELE between them as
    // there is after a cancelled transfer.
    QCOMPARE(commands.mid(commands.size() - 2), (QList<QByteArray>{"STOR NOME", "QUIT"}));
}

void TestPublishing::publishStepUploadsTheExportUnderAFreshNameAndLinksIt()
{
    const QByteArray report("05/03/2018;E1;ANA;2\r\n");
    WriteAll(m_report, report);
    // These fields spell 0A1B2C3D-0000-4000-8000-00000000000F: 0x80 and the 0 after it form the
    // fourth group, the last six bytes the fifth.
    const TGUID guid = Guid(0x0a1b2c3d, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0f});
    const ScopedGuidSource fixed([guid] { return std::optional<TGUID>(guid); });
    // The upload falls in April while the report is for March, so the log line below tells the two
    // apart: its time comes from the clock and 2018-03 from the subject.
    const QDateTime uploadTime(QDate(2018, 4, 1), QTime(6, 0, 5), QTimeZone("America/Sao_Paulo"));
    const ScopedClock clock([uploadTime] { return uploadTime; });
    const ScopedStateFolder state;

    const PublishedReport published =
        PublishReport(*m_publisher, ExportedFile(m_report, 1, report.size()),
                      QStringLiteral("https://publica.example/q"), ProductionSubject{fkOdontologia, 2018, 3});
    QCOMPARE(published.name, QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000F"));
    QCOMPARE(published.link, QStringLiteral("https://publica.example/q?f=0A1B2C3D-0000-4000-8000-00000000000F"));
    QCOMPARE(published.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(published.rows, qint64(1));
    QCOMPARE(published.bytes, qint64(report.size()));
    QVERIFY(!m_ftp->Connected());
    QCOMPARE(ReadAll(m_server->UploadDir() + u'/' + published.name), report);
    // One tab-separated line: time with its UTC offset, production, month, rows, bytes, name and
    // link. The report has 19 characters and a two-byte line end, hence 21.
    QCOMPARE(ReadAll(state.Log()),
             QByteArray("2018-04-01T06:00:05-03:00\todontologia\t2018-03\t1\t21\t0A1B2C3D-0000-4000-8000-00000000000F\t"
                        "https://publica.example/q?f=0A1B2C3D-0000-4000-8000-00000000000F\n"));
}

void TestPublishing::aFailedUploadIsNotRecorded()
{
    const ScopedStateFolder state;
    m_ftp->SetPassword(QStringLiteral("wrong"));
    WriteAll(m_report, "x\r\n");
    QVERIFY_THROWS_EXCEPTION(EIdReplyRFCError,
                             PublishReport(*m_publisher, ExportedFile(m_report, 1, 3), QStringLiteral("https://publica.example/q"),
                                           ProductionSubject{fkVisitaDomiciliar, 2018, 3}));
    // The log is written only after a completed upload, so a failed one does not even create the
    // file.
    QVERIFY(!QFile::exists(state.Log()));
}

void TestPublishing::aLogThatCannotBeWrittenLeavesTheReportPublished()
{
    const ScopedStateFolder state;
    // A file where the log's folder belongs.
    WriteAll(QFileInfo(state.Log()).path(), "in the way");
    WriteAll(m_report, "x\r\n");

    // Catches standard error from here until Take, so the text compared below is what
    // PublishReport writes there.
    CapturedOutput err(STDERR_FILENO);
    // This must return normally: the report is already on the server, and a log entry that cannot
    // be written is only told as a message.
    const PublishedReport published =
        PublishReport(*m_publisher, ExportedFile(m_report, 1, 3), QStringLiteral("https://publica.example/q"),
                      ProductionSubject{fkVisitaDomiciliar, 2018, 3});
    const QByteArray written = err.Take();
    QCOMPARE(ReadAll(m_server->UploadDir() + u'/' + published.name), QByteArray("x\r\n"));
    QCOMPARE(written, "quellar: a publicação não foi registrada em " + QDir::toNativeSeparators(state.Log()).toUtf8() + ": Not a directory\n");
}

void TestPublishing::theFtpLocationShowsThePortOnlyWhenItIsNot21_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("explicitTls");
    QTest::addColumn<QString>("location");
    const QString name = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000F");
    QTest::newRow("FTP's own port is left out") << 21 << false << "ftp://ftp.example/httpdocs/quellar/" + name;
    QTest::newRow("another port follows the host") << 2121 << false << "ftp://ftp.example:2121/httpdocs/quellar/" + name;
    QTest::newRow("SFTP's port is just another port for FTP") << 22 << false << "ftp://ftp.example:22/httpdocs/quellar/" + name;
    // Turning on TLS changes how the client connects, not the address shown: the scheme stays ftp
    // and port 21 is still left out.
    QTest::newRow("FTPS names the same file as ftp://") << 21 << true << "ftp://ftp.example/httpdocs/quellar/" + name;
}

void TestPublishing::theFtpLocationShowsThePortOnlyWhenItIsNot21()
{
    QFETCH(int, port);
    QFETCH(bool, explicitTls);
    QFETCH(QString, location);
    TAppSettings settings;
    settings.FtpHost = QStringLiteral("ftp.example");
    settings.FtpPort = port;
    settings.FtpTls = explicitTls ? ftpTlsExplicit : ftpTlsOff;
    // The name is cut from the expected link as the part after the last slash, so it needs no
    // column of its own.
    QCOMPARE(MakePublisher(settings)->LinkTo(UploadDirectory, location.section(u'/', -1)), location);
}

void TestPublishing::settingsThatCannotPublishSendNothing_data()
{
    // Held as an int, so the enum need not be known to Qt's meta-type system; the test casts it
    // back.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("message");
    QTest::newRow("a mistyped FtpProtocol: no upload, and never plain FTP in its place")
        << int(ftpProtocolInvalid) << "FtpProtocol nas configurações não é ftp nem sftp; nada foi enviado.";
    QTest::newRow("SFTP without the server's key: nothing goes out to learn it")
        << int(ftpProtocolSftp)
        << "Com FtpProtocol=sftp, as configurações precisam de FtpHostKey (a impressão digital SHA256:… da "
           "chave do servidor) ou de FtpKnownHosts (um arquivo known_hosts); nada foi enviado.";
}

void TestPublishing::settingsThatCannotPublishSendNothing()
{
    QFETCH(int, protocol);
    QFETCH(QString, message);
    // Everything else points at the running server, which would take the upload.
    TAppSettings settings;
    settings.FtpProtocol = TFtpProtocol(protocol);
    settings.FtpHost = QStringLiteral("127.0.0.1");
    settings.FtpPort = m_server->Port();
    settings.FtpUsername = m_server->User();
    settings.FtpPassword = m_server->Password();
    // MakePublisher has to succeed even with these settings. The refusal comes from the calls that
    // would send something, which is why this stands outside the try.
    const std::unique_ptr<Publisher> publisher = MakePublisher(settings);
    const ScopedStateFolder state;
    WriteAll(m_report, "x\r\n");
    const qsizetype commandsBefore = m_server->Commands().size();

    try {
        PublishReport(*publisher, ExportedFile(m_report, 1, 3), QStringLiteral("https://publica.example/q"),
                      ProductionSubject{fkVisitaDomiciliar, 2018, 3});
        QFAIL("the upload went ahead");
    } catch (const EPublishingSettings& e) {
        QCOMPARE(e.Message(), message);
    }
    // Withdrawing a report needs the same connection and must be refused in the same way.
    QVERIFY_THROWS_EXCEPTION(EPublishingSettings, WithdrawReport(*publisher, QStringLiteral("NOME")));
    // The server would accept this login, so an unchanged count shows that the client did not even
    // try it.
    QCOMPARE(m_server->Commands().size(), commandsBefore);
    QCOMPARE(QDir(m_server->UploadDir()).entryList(QDir::Files), QStringList());
    QVERIFY(!QFile::exists(state.Log()));
}

// A core application without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestPublishing)
#include "test_publishing.moc"
