/*
 * Turns the text into UTF-8 and sends it through the C stream, so it keeps its order with other
 * stdio output.
 */
#include "platform/core/StandardStreams.h"

#include <QByteArray>

#include <cstdio>

namespace {

void Write(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void WriteToStandardOutput(const QString& text) { Write(stdout, text); }

void WriteToStandardError(const QString& text) { Write(stderr, text); }
