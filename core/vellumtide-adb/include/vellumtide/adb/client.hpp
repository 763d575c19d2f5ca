#pragma once
// The client of the ADB server on this PC: device lists and tracking, TCP port forwards and shell
// commands, over the server's host-service protocol on plain TCP. It keeps nothing between calls (each
// operation opens its own connection) and writes no log lines. Every connection is bounded: a server that
// accepts and never answers costs a time limit, or less when the caller's token fires.

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::adb {

/// The variable that, while it holds a serial, limits every device list and request to that serial.
inline constexpr std::string_view only_serial_variable = "VELLUMTIDE_ADB_ONLY_SERIAL";

/// One line of a device list.
struct AdbDevice {
    std::string serial;
    /// "device" for a ready device; not interpreted here.
    std::string state;
    std::optional<std::string> model;
    std::optional<std::string> product;
    /// Kept as the server's text.
    std::optional<std::string> transport_id;
    bool operator==(const AdbDevice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AdbDevice& device);

/// Why an operation failed; `message()` is the fixed text of its kind.
struct AdbError {
    enum class Kind : std::uint8_t {
        Io,             // connecting, writing or reading failed, or the server closed early; carries the system text
        Rejected,       // the server answered "FAIL"; carries its reason
        Protocol,       // the server's answer is not the protocol; carries a description
        SerialBlocked,  // the serial check refused the device; carries the serial, nothing was sent
    };
    Kind kind = Kind::Io;
    std::string detail;

    [[nodiscard]] static AdbError io(std::string text) { return {Kind::Io, std::move(text)}; }
    [[nodiscard]] static AdbError rejected(std::string text) { return {Kind::Rejected, std::move(text)}; }
    [[nodiscard]] static AdbError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
    [[nodiscard]] static AdbError serial_blocked(std::string serial) {
        return {Kind::SerialBlocked, std::move(serial)};
    }
    /// "ADB I/O error: ...", "ADB server rejected command: ...", "ADB protocol error: ...",
    /// "ADB serial ... is blocked by safety guard".
    [[nodiscard]] std::string message() const;
    bool operator==(const AdbError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AdbError& error);

using DeviceList = std::vector<AdbDevice>;

/// The serial check: a trimmed serial of 1-128 bytes of ASCII letters, digits and - . : [ ] _, and, while
/// `VELLUMTIDE_ADB_ONLY_SERIAL` holds a serial (read at every call), exactly that one.
[[nodiscard]] bool serial_allowed(std::string_view serial);
/// Whether a server's failure text says a local port could not be bound (case ignored).
[[nodiscard]] bool is_bind_error(std::string_view text);
/// The devices of a device-list text in line order, leaving out those the serial check refuses and lines that
/// are not UTF-8. Never fails.
[[nodiscard]] DeviceList parse_devices(std::string_view text);
/// A TCP port of 127.0.0.1 that was free a moment ago (it is not held); `Io` when none can be had.
[[nodiscard]] std::expected<std::uint16_t, AdbError> free_local_port(const boost::asio::any_io_executor& executor);

/// Writes one request (four lower-case hex digits of length, then the command) and reads its status.
[[nodiscard]] boost::asio::awaitable<std::expected<void, AdbError>> request(boost::asio::ip::tcp::socket& connection,
                                                                           std::string_view command);
/// Reads one length-prefixed text (exactly four hex digits, then that many bytes of UTF-8).
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, AdbError>> read_hex_string(
    boost::asio::ip::tcp::socket& connection);

/// What ends a connection to the server early. The limit runs from connecting to the last answer awaited
/// (for tracking: to the server's acceptance of the request; for a shell: to the command's start); either
/// ending fails the operation with `Io` ("timed out" or "cancelled").
struct AdbBounds {
    static constexpr std::chrono::seconds default_time_limit{10};
    platform::runtime::Clock::duration time_limit = default_time_limit;
    /// The clock of the limit; the steady clock when null (the server is a real process whatever clock the
    /// caller runs on).
    platform::runtime::Clock* clock = nullptr;
    /// Ends every operation at once when it fires, tracking included.
    std::optional<platform::runtime::CancellationToken> token;
};

/// A small copyable value naming the server; every operation runs on the awaiting task's executor.
class AdbClient {
public:
    explicit AdbClient(boost::asio::ip::tcp::endpoint server, AdbBounds bounds = {})
        : m_server(std::move(server)), m_bounds(std::move(bounds)) {}

    [[nodiscard]] const boost::asio::ip::tcp::endpoint& server() const { return m_server; }

    /// The server's protocol version ("host:version").
    [[nodiscard]] boost::asio::awaitable<std::expected<std::uint32_t, AdbError>> version() const;
    /// One device list ("host:devices-l").
    [[nodiscard]] boost::asio::awaitable<std::expected<DeviceList, AdbError>> devices() const;
    /// Sends every list the server pushes ("host:track-devices") into `sender` until `token` fires or the
    /// first failure; lists the receiving side no longer takes are dropped. The end shows only as the
    /// channel closing once `sender` is gone.
    [[nodiscard]] boost::asio::awaitable<void> track_devices(platform::runtime::Sender<DeviceList> sender,
                                                            platform::runtime::CancellationToken token) const;
    /// Forwards local TCP port `local` to `remote` on the device and returns the local port; 0 picks a free
    /// port and, while the server cannot bind it, another, five tries in all.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::uint16_t, AdbError>> forward(
        std::string serial, std::uint16_t local, std::uint16_t remote) const;
    /// Removes the forward of local port `local`.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, AdbError>> kill_forward(std::string serial,
                                                                                    std::uint16_t local) const;
    /// Starts `command` on the device; the returned connection is the caller's, at the first byte of output.
    [[nodiscard]] boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, AdbError>> shell(
        std::string serial, std::string command) const;

private:
    boost::asio::ip::tcp::endpoint m_server;
    AdbBounds m_bounds;
};

}  // namespace vellumtide::adb
