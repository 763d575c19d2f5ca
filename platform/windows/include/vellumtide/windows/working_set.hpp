#pragma once
// Trimming the process's working set, in place of SetProcessWorkingSetSize with both limits at -1. Windows takes
// the pages out of the process and gives them back on the next touch. Here the kernel is asked to page out the
// process's read-only file mappings (code, constant data, fonts, the compiled interface): those pages are clean,
// so they are dropped and read again from their files when touched. The kernel pages out only what no other
// process maps, and a file's pages only when this user owns or may write that file. The loaded program's and
// libraries' read-only segments are then taken out of this process's page tables, shared or not: their pages stay
// in the page cache for the next touch, as Windows keeps a trimmed page on its standby list. Written pages (the
// heap, stacks, a library's relocated data) stay: with no swap they have nowhere to go, and with swap a trim would
// write them all.

#include <cstddef>
#include <expected>
#include <system_error>

namespace vellumtide::platform::windows {

struct WorkingSetTrim {
    std::size_t bytes = 0;  // the length of the mappings the kernel took the advice for, resident or not
    std::size_t unmapped = 0;  // the length of the loaded objects' read-only segments taken out of the process
    bool operator==(const WorkingSetTrim&) const = default;
};

/// Asks the kernel to page out every read-only file mapping of this process, then takes the loaded objects'
/// read-only segments out of it. Fails when the process's mappings
/// can't be read, or when the kernel refused every mapping (one without page-out advice says EINVAL).
[[nodiscard]] std::expected<WorkingSetTrim, std::error_code> trim_process_working_set();

}  // namespace vellumtide::platform::windows
