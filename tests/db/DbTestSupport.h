#pragma once

#include "platform/db/DatabaseError.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "tests/fixtures/db/PgTestServer.h"

#include <QString>

// The message of the EDatabaseError (ESqlError among them) that action throws; empty when none.
template <typename Action>
QString DatabaseErrorOf(Action action)
{
    try {
        action();
    } catch (const EDatabaseError& error) {
        return error.Message();
    }
    return {};
}

// A closed connection set up for the test server, and the query "qr" bound to it, as the window
// holds them.
struct BoundQuery {
    explicit BoundQuery(const PgTestServer& server) { server.Configure(connection); }

    TZConnection connection;
    TZQuery query{QStringLiteral("qr"), &connection};
};
