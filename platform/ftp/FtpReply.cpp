#include "platform/ftp/FtpReply.h"

#include "platform/core/PeerText.h"
#include "platform/ftp/IdExceptions.h"

#include <algorithm>
#include <utility>

namespace {

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The code at the front of a line that opens a reply, or 0. RFC 959 codes start with 1 to 5.
int LeadingCode(const QByteArray& line)
{
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsAsciiDigit(line[1])
        || !IsAsciiDigit(line[2]))
        return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Enough of an offending line to recognise what answered (an HTTP server, a banner), cleaned
// before it is cut, so that a password the server echoes is masked whole.
QString Excerpt(const QByteArray& line)
{
    return CleanPeerText(QString::fromUtf8(line)).left(60);
}

[[noreturn]] void Garbage(const QByteArray& line)
{
    throw EIdFTPProtocolError(
        QStringLiteral("The server sent an invalid FTP reply: \"%1\"").arg(Excerpt(line)));
}

} // namespace

QString ReplyText(const FtpReply& reply)
{
    const QString code = QString::number(reply.Code);
    QString text;
    for (const QString& line : reply.Lines) {
        const bool coded = line.startsWith(code)
            && (line.size() == 3 || line[3] == QLatin1Char(' ') || line[3] == QLatin1Char('-'));
        text += coded ? line.mid(4) : line;
        text += QLatin1Char('\n');
    }
    return text;
}

void FtpReplyParser::Feed(const char* data, qsizetype size)
{
    m_buffer.append(data, size);
}

std::optional<FtpReply> FtpReplyParser::TakeReply()
{
    qsizetype start = 0;
    std::optional<FtpReply> complete;
    while (!complete) {
        const qsizetype end = m_buffer.indexOf('\n', std::max(start, m_scanned));
        if (end < 0) {
            m_scanned = m_buffer.size();
            // The line's CR may still be in the buffer: a line of the longest length is only
            // too long once a byte beyond its CR has arrived, however the bytes were split.
            if (m_buffer.size() - start > MaxLineLength + 1)
                Garbage(m_buffer.mid(start, MaxLineLength + 2));
            break;
        }
        QByteArray line = m_buffer.mid(start, end - start);
        const qsizetype received = end + 1 - start;
        start = end + 1;
        ++m_linesCompleted;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxLineLength || line.contains('\0'))
            Garbage(line);
        // The bound is checked before the line is kept, so that no reply ever holds more.
        if (m_pending.Code != 0
            && (m_pending.Lines.size() >= MaxReplyLines || m_pendingBytes + received > MaxReplyBytes))
            Garbage(m_pending.Lines.first().toUtf8());
        m_pendingBytes += received;

        if (m_pending.Code == 0) {
            const int code = LeadingCode(line);
            if (code == 0)
                Garbage(line);
            m_pending.Code = code;
            m_pending.Lines << QString::fromUtf8(line);
            if (line.size() <= 3 || line[3] == ' ')
                complete = TakePending();
        } else {
            // Inside a multi-line reply any text may stand, even other codes; only the code of
            // the first line followed by a blank closes it.
            m_pending.Lines << QString::fromUtf8(line);
            if (line.size() >= 4 && line[3] == ' ' && LeadingCode(line) == m_pending.Code)
                complete = TakePending();
        }
    }
    m_buffer.remove(0, start);
    m_scanned = std::max<qsizetype>(0, m_scanned - start);
    return complete;
}

FtpReply FtpReplyParser::TakePending()
{
    m_pendingBytes = 0;
    return std::exchange(m_pending, FtpReply{});
}

namespace {

// Reads "n,n,n,n,n,n" at position i, blanks allowed around the commas. Values above 255 are kept
// as 256 so that the range check sees them.
bool ReadSixNumbers(const QString& text, qsizetype i, std::array<int, 6>& numbers)
{
    const auto skipBlanks = [&]() {
        while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
            ++i;
    };
    for (int n = 0; n < 6; ++n) {
        if (n > 0) {
            skipBlanks();
            if (i >= text.size() || text[i] != QLatin1Char(','))
                return false;
            ++i;
            skipBlanks();
        }
        if (i >= text.size() || !IsAsciiDigit(text[i]))
            return false;
        int value = 0;
        while (i < text.size() && IsAsciiDigit(text[i])) {
            value = std::min(256, value * 10 + (text[i].unicode() - '0'));
            ++i;
        }
        numbers[n] = value;
    }
    return true;
}

} // namespace

std::optional<PassiveEndpoint> ParsePasvReply(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsAsciiDigit(text[i]) || (i > 0 && IsAsciiDigit(text[i - 1])))
            continue;
        std::array<int, 6> numbers{};
        if (!ReadSixNumbers(text, i, numbers))
            continue;
        for (int value : numbers) {
            if (value > 255)
                return std::nullopt;
        }
        PassiveEndpoint endpoint;
        for (int n = 0; n < 4; ++n)
            endpoint.Address[n] = static_cast<quint8>(numbers[n]);
        endpoint.Port = static_cast<quint16>(numbers[4] * 256 + numbers[5]);
        if (endpoint.Port == 0)
            return std::nullopt;
        return endpoint;
    }
    return std::nullopt;
}
