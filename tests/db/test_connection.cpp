/*
 * Exercises a database connection against a PostgreSQL test server, silent listeners and client
 * libraries that cannot be used. One server serves the whole run, while init gives each test a
 * fresh closed connection with a query bound to it and cleanup destroys both and starts the server
 * again. A test may therefore change settings, interrupt the connection or stop the server without
 * disturbing the next one. The checks read the connected and active states, the id of the server
 * process behind the session and the text of the error raised. Tests with a second thread join it
 * before they check anything it took part in.
 */
#include "tests/db/DbTestSupport.h"
#include "platform/db/LibPq.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ServerActivity.h"
#include "tests/support/SilentListener.h"

#include "platform/core/Exception.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// PostgreSQL serves each session with a process of its own, so equal ids from two calls mean the
// same connection. Closing first makes the statement run again instead of leaving an earlier
// result in place. The query must deliver a column named pid, as the one from init does.
int BackendPid(TZQuery& query)
{
    query.Close();
    query.Open();
    return query.FieldValues(QStringLiteral("pid")).toInt();
}

} // namespace

// Qt Test calls initTestCase once before the tests. It calls init and cleanup around each test
// and, where a test has data, around each of its rows.
class TestConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectDoesNothingWhenOpen();
    void everyReconnectOpensANewServerConnection();
    void closingClosesTheBoundQueries();
    void destroyingTheConnectionReleasesTheQuery();

    void refusedConnections_data();
    void refusedConnections();
    void emptyPasswordLeavesLibpqSourcesInForce();

    void libraryAtItsLocationIsUsed();
    void unusableLibraryLocations_data();
    void unusableLibraryLocations();
    void libraryFindsTheLibrariesBesideItWithoutMovingTheWorkingDirectory();

    void droppedConnectionCountsAsClosed();

    void aSilentServerEndsTheAttemptAtTheTimeOut_data();
    void aSilentServerEndsTheAttemptAtTheTimeOut();
    void theConnectTimeOutIsTwentyOneSeconds();
    void anInterruptAbandonsTheAttempt();
    void anInterruptCancelsTheStatementAtTheServer();

private:
    // Declared ahead of m_bound and so destroyed after it: the connection goes before its server
    // does.
    std::unique_ptr<PgTestServer> m_server;
    std::unique_ptr<BoundQuery> m_bound;
    // This and m_query point into m_bound. They are valid from init until cleanup and dangle
    // between tests.
    TZConnection* m_connection = nullptr;
    TZQuery* m_query = nullptr;
};

void TestConnection::initTestCase()
{
    m_server = std::make_unique<PgTestServer>();
}

void TestConnection::init()
{
    m_bound = std::make_unique<BoundQuery>(*m_server);
    m_connection = &m_bound->connection;
    m_query = &m_bound->query;
    // The statement a test starts with. One that needs another clears the SQL first, because Add
    // appends.
    m_query->SQL().Add(QStringLiteral("select pg_backend_pid() as pid"));
}

void TestConnection::cleanup()
{
    m_bound.reset();
    // Brings the server back after a test that stopped it, even if a failed check ended that test
    // early. Start is also called here while the server is still running, so it has to tolerate
    // that.
    m_server->Start();
}

// Neither Connect nor SetConnected(true) may replace an open session; the unchanged process id
// shows that the old one is still in use.
void TestConnection::connectDoesNothingWhenOpen()
{
    m_connection->Connect();
    QVERIFY(m_connection->Connected());
    const int pid = BackendPid(*m_query);
    m_connection->Connect();
    m_connection->SetConnected(true);
    QCOMPARE(BackendPid(*m_query), pid);
}

// Covers both ways of closing, SetConnected(false) and Disconnect. Only neighbouring ids are
// compared, as the system may give an ended process's id to a later one.
void TestConnection::everyReconnectOpensANewServerConnection()
{
    m_connection->Connect();
    const int first = BackendPid(*m_query);
    m_connection->SetConnected(false);
    QVERIFY(!m_connection->Connected());
    m_connection->Connect();
    const int second = BackendPid(*m_query);
    m_connection->Disconnect();
    m_connection->Connect();
    const int third = BackendPid(*m_query);
    QVERIFY(first != second);
    QVERIFY(second != third);
}

void TestConnection::closingClosesTheBoundQueries()
{
    std::vector<TDataSet::Event> heard;
    m_query->Subscribe([&heard](TDataSet::Event event) { heard.push_back(event); });
    m_query->Open();
    QVERIFY(m_query->Active());
    // Drops what opening the query reported, so that the comparison below sees the events of the
    // close alone.
    heard.clear();

    m_connection->SetConnected(false);
    QVERIFY(!m_query->Active());
    QCOMPARE(heard, std::vector<TDataSet::Event>{TDataSet::Event::Closed});
    QCOMPARE(m_query->RecordCount(), 0);

    // Closing again changes nothing and tells nobody.
    m_connection->SetConnected(false);
    QCOMPARE(heard.size(), std::size_t(1));
}

void TestConnection::destroyingTheConnectionReleasesTheQuery()
{
    // A connection of the test's own, held by pointer, so that it can be destroyed while the query
    // lives on. Left to scope, the query would go first and the case would not arise.
    auto connection = std::make_unique<TZConnection>();
    m_server->Configure(*connection);
    TZQuery query(QStringLiteral("qr"), connection.get());
    query.SQL().Add(QStringLiteral("select 1"));
    query.Open();

    connection.reset();
    QVERIFY(!query.Active());
    QCOMPARE(query.Connection(), nullptr);
    // The query has let go of the connection, so opening it ends in an error that carries the
    // query's name and not in the use of a dead object.
    QCOMPARE(FailureOf<EDatabaseError>([&query] { query.Open(); }), QStringLiteral("qr: No connection is assigned"));
}

void TestConnection::refusedConnections_data()
{
    // clang-format off
    QTest::addColumn<int>("port"); // -1: the test server's
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("fragment");

    QTest::newRow("a wrong password is refused by the server")
        << -1 << "esus" << "wrong" << "password authentication failed for user \"quellar\"";
    QTest::newRow("a database that does not exist")
        << -1 << "nada" << "quellar-test" << "database \"nada\" does not exist";
    // Read as connection settings, this text would change the port and the user. The server must
    // instead report the whole of it as one unknown name.
    QTest::newRow("a database name is never read as connection settings")
        << -1 << "esus port=1 user=postgres" << "quellar-test"
        << "database \"esus port=1 user=postgres\" does not exist";
    QTest::newRow("nothing listens on the port")
        << int(ClosedLoopbackPort()) << "esus" << "quellar-test" << "Connection refused";
    // The fragment names only the port, so the row holds whether nothing listens there or a server
    // there turns the login away.
    QTest::newRow("port 0 stands for 5432")
        << 0 << "esus" << "quellar-test" << "port 5432 failed";
    // clang-format on
}

void TestConnection::refusedConnections()
{
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, password);
    QFETCH(QString, fragment);

    // -1 keeps the port that Configure set. 0 is passed on, since a row tests exactly that value.
    if (port >= 0)
        m_connection->SetPort(port);
    m_connection->SetDatabase(database);
    m_connection->SetPassword(password);

    const QString message = FailureOf<EDatabaseError>([this] { m_connection->Connect(); });
    QVERIFY2(message.startsWith(QStringLiteral("SQL Error: connection to server at \"127.0.0.1\"")),
             qPrintable(message));
    QVERIFY2(message.contains(fragment), qPrintable(message));
    // libpq ends its messages with a line feed, which must not reach the caller.
    QCOMPARE(message, message.trimmed());
    QVERIFY(!m_connection->Connected());
}

void TestConnection::aSilentServerEndsTheAttemptAtTheTimeOut_data()
{
    // The kind travels as an int and is cast back in the test, so the enumeration needs no
    // meta-type declaration.
    QTest::addColumn<int>("kind");
    QTest::newRow("a server that accepts and never answers") << int(SilentListener::Accepting);
    // Here not even the TCP connection comes about, while in the row above it does and only the
    // reply is missing. The time limit has to cover both stages.
    QTest::newRow("a host that drops the connection attempt") << int(SilentListener::DroppingConnects);
}

void TestConnection::aSilentServerEndsTheAttemptAtTheTimeOut()
{
    QFETCH(int, kind);
    const SilentListener silent(static_cast<SilentListener::Kind>(kind));
    m_connection->SetPort(silent.Port());
    m_connection->SetConnectTimeout(400);

    QElapsedTimer clock;
    clock.start();
    const QString message = FailureOf<EDatabaseError>([this] { m_connection->Connect(); });
    QCOMPARE(message, QStringLiteral("SQL Error: connection to server at \"127.0.0.1\", port %1 failed: "
                                     "timeout expired")
                          .arg(silent.Port()));
    // The limit was set to 400 ms. The bound of 10 s leaves room for a slow machine and still lies
    // below the default of 21 s, so it shows that the limit set here was the one that applied.
    QVERIFY2(clock.elapsed() < 10'000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_connection->Connected());
}

void TestConnection::theConnectTimeOutIsTwentyOneSeconds()
{
    QCOMPARE(TZConnection().ConnectTimeout(), 21'000);
}

void TestConnection::anInterruptAbandonsTheAttempt()
{
    const SilentListener silent(SilentListener::Accepting);
    m_connection->SetPort(silent.Port());
    std::thread interrupter([this] {
        // Gives Connect time to be waiting on the silent server, so that the interrupt meets an
        // attempt under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_connection->Interrupt();
    });
    bool aborted = false;
    try {
        m_connection->Connect();
    } catch (const EAbort&) {
        aborted = true;
    }
    // Joined before any check, because a failed QVERIFY returns from the slot and destroying a
    // thread that is still joinable ends the process.
    interrupter.join();
    QVERIFY(aborted);
    QVERIFY(!m_connection->Connected());
}

void TestConnection::anInterruptCancelsTheStatementAtTheServer()
{
    m_query->SQL().Clear();
    // Sleeps far longer than the 30 s allowed below, so a run that passes cannot have waited for
    // the statement to finish by itself.
    m_query->SQL().Add(QStringLiteral("select pg_sleep(60) as slept"));
    std::thread interrupter([this] {
        // Once the statement runs at the server.
        const QDeadlineTimer deadline(20'000);
        // Asks the server instead of guessing a delay. If the statement has not shown up after 20
        // s, the interrupt is sent all the same and the thread still ends.
        while (RunningStatements(*m_server) == 0 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_connection->Interrupt();
    });
    QElapsedTimer clock;
    clock.start();
    bool aborted = false;
    try {
        // Opening the query also opens the connection, which init left closed.
        m_query->Open();
    } catch (const EAbort&) {
        aborted = true;
    }
    interrupter.join();
    QVERIFY(aborted);
    QVERIFY2(clock.elapsed() < 30'000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_query->Active());
    // Shows that the statement ended at the server too and that the client did not merely stop
    // waiting for it.
    QCOMPARE(RunningStatements(*m_server), 0);
    // The session itself stays open, ready for the next statement.
    QVERIFY(m_connection->Connected());
    // The interrupt is withdrawn before the session is used again; the query after it must run to
    // its end.
    m_connection->ClearInterrupt();
    m_query->SQL().Clear();
    m_query->SQL().Add(QStringLiteral("select 7 as seven"));
    m_query->Open();
    QCOMPARE(m_query->FieldValues(QStringLiteral("seven")).toInt(), 7);
}

void TestConnection::emptyPasswordLeavesLibpqSourcesInForce()
{
    m_connection->SetPassword(QString());
    {
        // The variable is set only within this block. libpq reads it while connecting, so it is
        // needed no longer than the call to Connect.
        const ScopedEnvironment password({{"PGPASSWORD", m_server->Password().toUtf8()}});
        m_connection->Connect();
    }
    QVERIFY(m_connection->Connected());

    // Without this the next Connect would find the connection open and do nothing. The new attempt
    // has no password from either source, and the message must say so.
    m_connection->Disconnect();
    const QString message = FailureOf<EDatabaseError>([this] { m_connection->Connect(); });
    QVERIFY2(message.contains(QStringLiteral("no password supplied")), qPrintable(message));
}

void TestConnection::libraryAtItsLocationIsUsed()
{
    // The layout that "Conectar" expects: Lib/32 under the working directory.
    QTemporaryDir folder;
    // An empty location means that the library could not be placed, and the test stops there.
    const QString location = PlaceClientLibrary(folder.path());
    QVERIFY(!location.isEmpty());

    m_connection->SetLibraryLocation(location);
    m_connection->Connect();
    QVERIFY(m_connection->Connected());
}

// Three messages are told apart: no file, a file that does not load, and one that does not load
// because it is a 32-bit library. The last is the second message with a sentence added.
void TestConnection::unusableLibraryLocations_data()
{
    // clang-format off
    QTest::addColumn<QString>("fileContent"); // null: no file at the location
    QTest::addColumn<bool>("fake");
    QTest::addColumn<QString>("message");     // %1 stands for the location

    const QString notFound = QStringLiteral(
        "None of the dynamic libraries can be found or is not loadable: %1 !\n\r"
        "Use TZConnection.LibraryLocation if the location is invalid.");
    const QString notLoadable = QStringLiteral(
        "Client-Library %1 found but could not be loaded. Check compile-target and library compatibility!");

    QTest::newRow("no file at the location names the full path tried") << QString() << false << notFound;
    QTest::newRow("a file that is no library is found but not loadable")
        << QStringLiteral("not a library") << false << notLoadable;
    // The content stays null because the test takes the location of the built fake library and
    // writes no file.
    QTest::newRow("a library without libpq's functions is found but not loadable")
        << QString() << true << notLoadable;
    const QString thirtyTwoBit = notLoadable + QStringLiteral(" It is a 32-bit library; this program needs the 64-bit one.");
    // The literal is split after \x7f because E is a hex digit and would become part of the
    // escape. The bytes used here and in the next row all lie below 0x80, so the way through
    // Latin-1 text and back out as UTF-8 leaves them unchanged.
    QTest::newRow("a 32-bit ELF library left from an old installation says so")
        << QString::fromLatin1(QByteArray("\x7f" "ELF\x01\x01\x01", 7).append(QByteArray(64, '\0'))) << false << thirtyTwoBit;
    // The explicit lengths keep the zero bytes inside the literals; without a length a QByteArray
    // would stop at the first one.
    QTest::newRow("a 32-bit Windows DLL left in Lib\\32 says so")
        << QString::fromLatin1(QByteArray("MZ").append(QByteArray(0x3a, '\0')).append(QByteArray("\x40\0\0\0PE\0\0", 8)).append(QByteArray(20, '\0')).append(QByteArray("\x0b\x01", 2)).append(QByteArray(64, '\0'))) << false << thirtyTwoBit;
    // clang-format on
}

void TestConnection::unusableLibraryLocations()
{
    QFETCH(QString, fileContent);
    QFETCH(bool, fake);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QString location = folder.path() + QStringLiteral("/Lib/32/") + LibPq::BareName();
    if (fake) {
        location = QStringLiteral(QUELLAR_FAKE_CLIENT_LIBRARY);
    } else if (!fileContent.isNull()) {
        // Placed directly in the temporary folder, because Lib/32 does not exist there and opening
        // a file creates no folders.
        location = folder.path() + QStringLiteral("/") + LibPq::BareName();
        QFile file(location);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed at the end of this block, so its content is on disk before Connect
        // looks at it.
        file.write(fileContent.toUtf8());
    }
    const QString workingDirectory = QDir::currentPath();

    m_connection->SetLibraryLocation(location);
    QCOMPARE(FailureOf<EDatabaseError>([this] { m_connection->Connect(); }), message.arg(location));
    QVERIFY(!m_connection->Connected());
    QCOMPARE(QDir::currentPath(), workingDirectory);
}

// The two fake libraries report through environment variables as they load: one the working
// directory, the other the file it came from. The load still ends in an error, since the fake
// lacks most of libpq's functions, but by then both have reported.
void TestConnection::libraryFindsTheLibrariesBesideItWithoutMovingTheWorkingDirectory()
{
    // Copied where neither the build's search path nor the system's leads.
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Lib/32")));
    const QString library = folder.path() + QStringLiteral("/Lib/32/") + LibPq::BareName();
    const QString dependency = folder.path() + QStringLiteral("/Lib/32/")
        + QFileInfo(QStringLiteral(QUELLAR_FAKE_CLIENT_DEPENDENCY)).fileName();
    QVERIFY(QFile::copy(QStringLiteral(QUELLAR_FAKE_CLIENT_LIBRARY), library));
    QVERIFY(QFile::copy(QStringLiteral(QUELLAR_FAKE_CLIENT_DEPENDENCY), dependency));
    const QString workingDirectory = QDir::currentPath();
    // An earlier test may have loaded the fake library in this process, so old reports are removed
    // first.
    qunsetenv("QUELLAR_FAKE_LIBRARY_LOADED_IN");
    qunsetenv("QUELLAR_FAKE_DEPENDENCY_LOADED_FROM");

    // Another thread, as the window's, reads the working directory all through the load.
    std::atomic<bool> loading{true};
    QStringList seen;
    // Until the join only this thread touches the list, so it needs no lock; the flag is shared
    // and therefore atomic. The fake library sleeps 300 ms while loading, which gives the loop
    // time to catch even a brief change of directory.
    std::thread watcher([&] {
        while (loading) {
            const QString now = QDir::currentPath();
            if (now != workingDirectory && !seen.contains(now))
                seen << now;
        }
    });
    m_connection->SetLibraryLocation(library);
    const QString failure = FailureOf<EDatabaseError>([this] { m_connection->Connect(); });
    loading = false;
    watcher.join();

    QCOMPARE(failure,
             QStringLiteral("Client-Library %1 found but could not be loaded. Check compile-target and library "
                            "compatibility!")
                 .arg(library));
    QCOMPARE(qEnvironmentVariable("QUELLAR_FAKE_DEPENDENCY_LOADED_FROM"), dependency);
    QCOMPARE(qEnvironmentVariable("QUELLAR_FAKE_LIBRARY_LOADED_IN"), workingDirectory);
    QCOMPARE(seen, QStringList());
    QCOMPARE(QDir::currentPath(), workingDirectory);
}

void TestConnection::droppedConnectionCountsAsClosed()
{
    m_query->Open();
    QVERIFY(m_connection->Connected());
    // Closed while the server still runs, so that the next Open has to send its statement over the
    // connection about to be lost.
    m_query->Close();

    m_server->Stop();
    // The loss shows only when this statement is sent. The failure must also mark the connection
    // as closed, or later runs would go on using a dead session.
    const QString dropped = FailureOf<EDatabaseError>([this] { m_query->Open(); });
    QVERIFY2(dropped.startsWith(QStringLiteral("SQL Error: ")), qPrintable(dropped));
    QVERIFY(!m_connection->Connected());
    QVERIFY(!m_query->Active());

    // While the server is down each run tries afresh and is refused.
    const QString refused = FailureOf<EDatabaseError>([this] { m_query->Open(); });
    // A refusal can only come from a new connection attempt, which proves that the dead session
    // was not used again.
    QVERIFY2(refused.contains(QStringLiteral("Connection refused")), qPrintable(refused));

    m_server->Start();
    // No Connect is needed after the restart: opening the query restores the connection by itself.
    m_query->Open();
    QVERIFY(m_connection->Connected());
    QCOMPARE(m_query->RecordCount(), 1);
}

QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
