/*
 * Remembers the bound ports in a small text file and asks for the same ones at the next bind.
 * `bind_remembering_ports` drives the rest: it loads the file, passes the ports to the caller's
 * attempt, retries, falls back to an attempt without ports, and saves the outcome if it changed.
 * The file is a convenience, so failing to write it doesn't fail the bind.
 */
#include "vellumtide/core/node/ports.hpp"

#include "vellumtide/files/local_file.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <sstream>
#include <system_error>
#include <vector>

namespace vellumtide::core::node {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The views point into `text`, which must outlive them. Runs of whitespace give no empty pieces: "
// 41000  41001\n" gives two.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
        const auto start = i;
        while (i < text.size() && !is_space(text[i])) {
            ++i;
        }
        // Trailing whitespace ends the text with no piece begun, so `i` equals `start`.
        if (i > start) {
            out.push_back(text.substr(start, i - start));
        }
    }
    return out;
}

/// A decimal port, one leading '+' allowed; 0 and overflow give none.
std::optional<std::uint16_t> parse_port(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
    }
    // A second sign is refused, so "+80" is 80 but "++80" is none.
    if (piece.empty() || piece.front() == '+' || piece.front() == '-') {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // "65536" overflows the 16 bits and "80x" stops short of the end; both give none.
    if (error != std::errc{} || end != piece.data() + piece.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The first number must be valid, the second may be missing or bad: "41000 x" keeps 41000 without
// an IPv6 port. Further pieces are ignored.
std::optional<RememberedPorts> parse_ports(std::string_view text) {
    const auto parts = pieces(text);
    if (parts.empty()) {
        return std::nullopt;
    }
    const auto first = parse_port(parts[0]);
    if (!first) {
        return std::nullopt;
    }
    RememberedPorts ports{*first, std::nullopt};
    if (parts.size() > 1) {
        ports.ipv6_port = parse_port(parts[1]);
    }
    return ports;
}

std::string format_ports(const RememberedPorts& ports) {
    auto text = std::to_string(ports.ipv4_port);
    if (ports.ipv6_port) {
        text += ' ';
        text += std::to_string(*ports.ipv6_port);
    }
    return text;
}

std::optional<RememberedPorts> load_ports(const std::filesystem::path& data_dir) {
    // The file holds two numbers; anything much longer is not ours.
    static constexpr platform::files::FileKind ports_file{.max_bytes = 256, .aside_suffix = ".bad"};
    const auto path = data_dir / ports_file_name;
    const auto text = platform::files::read_kept(path, ports_file);
    if (!text) {
        return std::nullopt;
    }
    auto ports = parse_ports(*text);
    if (!ports) {
        platform::files::set_aside(path, ports_file, "not two port numbers");
    }
    return ports;
}

void save_ports(const std::filesystem::path& data_dir, const RememberedPorts& ports) {
    // Through "port.tmp" and a rename, readable by the user alone.
    if (auto written = platform::files::write_private(data_dir / ports_file_name, format_ports(ports)); !written) {
        spdlog::warn("can't remember the ports error=\"{}\"", written.error().message());
    }
}

// The folder and the attempt are held by value across the waits; `clock` is a reference and must
// outlive the coroutine.
boost::asio::awaitable<std::expected<void, std::string>> bind_remembering_ports(std::filesystem::path data_dir,
                                                                                 BindAttempt attempt,
                                                                                 platform::runtime::Clock& clock) {
    const auto remembered = load_ports(data_dir);
    auto bound = attempt(remembered);
    if (!bound && remembered) {
        // Starts at 1 because the attempt above counts as the first.
        for (int tried = 1; tried < remembered_port_attempts && !bound; ++tried) {
            (void)co_await clock.sleep_for(remembered_port_retry);
            bound = attempt(remembered);
        }
        if (!bound) {
            spdlog::info("saved ports unavailable; using others error=\"{}\"", bound.error());
            // Reached only with remembered ports; without them the first attempt already ran this
            // way, and its failure is final.
            bound = attempt(std::nullopt);
        }
    }
    if (!bound) {
        co_return std::unexpected(std::move(bound.error()));
    }
    // Writes nothing when the attempt reports no ports or the ones already on file.
    if (*bound && *bound != remembered) {
        save_ports(data_dir, **bound);
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace vellumtide::core::node
