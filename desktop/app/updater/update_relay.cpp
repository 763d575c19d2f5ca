/*
 * Carries update hints both ways between this PC and its peers. Outgoing, `send_hint` cleans the
 * hint and spawns `relay`, which waits for the node, stores the hint and messages the live
 * sessions. Incoming, the stage from `hint_stage` picks hint events out of the node's event stream
 * and passes them to `on_hint`, which can only ask the updater to look again. A hint's version is
 * compared and logged here, never installed from.
 */
#include "updater/update_relay.hpp"

#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"

#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "base/os_text.hpp"

#include <boost/asio/awaitable.hpp>

namespace vellumtide::desktop::update_relay {
namespace {

namespace cbor = protocol::cbor;
constexpr std::string_view log_target = "vellumtide_desktop::update_relay";
constexpr std::string_view hint_method = "update.hint";

std::string_view trim(std::string_view text) { return ascii_trim(text, " \t\r\n"); }

// The hint is taken by value because the coroutine goes on after `send_hint` has returned; `host`
// is a reference and must outlive it.
boost::asio::awaitable<void> relay(core_host::CoreHost& host, protocol::UpdateHint hint) {
    // The first check may end before the node runs: the hint waits for it, so phones still hear of the build.
    auto starting = host.node();
    const auto node = co_await std::move(starting);
    if (!node) co_return;
    namespace requests = core::requests;
    const auto hints = host.catch_up();
    // Read before the store below, which would otherwise make every hint look already known. With
    // "stable" remembered at 1.4.0, another 1.4.0 is stored but sent to nobody, while 1.5.0 goes
    // out.
    const auto before = hints->update_hints();
    const auto found = before.find(hint.channel);
    const bool is_new = found == before.end() || found->second != hint.version;
    if (!hints->store_update_hint(hint) || !is_new) co_return;
    for (const auto& session : requests::live_sessions(*node)) {
        const auto declared = requests::peer_declares_method(*node, session->peer(), hint_method);
        // A peer whose declaration is unknown is skipped just like one that lacks the method.
        if (!declared || !*declared) continue;
        cbor::MapBuilder map;
        cbor::put_text(map, "channel", hint.channel);
        cbor::put_text(map, "version", hint.version);
        protocol::Message message{"event.update"};
        message.b = map.finish();
        // Named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto sending = session->send(std::move(message));
        const auto sent = co_await std::move(sending);
        // A failed send is only logged, so one lost connection doesn't keep the hint from the
        // remaining sessions.
        if (!sent)
            logging::log(log_target, logging::Level::Debug, "update hint not sent",
                         {{"peer", session->peer().short_form()}, {"error", sent.error().message()}});
    }
}

class HintStage : public core_host::EventStage {
public:
    HintStage(std::string running, std::shared_ptr<updater::Updater> updater)
        : m_running(std::move(running)), m_updater(std::move(updater)) {}
    void after_apply(const core::node::NodeEvent& event) override {
        if (const auto* hint = std::get_if<core::node::event::UpdateHint>(&event))
            (void)on_hint(m_updater->channel(), hint->peer, hint->channel, hint->version, m_running);
    }

private:
    std::string m_running;
    std::shared_ptr<updater::Updater> m_updater;
};

}  // namespace

void send_hint(core_host::CoreHost& host, std::string channel, std::string version) {
    auto hint = protocol::messages::sanitize_update_hint(protocol::UpdateHint{std::move(channel), std::move(version)});
    // A hint the sanitizer rejects is dropped here, neither stored nor sent.
    if (!hint) return;
    host.spawn(relay(host, std::move(*hint)));
}

bool on_hint(updater::ChannelChoice& choice, const protocol::DeviceId& from, std::string_view channel,
             std::string_view version, std::string_view running) {
    channel = trim(channel);
    if (channel == "nightly") {
        // A nightly hint counts only while nightly is followed, but a stable one counts on either
        // channel.
        if (!choice.nightly_channel()) return false;
    } else if (channel != "stable") {
        return false;
    }
    // Versions that can't be ordered are refused like equal or older ones: running 1.4.0, a hint
    // of 1.4.0 returns false and 1.5.0 asks for a check.
    const auto order = updater::compare_versions(version, running);
    if (!order || *order != std::strong_ordering::greater) return false;
    logging::log(log_target, logging::Level::Info, "heard of a new build",
                 {{"from", from.short_form()}, {"channel", std::string(channel)}, {"version", std::string(version)}});
    choice.request_recheck();
    return true;
}

std::shared_ptr<core_host::EventStage> hint_stage(std::string running, std::shared_ptr<updater::Updater> updater) {
    return std::make_shared<HintStage>(std::move(running), std::move(updater));
}

}  // namespace vellumtide::desktop::update_relay
