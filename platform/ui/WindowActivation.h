#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Keeps a main window active where no window manager does it (a bare X server: a kiosk, a thin
// client, a test display). There a shown window is never made active, and when a modal box
// closes the keyboard focus falls to the root window, so keys go nowhere. The keeper asks for
// the window's activation each time a modal window of the application hides; the window comes
// back with the focus on the control that last had it. With a window manager the request is
// one more activation of a window that is already active.
class WindowActivation : public QObject {
public:
    // Watches the application for the window's lifetime (it becomes the window's child).
    explicit WindowActivation(QWidget* window);

    // Asks for the window's activation now: a visible window that is not minimised, or, while a
    // modal window is open, that modal window.
    void Activate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
};
