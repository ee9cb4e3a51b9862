/*
 * Sends messages and exceptions to whichever boxes the current pointer names, standard error at
 * the start. ScopedMessageBoxes swaps only the pointer and does not own the boxes, so they must
 * outlive it.
 */
#include "platform/core/Dialogs.h"

#include "platform/core/Exception.h"
#include "platform/core/StandardStreams.h"
#include "platform/core/SysUtils.h"

namespace {

// Without a window, a message is a line on standard error.
class StandardErrorBoxes final : public MessageBoxes {
public:
    void ShowMessage(const QString&, const QString& text) override { Write(text); }
    void ShowErrorBox(const QString&, const QString& text) override { Write(text); }

private:
    static void Write(const QString& text)
    {
        WriteToStandardError(text + QLatin1Char('\n'));
    }
};

StandardErrorBoxes standardErrorBoxes;
MessageBoxes* current = &standardErrorBoxes;

} // namespace

ScopedMessageBoxes::ScopedMessageBoxes(MessageBoxes& boxes) : ScopedReplacement(current, &boxes) {}

void ShowMessage(const QString& text)
{
    current->ShowMessage(ApplicationTitle(), text);
}

void ShowException(const std::exception_ptr& error)
{
    QString message;
    try {
        // An exception_ptr reveals its type only by being thrown again; it must not be null.
        // EAbort is caught first, because the handler for std::exception would take it as well.
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        message = InnermostMessage(e);
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    current->ShowErrorBox(ApplicationTitle(), ErrorBoxText(message));
}
