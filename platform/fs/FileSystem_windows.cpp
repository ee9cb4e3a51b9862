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

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

// The Windows form, through the C run-time's descriptors with wide-character paths, so that the
// error numbers stay errno's as on the other systems. The POSIX mode bits have their counterpart in
// the files' access control lists: "private" is a list in which no one but this user, SYSTEM and
// the Administrators may read or write. A new report takes its folder's inherited list, as a new
// file takes the umask's mode.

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

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// This process's user; the SID lives in buffer. Null when the token cannot be read.
PSID TokenUserSid(std::vector<char>& buffer)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// This process's user as a SID string ("S-1-5-21-…"); empty when the token cannot be read.
std::wstring UserSid()
{
    std::vector<char> buffer;
    LPWSTR text = nullptr;
    const PSID sid = TokenUserSid(buffer);
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring copy(text);
    LocalFree(text);
    return copy;
}

// Whether sid may be trusted with the user's private files: the user, SYSTEM or the Administrators.
bool IsTrusted(PSID sid, PSID user)
{
    return (user && EqualSid(sid, user)) || IsWellKnownSid(sid, WinLocalSystemSid)
        || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// What lets a user read or change a file: its data, and its access list or owner, through which
// they could grant themselves the rest. Execute and the attributes give nothing of the content away.
constexpr DWORD ReadingOrWriting = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER;
// What lets a user put a file of theirs into a folder, or take one of ours out of it.
constexpr DWORD AddingOrRemoving = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

// Whether the access list of the open file or folder grants any of the rights in exposing to anyone
// but the trusted ones of IsTrusted; a missing list grants everything to everyone. A list that
// cannot be read counts as open.
// The open file's or folder's access list and owner, which live in descriptor; false when they
// cannot be read.
bool ReadAccessList(HANDLE handle, PACL& dacl, PSID& owner, LocalMemory& descriptor)
{
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &raw)
        != ERROR_SUCCESS)
        return false;
    descriptor.reset(raw);
    return true;
}

// The rights of an entry's mask, generic ones mapped to a file's.
DWORD FileRights(DWORD mask)
{
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

// Whom an entry lets in: its SID, where "Owner rights" stand for whoever owns the file.
PSID Grantee(ACCESS_ALLOWED_ACE* allowed, PSID owner)
{
    const PSID sid = &allowed->SidStart;
    return IsWellKnownSid(sid, WinCreatorOwnerRightsSid) ? owner : sid;
}

bool OpenToOthers(HANDLE handle, DWORD exposing)
{
    PACL dacl = nullptr;
    PSID owner = nullptr;
    LocalMemory held;
    if (!ReadAccessList(handle, dacl, owner, held))
        return true;
    if (!dacl)
        return true;
    std::vector<char> buffer;
    const PSID user = TokenUserSid(buffer);
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header)))
            return true;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        if ((FileRights(allowed->Mask) & exposing) == 0)
            continue;
        const PSID sid = Grantee(allowed, owner);
        if (!sid || !IsTrusted(sid, user))
            return true;
    }
    return false;
}

// Whether another user owns the open folder; the Administrators' group counts as this user's, as
// Windows makes it the owner of what an elevated administrator creates.
bool OwnedByAnother(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return true;
    const LocalMemory held(descriptor);
    std::vector<char> buffer;
    return !owner || !IsTrusted(owner, TokenUserSid(buffer));
}

// A protected access list for this user, SYSTEM and the Administrators alone: the 0600 and 0700
// of the other systems. Folders pass it on to what is made in them.
LocalMemory PrivateDescriptor(bool folder)
{
    const std::wstring user = UserSid();
    if (user.empty())
        return {};
    const std::wstring inherit = folder ? L"OICI" : L"";
    const std::wstring text = L"D:P(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)(A;" + inherit + L";FA;;;"
        + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return {};
    return LocalMemory(descriptor);
}

// Sets the open file's access list to the private one; false on failure, with GetLastError() set.
// The list is set as it is, never merged with the folder's inherited entries.
bool MakePrivate(HANDLE handle)
{
    const LocalMemory descriptor = PrivateDescriptor(false);
    if (!descriptor) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.get());
}

// mkdir -p, each folder made private as the XDG base directory rules ask on the other systems.
void MakePrivateFolders(const QString& folder)
{
    const LocalMemory descriptor = PrivateDescriptor(true);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    const std::wstring native = Wide(folder);
    if (CreateDirectoryW(native.c_str(), descriptor ? &attributes : nullptr))
        return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // A file of that name stands where the folder should be.
        const DWORD existing = GetFileAttributesW(native.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) == 0)
            throw InOutError(ENOTDIR);
        return;
    }
    if (GetLastError() != ERROR_PATH_NOT_FOUND)
        throw InOutError(ErrnoOf(GetLastError()));
    const QString parent = QFileInfo(folder).path();
    if (parent == folder)
        throw InOutError(ENOENT);
    MakePrivateFolders(parent);
    if (!CreateDirectoryW(native.c_str(), descriptor ? &attributes : nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw InOutError(ErrnoOf(GetLastError()));
}

// Gives the new file the previous one's access list when this user owns the previous one, so that
// a report kept private stays private; a file that another user planted in a shared folder hands
// nothing on, and the new file keeps the folder's inherited list.
void KeepAccessList(const QString& previous, HANDLE pending)
{
    HANDLE file = CreateFileW(Wide(previous).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::unique_ptr<void, decltype(&CloseHandle)> held(file, &CloseHandle);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (OwnedByAnother(file)
        || GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                           &descriptor)
            != ERROR_SUCCESS)
        return;
    const LocalMemory list(descriptor);
    SetKernelObjectSecurity(pending, DACL_SECURITY_INFORMATION, descriptor);
}

// What lets a user change a file in place, or take its name: the counterpart of the group and other
// write bits.
constexpr DWORD Writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE
    | WRITE_DAC | WRITE_OWNER;

// Takes from the open file's access list every right to change it that anyone but the trusted ones
// of IsTrusted holds (a kept list, or a shared folder's inherited one, may give them), and protects
// the list from the folder's entries coming back: whoever may write the report between the export
// and the upload decides what is published, and the check of the file's identity cannot see a
// rewrite in place. Reading stays as it was. A volume without access lists (FAT on a stick) keeps
// none, and holds nobody out whatever is tried: there the file stays as the volume makes it.
void CloseWritingToOthers(HANDLE handle)
{
    PACL dacl = nullptr;
    PSID owner = nullptr;
    LocalMemory held;
    if (!ReadAccessList(handle, dacl, owner, held))
        return;
    // No list at all lets everyone do everything: the private list takes its place.
    if (!dacl) {
        MakePrivate(handle);
        return;
    }
    std::vector<char> userBuffer;
    const PSID user = TokenUserSid(userBuffer);
    std::vector<char> copy(std::max<size_t>(dacl->AclSize, sizeof(ACL)));
    auto* closed = reinterpret_cast<PACL>(copy.data());
    if (!InitializeAcl(closed, DWORD(copy.size()), ACL_REVISION))
        return;
    bool changed = false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header)))
            return;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            const PSID sid = Grantee(allowed, owner);
            DWORD mask = FileRights(allowed->Mask);
            if ((!sid || !IsTrusted(sid, user)) && (mask & Writing) != 0) {
                changed = true;
                mask &= ~Writing;
                if (mask == 0)
                    continue;
                if (!AddAccessAllowedAceEx(closed, ACL_REVISION, header->AceFlags & ~INHERITED_ACE, mask,
                                           &allowed->SidStart))
                    return;
                continue;
            }
        }
        // The list is the file's own now, protected from the folder's.
        header->AceFlags &= ~INHERITED_ACE;
        if (!AddAce(closed, ACL_REVISION, MAXDWORD, header, header->AceSize))
            return;
    }
    if (!changed)
        return;
    SECURITY_DESCRIPTOR replacement{};
    if (!InitializeSecurityDescriptor(&replacement, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(&replacement, TRUE, closed, FALSE)
        || !SetSecurityDescriptorControl(&replacement, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return;
    SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &replacement);
}

// Whether a file stands in place of one of path's folders.
bool RunsThroughAFile(const QString& path)
{
    QString folder = QFileInfo(path).absolutePath();
    for (;;) {
        const QFileInfo info(folder);
        if (info.exists())
            return !info.isDir();
        const QString parent = info.path();
        if (parent == folder)
            return false;
        folder = parent;
    }
}

// A descriptor open for writing on the device (NUL, CON, a serial port) or pipe at path, which a
// renamed file would put out of its place; -1 when path is a file, a folder or nothing. Nothing is
// created, and a file is not opened for writing.
int OpenDeviceForWriting(const QString& path)
{
    const std::wstring native = Wide(path);
    // Opened for writing straight away where it may be, since the first open takes a named pipe's
    // instance: a probe before the write's own open would leave a one-instance pipe none. A file is
    // opened so without a change to it (OPEN_EXISTING) and closed again.
    HANDLE device = CreateFileW(native.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A named pipe whose every instance is taken has no reader for this writer: it would have to
        // wait (WaitNamedPipe) for one that may never come, as for the other systems' FIFO without
        // a reader, which fails at once.
        if (error == ERROR_PIPE_BUSY)
            throw InOutError(ENXIO);
        // Nothing there, or a file that may not be written (read only, held without sharing), which
        // the replacing answers; a device that refuses writing is refused here.
        HANDLE probe = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            return -1;
        const DWORD type = GetFileType(probe);
        CloseHandle(probe);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE)
            throw InOutError(ErrnoOf(error));
        return -1;
    }
    const DWORD type = GetFileType(device);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
        CloseHandle(device);
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(device);
        throw InOutError(EMFILE);
    }
    return descriptor;
}

} // namespace

FileIdentity ReplaceFileContent(const QString& fileName, const ContentWriter& write)
{
    const QFileInfo target(fileName);
    if (target.isDir())
        throw InOutError(EISDIR);
    // A device or a pipe is written into as it is, never replaced.
    if (const int device = OpenDeviceForWriting(target.absoluteFilePath()); device >= 0) {
        const FileIdentity identity = IdentityOf(device);
        WriteAndClose(device, write);
        return identity;
    }
    if (target.exists() && !target.isWritable())
        throw InOutError(EACCES);
    // A new file beside the target, which takes its place only once it is complete and on disk: a
    // failure leaves the previous file whole. Nobody else may open it while it is written.
    HANDLE pending = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && pending == INVALID_HANDLE_VALUE; ++attempt) {
        const QString name = target.absolutePath()
            + QStringLiteral("/.%1.%2.tmp").arg(target.fileName()).arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        pending = CreateFileW(Wide(name).c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (pending == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS
            && GetLastError() != ERROR_ALREADY_EXISTS)
            throw InOutError(ErrnoOf(GetLastError()));
    }
    if (pending == INVALID_HANDLE_VALUE)
        throw InOutError(EEXIST);
    // Marked for removal from the start, so that Windows removes it when its last handle closes,
    // however the process ends before the file is in place.
    const auto markForRemoval = [pending](bool remove) {
        FILE_DISPOSITION_INFO disposition{remove};
        return SetFileInformationByHandle(pending, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
    };
    const std::unique_ptr<void, decltype(&CloseHandle)> held(pending, &CloseHandle);
    if (!markForRemoval(true))
        throw InOutError(ErrnoOf(GetLastError()));
    KeepAccessList(target.absoluteFilePath(), pending);
    CloseWritingToOthers(pending);
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(pending, &information))
        identity = FileIdentity{quint64(information.dwVolumeSerialNumber),
                                (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    // The writer closes a descriptor of its own; the file stays open here until it is in place.
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), pending, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        throw InOutError(ErrnoOf(GetLastError()));
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(copy);
        throw InOutError(EMFILE);
    }
    WriteAndClose(descriptor, write);
    const std::wstring destination = Wide(target.absoluteFilePath());
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + destination.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(destination.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, destination.c_str(), rename->FileNameLength);
    if (!markForRemoval(false))
        throw InOutError(ErrnoOf(GetLastError()));
    if (!SetFileInformationByHandle(pending, FileRenameInfo, rename, DWORD(buffer.size()))) {
        const int error = ErrnoOf(GetLastError());
        markForRemoval(true);
        throw InOutError(error);
    }
    // The new name on disk too, as MOVEFILE_WRITE_THROUGH would have it.
    FlushFileBuffers(pending);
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
    MakePrivateFolders(info.path());
    // The folder stays open, and cannot be renamed or removed, until the line is written: the file
    // is the one inside the folder that was checked. Links to the folder are followed.
    HANDLE folder = CreateFileW(Wide(info.path()).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        throw InOutError(ErrnoOf(GetLastError()));
    const std::unique_ptr<void, decltype(&CloseHandle)> heldFolder(folder, &CloseHandle);
    if (OwnedByAnother(folder) || OpenToOthers(folder, AddingOrRemoving))
        throw EUnsafeFolder(EACCES, InOutError(EACCES).Message());
    const LocalMemory descriptor = PrivateDescriptor(false);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // Append access alone: each write goes to the end, so two processes' lines do not interleave.
    HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, descriptor ? &attributes : nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw InOutError(ErrnoOf(GetLastError()));
    const std::unique_ptr<void, decltype(&CloseHandle)> heldFile(file, &CloseHandle);
    // A link or junction in the file's place is opened itself, never followed, and refused.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information))
        throw InOutError(ErrnoOf(GetLastError()));
    // A hard link is the other way to make the log's name stand for another file, whose owner would
    // find the lines in it: a file with a second name is refused too.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || information.nNumberOfLinks > 1)
        throw InOutError(ELOOP);
    if (!MakePrivate(file))
        throw InOutError(ErrnoOf(GetLastError()));
    DWORD written = 0;
    if (!WriteFile(file, data.constData(), DWORD(data.size()), &written, nullptr))
        throw InOutError(ErrnoOf(GetLastError()));
    if (written != DWORD(data.size()))
        throw InOutError(ENOSPC);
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
        // Windows answers "path not found" for a file in place of a folder too, where the other
        // systems' ENOTDIR tells the user that the path is wrong rather than that nothing is there.
        if (content.error == ENOENT && RunsThroughAFile(path))
            content.error = ENOTDIR;
        return content;
    }
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0) {
        _close(descriptor);
        content.error = EISDIR;
        return content;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    // A device (NUL, CON) or a named pipe, whose reading could wait for ever.
    content.notRegular = (status.st_mode & _S_IFREG) == 0 || GetFileType(handle) != FILE_TYPE_DISK;
    content.openToOthers = !content.notRegular && OpenToOthers(handle, ReadingOrWriting);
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
