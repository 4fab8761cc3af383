/*
 * Inspects ELF files by reading their headers through a FileReader, which opens the file once and
 * turns every failure into a Win32 error code. CheckElfObject only validates the file header.
 * FindElfSection then reads the section header table and the section-name table and looks a
 * section up by name. ReadFileBytes reads a raw range. Every read goes through the system-call
 * seam.
 */
#include "elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/errors.h"
#include "platform/syscall_seam.h"

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half Machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half Machine = EM_AARCH64;
#else
#error "this processor's ELF machine number is not known here"
#endif

// A section header table beyond this count is taken as damage, not as a real file.
constexpr uint64_t MostSections = 1u << 20;

// Reads through the system-call seam, so tests can make opening or reading fail.
class FileReader {
public:
    explicit FileReader(const std::string& path)
        : fd_(platform::SystemCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0)) {
        if (fd_ < 0) {
            error_ = Win32ErrorFromErrno(errno);
        }
    }
    ~FileReader() {
        if (fd_ >= 0) {
            platform::SystemCalls().close(fd_);
        }
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Reads exactly `size` bytes at `offset`; a short file is ERROR_BAD_EXE_FORMAT.
    DWORD Read(uint64_t offset, void* buffer, uint64_t size) const {
        // An open failure is kept and returned by every read, so callers need no separate check.
        if (fd_ < 0) {
            return error_;
        }
        // lseek takes a signed offset, so larger offsets cannot name a place in a real file.
        if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return ERROR_BAD_EXE_FORMAT;
        }
        if (platform::SystemCalls().lseek(fd_, static_cast<int64_t>(offset), SEEK_SET) < 0) {
            return Win32ErrorFromErrno(errno);
        }
        auto* out = static_cast<char*>(buffer);
        while (size > 0) {
            const intptr_t count = platform::SystemCalls().read(fd_, out, size);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                return Win32ErrorFromErrno(errno);
            }
            // End of file before `size` bytes means the file is shorter than its headers claim.
            if (count == 0) {
                return ERROR_BAD_EXE_FORMAT;
            }
            out += count;
            size -= static_cast<uint64_t>(count);
        }
        return ERROR_SUCCESS;
    }

private:
    int fd_;
    DWORD error_ = ERROR_SUCCESS;
};

DWORD ReadHeader(const FileReader& file, Elf64_Ehdr& header) {
    const DWORD error = file.Read(0, &header, sizeof header);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Accepts only 64-bit, little-endian files whose machine matches this build.
    const bool isOurs = std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                        header.e_ident[EI_CLASS] == ELFCLASS64 &&
                        header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == Machine;
    return isOurs ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

DWORD ReadSectionHeaders(const FileReader& file, const Elf64_Ehdr& header,
                         std::vector<Elf64_Shdr>& sections, uint32_t& namesIndex) {
    // The table is read straight into Elf64_Shdr structs, so its entries must have exactly that
    // size.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    // Files with very many sections keep the true count and name-table index in the
    // first section header.
    Elf64_Shdr first;
    DWORD error = file.Read(header.e_shoff, &first, sizeof first);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Example: e_shnum 0 with first.sh_size 70000 gives 70000 sections; SHN_XINDEX likewise sends
    // the names index to sh_link.
    const uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    // With at most 1 << 20 entries of 64 bytes each, the table read below stays within 64 MiB.
    if (count == 0 || count > MostSections || namesIndex >= count) {
        return ERROR_BAD_EXE_FORMAT;
    }
    sections.resize(count);
    return file.Read(header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr));
}

} // namespace

DWORD CheckElfObject(const std::string& path) {
    FileReader file(path);
    Elf64_Ehdr header;
    return ReadHeader(file, header);
}

DWORD FindElfSection(const std::string& path, const char* name, ElfSection& section) {
    FileReader file(path);
    Elf64_Ehdr header;
    std::vector<Elf64_Shdr> sections;
    uint32_t namesIndex = 0;
    DWORD error = ReadHeader(file, header);
    if (error == ERROR_SUCCESS) {
        error = ReadSectionHeaders(file, header, sections, namesIndex);
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const Elf64_Shdr& namesHeader = sections[namesIndex];
    // The name table is capped at 64 MiB before memory is allocated for it.
    if (namesHeader.sh_size > (64u << 20)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    // One extra zero byte makes strcmp stop inside the buffer even when the table lacks a final
    // terminator.
    std::vector<char> names(namesHeader.sh_size + 1, '\0');
    error = file.Read(namesHeader.sh_offset, names.data(), namesHeader.sh_size);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    for (const Elf64_Shdr& candidate : sections) {
        // Name offsets outside the table are skipped, and the first section with a matching name
        // is taken.
        if (candidate.sh_name >= namesHeader.sh_size ||
            std::strcmp(names.data() + candidate.sh_name, name) != 0) {
            continue;
        }
        // A SHT_NOBITS section occupies no bytes in the file, so there is nothing to read.
        if (candidate.sh_type == SHT_NOBITS) {
            return ERROR_BAD_EXE_FORMAT;
        }
        section.address = candidate.sh_addr;
        section.offset = candidate.sh_offset;
        section.size = candidate.sh_size;
        section.isMapped = (candidate.sh_flags & SHF_ALLOC) != 0;
        return ERROR_SUCCESS;
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

DWORD ReadFileBytes(const std::string& path, uint64_t offset, uint64_t size,
                    std::vector<uint8_t>& bytes) {
    FileReader file(path);
    // The vector is sized before reading; on failure it keeps that size, with contents not fully
    // read.
    bytes.resize(size);
    return file.Read(offset, bytes.data(), size);
}
