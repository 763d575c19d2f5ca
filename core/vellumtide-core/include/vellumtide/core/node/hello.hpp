#pragma once
// The hello each side sends first on a session's control stream: protocol versions, app version, device
// description, capabilities, power level and the optional LocalSend fingerprint; and the version rule.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::node {

inline constexpr std::string_view hello_type = "hello";
/// This build speaks protocol version 0 only.
inline constexpr std::uint32_t protocol_version = 0;
inline constexpr std::uint32_t protocol_min_version = 0;
inline constexpr std::uint64_t close_code_version = 3;
inline constexpr std::string_view close_reason_version = "version";

struct Hello {
    std::uint32_t proto = protocol_version;
    std::uint32_t min = protocol_min_version;
    std::string app;
    protocol::DeviceInfo device;
    std::vector<std::string> caps;
    protocol::PowerLevel power = protocol::PowerLevel::Unknown;
    std::optional<std::string> localsend;
    bool operator==(const Hello&) const = default;
};

/// The body's CBOR map: proto, min, app, device, caps, power, then localsend only when present.
[[nodiscard]] std::vector<std::uint8_t> hello_body(const Hello& hello);
/// The "hello" message (no id, no re).
[[nodiscard]] protocol::Message hello_message(const Hello& hello);
/// Reads a hello body: unknown text keys skipped, a non-text key, a repeated field or a missing proto,
/// min, app, device or power fails; missing caps is empty; power texts outside the known ones read as
/// unknown.
[[nodiscard]] std::expected<Hello, protocol::cbor::Error> decode_hello(std::span<const std::uint8_t> body);

/// Accepted, or the side whose app is too old.
[[nodiscard]] std::optional<Side> check_version(const Hello& own, const Hello& peer);
/// The "error" reply of a refused version: VERSION_TOO_OLD, "protocol {peer} is not compatible with {own}".
[[nodiscard]] protocol::Message version_refusal(const Hello& own, const Hello& peer);

}  // namespace vellumtide::core::node
