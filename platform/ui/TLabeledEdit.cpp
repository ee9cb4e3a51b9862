#include "platform/ui/TLabeledEdit.h"

#include "platform/ui/WindowsMetrics.h"

#include <QKeyEvent>
#include <QLabel>
#include <QValidator>

namespace {

// Turns every letter to upper case wherever it comes from (keys, paste, drop, the program),
// keeping the caret after the same characters.
class UpperCaseValidator final : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override
    {
        const QString upper = input.toUpper();
        if (upper != input) {
            position = static_cast<int>(input.left(position).toUpper().size());
            input = upper;
        }
        return Acceptable;
    }
};

constexpr int LabelSpacing = 3;

} // namespace

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), m_label(new QLabel(parent))
{
    m_label->setBuddy(this);
    m_label->installEventFilter(this);
    connect(this, &QLineEdit::textChanged, this, &TLabeledEdit::Change);
}

TLabeledEdit::~TLabeledEdit()
{
    // The label sends events while it is destroyed; it is no QLabel any more by then.
    if (m_label) {
        m_label->removeEventFilter(this);
        delete m_label;
    }
}

QLabel* TLabeledEdit::EditLabel() const
{
    // Placed on request too: before the box is first shown, Qt holds its moves back.
    PlaceLabel();
    return m_label->parentWidget() ? m_label.data() : nullptr;
}

QString TLabeledEdit::LabelText() const
{
    return m_label->text();
}

void TLabeledEdit::SetLabelText(const QString& text)
{
    m_label->setText(text);
    PlaceLabel();
}

void TLabeledEdit::SetUpperCase(bool upperCase)
{
    if (upperCase == m_upperCase)
        return;
    m_upperCase = upperCase;
    if (upperCase) {
        setValidator(new UpperCaseValidator(this));
        setText(text());
    } else {
        delete validator();
        setValidator(nullptr);
    }
}

void TLabeledEdit::setVisible(bool visible)
{
    QLineEdit::setVisible(visible);
    if (m_label && m_label->parentWidget())
        m_label->setVisible(visible);
}

void TLabeledEdit::PlaceLabel() const
{
    if (!m_label)
        return;
    const QSize size(WindowsTextWidth(m_label->font(), m_label->text()), WindowsLineHeight(m_label->font()));
    m_label->setGeometry(QRect(QPoint(x(), y() - LabelSpacing - size.height()), size));
}

bool TLabeledEdit::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange && m_label) {
        m_label->setParent(parentWidget());
        PlaceLabel();
    }
    return QLineEdit::event(event);
}

void TLabeledEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && m_label)
        m_label->setEnabled(isEnabled());
    QLineEdit::changeEvent(event);
}

void TLabeledEdit::moveEvent(QMoveEvent* event)
{
    QLineEdit::moveEvent(event);
    PlaceLabel();
}

void TLabeledEdit::keyPressEvent(QKeyEvent* event)
{
    // A typed letter is upper-cased before the line edit sees it, so that undo keeps working;
    // the validator covers every other way in.
    const QString typed = event->text();
    if (m_upperCase && !typed.isEmpty() && typed.toUpper() != typed) {
        QKeyEvent upper(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                        event->nativeVirtualKey(), event->nativeModifiers(), typed.toUpper(),
                        event->isAutoRepeat(), event->count());
        QLineEdit::keyPressEvent(&upper);
        event->setAccepted(upper.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool TLabeledEdit::eventFilter(QObject* watched, QEvent* event)
{
    // The label takes its font from its own parent, which may change after the box's.
    if (event->type() == QEvent::FontChange && watched == m_label)
        PlaceLabel();
    return QLineEdit::eventFilter(watched, event);
}
