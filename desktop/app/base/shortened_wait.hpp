#pragma once
// A wait of the program's own that a test may shorten through an environment variable, so a test that awaits
// what comes after it does not sit it out. It can only get shorter: users never set the variable.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace vellumtide::desktop {

/// The wait `value` asks for: a whole number of milliseconds up to `longest`; `longest` itself when unset,
/// malformed or longer.
[[nodiscard]] inline std::chrono::milliseconds shortened_wait(std::optional<std::string_view> value,
                                                              std::chrono::milliseconds longest) {
    if (!value || value->empty()) return longest;
    std::uint64_t ms = 0;
    const auto* end = value->data() + value->size();
    const auto [at, error] = std::from_chars(value->data(), end, ms);
    if (error != std::errc() || at != end || ms > static_cast<std::uint64_t>(longest.count())) return longest;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace vellumtide::desktop
