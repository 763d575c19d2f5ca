#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/wake/wake_info.hpp"
#include "vellumtide/core/deck/events.hpp"

#include "phone_fixture.hpp"
#include "vellumtide/core/node/capabilities.hpp"
#include "deck/deck_share.hpp"
#include "vellumtide/core/deck/deck_requests.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using node::Node;
using protocol::Message;

std::string builtin_caps_text() {
    std::string text;
    for (const auto name : node::builtin_capabilities) {
        text += (text.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    }
    return text;
}

struct Sent {
    std::string type;
    std::string body;
};

struct BroadcastCase {
    std::string name;
    /// Capability names the desktop added before the call.
    std::vector<std::string> extra;
    /// Made with the PC's node and records.
    std::function<boost::asio::awaitable<void>(std::shared_ptr<Node>, FeatureRecords)> act;
    std::vector<Sent> sent;
    /// The phone's stored "pc_actions" toggle.
    std::optional<bool> pc_actions = std::nullopt;
};

/// Until the desktop hands over the user's deck, phones are shown the default one.
std::string default_layout_text() {
    std::string tiles;
    const auto layout = deck::default_layout();
    for (const auto& t : layout.front().tiles) {
        tiles += std::string(tiles.empty() ? "" : ", ") + R"({"id": ")" + t.id + R"(", "label": ")" + t.label +
                 R"(", "icon": ")" + t.icon + R"(", "color": ")" + t.color + R"(", "kind": ")" + t.kind + "\"}";
    }
    return R"({"pages": [{"id": "main", "name": "Main", "tiles": [)" + tiles + "]}]}";
}

boost::asio::awaitable<void> deck(std::shared_ptr<Node> node, FeatureRecords records, std::vector<deck::DeckLayoutPage> pages) {
    auto set = co_await deck::set_deck_layout(std::move(node), std::move(records), std::move(pages));
    EXPECT_TRUE(set.has_value());
}

protocol::PcAudioState audio(bool playing, std::uint8_t volume, bool muted, std::optional<bool> mic,
                             std::vector<protocol::PcAudioOutput> devices) {
    protocol::PcAudioState state;
    state.playing = playing;
    state.volume = volume;
    state.muted = muted;
    state.mic_muted = mic;
    state.output_devices = std::move(devices);
    return state;
}

const std::vector<BroadcastCase> broadcast_cases = {
    {"CapabilitiesAndPowerThenTheDeck", {},
     [](std::shared_ptr<Node> n, FeatureRecords) {
         return set_local_capabilities(n, {"deck.actions"}, protocol::PowerLevel::Basic);
     },
     {{"hello.update", R"({"caps": [)" + builtin_caps_text() + R"(, "deck.actions"], "power": "basic"})"},
      {"deck.layout", default_layout_text()},
      {"deck.state", R"({"playing": false, "volume": 0, "muted": false})"}}},
    {"CapabilitiesWithoutTheDeck", {"deck.actions"},
     [](std::shared_ptr<Node> n, FeatureRecords) { return set_local_capabilities(n, {}, protocol::PowerLevel::Basic); },
     {{"hello.update", R"({"caps": [)" + builtin_caps_text() + R"(], "power": "basic"})"}}},
    {"PcAudioAloneGetsTheAudioStateAfterCapabilities", {},
     [](std::shared_ptr<Node> n, FeatureRecords) {
         return set_local_capabilities(n, {"pc.audio"}, protocol::PowerLevel::Elevated);
     },
     {{"hello.update", R"({"caps": [)" + builtin_caps_text() + R"(, "pc.audio"], "power": "elevated"})"},
      {"deck.state", R"({"playing": false, "volume": 0, "muted": false})"}}},
    {"DeckLayoutCleanedWhileOffered", {"deck.actions"},
     [](std::shared_ptr<Node> n, FeatureRecords r) {
         return deck(n, r, {deck::DeckLayoutPage{"main", " Main\n", {{"t1", "Lock", "lock", "#fff", "lock_pc"},
                                                        {"t 2", "Bad", "", "", "lock_pc"},
                                                        {"t1", "Again", "", "", "lock_pc"}}},
                            deck::DeckLayoutPage{"bad id", "Dropped", {}},
                            deck::DeckLayoutPage{"more", "More", {{"t1", "Again", "", "", "lock_pc"}}}});
     },
     {{"deck.layout", R"({"pages": [{"id": "main", "name": "Main", "tiles": [{"id": "t1", "label": "Lock", )"
                      R"("icon": "lock", "color": "red", "kind": "lock_pc"}]}, {"id": "more", "name": "More", )"
                      R"("tiles": []}]})"}}},
    {"DeckLayoutStoredButNotSentWhenNotOffered", {},
     [](std::shared_ptr<Node> n, FeatureRecords r) { return deck(n, r, {deck::DeckLayoutPage{"main", "Main", {}}}); },
     {}},
    {"PcAudioVolumeClampedOptionalKeysAbsent", {"pc.audio"},
     [](std::shared_ptr<Node> n, FeatureRecords r) {
         return deck::set_pc_audio(n, r, audio(true, 150, false, std::nullopt, {}));
     },
     {{"deck.state", R"({"playing": true, "volume": 100, "muted": false})"}}},
    {"PcAudioWithMicrophoneAndDevices", {"deck.actions"},
     [](std::shared_ptr<Node> n, FeatureRecords r) {
         return deck::set_pc_audio(n, r, audio(false, 30, true, false,
                                         {{" spk ", "Speakers", true}, {"hdmi", "TV", false}, {"", "No id", false}}));
     },
     {{"deck.state", R"({"playing": false, "volume": 30, "muted": true, "mic_muted": false, "output_devices": )"
                     R"([{"id": "spk", "name": "Speakers", "is_default": true}, {"id": "hdmi", "name": "TV"}]})"}}},
    {"PcAudioNotSentWithoutEitherCapability", {},
     [](std::shared_ptr<Node> n, FeatureRecords r) {
         return deck::set_pc_audio(n, r, audio(true, 50, false, std::nullopt, {}));
     },
     {}},
    {"WakeInfoNormalised", {},
     [](std::shared_ptr<Node> n, FeatureRecords r) {
         return send_wake_info(n, r, protocol::PcWakeInfo{{"AA-BB-CC-DD-EE-0F", "aa:bb:cc:dd:ee:0f", "nonsense"},
                                                         {"192.168.1.255", "127.0.0.1"}});
     },
     {{"pc.wake_info", R"({"macs": ["aa:bb:cc:dd:ee:0f"], "broadcasts": ["192.168.1.255"]})"}}},
    {"WakeInfoWithoutBroadcastsLeavesTheKeyOut", {},
     [](std::shared_ptr<Node> n, FeatureRecords r) {
         return send_wake_info(n, r, protocol::PcWakeInfo{{"00:11:22:33:44:55"}, {}});
     },
     {{"pc.wake_info", R"({"macs": ["00:11:22:33:44:55"]})"}}},
    {"WakeInfoToAPhoneWithPcActionsOff", {},
     [](std::shared_ptr<Node> n, FeatureRecords r) {
         return send_wake_info(n, r, protocol::PcWakeInfo{{"00:11:22:33:44:55"}, {"10.0.0.255"}});
     },
     {{"pc.wake_info", R"({"macs": []})"}}, false},
};

class Broadcasts : public PhoneOnLoopback, public testing::WithParamInterface<BroadcastCase> {};

TEST_P(Broadcasts, PutTheirBodiesOnTheWire) {
    const auto& c = GetParam();
    (void)pc().set_extra_capabilities(c.extra, protocol::PowerLevel::Basic);
    if (c.pc_actions) {
        ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "pc_actions", *c.pc_actions).has_value());
    }
    run(c.act(node(), m_pc->records()));
    const auto got = arrived();
    ASSERT_EQ(got.size(), c.sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].t, c.sent[i].type) << i;
        EXPECT_FALSE(got[i].id.has_value()) << i;
        EXPECT_FALSE(got[i].re.has_value()) << i;
        EXPECT_EQ(body_of(got[i]), c.sent[i].body) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(StateToPhones, Broadcasts, testing::ValuesIn(broadcast_cases), case_name<BroadcastCase>);

class BroadcastState : public PhoneOnLoopback {};

TEST_F(BroadcastState, UnchangedWakeInfoIsSentOnceAndAChangeAgain) {
    run(send_wake_info(node(), m_pc->records(), protocol::PcWakeInfo{{"AA:BB:CC:DD:EE:FF"}, {"192.168.1.255"}}));
    // The same adapters written another way are the same data.
    run(send_wake_info(node(), m_pc->records(), protocol::PcWakeInfo{{"aa-bb-cc-dd-ee-ff"}, {" 192.168.1.255 "}}));
    auto got = arrived();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].t, "pc.wake_info");
    run(send_wake_info(node(), m_pc->records(), protocol::PcWakeInfo{{"aa:bb:cc:dd:ee:ff"}, {}}));
    got = arrived();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(body_of(got[0]), R"({"macs": ["aa:bb:cc:dd:ee:ff"]})");
}

TEST_F(BroadcastState, SamePcAudioTwiceIsSentOnce) {
    (void)pc().set_extra_capabilities({"pc.audio"}, protocol::PowerLevel::Basic);
    run(deck::set_pc_audio(node(), m_pc->records(), audio(true, 20, false, std::nullopt, {})));
    run(deck::set_pc_audio(node(), m_pc->records(), audio(true, 20, false, std::nullopt, {})));
    EXPECT_EQ(arrived().size(), 1U);
}

TEST_F(BroadcastState, LayoutWithNoValidPageIsRefusedAndNothingChanges) {
    (void)pc().set_extra_capabilities({"deck.actions"}, protocol::PowerLevel::Basic);
    ASSERT_TRUE(run(deck::set_deck_layout(node(), m_pc->records(), {deck::DeckLayoutPage{"main", "Main", {}}})).has_value());
    auto refused =
        run(deck::set_deck_layout(node(), m_pc->records(), {deck::DeckLayoutPage{"has blank", "Name", {}}, deck::DeckLayoutPage{"ok", " \t", {}}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "protocol error: invalid deck layout");
    EXPECT_EQ(m_pc->records().deck->layout(), (std::vector<deck::DeckLayoutPage>{deck::DeckLayoutPage{"main", "Main", {}}}));
    EXPECT_EQ(arrived().size(), 1U);
}

TEST_F(BroadcastState, DeckLimitsKeepEightPagesOfTwentyFourTiles) {
    std::vector<deck::DeckLayoutPage> pages;
    for (int p = 0; p < 9; ++p) {
        deck::DeckLayoutPage page{"p" + std::to_string(p), "Page", {}};
        for (int t = 0; t < 30; ++t) {
            page.tiles.push_back(deck::DeckLayoutTile{"p" + std::to_string(p) + "t" + std::to_string(t), "Tile", "", "", "lock_pc"});
        }
        pages.push_back(std::move(page));
    }
    ASSERT_TRUE(run(deck::set_deck_layout(node(), m_pc->records(), std::move(pages))).has_value());
    const auto stored = m_pc->records().deck->layout();
    ASSERT_EQ(stored.size(), deck::max_pages);
    EXPECT_EQ(stored.back().id, "p7");
    EXPECT_EQ(stored.front().tiles.size(), deck::max_tiles_per_page);
    EXPECT_EQ(stored.front().tiles.back().id, "p0t23");
}

// A peer that is a PC itself announces its own deck over its session: the node keeps it for that peer, tells the
// desktop its audio state and its cleaned layout, answers nothing, and forgets both when the session ends. A
// layout that cleaning leaves empty is neither kept nor told.
TEST_F(BroadcastState, APeersOwnDeckIsKeptAndToldForItsSessionOnly) {
    auto events = pc().subscribe();
    Message state{"deck.state"};
    protocol::cbor::Writer audio;
    audio.map(2).key("volume").uint(250).key("playing").boolean(true);
    state.b = audio.take();
    ASSERT_TRUE(m_phone->send(state).has_value());
    const auto told = test_support::next_event(*m_runtime, events, [](const node::NodeEvent& e) {
        return std::holds_alternative<node::event::PeerAudioState>(e);
    }, wait_limit);
    ASSERT_TRUE(told) << "no event for the peer's audio state";
    const auto& peer_audio = std::get<node::event::PeerAudioState>(*told);
    EXPECT_EQ(peer_audio.peer, phone_id());
    EXPECT_EQ(peer_audio.audio.volume, 100) << "cleaned before it is kept";
    EXPECT_TRUE(peer_audio.audio.playing);

    const auto send_layout = [&](std::string_view id, std::string_view name) {
        Message layout{"deck.layout"};
        protocol::cbor::Writer pages;
        pages.map(1).key("pages").array(1).map(2).key("id").text(id).key("name").text(name);
        layout.b = pages.take();
        ASSERT_TRUE(m_phone->send(layout).has_value());
    };
    send_layout("has blank", "Cleaned away");
    send_layout("main", "Their deck");
    const auto layout_told = test_support::next_event(*m_runtime, events, [](const node::NodeEvent& e) {
        return node::event_as<deck::PeerDeckLayout>(e) != nullptr;
    }, wait_limit);
    ASSERT_TRUE(layout_told) << "no event for the peer's layout";
    EXPECT_EQ(node::event_as<deck::PeerDeckLayout>(*layout_told)->peer, phone_id());
    EXPECT_EQ(node::event_as<deck::PeerDeckLayout>(*layout_told)->layout,
              (std::vector<deck::DeckLayoutPage>{deck::DeckLayoutPage{"main", "Their deck", {}}}))
        << "the empty layout was told, or the told one is not the cleaned one";
    EXPECT_EQ(m_pc->records().deck->peer_layout(phone_id()),
              (std::vector<deck::DeckLayoutPage>{deck::DeckLayoutPage{"main", "Their deck", {}}}));
    EXPECT_EQ(m_pc->records().deck->peer_pc_audio(phone_id()), peer_audio.audio);
    EXPECT_TRUE(arrived().empty()) << "an announcement was answered";
    EXPECT_NE(m_pc->records().deck->layout(), *m_pc->records().deck->peer_layout(phone_id()))
        << "the peer's layout took the place of this PC's own";

    const auto peer = phone_id();
    m_phones.clear();
    m_phone = nullptr;
    EXPECT_TRUE(test_support::eventually(*m_runtime, [&] {
        return !m_pc->records().deck->peer_pc_audio(peer) && !m_pc->records().deck->peer_layout(peer);
    }, wait_limit)) << "kept after the session ended";
}

// A phone that stopped reading: its writer queue is full. A broadcast waits for it at most the broadcast limit
// (on the PC's virtual clock), and its heartbeat still finds it stuck and closes it.
class StalledPhone : public PhoneOnLoopback {
protected:
    bool virtual_time() const override { return true; }
    platform::p2p::TransportConfig pc_transport() const override {
        platform::p2p::TransportConfig transport;
        transport.tuning.stream_window = 16 * 1024;
        transport.tuning.connection_window = 32 * 1024;
        return transport;
    }
};

TEST_F(StalledPhone, DelaysOtherPhonesByTheLimitAtMostAndStillGetsItsHeartbeatCheck) {
    platform::p2p::TransportConfig small;
    small.tuning.stream_window = 16 * 1024;
    small.tuning.connection_window = 32 * 1024;
    auto* stalled = add_phone({}, small);
    ASSERT_NE(stalled, nullptr);
    stalled->go_silent();
    auto session = pc().session(stalled->id());
    ASSERT_NE(session, nullptr);
    // Fill what the transport buffers, then the writer queue.
    Message filler("notify.sync");
    std::vector<std::uint8_t> filler_body(4096, 0x00);
    filler_body[0] = 0x59;  // a byte string header of 4093 bytes: 0x59 0x0f 0xfd
    filler_body[1] = 0x0f;
    filler_body[2] = 0xfd;
    filler.b = std::move(filler_body);
    while (session->queue_free_places() > 0) {
        auto queued = run(session->send(filler));
        ASSERT_TRUE(queued.has_value());
    }

    auto broadcast = start(send_wake_info(node(), m_pc->records(), protocol::PcWakeInfo{{"00:11:22:33:44:55"}, {}}));
    await_timer(broadcast_send_limit);
    EXPECT_EQ(broadcast.wait_for(100ms), std::future_status::timeout);
    m_clock.advance(broadcast_send_limit);
    ASSERT_EQ(broadcast.wait_for(wait_limit), std::future_status::ready);
    const auto got = arrived();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].t, "pc.wake_info");

    // The next beat's pings find the writer stuck: the stalled phone is closed, the other stays.
    const auto before = m_clock.now();
    while (m_clock.now() - before < 30s && !stalled->wait_closed(50ms)) {
        m_clock.advance(500ms);
    }
    EXPECT_EQ(stalled->wait_closed(wait_limit), "closed by peer: 0 heartbeat timeout");
    EXPECT_NE(pc().session(phone_id()), nullptr);
}

}  // namespace
}  // namespace vellumtide::core::requests
