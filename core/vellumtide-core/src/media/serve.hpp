#pragma once
// The "media." messages of a peer: its players ("media.state"), its ask for this device's ("media.sync"), its
// commands to this device's players ("media.command") and its offer of something to watch ("media.watch").

#include "vellumtide/core/media/pc_media.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::media {

/// What the block needs of the node that runs it.
class MediaHost {
public:
    virtual ~MediaHost() = default;
    /// Whether the peer's "media" toggle is stored off (unset and unreadable count as on).
    [[nodiscard]] virtual bool media_off(const protocol::DeviceId& peer) = 0;
    /// Whether this device offers the capability.
    [[nodiscard]] virtual bool offers(std::string_view capability) = 0;
    /// Publishes the peer's whole cleaned list of players.
    virtual void players_reported(const protocol::DeviceId& peer, std::vector<protocol::MediaSession> players) = 0;
    /// This device's players and offers; none when it has no such object.
    [[nodiscard]] virtual std::shared_ptr<PcMedia> pc_media() = 0;
    /// Runs `work` on the pool for blocking work and waits for it.
    [[nodiscard]] virtual boost::asio::awaitable<void> blocking(std::function<void()> work) = 0;
    /// Sends this device's own players to the peer of `session`, when it shares any.
    [[nodiscard]] virtual boost::asio::awaitable<void> send_own_state(std::shared_ptr<session::Session> session) = 0;
};

/// Serves one "media." message: handled, not handled (another type of the family), or the malformed body's error.
[[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve(
    MediaHost& host, std::shared_ptr<session::Session> session, const protocol::Message& message);

}  // namespace vellumtide::core::media
