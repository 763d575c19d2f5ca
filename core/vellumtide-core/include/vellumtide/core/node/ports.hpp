#pragma once
// The endpoint's ports, remembered in the data folder's "port" file so the node keeps them across starts,
// and the bind rule that asks for them first and falls back to free ports.

#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::node {

inline constexpr std::string_view ports_file_name = "port";
/// Attempts on the remembered ports before falling back, and the wait between two of them.
inline constexpr int remembered_port_attempts = 6;
inline constexpr std::chrono::milliseconds remembered_port_retry{200};

struct RememberedPorts {
    std::uint16_t ipv4_port = 0;  // never 0 once loaded
    std::optional<std::uint16_t> ipv6_port;
    bool operator==(const RememberedPorts&) const = default;
};

/// Reads the file's text: the first number (not 0) is the IPv4 port, a valid second one the IPv6 port,
/// further pieces are ignored. None for anything malformed.
[[nodiscard]] std::optional<RememberedPorts> parse_ports(std::string_view text);
/// "51234" or "51234 51235".
[[nodiscard]] std::string format_ports(const RememberedPorts& ports);

/// The remembered ports of `data_dir`; none when the file is missing, unreadable or malformed.
[[nodiscard]] std::optional<RememberedPorts> load_ports(const std::filesystem::path& data_dir);
/// Replaces the file through a temporary file and a rename, so a crash never leaves half a file.
/// A failure is logged ("can't remember the ports") and otherwise ignored.
void save_ports(const std::filesystem::path& data_dir, const RememberedPorts& ports);

/// One bind: asked ports (none: any free ports) -> the bound ports (none when no IPv4 socket was bound),
/// or the bind error's text. The caller keeps the endpoint it bound.
using BindAttempt =
    std::function<std::expected<std::optional<RememberedPorts>, std::string>(const std::optional<RememberedPorts>&)>;

/// Binds with the remembered ports: retries them, then falls back to free ports, and remembers what was
/// bound when it differs. Fails with the last bind error.
[[nodiscard]] boost::asio::awaitable<std::expected<void, std::string>> bind_remembering_ports(
    std::filesystem::path data_dir, BindAttempt attempt, platform::runtime::Clock& clock);

}  // namespace vellumtide::core::node
