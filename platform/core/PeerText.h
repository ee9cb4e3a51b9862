#pragma once

#include <QString>

// A peer's text (an FTP server's reply, a database server's error) is data: before it reaches a
// message, a log or standard error, our secrets and its control characters are taken out.

// Registers a password, so that CleanPeerText masks it from now on. Empty texts are ignored.
// Safe from any thread.
void AddSecret(const QString& secret);

// Which line breaks of the text are the message's own and stay.
enum class PeerTextLayout {
    SingleLine,    // none
    Lines,         // every LF
    IndentedLines, // every LF, and a TAB right after one (libpq indents its hint lines so)
};

// The text with every registered secret replaced by "***" and every other control character
// (C0, DEL, C1: what a terminal takes for a command) replaced by '?'.
QString CleanPeerText(const QString& text, PeerTextLayout layout = PeerTextLayout::SingleLine);
