#include "platform/ui/TComboBox.h"

#include "platform/ui/WindowsMetrics.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

namespace {

// Qt draws an editable box's items at the text's height and a pick-only list's as menu entries,
// a third taller; one delegate gives the window's three lists the same rows.
class DropDownItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(DropDownItemHeight(option.font));
        return size;
    }
};

class EditingScope {
public:
    explicit EditingScope(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~EditingScope() { m_flag = m_previous; }
    EditingScope(const EditingScope&) = delete;
    EditingScope& operator=(const EditingScope&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};

// A key that enters its text: printable, and not a shortcut (Ctrl or Meta without AltGr).
bool IsTypedText(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool altGr = (modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier);
    if (modifiers & Qt::MetaModifier)
        return false;
    if ((modifiers & (Qt::ControlModifier | Qt::AltModifier)) && !altGr)
        return false;
    return true;
}

} // namespace

int DropDownItemHeight(const QFont& font)
{
    return WindowsLineHeight(font) + 5;
}

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setItemDelegate(new DropDownItemDelegate(this));
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(8);
    // Qt's inline completer, and its habit of rewriting the text to the matching item when the
    // focus leaves, would change the text behind Change's back; completion is done here instead.
    // Return never reaches the inner edit (keyPressEvent).
    setCompleter(nullptr);
    QLineEdit* edit = lineEdit();
    disconnect(edit, &QLineEdit::editingFinished, this, nullptr);
    // What the keys handled here do not cover (Delete, cut, paste, undo, the context menu, drag
    // and drop) reaches the box as a user edit of the inner line edit.
    connect(edit, &QLineEdit::textEdited, this, [this] {
        if (!m_editing)
            emit Change();
    });

    // The list's container reports a click or Enter on an item through a private signal that
    // would set the index and the text silently; take it over so the choice goes through
    // ChooseItem.
    QWidget* container = view()->parentWidget();
    disconnect(container, SIGNAL(itemSelected(QModelIndex)), this, nullptr);
    connect(container, SIGNAL(itemSelected(QModelIndex)), this,
            SLOT(ListItemSelected(QModelIndex)));
    view()->installEventFilter(this);
}

QString TComboBox::Text() const
{
    return lineEdit()->text();
}

void TComboBox::SetText(const QString& text)
{
    if (text == Text())
        return;
    EditingScope scope(m_editing);
    const int item = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (item >= 0)
        setCurrentIndex(item);
    else
        lineEdit()->setText(text);
}

void TComboBox::showPopup()
{
    // The list opens on the item that the text names, wherever QComboBox's own index was left.
    const int chosen = ChosenItem();
    QComboBox::showPopup();
    if (chosen >= 0)
        view()->setCurrentIndex(model()->index(chosen, modelColumn(), rootModelIndex()));
}

int TComboBox::ChosenItem() const
{
    const QString text = Text();
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TComboBox::ChooseItem(int index)
{
    const int before = ChosenItem();
    {
        EditingScope scope(m_editing);
        setCurrentIndex(index);
        lineEdit()->setText(itemText(index));
        lineEdit()->selectAll();
    }
    if (index != before)
        emit Change();
}

void TComboBox::ChooseNeighbour(int step)
{
    const int from = ChosenItem();
    const int to = from < 0 ? (step > 0 ? 0 : -1) : from + step;
    if (to >= 0 && to < count())
        ChooseItem(to);
}

void TComboBox::TypeText(const QString& typed)
{
    QLineEdit* edit = lineEdit();
    const QString before = edit->text();
    const int beforeItem = ChosenItem();
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int end = edit->hasSelectedText() ? edit->selectionEnd() : start;
    const QString candidate = before.left(start) + typed + before.mid(end);

    int match = -1;
    for (int i = 0; i < count() && match < 0; ++i) {
        if (itemText(i).startsWith(candidate, Qt::CaseInsensitive))
            match = i;
    }

    EditingScope scope(m_editing);
    if (match < 0) {
        edit->insert(typed);
        emit Change();
        return;
    }
    // The typed part keeps the user's letter case; the rest of the item follows, selected, so
    // that the next character replaces it.
    const QString shown = candidate + itemText(match).mid(candidate.size());
    setCurrentIndex(match);
    edit->setText(shown);
    if (shown.size() > candidate.size())
        edit->setSelection(candidate.size(), shown.size() - candidate.size());
    else
        edit->setCursorPosition(shown.size());
    if (match != beforeItem)
        emit Change();
}

void TComboBox::Backspace()
{
    {
        EditingScope scope(m_editing);
        lineEdit()->backspace();
    }
    // Also when nothing was removed: an empty box or the caret at the start.
    emit Change();
}

void TComboBox::ListItemSelected(const QModelIndex& index)
{
    if (index.isValid())
        ChooseItem(index.row());
}

void TComboBox::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers == Qt::NoModifier) {
            ChooseNeighbour(event->key() == Qt::Key_Down ? 1 : -1);
            event->accept();
            return;
        }
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // QComboBox would step the index without a Change; the box has no paging.
        event->accept();
        return;
    case Qt::Key_Backspace:
        if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            Backspace();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Not the box's key: it goes to the window.
        event->ignore();
        return;
    default:
        if (IsTypedText(event)) {
            TypeText(event->text());
            event->accept();
            return;
        }
        break;
    }
    QComboBox::keyPressEvent(event);
}

void TComboBox::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().isEmpty() && event->preeditString().isEmpty()
        && event->replacementLength() == 0) {
        TypeText(event->commitString());
        event->accept();
        return;
    }
    QComboBox::inputMethodEvent(event);
}

void TComboBox::wheelEvent(QWheelEvent* event)
{
    // QComboBox's wheel steps the index without a Change; here it chooses like the arrows.
    if (view()->isVisible() || event->angleDelta().y() == 0) {
        QComboBox::wheelEvent(event);
        return;
    }
    ChooseNeighbour(event->angleDelta().y() > 0 ? -1 : 1);
    event->accept();
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event)
{
    // In the open list the arrow keys choose at once, as they do in the closed box.
    if (watched == view() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            const int from = view()->currentIndex().row();
            const int step = key->key() == Qt::Key_Down ? 1 : -1;
            const int to = from < 0 ? 0 : from + step;
            if (to >= 0 && to < count()) {
                view()->setCurrentIndex(model()->index(to, modelColumn(), rootModelIndex()));
                ChooseItem(to);
            }
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

TPickList::TPickList(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    setMaxVisibleItems(8);
    setItemDelegate(new DropDownItemDelegate(this));
    // Qt reports every choice of the user's as "activated", also of the item already chosen, after
    // the index has changed; the choice is compared with the item chosen when the action began.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index == m_chosenBefore)
            return;
        m_chosenBefore = index;
        emit Change();
    });
}

void TPickList::showPopup()
{
    m_chosenBefore = currentIndex();
    QComboBox::showPopup();
}

bool TPickList::event(QEvent* event)
{
    // The user's keys and wheel reach the list itself; a choice in the open list begins with
    // showPopup.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::Wheel:
        m_chosenBefore = currentIndex();
        break;
    default:
        break;
    }
    return QComboBox::event(event);
}
