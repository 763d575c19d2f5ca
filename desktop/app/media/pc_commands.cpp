/*
 * Puts an adapter between the core's command interface and `Media`, so that the core's parts can
 * hold a command target without keeping `Media` alive.
 */
#include "media/pc_commands.hpp"

#include "media/media.hpp"

#include "vellumtide/core/media/pc_media.hpp"

#include <utility>

namespace vellumtide::desktop::media {

namespace {

class PlayerCommands final : public core::media::PcMedia {
public:
    explicit PlayerCommands(std::weak_ptr<Media> media) : m_media(std::move(media)) {}
    std::expected<void, core::media::CommandFailure> media_command(const std::string& player,
                                                                   core::media::Action action,
                                                                   std::optional<std::uint64_t> position) override {
        // The locked pointer keeps `Media` alive until the command returns, even if its last other
        // owner lets go meanwhile. Once it is gone, the base class answers instead.
        if (const auto media = m_media.lock()) return media->pc_command(player, action, position);
        return PcMedia::media_command(player, action, position);
    }

private:
    std::weak_ptr<Media> m_media;
};

}  // namespace

void hand_over(std::weak_ptr<Media> media, core::session::ActionParts& parts) {
    parts.set<core::media::PcMedia>(std::make_shared<PlayerCommands>(std::move(media)));
}

}  // namespace vellumtide::desktop::media
