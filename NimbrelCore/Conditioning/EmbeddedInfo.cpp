/*
 * Pulls a JSON object out of a named section of an ELF file without running it. The ELF header
 * leads to the section table, that table to the section names, and a matching name to the
 * contents, which are then trimmed and parsed. Offsets and sizes come from the file itself, so
 * they are checked before they drive a read, and failures end in an empty object.
 */
#include "NimbrelCore/Conditioning/EmbeddedInfo.h"

#include "NimbrelCore/Support/Json.h"

#include <QFile>
#include <QSysInfo>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <optional>
#include <vector>

namespace nimbrel::EmbeddedInfo {

namespace {

// Generous bounds for a well-formed executable; anything beyond is not read.
constexpr qint64 maximumSectionCount = 65535;
constexpr qint64 maximumNamesSize = 1 << 20;
constexpr qint64 maximumInfoSize = 64 * 1024;

bool readAt(QFile& file, qint64 offset, void* into, qint64 size) {
    // Comparing `size` with the bytes left after `offset`, instead of adding the two, cannot
    // overflow. In a file of 100 bytes, offset 90 with size 10 passes and with size 11 fails.
    if (offset < 0 || size < 0 || offset > file.size() || size > file.size() - offset)
        return false;
    if (!file.seek(offset))
        return false;
    return file.read(static_cast<char*>(into), size) == size;
}

QByteArray readBytesAt(QFile& file, qint64 offset, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    if (!readAt(file, offset, bytes.data(), size))
        return {};
    return bytes;
}

// The contents of the named section, or none. Sections use this machine's native ELF class
// (ElfW) and byte order.
std::optional<QByteArray> sectionContents(QFile& file, const char* name) {
    ElfW(Ehdr) header;
    if (!readAt(file, 0, &header, sizeof header))
        return std::nullopt;
    const unsigned char nativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    const unsigned char nativeData =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
    // The entry size must match the native struct because the table is read straight into an array
    // of it; the name-table index must be below the section count because it indexes that array
    // unchecked.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != nativeClass || header.e_ident[EI_DATA] != nativeData ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 ||
        header.e_shnum > maximumSectionCount || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;

    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!readAt(file, static_cast<qint64>(header.e_shoff), sections.data(),
                static_cast<qint64>(sections.size() * sizeof(ElfW(Shdr)))))
        return std::nullopt;

    const ElfW(Shdr)& namesSection = sections[header.e_shstrndx];
    if (namesSection.sh_type != SHT_STRTAB || namesSection.sh_size > maximumNamesSize)
        return std::nullopt;
    const QByteArray names = readBytesAt(file, static_cast<qint64>(namesSection.sh_offset),
                                         static_cast<qint64>(namesSection.sh_size));
    if (names.isEmpty())
        return std::nullopt;

    const std::size_t nameLength = std::strlen(name);
    for (const auto& section : sections) {
        const std::size_t start = section.sh_name;
        // The name and its terminating zero must both fit: 12 characters at offset 100 need 113
        // bytes, so with 112 the section is skipped.
        if (start + nameLength >= static_cast<std::size_t>(names.size()))
            continue;
        if (std::memcmp(names.constData() + start, name, nameLength + 1) != 0)
            continue;
        // SHT_NOBITS sections occupy no bytes in the file. The first name match is final: if it is
        // refused here, later sections are not tried.
        if (section.sh_type == SHT_NOBITS || section.sh_size > maximumInfoSize)
            return std::nullopt;
        return readBytesAt(file, static_cast<qint64>(section.sh_offset),
                           static_cast<qint64>(section.sh_size));
    }
    return std::nullopt;
}

} // namespace

QJsonObject read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    auto contents = sectionContents(file, sectionName);
    if (!contents)
        return {};
    // The text is stored with its terminating zero.
    while (!contents->isEmpty() && contents->back() == '\0')
        contents->chop(1);
    const auto value = JsonReader::parse(*contents);
    if (!value || !value->isObject())
        return {};
    return value->toObject();
}

} // namespace nimbrel::EmbeddedInfo
