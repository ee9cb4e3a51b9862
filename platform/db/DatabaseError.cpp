#include "platform/db/DatabaseError.h"

ESqlError::ESqlError(const QString& libpqMessage)
    : EDatabaseError(QStringLiteral("SQL Error: ") + libpqMessage.trimmed())
{
}
