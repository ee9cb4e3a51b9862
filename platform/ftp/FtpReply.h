#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// One complete reply of an FTP server.
struct FtpReply {
    int Code = 0;
    QStringList Lines; // every line as received, without its line end
};

// The reply as the user is shown it: each line without a leading reply code, each followed by a
// line break.
QString ReplyText(const FtpReply& reply);

// Cuts the bytes of a control connection into complete replies. No socket inside: bytes go in
// with Feed(), whole replies come out of TakeReply(). A multi-line reply ("123-...") ends only at
// a line that starts with the same code and a blank. One reply holds at most MaxReplyLines lines
// and MaxReplyBytes bytes (line ends included), so that a server that never ends its reply cannot
// fill the memory.
class FtpReplyParser {
public:
    static constexpr qsizetype MaxLineLength = 65536;
    static constexpr qsizetype MaxReplyLines = 1000;
    static constexpr qsizetype MaxReplyBytes = 1024 * 1024;

    void Feed(const char* data, qsizetype size);
    void Feed(const QByteArray& data) { Feed(data.constData(), data.size()); }

    // The next complete reply, or nothing while its last line has not arrived. Throws
    // EIdFTPProtocolError for bytes that are no FTP reply (a line without a code, a NUL, a line
    // longer than MaxLineLength, a reply past MaxReplyLines or MaxReplyBytes); the parser is of
    // no further use then.
    std::optional<FtpReply> TakeReply();

    // How many lines have ended so far.
    qsizetype LinesCompleted() const noexcept { return m_linesCompleted; }
    // What the reply not yet complete holds so far: lines, and bytes with their line ends.
    qsizetype PendingLines() const noexcept { return m_pending.Lines.size(); }
    qsizetype PendingBytes() const noexcept { return m_pendingBytes; }

    // Whether bytes beyond the replies taken so far have arrived.
    bool HasBufferedBytes() const noexcept { return !m_buffer.isEmpty(); }

private:
    FtpReply TakePending();

    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes at the front of m_buffer already known to hold no LF
    qsizetype m_linesCompleted = 0;
    FtpReply m_pending; // the lines so far of a multi-line reply; Code 0 between replies
    qsizetype m_pendingBytes = 0;
};

// The endpoint named in a reply to PASV.
struct PassiveEndpoint {
    std::array<quint8, 4> Address{};
    quint16 Port = 0;
};

// Finds "h1,h2,h3,h4,p1,p2" anywhere in the text of a 227 reply (servers differ on the brackets
// and words around it). Nothing when no such group is there, a number exceeds 255 or the port is
// 0. Callers connect to the control connection's peer and use only the port.
std::optional<PassiveEndpoint> ParsePasvReply(const QString& text);
