#pragma once
// A device's identifier: the 32-byte public key of its identity key, with its 52-character
// z-base-32 text form, an 8-character short form for logs and labels, and a debug form.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::protocol {

class DeviceId {
public:
    static constexpr std::size_t size = 32;
    /// Length of the text form (51 full five-bit groups and one last group).
    static constexpr std::size_t text_size = 52;
    using Bytes = std::array<std::uint8_t, size>;

    /// Parsing failure; it carries no detail, callers word their own message.
    struct ParseError {
        bool operator==(const ParseError&) const = default;
    };

    /// The all-zero identifier.
    constexpr DeviceId() = default;
    constexpr explicit DeviceId(const Bytes& bytes) : m_bytes(bytes) {}

    /// Exactly 32 bytes of a public key; any other count fails.
    [[nodiscard]] static std::expected<DeviceId, ParseError> from_bytes(std::span<const std::uint8_t> bytes);
    /// The text form: trims Unicode white space, accepts upper-case letters; nothing else is lenient.
    [[nodiscard]] static std::expected<DeviceId, ParseError> from_str(std::string_view text);

    [[nodiscard]] constexpr const Bytes& bytes() const { return m_bytes; }
    /// The 52-character lower-case text form.
    [[nodiscard]] std::string to_string() const;
    /// The first 8 characters of the text form.
    [[nodiscard]] std::string short_form() const;
    /// "DeviceId(" + short form + ")".
    [[nodiscard]] std::string debug_string() const;

    constexpr bool operator==(const DeviceId&) const = default;
    constexpr auto operator<=>(const DeviceId&) const = default;

private:
    Bytes m_bytes{};
};

/// Writes the text form unchanged (no width or fill is applied).
std::ostream& operator<<(std::ostream& os, const DeviceId& id);

}  // namespace vellumtide::protocol

template <>
struct std::hash<vellumtide::protocol::DeviceId> {
    std::size_t operator()(const vellumtide::protocol::DeviceId& id) const noexcept {
        // The id is a public key: its bytes are already uniformly distributed.
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | id.bytes()[i];
        return h;
    }
};
