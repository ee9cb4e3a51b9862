#pragma once

#include "platform/core/ScopedReplacement.h"

#include <QString>

#include <exception>
#include <utility>

// The program's message boxes, replaceable so that tests and the command line see them without a
// modal loop. The window installs boxes that are real modal dialogs; until something is
// installed, messages go to standard error.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // The plain box: caption, text, no icon, one "OK" button; returns once dismissed.
    virtual void ShowMessage(const QString& caption, const QString& text) = 0;
    // The standard error box: caption, text, the stop icon, one OK button.
    virtual void ShowErrorBox(const QString& caption, const QString& text) = 0;
};

// Puts other boxes in place for its lifetime; the previous ones come back afterwards.
class ScopedMessageBoxes : ScopedReplacement<MessageBoxes*> {
public:
    explicit ScopedMessageBoxes(MessageBoxes& boxes);
};

// The plain box with the application title as caption.
void ShowMessage(const QString& text);

// The standard error box for an exception that left a handler: caption the application title,
// text the innermost non-empty message with the period rule applied. EAbort shows nothing.
void ShowException(const std::exception_ptr& error);

// Wraps an event handler so that no exception leaves it into Qt's event dispatch: whatever
// escapes is shown in the standard error box, and the event loop goes on.
template <typename Handler>
auto Guarded(Handler handler)
{
    return [handler = std::move(handler)](auto&&...) {
        try {
            handler();
        } catch (...) {
            ShowException(std::current_exception());
        }
    };
}
