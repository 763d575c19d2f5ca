#include "vellumtide/windows/working_set.hpp"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace vellumtide::platform::windows {

namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = true;
    bool file = false;
};

/// One line of /proc/self/maps: "start-end perms offset dev inode [path]". A line it can't read maps nothing.
Mapping parse(std::string_view line) {
    Mapping m;
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space || space + 5 > line.size())
        return {};
    const char* first = line.data();
    if (std::from_chars(first, first + dash, m.start, 16).ec != std::errc() ||
        std::from_chars(first + dash + 1, first + space, m.end, 16).ec != std::errc() || m.end <= m.start)
        return {};
    m.writable = line[space + 2] == 'w';
    // Fields after the permissions: offset, device, inode, then the path; an inode of 0 is no file.
    std::size_t at = space + 1;
    for (int field = 0; field < 3; ++field) {
        at = line.find(' ', at);
        if (at == std::string_view::npos) return {};
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return {};
    }
    std::uint64_t inode = 0;
    const auto inode_end = line.find(' ', at);
    if (std::from_chars(first + at, first + (inode_end == std::string_view::npos ? line.size() : inode_end), inode)
            .ec != std::errc())
        return {};
    std::string_view path;
    if (inode_end != std::string_view::npos) {
        const auto path_at = line.find_first_not_of(' ', inode_end);
        if (path_at != std::string_view::npos) path = line.substr(path_at);
    }
    // Special mappings ("[vdso]", "[vvar]") have no inode; a path of "[...]" is never a file.
    m.file = inode != 0 && !path.starts_with('[');
    return m;
}

/// Whether the loader relocates the object's code in place (text relocations): its read-only segments were written.
bool has_text_relocations(const dl_phdr_info& info) {
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC) continue;
        for (const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr);
             entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_TEXTREL) return true;
            if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0) return true;
        }
    }
    return false;
}

/// Takes the loaded objects' read-only segments out of this process's page tables; the pages stay in the page
/// cache, shared with the other processes that map them, and come back on the next touch. Called back by
/// `dl_iterate_phdr`, which holds the loader's lock: no object is unloaded, and its range given to another
/// mapping, while its segments are advised. Paging out leaves those shared pages alone; this takes them out of
/// the process as the Windows trim does.
int unmap_read_only_segments(dl_phdr_info* info, std::size_t, void* data) {
    auto& trimmed = *static_cast<WorkingSetTrim*>(data);
    const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // The kernel's own shared object has no file to read again.
    if (name.starts_with("linux-vdso") || name.starts_with("linux-gate") || has_text_relocations(*info)) return 0;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        // A writable segment holds the relocated data, its read-only tail (RELRO) included: written pages.
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0 || header.p_memsz == 0) continue;
        // Whole pages of the file's bytes only: a page the segment shares with its neighbour, or a zero-filled end,
        // may hold written or anonymous memory.
        const std::uintptr_t start = (info->dlpi_addr + header.p_vaddr + page - 1) & ~(page - 1);
        const std::uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_filesz) & ~(page - 1);
        if (end <= start) continue;
        if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0) trimmed.unmapped += end - start;
    }
    return 0;
}

}  // namespace

std::expected<WorkingSetTrim, std::error_code> trim_process_working_set() {
    std::ifstream maps("/proc/self/maps");
    if (!maps) return std::unexpected(std::error_code(errno != 0 ? errno : ENOENT, std::generic_category()));
    WorkingSetTrim trimmed;
    int advised = 0;
    int refused = 0;
    int last_error = 0;
    std::string line;
    while (std::getline(maps, line)) {
        const Mapping m = parse(line);
        if (!m.file || m.writable) continue;
        // Paging out never loses a byte: the kernel writes back or keeps what it cannot drop. That holds even
        // when the range was unmapped and mapped again since the line was read.
        if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_PAGEOUT) == 0) {
            ++advised;
            trimmed.bytes += m.end - m.start;
        } else if (errno != ENOMEM) {  // ENOMEM: the range is gone since the line was read
            ++refused;
            last_error = errno;
        }
    }
    if (advised == 0 && refused > 0)
        return std::unexpected(std::error_code(last_error, std::generic_category()));
    // After the page-out, which finds its pages through these same page tables.
    (void)::dl_iterate_phdr(unmap_read_only_segments, &trimmed);
    return trimmed;
}

}  // namespace vellumtide::platform::windows
