#include "platform/core/StandardStreams.h"

#include <QByteArray>

#include <windows.h>

#include <cstdio>

namespace {

// Straight to the handle: the C run-time's text mode would turn every "\n" into "\r\n" and its
// narrow streams would carry the ANSI code page, and neither is what a reader of the output gets
// on Linux.
void Write(FILE* stream, DWORD which, const QString& text)
{
    std::fflush(stream);
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const auto* characters = reinterpret_cast<const wchar_t*>(text.utf16());
        DWORD left = DWORD(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, characters, left, &written, nullptr) || written == 0)
                return;
            characters += written;
            left -= written;
        }
        return;
    }
    const QByteArray bytes = text.toUtf8();
    const char* data = bytes.constData();
    DWORD left = DWORD(bytes.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, left, &written, nullptr) || written == 0)
            return;
        data += written;
        left -= written;
    }
}

} // namespace

void WriteToStandardOutput(const QString& text) { Write(stdout, STD_OUTPUT_HANDLE, text); }

void WriteToStandardError(const QString& text) { Write(stderr, STD_ERROR_HANDLE, text); }
