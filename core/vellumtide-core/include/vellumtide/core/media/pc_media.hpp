#pragma once
// What the PC does for a peer's media requests: its own players take commands, and (on a device that shows
// them) a peer's offer to watch what it plays is shown. The desktop's media feature hands it over as a part
// (session/action_parts.hpp); without it, commands find no player and offers are refused.

#include "vellumtide/core/media/actions.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vellumtide::core::media {

class PcMedia {
public:
    virtual ~PcMedia() = default;
    /// Blocking: one action on a player of this device, named by the id it reported (on a PC its bus name);
    /// `position` in milliseconds, given for a seek.
    [[nodiscard]] virtual std::expected<void, CommandFailure> media_command(const std::string& player, Action action,
                                                                            std::optional<std::uint64_t> position) {
        (void)player, (void)action, (void)position;
        return std::unexpected(CommandFailure{CommandFailure::Kind::NoSuchPlayer, {}});
    }
    /// Blocking: shows a peer's offer to watch here what its player plays.
    [[nodiscard]] virtual std::expected<void, std::string> show_watch_offer(
        const protocol::DeviceId& peer, const std::string& player, const std::optional<std::string>& title,
        const std::optional<protocol::MediaWatchFile>& file) {
        (void)peer, (void)player, (void)title, (void)file;
        return std::unexpected("this device doesn't show a PC's playback");
    }
};

}  // namespace vellumtide::core::media
