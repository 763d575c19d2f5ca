#include "vellumtide/protocol/message.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

// Counts allocations made while `counting` is set, to show that decoding does not allocate per key.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
}  // namespace

// The replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vellumtide::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t allocations_while(const std::function<void()>& f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations.load();
}

Bytes message_with_unknown_keys(std::size_t keys, std::string_view type, std::size_t body_text) {
    cbor::Writer w;
    w.map(2 + keys);
    for (std::size_t i = 0; i < keys; ++i) w.key("unknown-key-" + std::to_string(1000 + i)).text("some value text");
    w.key("t").text(type);
    w.key("b").map(1).key("k").text(std::string(body_text, 'v'));
    return w.take();
}

TEST(DecodeAllocation, DoesNotGrowWithTheNumberOfKeys) {
    struct Case {
        std::string_view type;
        std::size_t body_text;
        std::size_t allocations;
    };
    // A type and body that fit in the message itself are not allocated; longer ones once each.
    const Case cases[] = {{"a.type.longer.than.sso", 10, 0},
                          {"a.type.longer.than.what.a.message.holds.inline", 100, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Bytes few = message_with_unknown_keys(1, c.type, c.body_text);
        const Bytes many = message_with_unknown_keys(200, c.type, c.body_text);
        const std::size_t with_few = allocations_while([&] { ASSERT_TRUE(Message::decode(few)); });
        const std::size_t with_many = allocations_while([&] { ASSERT_TRUE(Message::decode(many)); });
        EXPECT_EQ(with_few, with_many);
        EXPECT_EQ(with_many, c.allocations);
    }
}

TEST(DecodeAllocation, ReadingBodyFieldsByKeyDoesNotAllocate) {
    cbor::Writer w;
    w.map(3).key("name").text("a name longer than the small string buffer").key("size").uint(9).key("on").boolean(true);
    const Bytes body = w.take();
    const std::size_t n = allocations_while([&] {
        cbor::Reader r(body);
        auto map = r.enter_map();
        ASSERT_TRUE(map);
        while (*r.has_next(*map)) {
            auto key = r.read_key();
            ASSERT_TRUE(key);
            if (*key == "name") {
                ASSERT_TRUE(r.read_text_view());
            } else {
                ASSERT_TRUE(r.skip());
            }
        }
    });
    EXPECT_EQ(n, 0u);
}

// Framing what `encode` wrote reuses its buffer: an owned message is written and framed with one allocation.
TEST(DecodeAllocation, EncodingAndFramingAMessageAllocatesOnce) {
    Message m{"a.type.longer.than.sso"};
    m.id = 7;
    cbor::Writer body;
    body.bytes(Bytes(300, 0xA5));
    m.b = body.take();
    const std::size_t n = allocations_while([&] { ASSERT_TRUE(frame::encode(m.encode())); });
    EXPECT_EQ(n, 1u);
}

// A small request written as a handler writes one, framed and dropped: the body's buffer goes back to the thread
// and the next request's writer hands its bytes over in it, so once the thread has one, only the frame is new.
TEST(DecodeAllocation, WritingAndFramingASmallRequestAllocatesOnlyTheFrame) {
    const auto request = [] {
        Message m{"photos.thumbnail"};
        m.id = 9;
        cbor::Writer body;
        body.map(3).key("item").text("content://media/external/images/12345").key("size").uint(256).key("crop").boolean(true);
        m.b = body.take();
        auto framed = m.encode_frame();
        ASSERT_TRUE(framed);
    };
    request();
    EXPECT_EQ(allocations_while(request), 1u);
    EXPECT_EQ(allocations_while(request), 1u);
}

// Flipped bits, cut input and random bytes must give a message or MalformedMessage, never a crash,
// a hang or an out-of-bounds read (the test executable runs under AddressSanitizer).
TEST(DecodeRobustness, MutatedInputIsDecodedOrRefused) {
    Message seed{"device.ring"};
    seed.id = 77;
    seed.re = 1u << 20;
    cbor::Writer body;
    body.map(4).key("list").array(3).uint(1).text("two").map(1).key("x").float64(0.5);
    body.key("bytes").bytes(Bytes{1, 2, 3}).key("neg").integer(-1000).key("tag").tag(2).bytes(Bytes{1, 0});
    seed.b = body.take();
    const Bytes original = seed.encode();

    std::mt19937 rng(20261216);
    std::size_t decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes input = original;
        switch (round % 4) {
        case 0:
            input[rng() % input.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            input.resize(rng() % input.size());
            break;
        case 2:
            input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
            input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
            break;
        default:
            input.resize(1 + rng() % 48);
            for (auto& b : input) b = static_cast<std::uint8_t>(rng());
            break;
        }
        auto r = Message::decode(input);
        if (r) {
            ++decoded;
            // Whatever decodes re-encodes and decodes to the same message.
            EXPECT_EQ(*Message::decode(r->encode()), *r);
        } else {
            EXPECT_EQ(r.error().kind(), ProtocolError::Kind::MalformedMessage);
        }
    }
    EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace vellumtide::protocol
