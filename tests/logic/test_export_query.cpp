/*
 * Runs ExportReport over results of a real query and checks the exception's text, the file's
 * bytes, the folder's contents and the query's record number. One PgTestServer serves the whole
 * class, while each data row gets a connection and query of its own. The target file holds known
 * text before the export, so a row can tell a replaced file from an untouched one.
 */
#include "app/logic/ReportJob.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "tests/fixtures/db/PgTestServer.h"

#ifdef Q_OS_WIN
#include "tests/support/ScopedShortDate.h"
#endif

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// The export over the real query on a PostgreSQL server of the test's own.
class TestExportQuery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void resultRowsBecomeTheFile_data();
    void resultRowsBecomeTheFile();

private:
    std::unique_ptr<PgTestServer> m_server;
#ifdef Q_OS_WIN
    std::unique_ptr<ScopedShortDate> m_shortDate;
#endif
};

void TestExportQuery::initTestCase()
{
    m_server = std::make_unique<PgTestServer>();
#ifdef Q_OS_WIN
    m_shortDate = std::make_unique<ScopedShortDate>(L"dd/MM/yyyy");
#else
    // The expected content has day-first dates with slashes, so the locale is set before the first
    // query or export runs.
    qputenv("LC_ALL", "pt_BR.UTF-8");
#endif
}

void TestExportQuery::cleanupTestCase()
{
    m_server.reset();
#ifdef Q_OS_WIN
    m_shortDate.reset();
#endif
}

void TestExportQuery::resultRowsBecomeTheFile_data()
{
    QTest::addColumn<QString>("statement"); // empty: the query stays closed
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // Counts from 0, with -1 for no current row: a walk over two rows ends on 1, and a failure on
    // the third row leaves 2.
    QTest::addColumn<int>("recNo");
    // Literal values need no tables. 9000000000 does not fit in 32 bits, and the semicolon and
    // outer spaces must reach the file unquoted and untrimmed.
    const QString rows = QStringLiteral(
        "from (values ('EQUIPE SOL NASCENTE', 'CONCEIÇÃO EXEMPLO', date '2018-03-05', 7::int8),"
        "             ('EQUIPE;B', ' ANA ', date '2018-03-31', 9000000000::int8),"
        "             (null, 'SEM EQUIPE', date '2018-03-31', 1::int8)"
        "     ) t(no_equipe, no_pessoa_fisica, date, count)");
    // C7 and C3 are single bytes for Ç and Ã, so the file is not UTF-8.
    QTest::newRow("every row is a line in the result's order")
        << "select no_equipe, no_pessoa_fisica, date, count " + rows + " where no_equipe is not null order by 1"
        << QByteArray("05/03/2018;EQUIPE SOL NASCENTE;CONCEI\xC7\xC3O EXEMPLO;7\r\n"
                      "31/03/2018;EQUIPE;B; ANA ;9000000000\r\n")
        << QString() << 1;
    QTest::newRow("an empty result gives an empty file")
        << "select no_equipe, no_pessoa_fisica, date, count " + rows + " where false" << QByteArray() << QString() << -1;
    QTest::newRow("a null team stops the walk on its row and keeps the previous file")
        << "select no_equipe, no_pessoa_fisica, date, count " + rows + " order by 1 nulls last"
        << QByteArray("anterior\r\n") << "Could not convert variant of type (Null) into type (OleStr)" << 2;
    QTest::newRow("a missing column gives the query's message")
        << "select no_equipe, no_pessoa_fisica, date, count as total " + rows << QByteArray("anterior\r\n")
        << "qr: Field 'count' not found" << 0;
    QTest::newRow("a closed query touches no file")
        << QString() << QByteArray("anterior\r\n") << "qr: Cannot perform this operation on a closed dataset" << -1;
}

void TestExportQuery::resultRowsBecomeTheFile()
{
    QFETCH(QString, statement);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, recNo);

    TZConnection conexao;
    m_server->Configure(conexao);
    TZQuery qr(QStringLiteral("qr"), &conexao);
    if (!statement.isEmpty()) {
        qr.SQL().Add(statement);
        qr.Open();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relatorio.txt"));
    {
        // The block closes the file, so its bytes are written out before the export begins.
        QFile previous(path);
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("anterior\r\n");
    }

    QString failure;
    try {
        ExportReport(qr, path);
    } catch (const Exception& e) {
        failure = e.Message();
    }

    // An export without an exception leaves failure empty, which equals the empty message of the
    // successful rows.
    QCOMPARE(failure, message);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    // Hidden files are listed too, so a temporary file left beside the report fails the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"relatorio.txt"});
    QCOMPARE(qr.RecNo(), recNo);
}

QTEST_GUILESS_MAIN(TestExportQuery)
#include "test_export_query.moc"
