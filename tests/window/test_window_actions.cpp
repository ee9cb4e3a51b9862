// The window's handlers against a real PostgreSQL server and a real FTP server of the test's own.
#include "app/Unit1.h"
#include "app/logic/Publishing.h"
#include "platform/core/SysUtils.h"
#include "platform/db/LibPq.h"
#include "platform/ui/TComboBox.h"
#include "platform/ui/TDBGrid.h"
#include "platform/ui/TLabeledEdit.h"
#include "tests/fixtures/db/PgTestServer.h"
#include "tests/fixtures/ftp/PyFtpServer.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedStateFolder.h"
#include "tests/support/WaitForWindow.h"
#include "tests/support/WindowUnderTest.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Expected rows are built with the same ShortDateFormat() setting that the program's side
// provides, so the comparisons do not depend on one fixed layout of day, month and year.
QString Day(int year, int month, int day)
{
    return QDate(year, month, day).toString(ShortDateFormat());
}

} // namespace

// Both servers are started once and shared by the tests, while init() builds a new window before
// each test function and each data row. What a test leaves in the database or on the FTP server is
// therefore seen by the next one unless cleanup() removes it. m_ui is declared after the servers,
// so it is destroyed before them and a window does not outlive the servers it talks to.
class TestWindowActions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void conectarOpensTheTypedServerEachTimeAndSaysSo();
    void conectarRefusesAPortTextThatIsNoNumber_data();
    void conectarRefusesAPortTextThatIsNoNumber();
    void conectarNamesTheLibraryPathItTried();
    void conectarShowsTheServersRefusalOfThePassword();
    void filtrarCountsTheChosenKindPerTeamProfessionalAndDay();
    void conectarToAnotherServerLearnsItsGeneration();
    void everyKeystrokeInANameFilterRunsTheQueryAgain();
    void anEmptiedMonthBoxShowsTheErrorAndTheNextKeystrokeRecovers();
    void choosingAnotherKindRunsTheQuery_data();
    void choosingAnotherKindRunsTheQuery();
    void gerarLinkPublishesTheKindThatTheListShows();
    void conectarEmptiesAGridThatShowsRows();
    void gerarLinkPublishesTheRowsAndOpensTheViewer();
    void aLinkNoBrowserTakesIsShownInABox_data();
    void aLinkNoBrowserTakesIsShownInABox();
    void gerarLinkTwiceStoresTwoFiles();
    void aFailedExportPublishesNothingAndKeepsThePreviousFile();
    void aRefusedFtpLoginShowsTheServersTextAndOpensNothing();
    void aMistypedProtocolShowsOurErrorAndSendsNothing();

private:
    TForm1& Window() { return m_ui->Window(); }
    template <typename T = QWidget>
    T* Control(const char* name)
    {
        return m_ui->Control<T>(name);
    }
    // One string per row of the grid, with the cells joined by '|' in the order team,
    // professional, day, count, as in "ESF CENTRO|MARIA DA SILVA|...|3".
    QStringList GridRows() const { return m_ui->GridRows(); }
    void ConnectToTheTestServer();
    void Filter(int kind, const QString& month, const QString& year);

    std::unique_ptr<PgTestServer> m_db;
    std::unique_ptr<PyFtpServer> m_ftp;
    std::unique_ptr<WindowUnderTest> m_ui;
};

// A failed check here makes Qt Test skip the test functions, so an FTP server that did not start
// is reported once, with its own error text, and not as a row of failed uploads.
void TestWindowActions::initTestCase()
{
    m_db = std::make_unique<PgTestServer>();
    m_ftp = std::make_unique<PyFtpServer>();
    QVERIFY2(m_ftp->IsRunning(), qPrintable(m_ftp->ErrorString()));
}

void TestWindowActions::init()
{
    m_ui = std::make_unique<WindowUnderTest>(SettingsFor(*m_db, *m_ftp));
}

// Runs after a failed test as well. The window goes first, so that nothing of it is still at work
// when the upload folder is emptied. The tests that expect exactly one stored file rely on
// starting with an empty folder.
void TestWindowActions::cleanup()
{
    m_ui.reset();
    for (const QString& name : QDir(m_ftp->UploadDir()).entryList(QDir::Files))
        QFile::remove(QDir(m_ftp->UploadDir()).filePath(name));
}

// Take() hands over the recorded boxes and empties the record, so after this helper a test sees
// just the boxes of its own later steps. Comparing the whole list also proves that connecting
// showed one box and no second one.
void TestWindowActions::ConnectToTheTestServer()
{
    m_ui->Conectar(m_db->Host(), QString::number(m_db->Port()));
    QCOMPARE(m_ui->Boxes().Take(), QStringList{"message: Conectou!"});
}

// The kind is the index in the "edficha" list, 0 to 2. Month and year are passed as the text of
// their boxes, which is why "3" and "03" can both be tried.
void TestWindowActions::Filter(int kind, const QString& month, const QString& year)
{
    m_ui->Period(kind, month, year);
    m_ui->Filtrar();
}

void TestWindowActions::conectarOpensTheTypedServerEachTimeAndSaysSo()
{
    ConnectToTheTestServer();
    QVERIFY(Window().conexao.Connected());
    // The library path is made from the window's own folder, so the test proves that the client
    // library is taken from there and not from some system directory.
    QCOMPARE(Window().conexao.LibraryLocation(),
             m_ui->Dir() + QStringLiteral("/Lib/32/") + LibPq::BareName());
    // The current directory is the window's folder as well. Other tests depend on this when they
    // open "relatorio.txt" by its bare name.
    QCOMPARE(QDir::currentPath(), m_ui->Dir());
    // The second press meets a connection that is already open. It has to connect again, say so
    // again and leave the connection open.
    ConnectToTheTestServer();
    QVERIFY(Window().conexao.Connected());
}

void TestWindowActions::conectarRefusesAPortTextThatIsNoNumber_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("an empty port gives two apostrophes side by side") << "";
    QTest::newRow("a blank after the digits is quoted") << "5433 ";
    QTest::newRow("letters are quoted") << "porta";
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold. Cut
    // down to 32 bits it would become 0, so the row shows that the text is refused and not
    // wrapped.
    QTest::newRow("a number beyond 32 bits is quoted") << "4294967296";
}

// The window is first connected and filled with rows, because the refusal must also undo that
// state. Without the check that the grid has rows, the empty grid at the end would prove nothing.
void TestWindowActions::conectarRefusesAPortTextThatIsNoNumber()
{
    QFETCH(QString, port);
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QVERIFY(!GridRows().isEmpty());

    // Just the port is replaced; the address stays as the successful connection left it, so the
    // port text is the one reason for the error.
    Control<TLabeledEdit>("edPorta")->setText(port);
    QTest::mouseClick(Control<QPushButton>("Conectar"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    // The text comes back between the apostrophes unchanged: "5433 " keeps its trailing blank, and
    // the empty port gives "error: '' is not a valid integer value."
    QCOMPARE(m_ui->Boxes().Take(), QStringList{QStringLiteral("error: '%1' is not a valid integer value.").arg(port)});
    // The connection that was open is closed all the same, and the grid is empty.
    QVERIFY(!Window().conexao.Connected());
    QCOMPARE(GridRows(), QStringList());
}

void TestWindowActions::conectarNamesTheLibraryPathItTried()
{
    // The removal is itself verified, so the file must have been in the window's folder
    // beforehand. Otherwise the test could pass because of a wrong path and not because of the
    // missing library.
    QVERIFY(QFile::remove(QDir(m_ui->Dir()).filePath(QStringLiteral("Lib/32/") + LibPq::BareName())));
    Control<TLabeledEdit>("edIp")->setText(m_db->Host());
    Control<TLabeledEdit>("edPorta")->setText(QString::number(m_db->Port()));
    QTest::mouseClick(Control<QPushButton>("Conectar"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    const QString tried = m_ui->Dir() + QStringLiteral("/Lib/32/") + LibPq::BareName();
    // The message is compared to the last character, including the line break, which is a line
    // feed followed by a carriage return and not the usual order.
    QCOMPARE(m_ui->Boxes().Take(),
             QStringList{QStringLiteral("error: None of the dynamic libraries can be found or is not "
                                        "loadable: %1 !\n\rUse TZConnection.LibraryLocation if the "
                                        "location is invalid.")
                             .arg(tried)});
    QVERIFY(!Window().conexao.Connected());
}

void TestWindowActions::conectarShowsTheServersRefusalOfThePassword()
{
    // The password is changed on the connection object after the window took over its settings, so
    // address and port stay right and the server refuses the login alone.
    Window().conexao.SetPassword(QStringLiteral("not-the-password"));
    Control<TLabeledEdit>("edIp")->setText(m_db->Host());
    Control<TLabeledEdit>("edPorta")->setText(QString::number(m_db->Port()));
    QTest::mouseClick(Control<QPushButton>("Conectar"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    const QStringList shown = m_ui->Boxes().Take();
    QCOMPARE(shown.size(), 1);
    // Part of this text comes from PostgreSQL, so the test checks the program's prefix and the
    // server's key phrase and not the whole message. The last check keeps the password out of what
    // the user is shown.
    QVERIFY2(shown[0].startsWith(QStringLiteral("error: SQL Error: ")), qPrintable(shown[0]));
    QVERIFY2(shown[0].contains(QStringLiteral("password authentication failed")), qPrintable(shown[0]));
    QVERIFY(!shown[0].contains(QStringLiteral("not-the-password")));
}

void TestWindowActions::filtrarCountsTheChosenKindPerTeamProfessionalAndDay()
{
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("03"), QStringLiteral("2018"));
    // The rows follow the team name and not the day: ESF CENTRO with 31 March stands before ESF
    // SÃO JOSÉ with 2 March. The month is given as "03" here, and the other tests get the same two
    // rows with "3".
    QCOMPARE(GridRows(),
             (QStringList{"ESF CENTRO|MARIA DA SILVA|" + Day(2018, 3, 31) + "|3",
                          "ESF SÃO JOSÉ|JOÃO PEREIRA|" + Day(2018, 3, 2) + "|4"}));
    QCOMPARE(m_ui->Boxes().Take(), QStringList());
}

void TestWindowActions::conectarToAnotherServerLearnsItsGeneration()
{
    // The same people on the newest generation, where one professional goes by a social name.
    PgTestServer newer({QStringLiteral("--generation"), QStringLiteral("prof-social")});
    // One professional gets a social name, so the two servers differ in a single visible cell:
    // "MARIA DA SILVA" on the first, "Maria Social" on the second. Counts and days stay the same.
    newer.RunSql(QStringLiteral("update tb_prof set no_social_profissional = 'Maria Social' "
                                "where nu_cns = '700000000000001' and co_seq_prof > 0"));
    const QStringList oldRows{"ESF CENTRO|MARIA DA SILVA|" + Day(2018, 3, 31) + "|3",
                              "ESF SÃO JOSÉ|JOÃO PEREIRA|" + Day(2018, 3, 2) + "|4"};
    const QStringList newerRows{"ESF CENTRO|Maria Social|" + Day(2018, 3, 31) + "|3",
                                "ESF SÃO JOSÉ|JOÃO PEREIRA|" + Day(2018, 3, 2) + "|4"};

    ConnectToTheTestServer();
    Filter(1, QStringLiteral("03"), QStringLiteral("2018"));
    QCOMPARE(GridRows(), oldRows);
    // The same window moves to the other server and back again. What it learned about the first
    // database must not be kept for the second, nor the other way round, or one of the three row
    // comparisons fails.
    m_ui->Conectar(newer.Host(), QString::number(newer.Port()));
    QCOMPARE(m_ui->Boxes().Take(), QStringList{"message: Conectou!"});
    // Kind, month and year are still in their boxes from the earlier Filter(), so pressing the
    // button again is enough to query the new server.
    m_ui->Filtrar();
    QCOMPARE(GridRows(), newerRows);
    ConnectToTheTestServer();
    m_ui->Filtrar();
    QCOMPARE(GridRows(), oldRows);
    QCOMPARE(m_ui->Boxes().Take(), QStringList());
}

void TestWindowActions::everyKeystrokeInANameFilterRunsTheQueryAgain()
{
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QCOMPARE(GridRows().size(), 2);
    auto* edit = Control<TLabeledEdit>("edprofissional");
    // The keys are lower case and the field turns them into "JO". That text is found in JOÃO
    // PEREIRA and not in MARIA DA SILVA, so one of the two rows remains.
    QTest::keyClicks(edit, QStringLiteral("jo"));
    QVERIFY(WaitForWindow(Window()));
    QCOMPARE(edit->text(), QStringLiteral("JO"));
    QCOMPARE(GridRows(), QStringList{"ESF SÃO JOSÉ|JOÃO PEREIRA|" + Day(2018, 3, 2) + "|4"});
    // Two backspaces for two letters: the filter is empty again, and an empty filter must bring
    // back both rows instead of matching nothing.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(WaitForWindow(Window()));
    QCOMPARE(GridRows().size(), 2);
    QCOMPARE(m_ui->Boxes().Take(), QStringList());
}

void TestWindowActions::anEmptiedMonthBoxShowsTheErrorAndTheNextKeystrokeRecovers()
{
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    auto* edMes = Control<TComboBox>("edMes");
    edMes->setFocus();
    // With the text selected, a single Backspace takes the box from "3" to empty, so exactly one
    // change is made and exactly one error box is expected.
    edMes->lineEdit()->selectAll();
    QTest::keyClick(edMes->lineEdit(), Qt::Key_Backspace);
    // There is no wait before this check: the error has to be shown while the keystroke is
    // handled, before any query is sent. The old rows must be gone too, as they no longer belong
    // to what the boxes say.
    QCOMPARE(m_ui->Boxes().Take(), QStringList{"error: '' is not a valid integer value."});
    QCOMPARE(GridRows(), QStringList());
    // One valid digit is enough to get the rows back, with no new connection and no press of the
    // filter button.
    QTest::keyClick(edMes->lineEdit(), Qt::Key_3);
    QVERIFY(WaitForWindow(Window()));
    QCOMPARE(m_ui->Boxes().Take(), QStringList());
    QCOMPARE(GridRows().size(), 2);
}

namespace {

// The first four are ways in which a user changes the list, and the last is a change from code.
// The tests need the difference because a change from code must not start a query.
enum class KindChoice {
    DownArrow,
    UpArrow,
    Wheel,
    ClickInTheList,
    SetByTheProgram,
};

// Makes the choice on the record-kind list as its row says: the user's keys, wheel or mouse,
// or the program's own setCurrentIndex.
void ChooseKind(QComboBox* edficha, KindChoice how, int item)
{
    // The item is used by the click and by setCurrentIndex. The arrows and the wheel move one step
    // from the current entry whatever the item says, so their rows pass -1.
    switch (how) {
    case KindChoice::DownArrow:
        QTest::keyClick(edficha, Qt::Key_Down);
        break;
    case KindChoice::UpArrow:
        QTest::keyClick(edficha, Qt::Key_Up);
        break;
    case KindChoice::Wheel: {
        // One notch of the wheel is 120 units, and a negative value turns it towards the user,
        // which moves the list one entry down: from kind 1 to kind 2.
        const QPointF centre = QRectF(edficha->rect()).center();
        QWheelEvent wheel(centre, edficha->mapToGlobal(centre), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(edficha, &wheel);
        break;
    }
    case KindChoice::ClickInTheList: {
        // The open list is a window of its own and has to be on the screen before it can take the
        // click. visualRect() answers in coordinates of the viewport, so the click is sent to the
        // viewport and not to the view.
        edficha->showPopup();
        QAbstractItemView* list = edficha->view();
        QVERIFY(QTest::qWaitForWindowExposed(list->window()));
        const QRect itemRect = list->visualRect(list->model()->index(item, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemRect.center());
        break;
    }
    case KindChoice::SetByTheProgram:
        edficha->setCurrentIndex(item);
        break;
    }
    // Events that the choice has queued are delivered here, so the caller does not look at the
    // window before the choice has taken effect.
    QCoreApplication::processEvents();
}

} // namespace

// The rows start from kind 1. "item" is what to click or set, "kind" the index the list must show
// afterwards, and "runs" whether the choice may cause a query. The last row separates the two: the
// index moves to 2 and yet nothing runs.
void TestWindowActions::choosingAnotherKindRunsTheQuery_data()
{
    QTest::addColumn<KindChoice>("how");
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("runs");
    QTest::newRow("the down arrow chooses dental care and runs it")
        << KindChoice::DownArrow << -1 << 2 << true;
    QTest::newRow("the up arrow chooses home visits and runs them")
        << KindChoice::UpArrow << -1 << 0 << true;
    QTest::newRow("the wheel chooses like the arrows") << KindChoice::Wheel << -1 << 2 << true;
    QTest::newRow("a click on another kind in the open list runs it")
        << KindChoice::ClickInTheList << 0 << 0 << true;
    QTest::newRow("a click on the kind already chosen runs nothing")
        << KindChoice::ClickInTheList << 1 << 1 << false;
    QTest::newRow("a kind set by the program runs nothing")
        << KindChoice::SetByTheProgram << 2 << 2 << false;
}

void TestWindowActions::choosingAnotherKindRunsTheQuery()
{
    QFETCH(KindChoice, how);
    QFETCH(int, item);
    QFETCH(int, kind);
    QFETCH(bool, runs);
    ConnectToTheTestServer();
    // The rows of each kind are collected first with the filter button and serve as the reference
    // for what a choice in the list has to show.
    QList<QStringList> rowsOfKind;
    for (int k = 0; k < 3; ++k) {
        Filter(k, QStringLiteral("3"), QStringLiteral("2018"));
        rowsOfKind << GridRows();
    }
    // Kind 1 must differ from both of its neighbours. Otherwise a grid that simply stayed on kind
    // 1 could not be told from one that was filled again.
    QVERIFY(rowsOfKind[0] != rowsOfKind[1] && rowsOfKind[1] != rowsOfKind[2]);
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QCoreApplication::processEvents();

    auto* edficha = Control<QComboBox>("edficha");
    // The spy is attached after the last Filter() and after the pending events, so it records just
    // the data events that the choice itself causes.
    QSignalSpy queryEvents(&Window().ds, &TDataSource::DataSetEvent);
    ChooseKind(edficha, how, item);
    QVERIFY(WaitForWindow(Window()));
    QCOMPARE(edficha->currentIndex(), kind);
    QCOMPARE(!queryEvents.isEmpty(), runs);
    // When nothing runs, the grid must still show kind 1, whatever the list says. For the change
    // from code the index is 2, but the rows expected are rowsOfKind[1].
    QCOMPARE(GridRows(), rowsOfKind[runs ? kind : 1]);
    QCOMPARE(m_ui->Boxes().Take(), QStringList());
}

void TestWindowActions::gerarLinkPublishesTheKindThatTheListShows()
{
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    // The down arrow moves from kind 1 to kind 2 and runs that query, so the publication must
    // follow the list and not the kind of the last Filter().
    ChooseKind(Control<QComboBox>("edficha"), KindChoice::DownArrow, -1);
    QVERIFY(WaitForWindow(Window()));
    const QStringList dental = GridRows();
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    const QStringList stored = QDir(m_ftp->UploadDir()).entryList(QDir::Files);
    QCOMPARE(stored.size(), 1);
    const QList<QByteArray> lines = ReadAll(QDir(m_ftp->UploadDir()).filePath(stored[0])).split('\n');
    // The file ends with a line feed, so splitting leaves an empty piece at the end: two rows give
    // three pieces. One is taken off before the counts are compared.
    QCOMPARE(lines.size() - 1, dental.size());
    for (qsizetype i = 0; i < dental.size(); ++i) {
        const QStringList cells = dental[i].split(QLatin1Char('|'));
        // The file has another column order than the grid: day, team, professional, count. The
        // split was made at the line feed, so the carriage return is still at the end of the
        // piece.
        QCOMPARE(QString::fromLatin1(lines[i]),
                 cells[2] + ';' + cells[0] + ';' + cells[1] + ';' + cells[3] + '\r');
    }
}

void TestWindowActions::conectarEmptiesAGridThatShowsRows()
{
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QCOMPARE(GridRows().size(), 2);
    // Connecting again to the same server must also drop the rows and close the dataset, because a
    // result belongs to the connection that read it.
    ConnectToTheTestServer();
    QCOMPARE(GridRows(), QStringList());
    QVERIFY(!Window().qr.Active());
}

void TestWindowActions::gerarLinkPublishesTheRowsAndOpensTheViewer()
{
    // This has to live until the log is read further down, since it gives the path of the log and
    // the test expects one publication in it.
    const ScopedStateFolder state;
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));

    QCOMPARE(m_ui->Boxes().Take(), QStringList{"message: Dados recuperados com sucesso! Clique ok e "
                                               "aguarde ser montado o relatório!"});
    const QStringList stored = QDir(m_ftp->UploadDir()).entryList(QDir::Files);
    QCOMPARE(stored.size(), 1);
    // The stored name is new for each publication, so its length is checked here and the name
    // itself is read from the server's folder for the later comparisons.
    QCOMPARE(stored[0].size(), 36);
    // Latin-1 makes each accented letter a single byte, so Ã is C3 and É is C9. The local file and
    // the uploaded file must both hold exactly these bytes.
    const QByteArray expected = (Day(2018, 3, 31) + ";ESF CENTRO;MARIA DA SILVA;3\r\n" + Day(2018, 3, 2)
                                 + ";ESF S\u00c3O JOS\u00c9;JO\u00c3O PEREIRA;4\r\n")
                                    .toLatin1();
    QCOMPARE(ReadAll(QStringLiteral("relatorio.txt")), expected);
    QCOMPARE(ReadAll(QDir(m_ftp->UploadDir()).filePath(stored[0])), expected);
    QCOMPARE(m_ui->Browser().opened, QStringList{"https://publica.example/quellar?f=" + stored[0]});
    QVERIFY(!FtpClientOf(Window()).Connected());

    // The publication log has the window's publication too, with the kind and period it counted.
    const QList<QByteArray> logged = ReadAll(state.Log()).split('\t');
    QCOMPARE(logged.size(), 7);
    // After the first field, which is not compared, the log line has the kind, the month, the
    // number of rows, the size in bytes, the uploaded name and the link. The line feed belongs to
    // the last field because the split was made at tabs.
    const QList<QByteArray> fields{"individual", "2018-03", "2", QByteArray::number(expected.size()),
                                   stored[0].toLatin1(),
                                   "https://publica.example/quellar?f=" + stored[0].toLatin1() + '\n'};
    QCOMPARE(logged.mid(1), fields);
}

void TestWindowActions::aLinkNoBrowserTakesIsShownInABox_data()
{
    // clang-format off
    QTest::addColumn<QString>("viewerAddress");
    QTest::addColumn<bool>("browserStarts");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("shown");
    // NAME stands for the uploaded name, PORT for the FTP server's port.
    QTest::newRow("a browser that takes the viewer link: no box")
        << "https://publica.example/quellar" << true << "https://publica.example/quellar?f=NAME" << "";
    // The link is expected among the opened ones even though the browser does not start, because
    // the recorder keeps what it was asked to open. The box then gives the user the same link.
    QTest::newRow("a browser that cannot be started: the viewer link in a box")
        << "https://publica.example/quellar" << false << "https://publica.example/quellar?f=NAME"
        << "Relatório publicado: https://publica.example/quellar?f=NAME";
    // The browser would start here, but it must not even be asked: the address is judged before it
    // is handed over.
    QTest::newRow("a viewer address that is no web address: no browser, the link in a box")
        << "file:///srv/quellar" << true << "" << "Relatório publicado: file:///srv/quellar?f=NAME";
    QTest::newRow("no viewer address: the box names the FTP server and the uploaded file")
        << "" << true << "" << "Relatório publicado: ftp://127.0.0.1:PORT/httpdocs/quellar/NAME";
    // clang-format on
}

void TestWindowActions::aLinkNoBrowserTakesIsShownInABox()
{
    QFETCH(QString, viewerAddress);
    QFETCH(bool, browserStarts);
    QFETCH(QString, opened);
    QFETCH(QString, shown);
    TAppSettings settings = SettingsFor(*m_db, *m_ftp);
    settings.ViewerAddress = viewerAddress;
    // The window from init() is destroyed before the new one is built. A plain assignment would
    // construct the second window while the first still exists.
    m_ui.reset();
    m_ui = std::make_unique<WindowUnderTest>(settings, QByteArray(), browserStarts);
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));

    const QStringList stored = QDir(m_ftp->UploadDir()).entryList(QDir::Files);
    QCOMPARE(stored.size(), 1);
    // The uploaded name and the port are known only at run time, so the placeholders of the data
    // rows are filled in after the publication.
    const auto fill = [&](const QString& text) {
        QString filled = text;
        filled.replace(QStringLiteral("NAME"), stored[0]);
        return filled.replace(QStringLiteral("PORT"), QString::number(m_ftp->Port()));
    };
    QStringList boxes{"message: Dados recuperados com sucesso! Clique ok e aguarde ser montado o "
                      "relatório!"};
    if (!shown.isEmpty())
        boxes << QStringLiteral("message: ") + fill(shown);
    QCOMPARE(m_ui->Boxes().Take(), boxes);
    // An empty column means that no link was opened. It has to become an empty list, because a
    // list with one empty string would not compare equal.
    QCOMPARE(m_ui->Browser().opened, opened.isEmpty() ? QStringList() : QStringList{fill(opened)});
}

void TestWindowActions::gerarLinkTwiceStoresTwoFiles()
{
    ConnectToTheTestServer();
    Filter(2, QStringLiteral("3"), QStringLiteral("2018"));
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    // The second press publishes the same rows again without a new query. The first file must not
    // be overwritten, so both the names on the server and the links have to differ.
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    const QStringList stored = QDir(m_ftp->UploadDir()).entryList(QDir::Files);
    QCOMPARE(stored.size(), 2);
    QCOMPARE(m_ui->Browser().opened.size(), 2);
    QVERIFY(m_ui->Browser().opened[0] != m_ui->Browser().opened[1]);
}

void TestWindowActions::aFailedExportPublishesNothingAndKeepsThePreviousFile()
{
    QFile previous(QStringLiteral("relatorio.txt"));
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("relatório anterior\r\n");
    previous.close();
    // A read-only file is what makes the export fail. The test needs an account that file
    // permissions bind, since root on Linux could write to the file all the same.
    QVERIFY(previous.setPermissions(QFileDevice::ReadOwner));

    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    // The failure is the single box: the text about recovered data does not appear, and the steps
    // after the export, upload and browser, are not reached.
    QCOMPARE(m_ui->Boxes().Take(), QStringList{"message: File access denied"});
    QCOMPARE(ReadAll(QStringLiteral("relatorio.txt")), QByteArray("relatório anterior\r\n"));
    QCOMPARE(QDir(m_ftp->UploadDir()).entryList(QDir::Files), QStringList());
    QCOMPARE(m_ui->Browser().opened, QStringList());
    previous.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestWindowActions::aRefusedFtpLoginShowsTheServersTextAndOpensNothing()
{
    FtpClientOf(Window()).SetPassword(QStringLiteral("senha-errada"));
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    const QStringList shown = m_ui->Boxes().Take();
    // The export succeeds before the login is tried, so the first box reports the data and the
    // second the refusal. The report is not uploaded and no link is opened, and the connection is
    // closed afterwards.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0], QStringLiteral("message: Dados recuperados com sucesso! Clique ok e aguarde ser "
                                      "montado o relatório!"));
    QVERIFY2(shown[1].startsWith(QStringLiteral("error: Authentication failed")), qPrintable(shown[1]));
    QVERIFY(!shown[1].contains(QStringLiteral("senha-errada")));
    QCOMPARE(QDir(m_ftp->UploadDir()).entryList(QDir::Files), QStringList());
    QCOMPARE(m_ui->Browser().opened, QStringList());
    QVERIFY(!FtpClientOf(Window()).Connected());
}

void TestWindowActions::aMistypedProtocolShowsOurErrorAndSendsNothing()
{
    // The rest of the settings reach the test server, which would take a plain FTP upload.
    TAppSettings settings = SettingsFor(*m_db, *m_ftp);
    settings.FtpProtocol = ftpProtocolInvalid;
    m_ui.reset();
    m_ui = std::make_unique<WindowUnderTest>(settings);
    // The FTP server is shared by the tests and its command list may already have entries, so the
    // test compares the count before and after instead of expecting zero.
    const qsizetype commandsBefore = m_ftp->Commands().size();
    ConnectToTheTestServer();
    Filter(1, QStringLiteral("3"), QStringLiteral("2018"));
    QTest::mouseClick(Control<QPushButton>("Button4"), Qt::LeftButton);
    QVERIFY(WaitForWindow(Window()));
    QCOMPARE(m_ui->Boxes().Take(),
             (QStringList{"message: Dados recuperados com sucesso! Clique ok e aguarde ser montado o relatório!",
                          "error: FtpProtocol nas configurações não é ftp nem sftp; nada foi enviado."}));
    QCOMPARE(m_ftp->Commands().size(), commandsBefore);
    QCOMPARE(QDir(m_ftp->UploadDir()).entryList(QDir::Files), QStringList());
    QCOMPARE(m_ui->Browser().opened, QStringList());
}

QTEST_MAIN(TestWindowActions)
#include "test_window_actions.moc"
