/*
 * Feeds single messages to dispatch() over an in-memory host and link, then compares what the host
 * recorded with the replies the session queued. Most tests go through run(), which drives the
 * coroutine until it finishes, and replies(), which empties the session's outgoing queue. The
 * error that run() returns and an "error" message in the queue are different outcomes, and the
 * tests check which of the two a bad message leads to. Recorded host state builds up within a
 * test, so counts and front() or back() depend on the order of the run() calls. A few tests call a
 * neighbour of dispatch() directly, such as the prefix routes, the capability filter or the deck
 * push.
 */
#include "session/dispatch.hpp"

#include "session/fakes.hpp"
#include "vellumtide/core/session/family_routes.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::session::test {
namespace {

using namespace std::chrono_literals;
namespace cbor = protocol::cbor;

// GoogleTest builds a new fixture object for each test, so host, link and session start empty
// every time. The base class members exist before `created` is initialised, which make_session()
// needs for the link and clock.
class Dispatch : public SessionFixture {
protected:
    Session::Created created = make_session();

    std::expected<void, RequestError> run(Message message) {
        // start() runs the coroutine until it ends or waits. An empty optional therefore means it
        // is still suspended, and it is turned into an "unfinished" error below rather than
        // dereferenced.
        auto result = start(dispatch(host, created.session, std::move(message)));
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be
        // used in a function that returns one.
        EXPECT_TRUE(result->has_value()) << "dispatch did not finish";
        return result->value_or(std::unexpected(RequestError::internal("unfinished")));
    }
    // Drains the queue, so a second call in the same test returns only what was sent after the
    // first. try_receive() doesn't wait, which means a reply must already be queued when this
    // runs.
    std::vector<Message> replies() {
        std::vector<Message> out;
        while (auto m = created.queue.try_receive()) out.push_back(std::move(*m));
        return out;
    }
};

// Each family reaches its module; with the module absent the type is unknown here.
struct FamilyCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // hold only letters, digits and underscores.
    std::string name;
    std::string type;
    Family family;
};

class FamilyRoutes : public Dispatch, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyRoutes, ReachTheirModuleOrAreAnsweredUnsupported) {
    const auto& c = GetParam();
    // The host's `serves` map is still empty, so the fake answers NotHandled for whatever family
    // it is offered. The error reply checked below must then come from dispatch itself.
    ASSERT_TRUE(run(make_message(c.type, 5)));
    // ASSERT stops the test here, since front() on an empty vector is undefined behaviour.
    ASSERT_FALSE(host->offered.empty());
    EXPECT_EQ(host->offered.front().first, c.family);
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "error");
    // `re` repeats the id of the request, which is how the sender matches a reply to it: request 5
    // gives re 5, and request 6 below gives re 6.
    EXPECT_EQ(sent[0].re, 5u);
    auto error = protocol::ErrorBody::decode(*sent[0].b);
    EXPECT_EQ(error->code.text(), "UNSUPPORTED");
    EXPECT_EQ(error->msg, "unknown message type " + c.type);

    host->offered.clear();
    // With this entry the fake itself sends "ok" for a message that has an id. Finding exactly one
    // reply afterwards shows that dispatch adds no second answer of its own.
    host->serves[c.family] = Served::Handled;
    ASSERT_TRUE(run(make_message(c.type, 6)));
    sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "ok");
    EXPECT_EQ(sent[0].re, 6u);
}

// Several prefixes can share one family: pc, link and task types all go to Actions. "uptime.get"
// has no family of its own and lands in Other, while the bare "media." still counts as Media
// because the prefix alone decides.
INSTANTIATE_TEST_SUITE_P(
    Session, FamilyRoutes,
    ::testing::Values(FamilyCase{"notify", "notify.posted", Family::Notify},
                      FamilyCase{"media", "media.control", Family::Media},
                      FamilyCase{"pc", "pc.power", Family::Actions},
                      FamilyCase{"link", "link.open", Family::Actions},
                      FamilyCase{"task", "task.notify", Family::Actions},
                      FamilyCase{"clip", "clip.set", Family::Clip},
                      FamilyCase{"photos", "photos.list", Family::Photos},
                      FamilyCase{"call", "call.answer", Family::Calls},
                      FamilyCase{"contacts", "contacts.list", Family::Contacts},
                      FamilyCase{"sms", "sms.send", Family::Sms},
                      FamilyCase{"mirror", "mirror.start", Family::Mirror},
                      FamilyCase{"webcam", "webcam.start", Family::Webcam},
                      FamilyCase{"mic", "mic.start", Family::Mic},
                      FamilyCase{"elevated", "elevated.usb.start", Family::ElevatedUsb},
                      FamilyCase{"camera", "camera.capture.request", Family::CameraCapture},
                      FamilyCase{"remote", "remote.input", Family::Remote},
                      FamilyCase{"toggles", "phone.toggle.set", Family::PhoneToggle},
                      FamilyCase{"deck", "deck.actions", Family::Deck},
                      FamilyCase{"storage", "storage.list", Family::Storage},
                      FamilyCase{"files_resume", "files.resume", Family::TransferControl},
                      FamilyCase{"unnamed", "uptime.get", Family::Other},
                      FamilyCase{"media_bare", "media.", Family::Media}),
    [](const auto& info) { return info.param.name; });

// A feature's own family is added by its prefix, and its block sees only what no named family takes.
TEST_F(Dispatch, APrefixBlockIsOfferedOnlyUnnamedTypesThatBeginWithIt) {
    // The qualifier is needed: inside this namespace the plain name FamilyRoutes means the test
    // fixture above, not the routing class.
    session::FamilyRoutes routes;
    std::vector<std::string> reached;
    // Makes a handler that notes its own name and the message type, for example "uptime
    // uptime.get". `name` is copied into the inner lambda because the parameter is gone once the
    // factory returns, whereas `reached` outlives every handler made here.
    const auto block = [&reached](std::string name) {
        // This lambda is a coroutine, and its captures live in the closure object rather than in
        // the coroutine frame. `routes` has to stay alive until the awaitable has finished, which
        // it does here.
        return [&reached, name](SessionHost&, Family, std::shared_ptr<Session>,
                                const Message& message) -> boost::asio::awaitable<std::expected<Served, RequestError>> {
            reached.push_back(name + " " + message.t);
            co_return Served::Handled;
        };
    };
    routes.add_prefix("uptime.", block("uptime"));
    routes.add_prefix("notify.", block("notify"));
    struct Case {
        Family family;
        std::string type;
        Served served;
        std::vector<std::string> reached;
    };
    // The prefix includes its dot, so "uptime" alone doesn't match "uptime.". The notify row has a
    // block registered under a matching prefix and still gets NotHandled, because its family is
    // not Other.
    const std::vector<Case> cases = {
        {Family::Other, "uptime.get", Served::Handled, {"uptime uptime.get"}},
        {Family::Other, "uptime", Served::NotHandled, {}},
        {Family::Other, "weather.get", Served::NotHandled, {}},
        // A named family is never offered to a prefix block, even one that spells its prefix.
        {Family::Notify, "notify.posted", Served::NotHandled, {}},
    };
    for (const auto& c : cases) {
        // Each row is compared with the whole list, so names left from the row before would make
        // it fail.
        reached.clear();
        // The handler takes the message by reference. The temporary lives to the end of this full
        // expression, and start() has run the coroutine by then.
        auto served = start(routes.serve(*host, c.family, created.session, make_message(c.type, 1)));
        // There are two layers to unwrap: the outer optional says the coroutine finished, and the
        // expected inside it says it returned no error.
        ASSERT_TRUE(served->has_value()) << c.type;
        ASSERT_TRUE(served->value().has_value()) << c.type;
        EXPECT_EQ(*served->value(), c.served) << c.type;
        EXPECT_EQ(reached, c.reached) << c.type;
    }
}

TEST_F(Dispatch, PcAudioSetGoesToActionsFirstThenDeck) {
    // Only Deck is set to handle the message. Actions answers NotHandled, which is what lets
    // dispatch go on to the second family.
    host->serves[Family::Deck] = Served::Handled;
    ASSERT_TRUE(run(make_message("pc.audio.set", 3)));
    ASSERT_EQ(host->offered.size(), 2u);
    EXPECT_EQ(host->offered[0].first, Family::Actions);
    EXPECT_EQ(host->offered[1].first, Family::Deck);
    // at(0) throws if no reply was queued, so a missing answer shows up as a failed test instead
    // of an invalid read.
    EXPECT_EQ(replies().at(0).t, "ok");
}

// A complete description that the hello.update and event.device tests encode as the peer's own.
// Both look for its values in the published event.
protocol::DeviceInfo sample_device() {
    protocol::DeviceInfo info;
    info.name = "Pixel";
    info.kind = protocol::DeviceKind::Phone;
    info.os = "android";
    info.os_ver = "15";
    return info;
}

TEST_F(Dispatch, EmptyHelloUpdateStoresNothingButRefreshesCapabilities) {
    // An empty map and a null power count the same: nothing was given, so nothing is stored or
    // published. Both messages carry an id and still get no reply.
    ASSERT_TRUE(run(make_message("hello.update", 4, body([](auto& w) { w.map(0); }))));
    ASSERT_TRUE(run(make_message("hello.update", 5, body([](auto& w) { w.map(1).key("power").null(); }))));
    EXPECT_TRUE(host->stored_caps.empty());
    EXPECT_TRUE(host->events.empty());
    // One refresh for each of the two messages, even though neither changed anything. The toggle
    // refresh stays at 0 because no capability list was sent.
    EXPECT_EQ(host->capability_refreshes, 2);
    EXPECT_EQ(host->toggle_refreshes, 0);
    EXPECT_TRUE(replies().empty());
}

TEST_F(Dispatch, HelloUpdateStoresDeviceCapsAndPowerInOrder) {
    auto info = sample_device();
    // The count given to map() must equal the number of keys written after it, here device, caps
    // and power. raw() splices in the device description, which is already encoded.
    ASSERT_TRUE(run(make_message("hello.update", 4, body([&](auto& w) {
                                     w.map(3).key("device").raw(info.to_cbor());
                                     // Four names go in and one comes out: the duplicate collapses
                                     // in the set, and "Mirror.view" and "a b" are dropped for the
                                     // capital letter and the blank.
                                     w.key("caps").array(4).text("mirror.view").text("mirror.view").text("Mirror.view").text("a b");
                                     // A power word that isn't recognised doesn't fail the
                                     // message; it is read as Basic, both in the stored value and
                                     // in the event.
                                     w.key("power").text("turbo");
                                 }))));
    // Capabilities and power reach the host in a single set_peer_caps call, so there is one entry
    // with both halves filled.
    ASSERT_EQ(host->stored_caps.size(), 1u);
    EXPECT_EQ(host->stored_caps[0].first, (std::set<std::string>{"mirror.view"}));
    EXPECT_EQ(host->stored_caps[0].second, protocol::PowerLevel::Basic);
    // The order is part of the check: the device description is announced before the power level.
    // What is announced is the sanitized description, not the raw one.
    ASSERT_EQ(host->events.size(), 2u);
    EXPECT_EQ(std::get<event::PeerInfo>(host->events[0]).device, protocol::DeviceInfo::sanitize(info));
    EXPECT_EQ(std::get<event::PeerPower>(host->events[1]).power, protocol::PowerLevel::Basic);
    EXPECT_EQ(host->capability_refreshes, 1);
    EXPECT_EQ(host->toggle_refreshes, 1);
    EXPECT_TRUE(replies().empty());
}

TEST_F(Dispatch, EmptyCapsListReplacesTheStoredOne) {
    ASSERT_TRUE(run(make_message("hello.update", std::nullopt, body([](auto& w) { w.map(1).key("caps").array(0); }))));
    ASSERT_EQ(host->stored_caps.size(), 1u);
    // An absent list would be stored as nullopt, which doesn't equal an empty set. This tells "no
    // capabilities" apart from "capabilities not mentioned".
    EXPECT_EQ(host->stored_caps[0].first, std::set<std::string>{});
    EXPECT_EQ(host->toggle_refreshes, 1);
}

TEST_F(Dispatch, StoreFailureStopsHelloUpdate) {
    // The fake returns this error from update_peer_info as well as set_peer_caps, so the update
    // fails at whichever store is reached first.
    host->store_failure = RequestError::storage("disk full");
    auto info = sample_device();
    auto result = run(make_message("hello.update", 1, body([&](auto& w) {
                                       w.map(2).key("device").raw(info.to_cbor()).key("power").text("assist");
                                   })));
    EXPECT_EQ(result.error(), RequestError::storage("disk full"));
    // Nothing is announced or refreshed after a failed store, so listeners don't hear of a
    // description that wasn't kept.
    EXPECT_TRUE(host->events.empty());
    EXPECT_EQ(host->capability_refreshes, 0);
}

TEST(CleanCapabilities, KeepsTheFirst256ValidNamesSorted) {
    std::vector<std::string> names;
    // Gives cap1000 to cap1299. All have the same length, so text order equals number order and
    // the kept range can be told from its two ends.
    for (int i = 0; i < 300; ++i) names.push_back("cap" + std::to_string(1000 + i));
    // The overlong name and the empty one are put in front on purpose. If rejected names used up
    // places in the limit, only 254 valid ones would fit and the last would be cap1253 rather than
    // cap1255.
    names.insert(names.begin(), std::string(65, 'a'));
    names.insert(names.begin(), "");
    auto kept = clean_capabilities(names);
    EXPECT_EQ(kept.size(), 256u);
    EXPECT_EQ(*kept.begin(), "cap1000");
    EXPECT_EQ(*kept.rbegin(), "cap1255");
}

TEST_F(Dispatch, DeviceEventPublishesTheStoredDescription) {
    auto info = sample_device();
    ASSERT_TRUE(run(make_message("event.device", 3, info.to_cbor())));
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(std::get<event::PeerInfo>(host->events[0]).device.name, "Pixel");
    EXPECT_TRUE(replies().empty());
    // A plain number in place of a map can't be read as a device description, so the error goes
    // back to the caller of dispatch.
    EXPECT_EQ(run(make_message("event.device", 3, body([](auto& w) { w.uint(5); }))).error().kind(),
              RequestError::Kind::Protocol);
}

TEST_F(Dispatch, BatteryIsCleanedAndPublishedNotStored) {
    ASSERT_TRUE(run(make_message("event.battery", 2, body([](auto& w) {
                                     // The level of 150 is capped at 100, and the full_in of 30
                                     // that comes with charging false is published as empty.
                                     w.map(3).key("level").uint(150).key("charging").boolean(false).key("full_in").uint(30);
                                 }))));
    ASSERT_EQ(host->events.size(), 1u);
    const auto& battery = std::get<event::PhoneBattery>(host->events[0]);
    EXPECT_EQ(battery.level, 100u);
    EXPECT_EQ(battery.full_in, std::nullopt);
    // Leaving out `charging` makes the whole body undecodable. The event count checked below stays
    // at 1, so no half-filled battery state is published.
    auto missing = run(make_message("event.battery", 2, body([](auto& w) { w.map(1).key("level").uint(50); })));
    EXPECT_EQ(missing.error().kind(), RequestError::Kind::Protocol);
    EXPECT_EQ(host->events.size(), 1u);
    EXPECT_TRUE(replies().empty());
}

TEST_F(Dispatch, UpdateHintPassesOnlyWhenValid) {
    // An unwanted channel is no error: run() succeeds and the hint is simply dropped. The second
    // message differs only in its channel and goes through, with the sender's id added to the
    // event.
    ASSERT_TRUE(run(make_message("event.update", 1, body([](auto& w) {
                                     w.map(2).key("channel").text("beta").key("version").text("1.2.3");
                                 }))));
    EXPECT_TRUE(host->events.empty());
    ASSERT_TRUE(run(make_message("event.update", 1, body([](auto& w) {
                                     w.map(2).key("channel").text("stable").key("version").text("1.2.3");
                                 }))));
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(std::get<event::UpdateHint>(host->events[0]), (event::UpdateHint{"stable", "1.2.3", test_peer()}));
    EXPECT_TRUE(replies().empty());
}

struct UnknownCase {
    std::string name;
    std::string type;
};

class UnknownTypes : public Dispatch, public ::testing::WithParamInterface<UnknownCase> {};

// The id decides whether an unknown type is answered. Without one there is nothing a reply could
// refer to, so the message is passed over and run() still succeeds.
TEST_P(UnknownTypes, WithIdAnsweredWithoutIdIgnored) {
    ASSERT_TRUE(run(make_message(GetParam().type)));
    EXPECT_TRUE(replies().empty());
    ASSERT_TRUE(run(make_message(GetParam().type, 7)));
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].re, 7u);
    EXPECT_EQ(protocol::ErrorBody::decode(*sent[0].b)->msg, "unknown message type " + GetParam().type);
}

// Types are compared exactly: "Ping" and "ping " are not taken for "ping", and the empty type is
// just another unknown one. Its error text then ends right after the blank.
INSTANTIATE_TEST_SUITE_P(Session, UnknownTypes,
                         ::testing::Values(UnknownCase{"upper_case_ping", "Ping"},
                                           UnknownCase{"ping_blank", "ping "}, UnknownCase{"empty", ""},
                                           UnknownCase{"notify_reply", "notify.reply"},
                                           UnknownCase{"contacts_show", "contacts.show"},
                                           UnknownCase{"made_up", "teleport.now"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Dispatch, PingIsAnsweredWithPongEchoingTs) {
    ASSERT_TRUE(run(make_message("ping", 9, body([](auto& w) { w.map(1).key("ts").uint(1234); }))));
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole message, so an unexpected id or extra body field fails too. The lambda is
    // there because heartbeat_message() isn't given a `re`, which has to be filled in before
    // comparing.
    EXPECT_EQ(sent[0], [] {
        auto pong = heartbeat_message("pong", 1234);
        pong.re = 9;
        return pong;
    }());
}

// A request with an id is still left unanswered when its body can't be read. The failure is
// returned from dispatch instead of being queued as an "error" message.
TEST_F(Dispatch, PingWithoutTsIsAProtocolErrorAndUnanswered) {
    auto result = run(make_message("ping", 9, body([](auto& w) { w.map(0); })));
    EXPECT_EQ(result.error().kind(), RequestError::Kind::Protocol);
    EXPECT_TRUE(replies().empty());
}

TEST_F(Dispatch, RingCallsThePcActionEmitsAndAnswersOk) {
    ASSERT_TRUE(run(make_message("device.ring", std::nullopt, body([](auto& w) { w.map(1).key("on").boolean(false); }))));
    EXPECT_EQ(host->actions->calls, std::vector<std::string>{"stop_ring"});
    ASSERT_EQ(host->events.size(), 1u);
    // An empty peer in the event stands for ringing that has stopped. The second half of the test
    // expects the sender's id when ringing starts.
    EXPECT_EQ(std::get<event::PcRinging>(host->events[0]).peer, std::nullopt);
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "ok");
    // Ring is answered even without an id, unlike the unknown types above, and the "ok" then has
    // an empty `re`.
    EXPECT_EQ(sent[0].re, std::nullopt);

    ASSERT_TRUE(run(make_message("device.ring", 2, body([](auto& w) { w.map(1).key("on").boolean(true); }))));
    EXPECT_EQ(host->actions->calls.back(), "ring");
    EXPECT_EQ(std::get<event::PcRinging>(host->events.back()).peer, test_peer());
}

// The action is tried first and announced only if it worked. Its refusal becomes the text of an
// INTERNAL error reply, while run() itself succeeds because the message was well formed.
TEST_F(Dispatch, RingThePcCannotPerformIsAnsweredWithItsRefusalAndNotAnnounced) {
    host->actions->refusal = "the speaker is busy";
    ASSERT_TRUE(run(make_message("device.ring", 4, body([](auto& w) { w.map(1).key("on").boolean(true); }))));
    EXPECT_EQ(host->actions->calls, std::vector<std::string>{"ring"});
    EXPECT_TRUE(host->events.empty());
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "error");
    EXPECT_EQ(sent[0].re, 4u);
    auto error = protocol::ErrorBody::decode(*sent[0].b);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code.text(), "INTERNAL");
    EXPECT_EQ(error->msg, "the speaker is busy");
}

TEST_F(Dispatch, RingWithTextOnIsAProtocolError) {
    auto result = run(make_message("device.ring", 2, body([](auto& w) { w.map(1).key("on").text("yes"); })));
    EXPECT_EQ(result.error().kind(), RequestError::Kind::Protocol);
    EXPECT_TRUE(replies().empty());
    // The body is decoded before any action is called, so a wrong type for `on` can't start or
    // stop the ringing.
    EXPECT_TRUE(host->actions->calls.empty());
}

TEST_F(Dispatch, RevokeForgetsThePeerAndIsNeverAnswered) {
    // The id is there to show that even a revoke which could be answered gets no reply.
    ASSERT_TRUE(run(make_message("pair.revoke", 3)));
    EXPECT_EQ(host->forgotten, std::vector<protocol::DeviceId>{test_peer()});
    EXPECT_TRUE(replies().empty());
}

struct AudioCase {
    std::string name;
    std::uint64_t rate;
    std::uint64_t channels;
    std::size_t bytes;
    bool emitted;
};

class PhoneAudioMessages : public Dispatch, public ::testing::WithParamInterface<AudioCase> {};

// run() must succeed in every row: a bad chunk is dropped without an error, a reply or an event,
// and only the sink's count tells the rows apart.
TEST_P(PhoneAudioMessages, OnlyWellFormedChunksReachTheSink) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> pcm(c.bytes, 1);
    ASSERT_TRUE(run(make_message("audio.pcm", 1, body([&](auto& w) {
                                     w.map(3).key("sample_rate").uint(c.rate).key("channels").uint(c.channels);
                                     w.key("pcm").bytes(pcm);
                                 }))));
    EXPECT_EQ(host->sound.size(), c.emitted ? 1u : 0u);
    EXPECT_TRUE(host->events.empty());
    EXPECT_TRUE(replies().empty());
}

// For stereo, 8 bytes pass and 6 don't, which fits two-byte samples: 8 / 4 is 2 whole frames, 6 /
// 4 is 1.5. Three channels are refused though 12 divides evenly, and 96000 is still accepted while
// 7999 is too low.
INSTANTIATE_TEST_SUITE_P(Session, PhoneAudioMessages,
                         ::testing::Values(AudioCase{"stereo_8_bytes", 48000, 2, 8, true},
                                           AudioCase{"stereo_6_bytes", 48000, 2, 6, false},
                                           AudioCase{"rate_too_low", 7999, 1, 2, false},
                                           AudioCase{"rate_top", 96000, 1, 2, true},
                                           AudioCase{"three_channels", 48000, 3, 12, false},
                                           AudioCase{"empty", 48000, 1, 0, false}),
                         [](const auto& info) { return info.param.name; });

class WakeRelay : public Dispatch {
protected:
    std::array<std::uint8_t, 6> mac{0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    // Builds a wake request in which each part can be left out or malformed. A mac_len of 5 gives
    // an address that is too short, and the modulo below keeps the index inside the six stored
    // bytes for longer ones.
    Message relay(std::optional<std::uint64_t> id, std::optional<std::string> broadcast, std::size_t mac_len = 6) {
        return make_message("wake.relay", id, body([&](auto& w) {
                                w.map(broadcast ? 2 : 1).key("mac").array(mac_len);
                                for (std::size_t i = 0; i < mac_len; ++i) w.uint(mac[i % 6]);
                                if (broadcast) w.key("broadcast").text(*broadcast);
                            }));
    }
};

TEST_F(WakeRelay, PairedAddressIsWokenWithOnlyAStoredBroadcast) {
    // The host knows an address only through this map, and the second list holds the broadcasts
    // stored for it. Without the entry the same request is denied.
    host->wake_data[mac] = protocol::PcWakeInfo{{"10:20:30:40:50:60"}, {"192.168.1.255"}};
    // The blanks around the broadcast are trimmed before it is compared with the stored one, and
    // the trimmed text is what gets passed on.
    ASSERT_TRUE(run(relay(4, " 192.168.1.255 ")));
    // A broadcast that isn't stored doesn't stop the wake-up; the packet is sent without it. This
    // message has no id, hence two packets but one "ok".
    ASSERT_TRUE(run(relay(std::nullopt, "10.0.0.255")));
    ASSERT_EQ(host->magic_packets.size(), 2u);
    EXPECT_EQ(host->magic_packets[0].second, "192.168.1.255");
    EXPECT_EQ(host->magic_packets[1].second, std::nullopt);
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "ok");
}

TEST_F(WakeRelay, ElementsAfterTheSixthAreNeverRead) {
    host->wake_data[mac] = protocol::PcWakeInfo{{"10:20:30:40:50:60"}, {}};
    ASSERT_TRUE(run(make_message("wake.relay", 7, body([&](auto& w) {
                                     w.map(1).key("mac").array(8);
                                     for (const auto byte : mac) w.uint(byte);
                                     // Neither a text nor 999 is a valid address byte. The request
                                     // is still accepted with the first six intact, so decoding
                                     // steps over the surplus without checking it.
                                     w.text("extra");
                                     w.uint(999);
                                 }))));
    ASSERT_EQ(host->magic_packets.size(), 1u);
    EXPECT_EQ(host->magic_packets[0].first, mac);
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "ok");
}

TEST_F(WakeRelay, UnknownOrMalformedAddressIsDenied) {
    // Sent before the address is stored, so it is denied as unknown. The next two come after and
    // are denied for having five bytes, even though those match the start of the stored address.
    ASSERT_TRUE(run(relay(4, std::nullopt)));
    host->wake_data[mac] = protocol::PcWakeInfo{{"10:20:30:40:50:60"}, {}};
    ASSERT_TRUE(run(relay(5, std::nullopt, 5)));
    ASSERT_TRUE(run(relay(std::nullopt, std::nullopt, 5)));
    EXPECT_TRUE(host->magic_packets.empty());
    auto sent = replies();
    // Three denials but two replies, as the third request had no id.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& m : sent) {
        auto error = protocol::ErrorBody::decode(*m.b);
        EXPECT_EQ(error->code.text(), "DENIED");
        EXPECT_EQ(error->msg, "not a paired PC's wake address");
    }
}

TEST_F(Dispatch, LimitedRequestTypesAreExactlyTheListedOnes) {
    EXPECT_TRUE(is_limited_request("photos.thumbs"));
    EXPECT_TRUE(is_limited_request("camera.capture.request"));
    EXPECT_TRUE(is_limited_request("device.ring"));
    EXPECT_FALSE(is_limited_request("notify.posted"));
    // Matching is case-sensitive, so a capital letter is enough to take a type off the list.
    EXPECT_FALSE(is_limited_request("Photos.thumbs"));
    EXPECT_FALSE(is_limited_request("ping"));
}

class DeckPush : public Dispatch {
protected:
    // The host can supply both messages in every deck test. Whatever isn't pushed is therefore
    // held back by the capabilities and not by missing content.
    void SetUp() override {
        host->deck_layout = Message{"deck.layout"};
        host->audio_state = Message{"deck.state"};
    }
    // Runs one push and returns only the types, in the order they were queued. The virtual clock
    // isn't advanced, so the push has to get by without waiting for time to pass.
    std::vector<std::string> pushed() {
        (void)start_void(push_deck_state(host, created.session, 2s));
        std::vector<std::string> types;
        for (auto& m : replies()) types.push_back(m.t);
        return types;
    }
};

TEST_F(DeckPush, LayoutThenStateWhenDeckActionsOffered) {
    host->capabilities = {"deck.actions"};
    EXPECT_EQ(pushed(), (std::vector<std::string>{"deck.layout", "deck.state"}));
}

TEST_F(DeckPush, OnlyStateWithPcAudioAndNothingWithNeither) {
    host->capabilities = {"pc.audio"};
    EXPECT_EQ(pushed(), std::vector<std::string>{"deck.state"});
    // Clearing the set also checks that nothing is carried over from the first push: the second
    // one starts from the current capabilities and an emptied queue.
    host->capabilities.clear();
    EXPECT_TRUE(pushed().empty());
}

TEST_F(DeckPush, EndedSessionReturnsQuietly) {
    host->capabilities = {"deck.actions"};
    { auto gone = std::move(created.queue); }
    // The queue was moved into a local that ended with its block, so sends have no receiver left.
    // The push must return at once, and an exception would surface through start_void().
    auto done = start_void(push_deck_state(host, created.session, 2s));
    EXPECT_TRUE(*done);
}

}  // namespace
}  // namespace vellumtide::core::session::test
