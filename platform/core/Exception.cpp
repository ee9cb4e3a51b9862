/*
 * Carries the text of a failure and picks, from a chain of nested ones, the message to show.
 */
#include "platform/core/Exception.h"

#include <utility>

// The UTF-8 copy is made from the member, as the parameter has been moved from by then; it is kept
// so that the pointer from what() stays valid.
Exception::Exception(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

namespace {

QString MessageOf(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Exception*>(&error))
        return ours->Message();
    return QString::fromUtf8(error.what());
}

} // namespace

QString InnermostMessage(const std::exception& error)
{
    QString found = MessageOf(error);
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        // Recursion goes to the end of the chain first: for "Cannot save" around "Disk full"
        // around an empty message, the result is "Disk full".
        const QString deeper = InnermostMessage(inner);
        if (!deeper.isEmpty())
            found = deeper;
    } catch (...) {
        // A cause that is no std::exception carries no text.
    }
    return found;
}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}
