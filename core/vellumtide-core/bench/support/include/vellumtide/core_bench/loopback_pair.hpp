#pragma once
// Two nodes for benchmarks, a PC and a phone on loopback, each started by the program's own start-up
// (`start_node`) in a fresh data folder, then paired through the node's own paired transition and told the
// other's address. The benchmarks measure the product's path, with nothing of the tests' harness in it.

#include "vellumtide/core/session/action_parts.hpp"

#include <filesystem>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::platform::runtime {
class Runtime;
}  // namespace vellumtide::platform::runtime

namespace vellumtide::core::node {
class Node;
}  // namespace vellumtide::core::node

namespace vellumtide::core::bench {

struct SideOptions {
    /// Capability names the node offers beside the built-in ones.
    std::vector<std::string> capabilities;
    /// What the node does for its peer's requests; none: it refuses every action.
    std::shared_ptr<session::ActionParts> action_parts;
    /// Feature toggles stored on for the other node once paired, before either can reach the other.
    std::vector<std::string> toggles_on;
};

class LoopbackPair {
public:
    /// Starts both nodes on `runtime` and pairs them; they connect by themselves. The error says which step failed.
    [[nodiscard]] static std::expected<std::unique_ptr<LoopbackPair>, std::string> start(
        platform::runtime::Runtime& runtime, SideOptions pc, SideOptions phone);
    /// Shuts both nodes down, waits for their tasks and removes their data folders.
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    [[nodiscard]] node::Node& pc() const { return *m_pc; }
    [[nodiscard]] node::Node& phone() const { return *m_phone; }
    [[nodiscard]] const std::shared_ptr<node::Node>& pc_handle() const { return m_pc; }

private:
    LoopbackPair() = default;
    std::shared_ptr<node::Node> m_pc;
    std::shared_ptr<node::Node> m_phone;
    std::vector<std::filesystem::path> m_dirs;
};

}  // namespace vellumtide::core::bench
