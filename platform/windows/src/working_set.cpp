#include "vellumtide/windows/working_set.hpp"

#include <sys/mman.h>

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
    return trimmed;
}

}  // namespace vellumtide::platform::windows
