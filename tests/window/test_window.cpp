/*
 * Checks the application's main window from outside, by finding its controls by object name and
 * comparing their place, text, focus and reactions with the design. Each test builds its own
 * window under a clock fixed to a chosen day, because the first show fills the year and month
 * boxes from the current date. No test connects to a database, so an action that needs the query
 * ends in an error, which the tests use as proof that a handler ran. Recorders for message boxes
 * and opened pages are created before the window, so they outlive it.
 */
#include "app/Appearance.h"
#include "app/Unit1.h"
#include "platform/core/Clock.h"
#include "platform/ui/TComboBox.h"
#include "platform/ui/TDBGrid.h"
#include "platform/ui/TLabeledEdit.h"
#include "platform/ui/WidgetMessageBoxes.h"
#include "tests/support/RecordingBoxes.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Fixed values that the contact label and menu tests compare against; the remaining settings keep
// their defaults.
TAppSettings TestSettings()
{
    TAppSettings settings;
    settings.ContactCaption = QStringLiteral("Fale conosco");
    settings.ContactAddress = QStringLiteral("https://contato.example/quellar");
    settings.ReleaseNotesAddress = QStringLiteral("https://contato.example/notas");
    return settings;
}

// A window whose clock reads the given day for as long as the window lives.
struct WindowOnDay {
    // Must stay declared before the window: members are initialised in this order and destroyed in
    // reverse, so the clock is fixed before TForm1 is constructed and until it is gone.
    ScopedClock clock;
    std::unique_ptr<TForm1> window;
    TForm1* get() const { return window.get(); }
    TForm1* operator->() const { return window.get(); }
    TForm1& operator*() const { return *window; }
};

// With the default day, 15 December 2026, the first show proposes year 2026 and month 11.
WindowOnDay MakeWindow(QDate today = QDate(2026, 12, 15), TAppSettings settings = TestSettings())
{
    // The day is captured by value because the clock keeps calling the lambda after this function
    // has returned.
    return {ScopedClock([today] { return QDateTime(today, QTime(12, 0)); }),
            std::make_unique<TForm1>(settings)};
}

// Searches the whole widget tree. A control of another type than T counts as missing, and qFatal()
// ends the program, so callers need no null check.
template <typename T = QWidget>
T* Control(const TForm1& window, const char* name)
{
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qFatal("no control %s", name);
    return control;
}

QString TextOf(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentText();
    // A control of another kind, such as the grid, gives a null string, which equals the "" in the
    // table of expected texts.
    return {};
}

// The named control that holds the focus (a combo box's inner edit counts as the box).
QString FocusedControlName(const TForm1& window)
{
    // focusWidget() is the window's own record of its focused child. The walk goes up past unnamed
    // widgets and Qt's internal "qt_" ones to the first named control; if there is none, the
    // result is empty and matches no expected name.
    for (QWidget* w = window.focusWidget(); w && w != &window; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && window.findChild<QWidget*>(w->objectName()) == w
            && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    }
    return {};
}

} // namespace

// Holds no state and has no init() or cleanup(): each test's window is a local variable and goes
// when the test returns.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void controlsStandWhereTheDesignPutsThem_data();
    void controlsStandWhereTheDesignPutsThem();
    void labelsOfTheLabelledEditsStandAboveTheirBoxes_data();
    void labelsOfTheLabelledEditsStandAboveTheirBoxes();
    void windowIsFixedInSizeWithItsCaptionAndMenu();
    void listsHoldTheirItemsWithTheFirstChosen();
    void theThreeListsDrawTheirItemsAtOneHeight();
    void gridShowsItsFourTitlesAndNoRowsAtStart();
    void firstShowProposesTheMonthBeforeToday_data();
    void firstShowProposesTheMonthBeforeToday();
    void firstShowRunsNoQueryAndDefaultsAreNotRecomputed();
    void focusStartsOnGerarLinkAndTabFollowsTheDesignOrder();
    void enterOnTheFocusedButtonRunsItsHandler();
    void aClosedBoxGivesTheFocusBackToTheWindow();
    void gerarPdfIsGreyedAndDoesNothing();
    void contactLabelAndMenuOpenTheirPages();
    void contactLabelSizesItselfToItsCaptionFromItsLeftEdge();
    void lettersTypedIntoTheNameFiltersShowInUpperCase();
};

void TestWindow::controlsStandWhereTheDesignPutsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("the year label") << "Label2" << QRect(613, 7, 35, 19) << "Ano:";
    QTest::newRow("the month label") << "Label3" << QRect(525, 6, 33, 19) << "Mês:";
    // The test never shows the window, so the year and month boxes still hold the first items of
    // their lists, "2018" and "01"; the first show replaces them.
    QTest::newRow("the year box, before first show") << "edAno" << QRect(614, 32, 73, 27) << "2018";
    QTest::newRow("the month box, before first show") << "edMes" << QRect(526, 33, 73, 27) << "01";
    QTest::newRow("the host box") << "edIp" << QRect(24, 34, 161, 27) << "localhost";
    QTest::newRow("the port box") << "edPorta" << QRect(208, 34, 73, 27) << "5433";
    QTest::newRow("the connect button") << "Conectar" << QRect(304, 32, 97, 33) << "Conectar";
    QTest::newRow("the record-kind label") << "Label6" << QRect(23, 80, 87, 19) << "Profissional:";
    QTest::newRow("the record-kind list") << "edficha" << QRect(24, 106, 241, 27) << "Visita Domiciliar";
    QTest::newRow("the filter button") << "Button2" << QRect(288, 104, 130, 32) << "Filtrar";
    QTest::newRow("the publish button") << "Button4" << QRect(440, 105, 118, 33) << "Gerar Link";
    QTest::newRow("the PDF button") << "Button1" << QRect(576, 106, 111, 32) << "Gerar PDF";
    QTest::newRow("the team filter") << "edequipe" << QRect(23, 168, 241, 27) << "";
    QTest::newRow("the professional filter") << "edprofissional" << QRect(288, 168, 241, 27) << "";
    QTest::newRow("the grid") << "DBGrid1" << QRect(24, 208, 663, 261) << "";
}

void TestWindow::controlsStandWhereTheDesignPutsThem()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    auto window = MakeWindow();
    QWidget* control = Control(*window, name.toLatin1().constData());
    // Positions are relative to the parent, so this makes sure the expected coordinates start
    // below the menu bar, at the central widget's corner.
    QCOMPARE(control->parentWidget(), window->centralWidget());
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(TextOf(control), text);
}

void TestWindow::labelsOfTheLabelledEditsStandAboveTheirBoxes_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QPoint>("labelPosition");
    QTest::newRow("IP stands above the host box") << "edIp" << "IP:" << QPoint(24, 12);
    QTest::newRow("Porta stands above the port box") << "edPorta" << "Porta:" << QPoint(208, 12);
    QTest::newRow("Equipe stands above the team filter") << "edequipe" << "Equipe:" << QPoint(23, 146);
    QTest::newRow("Profissional stands above the professional filter")
        << "edprofissional" << "Profissional:" << QPoint(288, 146);
    // clang-format on
}

void TestWindow::labelsOfTheLabelledEditsStandAboveTheirBoxes()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QPoint, labelPosition);
    auto window = MakeWindow();
    auto* edit = Control<TLabeledEdit>(*window, name.toLatin1().constData());
    QCOMPARE(edit->EditLabel()->text(), label);
    QCOMPARE(edit->EditLabel()->pos(), labelPosition);
    // For the host box the label spans 12 to 30; 30 + 1 + 3 = 34 is the box's top. The + 1 is
    // there because QRect::bottom() is the last row inside the rectangle.
    QCOMPARE(edit->EditLabel()->geometry().bottom() + 1 + 3, edit->y());
}

void TestWindow::windowIsFixedInSizeWithItsCaptionAndMenu()
{
    auto window = MakeWindow();
    window->show();
    QCOMPARE(window->windowTitle(), QStringLiteral("Orvane - Quellar  " QUELLAR_PROJECT_VERSION));
    QCOMPARE(window->centralWidget()->size(), QSize(713, 514));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(window->font().family(), QStringLiteral("Tahoma"));
    // At 96 dots per inch 12 points are 16 pixels (12 * 96 / 72), the size on which the label
    // positions rest.
    QCOMPARE(window->font().pointSize(), 12);

    const QList<QAction*> menu = window->menuBar()->actions();
    QCOMPARE(menu.size(), 1);
    QCOMPARE(menu[0]->text(), QStringLiteral("Notas da Versão"));
    // The entry in the menu bar has no submenu, so choosing it triggers the action at once.
    QCOMPARE(menu[0]->menu(), nullptr);
}

void TestWindow::listsHoldTheirItemsWithTheFirstChosen()
{
    auto window = MakeWindow();
    const auto items = [](QComboBox* box) {
        QStringList all;
        for (int i = 0; i < box->count(); ++i)
            all << box->itemText(i);
        return all;
    };
    auto* edficha = Control<QComboBox>(*window, "edficha");
    QCOMPARE(items(edficha),
             (QStringList{"Visita Domiciliar", "Atendimento Individual", "Odontologia"}));
    QVERIFY(!edficha->isEditable());
    QCOMPARE(items(Control<QComboBox>(*window, "edAno")), (QStringList{"2018", "2017", "2016"}));
    // The list's months have two digits, unlike the month proposed at first show, which has no
    // leading zero.
    QCOMPARE(items(Control<QComboBox>(*window, "edMes")),
             (QStringList{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"}));
    for (const char* name : {"edficha", "edAno", "edMes"}) {
        QCOMPARE(Control<QComboBox>(*window, name)->currentIndex(), 0);
        // The twelve months therefore scroll, while the three items of each of the other lists
        // fit.
        QCOMPARE(Control<QComboBox>(*window, name)->maxVisibleItems(), 8);
    }
}

void TestWindow::theThreeListsDrawTheirItemsAtOneHeight()
{
    // Comes before the window is built, so that Tahoma is available when the controls choose their
    // font and measure their items.
    RegisterWindowFonts();
    auto window = MakeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QList<int> heights;
    for (const char* name : {"edficha", "edAno", "edMes"}) {
        auto* box = Control<QComboBox>(*window, name);
        box->showPopup();
        // The items have their final height only once the popup is laid out; view()->window() is
        // the popup's own top-level window.
        QVERIFY(QTest::qWaitForWindowExposed(box->view()->window()));
        QAbstractItemView* list = box->view();
        // Two rows are enough to compare, and the shortest lists have three.
        for (int i = 0; i < 2; ++i)
            heights << list->visualRect(list->model()->index(i, 0)).height();
        box->hidePopup();
    }
    // The window's 16-pixel Tahoma gives every list the kind list's former 24.
    QCOMPARE(Control(*window, "edficha")->fontInfo().family(), QStringLiteral("Tahoma"));
    // Round brackets make six entries of 24, two rows from each of three lists; braces would make
    // a list of the two numbers 6 and 24.
    QCOMPARE(heights, QList<int>(6, 24));
}

void TestWindow::gridShowsItsFourTitlesAndNoRowsAtStart()
{
    auto window = MakeWindow();
    window->show();
    auto* grid = Control<TDBGrid>(*window, "DBGrid1");
    QAbstractItemModel* model = grid->model();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 4);
    QStringList titles;
    QList<int> widths;
    for (int c = 0; c < 4; ++c) {
        titles << model->headerData(c, Qt::Horizontal).toString();
        widths << grid->columnWidth(c);
    }
    QCOMPARE(titles, (QStringList{"Equipe", "Profissional", "Data", "Total"}));
    // The columns take 620 of the grid's 663 pixels.
    QCOMPARE(widths, (QList<int>{230, 230, 100, 60}));
    QCOMPARE(grid->font().pointSize(), 10);
    // The titles and widths must come from the window itself, since there is no connection and no
    // open query to supply columns.
    QVERIFY(!window->conexao.Connected());
    QVERIFY(!window->qr.Active());
}

void TestWindow::firstShowProposesTheMonthBeforeToday_data()
{
    // clang-format off
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::newRow("any day of January gives December of the year before")
        << QDate(2019, 1, 31) << "2018" << "12";
    QTest::newRow("the first of January too") << QDate(2017, 1, 1) << "2016" << "12";
    // Neither "1" nor "2" is an item of the month list, which holds "01" and "02", so the box has
    // to show a text that its list lacks.
    QTest::newRow("February gives 1 without a leading zero") << QDate(2018, 2, 10) << "2018" << "1";
    QTest::newRow("March gives 2, not 02") << QDate(2018, 3, 5) << "2018" << "2";
    QTest::newRow("December gives 11") << QDate(2016, 12, 31) << "2016" << "11";
    QTest::newRow("a year outside the list is shown unchanged") << QDate(2026, 12, 15) << "2026" << "11";
    // clang-format on
}

void TestWindow::firstShowProposesTheMonthBeforeToday()
{
    QFETCH(QDate, today);
    QFETCH(QString, year);
    QFETCH(QString, month);
    auto window = MakeWindow(today);
    window->show();
    auto* edAno = Control<TComboBox>(*window, "edAno");
    QCOMPARE(edAno->Text(), year);
    QCOMPARE(Control<TComboBox>(*window, "edMes")->Text(), month);
    // The proposed year is only shown: it neither replaces an item nor joins the list, even when
    // it is 2026.
    QCOMPARE(edAno->itemText(0), QStringLiteral("2018"));
    QCOMPARE(edAno->count(), 3);
}

void TestWindow::firstShowRunsNoQueryAndDefaultsAreNotRecomputed()
{
    RecordingBoxes boxes;
    auto window = MakeWindow(QDate(2018, 4, 2));
    // Both spies are attached after construction and before the first show, so they would catch a
    // Change sent while the defaults are filled in.
    QSignalSpy yearChanges(Control<TComboBox>(*window, "edAno"), &TComboBox::Change);
    QSignalSpy monthChanges(Control<TComboBox>(*window, "edMes"), &TComboBox::Change);
    window->show();
    QCOMPARE(yearChanges.count(), 0);
    QCOMPARE(monthChanges.count(), 0);
    // A query attempt would fail without a connection and leave an error here.
    QCOMPARE(boxes.Take(), QStringList());
    QVERIFY(!window->qr.Active());

    // Differs from the "3" that 2 April 2018 proposes, so filling in the defaults a second time
    // would be noticed.
    Control<TComboBox>(*window, "edMes")->SetText(QStringLiteral("07"));
    window->showMinimized();
    window->showNormal();
    QCOMPARE(Control<TComboBox>(*window, "edMes")->Text(), QStringLiteral("07"));
}

void TestWindow::focusStartsOnGerarLinkAndTabFollowsTheDesignOrder()
{
    auto window = MakeWindow();
    window->show();
    // Keyboard focus and Tab are meaningful only in an active window, so the test waits for that
    // first.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(FocusedControlName(*window), QStringLiteral("Button4"));
    QStringList visited;
    for (int i = 0; i < 8; ++i) {
        // The receiver is asked for anew on each turn, because the previous Tab has moved the
        // focus.
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        visited << FocusedControlName(*window);
    }
    // Eight Tabs lead from "Button4" to the grid. The two name filters are not among these stops,
    // and what follows the grid is not checked.
    const QStringList order{"edAno", "edMes", "edIp", "edPorta", "Conectar", "edficha", "Button2", "DBGrid1"};
    QCOMPARE(visited, order);
}

void TestWindow::enterOnTheFocusedButtonRunsItsHandler()
{
    RecordingBoxes boxes;
    auto window = MakeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    // "Button4" has the focus at the start, and its handler needs the query, which was never
    // opened; the error shows that the key reached it.
    QCOMPARE(boxes.Take(),
             QStringList{"error: qr: Cannot perform this operation on a closed dataset."});
    // By default Qt's push button answers Space itself, but Return only when it is a default or
    // auto-default button, so each key is tried.
    QTest::keyClick(window->focusWidget(), Qt::Key_Space);
    QCOMPARE(boxes.Take(),
             QStringList{"error: qr: Cannot perform this operation on a closed dataset."});
    QVERIFY(window->isVisible());
}

void TestWindow::aClosedBoxGivesTheFocusBackToTheWindow()
{
    // Real boxes are needed here, since a recorder would never take the focus away from the
    // window.
    WidgetMessageBoxes realBoxes;
    ScopedMessageBoxes useRealBoxes(realBoxes);
    auto window = MakeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    // Once the error box is up and has the focus, its OK is pressed with the keyboard.
    bool boxWasActive = false;
    // The key press that opens the box returns only after the box is closed, so OK has to be
    // pressed from a timer that fires inside the box's event loop.
    QTimer pressOk;
    connect(&pressOk, &QTimer::timeout, &pressOk, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // The timer may fire before the box is up or active; it then does nothing and tries again
        // 20 ms later.
        if (!box || QApplication::activeWindow() != box)
            return;
        boxWasActive = true;
        // Stopped before the key is sent, so that no later tick can press a key in another box.
        pressOk.stop();
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
    });
    pressOk.start(20);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return); // the closed dataset's error box
    // If no box came up, the key press above returned at once and this check fails.
    QVERIFY(boxWasActive);
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(QGuiApplication::focusWindow(), window->windowHandle());
    QCOMPARE(FocusedControlName(*window), QStringLiteral("Button4"));

    // The keys typed next reach the window: Tab moves on from "Gerar Link".
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    // The Tab was sent to the QWindow and not to a chosen widget, so Qt itself had to find the
    // focused control. "edAno" comes right after "Button4" in the tab order.
    QCOMPARE(FocusedControlName(*window), QStringLiteral("edAno"));
}

void TestWindow::gerarPdfIsGreyedAndDoesNothing()
{
    RecordingBoxes boxes;
    RecordingBrowser browser;
    auto window = MakeWindow();
    window->show();
    auto* button = Control<QPushButton>(*window, "Button1");
    QVERIFY(!button->isEnabled());
    // The spy shows that the disabled button sends no clicked() at all; the two recorders show
    // that nothing else happened either.
    QSignalSpy clicks(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(boxes.Take(), QStringList());
    QCOMPARE(browser.opened, QStringList());
}

void TestWindow::contactLabelAndMenuOpenTheirPages()
{
    RecordingBrowser browser;
    auto window = MakeWindow();
    window->show();
    auto* label = Control<QLabel>(*window, "Label1");
    QCOMPARE(label->text(), QStringLiteral("Fale conosco"));
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(label->font().underline());
    QTest::mouseClick(label, Qt::LeftButton);
    window->menuBar()->actions().constFirst()->trigger();
    // The order proves which control opens which page: the label was clicked first, then the menu
    // entry was triggered.
    QCOMPARE(browser.opened, (QStringList{"https://contato.example/quellar", "https://contato.example/notas"}));
}

void TestWindow::contactLabelSizesItselfToItsCaptionFromItsLeftEdge()
{
    TAppSettings shortCaption = TestSettings();
    shortCaption.ContactCaption = QStringLiteral("Ajuda");
    TAppSettings longCaption = TestSettings();
    longCaption.ContactCaption = QStringLiteral("Dúvidas? Fale com a equipe de suporte do Quellar");
    auto narrow = MakeWindow(QDate(2026, 12, 15), shortCaption);
    auto wide = MakeWindow(QDate(2026, 12, 15), longCaption);
    // Neither window is shown, so the label must already have its size when the constructor
    // returns.
    const QRect a = Control(*narrow, "Label1")->geometry();
    const QRect b = Control(*wide, "Label1")->geometry();
    QCOMPARE(a.left(), 175);
    QCOMPARE(b.left(), 175);
    // The captions have 5 and 48 characters. Asking for only three times the width leaves room for
    // differences between fonts.
    QVERIFY2(b.width() > a.width() * 3, qPrintable(QStringLiteral("%1 vs %2").arg(b.width()).arg(a.width())));
}

void TestWindow::lettersTypedIntoTheNameFiltersShowInUpperCase()
{
    RecordingBoxes boxes; // each change reruns the query, which fails without a server
    auto window = MakeWindow();
    window->show();
    auto* edit = Control<TLabeledEdit>(*window, "edprofissional");
    QSignalSpy changes(edit, &TLabeledEdit::Change);
    // Sends one key event per letter with only its text, as a keyboard layout that has the letter
    // would.
    for (const QChar letter : QStringLiteral("ção"))
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(letter), Qt::NoModifier);
    QCOMPARE(edit->text(), QStringLiteral("ÇÃO"));
    // Three letters give three changes, not six: turning a letter to upper case must not report a
    // second Change.
    QCOMPARE(changes.count(), 3);
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
