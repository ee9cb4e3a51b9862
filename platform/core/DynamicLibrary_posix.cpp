#include "platform/core/DynamicLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <elf.h>

// A library such as Lib/32/libpq.so.5 comes with the libraries it needs (its TLS libraries)
// beside it, as on Windows, where the system looks in the library's own folder. The dynamic
// linker does not look there, and changing the working directory for it would move every
// relative path of the other threads meanwhile. So the libraries it names (its DT_NEEDED
// entries) that are in its folder are loaded first, from there, each with the same rule: the
// dynamic linker then takes an already loaded library for a later request of the same name,
// whatever the search path. An LD_LIBRARY_PATH or rpath would need the environment or the file
// changed; this needs neither.

namespace {

// The names of the libraries that an ELF file needs, read from its dynamic section. Empty for a
// file that is no 64- or 32-bit ELF shared object of this machine's byte order.
template <typename Header, typename ProgramHeader, typename Dynamic>
QStringList NeededOf(const QByteArray& file)
{
    const auto at = [&file](quint64 offset, quint64 size) {
        return offset <= quint64(file.size()) && size <= quint64(file.size()) - offset;
    };
    if (!at(0, sizeof(Header)))
        return {};
    Header header;
    std::memcpy(&header, file.constData(), sizeof header);
    if (header.e_phentsize != sizeof(ProgramHeader) || !at(header.e_phoff, quint64(header.e_phnum) * sizeof(ProgramHeader)))
        return {};
    std::vector<ProgramHeader> segments(header.e_phnum);
    std::memcpy(segments.data(), file.constData() + header.e_phoff, segments.size() * sizeof(ProgramHeader));
    // The string table's address is a virtual one: the loaded segments map it to the file.
    const auto fileOffset = [&segments](quint64 address, quint64& offset) {
        for (const ProgramHeader& segment : segments) {
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz) {
                offset = segment.p_offset + (address - segment.p_vaddr);
                return true;
            }
        }
        return false;
    };
    QStringList needed;
    for (const ProgramHeader& segment : segments) {
        if (segment.p_type != PT_DYNAMIC || !at(segment.p_offset, segment.p_filesz))
            continue;
        std::vector<Dynamic> entries(segment.p_filesz / sizeof(Dynamic));
        std::memcpy(entries.data(), file.constData() + segment.p_offset, entries.size() * sizeof(Dynamic));
        quint64 strings = 0;
        quint64 stringsSize = 0;
        for (const Dynamic& entry : entries) {
            if (entry.d_tag == DT_STRTAB)
                strings = entry.d_un.d_ptr;
            else if (entry.d_tag == DT_STRSZ)
                stringsSize = entry.d_un.d_val;
        }
        quint64 table = 0;
        if (!fileOffset(strings, table) || !at(table, stringsSize))
            return {};
        for (const Dynamic& entry : entries) {
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= stringsSize)
                continue;
            const char* name = file.constData() + table + entry.d_un.d_val;
            needed << QFile::decodeName(QByteArray(name, qsizetype(strnlen(name, stringsSize - entry.d_un.d_val))));
        }
    }
    return needed;
}

QStringList NeededLibraries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The headers and the dynamic section lie within a library's first pages; a bound keeps a
    // huge file from being read whole.
    const QByteArray start = file.read(qint64(4) << 20);
    if (start.size() < EI_NIDENT || std::memcmp(start.constData(), ELFMAG, SELFMAG) != 0)
        return {};
    if (start[EI_CLASS] == ELFCLASS64)
        return NeededOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(start);
    if (start[EI_CLASS] == ELFCLASS32)
        return NeededOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(start);
    return {};
}

// Loads what the library needs from its folder, depth first; the handles are kept for as long as
// the library is, which is for good once it has loaded.
void LoadNeighbours(const QString& path, QSet<QString>& seen, std::vector<void*>& loaded)
{
    const QString folder = QFileInfo(path).absolutePath();
    for (const QString& name : NeededLibraries(path)) {
        if (name.contains(u'/'))
            continue;
        const QString neighbour = folder + u'/' + name;
        if (seen.contains(neighbour) || !QFileInfo(neighbour).isFile())
            continue;
        seen.insert(neighbour);
        LoadNeighbours(neighbour, seen, loaded);
        if (void* handle = dlopen(QFile::encodeName(neighbour).constData(), RTLD_NOW | RTLD_LOCAL))
            loaded.push_back(handle);
    }
}

} // namespace

LibraryHandle OpenLibraryFile(const QString& absolutePath)
{
    QSet<QString> seen{absolutePath};
    std::vector<void*> neighbours;
    LoadNeighbours(absolutePath, seen, neighbours);
    void* handle = dlopen(QFile::encodeName(absolutePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        for (void* neighbour : neighbours)
            dlclose(neighbour);
    }
    return handle;
}

LibraryHandle OpenSystemLibrary(const QString& name)
{
    return dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(LibraryHandle library, const char* name)
{
    return dlsym(library, name);
}

void CloseLibrary(LibraryHandle library) noexcept
{
    dlclose(library);
}
