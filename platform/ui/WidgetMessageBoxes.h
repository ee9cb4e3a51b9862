#pragma once

#include "platform/core/Dialogs.h"

#include <QMessageBox>

#include <memory>

// The message boxes as real dialogs: application-modal QMessageBox windows over the active
// window, with one "OK" button; no icon for a message, the stop icon for an error. The text can be
// selected with the mouse and copied.
class WidgetMessageBoxes final : public MessageBoxes {
public:
    void ShowMessage(const QString& caption, const QString& text) override;
    void ShowErrorBox(const QString& caption, const QString& text) override;
};

// The dialog that the boxes above run, built but not yet shown.
std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& caption,
                                            const QString& text, QWidget* parent = nullptr);
