/*
 * Builds the program's main window in a temporary folder and drives it by mouse clicks and field
 * texts. The constructor lays out the folder, makes it the working directory and only then creates
 * the window; the destructor undoes this in reverse. The steps that can start work in the window
 * end by waiting until it is idle, so a test can read the grid, the boxes or the browser right
 * after them.
 */
#include "tests/support/WindowUnderTest.h"

#include "platform/core/Clock.h"
#include "platform/ftp/FtpPublisher.h"
#include "platform/ui/TComboBox.h"
#include "platform/ui/TDBGrid.h"
#include "platform/ui/TLabeledEdit.h"
#include "tests/fixtures/db/PgTestServer.h"
#include "tests/fixtures/ftp/PyFtpServer.h"
#include "tests/support/FileContents.h"
#include "tests/support/WaitForWindow.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QtTest>

TIdFTP& FtpClientOf(TForm1& window)
{
    // The cast is to a reference, so a window whose publisher is of another kind throws
    // std::bad_cast here.
    return dynamic_cast<FtpPublisher&>(*window.ftp).Client();
}

TAppSettings SettingsFor(const PgTestServer& db, const PyFtpServer& ftp)
{
    TAppSettings settings;
    settings.DatabaseUser = db.User();
    settings.DatabasePassword = db.Password();
    settings.FtpHost = QStringLiteral("127.0.0.1");
    settings.FtpPort = ftp.Port();
    settings.FtpUsername = ftp.User();
    settings.FtpPassword = ftp.Password();
    settings.ViewerAddress = QStringLiteral("https://publica.example/quellar");
    return settings;
}

WindowUnderTest::WindowUnderTest(const TAppSettings& settings, const QByteArray& previousReport,
                                 bool browserStarts)
    : m_previousDir(QDir::currentPath()), m_browser(browserStarts)
{
    if (!m_dir.isValid() || PlaceClientLibrary(m_dir.path()).isEmpty())
        qFatal("cannot lay out the window's working folder");
    // A null array means no previous report; an empty one that is not null is still written.
    if (!previousReport.isNull())
        WriteAll(Report(), previousReport);
    // The old path was taken in the initialiser list, before this change, for the destructor to
    // restore.
    QDir::setCurrent(m_dir.path());
    // The first showing proposes the month before this day; later work keeps the real clock.
    const ScopedClock clock([] { return QDateTime(QDate(2018, 4, 10), QTime(12, 0)); });
    m_window = std::make_unique<TForm1>(settings);
    m_window->show();
}

WindowUnderTest::~WindowUnderTest()
{
    // The window goes while its folder still exists and is current; m_dir removes the folder only
    // after this body. After CloseWindow() this does nothing.
    m_window.reset();
    QDir::setCurrent(m_previousDir);
    // A test may have left the report read-only; the folder must still go.
    QFile::setPermissions(Report(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void WindowUnderTest::Conectar(const QString& host, const QString& portText)
{
    Control<TLabeledEdit>("edIp")->setText(host);
    Control<TLabeledEdit>("edPorta")->setText(portText);
    QTest::mouseClick(Control<QPushButton>("Conectar"), Qt::LeftButton);
    QVERIFY(WaitForWindow(*m_window));
}

void WindowUnderTest::Period(int kind, const QString& month, const QString& year)
{
    Control<QComboBox>("edficha")->setCurrentIndex(kind);
    Control<TComboBox>("edMes")->SetText(month);
    Control<TComboBox>("edAno")->SetText(year);
}

void WindowUnderTest::Filters(const QString& team, const QString& professional)
{
    Control<TLabeledEdit>("edequipe")->setText(team);
    Control<TLabeledEdit>("edprofissional")->setText(professional);
    // One wait after both texts covers the queries that either change started.
    QVERIFY(WaitForWindow(*m_window));
}

void WindowUnderTest::Filtrar()
{
    QTest::mouseClick(Control<QPushButton>("Button2"), Qt::LeftButton);
    QVERIFY(WaitForWindow(*m_window));
}

void WindowUnderTest::GerarLink()
{
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(*m_window));
}

QStringList WindowUnderTest::GridRows() const
{
    // Reads the model, not the painted cells. A row of A, B and 3 becomes A|B|3, and a grid
    // without rows gives an empty list.
    const QAbstractItemModel* model = Control<TDBGrid>("DBGrid1")->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}
