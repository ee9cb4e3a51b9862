#include "fuzz/Properties.h"

#include "platform/core/Exception.h"
#include "platform/ftp/FtpReply.h"

#include <QList>

#include <algorithm>

namespace {

// What a parser made of a whole stream: the replies taken before it gave up, and why it did.
// After an error the parser is of no further use, so its count of lines is compared only
// without one.
struct Outcome {
    QList<FtpReply> replies;
    QString error;
    qsizetype linesCompleted = 0;
    qsizetype mostPendingLines = 0; // the most the unfinished reply ever held
    qsizetype mostPendingBytes = 0;
};

bool operator==(const Outcome& a, const Outcome& b)
{
    if (a.replies.size() != b.replies.size() || a.error != b.error)
        return false;
    for (qsizetype i = 0; i < a.replies.size(); ++i) {
        if (a.replies[i].Code != b.replies[i].Code || a.replies[i].Lines != b.replies[i].Lines)
            return false;
    }
    return !a.error.isEmpty() || a.linesCompleted == b.linesCompleted;
}

QString Shortened(const QString& text)
{
    return text.size() <= 100 ? text : text.left(60) + QStringLiteral("...(%1 characters)").arg(text.size());
}

QString Describe(const Outcome& outcome)
{
    QStringList parts;
    for (const FtpReply& reply : outcome.replies) {
        QStringList lines;
        for (const QString& line : reply.Lines)
            lines << Shortened(line);
        parts << QString::number(reply.Code) + QLatin1Char('|') + lines.join(QLatin1Char('|'));
    }
    if (!outcome.error.isEmpty())
        parts << QStringLiteral("error: ") + outcome.error;
    else
        parts << QStringLiteral("lines completed: %1").arg(outcome.linesCompleted);
    return parts.join(QStringLiteral("; "));
}

// Feeds the stream in pieces of the sizes that nextSize gives, taking every complete reply after
// each piece, as the client does after each read.
template <typename NextSize>
Outcome Parse(const char* stream, qsizetype size, NextSize nextSize)
{
    Outcome outcome;
    FtpReplyParser parser;
    try {
        for (qsizetype fed = 0; fed < size;) {
            const qsizetype piece = std::clamp<qsizetype>(nextSize(fed), 1, size - fed);
            parser.Feed(stream + fed, piece);
            fed += piece;
            while (std::optional<FtpReply> reply = parser.TakeReply())
                outcome.replies << *reply;
            outcome.mostPendingLines = std::max(outcome.mostPendingLines, parser.PendingLines());
            outcome.mostPendingBytes = std::max(outcome.mostPendingBytes, parser.PendingBytes());
        }
    } catch (const Exception& error) {
        outcome.error = error.Message();
    }
    outcome.linesCompleted = parser.LinesCompleted();
    return outcome;
}

bool StartsWithCode(const QString& line, int code, QChar after)
{
    return line.size() >= 4 && line.left(3) == QString::number(code) && line[3] == after;
}

// A reply as the protocol shapes it: a code of 1xx to 5xx opening the first line; one line
// with the code alone or followed by a blank, or a first line with a hyphen and a last line
// with the code and a blank that no line before it has.
QString ShapeFault(const FtpReply& reply)
{
    if (reply.Code < 100 || reply.Code > 599 || reply.Lines.isEmpty())
        return QStringLiteral("a reply with code %1 and %2 lines").arg(reply.Code).arg(reply.Lines.size());
    const QString& first = reply.Lines.first();
    if (reply.Lines.size() == 1) {
        if (first == QString::number(reply.Code) || StartsWithCode(first, reply.Code, QLatin1Char(' ')))
            return {};
        return QStringLiteral("a single-line reply \"%1\" under code %2").arg(Shortened(first), QString::number(reply.Code));
    }
    if (!StartsWithCode(first, reply.Code, QLatin1Char('-')))
        return QStringLiteral("a multi-line reply opened by \"%1\" under code %2").arg(Shortened(first), QString::number(reply.Code));
    for (qsizetype i = 1; i + 1 < reply.Lines.size(); ++i) {
        if (StartsWithCode(reply.Lines[i], reply.Code, QLatin1Char(' ')))
            return QStringLiteral("a multi-line reply that goes on after its closing line \"%1\"").arg(Shortened(reply.Lines[i]));
    }
    if (!StartsWithCode(reply.Lines.last(), reply.Code, QLatin1Char(' ')))
        return QStringLiteral("a multi-line reply closed by \"%1\"").arg(Shortened(reply.Lines.last()));
    return {};
}

// The stream's lines as a reader sees them: cut at each LF, one CR before it dropped. Only lines
// whose LF has arrived count. sizes gets each line's bytes with its line end.
QStringList CompleteLines(const QByteArray& stream, QList<qsizetype>* sizes = nullptr)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype end = stream.indexOf('\n'); end >= 0; end = stream.indexOf('\n', start)) {
        QByteArray line = stream.mid(start, end - start);
        if (sizes)
            *sizes << end + 1 - start;
        if (line.endsWith('\r'))
            line.chop(1);
        lines << QString::fromUtf8(line);
        start = end + 1;
    }
    return lines;
}

// The stream, and where the run of 'x' put into its first line lies (empty without one).
struct Stream {
    QByteArray bytes;
    qsizetype padStart = 0;
    qsizetype padEnd = 0;
};

Stream StreamOf(const QByteArray& input)
{
    Stream stream{input.mid(1)};
    const quint8 flags = input.isEmpty() ? 0 : quint8(input[0]);
    if ((flags & 7) == 7) {
        qsizetype end = stream.bytes.indexOf('\n');
        if (end < 0)
            end = stream.bytes.size();
        const qsizetype wanted = FtpReplyParser::MaxLineLength - 3 + ((flags >> 3) & 7);
        if (end < wanted) {
            stream.padStart = std::min<qsizetype>(4, end);
            stream.padEnd = stream.padStart + wanted - end;
            stream.bytes.insert(stream.padStart, QByteArray(wanted - end, 'x'));
        }
    } else if ((flags & 7) == 6 && stream.bytes.contains('\n')) {
        // Repeated until it holds more lines or bytes than one reply may, so that the bounds of a
        // reply are reached from a short input.
        const QByteArray once = stream.bytes;
        const qsizetype lines = once.count('\n');
        for (qsizetype held = lines; held <= FtpReplyParser::MaxReplyLines
             && stream.bytes.size() <= FtpReplyParser::MaxReplyBytes;
             held += lines)
            stream.bytes += once;
    }
    return stream;
}

} // namespace

QString ReplyStreamFault(const QByteArray& input)
{
    const Stream stream = StreamOf(input);
    const char* bytes = stream.bytes.constData();
    const qsizetype size = stream.bytes.size();

    // Cuts inside the padding show nothing new and would make each run slow.
    const auto pastPadding = [&](qsizetype fed, qsizetype piece) {
        return fed + piece > stream.padStart && fed + piece < stream.padEnd ? stream.padEnd - fed : piece;
    };
    const Outcome whole = Parse(bytes, size, [&](qsizetype) { return size; });
    const Outcome bytewise = Parse(bytes, size, [&](qsizetype fed) { return pastPadding(fed, 1); });
    // Piece sizes from the input itself, so that the fuzzer steers where the cuts fall.
    qsizetype next = 0;
    const Outcome chunked = Parse(bytes, size, [&](qsizetype fed) {
        const quint8 b = input.isEmpty() ? 0 : quint8(input[next++ % input.size()]);
        return pastPadding(fed, qsizetype(b & 0x7f) * ((b & 0x80) ? 64 : 1));
    });

    if (!(bytewise == whole))
        return QStringLiteral("fed whole: %1\nfed byte by byte: %2").arg(Describe(whole), Describe(bytewise));
    if (!(chunked == whole))
        return QStringLiteral("fed whole: %1\nfed in chunks: %2").arg(Describe(whole), Describe(chunked));

    for (const Outcome* outcome : {&whole, &bytewise, &chunked}) {
        if (outcome->mostPendingLines > FtpReplyParser::MaxReplyLines
            || outcome->mostPendingBytes > FtpReplyParser::MaxReplyBytes)
            return QStringLiteral("an unfinished reply grew to %1 lines and %2 bytes")
                .arg(outcome->mostPendingLines)
                .arg(outcome->mostPendingBytes);
    }

    QList<qsizetype> sizes;
    const QStringList lines = CompleteLines(stream.bytes, &sizes);
    qsizetype consumed = 0;
    for (const FtpReply& reply : whole.replies) {
        if (const QString fault = ShapeFault(reply); !fault.isEmpty())
            return fault;
        qsizetype bytes = 0;
        for (const QString& line : reply.Lines) {
            if (consumed >= lines.size() || lines[consumed] != line)
                return QStringLiteral("reply line %1 \"%2\" is not the stream's line \"%3\"")
                    .arg(QString::number(consumed), Shortened(line), consumed < lines.size() ? Shortened(lines[consumed]) : QStringLiteral("(none)"));
            bytes += sizes[consumed];
            ++consumed;
        }
        if (reply.Lines.size() > FtpReplyParser::MaxReplyLines || bytes > FtpReplyParser::MaxReplyBytes)
            return QStringLiteral("a reply of %1 lines and %2 bytes was taken").arg(reply.Lines.size()).arg(bytes);
    }
    if (whole.linesCompleted > lines.size() || (whole.error.isEmpty() && whole.linesCompleted != lines.size()))
        return QStringLiteral("%1 lines completed of a stream with %2").arg(whole.linesCompleted).arg(lines.size());
    return {};
}
