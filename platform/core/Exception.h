#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The one base of every failure that the program reports: it carries the text the user sees.
// A cause is attached with std::throw_with_nested; the error box shows the innermost non-empty
// message of such a chain.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The silent abort: it ends the running handler and shows nothing.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// A text that is not the number it should be.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The message of the innermost exception of the chain that carries a non-empty one; the
// outermost message when none of the inner ones does. Exceptions that are not ours count with
// their what() text.
QString InnermostMessage(const std::exception& error);

// The text of the standard error box: the message, with a period appended when it is not empty
// and its last character's code lies above that of the period ("Host not found" gets one,
// "Conectou!" and "(x)" do not).
QString ErrorBoxText(const QString& message);
