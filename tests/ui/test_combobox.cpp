/*
 * Checks when the editable combo box emits Change, and which text and selection it shows, for
 * typing, editing keys, arrow keys, the open list, the wheel and texts set by the program. Before
 * each test or data row, init() makes a new box with 2018, 2017 and 2016, the first one chosen,
 * and a second field that can take the focus. The spies are attached after the preparing steps, so
 * they count only the changes under test. The two table-driven tests take their rows from the
 * _data slot of the same name.
 */
#include "platform/ui/TComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Sends one keystroke; '\b' stands for Backspace.
void Type(QWidget* target, QChar c)
{
    // Backspace goes as a real key. Other characters go with Key_unknown and the character as the
    // event's text, so the box has to work from the text and not from a key code.
    if (c == QLatin1Char('\b'))
        QTest::keyClick(target, Qt::Key_Backspace);
    else
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

class TestComboBox : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typingAfterChoosing2018_data();
    void typingAfterChoosing2018();
    void editingKeys_data();
    void editingKeys();
    void arrowKeysChooseOnceForEachChange();
    void arrowKeysInTheOpenListChooseAtOnce();
    void clickingAnItemInTheListChoosesIt();
    void wheelChoosesLikeTheArrows();
    void textSetByTheProgramRunsNoChange();
    void returnAndLeavingTheBoxChangeNothing();
    void listShowsAtMostEightItems();

private:
    // Owns the layout, the box and the other field, so the two raw pointers below are valid only
    // between init() and cleanup().
    std::unique_ptr<QWidget> m_window;
    TComboBox* m_box = nullptr;
    QLineEdit* m_other = nullptr;
};

void TestComboBox::init()
{
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    m_box = new TComboBox(m_window.get());
    m_box->addItems({"2018", "2017", "2016"});
    m_box->setCurrentIndex(0);
    m_other = new QLineEdit(m_window.get());
    layout->addWidget(m_box);
    layout->addWidget(m_other);
    m_window->show();
    m_window->activateWindow();
    // The focus goes to a widget only in an active window. When this fails, Qt Test does not run
    // the test function that init() was preparing.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_box->setFocus();
}

void TestComboBox::cleanup()
{
    m_window.reset();
}

void TestComboBox::typingAfterChoosing2018_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys");
    // The text and the selected part are those after the last key; changes is the total over all
    // the keys, which are typed over a fully selected 2018.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("changes");

    // The box completes to the first item that begins with the typed text and selects the added
    // rest, so the next character replaces that rest. The text is 2018 before and after, hence no
    // change.
    QTest::newRow("typing 2 completes back to 2018 and runs nothing") << "2" << "2018" << "018" << 0;
    QTest::newRow("typing 2, 0 and 1 keeps 2018 and runs nothing") << "201" << "2018" << "8" << 0;
    // After 201 the box shows 2018 with the 8 selected. The 7 replaces it, and 2017 differs from
    // the text last in force, so only this key counts.
    QTest::newRow("typing 7 after 201 turns the text into 2017 and runs once")
        << "2017" << "2017" << "" << 1;
    QTest::newRow("typing 6 after 201 turns the text into 2016 and runs once")
        << "2016" << "2016" << "" << 1;
    QTest::newRow("a letter begins no item, is entered as typed and runs once")
        << "a" << "a" << "" << 1;
    QTest::newRow("a digit that begins no item is entered as typed and runs once")
        << "9" << "9" << "" << 1;
    // 2 and 20 complete to 2018 without a change; the 9 replaces the selected 18, and as no item
    // begins with 209 it stays as typed.
    QTest::newRow("a character that ends every match replaces the completed rest")
        << "209" << "209" << "" << 1;
    QTest::newRow("Backspace removes the selected text and runs once") << "\b" << "" << "" << 1;
    // Backspace counts for each key press, even when there is nothing left to remove.
    QTest::newRow("Backspace in the empty box still runs once") << "\b\b" << "" << "" << 2;
    // The first run is the Backspace. The box is then empty, so 2018 is a new text again and
    // completing to it is the second run.
    QTest::newRow("after emptying the box, completing the same item runs again")
        << "\b2" << "2018" << "018" << 2;
    // The 2 completes without a change; Backspace then takes away the selected 018. What is left
    // is not completed again, or the rest could never be removed.
    QTest::newRow("Backspace after a completion removes the completed rest")
        << "2\b" << "2" << "" << 1;
    // One run when the 7 gives 2017, which leaves nothing selected, and one when Backspace takes
    // the 7 away.
    QTest::newRow("Backspace without a selection removes the character before the caret")
        << "2017\b" << "201" << "" << 2;
    // The runs are for 2017, for the Backspace to 201 and for the 8 that makes 2018.
    QTest::newRow("completing again after the caret-side removal runs for the new item")
        << "2017\b8" << "2018" << "" << 3;
    // clang-format on
}

void TestComboBox::typingAfterChoosing2018()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, changes);

    // Choose "2017" and then "2018" from the list, which leaves the whole text selected.
    QTest::keyClick(m_box, Qt::Key_Down);
    QTest::keyClick(m_box, Qt::Key_Up);
    QCOMPARE(m_box->Text(), QStringLiteral("2018"));
    QCOMPARE(m_box->lineEdit()->selectedText(), QStringLiteral("2018"));

    QSignalSpy change(m_box, &TComboBox::Change);
    for (QChar c : keys)
        Type(m_box, c);
    QCOMPARE(m_box->Text(), text);
    QCOMPARE(m_box->lineEdit()->selectedText(), selected);
    QCOMPARE(change.count(), changes);
}

void TestComboBox::editingKeys_data()
{
    // clang-format off
    QTest::addColumn<int>("caret"); // -1 selects the whole text
    // The keys are sent once to a box that shows 2018. An empty clipboard text leaves the system's
    // clipboard as it was.
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("changes");

    const QKeySequence del(Qt::Key_Delete);
    const QKeySequence cut(QKeySequence::Cut);
    const QKeySequence paste(QKeySequence::Paste);
    QTest::newRow("Delete at the end changes nothing and runs nothing")
        << 4 << del << "" << "2018" << 0;
    QTest::newRow("Delete before the first character removes it and runs once")
        << 0 << del << "" << "018" << 1;
    QTest::newRow("Delete of the selected text runs once") << -1 << del << "" << "" << 1;
    QTest::newRow("cut of the whole text runs once") << -1 << cut << "" << "" << 1;
    QTest::newRow("cut with nothing selected runs nothing") << 2 << cut << "" << "2018" << 0;
    QTest::newRow("paste over the whole text runs once") << -1 << paste << "2016" << "2016" << 1;
    QTest::newRow("paste at the caret runs once") << 4 << paste << "7" << "20187" << 1;
    // Backspace counts by the key, while Delete at the end and a cut without a selection, in the
    // rows above, run nothing because the text stays the same.
    QTest::newRow("Backspace at the start removes nothing and still runs once")
        << 0 << QKeySequence(Qt::Key_Backspace) << "" << "2018" << 1;
    // clang-format on
}

void TestComboBox::editingKeys()
{
    QFETCH(int, caret);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, clipboard);
    QFETCH(QString, text);
    QFETCH(int, changes);

    if (!clipboard.isEmpty())
        QApplication::clipboard()->setText(clipboard);
    // Placing the caret also drops a selection, which the row that cuts with nothing selected
    // depends on.
    if (caret < 0)
        m_box->lineEdit()->selectAll();
    else
        m_box->lineEdit()->setCursorPosition(caret);

    QSignalSpy change(m_box, &TComboBox::Change);
    QTest::keySequence(m_box, keys);
    QCOMPARE(m_box->Text(), text);
    QCOMPARE(change.count(), changes);
}

void TestComboBox::arrowKeysChooseOnceForEachChange()
{
    QSignalSpy change(m_box, &TComboBox::Change);
    QTest::keyClick(m_box, Qt::Key_Down);
    QCOMPARE(m_box->Text(), QStringLiteral("2017"));
    QCOMPARE(change.count(), 1);
    QTest::keyClick(m_box, Qt::Key_Down);
    QCOMPARE(m_box->Text(), QStringLiteral("2016"));
    QCOMPARE(change.count(), 2);
    // Past the last item nothing is chosen, so nothing runs.
    QTest::keyClick(m_box, Qt::Key_Down);
    QCOMPARE(m_box->Text(), QStringLiteral("2016"));
    QCOMPARE(change.count(), 2);
    QTest::keyClick(m_box, Qt::Key_Up);
    QCOMPARE(m_box->Text(), QStringLiteral("2017"));
    QCOMPARE(m_box->lineEdit()->selectedText(), QStringLiteral("2017"));
    QCOMPARE(change.count(), 3);
}

void TestComboBox::arrowKeysInTheOpenListChooseAtOnce()
{
    m_box->showPopup();
    QAbstractItemView* list = m_box->view();
    QVERIFY(list->isVisible());
    QSignalSpy change(m_box, &TComboBox::Change);
    // While the list is open the keys go to its view. The choice takes effect at each arrow key,
    // without waiting for Return.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(m_box->Text(), QStringLiteral("2017"));
    QCOMPARE(change.count(), 1);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(m_box->Text(), QStringLiteral("2016"));
    QCOMPARE(change.count(), 2);
    // Enter on the item already chosen closes the list without another change.
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!list->isVisible());
    QCOMPARE(m_box->Text(), QStringLiteral("2016"));
    QCOMPARE(change.count(), 2);
}

void TestComboBox::clickingAnItemInTheListChoosesIt()
{
    QSignalSpy change(m_box, &TComboBox::Change);
    for (int round = 0; round < 2; ++round) {
        m_box->showPopup();
        QAbstractItemView* list = m_box->view();
        QVERIFY(list->isVisible());
        // Row 2 is the third item, 2016. visualRect() gives viewport coordinates, so the mouse
        // events below go to the viewport and not to the list itself.
        const QPoint item = list->visualRect(list->model()->index(2, 0)).center();
        QTest::mouseMove(list->viewport(), item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item);
        // The list may close only after more events have run, so this polls instead of checking
        // once.
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(m_box->Text(), QStringLiteral("2016"));
        // The second click chooses the item already chosen: no change.
        QCOMPARE(change.count(), 1);
    }
}

void TestComboBox::wheelChoosesLikeTheArrows()
{
    QSignalSpy change(m_box, &TComboBox::Change);
    const QPoint centre = m_box->rect().center();
    // An angle of -120 is one notch of a usual wheel turned towards the user, which moves one item
    // down, from 2018 to 2017.
    QWheelEvent down(centre, m_box->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_box, &down);
    QCOMPARE(m_box->Text(), QStringLiteral("2017"));
    QCOMPARE(change.count(), 1);
}

void TestComboBox::textSetByTheProgramRunsNoChange()
{
    QSignalSpy change(m_box, &TComboBox::Change);
    m_box->SetText(QStringLiteral("2025"));
    QCOMPARE(m_box->Text(), QStringLiteral("2025"));
    // Qt's own setters must stay as silent as SetText(); the count below covers all three calls.
    m_box->setEditText(QStringLiteral("11"));
    m_box->setCurrentIndex(2);
    QCOMPARE(m_box->Text(), QStringLiteral("2016"));
    QCOMPARE(change.count(), 0);

    // The text already shown changes nothing at all, not even the selection.
    m_box->lineEdit()->setSelection(1, 2);
    // Two characters from position 1 of 2016 are 01. Writing the same text again would lose this
    // selection.
    m_box->SetText(QStringLiteral("2016"));
    QCOMPARE(m_box->lineEdit()->selectedText(), QStringLiteral("01"));
    QCOMPARE(change.count(), 0);

    // A text the program set and the user then completes to the item it names runs nothing.
    m_box->SetText(QStringLiteral("2018"));
    m_box->lineEdit()->selectAll();
    // The 2 replaces the selected text and completes to 2018. A text set by the program counts as
    // the one in force, so this is no change.
    Type(m_box, QLatin1Char('2'));
    QCOMPARE(m_box->Text(), QStringLiteral("2018"));
    QCOMPARE(change.count(), 0);
}

void TestComboBox::returnAndLeavingTheBoxChangeNothing()
{
    QSignalSpy change(m_box, &TComboBox::Change);
    m_box->lineEdit()->selectAll();
    Type(m_box, QLatin1Char('x'));
    QCOMPARE(change.count(), 1);
    // No item matches x, so neither Return nor the loss of the focus may replace it or count as a
    // second change.
    QTest::keyClick(m_box, Qt::Key_Return);
    m_other->setFocus();
    QCOMPARE(m_box->Text(), QStringLiteral("x"));
    QCOMPARE(change.count(), 1);

    // Qt would pick the item that matches a pasted text when the focus leaves or on Return,
    // rewriting the text in the item's letter case without a change.
    m_box->setFocus();
    m_box->addItem(QStringLiteral("Todos"));
    QApplication::clipboard()->setText(QStringLiteral("todos"));
    m_box->lineEdit()->selectAll();
    QTest::keySequence(m_box, QKeySequence::Paste);
    QCOMPARE(change.count(), 2);
    m_other->setFocus();
    QCOMPARE(m_box->Text(), QStringLiteral("todos"));
    m_box->setFocus();
    m_box->lineEdit()->selectAll();
    QTest::keySequence(m_box, QKeySequence::Paste);
    QTest::keyClick(m_box, Qt::Key_Return);
    QCOMPARE(m_box->Text(), QStringLiteral("todos"));
    QCOMPARE(change.count(), 3);
}

void TestComboBox::listShowsAtMostEightItems()
{
    QCOMPARE(m_box->maxVisibleItems(), 8);
    QVERIFY(m_box->isEditable());
    // An editable QComboBox normally comes with a QCompleter, which would complete the typed text
    // by rules of its own beside those tested above.
    QCOMPARE(m_box->completer(), nullptr);
}

QTEST_MAIN(TestComboBox)
#include "test_combobox.moc"
