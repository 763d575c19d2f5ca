// "wake.relay": a phone has this device send the Wake-on-LAN packet of a paired PC, to an address that PC gave.

#include "session/dispatch.hpp"

#include "session/internal.hpp"
#include "vellumtide/core/wake/handler.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <array>

namespace vellumtide::core::session {

using protocol::ErrorCode;
using protocol::Message;
namespace cbor = protocol::cbor;

namespace {

// What a relay request asks for, as decoded and not yet checked against the paired PCs. The
// broadcast address is still the phone's raw text.
struct WakeRelay {
    std::array<std::uint8_t, 6> mac{};
    std::optional<std::string> broadcast;
};

// Reads the body key by key through a callback that fills the result as it goes. Only "mac" is
// required; the first error ends the decoding, and the partly filled result is dropped.
std::expected<WakeRelay, std::string> decode_wake_relay(const Message& message) {
    WakeRelay relay;
    bool have_mac = false;
    cbor::Fields fields;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                                 -> std::expected<bool, cbor::Error> {
        if (key == "mac") {
            if (auto marked = fields.mark(0, "mac"); !marked) return std::unexpected(marked.error());
            auto array = reader.enter_array();
            if (!array) return std::unexpected(array.error());
            std::size_t count = 0;
            while (true) {
                auto more = reader.has_next(*array);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                // A longer address (an EUI-64, say) gives its first six bytes; the rest is never read as bytes.
                if (count >= 6) {
                    // The element still has to be consumed, or the reader would not reach the end
                    // of the array. The count stays at 6.
                    if (auto skipped = reader.skip(); !skipped) return std::unexpected(skipped.error());
                    continue;
                }
                auto byte = reader.read_uint();
                if (!byte) return std::unexpected(byte.error());
                // Checked before the narrowing cast, which would otherwise turn 256 into 0.
                if (*byte > 255) return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow, "mac"});
                relay.mac[count++] = static_cast<std::uint8_t>(*byte);
            }
            // An address of five numbers or fewer is refused, not padded with the zeros the array
            // starts with.
            if (count < 6) return std::unexpected(cbor::Error{cbor::Error::Kind::InvalidType, "mac"});
            have_mac = true;
            return true;
        }
        if (key == "broadcast") {
            if (auto marked = fields.mark(1, "broadcast"); !marked) return std::unexpected(marked.error());
            // An explicit null means the same as leaving the key out.
            if (reader.take_null()) return true;
            auto text = reader.read_text();
            if (!text) return std::unexpected(text.error());
            relay.broadcast = std::move(*text);
            return true;
        }
        // Reports an unknown key as not handled, with its value unread.
        return false;
    });
    if (!read) return std::unexpected(read.error());
    // The flag is needed because an address never read looks the same as one of six zeros.
    if (!have_mac) return std::unexpected(detail::missing("mac"));
    return relay;
}

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Blank or empty text has to end here, as the length below is only right when a character to
    // keep exists.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Decodes the request, looks its hardware address up among the paired PCs, and sends the packet
// only on a match. The reply depends on that match alone, not on whether a datagram went out.
boost::asio::awaitable<std::expected<void, RequestError>> handle_wake_relay(SessionHost& host, Session& session,
                                                                         const Message& message) {
    auto relay = decode_wake_relay(message);
    std::optional<protocol::PcWakeInfo> target;
    auto& wake = served(host.features().wake);
    // A malformed request skips the lookup and so ends like an unknown address: no packet, and the
    // same refusal. Past this point a target implies a decoded request, which makes the uses of it
    // below valid.
    if (relay) target = wake.paired_pc_wake_data(relay->mac);
    if (!target) {
        detail::log().debug("refusing to wake an address no paired PC gave peer={}", session.peer().short_form());
    } else {
        // Only a broadcast address the paired PC itself gave is ever sent to.
        std::optional<std::string> chosen;
        if (relay->broadcast) {
            const auto wanted = trim_blanks(*relay->broadcast);
            boost::system::error_code ec;
            (void)boost::asio::ip::make_address_v4(std::string(wanted), ec);
            const bool parses = !ec && wanted.size() <= 15;
            // Compared as trimmed text, not as parsed addresses, so the phone must repeat the PC's
            // spelling.
            const bool stored = std::any_of(target->broadcasts.begin(), target->broadcasts.end(),
                                            [&](const std::string& b) { return trim_blanks(b) == wanted; });
            // An address that fails either test is dropped without failing the request; the packet
            // is then sent with no chosen broadcast address.
            if (parses && stored) chosen = std::string(wanted);
        }
        wake.send_magic_packet(relay->mac, std::move(chosen));
    }
    // A message without an id expects no reply, so even a refusal ends here as success.
    if (!message.id) co_return std::expected<void, RequestError>{};
    Message answer = target ? Message(std::string(protocol::type_ok))
                            : Message::error(ErrorCode(ErrorCode::Kind::Denied), "not a paired PC's wake address");
    // Named before the suspension: g++ 12 destroys some temporaries of a co_await expression twice.
    answer.id.reset();
    // The reply carries the request's id as its reference and has no id of its own.
    answer.re = message.id;
    co_return co_await session.send(std::move(answer));
}

// Passes an absent value on as well, leaving its meaning to the handler.
std::expected<void, RequestError> store_peer_wake_data(SessionHost& host, const protocol::DeviceId& peer,
                                                       const std::optional<protocol::PcWakeInfo>& wake) {
    return served(host.features().wake).store_peer_wake_data(peer, wake);
}

}  // namespace vellumtide::core::session
