#pragma once

// Windows' access lists for the tests that stand them in for the POSIX mode bits, in SDDL.
// Wine keeps a list in the file's mode bits: SYSTEM and the owner from the user bits, Everyone
// ("WD") from the "others" bits; entries for other users or groups are lost on the way.

#include <QDir>
#include <QString>
#include <QStringList>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

// This process's user as a SID string ("S-1-5-21-…").
inline QString UserSid()
{
    HANDLE token = nullptr;
    char buffer[512];
    DWORD size = 0;
    LPWSTR text = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)
        || !GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
        || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        qFatal("cannot read this user's SID");
    CloseHandle(token);
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
}

// The access list of path as SDDL ("D:(A;;FA;;;SY)…"); "unreadable" when it cannot be read.
inline QString AccessList(const QString& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return QStringLiteral("unreadable");
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    const QString list = QString::fromWCharArray(text);
    LocalFree(text);
    LocalFree(descriptor);
    return list;
}

// Sets path's list to exactly the one that sddl describes ("D:P(A;;FA;;;SY)…"). The list is set
// as it is: the calls that merge the folder's inherited entries (SetSecurityInfo) give Wine's
// folders' back.
inline void SetExactAccessList(const QString& path, const QString& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<LPCWSTR>(sddl.utf16()), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        qFatal("bad access list %s", qPrintable(sddl));
    const bool set = SetFileSecurityW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                      DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    if (!set)
        qFatal("cannot set the access list of %s", qPrintable(path));
}

// Sets path's list to this user, SYSTEM and the Administrators (entries passed on to what a folder
// holds when inherit is "OICI"), followed by the entries in others.
inline void SetAccessList(const QString& path, const QString& others, const QString& inherit = QString())
{
    const QString own = QStringLiteral("(A;%1;FA;;;").arg(inherit);
    SetExactAccessList(path, "D:P" + own + "SY)" + own + "BA)" + own + UserSid() + ')' + others);
}

// Whom the access list of path lets in besides this user, SYSTEM and the Administrators, as SDDL
// names ("WD" for Everyone); "unreadable" when the list cannot be read. The counterpart of the
// group and other bits: empty for a file of mode 0600 or a folder of 0700.
inline QStringList OthersLetIn(const QString& path)
{
    const QString list = AccessList(path);
    if (list == u"unreadable")
        return {list};
    QStringList others;
    // Entries are "(type;flags;rights;object;inherited object;SID)".
    for (const QString& entry : list.split(u'(').mid(1)) {
        const QStringList fields = entry.chopped(1).split(u';');
        if (fields.size() == 6 && fields[0] == u"A" && fields[5] != u"SY" && fields[5] != u"BA" && fields[5] != UserSid())
            others << fields[5];
    }
    return others;
}

// The rights that the access list of path grants anyone but this user, SYSTEM and the
// Administrators, generic rights mapped to a file's: what FILE_WRITE_DATA and the like in it let
// others do. ~0 when the list cannot be read; a missing list grants everything.
inline DWORD OthersRights(const QString& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return ~DWORD(0);
    DWORD rights = dacl ? 0 : FILE_ALL_ACCESS;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        LPWSTR text = nullptr;
        QString sid;
        if (ConvertSidToStringSidW(&allowed->SidStart, &text)) {
            sid = QString::fromWCharArray(text);
            LocalFree(text);
        }
        if (sid == u"S-1-5-18" || sid == u"S-1-5-32-544" || sid == UserSid())
            continue;
        DWORD mask = allowed->Mask;
        MapGenericMask(&mask, &mapping);
        rights |= mask;
    }
    LocalFree(descriptor);
    return rights;
}
