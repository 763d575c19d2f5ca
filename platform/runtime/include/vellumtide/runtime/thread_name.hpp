#pragma once
// Thread names as people and debuggers see them. Linux keeps at most 15 bytes: longer names are cut for
// the system only, and our own logs keep the whole name.

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumtide::platform::runtime {

/// The longest name, in bytes, that the system keeps for a thread.
inline constexpr std::size_t os_thread_name_limit = 15;

/// `name` cut to the system's limit, never inside a UTF-8 sequence.
[[nodiscard]] std::string os_thread_name(std::string_view name);
/// Names the calling thread (cut with `os_thread_name`); failures are ignored, a name is only a label.
void set_current_thread_name(std::string_view name);
/// The system's name of the calling thread.
[[nodiscard]] std::string current_thread_name();

}  // namespace vellumtide::platform::runtime
