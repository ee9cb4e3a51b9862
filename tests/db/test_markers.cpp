/*
 * Checks TranslateMarkers, which replaces named markers such as :mes by PostgreSQL's numbered $1,
 * $2 and lists the names in the order of their numbers, so that the first name belongs to $1. Each
 * data row holds a statement, its expected translation and its names, and one test function
 * compares both results. Most rows are about places where a colon is no marker.
 */
#include "platform/db/SqlMarkers.h"

#include <QTest>

class TestMarkers : public QObject {
    Q_OBJECT

private slots:
    void translation_data();
    void translation();
};

void TestMarkers::translation_data()
{
    // clang-format off
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("translated");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("markers are numbered in order of first appearance")
        << "select :b, :a from t" << "select $1, $2 from t" << QStringList{"b", "a"};
    QTest::newRow("a name used again keeps its number")
        << "where m = :mes or n = :mes and y = :ano" << "where m = $1 or n = $1 and y = $2"
        << QStringList{"mes", "ano"};
    // The list keeps the spelling met first.
    QTest::newRow("a repeated name matches in any letter case")
        << "select :Mes, :MES" << "select $1, $1" << QStringList{"Mes"};
    QTest::newRow("a marker name ends at the first character that is no letter, digit or underscore")
        << "x=:p_1+:q2)" << "x=$1+$2)" << QStringList{"p_1", "q2"};
    QTest::newRow("a colon inside a quoted literal is text")
        << "select ':x', :y" << "select ':x', $1" << QStringList{"y"};
    QTest::newRow("a doubled quote stays inside its literal")
        << "select 'it''s :x', :y" << "select 'it''s :x', $1" << QStringList{"y"};
    // In SQL this reads 'a\', and the quote after the backslash closes the literal, so :x is
    // outside.
    QTest::newRow("a backslash ends no ordinary literal")
        << "select 'a\\', :x" << "select 'a\\', $1" << QStringList{"x"};
    // Here the backslash takes the quote with it, so the literal runs on past :x to the next
    // quote.
    QTest::newRow("a backslash escapes the quote of an E literal")
        << "select E'\\' :x', :y" << "select E'\\' :x', $1" << QStringList{"y"};
    // The E belongs to the word name, so the literal is an ordinary one and ends after the
    // backslash.
    QTest::newRow("a word ending in E before a literal makes no E literal")
        << "select name'\\', :x" << "select name'\\', $1" << QStringList{"x"};
    QTest::newRow("a colon inside a quoted identifier is text")
        << "select \":x\" from t where a = :y" << "select \":x\" from t where a = $1"
        << QStringList{"y"};
    QTest::newRow("a cast is no marker")
        << "select :v::text, a::int, b :: date" << "select $1::text, a::int, b :: date"
        << QStringList{"v"};
    QTest::newRow("comments hide markers, block comments nest")
        << "select 1 -- :x\n, :y /* :z /* :w */ :u */ , :t"
        << "select 1 -- :x\n, $1 /* :z /* :w */ :u */ , $2" << QStringList{"y", "t"};
    // The lone dollar sign does not close the second body; only the full $tag$ does.
    QTest::newRow("dollar-quoted bodies hide markers")
        << "select $$ :x $$, $tag$ :y $ $tag$, :z" << "select $$ :x $$, $tag$ :y $ $tag$, $1"
        << QStringList{"z"};
    QTest::newRow("a dollar sign inside a word quotes nothing")
        << "select a$b, :x, c$ from t" << "select a$b, $1, c$ from t" << QStringList{"x"};
    QTest::newRow("a colon before a digit or a blank stays")
        << "select a[1:2], b[ : 3]" << "select a[1:2], b[ : 3]" << QStringList{};
    QTest::newRow("a statement without markers comes back unchanged")
        << "select 1" << "select 1" << QStringList{};
    QTest::newRow("an unterminated literal hides the rest")
        << "select :a, 'b :c" << "select $1, 'b :c" << QStringList{"a"};
    // clang-format on
}

void TestMarkers::translation()
{
    QFETCH(QString, sql);
    QFETCH(QString, translated);
    QFETCH(QStringList, names);

    const TranslatedStatement statement = TranslateMarkers(sql);
    QCOMPARE(statement.sql, translated);
    QCOMPARE(statement.names, names);
}

QTEST_APPLESS_MAIN(TestMarkers)
#include "test_markers.moc"
