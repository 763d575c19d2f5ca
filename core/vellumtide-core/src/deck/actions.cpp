// "pc.power", "link.open", "task.notify" and "pc.wake_info": a phone asks this PC to lock or sleep, to open a
// link, or to show a task notice; a paired PC tells its wake-on-LAN data, kept so a phone can have it woken. The
// link must be a web or map link before anything is started with it.

#include "session/blocks.hpp"
#include "vellumtide/core/deck/deck_actions.hpp"

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/protocol/messages/text.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <algorithm>
#include <map>
#include <thread>

namespace vellumtide::core::session {

namespace {

using detail::BlockResult;
using detail::answer_error;
using detail::answer_ok;
using detail::body_bytes;
using detail::log;
using detail::malformed;
using detail::missing;
using detail::on_blocking_pool;
using detail::read_body;
using detail::stored_off;

using protocol::Message;
namespace cbor = protocol::cbor;
using Kind = protocol::ErrorCode::Kind;

/// Reads the listed text keys of a body (null counts as absent when `nullable`); the first failure's text.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> read_texts(
    const Message& message, std::initializer_list<std::pair<std::string_view, bool>> keys) {
    // Holds only keys that came with a text, so callers test presence with contains. A missing key
    // is no error here; each caller checks the ones it requires.
    std::map<std::string, std::string, std::less<>> values;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        // A key's place in the list is its slot number: with url and title listed, title is marked
        // as 1.
        unsigned index = 0;
        for (const auto& [name, nullable] : keys) {
            if (name == key) {
                if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
                // Comes after the mark, so a null still uses up the key's slot, yet no value is
                // stored. A null in a key that is not nullable goes on to read_text.
                if (nullable && reader.take_null()) return true;
                auto text = reader.read_text();
                if (!text) return std::unexpected(text.error());
                values.emplace(std::string(key), std::move(*text));
                return true;
            }
            ++index;
        }
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return values;
}

}  // namespace

// The match is exact, so "Lock" gives nothing, just as an unknown word does.
std::optional<PowerAction> power_action_from_word(std::string_view word) {
    if (word == "lock") {
        return PowerAction::Lock;
    }
    if (word == "sleep") {
        return PowerAction::Sleep;
    }
    return std::nullopt;
}

// Serves one message by its type. A body that can't be decoded ends in an unexpected result, while
// a request that is understood but refused is answered with an error on the session. Work on the
// PC itself runs on the blocking pool and is awaited here. The references must outlive the
// coroutine, since they are used after its awaits.
boost::asio::awaitable<BlockResult> serve_actions(SessionHost& host, DeckHost& deck, std::shared_ptr<Session> session,
                                                  const Message& message) {
    const std::string_view t = message.t;
    const auto peer = session->peer();
    if (t == "pc.power") {
        auto body = read_texts(message, {{"action", false}});
        if (!body) co_return std::unexpected(malformed(message, body.error()));
        if (!body->contains("action")) co_return std::unexpected(malformed(message, missing("action")));
        // The order of the checks decides the reply: with the capability present but PC actions
        // off, an unknown word is answered with Denied, not Unsupported.
        if (!host.has_capability("pc.power")) {
            co_return co_await answer_error(*session, message, Kind::Unsupported,
                                            "this device doesn't lock or sleep on request");
        }
        if (!deck.effective_toggle(peer, "pc_actions")) {
            co_return co_await answer_error(*session, message, Kind::Denied, "PC actions are off for this device");
        }
        const auto asked = power_action_from_word(body->at("action"));
        if (!asked) {
            co_return co_await answer_error(*session, message, Kind::Unsupported, "unknown action");
        }
        const auto action = *asked;
        // The phone is told first: once the PC sleeps, no reply would leave.
        auto answered = co_await answer_ok(*session, message);
        // If the answer fails, the PC is neither locked nor put to sleep.
        if (!answered) co_return answered;
        auto actions = host.action_parts().get<DeckPcActions>();
        std::function<std::expected<void, std::string>()> work = [actions, action] {
            // Leaves the answer above 300 ms before the PC sleeps. The wait holds up a pool
            // thread, not this coroutine; a lock starts at once.
            if (action == PowerAction::Sleep) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return actions->lock_or_sleep(action);
        };
        auto running = on_blocking_pool<void>(host, std::move(work));
        auto done = co_await std::move(running);
        // The phone already has its ok, so a failure can only be logged.
        if (!done) log().warn("power action failed reason=\"{}\"", done.error());
        co_return Served::Handled;
    }
    if (t == "link.open") {
        auto body = read_texts(message, {{"url", false}, {"title", true}});
        if (!body) co_return std::unexpected(malformed(message, body.error()));
        if (!body->contains("url")) co_return std::unexpected(malformed(message, missing("url")));
        auto url = body->at("url");
        // The body itself was well formed, so this is answered on the session instead of being
        // returned as malformed.
        if (!protocol::messages::is_web_link(url)) co_return co_await answer_error(*session, message, Kind::BadMessage, "not a web link");
        auto actions = host.action_parts().get<DeckPcActions>();
        // Takes its own copy of the link, because the coroutine uses `url` again once the work is
        // done.
        std::function<std::expected<void, std::string>()> work = [actions, peer, url] {
            return actions->open_link(peer, url);
        };
        auto opening = on_blocking_pool<void>(host, std::move(work));
        auto done = co_await std::move(opening);
        if (!done) {
            log().warn("can't open a link reason=\"{}\"", done.error());
            co_return co_await answer_error(*session, message, Kind::Internal, "can't open it");
        }
        // Stays empty both when the title is absent and when it is null, since read_texts stores
        // neither.
        std::optional<std::string> title;
        if (body->contains("title")) title = body->at("title");
        // Told only of links that did open, and before the phone gets its answer.
        deck.link_opened(peer, url, title);
        co_return co_await answer_ok(*session, message);
    }
    if (t == "pc.wake_info") {
        // One-way: nothing is answered, whatever comes of it.
        // Without a body both lists are empty: the sender has no data to keep any more.
        auto decoded = message.b ? protocol::messages::decode_wake_info(body_bytes(message))
                                 : protocol::messages::Decoded<protocol::PcWakeInfo>(protocol::PcWakeInfo{});
        if (!decoded) co_return std::unexpected(malformed(message, decoded.error().text));
        // Returns before the store call, so invalid data leaves what was kept for this peer as it
        // is.
        if (!protocol::wake::is_valid_wake_info(*decoded)) {
            log().debug("ignoring invalid pc.wake_info peer={}", peer.to_string());
            co_return Served::Handled;
        }
        auto kept = protocol::wake::collect_macs(std::move(*decoded));
        std::optional<protocol::PcWakeInfo> wake;
        // With no address left after collecting, the store call below still runs and gets an empty
        // optional, not a record with an empty list. The test must precede the move, which empties
        // `kept`.
        if (!kept.macs.empty()) wake = std::move(kept);
        if (auto stored = store_peer_wake_data(host, peer, wake); !stored) {
            log().warn("couldn't store wake info peer={} error=\"{}\"", peer.to_string(), stored.error().message());
        }
        co_return Served::Handled;
    }
    if (t == "task.notify") {
        // An absent body gets no default here, unlike in pc.wake_info.
        auto notice = protocol::messages::decode_task_notify(body_bytes(message));
        if (!notice) co_return std::unexpected(malformed(message, notice.error().text));
        // Decoding and cleaning fail differently: a body that can't be decoded is returned as
        // malformed, while a notice that sanitize rejects is answered with BadMessage. Only the
        // cleaned notice reaches the work below.
        auto cleaned = protocol::TaskNotify::sanitize(std::move(*notice));
        if (!cleaned) {
            co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid task notification");
        }
        auto actions = host.action_parts().get<DeckPcActions>();
        std::function<std::expected<void, std::string>()> work = [actions, peer, shown = std::move(*cleaned)] {
            return actions->show_task_notification(peer, shown);
        };
        auto showing = on_blocking_pool<void>(host, std::move(work));
        auto done = co_await std::move(showing);
        if (!done) {
            log().warn("can't show task notification reason=\"{}\"", done.error());
            co_return co_await answer_error(*session, message, Kind::Internal, "can't show task notification");
        }
        co_return co_await answer_ok(*session, message);
    }
    // Any other type is left untouched and unanswered, so the caller can tell it was not served
    // here.
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session
