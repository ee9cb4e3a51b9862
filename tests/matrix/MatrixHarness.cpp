#include "tests/matrix/MatrixHarness.h"

#include "platform/core/SysUtils.h"
#include "tests/support/OwnerOnly.h"
#include "tests/support/ResourceUse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <stdexcept>

namespace {

// Names the small data set lacks: wildcards and a backslash inside team names, letters that
// Windows-1252 has no byte for, a ";" inside a name, and a CR LF inside one that would forge a row.
// Individual care of March 2018 gains three rows, dental care one; dental care of April 2018 holds
// only the CR LF row.
const char* const MatrixRows = R"sql(
insert into tb_equipe (co_seq_equipe, nu_ine, no_equipe) values
    (7, '0000000107', 'ESF 100% SAÚDE'),
    (8, '0000000108', 'ESF C:\POSTO'),
    (9, '0000000109', 'ESF 1000 SAUDE'),
    (10, '0000000110', 'UBS NORTE;SUL');
insert into tb_pessoa_fisica (co_seq_pessoa_fisica, nu_cns, no_pessoa_fisica) values
    (8, '700000000000008', 'NGUYỄN VĂN AN'),
    (9, '700000000000009', 'ИВАН ПЕТРОВ'),
    (10, '700000000000010', 'ANA' || chr(13) || chr(10) || '02/04/2018;EQUIPE FALSA;FULANO;99');
insert into tb_cds_prof (co_seq_cds_prof, nu_cns, nu_cbo_2002, nu_ine) values
    (20, '700000000000008', '225142', '0000000107'),
    (21, '700000000000009', '225142', '0000000108'),
    (22, '700000000000007', '223208', '0000000109'),
    (23, '700000000000007', '223208', '0000000110'),
    (24, '700000000000010', '223208', '0000000107');
insert into tb_cds_ficha_atend_individual (co_seq_cds_ficha_atend_indivdl, co_cds_prof, dt_ficha) values
    (2101, 20, '2018-03-12 09:00:00'),
    (2102, 21, '2018-03-13 09:00:00'),
    (2103, 22, '2018-03-14 09:00:00');
insert into tb_cds_atend_individual (co_seq_cds_atend_individual, co_cds_ficha_atend_individual) values
    (101, 2101), (102, 2102), (103, 2102), (104, 2103);
insert into tb_cds_ficha_atend_odonto (co_seq_cds_ficha_atend_odonto, co_cds_prof, dt_ficha) values
    (3101, 23, '2018-03-21 10:00:00'),
    (3102, 24, '2018-04-02 10:00:00');
insert into tb_cds_atend_odonto (co_seq_cds_atend_odonto, co_cds_ficha_atend_odonto) values
    (101, 3101), (102, 3102);
)sql";

QByteArray ReadFile(const QString& path, bool* exists = nullptr)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (exists)
        *exists = QFileInfo::exists(path);
    return opened ? file.readAll() : QByteArray();
}

} // namespace

bool HasShape(const QString& text, const QString& shape)
{
    const QStringList pieces = shape.split(QChar(0x2026));
    if (pieces.size() == 1)
        return text == shape;
    if (!text.startsWith(pieces.first()))
        return false;
    qsizetype at = pieces.first().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        const qsizetype found = text.indexOf(pieces[i], at);
        if (found < 0)
            return false;
        at = found + pieces[i].size();
    }
    return text.size() - at >= pieces.last().size() && text.endsWith(pieces.last());
}

MatrixHarness::MatrixHarness()
    : m_db(std::make_unique<PgTestServer>()), m_ftp(std::make_unique<PyFtpServer>()), m_executable(QFileInfo(QStringLiteral(QUELLAR_EXECUTABLE)).absoluteFilePath())
{
    if (!m_ftp->IsRunning())
        throw std::runtime_error("pyftpdlib: " + m_ftp->ErrorString().toStdString());
    m_db->RunSql(QString::fromUtf8(MatrixRows));
}

MatrixHarness::~MatrixHarness()
{
    CloseWindow();
}

TAppSettings MatrixHarness::GoodSettings() const
{
    TAppSettings settings = SettingsFor(*m_db, *m_ftp);
    settings.ViewerAddress = ViewerAddress();
    return settings;
}

QByteArray MatrixHarness::PreviousReport()
{
    return QByteArray("01/02/2018;ESF CENTRO;relat\xf3rio anterior;9\r\n");
}

void MatrixHarness::PrepareFolder(const QString& path) const
{
    QFile previous(path + QStringLiteral("/relatorio.txt"));
    QVERIFY(previous.open(QIODevice::WriteOnly));
    QCOMPARE(previous.write(PreviousReport()), qint64(PreviousReport().size()));
}

void MatrixHarness::OpenWindow(const TAppSettings& settings)
{
    CloseWindow();
    TakeUploads();
    m_window = std::make_unique<WindowUnderTest>(settings, PreviousReport());
}

void MatrixHarness::CloseWindow()
{
    m_window.reset();
}

void MatrixHarness::Conectar(const QString& host, const QString& portText)
{
    m_window->Conectar(host, portText);
}

void MatrixHarness::ConectarToTheTestServer()
{
    Conectar(m_db->Host(), QString::number(m_db->Port()));
}

void MatrixHarness::Period(int kind, const QString& month, const QString& year)
{
    m_window->Period(kind, month, year);
}

void MatrixHarness::Filters(const QString& team, const QString& professional)
{
    m_window->Filters(team, professional);
}

void MatrixHarness::Filtrar()
{
    m_window->Filtrar();
}

void MatrixHarness::GerarLink()
{
    m_window->GerarLink();
}

void MatrixHarness::WriteSettingsFile(const TAppSettings& settings)
{
    const QString path = m_configDir.filePath(QStringLiteral("quellar.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(MakeOwnerOnly(path));
    const QString text = QStringLiteral("DatabaseUser=%1\nDatabasePassword=%2\nFtpHost=%3\nFtpPort=%4\n"
                                        "FtpUsername=%5\nFtpPassword=%6\nViewerAddress=%7\nFtpTls=%8\n"
                                        "FtpTlsCaFile=%9\nQueryTimeout=%10\n")
                             .arg(settings.DatabaseUser, settings.DatabasePassword,
                                  settings.FtpHost, QString::number(settings.FtpPort),
                                  settings.FtpUsername, settings.FtpPassword,
                                  settings.ViewerAddress,
                                  settings.FtpTls == ftpTlsExplicit ? QStringLiteral("explicit")
                                                                    : QStringLiteral("off"),
                                  settings.FtpTlsCaFile, QString::number(settings.QueryTimeout));
    file.write(text.toUtf8());
}

QStringList MatrixHarness::CommandArguments(const QStringList& arguments) const
{
    return QStringList{QStringLiteral("relatorio"), QStringLiteral("--host"), m_db->Host(),
                       QStringLiteral("--porta"), QString::number(m_db->Port())}
    + arguments;
}

void MatrixHarness::StartCommand(const QStringList& arguments, const TAppSettings& settings)
{
    m_commandDir = std::make_unique<QTemporaryDir>();
    PrepareFolder(m_commandDir->path());
    WriteSettingsFile(settings);
    if (m_settingsChange)
        std::exchange(m_settingsChange, {})(m_configDir.filePath(QStringLiteral("quellar.ini")));
    m_command = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUELLAR_CONFIG"), m_configDir.filePath(QStringLiteral("quellar.ini")));
    m_command->setProcessEnvironment(environment);
    m_command->setWorkingDirectory(m_commandDir->path());
    m_command->start(m_executable, CommandArguments(arguments));
    QVERIFY2(m_command->waitForStarted(), qPrintable(m_command->errorString()));
}

CommandResult MatrixHarness::FinishCommand()
{
    CommandResult result;
    if (!m_command)
        return result;
    if (!WaitWatchingPeak(*m_command, 60'000))
        m_command->kill();
    m_command->waitForFinished();
    result.exitCode = m_command->exitStatus() == QProcess::NormalExit ? m_command->exitCode() : -1;
    result.out = m_command->readAllStandardOutput();
    result.err = m_command->readAllStandardError();
    m_command.reset();
    return result;
}

CommandResult MatrixHarness::RunCommand(const QStringList& arguments, const TAppSettings& settings)
{
    StartCommand(arguments, settings);
    return FinishCommand();
}

QMap<QString, QByteArray> MatrixHarness::TakeUploads()
{
    QMap<QString, QByteArray> uploads;
    const QDir dir(m_ftp->UploadDir());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        uploads.insert(name, ReadFile(dir.filePath(name)));
        QFile::remove(dir.filePath(name));
    }
    return uploads;
}

void MatrixHarness::CheckReportFile(const QString& path, ReportAfter after, const QByteArray& newReport)
{
    bool exists = false;
    // The full device would give zeros without end.
    const QByteArray content = after == ReportAfter::StaysTheFullDevice ? QByteArray() : ReadFile(path, &exists);
    switch (after) {
    case ReportAfter::KeepsPrevious:
        QVERIFY2(exists, qPrintable(path));
        QCOMPARE(content, PreviousReport());
        break;
    case ReportAfter::HoldsNew:
        QVERIFY2(exists, qPrintable(path));
        QCOMPARE(content, newReport);
        break;
    case ReportAfter::Absent:
        QVERIFY2(!exists, qPrintable(path));
        break;
    case ReportAfter::StaysTheFullDevice:
        QVERIFY2(IsTheFullDevice(path), qPrintable(path + QStringLiteral(" is no longer the full device")));
        break;
    }
    // The new content's temporary file never stays behind.
    const QFileInfo info(path);
    if (info.dir().exists()) {
        const QStringList leftovers = info.dir().entryList({QLatin1Char('.') + info.fileName() + QStringLiteral(".*")},
                                                           QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList());
    }
}

void MatrixHarness::CheckPublication(bool published, const QByteArray& newReport, const QStringList& links)
{
    const QMap<QString, QByteArray> uploads = TakeUploads();
    if (!published) {
        QCOMPARE(uploads.keys(), QStringList());
        QCOMPARE(links, QStringList());
        return;
    }
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.firstKey().size(), 36);
    QCOMPARE(uploads.first(), newReport);
    QCOMPARE(links, QStringList{ViewerAddress() + QStringLiteral("?f=") + uploads.firstKey()});
}

void MatrixHarness::CheckBoxes(const QStringList& shown)
{
    const QStringList actual = Boxes().shown;
    const QString both = QStringLiteral("shown:\n  %1\nexpected:\n  %2")
                             .arg(actual.join(QStringLiteral("\n  ")), shown.join(QStringLiteral("\n  ")));
    QVERIFY2(actual.size() == shown.size(), qPrintable(both));
    for (qsizetype i = 0; i < shown.size(); ++i)
        QVERIFY2(HasShape(actual[i], shown[i]), qPrintable(both));
}

void MatrixHarness::CheckWindow(const QStringList& shown, bool published, ReportAfter after,
                                const QByteArray& newReport, const QString& reportPath)
{
    CheckBoxes(shown);
    if (QTest::currentTestFailed())
        return;
    CheckPublication(published, newReport, Browser().opened);
    QVERIFY(!FtpClientOf(Window()).Connected());
    CheckReportFile(reportPath.isEmpty() ? WindowReport() : reportPath, after, newReport);
}

void MatrixHarness::CheckCommandAnswer(const CommandResult& result, const QString& stderrShape, int exitCode)
{
    const QString err = QString::fromUtf8(result.err);
    QVERIFY2(HasShape(err, stderrShape),
             qPrintable(QStringLiteral("stderr:\n%1\nexpected:\n%2").arg(err, stderrShape)));
    QCOMPARE(result.exitCode, exitCode);
}

void MatrixHarness::CheckCommand(const CommandResult& result, const QString& stderrShape, int exitCode,
                                 bool published, ReportAfter after, const QByteArray& newReport,
                                 const QString& reportPath)
{
    CheckCommandAnswer(result, stderrShape, exitCode);
    if (QTest::currentTestFailed())
        return;
    // The link is the one line on standard output.
    const QString out = QString::fromUtf8(result.out);
    QVERIFY2(out.isEmpty() || (out.endsWith(QLatin1Char('\n')) && out.count(QLatin1Char('\n')) == 1), qPrintable(out));
    CheckPublication(published, newReport, out.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    CheckReportFile(reportPath.isEmpty() ? CommandReport() : reportPath, after, newReport);
}

void MatrixHarness::CheckNoPasswordShown(const TAppSettings& settings, const CommandResult& result)
{
    QStringList texts = m_window ? Boxes().shown : QStringList();
    texts << QString::fromUtf8(result.out) << QString::fromUtf8(result.err);
    for (const QString& password : {settings.DatabasePassword, settings.FtpPassword}) {
        if (password.isEmpty())
            continue;
        for (const QString& text : texts)
            QVERIFY2(!text.contains(password), qPrintable(QStringLiteral("a password in: ") + text));
    }
}

QByteArray MatrixHarness::ReportOf(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toLatin1() + "\r\n";
    return bytes;
}

QByteArray MatrixHarness::MarchReport()
{
    return ReportOf({Day(2018, 3, 12) + QStringLiteral(";ESF 100% SAÚDE;NGUYEN VAN AN;1"),
                     Day(2018, 3, 14) + QStringLiteral(";ESF 1000 SAUDE;PAULO SOUZA;1"),
                     Day(2018, 3, 13) + QStringLiteral(";ESF C:\\POSTO;???? ??????;2"),
                     Day(2018, 3, 31) + QStringLiteral(";ESF CENTRO;MARIA DA SILVA;3"),
                     Day(2018, 3, 2) + QStringLiteral(";ESF SÃO JOSÉ;JOÃO PEREIRA;4")});
}

QString MatrixHarness::Day(int year, int month, int day)
{
    return QDate(year, month, day).toString(ShortDateFormat());
}
