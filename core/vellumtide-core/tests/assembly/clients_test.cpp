/*
 * Checks that the client collection can make kinds it was not told of, each from the constructor
 * arguments that kind accepts, and that it makes each only once. Eight threads ask for the same
 * kind at once, and a counter in its constructor shows how many were built.
 */
#include "vellumtide/core/assembly/clients.hpp"
#include "vellumtide/core/requests/services.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vellumtide::core::assembly {
namespace {

// Clients of kinds the header names none of, one for each way a client is made.
std::atomic<int> made_over_records{0};
// Keeps the service slot from its records so the test can see which ones it was given.
struct OverRecords {
    OverRecords(std::shared_ptr<node::Node>, requests::FeatureRecords records) : services(records.services) {
        ++made_over_records;
    }
    std::shared_ptr<requests::ServiceSlot> services;
};
struct OverNode {
    explicit OverNode(std::shared_ptr<node::Node> node) : node(std::move(node)) {}
    std::shared_ptr<node::Node> node;
};
struct OverNothing {
    int value = 7;
};

TEST(AssemblyClients, AKindNamedNowhereIsMadeOnceOverWhatItTakes) {
    requests::FeatureRecords records;
    records.services = std::make_shared<requests::ServiceSlot>();
    const Clients clients(nullptr, records);
    // Reset after the collection exists, so only clients made on request are counted.
    made_over_records = 0;
    std::vector<const OverRecords*> seen(8, nullptr);
    {
        // The threads join when this scope closes, so the checks below read finished results.
        std::vector<std::jthread> askers;
        // Each thread writes only its own element, and the vector is not resized meanwhile, so the
        // references stay valid without a lock.
        for (auto& slot : seen) askers.emplace_back([&clients, &slot] { slot = &clients.get<OverRecords>(); });
    }
    EXPECT_EQ(made_over_records.load(), 1);
    // Equal addresses show that every thread got the one shared object.
    for (const auto* one : seen) EXPECT_EQ(one, seen.front());
    EXPECT_EQ(seen.front()->services, records.services);
    // Null is the node the collection was made with, passed through unchanged.
    EXPECT_EQ(clients.get<OverNode>().node, nullptr);
    EXPECT_EQ(clients.get<OverNothing>().value, 7);
    EXPECT_EQ(&clients.get<OverNothing>(), &clients.get<OverNothing>());
}

}  // namespace
}  // namespace vellumtide::core::assembly
