#include "platform/db/DatabaseError.h"

#include "platform/core/PeerText.h"

// libpq's text carries the server's: a server may echo the password it was sent, or put terminal
// codes in its error. Lines and libpq's tab-indented hints stay.
ESqlError::ESqlError(const QString& libpqMessage)
    : EDatabaseError(QStringLiteral("SQL Error: ")
                     + CleanPeerText(libpqMessage.trimmed(), PeerTextLayout::IndentedLines))
{
}
