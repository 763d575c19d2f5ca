#pragma once
// This device's own media players as its platform last reported them, shared with every peer that takes them:
// each image travels once per session, later reports name it by its key.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::media {

/// Any thread; one lock, never held while sending.
class MediaState {
public:
    /// Replaces the players: each cleaned, the first eight kept; images kept by key while a player names them.
    void set(std::vector<protocol::MediaSession> sessions);
    /// False until the first `set`: a device whose platform never reported players sends none.
    [[nodiscard]] bool published() const;
    /// The players for `session`, with the bytes of each image not sent on that session yet (now counted sent).
    [[nodiscard]] std::vector<protocol::MediaSession> snapshot(const std::shared_ptr<session::Session>& session);
    /// The title of the first playing player that has one, else of the first that has one.
    [[nodiscard]] std::optional<std::string> now_playing_title() const;

private:
    mutable std::mutex m_mutex;
    bool m_published = false;
    std::vector<protocol::MediaSession> m_sessions;  // without their bytes
    std::map<std::string, std::vector<std::uint8_t>> m_art;
    /// The keys sent on each session; a session that ended is dropped at the next snapshot.
    std::map<std::weak_ptr<session::Session>, std::set<std::string>, std::owner_less<>> m_sent;
};

/// "media.state" {players: [...]} with each player's keys in their fixed order, absent ones left out.
[[nodiscard]] protocol::Message state_message(const std::vector<protocol::MediaSession>& players);

/// The own players of `node`: made on first use, kept while the node lives.
[[nodiscard]] std::shared_ptr<MediaState> own_state(const std::shared_ptr<node::Node>& node);
/// The platform's report of this device's players: kept, then sent to every peer that takes them.
void set_own_players(const std::shared_ptr<node::Node>& node, const requests::FeatureRecords& records,
                     std::vector<protocol::MediaSession> players);

/// Sends this device's players to the peer of `session`, once the platform reported some and when the peer
/// declares "media.remote": an empty list while the peer's "media" toggle is off. Before any report, the
/// sharing service in the records' slot sends its own. Failures are dropped.
[[nodiscard]] boost::asio::awaitable<void> send_own_state(std::shared_ptr<node::Node> node,
                                                          requests::FeatureRecords records,
                                                          std::shared_ptr<session::Session> session);
/// `send_own_state` to every live session whose "media" toggle is not stored off, one after the other.
[[nodiscard]] boost::asio::awaitable<void> publish_state(std::shared_ptr<node::Node> node,
                                                         requests::FeatureRecords records);

}  // namespace vellumtide::core::media
