#pragma once
// The hello that opens a USB tunnel in each direction: the magic "VTQU", a 16-bit big-endian length of 1 to
// 4096, then {"v":1,"id":...,"name":...} as JSON. It tells each node which device sits at the other end; that
// is only a claim until a QUIC session proves it.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::adb::usb {

inline constexpr std::array<std::uint8_t, 4> tunnel_magic = {'V', 'T', 'Q', 'U'};
inline constexpr std::size_t max_hello_bytes = 4096;
/// A read name keeps at most this many characters (Unicode scalar values).
inline constexpr std::size_t max_name_chars = 64;

struct UsbHello {
    protocol::DeviceId id;
    /// Trimmed of white space and cut to `max_name_chars`; may be empty.
    std::string name;
    bool operator==(const UsbHello&) const = default;

    /// The whole hello: magic, length, compact JSON with the keys "v", "id", "name". A name that would make it
    /// longer than 4096 bytes is sent as the far end would keep it (trimmed, 64 characters). `Internal` when
    /// the JSON writer fails (a name that is not UTF-8).
    [[nodiscard]] static std::expected<std::vector<std::uint8_t>, core::RequestError> encode(
        const protocol::DeviceId& id, std::string_view name);
    /// The JSON text of a hello: an object with "v" (0-255), "id" and "name" in any order, other keys skipped,
    /// or the array [v, id, name]. `Protocol` "invalid USB hello: ..." or "invalid DeviceId in USB hello".
    [[nodiscard]] static std::expected<UsbHello, core::RequestError> parse(std::string_view json);

    /// Writes this node's hello. `Network` with the I/O error's text.
    [[nodiscard]] static boost::asio::awaitable<std::expected<void, core::RequestError>> write(
        boost::asio::ip::tcp::socket& stream, const protocol::DeviceId& id, std::string_view name);
    /// Reads the far node's hello, no further than the first fault. `Protocol` "invalid USB tunnel magic",
    /// "invalid USB hello size N" and those of `parse`; `Network` when the stream fails or ends early.
    [[nodiscard]] static boost::asio::awaitable<std::expected<UsbHello, core::RequestError>> read(
        boost::asio::ip::tcp::socket& stream);
};

}  // namespace vellumtide::adb::usb
