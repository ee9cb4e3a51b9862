#pragma once

#include <QComboBox>

class QKeyEvent;

// The height of one item in the open list of every drop-down box of the window: the font's line
// height and 5 pixels of space (24 for the window's 16-pixel Tahoma), the same for the editable
// boxes and the pick-only list.
int DropDownItemHeight(const QFont& font);

// An editable drop-down box whose Change signal follows the user, never the program: choosing
// another item from the list, a typed character (completed against the items), Backspace,
// Delete, cut and paste. A text the program sets raises no Change. The chosen item is the first
// item whose text equals the box's text, letter case ignored; none when no item does.
class TComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComboBox(QWidget* parent = nullptr);

    QString Text() const;
    // Sets the text without raising Change; the text already shown changes nothing at all.
    void SetText(const QString& text);

    void showPopup() override;

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int ChosenItem() const;
    void ChooseItem(int index);
    void ChooseNeighbour(int step);
    void TypeText(const QString& typed);
    void Backspace();

private slots:
    void ListItemSelected(const QModelIndex& index);

private:
    // Set while this class edits the box itself, so that the edit's own signals stay unheard.
    bool m_editing = false;
};

// A pick-only drop-down list (no typing into it) whose Change signal follows the user, never
// the program: it is raised once when the user chooses another item than the one chosen before,
// with the mouse in the open list, the arrow keys, a letter or the wheel. Choosing the item
// already chosen, and an index the program sets, raise nothing.
class TPickList : public QComboBox {
    Q_OBJECT

public:
    explicit TPickList(QWidget* parent = nullptr);

    void showPopup() override;

signals:
    void Change();

protected:
    bool event(QEvent* event) override;

private:
    // The item chosen when the user's latest action began.
    int m_chosenBefore = -1;
};
