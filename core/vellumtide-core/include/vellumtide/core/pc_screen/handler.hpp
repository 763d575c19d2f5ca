#pragma once
// How a session asks this feature about this computer's screen and the media players phones watch. The default
// is the answer of a device that shares neither.

#include "vellumtide/protocol/device_id.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::pc_screen {

/// This computer's screen and media players as phones watch them.
class ScreenHandler {
public:
    virtual ~ScreenHandler() = default;
    /// Whether this device is a computer whose own screen phones may ask to view.
    [[nodiscard]] virtual bool shares_own_screen() { return false; }
    /// Whether the phone may view this device's screen now (a stored "pc_mirror" on, or allowed for now).
    [[nodiscard]] virtual bool pc_screen_allowed(const protocol::DeviceId& peer) {
        (void)peer;
        return false;
    }
    /// The phone stopped viewing: what was allowed for now only is taken back.
    virtual void forget_pc_screen_permission(const protocol::DeviceId& peer) { (void)peer; }
    /// Whether this device offered the phone `player` to watch within the last 600 s; the ask renews the offer.
    [[nodiscard]] virtual bool accept_watch_offer(const protocol::DeviceId& peer, std::string_view player) {
        (void)peer, (void)player;
        return false;
    }
    /// The phone's watch offer, if any, is good for another 600 s.
    virtual void refresh_watch_offer(const protocol::DeviceId& peer) { (void)peer; }
    /// Offers the phone a local file (none withdraws the offer) from now, with `player` (empty: none it may ask
    /// to watch).
    virtual void set_watch_offer(const protocol::DeviceId& peer, std::optional<std::filesystem::path> file,
                                 std::string player = {}) {
        (void)peer, (void)file, (void)player;
    }
};

}  // namespace vellumtide::core::pc_screen
