// Relay URLs of the relay list.

#include "vellumtide/p2p/types.hpp"

#include <charconv>

namespace vellumtide::platform::p2p {

namespace {

// Used when the URL names no port, for both schemes; 3478 is the standard STUN and TURN port over
// UDP.
constexpr std::uint16_t default_port = 3478;

// Turns each "%XX" into the byte it stands for and copies the rest, so "p%40s" becomes "p@s" while
// "+" stays a plus. On a bad escape the error names only the part (`what`), not its text.
std::expected<std::string, Error> percent_decode(std::string_view text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        // The '%' and its two digits must all be there, or the parse below would run past the end:
        // "a%4" has two characters left at i = 1 and is refused.
        if (text.size() - i < 3) {
            return std::unexpected(Error{ErrorKind::Invalid, "relay URL: bad escape in the " + std::string(what), 0});
        }
        const auto* begin = text.data() + i + 1;
        const auto [end, ec] = std::from_chars(begin, begin + 2, value, 16);
        // from_chars stops at the first character that is not a hex digit without failing, so
        // "%4g" gives 4 with `end` one short; only the comparison with `begin + 2` catches it.
        if (ec != std::errc() || end != begin + 2) {
            return std::unexpected(Error{ErrorKind::Invalid, "relay URL: bad escape in the " + std::string(what), 0});
        }
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    return out;
}

}  // namespace

// Peels the URL from the outside in: scheme, query, credentials, then host and port, each step
// leaving less in `rest`. Credentials are required for turn: and refused for stun:.
std::expected<RelayConfig, Error> RelayConfig::parse(std::string_view url) {
    auto invalid = [](std::string text) { return std::unexpected(Error{ErrorKind::Invalid, "relay URL: " + text, 0}); };
    RelayConfig config;
    config.url = std::string(url);
    std::string_view rest;
    if (url.starts_with("turn:")) {
        rest = url.substr(5);
    } else if (url.starts_with("stun:")) {
        rest = url.substr(5);
        config.stun_only = true;
    } else if (url.starts_with("turns:") || url.starts_with("stuns:")) {
        return invalid("TLS relays are not supported");
    } else {
        return invalid("expected turn: or stun:");
    }
    // The query goes first, so a '?' inside a password must be written %3F, or everything after it
    // is taken for the query and refused.
    if (const auto query = rest.find('?'); query != std::string_view::npos) {
        if (rest.substr(query) != "?transport=udp") return invalid("only the UDP transport is supported");
        rest = rest.substr(0, query);
    }
    // The last '@' ends the credentials and the first ':' splits them, so a password may hold both
    // unescaped, but a user name needs %3A for a colon. Decoding comes after the split; otherwise
    // a decoded ':' would move it.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        if (config.stun_only) return invalid("a STUN server takes no credentials");
        const auto credentials = rest.substr(0, at);
        const auto colon = credentials.find(':');
        if (colon == std::string_view::npos) return invalid("credentials must be USER:PASSWORD");
        auto user = percent_decode(credentials.substr(0, colon), "user");
        if (!user) return std::unexpected(user.error());
        auto password = percent_decode(credentials.substr(colon + 1), "password");
        if (!password) return std::unexpected(password.error());
        config.username = std::move(*user);
        config.password = std::move(*password);
        rest = rest.substr(at + 1);
    } else if (!config.stun_only) {
        return invalid("a TURN server needs USER:PASSWORD@");
    }
    std::string_view host = rest;
    std::string_view port_text;
    // An IPv6 address needs its brackets: without them the text after its last colon would be
    // taken for the port.
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return invalid("unclosed IPv6 address");
        host = rest.substr(1, close - 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return invalid("unexpected text after the address");
            port_text = after.substr(1);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
    }
    boost::system::error_code ec;
    // Accepts address literals only, so parsing never waits for a name lookup.
    const auto address = boost::asio::ip::make_address(std::string(host), ec);
    if (ec) return invalid("the host must be an IP address");
    // 0.0.0.0 or :: would send the relay's traffic to this machine itself, a multicast group to nobody.
    if (address.is_unspecified() || address.is_multicast()) return invalid("the host must be one machine's address");
    std::uint16_t port = default_port;
    // Without a port the default stays. A bare trailing colon also leaves `port_text` empty but is
    // sent through the parse, which fails on it. The 16-bit target makes 65536 an out-of-range
    // error.
    if (!port_text.empty() || rest.ends_with(':')) {
        const auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (perr != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
            return invalid("bad port");
        }
    }
    config.server = boost::asio::ip::udp::endpoint(address, port);
    return config;
}

}  // namespace vellumtide::platform::p2p
