#pragma once

#include "platform/core/Exception.h"

// A failure of the database access layer: a missing client library, a parameter without a value,
// a dataset used while closed.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A failure that the client library or the server reported; the message is "SQL Error: " and
// libpq's text with the blanks and line breaks around it removed, cleaned (PeerText.h).
class ESqlError : public EDatabaseError {
public:
    explicit ESqlError(const QString& libpqMessage);
};
