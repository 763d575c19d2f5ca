/*
 * Checks that MemoryLookup orders a key's addresses by their latest report, and that
 * AddressLookupList joins its lookups' answers in list order. The tests of report order pass the
 * times in, so none has to wait.
 */
#include "vellumtide/p2p/address_lookup.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::p2p {
namespace {

using boost::asio::ip::make_address;
using udp = boost::asio::ip::udp;
using Clock = MemoryLookup::Clock;

const PublicKey key_a{1};
const PublicKey key_b{2};
const udp::endpoint addr1(make_address("192.168.1.2"), 5000);
const udp::endpoint addr2(make_address("fd00::1"), 5001);
const udp::endpoint addr3(make_address("10.0.0.7"), 5002);

TEST(MemoryLookup, MergesAddressesNewestFirst) {
    MemoryLookup lookup;
    const auto t0 = Clock::now();
    lookup.add(key_a, {addr1, addr2}, t0);
    lookup.add(key_a, {addr3}, t0 + std::chrono::seconds(5));
    // Moves addr1 from t0 to 10 s, ahead of addr3 at 5 s and addr2 at 0 s, without a second entry.
    lookup.add(key_a, {addr1}, t0 + std::chrono::seconds(10));
    EXPECT_EQ(lookup.addresses(key_a), (std::vector<udp::endpoint>{addr1, addr3, addr2}));
    EXPECT_TRUE(lookup.addresses(key_b).empty());
}

TEST(MemoryLookup, OlderReportDoesNotDemoteAnAddress) {
    MemoryLookup lookup;
    const auto t0 = Clock::now();
    lookup.add(key_a, {addr1}, t0 + std::chrono::seconds(10));
    lookup.add(key_a, {addr2}, t0 + std::chrono::seconds(5));
    // Arrives last but is dated t0, so addr1 keeps its 10 s and stays ahead of addr2 at 5 s.
    lookup.add(key_a, {addr1}, t0);
    EXPECT_EQ(lookup.addresses(key_a), (std::vector<udp::endpoint>{addr1, addr2}));
}

TEST(MemoryLookup, RemoveForgetsOnlyThatKey) {
    MemoryLookup lookup;
    lookup.add(key_a, {addr1});
    lookup.add(key_b, {addr2});
    lookup.remove(key_a);
    EXPECT_TRUE(lookup.addresses(key_a).empty());
    EXPECT_EQ(lookup.addresses(key_b), std::vector<udp::endpoint>{addr2});
}

TEST(AddressLookupList, ResolvesInListOrderWithoutDuplicates) {
    auto first = std::make_shared<MemoryLookup>();
    auto second = std::make_shared<MemoryLookup>();
    first->add(key_a, {addr2});
    second->add(key_a, {addr1, addr2});
    AddressLookupList list;
    list.push_back(first);
    list.push_back(second);
    // The first lookup gives addr2; the second then adds only addr1, its addr2 being a repeat.
    EXPECT_EQ(list.resolve(key_a), (std::vector<udp::endpoint>{addr2, addr1}));
    EXPECT_TRUE(list.remove(first.get()));
    // Removal goes by pointer and tells whether an entry was found; the test's own shared_ptr
    // keeps the pointer valid here.
    EXPECT_FALSE(list.remove(first.get()));
    EXPECT_EQ(list.resolve(key_a), (std::vector<udp::endpoint>{addr1, addr2}));
    list.clear();
    EXPECT_EQ(list.size(), 0U);
    EXPECT_TRUE(list.resolve(key_a).empty());
}

}  // namespace
}  // namespace vellumtide::platform::p2p
