#pragma once
// The fake phone's counterpart for the feature blocks: a node that runs the real blocks, keeps toggles, chat
// threads, the icon memory and the real remote-input limits on the test's virtual clock, and records the rest.
// Blocking work can be held on a separate "pool" io_context, so a test sees where it runs.

#include "session/fakes.hpp"
#include "media/serve.hpp"
#include "remote/gate.hpp"
#include "vellumtide/core/clipboard/handler.hpp"
#include "vellumtide/core/mirror/phone_streams.hpp"
#include "vellumtide/core/notifications/handler.hpp"
#include "vellumtide/core/pc_screen/handler.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/core/storage/handler.hpp"
#include "vellumtide/core/telephony/handlers.hpp"
#include "vellumtide/core/transfer/handler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vellumtide::core::session::test {

/// Its own handler of every feature, over the records below.
class FeatureHost : public FakeHost,
                    public notifications::NotificationHandler,
                    public pc_screen::ScreenHandler,
                    public mirror::PhoneStreamHandler,
                    public transfer::TransferHandler,
                    public clipboard::ClipboardHandler,
                    public telephony::MessagingHandler,
                    public storage::StorageHandler,
                    public DeckHost,
                    public media::MediaHost {
public:
    FeatureHost() {
        handlers.notifications = this;
        handlers.screen = this;
        handlers.phone_streams = this;
        handlers.transfers = this;
        handlers.clipboard = this;
        handlers.messaging = this;
        handlers.storage = this;
    }
    runtime::VirtualClock* clock = nullptr;
    std::map<std::string, bool, std::less<>> toggles;
    NotificationIcons icons;
    std::optional<std::string> chat_thread;
    std::vector<std::string> chat_records;
    std::optional<std::string> closed_thread;
    int snapshot_requests = 0;
    bool history_on = false;
    std::vector<std::string> clips;
    /// Set to hold the contacts and messages service until notified.
    runtime::Notify* hold_service = nullptr;
    int services_running = 0;
    std::vector<std::string> service_requests;
    bool webcam_registered = false;
    bool mic_registered = false;
    std::vector<std::string> ended;
    std::set<protocol::DeviceId> prompted;
    remote::RemoteInputGate limits;
    std::vector<std::function<void()>> input_queue;
    std::optional<protocol::PhoneToggles> own_toggles;
    std::vector<protocol::PhoneToggles> stored_reports;
    std::vector<std::string> transfer_calls;
    std::vector<std::string> storage_served;
    /// When set, blocking work waits there until the test runs it.
    boost::asio::io_context* pool = nullptr;
    /// This computer shares its own screen with phones.
    bool shares_screen = false;
    std::vector<std::expected<Served, RequestError>> results;
    /// The deck tiles phones were given, by id, with their kinds.
    std::map<std::string, std::string, std::less<>> deck_tiles;
    protocol::PcAudioState audio;
    std::vector<std::string> published;
    /// What peers announced of their own deck, one text each.
    std::vector<std::string> announced;
    /// The players peers reported, one text each: "players" and each player's id and title.
    std::vector<std::string> media_reports;
    int own_state_sent = 0;

    std::optional<bool> stored_toggle(const protocol::DeviceId&, std::string_view name) override {
        auto found = toggles.find(name);
        if (found == toggles.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::vector<std::uint8_t>> notification_icon(const protocol::DeviceId& peer, std::string_view key,
                                                               std::optional<std::vector<std::uint8_t>> icon) override {
        return icons.use(peer, key, std::move(icon));
    }
    std::optional<std::string> record_notification_chat(const protocol::DeviceId&,
                                                        const protocol::Notification& notification,
                                                        const std::optional<std::vector<std::uint8_t>>& avatar,
                                                        bool from_snapshot) override {
        chat_records.push_back(notification.key + " avatar=" + std::to_string(avatar ? avatar->size() : 0) +
                               (from_snapshot ? " snapshot" : ""));
        return chat_thread;
    }
    std::optional<std::string> close_notification_chat(const protocol::DeviceId&, std::string_view) override {
        return closed_thread;
    }
    boost::asio::awaitable<void> send_notification_snapshot(std::shared_ptr<Session>) override {
        ++snapshot_requests;
        co_return;
    }
    bool clipboard_text_received(const protocol::DeviceId&, const std::string& text) override {
        clips.push_back(text);
        return history_on;
    }
    boost::asio::awaitable<std::expected<void, RequestError>> serve_contacts_request(
        SessionHost&, std::shared_ptr<Session> session, Message request) override {
        auto held = hold(request.t);
        co_await std::move(held);
        auto refusing = refuse_contacts_request(*this, std::move(session), std::move(request));
        auto refused = co_await std::move(refusing);
        --services_running;
        co_return refused;
    }
    boost::asio::awaitable<std::expected<void, RequestError>> serve_sms_request(SessionHost&,
                                                                                std::shared_ptr<Session> session,
                                                                                Message request) override {
        auto held = hold(request.t);
        co_await std::move(held);
        auto refusing = refuse_sms_request(*this, std::move(session), std::move(request));
        auto refused = co_await std::move(refusing);
        --services_running;
        co_return refused;
    }
    bool end_webcam(const protocol::DeviceId&) override {
        ended.push_back(webcam_registered ? "webcam" : "no webcam");
        return std::exchange(webcam_registered, false);
    }
    bool end_mic(const protocol::DeviceId&) override {
        ended.push_back(mic_registered ? "mic" : "no mic");
        return std::exchange(mic_registered, false);
    }
    bool first_remote_input_refusal(const protocol::DeviceId& peer) override { return prompted.insert(peer).second; }
    bool allow_remote_request(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) override {
        return limits.allow_request(peer, now);
    }
    bool allow_remote_motion(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) override {
        return limits.allow_motion(peer, now);
    }
    void post_input(const protocol::DeviceId&, std::function<void()> work) override {
        input_queue.push_back(std::move(work));
    }
    std::optional<protocol::PhoneToggles> own_phone_toggles() override { return own_toggles; }
    void store_peer_toggles(const protocol::DeviceId&, const protocol::PhoneToggles& state) override {
        stored_reports.push_back(state);
    }
    void resume_transfer(std::string_view id, const protocol::DeviceId&) override {
        transfer_calls.push_back("resume " + std::string(id));
    }
    boost::asio::awaitable<void> cancel_transfer(std::string id, protocol::DeviceId) override {
        transfer_calls.push_back("cancel " + id);
        co_return;
    }
    boost::asio::awaitable<std::expected<Served, RequestError>> serve_storage(std::shared_ptr<Session> session,
                                                                             const Message& message) override {
        storage_served.push_back(message.t);
        auto serving = storage::StorageHandler::serve_storage(std::move(session), message);
        co_return co_await std::move(serving);
    }
    boost::asio::awaitable<void> run_blocking(std::function<void()> work) override {
        if (pool == nullptr) {
            work();
            co_return;
        }
        auto job = [work = std::move(work)]() -> boost::asio::awaitable<void> {
            work();
            co_return;
        };
        co_await boost::asio::co_spawn(*pool, job(), boost::asio::use_awaitable);
    }
    void post_blocking(std::function<void()> work) override {
        if (pool == nullptr) {
            work();
            return;
        }
        boost::asio::post(*pool, std::move(work));
    }
    boost::asio::awaitable<std::expected<Served, RequestError>> serve(SessionHost& host, Family family,
                                                                      std::shared_ptr<Session> session,
                                                                      const Message& message) override {
        offered.emplace_back(family, message.t);
        if (family == Family::Media) {
            auto serving = media::serve(*this, session, message);
            auto served = co_await std::move(serving);
            results.push_back(served);
            co_return served;
        }
        if (family == Family::Deck || family == Family::Actions) {
            auto deck = family == Family::Deck ? serve_deck(*this, *this, session, message)
                                               : serve_actions(*this, *this, session, message);
            auto served = co_await std::move(deck);
            results.push_back(served);
            if (!served || *served == Served::Handled) co_return served;
        }
        auto serving = serve_feature(host, family, std::move(session), message);
        auto served = co_await std::move(serving);
        results.push_back(served);
        co_return served;
    }
    bool shares_own_screen() override { return shares_screen; }
    std::optional<std::string> deck_tile_kind(std::string_view tile) override {
        auto found = deck_tiles.find(tile);
        if (found == deck_tiles.end()) return std::nullopt;
        return found->second;
    }
    bool effective_toggle(const protocol::DeviceId& peer, std::string_view name) override {
        // Every toggle the deck reads is on until stored off, but "commands", which a user must switch on.
        return stored_toggle(peer, name).value_or(name != "commands");
    }
    protocol::PcAudioState pc_audio_state() override { return audio; }
    boost::asio::awaitable<void> publish_pc_audio(protocol::PcAudioState state) override {
        if (state == audio) co_return;
        audio = state;
        published.push_back("volume=" + std::to_string(state.volume) + (state.muted ? " muted" : ""));
    }
    void peer_layout_announced(const protocol::DeviceId&, deck::DeckLayout layout) override {
        std::string out = "peer layout";
        for (const auto& page : layout) out += " " + page.id + ":" + std::to_string(page.tiles.size());
        announced.push_back(std::move(out));
    }
    void peer_audio_announced(const protocol::DeviceId&, protocol::PcAudioState state) override {
        std::string out = "peer audio volume=" + std::to_string(state.volume) + (state.playing ? " playing" : "") +
                          (state.muted ? " muted" : "") +
                          " mic=" + (state.mic_muted ? (*state.mic_muted ? "muted" : "live") : "-") +
                          " devices=" + std::to_string(state.output_devices.size());
        announced.push_back(std::move(out));
    }
    void link_opened(const protocol::DeviceId&, const std::string& url, const std::optional<std::string>& title) override {
        announced.push_back("timeline link " + url + (title ? " " + *title : ""));
    }
    bool media_off(const protocol::DeviceId& peer) override {
        const auto stored = stored_toggle(peer, "media");
        return stored && !*stored;
    }
    bool offers(std::string_view capability) override { return has_capability(capability); }
    void players_reported(const protocol::DeviceId&, std::vector<protocol::MediaSession> players) override {
        std::string out = "players";
        for (const auto& p : players) out += " " + p.id + (p.title ? ":" + *p.title : "");
        media_reports.push_back(std::move(out));
    }
    std::shared_ptr<media::PcMedia> pc_media() override { return actions; }
    boost::asio::awaitable<void> blocking(std::function<void()> work) override {
        auto running = run_blocking(std::move(work));
        co_await std::move(running);
    }
    boost::asio::awaitable<void> send_own_state(std::shared_ptr<Session>) override {
        ++own_state_sent;
        co_return;
    }
    void handle_remote_datagram(SessionHost& host, const protocol::DeviceId& peer,
                                std::span<const std::uint8_t> bytes) override {
        serve_remote_datagram(host, peer, bytes, clock->now());
    }

private:
    boost::asio::awaitable<void> hold(std::string type) {
        service_requests.push_back(std::move(type));
        ++services_running;
        if (hold_service != nullptr) (void)co_await hold_service->wait();
    }
};

}  // namespace vellumtide::core::session::test
