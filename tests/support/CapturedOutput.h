#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

#include <unistd.h> // with mingw's io.h: dup, dup2, lseek, read

// Catches what the process writes to one of its standard streams (STDOUT_FILENO, STDERR_FILENO)
// for the object's lifetime, through the descriptor itself, so that output written with stdio,
// with write() or by a dup() of the descriptor is all caught. The bytes go to an unnamed file,
// never a pipe, so that a large output cannot block the writer.
class CapturedOutput {
public:
    explicit CapturedOutput(int stream) : m_stream(stream)
    {
        std::fflush(nullptr);
        m_temporary = std::tmpfile();
        m_file = ::fileno(m_temporary);
        m_saved = ::dup(m_stream);
        ::dup2(m_file, m_stream);
    }
    ~CapturedOutput()
    {
        Restore();
        std::fclose(m_temporary);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Ends the capture and returns everything written meanwhile.
    QByteArray Take()
    {
        Restore();
        QByteArray bytes;
        char buffer[4096];
        ::lseek(m_file, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(m_file, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        return bytes;
    }

private:
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(nullptr);
        ::dup2(m_saved, m_stream);
        ::close(m_saved);
        m_saved = -1;
    }

    int m_stream;
    std::FILE* m_temporary = nullptr;
    int m_file = -1;
    int m_saved = -1;
};
