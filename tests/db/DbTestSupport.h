#pragma once

#include "platform/db/DatabaseError.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "tests/fixtures/db/PgTestServer.h"
#include "tests/support/FailureOf.h"

#include <QString>

// A closed connection set up for the test server, and the query "qr" bound to it, as the window
// holds them.
struct BoundQuery {
    explicit BoundQuery(const PgTestServer& server) { server.Configure(connection); }

    TZConnection connection;
    TZQuery query{QStringLiteral("qr"), &connection};
};
