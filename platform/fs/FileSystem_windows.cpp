#include "platform/fs/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <windows.h>

// The Windows form, through the C run-time's descriptors with wide-character paths, so that the
// error numbers stay errno's as on the other systems. Not yet done here: the ACL checks that
// stand for the POSIX mode bits (a new file gets its folder's inherited ACL; openToOthers is never
// set; AppendPrivately does not check its folder's owner).

FileIdentity IdentityOf(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
        return {};
    return FileIdentity{quint64(information.dwVolumeSerialNumber),
                        (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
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
    // A console or a pipe cannot be flushed to a disk (EBADF): there is nothing more to write.
    if (m_descriptor < 0 || _commit(m_descriptor) == 0 || errno == EBADF)
        return true;
    if (m_systemError == 0)
        m_systemError = errno;
    return false;
}

void SystemFile::close()
{
    if (m_descriptor >= 0) {
        if (_close(m_descriptor) != 0 && m_systemError == 0)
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
    const int written = _write(m_descriptor, data, unsigned(std::min<qint64>(size, 1 << 30)));
    if (written < 0) {
        if (m_systemError == 0)
            m_systemError = errno;
        return -1;
    }
    return written;
}

namespace {

std::wstring Wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

int Open(const QString& path, int flags, int mode = _S_IREAD | _S_IWRITE)
{
    int descriptor = -1;
    const errno_t error = _wsopen_s(&descriptor, Wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, mode);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return descriptor;
}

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

int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EACCES;
    }
}

} // namespace

FileIdentity ReplaceFileContent(const QString& fileName, const ContentWriter& write)
{
    const QFileInfo target(fileName);
    if (target.isDir() || (target.exists() && !target.isWritable()))
        throw InOutError(EACCES);
    // A new file beside the target, which takes its place only once it is complete and on disk:
    // a failure leaves the previous file whole.
    QString pending;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        pending = target.absolutePath() + QStringLiteral("/.%1.%2.tmp").arg(target.fileName()).arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        descriptor = Open(pending, _O_WRONLY | _O_CREAT | _O_EXCL);
        if (descriptor < 0 && errno != EEXIST)
            throw InOutError(errno);
    }
    if (descriptor < 0)
        throw InOutError(EEXIST);
    FileIdentity identity;
    try {
        identity = IdentityOf(descriptor);
        WriteAndClose(descriptor, write);
    } catch (...) {
        DeleteFileW(Wide(pending).c_str());
        throw;
    }
    if (!MoveFileExW(Wide(pending).c_str(), Wide(target.absoluteFilePath()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int error = ErrnoOf(GetLastError());
        DeleteFileW(Wide(pending).c_str());
        throw InOutError(error);
    }
    return identity;
}

void WriteStandardOutput(const ContentWriter& write)
{
    std::fflush(stdout);
    const int descriptor = _dup(_fileno(stdout));
    if (descriptor < 0)
        throw InOutError(errno);
    _setmode(descriptor, _O_BINARY);
    SystemFile output(descriptor);
    write(output);
    output.close();
    if (output.SystemError() != 0)
        throw InOutError(output.SystemError());
}

void AppendPrivately(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.path()))
        throw InOutError(EACCES);
    if (info.isSymLink())
        throw InOutError(ELOOP);
    const int descriptor = Open(path, _O_WRONLY | _O_APPEND | _O_CREAT);
    if (descriptor < 0)
        throw InOutError(errno);
    int error = 0;
    if (const int written = _write(descriptor, data.constData(), unsigned(data.size())); written < 0)
        error = errno;
    else if (written != data.size())
        error = ENOSPC;
    if (_close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw InOutError(error);
}

LocalFileContent ReadLocalFile(const QString& path, qint64 limit)
{
    LocalFileContent content;
    if (QFileInfo(path).isDir()) {
        content.error = EISDIR;
        return content;
    }
    const int descriptor = Open(path, _O_RDONLY);
    if (descriptor < 0) {
        content.error = errno;
        return content;
    }
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0) {
        _close(descriptor);
        content.error = EISDIR;
        return content;
    }
    content.notRegular = (status.st_mode & _S_IFREG) == 0;
    content.tooLarge = status.st_size > limit;
    char buffer[16 * 1024];
    while (!content.notRegular && !content.tooLarge) {
        const int got = _read(descriptor, buffer, sizeof buffer);
        if (got <= 0)
            break;
        content.bytes.append(buffer, got);
        content.tooLarge = content.bytes.size() > limit;
    }
    if (content.notRegular || content.tooLarge)
        content.bytes.clear();
    _close(descriptor);
    return content;
}

FileToSend::FileToSend(const QString& path, const std::optional<FileIdentity>& expected)
    : m_path(QFileInfo(path).absoluteFilePath())
{
    if (QFileInfo(path).isDir()) {
        errno = EISDIR;
        Refuse(SystemErrorText(errno));
    }
    m_descriptor = Open(path, _O_RDONLY);
    if (m_descriptor < 0)
        Refuse(SystemErrorText(errno));
    if (expected && IdentityOf(m_descriptor) != *expected)
        Refuse(QStringLiteral("It was replaced after it was written."));
    struct _stat64 status {};
    _fstat64(m_descriptor, &status);
    m_size = status.st_size;
}

FileToSend::~FileToSend()
{
    if (m_descriptor >= 0)
        _close(m_descriptor);
}

qsizetype FileToSend::Read(char* buffer, qsizetype capacity)
{
    const int got = _read(m_descriptor, buffer, unsigned(std::min<qsizetype>(capacity, 1 << 30)));
    if (got < 0)
        throw EFOpenError(
            QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(m_path), SystemErrorText(errno)));
    return got;
}

void FileToSend::Refuse(const QString& reason)
{
    if (m_descriptor >= 0)
        _close(m_descriptor);
    m_descriptor = -1;
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(m_path), reason));
}

void AllowUnnamedTemporaryFiles(bool)
{
    // Every temporary file here has a name; it is removed on every failure that returns.
}
