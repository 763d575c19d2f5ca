#pragma once
// How long putting the PC into pairing mode waits for a usable address of this PC before it makes the link
// with what it has, and the environment variable a test shortens that wait with.

#include <chrono>
#include <optional>
#include <string_view>

namespace vellumtide::desktop::bridge::pairing {

/// How long hosting waits for a usable address of this PC, and how often it looks again meanwhile.
inline constexpr std::chrono::seconds address_wait{5};
inline constexpr std::chrono::milliseconds address_poll{25};
/// Set by tests on a machine without a private address, which would otherwise sit out the whole wait for the
/// loopback-only link it ends with: the wait in milliseconds, never longer than `address_wait`. Unset for users.
inline constexpr std::string_view address_wait_variable = "VELLUMTIDE_PAIRING_ADDRESS_WAIT_MS";

/// The address wait `value` (of `address_wait_variable`) asks for: a whole number of milliseconds up to
/// `address_wait`; `address_wait` itself when unset, malformed or longer.
[[nodiscard]] std::chrono::milliseconds address_wait_from(std::optional<std::string_view> value);

}  // namespace vellumtide::desktop::bridge::pairing
