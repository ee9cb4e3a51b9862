#pragma once

#include "platform/core/Exception.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <utility>

// The program's one door to the local file system: every file it writes, appends to or sends goes
// through here, so that a port to another system has one file to write (FileSystem_posix.cpp
// beside a FileSystem_windows.cpp, which the build picks). Files may lie in a folder that other users also write: nobody else can read or swap a
// file while it is written, only links of trusted users are followed, and the file sent is the
// very file written.

// A failed file operation; ErrorCode() is the system's error number (errno).
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, QString message) : Exception(std::move(message)), m_errorCode(errorCode) {}
    int ErrorCode() const { return m_errorCode; }

private:
    int m_errorCode;
};

// The error for a system error number (errno): EACCES, EPERM and EROFS give "File access denied",
// ENOSPC "I/O error 112", ENOENT "The specified file was not found", EMFILE and ENFILE "Too many
// open files", any other "I/O error <number>".
EInOutError InOutError(int systemError);

// A local file that cannot be opened or read for sending: "Cannot open file "<full path>".
// <system text>" or "Cannot read file …".
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// The system's own text for an error number, in the user's language.
QString SystemErrorText(int systemError);

// Which file a descriptor stands for: its device and inode.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; nothing valid (all zero) when fstat fails.
FileIdentity IdentityOf(int descriptor);

// A file written through its descriptor, so that a failure keeps the system's error number, which
// QFile does not report reliably.
class SystemFile final : public QIODevice {
public:
    // Takes ownership of a descriptor open for writing; the device is open, unbuffered.
    explicit SystemFile(int descriptor);
    ~SystemFile() override;

    bool isSequential() const override { return true; }
    // Writes the file's data through to the disk; false on failure, with SystemError() set.
    bool Sync();
    // Closes the descriptor; a failure sets SystemError().
    void close() override;
    // The error number of the first failed write, sync or close; 0 while none failed.
    int SystemError() const { return m_systemError; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    int m_descriptor;
    int m_systemError = 0;
};

// Fills a file through the device it is given; throws to abandon the content.
using ContentWriter = std::function<void(QIODevice& device)>;

// Writes new content in fileName's place and returns the identity of the file written. The content
// goes into a new file beside it, private to this user (0600, unnamed where the file system allows
// it, else removed on SIGTERM, SIGINT and SIGHUP), which takes fileName's place only once it is
// complete, on disk and closed: a failure leaves the previous file whole and nothing behind. The
// new file keeps the previous one's mode when this user owns it, else takes the umask's, and is
// never writable by group or others, who could rewrite it in place before it is sent. A symbolic
// link stays and its target is replaced, when this user or root owns the link; another user's
// link, a read-only file and a folder are refused ("File access denied"). On Windows no link is
// followed: the new file takes the link's name, whoever made it, and its target stays as it was
// (under Wine a machine's link cannot be told from its target at all). A device or a pipe is
// written into as it is, never replaced; a FIFO without a reader, and on Windows a named pipe whose
// every instance is taken, fails at once (ENXIO). Throws EInOutError, and what write throws.
FileIdentity ReplaceFileContent(const QString& fileName, const ContentWriter& write);

// Writes content into the process's standard output, which stays open. Throws EInOutError, and
// what write throws.
void WriteStandardOutput(const ContentWriter& write);

// A folder that another user owns or that group or others may write: a file of ours in it could
// be swapped or read by them. The message is "File access denied" (EACCES).
class EUnsafeFolder : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// Appends data to the file at path in one write, so that two processes appending at the same
// moment do not interleave. Creates the file with mode 0600 and its missing folders with 0700; an
// existing file is set to 0600. A symbolic link in the file's place is refused (ELOOP); the file's
// folder, links followed, must be this user's and not writable by group or others (EUnsafeFolder).
// Throws EInOutError.
void AppendPrivately(const QString& path, const QByteArray& data);

// A small local file read whole, such as a settings file.
struct LocalFileContent {
    int error = 0;           // errno when it cannot be opened (ENOENT: there is none); EISDIR for a folder
    bool notRegular = false; // a device, a FIFO or a socket: nothing is read from it
    bool tooLarge = false;   // longer than the limit: nothing is kept
    QByteArray bytes;
    bool openToOthers = false; // its group or others may read or write it
};

// Reads the regular file at path, of at most limit bytes, opened without waiting, so that a FIFO
// put in its place cannot hold the caller. Never more than limit + 1 bytes are read, even from a
// file that grows meanwhile. A read that fails part-way keeps what came before it.
LocalFileContent ReadLocalFile(const QString& path, qint64 limit);

// A local file open for sending, read only; others may go on reading and writing it. A FIFO put in
// its place cannot hold the opening. Throws EFOpenError when it cannot be opened (a folder cannot),
// when it is not the expected file (another user of a shared folder swapped it after it was
// written), or cannot be read.
class FileToSend {
public:
    explicit FileToSend(const QString& path, const std::optional<FileIdentity>& expected = std::nullopt);
    ~FileToSend();
    FileToSend(const FileToSend&) = delete;
    FileToSend& operator=(const FileToSend&) = delete;

    // The file's size when it was opened.
    qint64 Size() const { return m_size; }
    // Up to capacity bytes; 0 at the end of the file.
    qsizetype Read(char* buffer, qsizetype capacity);

private:
    [[noreturn]] void Refuse(const QString& reason);

    QString m_path;
    int m_descriptor = -1;
    qint64 m_size = 0;
};

// Whether the next temporary files may be unnamed; tests turn it off to reach the named form.
void AllowUnnamedTemporaryFiles(bool allowed);
