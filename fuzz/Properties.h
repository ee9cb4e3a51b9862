#pragma once

#include <QByteArray>
#include <QString>

// Checks on the parsers of outside input, run by the fuzz targets and by the replay of what they
// found. Each takes any bytes and returns an empty text when the parser keeps its promises, else a
// description of the broken one.

// The bytes after the first are a control connection's stream. The stream is fed whole, one byte
// at a time and in chunks of varying size (drawn from the input), taking replies after each feed:
// the outcomes must agree, and the lines of the replies taken must be the input's first lines.
// When the first byte's bits 0 to 2 are all set (one input in eight, as such runs are slow), the
// stream's first line is first lengthened with 'x' to a few bytes around the line length limit
// (bits 3 to 5 pick which); when they are 6, the stream is repeated until it holds more lines or
// bytes than one reply may. Whatever the input, no reply taken and no unfinished reply ever holds
// more than those bounds.
QString ReplyStreamFault(const QByteArray& input);

// The input, read as UTF-8, is scanned as the text of a 227 reply; then a group made of its first
// six bytes, written as bits of the seventh byte say, is put after the rest of the input with its
// digits taken out, and the scan must find exactly that group.
QString PasvReplyFault(const QByteArray& input);

// The input, read as UTF-8, is a statement whose markers are translated: the result must be the
// input with each marker replaced by its number, the same name getting the same number, numbers
// counting up from 1 in order of first appearance.
QString MarkerFault(const QByteArray& input);
