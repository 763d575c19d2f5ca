#include "vellumtide/mdns/p2p_lookup.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace vellumtide::mdns {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;

class SilentEngine final : public Engine {
public:
    void clear_announcement() override {}
    void announce_addresses(std::uint16_t, std::vector<asio::ip::address>) override {}
    std::expected<void, EngineError> set_txt(std::string, std::string) override { return {}; }
    void add_interface(asio::ip::address_v4) override {}
    void remove_interface(asio::ip::address_v4) override {}
};

// A report heard on the local network is one more candidate; it never displaces the address the
// node already holds for an authenticated session, which sits earlier in the endpoint's list.
TEST(MdnsP2pLookup, AddsCandidatesBehindTheAuthenticatedPath) {
    asio::io_context io;
    PeerCallback report;
    auto lookup = MdnsAddressLookup::create(io.get_executor(), EndpointId{}, {}, [&](EngineConfig c) {
        report = c.on_peer;
        return std::expected<std::unique_ptr<Engine>, EngineError>(std::make_unique<SilentEngine>());
    });
    ASSERT_TRUE(lookup);
    auto events = test::run_for(io, lookup->subscribe());
    ASSERT_TRUE(events);

    EndpointId peer{};
    peer[0] = 3;
    const udp::endpoint session_path(make_address("192.168.1.5"), 4433);
    auto memory = std::make_shared<platform::p2p::MemoryLookup>();
    memory->add(peer, {session_path});
    platform::p2p::AddressLookupList list;
    list.push_back(memory);
    list.push_back(std::make_shared<MdnsP2pLookup>(*lookup));

    PeerRecord claim;
    claim.addresses = {{make_address("10.9.9.9"), 4433}, {make_address("192.168.1.5"), 4433}};
    report(peer_id(peer), claim);
    ASSERT_TRUE(test::run_for(io, events->next()));

    EXPECT_EQ(list.resolve(peer), (std::vector<udp::endpoint>{session_path, udp::endpoint(make_address("10.9.9.9"), 4433)}));
    EXPECT_EQ(memory->addresses(peer), std::vector<udp::endpoint>{session_path});

    report(peer_id(peer), PeerRecord{});  // gone from the network: the session's path stays
    ASSERT_TRUE(test::run_for(io, events->next()));
    EXPECT_EQ(list.resolve(peer), std::vector<udp::endpoint>{session_path});
}

}  // namespace
}  // namespace vellumtide::mdns
