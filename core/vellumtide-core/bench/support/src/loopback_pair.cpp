/*
 * Builds two nodes in one process and blocks the calling thread on each start-up and pairing task
 * in turn. The phone starts first, then the PC; each is then paired with the other and given its
 * toggles, and only after both are done do they learn each other's address. The pair object owns
 * the folders and nodes from the beginning, so its destructor also cleans up after a start that
 * stops half way.
 */
#include "vellumtide/core_bench/loopback_pair.hpp"

#include "vellumtide/core_bench/plain_protector.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <random>

namespace vellumtide::core::bench {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir() {
    std::random_device device;
    // Two random draws in the name keep runs side by side apart, since create_directories accepts
    // a folder that already exists.
    auto dir = fs::temp_directory_path() / ("vellumtide-bench-node-" + std::to_string(device()) + "-" +
                                            std::to_string(device()));
    fs::create_directories(dir);
    return dir;
}

// Takes only the capabilities and action parts out of `options`; the toggles need a paired peer
// and are stored later by `start`.
node::StartConfig config_for(const fs::path& dir, SideOptions options, bool phone) {
    node::StartConfig config;
    config.data_dir = dir;
    config.protector = std::make_shared<PlainProtector>();
    config.local.app_version = "0.1.0-bench";
    config.local.device.name = phone ? "Bench Phone" : "Bench PC";
    config.local.device.kind = phone ? protocol::DeviceKind::Phone : protocol::DeviceKind::Desktop;
    config.local.device.os = phone ? "android" : "linux";
    config.local.power = phone ? protocol::PowerLevel::Assist : protocol::PowerLevel::NotApplicable;
    config.local.extra_capabilities = std::move(options.capabilities);
    config.services.action_parts = std::move(options.action_parts);
    config.ipv4_address = asio::ip::address_v4::loopback();
    config.ipv6_address.reset();
    return config;
}

// Blocks until the task ends and rethrows what it threw. Call it from outside the runtime's
// threads: one that waits here can't run the task it waits for.
template <class T>
T run(platform::runtime::Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace

std::expected<std::unique_ptr<LoopbackPair>, std::string> LoopbackPair::start(platform::runtime::Runtime& runtime,
                                                                             SideOptions pc, SideOptions phone) {
    // The constructor is private, so make_unique can't reach it.
    std::unique_ptr<LoopbackPair> pair(new LoopbackPair());
    // Index 0 is the PC's folder, index 1 the phone's.
    pair->m_dirs = {fresh_dir(), fresh_dir()};
    auto& clock = platform::runtime::steady_clock();
    // Copied now because both options are moved into the configs below, which would leave these
    // lists empty.
    const auto pc_toggles = pc.toggles_on;
    const auto phone_toggles = phone.toggles_on;
    auto phone_node = run(runtime, node::start_node(config_for(pair->m_dirs[1], std::move(phone), true),
                                                    runtime.executor(), runtime.blocking_executor(), clock));
    if (!phone_node) return std::unexpected("phone node: " + phone_node.error().message());
    pair->m_phone = std::move(*phone_node);
    auto pc_node = run(runtime, node::start_node(config_for(pair->m_dirs[0], std::move(pc), false), runtime.executor(),
                                                 runtime.blocking_executor(), clock));
    if (!pc_node) return std::unexpected("PC node: " + pc_node.error().message());
    pair->m_pc = std::move(*pc_node);

    const std::pair<node::Node*, node::Node*> sides[] = {{pair->m_pc.get(), pair->m_phone.get()},
                                                        {pair->m_phone.get(), pair->m_pc.get()}};
    // The first pass has the PC record the phone, the second the phone record the PC.
    for (const auto& [holder, other] : sides) {
        auto paired = run(runtime, holder->complete_pairing(other->own_id(), other->local_device_info()));
        if (!paired) return std::unexpected("pairing: " + paired.error().message());
        for (const auto& name : holder == pair->m_pc.get() ? pc_toggles : phone_toggles) {
            if (auto set = holder->store().set_peer_toggle(other->own_id(), name, true); !set)
                return std::unexpected("toggle " + name + ": " + set.error().message());
        }
    }
    // Neither can reach the other before this: a loopback address is never looked up, so each is told it directly.
    for (const auto& [holder, other] : sides)
        holder->routes().set_known_addresses(other->own_id(), {other->endpoint().local_addresses().at(0)});
    return pair;
}

LoopbackPair::~LoopbackPair() {
    // A node is null here when `start` returned before it was up.
    for (const auto& node : {m_pc, m_phone})
        if (node) (void)node->shutdown_and_wait(std::chrono::seconds(20));
    // The nodes are released before their folders are deleted.
    m_pc.reset();
    m_phone.reset();
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    for (const auto& dir : m_dirs) fs::remove_all(dir, ignored);
}

}  // namespace vellumtide::core::bench
