#pragma once

#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "tests/fixtures/db/PgTestServer.h"

// The statements of the test's role that the server is running now, seen from a session of its
// own (which does not count itself).
inline int RunningStatements(const PgTestServer& server)
{
    TZConnection watcher(QStringLiteral("watcher"));
    server.Configure(watcher);
    TZQuery query(QStringLiteral("activity"), &watcher);
    query.SQL().Add(QStringLiteral(
        "select count(*) as n from pg_stat_activity where usename = :role and state = 'active' "
        "and pid <> pg_backend_pid()"));
    query.ParamByName(QStringLiteral("role")).SetAsString(server.User());
    query.Open();
    return query.FieldValues(QStringLiteral("n")).toInt();
}
