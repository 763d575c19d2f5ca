/*
 * Feeds random and damaged packets to decode, then encodes what was accepted and decodes it once
 * more. One valid response is the base for three quarters of the packets; the rest are random
 * bytes. A refusal is a normal outcome, while a crash or a re-encoded packet that does not decode
 * fails the test.
 */
#include "vellumtide/dns/message.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vellumtide::dns {
namespace {

// Random bytes and mutations of valid packets must decode or fail cleanly; a successful decode must
// encode again (names and strings within their limits) unless it is over the size limit.
TEST(DnsFuzz, HundredThousandPacketsDecodeWithoutHarm) {
    Message seed;
    seed.flags = flags_response;
    const Name inst = name_from_text("peer._vellumtide._udp.local.");
    const Name host = name_from_text("peer.local.");
    seed.questions.push_back({name_from_text("_vellumtide._udp.local."), type::ptr});
    seed.answers.push_back({name_from_text("_vellumtide._udp.local."), type::ptr, class_in, false, 4500, inst});
    seed.answers.push_back({inst, type::srv, class_in, true, 120, Srv{0, 0, 9, host}});
    seed.answers.push_back({inst, type::txt, class_in, true, 4500, Txt{{"a=b", "c"}}});
    seed.answers.push_back({host, type::a, class_in, true, 120, boost::asio::ip::make_address_v4("10.0.0.1")});
    const auto valid = *encode(seed);

    // The fixed seed repeats the same packets on each run, so a packet number in a failure message
    // can be found again.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    std::size_t decoded = 0;
    for (int i = 0; i < 100'000; ++i) {
        std::vector<std::uint8_t> packet;
        if (i % 4 == 0) {
            packet.resize(static_cast<std::size_t>(rng() % 600));
            for (auto& b : packet) b = static_cast<std::uint8_t>(byte(rng));
            // Bytes 4 to 11 are the four section counts. Each becomes 0 to 3, which asks for at
            // most 3 * 5 + 9 * 11 = 114 bytes.
            if (packet.size() >= 12) {
                // Small counts make random bytes get past the header more often.
                for (int k = 4; k < 12; k += 2) packet[static_cast<std::size_t>(k)] = 0, packet[static_cast<std::size_t>(k) + 1] %= 4;
            }
        } else {
            packet = valid;
            const int flips = 1 + static_cast<int>(rng() % 6);
            for (int f = 0; f < flips; ++f) {
                switch (rng() % 4) {
                case 0: packet[rng() % packet.size()] = static_cast<std::uint8_t>(byte(rng)); break;
                case 1: packet.resize(rng() % (packet.size() + 1)); break;
                case 2: packet.insert(packet.begin() + static_cast<long>(rng() % (packet.size() + 1)),
                                      static_cast<std::uint8_t>(byte(rng))); break;
                default: packet[rng() % packet.size()] = 0xc0; break;
                }
                // A resize can empty the packet, and the next change would then compute a
                // remainder by zero.
                if (packet.empty()) packet.push_back(0);
            }
        }
        auto m = decode(packet);
        if (m) {
            ++decoded;
            auto again = encode(*m);
            if (again) {
                EXPECT_TRUE(decode(*again)) << "re-encoded packet " << i << " does not decode";
            }
        }
    }
    // Without one accepted packet the re-encoding check would never have run.
    EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace vellumtide::dns
