#include "platform/ui/TLabeledEdit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QRawFont>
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

quint16 BigEndian16(const QByteArray& table, int offset)
{
    return static_cast<quint16>((static_cast<quint8>(table[offset]) << 8)
                                | static_cast<quint8>(table[offset + 1]));
}

// The line height that the window's design metrics were taken with: the face's Windows ascent
// plus descent, each rounded at this size. Faces that carry typographic metrics (the Tahoma of
// fonts-wine does) make Qt's own height smaller than that; -1 when the face has no such table.
int WindowsLineHeight(const QFont& font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid())
        return -1;
    const QByteArray head = raw.fontTable("head");
    const QByteArray os2 = raw.fontTable("OS/2");
    if (head.size() < 20 || os2.size() < 78)
        return -1;
    const int unitsPerEm = BigEndian16(head, 18);
    if (unitsPerEm == 0)
        return -1;
    const qreal scale = raw.pixelSize() / unitsPerEm;
    return qRound(BigEndian16(os2, 74) * scale) + qRound(BigEndian16(os2, 76) * scale);
}

constexpr int labelSpacing = 3;

} // namespace

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), m_label(new QLabel(parent))
{
    m_label->setBuddy(this);
    m_label->installEventFilter(this);
    connect(this, &QLineEdit::textChanged, this, &TLabeledEdit::Change);
}

TLabeledEdit::~TLabeledEdit()
{
    delete m_label;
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
    const QSize hint = m_label->sizeHint();
    const int windowsHeight = WindowsLineHeight(m_label->font());
    const QSize size(hint.width(), windowsHeight > 0 ? windowsHeight : hint.height());
    m_label->setGeometry(QRect(QPoint(x(), y() - labelSpacing - size.height()), size));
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
    if (watched == m_label && event->type() == QEvent::FontChange)
        PlaceLabel();
    return QLineEdit::eventFilter(watched, event);
}
