#pragma once
// Seals and opens stored private data with a key only this user on this machine can use. The platform's
// stand-in implements it (platform/windows); the core keeps one to seal the device key and private rows.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::platform {

/// A failure of the system's protection service; carries the system's own message text.
struct ProtectError {
    std::string message;
    bool operator==(const ProtectError&) const = default;
};

/// Shared between threads: both operations may be called concurrently.
class KeyProtector {
public:
    virtual ~KeyProtector() = default;

    /// Which sealing method this is; written beside sealed data so a file sealed another way is recognised.
    /// 0 means no platform protection and 1 the Windows data protection; a protector that does not say is 0.
    [[nodiscard]] virtual std::uint8_t method_id() const { return 0; }

    /// The sealed form of `plain`; opaque, opened only by `unprotect`.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, ProtectError> protect(
        std::span<const std::uint8_t> plain) const = 0;
    /// The bytes that `protect` sealed, or the system's refusal.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, ProtectError> unprotect(
        std::span<const std::uint8_t> sealed) const = 0;
};

}  // namespace vellumtide::platform
