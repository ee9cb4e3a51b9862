// The database layer against a server that is hostile in one way at a time (HostilePgServer) and
// against a real one whose table another session holds locked: what reaches standard error and the
// messages, and how long each wait lasts at most.
#include "platform/core/PeerText.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/LibPq.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "tests/fixtures/db/HostilePgServer.h"
#include "tests/fixtures/db/PgTestServer.h"
#include "tests/support/FailureOf.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

// PointAt gives this password to the connection; the notice test then looks for it in standard
// error, where it must not appear.
const QString Secret = QStringLiteral("dbsecret-pw");

// Standard error of this process, into a file while the object lives.
class CapturedStandardError {
public:
    // The redirection works on descriptor 2 itself, so it also catches what libraries write there
    // without going through stderr.
    CapturedStandardError()
    {
        // The temporary file has no descriptor until it is opened, and dup2 below needs one.
        m_file.open();
        // Text still buffered from before belongs to the old standard error; without the flush it
        // would land in the file.
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~CapturedStandardError() { Restore(); }
    // Ends the capture and gives back what was written. A second call would return the same bytes,
    // as Restore then does nothing.
    QByteArray Take()
    {
        Restore();
        // The duplicated descriptor shares its offset with the file's own, which therefore stands
        // at the end of the written text; without the seek nothing would be read.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Runs from Take and again from the destructor. m_saved is the mark: at -1 there is nothing to
    // put back, so the second run neither redirects nor closes a descriptor twice.
    void Restore()
    {
        if (m_saved < 0)
            return;
        // Must come before dup2, while descriptor 2 still is the file, or the last buffered text
        // would miss the capture.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Only sets properties. Time-outs are left to the caller, and the connection is made by a later
// Connect or by the first Open of a query.
void PointAt(TZConnection& connection, quint16 port)
{
    connection.SetHostName(QStringLiteral("127.0.0.1"));
    connection.SetPort(port);
    connection.SetDatabase(QStringLiteral("esus"));
    connection.SetUser(QStringLiteral("quellar"));
    connection.SetPassword(Secret);
    connection.SetLibraryLocation(QStringLiteral(QUELLAR_TEST_LIBPQ));
}

void Select(TZQuery& query)
{
    query.SQL().Clear();
    query.SQL().Add(QStringLiteral("select c0, c1, c2, c3 from producao"));
}

// Raises the connection's interrupt after a while, from another thread, as the window does.
class LaterInterrupt {
public:
    // The thread keeps a reference to the connection, so the connection has to outlive this
    // object. The delay counts from construction.
    LaterInterrupt(TZConnection& connection, int ms)
        : m_thread([&connection, ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              connection.Interrupt();
          })
    {
    }
    // Joining waits out the rest of the delay even when the wait under test ended sooner, so
    // Interrupt never reaches a connection that is gone.
    ~LaterInterrupt() { m_thread.join(); }

private:
    std::thread m_thread;
};

} // namespace

class TestHostileDb : public QObject {
    Q_OBJECT

private slots:
    void noticesReachStandardErrorCleanedAndBounded();
    void aHugeErrorIsCutAndCleaned();
    void aHugeValueIsRefusedBeforeItIsCopied();
    void aDateBeforeTheCommonEraIsNotTakenForOne();
    void everyWaitEndsInTime_data();
    void everyWaitEndsInTime();
    void anAbandonedAttemptHoldsUpNeitherTheNextNorTheExit();
    void aLockedTableEndsAtTheStatementTimeOut();
};

void TestHostileDb::noticesReachStandardErrorCleanedAndBounded()
{
    HostilePgServer server(HostilePgServer::Mode::NoticeFlood);
    TZConnection connection;
    PointAt(connection, server.Port());
    TZQuery query(QStringLiteral("qr"), &connection);
    Select(query);
    // Starts before Open, which also makes the connection, so the notices of the login are
    // captured along with those of the statement.
    CapturedStandardError captured;
    query.Open();
    // Taken before the first check, so that standard error is back in place whichever check fails.
    const QByteArray err = captured.Take();
    QCOMPARE(query.RecordCount(), 2);
    // Shows that the server really sent a flood; with few notices the bounds below would hold
    // without any cutting.
    QVERIFY(server.NoticesSent() >= 200000);

    // The login's notices and the statement's, each at most the bound and a line saying so.
    const QList<QByteArray> lines = err.split('\n');
    // Two batches of at most MaxNoticeLines and one closing line each; the final 1 is the empty
    // piece that split gives after the last line break.
    QVERIFY2(lines.size() <= 2 * (MaxNoticeLines + 1) + 1, qPrintable(QString::number(lines.size())));
    // The 100 bytes for each batch leave room for its closing line.
    QVERIFY2(err.size() <= 2 * (MaxNoticeBytes + 100), qPrintable(QString::number(err.size())));
    QCOMPARE(lines.first(), QByteArray("WARNING:  senha recebida: *** ?]0;tomado??[2J"));
    QCOMPARE(err.count("(further notices of the database server left out)"), 2);
    QVERIFY(!err.contains(Secret.toUtf8()));
    QVERIFY(!err.contains('\x1b'));
    QVERIFY(!err.contains('\x07'));
    // The search minds letter case, so the lower-case "notices" of the closing lines does not
    // count as a match.
    QVERIFY(!err.contains("NOTICE"));
}

void TestHostileDb::aHugeErrorIsCutAndCleaned()
{
    HostilePgServer server(HostilePgServer::Mode::HugeError);
    TZConnection connection;
    PointAt(connection, server.Port());
    TZQuery query(QStringLiteral("qr"), &connection);
    Select(query);
    const QString message = FailureOf<ESqlError>([&] { query.Open(); });
    QVERIFY(message.startsWith(QStringLiteral("SQL Error: ERROR:  senha *** ?]0;tomado??[2J xxx")));
    QVERIFY(message.endsWith(QStringLiteral("xxx…")));
    // The bound is in bytes while size() counts UTF-16 units, which are never more than the UTF-8
    // bytes. The extra 20 cover "SQL Error: " with 11 characters and the ellipsis with 1.
    QVERIFY2(message.size() <= MaxServerErrorBytes + 20, qPrintable(QString::number(message.size())));
    // An error of the statement, however long, leaves the session usable.
    QVERIFY(connection.Connected());
}

void TestHostileDb::aHugeValueIsRefusedBeforeItIsCopied()
{
    HostilePgServer server(HostilePgServer::Mode::Rows,
                           {{25, 25, 1082, 20},
                            {{"ESF CENTRO", "ANA LIMA", "2018-03-05", "2"},
                             {"ESF CENTRO", HostilePgServer::HugeValue(MaxValueBytes + 1), "2018-03-05", "2"}}});
    TZConnection connection;
    PointAt(connection, server.Port());
    TZQuery query(QStringLiteral("qr"), &connection);
    Select(query);
    QCOMPARE(FailureOf<EDatabaseError>([&] { query.Open(); }),
             QStringLiteral("O servidor devolveu um valor grande demais: linha 2, coluna 2, 65537 bytes "
                            "(o limite é 65536)"));
    // The good first row is not kept either: the query stays closed as a whole.
    QVERIFY(!query.Active());
}

void TestHostileDb::aDateBeforeTheCommonEraIsNotTakenForOne()
{
    HostilePgServer server(HostilePgServer::Mode::Rows,
                           {{25, 25, 1082, 20}, {{"ESF CENTRO", "ANA LIMA", "0001-01-01 BC", "2"}}});
    TZConnection connection;
    PointAt(connection, server.Port());
    TZQuery query(QStringLiteral("qr"), &connection);
    Select(query);
    query.Open();
    // QDate has no year 0, so the year 1 BC is -1. Dropping the suffix would give QDate(1, 1, 1)
    // instead.
    QCOMPARE(query.Value(0, 2), QVariant(QDate(-1, 1, 1)));
}

// The order matters: everyWaitEndsInTime takes values up to ScramConnectInterrupted as waits for
// the login, and values from CancelNeverAnswered on as waits for a statement on an open
// connection.
enum Wait {
    ScramConnect,
    ScramConnectInterrupted,
    CancelNeverAnswered,
    StatementNeverAnswered,
};

void TestHostileDb::everyWaitEndsInTime_data()
{
    QTest::addColumn<int>("wait");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("withinMs");
    // The ellipsis stands for the port, which differs from run to run; the test compares the text
    // before and after it.
    QTest::newRow("SCRAM with 100 million iterations ends at the connect time-out")
        << int(ScramConnect) << "SQL Error: connection to server at \"127.0.0.1\", port … failed: timeout expired"
        << 3000;
    QTest::newRow("SCRAM with 100 million iterations ends at once when interrupted")
        << int(ScramConnectInterrupted) << "Operation aborted" << 2000;
    QTest::newRow("a cancel request that gets no answer is given up")
        << int(CancelNeverAnswered) << "Operation aborted" << CancelWaitMs + 2000;
    // Of this sum, 1000 is the QueryTimeout that the test sets and CancelWaitMs the longest wait
    // for the cancel request, which gets its turn only after the time-out.
    QTest::newRow("a statement that is never answered ends at the query time-out")
        << int(StatementNeverAnswered)
        << "O servidor do banco não terminou a consulta em 1 s (QueryTimeout); ela foi cancelada."
        << 1000 + 2000 + CancelWaitMs + 2000;
}

void TestHostileDb::everyWaitEndsInTime()
{
    QFETCH(int, wait);
    QFETCH(QString, message);
    QFETCH(int, withinMs);
    const HostilePgServer::Mode mode = wait <= ScramConnectInterrupted ? HostilePgServer::Mode::HugeScram
        : wait == CancelNeverAnswered                                  ? HostilePgServer::Mode::SilentCancel
                                                                       : HostilePgServer::Mode::SilentStatement;
    HostilePgServer server(mode);
    TZConnection connection;
    PointAt(connection, server.Port());
    connection.SetConnectTimeout(1000);
    if (wait == StatementNeverAnswered)
        connection.SetQueryTimeout(1000);
    TZQuery query(QStringLiteral("qr"), &connection);
    Select(query);
    // These rows log in before the clock starts, so only the statement and its cancelling are
    // timed.
    if (wait >= CancelNeverAnswered)
        connection.Connect();

    QElapsedTimer clock;
    clock.start();
    QString failure;
    {
        // Stays empty for the rows that end by a time-out. The block ends before the clock is
        // read, so the thread is joined and its 300 ms count in the elapsed time.
        std::optional<LaterInterrupt> interrupt;
        if (wait == ScramConnectInterrupted || wait == CancelNeverAnswered)
            interrupt.emplace(connection, 300);
        failure = FailureOf([&] { query.Open(); });
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < withinMs, qPrintable(QString::number(elapsed)));
    // Without an ellipsis, split gives one piece, which is first and last at once, so the failure
    // must both start and end with the whole message.
    const QStringList pieces = message.split(QStringLiteral("…"));
    QVERIFY2(failure.startsWith(pieces.first()) && failure.endsWith(pieces.last()), qPrintable(failure));
    QVERIFY(!query.Active());
    if (wait >= CancelNeverAnswered) {
        QCOMPARE(server.CancelRequests(), 1);
        // A session whose statement never ended is of no further use.
        QVERIFY(!connection.Connected());
    }
}

void TestHostileDb::anAbandonedAttemptHoldsUpNeitherTheNextNorTheExit()
{
    // The attempt that derives the key goes on for minutes on its own thread; the next one, to a
    // server that answers, is made at once, and a process that ends meanwhile ends at once too.
    HostilePgServer scram(HostilePgServer::Mode::HugeScram);
    HostilePgServer good(HostilePgServer::Mode::Rows);
    TZConnection connection;
    PointAt(connection, scram.Port());
    connection.SetConnectTimeout(500);
    // A failure text that is not empty means that Connect threw, here after the 500 ms time-out.
    QVERIFY(!FailureOf([&] { connection.Connect(); }).isEmpty());
    QElapsedTimer clock;
    clock.start();
    // The same object is used again, so state left by the abandoned attempt would show in the next
    // Connect.
    connection.SetPort(good.Port());
    connection.Connect();
    QVERIFY(connection.Connected());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    // The same in a process of its own, which exits while its attempt computes.
    QProcess child;
    // The child is this same program; main sees the argument and runs ExitDuringAnAttempt instead
    // of the tests.
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--exit-during-an-attempt"), QString::number(scram.Port())});
    clock.restart();
    child.start();
    // Longer than the 5 seconds checked below, so a child that is merely slow fails on its time
    // and one that hangs fails here.
    QVERIFY(child.waitForFinished(10'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // 0 says that the child's attempt failed as intended; had it connected, the code would be 1.
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void TestHostileDb::aLockedTableEndsAtTheStatementTimeOut()
{
    PgTestServer server;
    server.RunSql(QStringLiteral("create table test_locked (n int); grant all on test_locked to quellar;"));
    // Another session holds the table in an open transaction while it lives.
    const std::vector<std::pair<QByteArray, QByteArray>> login{
        {"host", server.Host().toUtf8()},
        {"port", QByteArray::number(server.Port())},
        {"dbname", server.Database().toUtf8()},
        {"user", server.User().toUtf8()},
        {"password", server.Password().toUtf8()},
    };
    PgConnection holder(LibPq::Load(QStringLiteral(QUELLAR_TEST_LIBPQ)), login);
    holder.PrepareAndRun("begin", {});
    // This mode conflicts even with a plain select. The lock lasts as long as the transaction,
    // which nothing here commits, so it is held until holder goes out of scope.
    holder.PrepareAndRun("lock table test_locked in access exclusive mode", {});

    TZConnection connection;
    server.Configure(connection);
    connection.SetLibraryLocation(QStringLiteral(QUELLAR_TEST_LIBPQ));
    connection.SetQueryTimeout(1000);
    TZQuery query(QStringLiteral("qr"), &connection);
    query.SQL().Add(QStringLiteral("select n from test_locked"));
    QElapsedTimer clock;
    clock.start();
    // The wording is the server's own: it cancelled the statement itself. That is why the session
    // is still connected below, unlike the one whose server never answers.
    QCOMPARE(FailureOf<ESqlError>([&] { query.Open(); }),
             QStringLiteral("SQL Error: ERROR:  canceling statement due to statement timeout"));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(connection.Connected());
}

// Exit code for the child process: 0 if the attempt fails, as it must against the slow login, and
// 1 if it connects.
int ExitDuringAnAttempt(quint16 port)
{
    TZConnection connection;
    PointAt(connection, port);
    connection.SetConnectTimeout(300);
    try {
        connection.Connect();
    } catch (const Exception&) {
        return 0;
    }
    return 1;
}

int main(int argc, char** argv)
{
    // As the program's own main: an attempt given up may still derive its key when it returns.
    if (argc == 3 && qstrcmp(argv[1], "--exit-during-an-attempt") == 0)
        return ExitStatusAfterClientWork(ExitDuringAnAttempt(quint16(QByteArray(argv[2]).toUInt())));
    int status = 0;
    {
        // The application and the test object live in this block so that they are destroyed before
        // ExitStatusAfterClientWork runs.
        QCoreApplication app(argc, argv);
        TestHostileDb test;
        status = QTest::qExec(&test, argc, argv);
    }
    return ExitStatusAfterClientWork(status);
}

#include "test_hostile_db.moc"
