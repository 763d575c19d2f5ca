// Remote input as a phone used as a remote sends it: the input is one datagram as it arrives (tag byte, then
// the event's CBOR), and the same bytes after the tag are also read as a "remote.input" request body. A
// datagram that is accepted must carry a valid motion event, be 2 to 257 bytes long with tag 1, and hold
// the very event the body reader reads from its CBOR.

#include "fuzz_check.hpp"

#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/datagram.hpp"
#include "vellumtide/protocol/messages/decode.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace {

namespace protocol = vellumtide::protocol;
using vellumtide::fuzz::require;

bool is_motion(const protocol::RemoteInput& input) {
    return std::holds_alternative<protocol::RemoteInput::Move>(input.event) ||
           std::holds_alternative<protocol::RemoteInput::Scroll>(input.event) ||
           std::holds_alternative<protocol::RemoteInput::Laser>(input.event);
}

// A NaN makes an event unequal to itself; such an event is never accepted, so equality is safe to ask.
bool same(const protocol::RemoteInput& a, const protocol::RemoteInput& b) { return a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto from_datagram = protocol::datagram::decode_input(datagram);
    if (from_datagram) {
        require(size >= 2 && size <= 257, "an accepted datagram is 2 to 257 bytes long");
        require(data[0] == 1, "an accepted datagram has the remote-input tag");
        require(is_motion(*from_datagram), "a datagram carries only motion");
        require(from_datagram->is_valid(), "an accepted datagram's event is valid");
    }
    if (size == 0) return 0;
    const auto body = datagram.subspan(1);
    const auto from_body = protocol::messages::decode_remote_input(body);
    if (from_datagram) {
        require(from_body.has_value(), "the body reader reads what the datagram reader accepted");
        require(same(*from_body, *from_datagram), "both readers read the same event");
    }
    if (from_body) (void)from_body->is_valid();
    // An event that reads, inside a request envelope as the request handler and the motion stream get it,
    // reads the same again.
    if (!from_body) return 0;
    protocol::Message request{"remote.input"};
    request.b = std::vector<std::uint8_t>(body.begin(), body.end());
    const auto received = protocol::Message::decode(request.encode());
    if (!received || !received->b) return 0;  // bytes after the event's one item make no envelope
    const auto from_message = protocol::messages::decode_remote_input(*received->b);
    require(from_message.has_value(), "the event reads from its envelope");
    require(same(*from_message, *from_body) || !(*from_body == *from_body), "the envelope keeps the event");
    return 0;
}
