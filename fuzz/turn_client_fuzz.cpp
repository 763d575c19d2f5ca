// A relay server's side of a conversation with the TURN client: whatever the server (or anyone who can
// reach the socket) sends must leave the client sound. Responses are matched to the client's own
// pending requests and signed with its key, so the fuzzer reaches the allocation, refresh, permission
// and channel paths instead of stopping at unknown transaction ids.
//
// Input: records of [operation][length, 2 bytes][bytes].

#include "fuzz_check.hpp"

#include "turn_client.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace {

namespace stun = vellumtide::platform::p2p::detail::stun;
using vellumtide::platform::p2p::detail::SteadyTime;
using vellumtide::platform::p2p::detail::TurnClient;
using boost::asio::ip::udp;

constexpr const char* username = "user";
constexpr const char* password = "secret";

struct Conversation {
    TurnClient client{udp::endpoint(boost::asio::ip::make_address("192.0.2.1"), 3478), username, password};
    SteadyTime now{std::chrono::hours(1)};
    std::deque<stun::TransactionId> requests;  // the client's requests, oldest first
    std::string realm;

    // What the client sends must be a message it could read back itself, or channel data.
    void collect() {
        for (const auto& out : client.take_outgoing()) {
            if (stun::looks_like_channel_data(out)) continue;
            const auto message = stun::parse(out);
            vellumtide::fuzz::require(message.has_value(), "the client sent a malformed STUN message");
            if (message->kind == stun::Class::Request) requests.push_back(message->id);
            if (requests.size() > 64) requests.pop_front();
        }
    }

    void receive(std::span<const std::uint8_t> datagram) {
        const auto in = client.receive(datagram, now);
        if (in) {
            const bool inside = in->payload.empty() || (in->payload.data() >= datagram.data() &&
                                                        in->payload.data() + in->payload.size() <=
                                                            datagram.data() + datagram.size());
            vellumtide::fuzz::require(inside, "a relayed payload points outside its datagram");
        }
    }

    // The bytes, read as a message, turned into an answer to the oldest pending request; signed with
    // the client's key when the bytes carried an integrity attribute.
    void answer(std::span<const std::uint8_t> bytes) {
        if (requests.empty()) return;
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        if (copy.size() >= stun::header_bytes) {
            std::copy(requests.front().begin(), requests.front().end(), copy.begin() + 8);
        }
        const auto message = stun::parse(copy);
        if (!message) {
            receive(copy);
            return;
        }
        if (message->kind == stun::Class::Error) {
            if (const auto r = message->text(stun::attr::realm)) realm = *r;
        }
        stun::Builder builder(message->method, message->kind, requests.front());
        for (const auto& attribute : message->attributes) {
            if (attribute.type != stun::attr::message_integrity) builder.add(attribute.type, attribute.value);
        }
        if (message->integrity_at) builder.add_integrity(stun::long_term_key(username, realm, password));
        requests.pop_front();
        receive(builder.take());
    }

    udp::endpoint peer_of(std::span<const std::uint8_t> bytes) const {
        std::uint32_t v4 = 0xC6336400;  // 198.51.100.0
        if (!bytes.empty()) v4 |= bytes[0] & 0x03;
        const std::uint16_t port = bytes.size() > 1 ? static_cast<std::uint16_t>(40000 + bytes[1]) : 40000;
        return udp::endpoint(boost::asio::ip::address_v4(v4), port);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Conversation c;
    c.client.start(c.now);
    c.collect();
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t operation = data[at];
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]),
                                                         size - at - 3);
        const std::span<const std::uint8_t> bytes(data + at + 3, length);
        at += 3 + length;
        switch (operation % 5) {
            case 0: c.receive(bytes); break;
            case 1: c.answer(bytes); break;
            case 2:
                c.now += std::chrono::milliseconds(bytes.empty() ? 1 : bytes[0]) * 1000;
                c.client.tick(c.now);
                break;
            case 3: {
                std::vector<std::uint8_t> out;
                const auto wrapped = c.client.wrap(c.peer_of(bytes), bytes, out, c.now);
                vellumtide::fuzz::require(!wrapped || !out.empty(), "wrap succeeded with nothing to send");
                break;
            }
            case 4: c.client.permit(c.peer_of(bytes).address(), c.now); break;
        }
        c.collect();
        (void)c.client.next_tick();
    }
    return 0;
}
