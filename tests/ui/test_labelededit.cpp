/*
 * Checks an edit box that carries a label above itself and can turn its text into upper case.
 * Before each test function, and before each row of a table-driven one, a new window in 16-pixel
 * Tahoma is built with one such box in it, so label geometry can be compared to the pixel. Input
 * arrives as key events and clipboard pastes rather than through setText(), so the box's own
 * handling of typing, pasting, caret and undo is what runs.
 */
#include "platform/ui/TLabeledEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Sends a keystroke that carries a text, as a keyboard layout with that character does.
void TypeCharacters(QWidget* target, const QString& text)
{
    // Qt::Key_unknown names no key, so the text alone decides what is inserted. Each QChar is a
    // keystroke of its own: "ção" makes three.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

class TestLabeledEdit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void labelStandsAboveTheBox_data();
    void labelStandsAboveTheBox();
    void labelFollowsTheBox();
    void upperCaseTurnsEveryLetterToUpperCase_data();
    void upperCaseTurnsEveryLetterToUpperCase();
    void upperCaseKeepsTheCaretAfterTheSameCharacters();
    void withoutUpperCaseTheTextStaysAsTyped();
    void everyChangeOfTheTextRunsChangeOnce_data();
    void everyChangeOfTheTextRunsChangeOnce();

private:
    // Owns the box through Qt's parent-child tree, so m_edit is a plain pointer that is valid only
    // between init() and cleanup().
    std::unique_ptr<QWidget> m_window;
    TLabeledEdit* m_edit = nullptr;
};

void TestLabeledEdit::initTestCase()
{
    // The expected label sizes hold for this font alone; with a substitute they would differ. When
    // a check fails here, QtTest runs none of the test functions.
    const QString tahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    QVERIFY2(QFile::exists(tahoma), "fonts-wine is not installed (scripts/setup)");
    QVERIFY(QFontDatabase::addApplicationFont(tahoma) >= 0);
}

void TestLabeledEdit::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(400, 300);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    // Set on the window so that the box and its label inherit it; the expected widths and heights
    // rest on these 16 pixels.
    m_window->setFont(font);
    m_edit = new TLabeledEdit(m_window.get());
    m_edit->setGeometry(24, 34, 161, 27);
    m_edit->SetUpperCase(true);
    // A child counts as visible only while its window is shown, and the tests ask the label for
    // isVisible().
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestLabeledEdit::cleanup()
{
    m_window.reset();
}

void TestLabeledEdit::labelStandsAboveTheBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("box");
    // For the host row the box's top 34, less the gap of 3 and the label's height 19, gives the
    // label's top 12; for the team row 168 - 3 - 19 = 146.
    QTest::addColumn<QRect>("label");

    // The window's design: Tahoma 16 px, the label's bottom 3 pixels above the box.
    QTest::newRow("the host label") << "IP:" << QRect(24, 34, 161, 27) << QRect(24, 12, 21, 19);
    QTest::newRow("the port label") << "Porta:" << QRect(208, 34, 73, 27)
                                    << QRect(208, 12, 43, 19);
    QTest::newRow("the team label") << "Equipe:" << QRect(23, 168, 241, 27)
                                    << QRect(23, 146, 54, 19);
}

void TestLabeledEdit::labelStandsAboveTheBox()
{
    QFETCH(QString, text);
    QFETCH(QRect, box);
    QFETCH(QRect, label);

    m_edit->setGeometry(box);
    m_edit->SetLabelText(text);
    QLabel* editLabel = m_edit->EditLabel();
    QVERIFY(editLabel);
    // The label is the box's sibling, not its child, so both geometries are in the window's
    // coordinates and can be compared directly.
    QCOMPARE(editLabel->parentWidget(), m_window.get());
    QCOMPARE(editLabel->text(), text);
    QCOMPARE(editLabel->geometry(), label);
    QVERIFY(editLabel->isVisible());
}

void TestLabeledEdit::labelFollowsTheBox()
{
    m_edit->SetLabelText(QStringLiteral("Profissional:"));
    QLabel* label = m_edit->EditLabel();
    const int width = label->width();

    m_edit->move(288, 168);
    // The label's top follows from the new box: 168 - 3 - 19 = 146.
    QCOMPARE(label->pos(), QPoint(288, 146));
    QCOMPARE(label->width(), width);

    // Qt does not pass hiding or disabling on to a sibling, so the box has to hand both states to
    // its label.
    m_edit->hide();
    QVERIFY(!label->isVisible());
    m_edit->show();
    QVERIFY(label->isVisible());

    m_edit->setEnabled(false);
    QVERIFY(!label->isEnabled());

    // A longer text widens the label from the same left edge.
    m_edit->SetLabelText(QStringLiteral("Profissional de saúde:"));
    QVERIFY(label->width() > width);
    QCOMPARE(label->pos(), QPoint(288, 146));

    // A larger font in the parent makes the label taller; it still ends 3 pixels above the box.
    QFont larger = m_window->font();
    larger.setPixelSize(24);
    m_window->setFont(larger);
    QVERIFY(label->height() > 19);
    // QRect::bottom() is top + height - 1, hence the + 1. The top is left unchecked because it
    // depends on the larger font's height.
    QCOMPARE(label->geometry().bottom() + 1, 168 - 3);

    // The window is the label's parent, so the label must be deleted by the box itself; QPointer
    // turns null when that happens. The deleted box leaves the window's list of children, so
    // cleanup() does not delete it again.
    const QPointer<QLabel> watched(label);
    delete m_edit;
    QVERIFY(watched.isNull());
}

void TestLabeledEdit::upperCaseTurnsEveryLetterToUpperCase_data()
{
    // clang-format off
    QTest::addColumn<bool>("pasted");
    // The input is written in lower or mixed case; "pasted" decides whether it comes from the
    // clipboard or as single keystrokes.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");

    QTest::newRow("accented letters typed show in upper case") << false << "ção" << "ÇÃO";
    QTest::newRow("accented letters pasted show in upper case") << true << "ção" << "ÇÃO";
    QTest::newRow("a typed name with blanks and digits keeps them")
        << false << "josé 2ª" << "JOSÉ 2ª";
    QTest::newRow("a pasted mixed-case name turns wholly upper case")
        << true << "Maria da Conceição" << "MARIA DA CONCEIÇÃO";
    // clang-format on
}

void TestLabeledEdit::upperCaseTurnsEveryLetterToUpperCase()
{
    QFETCH(bool, pasted);
    QFETCH(QString, input);
    QFETCH(QString, shown);

    if (pasted) {
        QApplication::clipboard()->setText(input);
        QTest::keySequence(m_edit, QKeySequence::Paste);
    } else {
        TypeCharacters(m_edit, input);
    }
    QCOMPARE(m_edit->text(), shown);
    // Rewriting the text must not throw the caret back: after "ção" it stands at 3, behind the
    // last letter.
    QCOMPARE(m_edit->cursorPosition(), shown.size());
}

void TestLabeledEdit::upperCaseKeepsTheCaretAfterTheSameCharacters()
{
    TypeCharacters(m_edit, QStringLiteral("joao"));
    m_edit->setCursorPosition(2);
    QApplication::clipboard()->setText(QStringLiteral("ã"));
    QTest::keySequence(m_edit, QKeySequence::Paste);
    QCOMPARE(m_edit->text(), QStringLiteral("JOÃAO"));
    // The caret was at 2 in "JOAO"; the pasted letter moves it to 3, not to the end at 5.
    QCOMPARE(m_edit->cursorPosition(), 3);
    TypeCharacters(m_edit, QStringLiteral("ç"));
    QCOMPARE(m_edit->text(), QStringLiteral("JOÃÇAO"));
    QCOMPARE(m_edit->cursorPosition(), 4);
    // Undo still takes back the last keystroke.
    QTest::keySequence(m_edit, QKeySequence::Undo);
    // One undo removes the whole "Ç", so turning it to upper case must not count as an undo step
    // of its own.
    QCOMPARE(m_edit->text(), QStringLiteral("JOÃAO"));

    // A letter whose upper case is longer leaves the caret after all of it.
    m_edit->setCursorPosition(1);
    QApplication::clipboard()->setText(QStringLiteral("ß"));
    QTest::keySequence(m_edit, QKeySequence::Paste);
    QCOMPARE(m_edit->text(), QStringLiteral("JSSOÃAO"));
    // "ß" becomes "SS", so the caret goes from 1 to 3 although a single character was pasted.
    QCOMPARE(m_edit->cursorPosition(), 3);
}

void TestLabeledEdit::withoutUpperCaseTheTextStaysAsTyped()
{
    m_edit->SetUpperCase(false);
    TypeCharacters(m_edit, QStringLiteral("localhost"));
    QCOMPARE(m_edit->text(), QStringLiteral("localhost"));
}

void TestLabeledEdit::everyChangeOfTheTextRunsChangeOnce_data()
{
    QTest::addColumn<QKeySequence>("keys");
    // The rows start from "SO", typed by the test as "so": caret 1 stands between the letters and
    // caret 2 at the end.
    QTest::addColumn<int>("caret"); // -1 selects the whole text
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("changes");

    QTest::newRow("a typed character") << QKeySequence(Qt::Key_A) << 1 << "SAO" << 1;
    QTest::newRow("Backspace") << QKeySequence(Qt::Key_Backspace) << 1 << "O" << 1;
    QTest::newRow("Delete") << QKeySequence(Qt::Key_Delete) << 0 << "O" << 1;
    QTest::newRow("cut") << QKeySequence(QKeySequence::Cut) << -1 << "" << 1;
    // Replacing the selected "SO" removes and inserts text, yet must count as one change.
    QTest::newRow("paste") << QKeySequence(QKeySequence::Paste) << -1 << "ÇÃO" << 1;
    QTest::newRow("Backspace at the start changes nothing")
        << QKeySequence(Qt::Key_Backspace) << 0 << "SO" << 0;
    QTest::newRow("Delete at the end changes nothing")
        << QKeySequence(Qt::Key_Delete) << 2 << "SO" << 0;
}

void TestLabeledEdit::everyChangeOfTheTextRunsChangeOnce()
{
    QFETCH(QKeySequence, keys);
    QFETCH(int, caret);
    QFETCH(QString, text);
    QFETCH(int, changes);

    TypeCharacters(m_edit, QStringLiteral("so"));
    QApplication::clipboard()->setText(QStringLiteral("ção"));
    if (caret < 0)
        m_edit->selectAll();
    else
        m_edit->setCursorPosition(caret);

    // Attached only after the text and caret are prepared, so the two changes from typing "so" are
    // not counted.
    QSignalSpy change(m_edit, &TLabeledEdit::Change);
    QTest::keySequence(m_edit, keys);
    QCOMPARE(m_edit->text(), text);
    QCOMPARE(change.count(), changes);
}

// Supplies a main() with a QApplication, which widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestLabeledEdit)
#include "test_labelededit.moc"
