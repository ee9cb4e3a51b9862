/*
 * Checks ClientTextCodec, which turns a QString into the bytes of a named client encoding and
 * back. The data rows pair a text with its exact bytes, and roundTrip compares both directions.
 * unmappableCharacters compares encoding alone, since the question mark that replaces a character
 * cannot be turned back into it. A name that cannot be converted must already throw in the
 * constructor.
 */
#include "platform/db/ClientEncoding.h"
#include "platform/db/DatabaseError.h"

#include <QTest>

class TestEncoding : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void unmappableCharacters_data();
    void unmappableCharacters();
    void unknownEncodingIsRefused();
};

void TestEncoding::roundTrip_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("UTF8 carries every character")
        << "UTF8" << QString::fromUtf8("São – €") << QByteArray("S\xc3\xa3o \xe2\x80\x93 \xe2\x82\xac");
    // A hex escape takes in every hex digit that follows it, so \xc3 ends here only because O is
    // none. A text with a letter from A to F after the byte would need a split literal.
    QTest::newRow("LATIN1 is one byte a character")
        << "LATIN1" << QString::fromUtf8("SÃO JOSÉ") << QByteArray("S\xc3O JOS\xc9");
    QTest::newRow("SQL_ASCII reads and writes bytes as Latin-1")
        << "SQL_ASCII" << QString::fromUtf8("Conceição") << QByteArray("Concei\xe7\xe3o");
    QTest::newRow("WIN1252 maps its 0x80 to 0x9F range")
        << "WIN1252" << QString::fromUtf8("€ – “ok” Š") << QByteArray("\x80 \x96 \x93ok\x94 \x8a");
    QTest::newRow("WIN1252 keeps Latin-1 above 0x9F")
        << "WIN1252" << QString::fromUtf8("Água ÿ") << QByteArray("\xc1gua \xff");
    QTest::newRow("WIN1251 goes through the system's converters")
        << "WIN1251" << QString::fromUtf8("Жук") << QByteArray("\xc6\xf3\xea");
}

void TestEncoding::roundTrip()
{
    QFETCH(QString, encoding);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    const ClientTextCodec codec(encoding);
    QCOMPARE(codec.Encode(text), bytes);
    QCOMPARE(codec.Decode(bytes), text);
}

void TestEncoding::unmappableCharacters_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // The euro sign takes three bytes in UTF-8 but is one character, so exactly one question mark
    // is expected.
    QTest::newRow("LATIN1 has no euro sign") << "LATIN1" << QString::fromUtf8("5 €") << QByteArray("5 ?");
    QTest::newRow("WIN1252 has no Cyrillic") << "WIN1252" << QString::fromUtf8("Ж") << QByteArray("?");
}

void TestEncoding::unmappableCharacters()
{
    QFETCH(QString, encoding);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(ClientTextCodec(encoding).Encode(text), bytes);
}

void TestEncoding::unknownEncodingIsRefused()
{
    try {
        ClientTextCodec codec(QStringLiteral("MULE_INTERNAL"));
        // Reached only if the constructor did not throw.
        QFAIL("MULE_INTERNAL was accepted");
    } catch (const EDatabaseError& error) {
        QCOMPARE(error.Message(), QStringLiteral("The client encoding MULE_INTERNAL cannot be converted"));
    }
}

QTEST_APPLESS_MAIN(TestEncoding)
#include "test_encoding.moc"
