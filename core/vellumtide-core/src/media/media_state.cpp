/*
 * Keeps each node's own media players and sends them to peers as media.state messages.
 * set_own_players stores the new list first and then spawns publish_state, which goes through the
 * live sessions one by one and calls send_own_state. That takes a snapshot for the session, adding
 * images it hasn't been given yet, and encodes it with state_message. Until a first list is set,
 * the shared service sends the state instead. One mutex guards the registry, and each MediaState
 * locks its own.
 */
#include "vellumtide/core/media/media_state.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/cbor.hpp"

#include <algorithm>

namespace vellumtide::core::media {

namespace {

bool blank(const std::optional<std::string>& text) {
    return !text || platform::encoding::utf8::trim(*text).empty();
}

/// A stored toggle that reads off; unset or unreadable count as on.
bool stored_off(node::Node& node, const protocol::DeviceId& peer) {
    auto stored = node::store_of(node).peer_toggle(peer, "media");
    return stored && *stored && !**stored;
}

std::mutex registry_mutex;
/// One record per node; a node that went is dropped on the next look-up.
std::map<std::weak_ptr<node::Node>, std::shared_ptr<MediaState>, std::owner_less<>>& registry() {
    static std::map<std::weak_ptr<node::Node>, std::shared_ptr<MediaState>, std::owner_less<>> states;
    return states;
}

}  // namespace

// The weak keys don't keep a node alive, and owner_less keeps expired ones in a stable order until
// they are erased here. The state is made on first use, so having one doesn't mean that players
// were set.
std::shared_ptr<MediaState> own_state(const std::shared_ptr<node::Node>& node) {
    std::lock_guard lock(registry_mutex);
    auto& states = registry();
    std::erase_if(states, [](const auto& entry) { return entry.first.expired(); });
    auto& state = states[node];
    if (!state) state = std::make_shared<MediaState>();
    return state;
}

void set_own_players(const std::shared_ptr<node::Node>& node, const requests::FeatureRecords& records,
                     std::vector<protocol::MediaSession> players) {
    own_state(node)->set(std::move(players));
    node::peer_directory(*node).spawn_task("media state", publish_state(node, records));
}

// Rebuilds the list and the image store together under the lock. Images move out of the sessions
// into a map by key, so players with the same key share one copy, and images that no kept player
// names go away with the old map.
void MediaState::set(std::vector<protocol::MediaSession> sessions) {
    std::lock_guard lock(m_mutex);
    // Set even for an empty list, so clearing the players also counts as published.
    m_published = true;
    std::map<std::string, std::vector<std::uint8_t>> art;
    std::vector<protocol::MediaSession> kept;
    for (auto& given : sessions) {
        // Counts only the players kept, so entries that sanitizing refuses don't use up the limit.
        if (kept.size() == protocol::messages::max_media_players) break;
        auto cleaned = protocol::messages::sanitize_media_session(std::move(given));
        if (!cleaned) continue;
        if (cleaned->art && cleaned->art_key) {
            art[*cleaned->art_key] = std::move(*cleaned->art);
        } else if (cleaned->art_key) {
            // An image the platform sent before stays while some player still names it.
            if (auto old = m_art.find(*cleaned->art_key); old != m_art.end() && !art.contains(old->first)) {
                art.insert(m_art.extract(old));
            }
        }
        cleaned->art.reset();
        kept.push_back(std::move(*cleaned));
    }
    m_sessions = std::move(kept);
    m_art = std::move(art);
}

bool MediaState::published() const {
    std::lock_guard lock(m_mutex);
    return m_published;
}

// Copies the players for one session and adds an image only the first time its key comes up for
// that session; later copies carry art_key alone. If two players share a key, the first one gets
// the image.
std::vector<protocol::MediaSession> MediaState::snapshot(const std::shared_ptr<session::Session>& session) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sent, [](const auto& entry) { return entry.first.expired(); });
    auto& sent = m_sent[session];
    std::vector<protocol::MediaSession> out = m_sessions;
    for (auto& player : out) {
        if (!player.art_key) continue;
        const auto image = m_art.find(*player.art_key);
        // A key without a stored image isn't marked as sent, so the image can still go out later.
        if (image == m_art.end()) continue;
        if (sent.insert(*player.art_key).second) player.art = image->second;
    }
    return out;
}

std::optional<std::string> MediaState::now_playing_title() const {
    std::lock_guard lock(m_mutex);
    // The first pass wants a playing player, the second takes any: a paused "A" listed before a
    // playing "B" gives "B".
    for (const bool need_playing : {true, false}) {
        for (const auto& player : m_sessions) {
            if ((!need_playing || player.playing) && !blank(player.title)) return player.title;
        }
    }
    return std::nullopt;
}

protocol::Message state_message(const std::vector<protocol::MediaSession>& players) {
    protocol::cbor::Writer w;
    w.map(1).key("players").array(players.size());
    for (const auto& p : players) {
        // The map header precedes its pairs, so this count must match the writes below. The 4 are
        // id, app, playing and actions; a title plus an art_key with its image makes 7.
        const std::size_t count = 4 + (p.title ? 1 : 0) + (p.artist ? 1 : 0) + (p.album ? 1 : 0) +
                                  (p.duration ? 1 : 0) + (p.position ? 1 : 0) + (p.art_key ? 1 : 0) +
                                  (p.art_key && p.art ? 1 : 0);
        w.map(count).key("id").text(p.id).key("app").text(p.app);
        if (p.title) w.key("title").text(*p.title);
        if (p.artist) w.key("artist").text(*p.artist);
        if (p.album) w.key("album").text(*p.album);
        w.key("playing").boolean(p.playing);
        if (p.duration) w.key("duration").uint(*p.duration);
        if (p.position) w.key("position").uint(*p.position);
        w.key("actions").array(p.actions.size());
        for (const auto& action : p.actions) w.text(action);
        if (p.art_key) w.key("art_key").text(*p.art_key);
        if (p.art_key && p.art) w.key("art").bytes(*p.art);
    }
    protocol::Message message{"media.state"};
    message.b = w.take();
    return message;
}

boost::asio::awaitable<void> send_own_state(std::shared_ptr<node::Node> node, requests::FeatureRecords records,
                                            std::shared_ptr<session::Session> session) {
    const auto state = own_state(node);
    if (!state->published()) {
        auto sending = records.services->get().shared->send_media_state(std::move(session));
        co_await std::move(sending);
        co_return;
    }
    const auto peer = session->peer();
    if (!node::peer_directory(*node).peer_declares_method(peer, "media.remote").value_or(false)) co_return;
    std::vector<protocol::MediaSession> players;
    // With the toggle off the message still goes out, but with an empty list and no snapshot, so
    // no image is marked as sent.
    if (!stored_off(*node, peer)) players = state->snapshot(session);
    auto sending = session->send(state_message(players));
    (void)co_await std::move(sending);
}

boost::asio::awaitable<void> publish_state(std::shared_ptr<node::Node> node, requests::FeatureRecords records) {
    for (const auto& live : node::peer_directory(*node).live_sessions()) {
        if (stored_off(*node, live->peer())) continue;
        auto sending = send_own_state(node, records, live);
        co_await std::move(sending);
    }
}

}  // namespace vellumtide::core::media
