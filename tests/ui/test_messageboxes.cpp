/*
 * Builds a message box for each icon in the table and checks its properties without ever showing
 * it: title, literal text, icon, modality, its single button and whether the text can be selected.
 */
#include "platform/ui/WidgetMessageBoxes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestMessageBoxes : public QObject {
    Q_OBJECT

private slots:
    void boxesHaveOneOkButtonAndTheirIcon_data();
    void boxesHaveOneOkButtonAndTheirIcon();
};

void TestMessageBoxes::boxesHaveOneOkButtonAndTheirIcon_data()
{
    // Carried as an int and cast back to QMessageBox::Icon when the box is made.
    QTest::addColumn<int>("icon");
    QTest::newRow("a message has no icon") << int(QMessageBox::NoIcon);
    QTest::newRow("an error has the stop icon") << int(QMessageBox::Critical);
}

void TestMessageBoxes::boxesHaveOneOkButtonAndTheirIcon()
{
    QFETCH(int, icon);

    // A server's text that looks like markup is shown as it is.
    const QString text = QStringLiteral("<b>relation \"tb_x\" does not exist</b>");
    const auto box = MakeMessageBox(QMessageBox::Icon(icon), QStringLiteral("Relatorio"), text);
    QCOMPARE(box->windowTitle(), QStringLiteral("Relatorio"));
    QCOMPARE(box->text(), text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(int(box->icon()), icon);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    const QList<QAbstractButton*> buttons = box->buttons();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("OK"));
    QCOMPARE(box->defaultButton(), buttons.first());
    // With one button as both default and escape button, Enter and Esc close the box alike.
    QCOMPARE(box->escapeButton(), buttons.first());

    // The text can be selected, so that a link or a server's words can be copied.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    // A plain-text label that does not allow selection returns an empty selectedText(). Had the
    // text been read as markup, the tags would be missing from it.
    label->setSelection(0, int(text.size()));
    QCOMPARE(label->selectedText(), text);
}

QTEST_MAIN(TestMessageBoxes)
#include "test_messageboxes.moc"
