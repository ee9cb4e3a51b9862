#pragma once

#include <QLineEdit>
#include <QPointer>

class QLabel;

// A line edit with its own label: a sibling in the same parent, sized to its text, standing
// above the box, left-aligned with it, its bottom 3 pixels above the box's top edge. The label
// follows the box when it moves, hides and shows with it, and is destroyed with it. With
// upperCase, every letter typed, pasted or set enters the box in upper case.
class TLabeledEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString labelText READ LabelText WRITE SetLabelText)
    Q_PROPERTY(bool upperCase READ UpperCase WRITE SetUpperCase)

public:
    explicit TLabeledEdit(QWidget* parent = nullptr);
    ~TLabeledEdit() override;

    // The label, in its place; null only while the box has no parent to hold it.
    QLabel* EditLabel() const;

    QString LabelText() const;
    void SetLabelText(const QString& text);

    bool UpperCase() const { return m_upperCase; }
    void SetUpperCase(bool upperCase);

    void setVisible(bool visible) override;

signals:
    // Once for every change of the text.
    void Change();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceLabel() const;

    QPointer<QLabel> m_label;
    bool m_upperCase = false;
};
