#pragma once
// The node's screen handler for its sessions: whether phones may view this computer's screen (a stored
// "pc_mirror" or the desktop's allowance for now) and the watch offers of its media players.

#include "vellumtide/core/pc_screen/handler.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <functional>

namespace vellumtide::platform::runtime {
class Clock;
}  // namespace vellumtide::platform::runtime

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::streams {
class StreamRegistry;
}  // namespace vellumtide::core::streams

namespace vellumtide::core::pc_screen {

class MirrorAllowance;  // mirror_allowance.hpp

class NodeScreenHandler final : public ScreenHandler {
public:
    /// This device's kind now (the configuration may change it).
    using OwnKind = std::function<protocol::DeviceKind()>;

    /// Every reference outlives the handler.
    NodeScreenHandler(store::Store& store, MirrorAllowance& allowance, streams::StreamRegistry& streams,
                      platform::runtime::Clock& clock, OwnKind own_kind);

    [[nodiscard]] bool shares_own_screen() override;
    [[nodiscard]] bool pc_screen_allowed(const protocol::DeviceId& peer) override;
    void forget_pc_screen_permission(const protocol::DeviceId& peer) override;
    [[nodiscard]] bool accept_watch_offer(const protocol::DeviceId& peer, std::string_view player) override;
    void refresh_watch_offer(const protocol::DeviceId& peer) override;
    void set_watch_offer(const protocol::DeviceId& peer, std::optional<std::filesystem::path> file,
                         std::string player) override;

private:
    store::Store& m_store;
    MirrorAllowance& m_allowance;
    streams::StreamRegistry& m_streams;
    platform::runtime::Clock& m_clock;
    OwnKind m_own_kind;
};

}  // namespace vellumtide::core::pc_screen
