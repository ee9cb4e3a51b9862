#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

// What a program needs to write a file safely into a folder that other users may also write:
// files that nobody else can read or swap while they are being written, links that only trusted
// users may plant, and the identity of what was written. POSIX; every failure is an errno value,
// which the caller turns into its own error.

// Which file a descriptor or a path stands for: its device and inode.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; nothing valid (all zero) when fstat fails.
FileIdentity IdentityOf(int descriptor);

// 0 when path is no symbolic link, or one owned by this user or by root; EACCES for a link that
// another user planted, which is not followed (the rule of the kernel's protected_symlinks).
int CheckLinkOwner(const QByteArray& path);

// The mode a new file gets from this process's umask: 0666 less it.
mode_t NewFileMode();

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
    QByteArray m_target;
    QByteArray m_name;  // empty while the file has no name
    int m_descriptor = -1;
    int m_error = 0;
    bool m_placed = false;
};

// Whether the next temporary files may be unnamed; tests turn it off to reach the named form.
void AllowUnnamedTemporaryFiles(bool allowed);
