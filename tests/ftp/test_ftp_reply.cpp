/*
 * Checks how FTP replies are cut out of a byte stream, turned into text and read for a
 * passive-mode address. ParseAll feeds a stream to a new FtpReplyParser in pieces and lists what
 * comes out, so the same rows run with different cuts and show that the result does not depend on
 * how the network splits the data. LongReply builds replies of an exact number of lines and bytes,
 * to sit on the parser's bounds or one past them. The text and address tests call plain functions
 * and share no state with the rest.
 */
#include "platform/ftp/FtpReply.h"
#include "platform/ftp/IdExceptions.h"

#include <QtTest>

namespace {

// "code|line|line..." for each reply, so that a table row can name what it expects in one list.
QString Describe(const FtpReply& reply)
{
    // The code comes first and every line keeps its own, so a bare "200" gives "200|200" and a
    // two-line reply gives "220|220-a|220 b".
    return QString::number(reply.Code) + QLatin1Char('|') + reply.Lines.join(QLatin1Char('|'));
}

// Feeds the stream in pieces of chunkSize bytes (0: all at once), taking replies after each piece.
// Stops at the first invalid reply and says so in the last entry.
QStringList ParseAll(const QByteArray& stream, qsizetype chunkSize)
{
    FtpReplyParser parser;
    QStringList replies;
    const qsizetype step = chunkSize > 0 ? chunkSize : std::max<qsizetype>(1, stream.size());
    try {
        // A piece may end anywhere in a line: in pieces of 7, the 12 bytes of "220 Ready.\r\n"
        // come as "220 Rea" and "dy.\r\n". The last piece may be shorter, because mid() stops at
        // the end.
        for (qsizetype i = 0; i < stream.size(); i += step) {
            parser.Feed(stream.mid(i, step));
            // One piece can complete several replies, so the parser is drained before the next
            // Feed; a single TakeReply would leave the second reply of a read behind.
            while (std::optional<FtpReply> reply = parser.TakeReply())
                replies << Describe(*reply);
        }
    } catch (const EIdFTPProtocolError&) {
        replies << QStringLiteral("invalid");
    }
    return replies;
}

} // namespace

class TestFtpReply : public QObject {
    Q_OBJECT

private slots:
    void parserCutsStreamsIntoReplies_data();
    void parserCutsStreamsIntoReplies();
    void replyBoundsHold_data();
    void replyBoundsHold();
    void boundsAreCheckedBeforeALineIsKept();
    void replyTextDropsTheCodes_data();
    void replyTextDropsTheCodes();
    void pasvReplyGivesItsEndpoint_data();
    void pasvReplyGivesItsEndpoint();
};

void TestFtpReply::parserCutsStreamsIntoReplies_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("replies");

    QTest::newRow("a single-line reply")
        << QByteArray("220 Ready.\r\n") << QStringList{"220|220 Ready."};
    QTest::newRow("a bare code is a whole reply") << QByteArray("200\r\n") << QStringList{"200|200"};
    QTest::newRow("two replies in one read")
        << QByteArray("331 Password.\r\n230 Logged in.\r\n")
        << QStringList{"331|331 Password.", "230|230 Logged in."};
    QTest::newRow("a multi-line reply ends at its code and a blank")
        << QByteArray("230-Welcome\r\n230-Rules\r\n230 Logged in.\r\n")
        << QStringList{"230|230-Welcome|230-Rules|230 Logged in."};
    // Only the opening code followed by a blank ends the reply. Here 220 opens it, so "226 another
    // code" and even "220-more" are kept as lines, and "220 end" closes it.
    QTest::newRow("other codes and uncoded lines do not end a multi-line reply")
        << QByteArray("220-Hello\r\n 150 indented\r\n226 another code\r\nplain text\r\n220-more\r\n"
                      "220 end\r\n")
        << QStringList{"220|220-Hello| 150 indented|226 another code|plain text|220-more|220 end"};
    QTest::newRow("the code without a blank does not end a multi-line reply")
        << QByteArray("220-a\r\n220\r\n220 b\r\n") << QStringList{"220|220-a|220|220 b"};
    // No reply, but no error either: "220 almost" has no line end yet, so the parser must keep
    // waiting.
    QTest::newRow("a reply waits for its last line")
        << QByteArray("220-Hello\r\n220 almost") << QStringList{};
    QTest::newRow("a line feed alone ends a line")
        << QByteArray("220-a\n220 b\n") << QStringList{"220|220-a|220 b"};
    QTest::newRow("text is read as UTF-8")
        << QByteArray("550 Arquivo n\xc3\xa3o encontrado.\r\n")
        << QStringList{QStringLiteral("550|550 Arquivo não encontrado.")};
    QTest::newRow("a line without a code is invalid")
        << QByteArray("HTTP/1.1 400 Bad Request\r\n") << QStringList{"invalid"};
    QTest::newRow("a code of two digits is invalid") << QByteArray("22 Ready\r\n") << QStringList{"invalid"};
    QTest::newRow("a code glued to its text is invalid")
        << QByteArray("220Ready\r\n") << QStringList{"invalid"};
    QTest::newRow("a code outside 1xx to 5xx is invalid")
        << QByteArray("620 Ready\r\n") << QStringList{"invalid"};
    QTest::newRow("an empty line is invalid") << QByteArray("\r\n") << QStringList{"invalid"};
    // The length is given because the constructor would otherwise stop at the NUL: 7 bytes before
    // it, the NUL, "dy" and the line end make 12.
    QTest::newRow("a NUL is invalid")
        << QByteArray("220 Rea\0dy\r\n", 12) << QStringList{"invalid"};
    QTest::newRow("a NUL inside a multi-line reply is invalid")
        << QByteArray("220-a\r\nb\0\r\n220 c\r\n", 17) << QStringList{"invalid"};
    // Fed all at once, both lines are in the parser together, so it must hand out the good reply
    // before it reports the bad one.
    QTest::newRow("garbage after a good reply fails after it")
        << QByteArray("220 Ready.\r\n\x16\x03\x01\r\n") << QStringList{"220|220 Ready.", "invalid"};
    // There is no line feed anywhere, so the parser must give up on length alone instead of
    // gathering bytes for a line that never ends.
    QTest::newRow("an endless line is invalid")
        << QByteArray(FtpReplyParser::MaxLineLength + 10, 'x') << QStringList{"invalid"};
}

void TestFtpReply::parserCutsStreamsIntoReplies()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, replies);
    QCOMPARE(ParseAll(stream, 0), replies);
    QCOMPARE(ParseAll(stream, 1), replies);
    QCOMPARE(ParseAll(stream, 7), replies);
}

namespace {

// A multi-line reply of lines lines in all (first and last included), each inner line padded so
// that the reply holds bytes bytes with its line ends.
QByteArray LongReply(qsizetype lines, qsizetype bytes)
{
    // These two lines take 15 and 9 bytes, so LongReply(40, n) spreads n - 24 bytes over 38 inner
    // lines. Each inner line needs at least 3 bytes.
    const QByteArray first = "211-Features:\r\n";
    const QByteArray last = "211 End\r\n";
    const qsizetype inner = lines - 2;
    qsizetype left = bytes - first.size() - last.size();
    QByteArray stream = first;
    for (qsizetype i = 0; i < inner; ++i) {
        // Dividing what is left by the lines left passes the rounding remainder on to later lines:
        // 100 bytes over 3 lines become 33, 33 and 34, so the total is exact.
        const qsizetype size = left / (inner - i); // spread evenly, line ends included
        // The 3 bytes are the leading blank and the CR LF. The blank keeps an inner line from
        // looking like the coded last line.
        stream += " " + QByteArray(size - 3, 'x') + "\r\n";
        left -= size;
    }
    return stream + last;
}

} // namespace

void TestFtpReply::replyBoundsHold_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("valid");
    constexpr qsizetype lines = FtpReplyParser::MaxReplyLines;
    constexpr qsizetype bytes = FtpReplyParser::MaxReplyBytes;

    QTest::newRow("a reply of the most lines is read") << LongReply(lines, 20000) << true;
    QTest::newRow("one line more is an invalid reply") << LongReply(lines + 1, 20000) << false;
    QTest::newRow("a reply of the most bytes is read") << LongReply(40, bytes) << true;
    QTest::newRow("one byte more is an invalid reply") << LongReply(40, bytes + 1) << false;
    // 13 bytes and then 5000 lines of 7 make 35,013 bytes without a "220 " line, so the error has
    // to come from a bound and not from a last line.
    QTest::newRow("a reply that never ends is invalid before it is complete")
        << "220-Welcome\r\n" + QByteArray("220-x\r\n").repeated(5000) << false;
}

void TestFtpReply::replyBoundsHold()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, valid);
    const QStringList replies = ParseAll(stream, 1000);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0] != u"invalid", valid);
}

void TestFtpReply::boundsAreCheckedBeforeALineIsKept()
{
    // However the stream is cut, the unfinished reply never holds more than the bound.
    FtpReplyParser parser;
    // 60,003 bytes with the line end; 100 of them would be about 6 MB, so the loop must end in the
    // exception and not run out.
    const QByteArray line = " " + QByteArray(60000, 'x') + "\r\n";
    parser.Feed("220-Welcome\r\n");
    QVERIFY(!parser.TakeReply());
    try {
        for (int i = 0; i < 100; ++i) {
            parser.Feed(line);
            QVERIFY(!parser.TakeReply());
            QVERIFY(parser.PendingBytes() <= FtpReplyParser::MaxReplyBytes);
        }
        QFAIL("the endless reply was taken as valid");
    } catch (const EIdFTPProtocolError& e) {
        QCOMPARE(e.Message(), QStringLiteral("The server sent an invalid FTP reply: \"220-Welcome\""));
    }
}

void TestFtpReply::replyTextDropsTheCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("text");
    QTest::newRow("a single line loses its code and ends in a line break")
        << 530 << QStringList{"530 Login incorrect."} << "Login incorrect.\n";
    QTest::newRow("every coded line of a multi-line reply loses its code")
        << 550 << QStringList{"550-No such", "550 directory."} << "No such\ndirectory.\n";
    // A code is cut only where it starts the line; " 200 inside" starts with a blank and keeps its
    // digits.
    QTest::newRow("uncoded inner lines stay as they are")
        << 230 << QStringList{"230-Hello", " 200 inside", "230 Done"} << "Hello\n 200 inside\nDone\n";
    QTest::newRow("a bare code leaves an empty line") << 200 << QStringList{"200"} << "\n";
}

void TestFtpReply::replyTextDropsTheCodes()
{
    QFETCH(int, code);
    QFETCH(QStringList, lines);
    QFETCH(QString, text);
    QCOMPARE(ReplyText(FtpReply{code, lines}), text);
}

void TestFtpReply::pasvReplyGivesItsEndpoint_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: no endpoint
    QTest::addColumn<int>("port");

    // The last two numbers are the port's high and low byte: 195 * 256 + 80 = 50000.
    QTest::newRow("the usual bracketed form") << "Entering Passive Mode (127,0,0,1,195,80)."
                                              << "127.0.0.1" << 50000;
    QTest::newRow("no brackets") << "Entering Passive Mode =10,1,2,3,4,1" << "10.1.2.3" << 1025;
    QTest::newRow("blanks around the commas") << "Passive (127, 0, 0, 1, 0, 21)" << "127.0.0.1" << 21;
    // The lone 2 is not the start of the address, since the six numbers must be joined by commas.
    // 255 * 256 + 255 gives the highest port, 65535.
    QTest::newRow("a number in the words before the group")
        << "Mode 2 on: 192,168,0,9,255,255" << "192.168.0.9" << 65535;
    QTest::newRow("the lowest port") << "(0,0,0,0,0,1)" << "0.0.0.0" << 1;
    QTest::newRow("no numbers") << "Entering Passive Mode." << "" << 0;
    QTest::newRow("five numbers") << "Entering Passive Mode (127,0,0,1,195)." << "" << 0;
    // Taken as a high byte, 256 would give 256 * 256 + 1 = 65537, which no 16-bit port can hold.
    QTest::newRow("a number above 255") << "(127,0,0,1,256,1)" << "" << 0;
    QTest::newRow("an address number above 255") << "(300,0,0,1,4,1)" << "" << 0;
    // Twenty digits are more than a 64-bit integer holds, so the number must be refused and not
    // wrapped into range.
    QTest::newRow("a very long number") << "(127,0,0,1,4,99999999999999999999)" << "" << 0;
    QTest::newRow("port zero") << "(127,0,0,1,0,0)" << "" << 0;
    QTest::newRow("a negative number") << "(127,0,0,1,-4,1)" << "" << 0;
    QTest::newRow("an empty text") << "" << "" << 0;
    // clang-format on
}

void TestFtpReply::pasvReplyGivesItsEndpoint()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    const std::optional<PassiveEndpoint> endpoint = ParsePasvReply(text);
    // Rows without an endpoint give port 0 only to fill the column; it is not compared, because
    // the test returns before reading the empty optional.
    QCOMPARE(endpoint.has_value(), !address.isEmpty());
    if (!endpoint)
        return;
    const auto& a = endpoint->Address;
    QCOMPARE(QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]), address);
    QCOMPARE(int(endpoint->Port), port);
}

QTEST_APPLESS_MAIN(TestFtpReply)
#include "test_ftp_reply.moc"
