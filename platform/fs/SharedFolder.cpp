#include "platform/fs/SharedFolder.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
}

// A fresh hidden name beside target: ".relatorio.txt.<random>".
QByteArray FreshName(const QByteArray& target)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray stem = target.left(slash + 1) + '.' + target.mid(slash + 1) + '.';
    return stem + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

} // namespace

FileIdentity IdentityOf(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return {};
    return FileIdentity{quint64(status.st_dev), quint64(status.st_ino)};
}

int CheckLinkOwner(const QByteArray& path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
        return 0;
    return status.st_uid == ::geteuid() || status.st_uid == 0 ? 0 : EACCES;
}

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

void AllowUnnamedTemporaryFiles(bool allowed)
{
    unnamedAllowed = allowed;
}

TemporaryFile::TemporaryFile(const QByteArray& target) : m_target(target)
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
