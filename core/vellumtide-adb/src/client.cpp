#include "vellumtide/adb/client.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace vellumtide::adb {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
namespace utf8 = platform::encoding::utf8;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_serial_bytes = 128;
constexpr std::size_t max_command_bytes = 0xffff;
constexpr int forward_bind_retries = 4;
// A server's failure reason becomes the error text that the interface shows and the log keeps: a reason
// of any length up to the 65,535 the framing allows would be a page, not a message.
constexpr std::size_t max_reason_bytes = 256;

bool is_serial_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '[' || c == ']' || c == '_';
}

/// The words of `line`, separated by White_Space scalars.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::optional<std::size_t> start;
    const utf8::Scalars scalars(line);
    for (auto it = scalars.begin(); it != scalars.end(); ++it) {
        if (utf8::is_white_space(*it)) {
            if (start) {
                words.push_back(line.substr(*start, it.offset() - *start));
                start.reset();
            }
        } else if (!start) {
            start = it.offset();
        }
    }
    if (start) {
        words.push_back(line.substr(*start));
    }
    return words;
}

/// The bytes as text, each malformed byte replaced by U+FFFD.
std::string lossy(std::string_view bytes) {
    std::string out;
    for (const char32_t scalar : utf8::Scalars(bytes)) {
        utf8::append_scalar(out, scalar);
    }
    return out;
}

/// `reason` cut to `max_reason_bytes` at a scalar's start, with "…" where it was cut; `reason` is UTF-8.
std::string readable_reason(std::string reason) {
    if (reason.size() <= max_reason_bytes) return reason;
    std::size_t cut = max_reason_bytes;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xc0) == 0x80) --cut;
    reason.resize(cut);
    reason += "\u2026";
    return reason;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// Hex digits only: no sign, no prefix, no blank.
std::optional<std::uint32_t> parse_hex(std::string_view digits) {
    if (digits.empty() || !std::ranges::all_of(digits, is_hex_digit)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

asio::awaitable<std::expected<void, AdbError>> read_exactly(tcp::socket& connection, std::span<char> into) {
    auto [error, read] = co_await asio::async_read(connection, asio::buffer(into.data(), into.size()), use_tuple);
    (void)read;
    if (error) {
        co_return std::unexpected(AdbError::io(error.message()));
    }
    co_return std::expected<void, AdbError>{};
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !utf8::is_valid(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

/// One length-prefixed text as the server sent it, UTF-8 or not.
asio::awaitable<std::expected<std::string, AdbError>> read_hex_bytes(tcp::socket& connection) {
    std::array<char, 4> length{};
    if (auto read = co_await read_exactly(connection, length); !read) {
        co_return std::unexpected(std::move(read.error()));
    }
    const std::string_view digits(length.data(), length.size());
    if (!utf8::is_valid(digits)) {
        co_return std::unexpected(AdbError::protocol("invalid hex length"));
    }
    const auto size = parse_hex(digits);
    if (!size) {
        co_return std::unexpected(AdbError::protocol("invalid hex length: " + std::string(digits)));
    }
    std::string text(*size, '\0');
    if (*size > 0) {
        if (auto read = co_await read_exactly(connection, text); !read) {
            co_return std::unexpected(std::move(read.error()));
        }
    }
    co_return text;
}

/// `task` within the bounds' time limit, ended at once when their token fires.
template <typename T>
asio::awaitable<std::expected<T, AdbError>> bounded(const AdbBounds& bounds,
                                                    asio::awaitable<std::expected<T, AdbError>> task) {
    std::vector<asio::awaitable<std::expected<T, AdbError>>> tasks;
    tasks.push_back(std::move(task));
    runtime::FirstOfOptions options;
    options.time_limit = bounds.time_limit;
    options.clock = bounds.clock;
    options.token = bounds.token;
    auto raced = co_await runtime::first_of(std::move(tasks), std::move(options));
    if (!raced) {
        const bool timed_out = raced.error().kind() == runtime::RuntimeError::Kind::TimedOut;
        co_return std::unexpected(AdbError::io(timed_out ? "timed out" : "cancelled"));
    }
    co_return std::move(raced->value);
}

/// Connects `connection` to `server` and makes one request on it.
asio::awaitable<std::expected<void, AdbError>> open_with(tcp::socket& connection, tcp::endpoint server,
                                                         std::string command) {
    auto [error] = co_await connection.async_connect(server, use_tuple);
    if (!error) (void)platform::files::close_on_exec(connection.native_handle());
    if (error) {
        co_return std::unexpected(AdbError::io(error.message()));
    }
    co_return co_await request(connection, command);
}

/// A request on a connection of its own, and the length-prefixed text that answers it, as sent.
asio::awaitable<std::expected<std::string, AdbError>> ask_for_text(tcp::endpoint server, std::string command) {
    tcp::socket connection(co_await asio::this_coro::executor);
    if (auto sent = co_await open_with(connection, server, std::move(command)); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    co_return co_await read_hex_bytes(connection);
}

/// A request on a connection of its own, answered by its status only.
asio::awaitable<std::expected<void, AdbError>> ask(tcp::endpoint server, std::string command) {
    tcp::socket connection(co_await asio::this_coro::executor);
    co_return co_await open_with(connection, server, std::move(command));
}

/// Starts `command` on the device over `connection`.
asio::awaitable<std::expected<void, AdbError>> open_shell(tcp::socket& connection, tcp::endpoint server,
                                                          std::string serial, std::string command) {
    auto transport = "host:transport:" + serial;
    if (auto sent = co_await open_with(connection, server, std::move(transport)); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    const auto shell_command = "shell:" + command;
    co_return co_await request(connection, shell_command);
}

/// The next length-prefixed text, as sent.
asio::awaitable<std::optional<std::expected<std::string, AdbError>>> next_text(tcp::socket& connection) {
    co_return co_await read_hex_bytes(connection);
}

/// Nothing, once `token` fires.
asio::awaitable<std::optional<std::expected<std::string, AdbError>>> fired(runtime::CancellationToken token) {
    co_await token.cancelled();
    co_return std::nullopt;
}

asio::awaitable<void> track(tcp::endpoint server, AdbBounds bounds, runtime::Sender<DeviceList> sender,
                            runtime::CancellationToken token) {
    // Every failure ends tracking quietly: the caller sees only the channel closing.
    tcp::socket connection(co_await asio::this_coro::executor);
    std::string command = "host:track-devices";
    auto opened =
        co_await runtime::with_cancellation(token, bounded(bounds, open_with(connection, server, std::move(command))));
    if (!opened || !*opened) {
        co_return;
    }
    // Lists come when the devices change, so reading has no time limit; either token ends it.
    while (!token.is_cancelled()) {
        std::vector<asio::awaitable<std::optional<std::expected<std::string, AdbError>>>> waits;
        waits.push_back(next_text(connection));
        if (bounds.token) {
            waits.push_back(fired(*bounds.token));
        }
        runtime::FirstOfOptions options;
        options.token = token;
        auto raced = co_await runtime::first_of(std::move(waits), std::move(options));
        if (!raced || !raced->value || !*raced->value) {
            co_return;
        }
        (void)sender.try_send(parse_devices(**raced->value));  // nobody listening: the list is dropped
    }
}

}  // namespace

std::string AdbError::message() const {
    switch (kind) {
    case Kind::Io:
        return "ADB I/O error: " + detail;
    case Kind::Rejected:
        return "ADB server rejected command: " + detail;
    case Kind::Protocol:
        return "ADB protocol error: " + detail;
    case Kind::SerialBlocked:
        return "ADB serial " + detail + " is blocked by safety guard";
    }
    return detail;
}

std::ostream& operator<<(std::ostream& out, const AdbError& error) { return out << error.message(); }

std::ostream& operator<<(std::ostream& out, const AdbDevice& device) {
    out << "{serial=" << device.serial << " state=" << device.state;
    if (device.product) out << " product=" << *device.product;
    if (device.model) out << " model=" << *device.model;
    if (device.transport_id) out << " transport_id=" << *device.transport_id;
    return out << '}';
}

bool serial_allowed(std::string_view serial) {
    serial = utf8::trim(serial);
    if (serial.empty() || serial.size() > max_serial_bytes || !std::ranges::all_of(serial, is_serial_char)) {
        return false;
    }
    const auto only = env_text(only_serial_variable.data());
    if (!only) {
        return true;
    }
    const auto wanted = utf8::trim(*only);
    return wanted.empty() || serial == wanted;
}

bool is_bind_error(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower.find("cannot bind") != std::string::npos || lower.find("already in use") != std::string::npos;
}

DeviceList parse_devices(std::string_view text) {
    DeviceList devices;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // A line that is not text names no device; the others still do.
        if (!utf8::is_valid(line)) {
            continue;
        }
        line = utf8::trim(line);
        if (line.empty() || line.starts_with("List of devices")) {
            continue;
        }
        const auto words = words_of(line);
        if (words.size() < 2 || !serial_allowed(words[0])) {
            continue;
        }
        AdbDevice device{std::string(words[0]), std::string(words[1]), {}, {}, {}};
        for (std::size_t i = 2; i < words.size(); ++i) {
            const auto word = words[i];
            auto value_after = [&](std::string_view key) -> std::optional<std::string> {
                if (!word.starts_with(key)) return std::nullopt;
                return std::string(word.substr(key.size()));
            };
            if (auto model = value_after("model:")) {
                device.model = std::move(model);
            } else if (auto product = value_after("product:")) {
                device.product = std::move(product);
            } else if (auto transport = value_after("transport_id:")) {
                device.transport_id = std::move(transport);
            }
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::expected<std::uint16_t, AdbError> free_local_port(const asio::any_io_executor& executor) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    acceptor.open(tcp::v4(), error);
    if (!error) (void)platform::files::close_on_exec(acceptor.native_handle());
    if (!error) {
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
    }
    tcp::endpoint bound;
    if (!error) {
        bound = acceptor.local_endpoint(error);
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (error) {
        return std::unexpected(AdbError::io(error.message()));
    }
    return bound.port();
}

asio::awaitable<std::expected<void, AdbError>> request(tcp::socket& connection, std::string_view command) {
    if (command.size() > max_command_bytes) {
        co_return std::unexpected(AdbError::protocol("command longer than 65535 bytes"));
    }
    std::array<char, 5> length{};
    std::snprintf(length.data(), length.size(), "%04x", static_cast<unsigned>(command.size()));
    std::string framed(length.data(), 4);
    framed += command;
    auto [write_error, written] = co_await asio::async_write(connection, asio::buffer(framed), use_tuple);
    (void)written;
    if (write_error) {
        co_return std::unexpected(AdbError::io(write_error.message()));
    }
    std::array<char, 4> status{};
    if (auto read = co_await read_exactly(connection, status); !read) {
        co_return std::unexpected(std::move(read.error()));
    }
    const std::string_view word(status.data(), status.size());
    if (word == "OKAY") {
        co_return std::expected<void, AdbError>{};
    }
    if (word == "FAIL") {
        auto reason = co_await read_hex_string(connection);
        co_return std::unexpected(
            AdbError::rejected(reason ? readable_reason(std::move(*reason)) : std::string("unknown failure")));
    }
    co_return std::unexpected(AdbError::protocol("unexpected ADB status: " + lossy(word)));
}

asio::awaitable<std::expected<std::string, AdbError>> read_hex_string(tcp::socket& connection) {
    auto text = co_await read_hex_bytes(connection);
    if (text && !utf8::is_valid(*text)) {
        co_return std::unexpected(AdbError::protocol("invalid UTF-8 payload"));
    }
    co_return text;
}

asio::awaitable<std::expected<std::uint32_t, AdbError>> AdbClient::version() const {
    std::string command = "host:version";
    auto text = co_await bounded(m_bounds, ask_for_text(m_server, std::move(command)));
    if (!text) {
        co_return std::unexpected(std::move(text.error()));
    }
    const auto value = utf8::is_valid(*text) ? parse_hex(*text) : std::nullopt;
    if (!value) {
        co_return std::unexpected(AdbError::protocol("invalid version: " + lossy(*text)));
    }
    co_return *value;
}

asio::awaitable<std::expected<DeviceList, AdbError>> AdbClient::devices() const {
    // Read as sent: a line that is not UTF-8 is left out by the parser, not the whole list.
    std::string command = "host:devices-l";
    auto text = co_await bounded(m_bounds, ask_for_text(m_server, std::move(command)));
    if (!text) {
        co_return std::unexpected(std::move(text.error()));
    }
    co_return parse_devices(*text);
}

asio::awaitable<void> AdbClient::track_devices(runtime::Sender<DeviceList> sender,
                                               runtime::CancellationToken token) const {
    // Copies: the task may outlive this client.
    return track(m_server, m_bounds, std::move(sender), std::move(token));
}

asio::awaitable<std::expected<std::uint16_t, AdbError>> AdbClient::forward(std::string serial, std::uint16_t local,
                                                                          std::uint16_t remote) const {
    if (!serial_allowed(serial)) {
        co_return std::unexpected(AdbError::serial_blocked(std::move(serial)));
    }
    const auto executor = co_await asio::this_coro::executor;
    const bool choose = local == 0;
    std::uint16_t port = local;
    if (choose) {
        auto free = free_local_port(executor);
        if (!free) {
            co_return std::unexpected(std::move(free.error()));
        }
        port = *free;
    }
    for (int retries = 0;; ++retries) {
        auto command =
            "host-serial:" + serial + ":forward:tcp:" + std::to_string(port) + ";tcp:" + std::to_string(remote);
        auto status = co_await bounded(m_bounds, ask(m_server, std::move(command)));
        if (status) {
            co_return port;
        }
        const bool retry = choose && retries < forward_bind_retries &&
                           status.error().kind == AdbError::Kind::Rejected && is_bind_error(status.error().detail);
        if (!retry) {
            co_return std::unexpected(std::move(status.error()));
        }
        auto free = free_local_port(executor);
        if (!free) {
            co_return std::unexpected(std::move(free.error()));
        }
        port = *free;
    }
}

asio::awaitable<std::expected<void, AdbError>> AdbClient::kill_forward(std::string serial, std::uint16_t local) const {
    if (!serial_allowed(serial)) {
        co_return std::unexpected(AdbError::serial_blocked(std::move(serial)));
    }
    // Named before the suspension: g++ 12 destroys some temporaries of a co_await expression twice.
    auto command = "host-serial:" + serial + ":killforward:tcp:" + std::to_string(local);
    co_return co_await bounded(m_bounds, ask(m_server, std::move(command)));
}

asio::awaitable<std::expected<tcp::socket, AdbError>> AdbClient::shell(std::string serial, std::string command) const {
    if (!serial_allowed(serial)) {
        co_return std::unexpected(AdbError::serial_blocked(std::move(serial)));
    }
    tcp::socket connection(co_await asio::this_coro::executor);
    auto started = co_await bounded(m_bounds, open_shell(connection, m_server, std::move(serial), std::move(command)));
    if (!started) {
        co_return std::unexpected(std::move(started.error()));
    }
    co_return std::move(connection);
}

}  // namespace vellumtide::adb
