#include "platform/fs/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileIdentity IdentityOf(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return {};
    return FileIdentity{quint64(status.st_dev), quint64(status.st_ino)};
}

SystemFile::SystemFile(int descriptor) : m_descriptor(descriptor)
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

SystemFile::~SystemFile()
{
    SystemFile::close();
}

bool SystemFile::Sync()
{
    // A file system that cannot sync (EINVAL) has nothing more to write.
    if (m_descriptor < 0 || ::fsync(m_descriptor) == 0 || errno == EINVAL)
        return true;
    if (m_systemError == 0)
        m_systemError = errno;
    return false;
}

void SystemFile::close()
{
    if (m_descriptor >= 0) {
        // Linux releases the descriptor even when close reports an error, so it is never retried.
        if (::close(m_descriptor) != 0 && m_systemError == 0)
            m_systemError = errno;
        m_descriptor = -1;
    }
    if (isOpen())
        QIODevice::close();
}

qint64 SystemFile::readData(char*, qint64)
{
    return -1;
}

qint64 SystemFile::writeData(const char* data, qint64 size)
{
    ssize_t written;
    do {
        written = ::write(m_descriptor, data, size_t(size));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        if (m_systemError == 0)
            m_systemError = errno;
        return -1;
    }
    return written;
}

namespace {

std::atomic<bool> unnamedAllowed{true};

// --- The named temporary file of the moment, for the signal handler.

constexpr int CleanedSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t MaxPath = 4096;

std::mutex registrationLock;
char pendingPath[MaxPath];
volatile sig_atomic_t pendingSet = 0;
struct sigaction previousActions[std::size(CleanedSignals)];
int registered = 0;

void RemovePendingAndGoOn(int signal)
{
    if (pendingSet)
        ::unlink(pendingPath);
    for (std::size_t i = 0; i < std::size(CleanedSignals); ++i) {
        if (CleanedSignals[i] == signal)
            ::sigaction(signal, &previousActions[i], nullptr);
    }
    // What the signal did before: end the process, or run the handler that was there.
    ::raise(signal);
}

// Registers path for removal on a signal; false when it is too long to hold (then the file is
// made unnamed or not at all).
bool RegisterPending(const QByteArray& path)
{
    if (std::size_t(path.size()) >= MaxPath)
        return false;
    const std::lock_guard lock(registrationLock);
    if (registered++ == 0) {
        std::memcpy(pendingPath, path.constData(), std::size_t(path.size()) + 1);
        pendingSet = 1;
        struct sigaction action {};
        action.sa_handler = RemovePendingAndGoOn;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(CleanedSignals); ++i) {
            ::sigaction(CleanedSignals[i], nullptr, &previousActions[i]);
            // A signal that is ignored stays ignored: the export then goes on and ends itself.
            if (previousActions[i].sa_handler != SIG_IGN)
                ::sigaction(CleanedSignals[i], &action, nullptr);
        }
    }
    return true;
}

void UnregisterPending()
{
    const std::lock_guard lock(registrationLock);
    if (--registered == 0) {
        pendingSet = 0;
        for (std::size_t i = 0; i < std::size(CleanedSignals); ++i)
            ::sigaction(CleanedSignals[i], &previousActions[i], nullptr);
    }
}

QByteArray Folder(const QByteArray& target)
{
    const qsizetype slash = target.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/")
                                                    : target.left(slash);
}

// A fresh hidden name beside target: ".relatorio.txt.<random>".
QByteArray FreshName(const QByteArray& target)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray stem = target.left(slash + 1) + '.' + target.mid(slash + 1) + '.';
    return stem + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// The mode a new file gets from this process's umask: 0666 less it.
mode_t NewFileMode()
{
    // Linux shows the umask without changing it; elsewhere it is read by setting it back.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return 0666 & ~mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// A new file beside target for content that will take target's place. It is unnamed (O_TMPFILE)
// where the file system allows it, so that nothing is left behind however the process ends;
// elsewhere it has a fresh hidden name, which is removed on SIGTERM, SIGINT and SIGHUP before the
// signal takes its course. Created 0600, so that no other user reads it while it is written; its
// final mode is set just before it takes target's place. A file never put in place is removed.
class TemporaryFile {
public:
    // Error() tells whether the file could be made.
    explicit TemporaryFile(const QByteArray& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Error() const { return m_error; }
    // The file's descriptor, open for writing; it stays the file's until the destructor.
    int Descriptor() const { return m_descriptor; }

    // Sets mode, then puts the file in target's place; 0, or the errno of the step that failed.
    int PutInPlaceOf(const QByteArray& target, mode_t mode);

private:
    QByteArray m_name; // empty while the file has no name
    int m_descriptor = -1;
    int m_error = 0;
    bool m_placed = false;
};

TemporaryFile::TemporaryFile(const QByteArray& target)
{
    if (unnamedAllowed) {
        m_descriptor = ::open(Folder(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // A file system without unnamed files answers EOPNOTSUPP (older kernels EISDIR or
        // EINVAL), a removed folder other errors than a named file would get: the named form
        // is tried then, and its error is the one reported.
        if (m_descriptor >= 0)
            return;
    }
    // O_EXCL under a fresh name: nothing already there, such as a planted link, is written
    // through.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_name = FreshName(target);
        if (!RegisterPending(m_name)) {
            m_error = ENAMETOOLONG;
            m_name.clear();
            return;
        }
        m_descriptor = ::open(m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_descriptor >= 0)
            return;
        m_error = errno;
        UnregisterPending();
        m_name.clear();
        if (m_error != EEXIST)
            return;
    }
}

TemporaryFile::~TemporaryFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    if (!m_name.isEmpty()) {
        if (!m_placed)
            ::unlink(m_name.constData());
        UnregisterPending();
    }
}

int TemporaryFile::PutInPlaceOf(const QByteArray& target, mode_t mode)
{
    if (::fchmod(m_descriptor, mode) != 0)
        return errno;
    if (m_name.isEmpty()) {
        // linkat cannot replace a file: the unnamed file gets a fresh name, then takes the
        // target's place. It is named only for that moment, and removed on a signal then too.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_descriptor);
        for (int attempt = 0; attempt < 100 && m_name.isEmpty(); ++attempt) {
            const QByteArray name = FreshName(target);
            if (!RegisterPending(name))
                return ENAMETOOLONG;
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
                m_name = name;
                break;
            }
            const int error = errno;
            UnregisterPending();
            if (error != EEXIST)
                return error;
        }
        if (m_name.isEmpty())
            return EEXIST;
    }
    if (::rename(m_name.constData(), target.constData()) != 0)
        return errno;
    m_placed = true;
    return 0;
}

QByteArray NativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// The file to replace: the final file behind a symbolic link, so that the link stays.
// Only a link of this user's or root's is followed: one that another user planted in a shared
// folder would make the export replace a file of the user's choosing ("File access denied"), as
// the kernel's protected_symlinks rule would.
QString ResolvedTarget(const QString& fileName)
{
    struct stat status {};
    if (::lstat(NativePath(fileName).constData(), &status) == 0 && S_ISLNK(status.st_mode)
        && status.st_uid != ::geteuid() && status.st_uid != 0)
        throw InOutError(EACCES);
    const QFileInfo info(fileName);
    if (info.isSymLink() && info.exists())
        return info.canonicalFilePath();
    return fileName;
}

// The previous file's mode, none when there is no previous file or when another user owns it: a
// file planted in a shared folder with a mode of its owner's choosing would hand that mode to the
// report. A file without any write permission is read-only and refused even for the superuser,
// whom the system would let through, as the read-only attribute is on Windows.
std::optional<mode_t> ReplaceableMode(const QByteArray& target)
{
    struct stat status {};
    if (::stat(target.constData(), &status) != 0)
        return std::nullopt;
    if (S_ISDIR(status.st_mode))
        throw InOutError(EISDIR);
    if ((status.st_mode & 0222) == 0)
        throw InOutError(EACCES);
    if (::access(target.constData(), W_OK) != 0)
        throw InOutError(errno);
    if (status.st_uid != ::geteuid())
        return std::nullopt;
    return status.st_mode & 07777;
}

// A device or a pipe (a terminal, /dev/full), which a renamed file would put out of its place.
bool IsSpecialFile(const QByteArray& target)
{
    struct stat status {};
    return ::stat(target.constData(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// Writes the content through the descriptor, onto the disk, and closes it; the first failure is
// thrown.
void WriteAndClose(int descriptor, const ContentWriter& write)
{
    SystemFile file(descriptor);
    write(file);
    if (!file.Sync())
        throw InOutError(file.SystemError());
    file.close();
    if (file.SystemError() != 0)
        throw InOutError(file.SystemError());
}

// Opens path without waiting, so that a FIFO cannot hold the caller (without a reader, a writer
// gets ENXIO at once), then makes the descriptor blocking again; -1 and errno on failure.
int OpenWithoutWaiting(const QByteArray& path, int flags)
{
    const int descriptor = ::open(path.constData(), flags | O_CLOEXEC | O_NONBLOCK);
    if (descriptor >= 0)
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// mkdir -p with mode 0700 for the folders it makes, as the XDG base directory rules ask.
void MakePrivateFolders(const QString& folder)
{
    const QByteArray native = NativePath(folder);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return;
    if (errno != ENOENT)
        throw InOutError(errno);
    const QString parent = QFileInfo(folder).path();
    if (parent == folder)
        throw InOutError(ENOENT);
    MakePrivateFolders(parent);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw InOutError(errno);
}

} // namespace

FileIdentity ReplaceFileContent(const QString& fileName, const ContentWriter& write)
{
    const QByteArray target = NativePath(ResolvedTarget(fileName));
    if (IsSpecialFile(target)) {
        const int descriptor = OpenWithoutWaiting(target, O_WRONLY);
        if (descriptor < 0)
            throw InOutError(errno);
        const FileIdentity identity = IdentityOf(descriptor);
        WriteAndClose(descriptor, write);
        return identity;
    }
    const std::optional<mode_t> keptMode = ReplaceableMode(target);
    TemporaryFile pending(target);
    if (pending.Error() != 0)
        throw InOutError(pending.Error());
    // The writer closes its own descriptor; the temporary file keeps its own until it is placed.
    const int descriptor = ::fcntl(pending.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        throw InOutError(errno);
    WriteAndClose(descriptor, write);
    const FileIdentity identity = IdentityOf(pending.Descriptor());
    // The previous file's mode is kept, so that a file kept private stays private; but whoever may
    // write the report between the export and the upload decides what is published, and the
    // check of the file's identity cannot see a rewrite in place.
    const mode_t mode = (keptMode ? *keptMode : NewFileMode()) & ~mode_t(S_IWGRP | S_IWOTH);
    if (const int error = pending.PutInPlaceOf(target, mode))
        throw InOutError(error);
    return identity;
}

void WriteStandardOutput(const ContentWriter& write)
{
    // What the C library holds for standard output goes first, so that the content follows it.
    std::fflush(stdout);
    const int descriptor = ::dup(STDOUT_FILENO);
    if (descriptor < 0)
        throw InOutError(errno);
    SystemFile output(descriptor);
    write(output);
    output.close();
    if (output.SystemError() != 0)
        throw InOutError(output.SystemError());
}

void AppendPrivately(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    MakePrivateFolders(info.path());
    // The file is opened inside the folder that was checked, so that a folder swapped for a link
    // after the check is not written into.
    const int folder = ::open(NativePath(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw InOutError(errno);
    struct stat status {};
    if (::fstat(folder, &status) != 0) {
        const int error = errno;
        ::close(folder);
        throw InOutError(error);
    }
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(folder);
        throw EUnsafeFolder(EACCES, InOutError(EACCES).Message());
    }
    const int descriptor = ::openat(folder, NativePath(info.fileName()).constData(),
                                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(folder);
    if (descriptor < 0)
        throw InOutError(openError);
    // One write on an O_APPEND descriptor: what two processes append at once does not interleave.
    int error = 0;
    if (::fchmod(descriptor, 0600) != 0)
        error = errno;
    else if (const ssize_t written = ::write(descriptor, data.constData(), size_t(data.size())); written < 0)
        error = errno;
    else if (written != data.size())
        error = ENOSPC;
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw InOutError(error);
}

LocalFileContent ReadLocalFile(const QString& path, qint64 limit)
{
    LocalFileContent content;
    const int descriptor = OpenWithoutWaiting(NativePath(path), O_RDONLY);
    if (descriptor < 0) {
        content.error = errno;
        return content;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        content.error = EISDIR;
        return content;
    }
    content.openToOthers = (status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0;
    // /dev/zero or /dev/urandom in the file's place would never end.
    content.notRegular = !S_ISREG(status.st_mode);
    content.tooLarge = status.st_size > limit;
    char buffer[16 * 1024];
    while (!content.notRegular && !content.tooLarge) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.bytes.append(buffer, got);
        content.tooLarge = content.bytes.size() > limit;
    }
    if (content.notRegular || content.tooLarge)
        content.bytes.clear();
    ::close(descriptor);
    return content;
}

FileToSend::FileToSend(const QString& path, const std::optional<FileIdentity>& expected)
    : m_path(QFileInfo(path).absoluteFilePath())
{
    m_descriptor = OpenWithoutWaiting(NativePath(path), O_RDONLY);
    struct stat status {};
    if (m_descriptor >= 0 && ::fstat(m_descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(m_descriptor);
        m_descriptor = -1;
        errno = EISDIR;
    }
    if (m_descriptor < 0)
        Refuse(SystemErrorText(errno));
    // In a folder that others may write, another user can put a link to a file of the victim's
    // own in the written file's place: only the very file is sent.
    if (expected && IdentityOf(m_descriptor) != *expected)
        Refuse(QStringLiteral("It was replaced after it was written."));
    m_size = status.st_size;
}

FileToSend::~FileToSend()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

qsizetype FileToSend::Read(char* buffer, qsizetype capacity)
{
    for (;;) {
        const ssize_t got = ::read(m_descriptor, buffer, size_t(capacity));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            throw EFOpenError(QStringLiteral("Cannot read file \"%1\". %2")
                                  .arg(QDir::toNativeSeparators(m_path), SystemErrorText(errno)));
    }
}

void FileToSend::Refuse(const QString& reason)
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(m_path), reason));
}

void AllowUnnamedTemporaryFiles(bool allowed)
{
    unnamedAllowed = allowed;
}
