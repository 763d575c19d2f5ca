/*
 * Runs the PC's commands against a scripted phone on loopback and compares the messages that reach
 * the phone with what changes in the PC's store, streams and events. Feature switches and queue
 * retries are driven by tables of cases; transfers, wake data, storage listings and the screen
 * permission have tests of their own. The commands share the PC's feature records and stream
 * registry, so a test prepares state there first and then runs the command. Where events matter,
 * the test subscribes after the preparation and before the command, so it sees what the command
 * published.
 */
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/pc_screen/allowance.hpp"
#include "vellumtide/core/toggles/feature_toggle.hpp"

#include "phone_fixture.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "pc_screen/mirror_allowance.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "wake/own_wake_info.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "streams/stream_registry.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using node::Node;
using protocol::Message;

// A message the phone should receive. `body` is the text form given by `body_of`, with "none" for
// no body, and `request` tells whether the message carries an id.
struct Expected {
    std::string type;
    std::string body;
    bool request = false;
};

// One switch of one toggle: what is prepared, what the phone must be sent in order, and what the
// PC must publish.
struct EffectCase {
    std::string name;
    std::string toggle;
    bool on;
    std::vector<Expected> sent;
    /// The event tag the switch must publish; none: no event beyond the capabilities.
    std::optional<std::uint8_t> event = std::nullopt;
    // Prepares records or streams before the switch; left empty when the case needs nothing.
    std::function<void(const FeatureRecords&, streams::StreamRegistry&, const protocol::DeviceId&)> before = {};
};

// Turning a feature off ends what is running or clears what is shown, while turning it on sends or
// asks for current data again. "mic.stop" goes out even when no stream is registered; the event is
// expected only in the case that registered one. An empty `sent` means the phone must receive
// nothing.
const std::vector<EffectCase> effect_cases = {
    {"MicOffEndsTheStreamAndTellsThePhone", "mic", false, {{"mic.stop", "none"}}, node::event::PhoneMicStream::tag,
     [](const FeatureRecords&, streams::StreamRegistry& s, const protocol::DeviceId& d) {
         (void)s.register_single(streams::StreamRegistry::Single::Mic, d);
     }},
    {"MicOffWithoutAStreamOnlyTellsThePhone", "mic", false, {{"mic.stop", "none"}}},
    {"WebcamOffEndsTheStreamAndTellsThePhone", "webcam", false, {{"webcam.stop", "none"}},
     node::event::WebcamStream::tag,
     [](const FeatureRecords&, streams::StreamRegistry& s, const protocol::DeviceId& d) {
         (void)s.register_single(streams::StreamRegistry::Single::Webcam, d);
     }},
    {"MirroringOffStopsTheWholeScreen", "mirroring", false, {{"mirror.stop", R"({"session": 0})", true}}},
    {"PcMirrorOffStopsTheWholeScreen", "pc_mirror", false, {{"mirror.stop", R"({"session": 0})", true}}},
    {"MediaOnAsksForThePlayersAgain", "media", true, {{"media.sync", "none"}}},
    {"MediaOffClearsThePlayers", "media", false, {}, node::event::MediaPlayers::tag},
    {"TogglesOnSendsTheDesktopsChoice", "toggles", true,
     {{"phone.toggles", R"({"dnd": true, "ringer": "silent", "volume": 40, "brightness": 80, "wifi": true, )"
                        R"("bluetooth": false})"}},
     std::nullopt,
     [](const FeatureRecords& r, streams::StreamRegistry&, const protocol::DeviceId&) {
         // The third field is unset and so has no key in the expected body; the other six are
         // sent.
         r.toggles->set_desktop_choice(
             protocol::PhoneToggles{true, "silent", std::nullopt, 40, 80, true, false});
     }},
    {"PcActionsOnSendsTheWakeData", "pc_actions", true, {{"pc.wake_info", R"({"macs": ["00:11:22:33:44:55"]})"}},
     std::nullopt,
     [](const FeatureRecords& r, streams::StreamRegistry&, const protocol::DeviceId&) {
         (void)r.wake->set(protocol::PcWakeInfo{{"00:11:22:33:44:55"}, {}});
     }},
    {"NotificationsOnAsksForThemAgain", "notifications", true, {{"notify.sync", "none"}}},
    {"NotificationsOffClearsThem", "notifications", false, {}, node::event::NotificationsReplaced::tag},
    {"MicOnDoesNothingMore", "mic", true, {}},
    {"StorageDoesNothingMore", "storage", true, {}},
};

class ToggleEffects : public PhoneOnLoopback, public testing::WithParamInterface<EffectCase> {};

TEST_P(ToggleEffects, ApplyTheSwitchAtOnce) {
    const auto& c = GetParam();
    if (c.before) {
        // Runs before the subscription below, so events from the preparation are not mistaken for
        // the switch's own.
        c.before(m_pc->records(), *m_streams, phone_id());
    }
    auto events = pc().subscribe();
    auto set = run(set_feature_toggle(node(), m_pc->records(), phone_id(), c.toggle, c.on));
    ASSERT_TRUE(set.has_value()) << set.error().message();
    // A store error becomes an empty value here, which never equals `c.on`, so a failed read fails
    // the check as well.
    EXPECT_EQ(pc().store().peer_toggle(phone_id(), c.toggle).value_or(std::nullopt), c.on);
    std::vector<Message> got;
    // With nothing expected there is no count to wait for, so the test collects what has arrived;
    // otherwise it waits for the expected number and then takes all of it, so that a surplus
    // message already there breaks the size check.
    if (c.sent.empty()) {
        got = arrived();
    } else {
        ASSERT_TRUE(m_phone->wait_received(c.sent.size(), wait_limit));
        got = m_phone->take();
    }
    ASSERT_EQ(got.size(), c.sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].t, c.sent[i].type);
        // "mirror.stop" is the one message in the table sent as a request; the others carry no id.
        EXPECT_EQ(got[i].id.has_value(), c.sent[i].request);
        EXPECT_EQ(body_of(got[i]), c.sent[i].body);
    }
    if (c.event) {
        const auto tag = *c.event;
        // Matches on the tag alone, so other events, such as a change of capabilities, do not
        // decide the result.
        auto seen = test_support::next_event(
            *m_runtime, events, [tag](const node::NodeEvent& e) { return node::tag_of(e) == tag; }, wait_limit);
        ASSERT_TRUE(seen.has_value());
        // Null for the other event kinds, so the peer and the ended state are checked for the
        // microphone only.
        if (const auto* mic = std::get_if<node::event::PhoneMicStream>(&*seen)) {
            EXPECT_EQ(mic->peer, phone_id());
            EXPECT_FALSE(mic->active);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Toggles, ToggleEffects, testing::ValuesIn(effect_cases), case_name<EffectCase>);

class Commands : public PhoneOnLoopback {};

// The handle returned at registration outlives the registry's entry, so the test can see both
// effects: the stream is cancelled, and `end_single` finds nothing left to end.
TEST_F(Commands, MicOffStopsTheRegisteredStream) {
    const auto stream = m_streams->register_single(streams::StreamRegistry::Single::Mic, phone_id());
    ASSERT_TRUE(run(set_feature_toggle(node(), m_pc->records(), phone_id(), "mic", false)).has_value());
    EXPECT_TRUE(stream.is_cancelled());
    EXPECT_FALSE(m_streams->end_single(streams::StreamRegistry::Single::Mic, phone_id()));
}

// Follows the answer of `pc_mirror_allowed` through the switch: the permission opens it, off
// closes it despite the permission given before, and on opens it with no new permission.
TEST_F(Commands, PcMirrorOffWithdrawsTheOneTimePermission) {
    allow_pc_mirror(m_pc->records(), phone_id(), true);
    EXPECT_TRUE(pc_mirror_allowed(pc(), m_pc->records(), phone_id()));
    ASSERT_TRUE(run(set_feature_toggle(node(), m_pc->records(), phone_id(), "pc_mirror", false)).has_value());
    EXPECT_FALSE(pc_mirror_allowed(pc(), m_pc->records(), phone_id()));
    ASSERT_TRUE(run(set_feature_toggle(node(), m_pc->records(), phone_id(), "pc_mirror", true)).has_value());
    EXPECT_TRUE(pc_mirror_allowed(pc(), m_pc->records(), phone_id()));
}

TEST_F(Commands, UnknownToggleAndUnpairedDeviceAreRefusedAndNothingIsStored) {
    // No toggle has this name. The refusal must come before the store is written, so the peer's
    // toggles stay empty.
    auto unknown = run(set_feature_toggle(node(), m_pc->records(), phone_id(), "clipbaord", false));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), RequestError::unsupported());
    EXPECT_TRUE(pc().store().peer_toggles(phone_id())->empty());
    // Created but never paired, so the PC has no peer under its id although the toggle name is
    // valid.
    auto stranger = ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(stranger.has_value());
    auto unpaired = run(set_feature_toggle(node(), m_pc->records(), (*stranger)->id(), "mic", false));
    ASSERT_FALSE(unpaired.has_value());
    EXPECT_EQ(unpaired.error(), RequestError::not_paired());
    // Neither refusal may send the phone anything.
    EXPECT_TRUE(arrived().empty());
}

/// Transfers that report what the test set for a resumed id.
class FakeTransfers final : public Transfers {
public:
    // Keyed by transfer id; the second field of the value is true when the files come from the
    // phone.
    std::map<std::string, ResumedTransfer> live;
    std::vector<std::string> paused;
    void pause(std::string_view id) override { paused.emplace_back(id); }
    // Leaves the entry in `live`, so an id can be resumed repeatedly; an unknown id gives nothing.
    // The key is copied to a string because this map's `find` does not take a string view.
    std::optional<ResumedTransfer> resume(std::string_view id) override {
        const auto it = live.find(std::string(id));
        return it == live.end() ? std::nullopt : std::optional(it->second);
    }
};

TEST_F(Commands, ResumingATransferFromThePhoneAsksItToGoOn) {
    auto transfers = std::make_shared<FakeTransfers>();
    transfers->live["from-phone"] = ResumedTransfer{phone_id(), true};
    transfers->live["to-phone"] = ResumedTransfer{phone_id(), false};
    // Changes a copy and sets it back, so the other services stay as the fixture made them.
    auto services = m_pc->records().services->get();
    services.transfers = transfers;
    m_pc->records().services->set(services);
    pause_transfer(m_pc->records(), "to-phone");
    EXPECT_EQ(transfers->paused, std::vector<std::string>{"to-phone"});
    // The two resumes that must stay silent come before the one that sends. A message from either
    // would show up in the count or the body checked below.
    resume_transfer(node(), m_pc->records(), "to-phone");
    resume_transfer(node(), m_pc->records(), "unknown");
    resume_transfer(node(), m_pc->records(), "from-phone");
    ASSERT_TRUE(m_phone->wait_received(1, wait_limit));
    const auto got = m_phone->take();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].t, "files.resume");
    EXPECT_FALSE(got[0].id.has_value());
    EXPECT_EQ(body_of(got[0]), R"({"id": "from-phone"})");
}

struct RetryCase {
    std::string name;
    store::QueuePayload payload;
    std::string state;  // "failed", "expired" or "waiting"
    bool retried;
    // Time from the retry to the new expiry; unused when `retried` is false.
    std::int64_t wait_ms;
};

store::QueuePayload files_payload() {
    store::FilesPayload files;
    store::QueuedFileSpec file;
    file.path = "/tmp/a.txt";
    file.name = "a.txt";
    file.size = 3;
    files.files.push_back(file);
    return files;
}

// The new lifetime follows the kind of payload: 120,000 ms is two minutes for a camera request,
// and 604,800,000 ms is 7 x 24 hours for files. A send that is still waiting is left alone.
const std::vector<RetryCase> retry_cases = {
    {"ExpiredCameraRequestWaitsTwoMinutes", store::CameraRequestPayload{"req-1", store::CaptureMode::Photo},
     "expired", true, 120'000},
    {"FailedFilesWaitSevenDays", files_payload(), "failed", true, 604'800'000},
    {"WaitingSendIsNotRetried", files_payload(), "waiting", false, 0},
};

class RetryQueuedSend : public PhoneOnLoopback, public testing::WithParamInterface<RetryCase> {};

TEST_P(RetryQueuedSend, PutsFailedAndExpiredSendsBack) {
    const auto& c = GetParam();
    auto id = store::new_send_id();
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(pc().store().enqueue_send(*id, phone_id(), c.payload, std::nullopt, 1'000).has_value());
    if (c.state == "failed") {
        ASSERT_TRUE(pc().store().mark_send_failed(*id, "broke").has_value());
    } else if (c.state == "expired") {
        // With the largest possible time as the present, the send is due whatever its expiry, so
        // the test need not wait.
        ASSERT_TRUE(pc().store().expire_due_sends(std::numeric_limits<std::int64_t>::max()).has_value());
    }
    auto events = pc().subscribe();
    // Read before the retry, so the new expiry cannot lie below this time plus the lifetime. The
    // upper bound adds a minute for a slow run: a camera request must expire between 120,000 and
    // 180,000 ms after this reading.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto retried = retry_queued_send(pc(), *id);
    ASSERT_TRUE(retried.has_value());
    EXPECT_EQ(*retried, c.retried);
    auto items = pc().store().send_queue_items(phone_id());
    ASSERT_TRUE(items.has_value());
    // A send that was not put back must not announce a queue change either.
    if (!c.retried) {
        EXPECT_TRUE(drain<node::event::SendQueueChanged>(events).empty());
        return;
    }
    ASSERT_EQ(items->size(), 1U);
    EXPECT_EQ((*items)[0].status.state, store::SendStatus::State::Waiting);
    // The retried send starts over, with no attempts counted against it.
    EXPECT_EQ((*items)[0].attempts, 0U);
    EXPECT_GE((*items)[0].expires_at, before + c.wait_ms);
    EXPECT_LE((*items)[0].expires_at, before + c.wait_ms + 60'000);
    EXPECT_EQ(drain<node::event::SendQueueChanged>(events).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Queue, RetryQueuedSend, testing::ValuesIn(retry_cases), case_name<RetryCase>);

TEST_F(Commands, UnknownSendIsNotRetried) {
    // An id that is not in the queue gives false, as a waiting send does, and not an error.
    auto retried = retry_queued_send(pc(), "abcdefghijklmnopqrstuvwx");
    ASSERT_TRUE(retried.has_value());
    EXPECT_FALSE(*retried);
}

TEST_F(Commands, WakeAddressOfAPairedPcIsFoundWhateverItsCase) {
    ASSERT_TRUE(pc().store().set_wake_info(phone_id(), protocol::PcWakeInfo{{"0A:1B:2C:3D:4E:5F"}, {"10.0.0.255"}})
                    .has_value());
    // The stored text is in capitals and the lookup takes bytes, so the comparison must be on the
    // address's value. The second lookup differs in the last byte only, 0x60 against 0x5F, and
    // must find nothing.
    const auto found = paired_pc_wake_info(pc().store(), {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->broadcasts, std::vector<std::string>{"10.0.0.255"});
    EXPECT_FALSE(paired_pc_wake_info(pc().store(), {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x60}).has_value());
}

TEST_F(Commands, APeersOwnWakeDataIsKeptSoItCanBeWokenAndAnEmptyOneIsForgotten) {
    // A failed read, an unknown peer and a peer without wake data all come out as no value.
    const auto stored = [&] {
        auto record = pc().store().peer(phone_id());
        return record && *record ? (*record)->wake_info : std::nullopt;
    };
    protocol::Message told{"pc.wake_info"};
    told.b = protocol::messages::encode_body(protocol::PcWakeInfo{{"0A-1B-2C-3D-4E-5F"}, {"10.0.0.255"}});
    ASSERT_TRUE(m_phone->send(told).has_value());
    // Sending does not wait for the PC to handle the message, so the store is polled.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return stored().has_value(); }, wait_limit));
    // The address arrived as "0A-1B-..." and is kept in lower case with colons; the broadcast
    // address is unchanged.
    EXPECT_EQ(stored(), (protocol::PcWakeInfo{{"0a:1b:2c:3d:4e:5f"}, {"10.0.0.255"}}));
    const auto found = paired_pc_wake_info(pc().store(), {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
    ASSERT_TRUE(found.has_value()) << "a phone asking to wake this address reaches the peer";

    // Without a body the peer has nothing to be woken by any more.
    ASSERT_TRUE(m_phone->send(protocol::Message{"pc.wake_info"}).has_value());
    EXPECT_TRUE(test_support::eventually(*m_runtime, [&] { return !stored().has_value(); }, wait_limit));
}

TEST_F(Commands, StorageListingNeedsAConnectedPhoneThatOffersItsStorage) {
    auto away = ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(away.has_value());
    // This path is one that is refused further down, yet the answers here are "not paired" and
    // then "offline": pairing and connection are checked before the path.
    auto unpaired = run(storage_entries(node(), (*away)->id(), "/DCIM"));
    ASSERT_FALSE(unpaired.has_value());
    EXPECT_EQ(unpaired.error(), RequestError::not_paired());
    // Pairs without connecting, which separates the offline answer from the unpaired one.
    ASSERT_TRUE((*away)->pair_with(*m_pc).has_value());
    auto offline = run(storage_entries(node(), (*away)->id(), "/DCIM"));
    ASSERT_FALSE(offline.has_value());
    EXPECT_EQ(offline.error(), RequestError::offline());
    // A path the phone would refuse is not sent; a phone that does not offer its storage is not asked.
    auto invalid = run(storage_entries(node(), phone_id(), "/DCIM"));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), RequestError::protocol("invalid storage directory path"));
    // Without the leading slash the path passes, and the listing gets as far as the check of what
    // the phone offers.
    auto listed = run(storage_entries(node(), phone_id(), "DCIM"));
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), RequestError::unsupported());
}

}  // namespace
}  // namespace vellumtide::core::requests

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using node::Node;

TEST_F(Commands, ScreenPermissionEndsWithTheSessionAndWithTheUnpairing) {
    // Taken while the phone is still there, as the steps after `m_phones.clear()` need its id.
    const auto phone = phone_id();
    allow_pc_mirror(m_pc->records(), phone, true);
    m_phones.clear();
    // The session's clean-up, after its connection closed, withdraws the permission.
    EXPECT_TRUE(test_support::eventually(
        *m_runtime, [&] { return !pc_mirror_allowed(pc(), m_pc->records(), phone); }, wait_limit));
    // Given again with no session left, so this time only the unpairing can take it away.
    allow_pc_mirror(m_pc->records(), phone, true);
    const auto webcam = m_streams->register_single(streams::StreamRegistry::Single::Webcam, phone);
    ASSERT_TRUE(run(session_host(pc()).forget_peer(phone)).has_value());
    // Asks the permission record itself, so neither the toggle nor the lost pairing can account
    // for the answer. No polling is needed: the permission and the stream must both be gone by the
    // time `forget_peer` has finished.
    EXPECT_FALSE(m_pc->records().pc_mirror->allowed(phone));
    EXPECT_TRUE(webcam.is_cancelled());
}

}  // namespace
}  // namespace vellumtide::core::requests
