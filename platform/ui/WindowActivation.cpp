#include "platform/ui/WindowActivation.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

WindowActivation::WindowActivation(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

void WindowActivation::Activate()
{
    // A box opened over another one hands the focus back to the one beneath it.
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = m_window;
    if (!target || !target->isVisible() || target->isMinimized())
        return;
    target->activateWindow();
}

bool WindowActivation::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        // Asked for once the hide is done, so that the closing box is no longer the modal one.
        if (widget->isWindow() && widget->isModal() && widget != m_window)
            QMetaObject::invokeMethod(this, &WindowActivation::Activate, Qt::QueuedConnection);
    }
    return false;
}
