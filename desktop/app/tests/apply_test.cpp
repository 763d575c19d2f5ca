/*
 * Runs a table of node events through `AppState::apply` and checks both the new state and the
 * change mask it returns. A row starts from the record built by `populated()`, adjusts it with its
 * own `setup`, applies one event at a fixed time and compares the mask bit for bit before its
 * `check` looks at the state. Two further tests walk the same table: one demands a row for each
 * alternative of the `NodeEvent` variant, the other applies events twice and expects silence the
 * second time. Rows refer to the starting record by position and by value, so a change there
 * reaches many of them.
 */
#include "state/app_state.hpp"
#include "vellumtide/core/deck/events.hpp"
#include "vellumtide/core/photos/events.hpp"
#include "vellumtide/core/mirror/events.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace vellumtide::desktop::state {
namespace {

namespace ev = core::node::event;
namespace ps = core::node::event::pairing_status;
using core::node::LinkConnected;
using core::node::LinkOffline;
using core::node::LinkPending;
using core::node::PathKind;

// Fills the whole id with one byte, so ids made from different numbers differ and compare the same
// in every run.
protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}
const protocol::DeviceId phone_a = id(0xa1);
const protocol::DeviceId phone_b = id(0xb2);
const protocol::DeviceId phone_c = id(0xc3);  // not paired
// Listed under `nearby` in the starting record but not among its paired devices, so the nearby
// rows can rename or remove it without touching a pairing.
const protocol::DeviceId nearby_n = id(0xd4);

// Rows vary just the key and the time in most cases. The default app is the one `populated()`
// already lists in `notification_apps`, so a note with defaults does not count as coming from a
// new app; a row that wants the new-app bit passes another app, such as "com.mail".
protocol::Notification note(std::string key, std::int64_t when, std::string app = "com.chat",
                            std::string app_name = "Chat") {
    protocol::Notification n;
    n.key = std::move(key);
    n.app = std::move(app);
    n.app_name = std::move(app_name);
    n.title = "title";
    n.when = when;
    return n;
}

// Only the name varies, so `info("Phone A")` equals what phone A already has and a changed name is
// the sole difference an event can bring.
protocol::DeviceInfo info(std::string name) {
    protocol::DeviceInfo i;
    i.name = std::move(name);
    i.kind = protocol::DeviceKind::Phone;
    i.os = "android";
    return i;
}

// The ringer is fixed, so equality hangs on the volume: `toggles(5)` equals phone A's stored
// toggles, while `toggles(9)` differs.
protocol::PhoneToggles toggles(std::uint8_t volume) {
    protocol::PhoneToggles t;
    t.ringer = "normal";
    t.volume = volume;
    return t;
}

// Declared ahead because `populated()` needs it before the definition further down. The default
// argument lives here and must not be repeated at the definition.
protocol::MediaSession media(std::string mid, std::string app = {});

/// Two paired phones (A online, B offline) with something of A in every part of the record.
AppState populated() {
    AppState s;
    // The rows index this list directly: `devices[0]` is phone A and `devices[1]` is phone B. The
    // order also matches the sorting the rows expect, a connected device before an offline one.
    s.devices = {
        DeviceEntry{LinkConnected{20, PathKind::Lan}, info("Phone A"), std::nullopt, phone_a, 100, true,
                    protocol::PowerLevel::Basic},
        DeviceEntry{LinkOffline{500}, info("Phone B"), std::nullopt, phone_b, 50, true, protocol::PowerLevel::Basic},
    };
    s.nearby = {NearbyEntry{"Aster", nearby_n}};
    s.peer_caps[phone_a] = {{"files.send", {}}};
    // Phone B has no toggles here, so a row that reports toggles for B is a change, and one that
    // reports volume 5 for A is not.
    s.phone_toggles[phone_a] = toggles(5);
    // Ringing and the remote prompt both start on phone A, which lets the prompt rows prove that
    // changing one leaves the other alone.
    s.ringing = phone_a;
    s.remote_prompt = phone_a;
    s.pc_mirror_prompt = PcMirrorPrompt{phone_a, {}};
    s.remote_pointer = RemotePointer{phone_a, 0.5f, 0.5f};
    s.history_enabled = true;
    s.notification_apps = {{"com.chat", "Chat"}};
    // Newest first: a1 at 2000 stands before b1 at 1000. The notification rows count on these
    // times when they work out where a new note lands.
    s.notifications = {NotificationEntry{note("a1", 2000), phone_a}, NotificationEntry{note("b1", 1000), phone_b}};
    s.history = {HistoryEntry{note("a0", 10), phone_a, 5000}};
    s.undo_notifications = {NotificationEntry{note("a9", 5), phone_a}};
    s.notification_pictures[{phone_a, "a1"}] = "/cache/a1.png";
    // A dismissal is kept per device and key, with the `when` of the dismissed note as its value.
    // "gone" matches no note in the list, so a sync that no longer names it must drop it.
    s.dismissed[{phone_a, "gone"}] = 7;
    TransferSnapshot t;
    // The same id as the record in the TransferUpdated row, so that event updates this entry
    // instead of adding a second one.
    t.id = "t1";
    t.device = phone_a;
    s.transfers = {TransferEntry{t, 0, {}}};
    core::store::QueuedSendInfo queued;
    queued.id = "q1";
    queued.peer = phone_a;
    s.send_queue = {queued};
    s.media_sessions = {MediaEntry{media("m1", "music"), phone_a}};
    return s;
}

// Reduces the device list to its ids, so a row can compare the sorting without spelling out links
// and names.
std::vector<protocol::DeviceId> order(const AppState& s) {
    std::vector<protocol::DeviceId> ids;
    for (const auto& d : s.devices) ids.push_back(d.device);
    return ids;
}

// Both clocks are fixed, so time stamps are predictable: a note moved to history must carry
// exactly `now.unix_ms` as `removed_at`.
const Now now{1'000'000, std::chrono::steady_clock::time_point{std::chrono::seconds(100)}};

// Rows fill the fields by position, so their order matters. The name does double duty: GoogleTest
// uses it as the test's suffix, which must be unique and made of letters, digits or underscores,
// and the repeat test picks the rows it skips by it.
struct ApplyCase {
    std::string name;
    std::function<void(AppState&)> setup;  // applied to `populated()`
    // The kind of event is read back from the variant's index, which is how the coverage test
    // knows what a row stands for.
    core::node::NodeEvent event;
    // The exact bits expected, not a minimum: an additional bit fails the row just as a missing
    // one does. Zero means the event must report nothing.
    ChangeMask mask;
    std::function<void(const AppState&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `ApplyCase`. Failures then show the row's name rather than a dump of its bytes.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

protocol::MediaSession media(std::string mid, std::string app) {
    protocol::MediaSession m;
    m.id = std::move(mid);
    m.app = std::move(app);
    return m;
}

// Built field by field, so the rows do not depend on the order of the event's members.
ev::PhoneBattery battery(std::uint8_t level, bool charging, protocol::DeviceId peer) {
    ev::PhoneBattery b;
    b.level = level;
    b.charging = charging;
    b.peer = peer;
    return b;
}

const auto nothing = [](AppState&) {};
const auto unchecked = [](const AppState&) {};

// Builds a fresh table on each call. A new row needs a unique name, and its mask is the sum of the
// bits for the parts that change: 0x240, for example, is 0x40 for the notification list plus 0x200
// for the history.
std::vector<ApplyCase> cases() {
    std::vector<ApplyCase> c;
    // 0: paired devices.
    c.push_back({"PeerAddedNewDeviceIsListedAndSorted", nothing,
                 ev::PeerAdded{LinkOffline{}, info("Phone C"), phone_c, 10, true}, 0x2, [](const AppState& s) {
                     EXPECT_EQ(order(s), (std::vector{phone_a, phone_b, phone_c})) << "offline, never seen: last";
                     EXPECT_EQ(s.devices.back().power, protocol::PowerLevel::Basic);
                     EXPECT_FALSE(s.devices.back().status);
                 }});
    // The event says offline and reconnect on, while the stored device is connected with reconnect
    // off. Only the name may come through, or adding a known device again would drop a live link
    // and undo the user's choice.
    c.push_back({"PeerAddedAgainKeepsLinkAndReconnectButTakesTheName",
                 [](AppState& s) { s.devices[0].reconnect = false; },
                 ev::PeerAdded{LinkOffline{}, info("Renamed"), phone_a, 100, true}, 0x2, [](const AppState& s) {
                     EXPECT_EQ(s.devices[0].info.name, "Renamed");
                     EXPECT_TRUE(std::holds_alternative<LinkConnected>(s.devices[0].link));
                     EXPECT_FALSE(s.devices[0].reconnect);
                 }});
    // 1: the unpairing cascade.
    c.push_back({"PeerRemovedTakesEverythingOfTheDevice", nothing, ev::PeerRemoved{phone_a}, 0x100303f2,
                 [](const AppState& s) {
                     // The mask joins the bits other rows show singly, among them 0x2 devices,
                     // 0x10 capabilities, 0x20 ringing, 0x40 notifications, 0x200 history, 0x10000
                     // remote prompt and 0x20000 toggles. The nearby bit 0x4 is absent, as the
                     // nearby list stays.
                     EXPECT_EQ(order(s), std::vector{phone_b});
                     EXPECT_TRUE(s.peer_caps.empty());
                     // The revisions start at 0 and rise by one for the whole removal; the rows
                     // with equal capabilities or toggles show them standing still.
                     EXPECT_EQ(s.caps_revision, 1u);
                     EXPECT_TRUE(s.phone_toggles.empty());
                     EXPECT_EQ(s.toggles_revision, 1u);
                     EXPECT_FALSE(s.ringing);
                     EXPECT_FALSE(s.remote_prompt);
                     EXPECT_FALSE(s.pc_mirror_prompt);
                     EXPECT_FALSE(s.remote_pointer);
                     // An assertion here returns from the lambda alone, but that is enough to keep
                     // the next line from indexing a list that is too short.
                     ASSERT_EQ(s.notifications.size(), 1u);
                     EXPECT_EQ(s.notifications[0].device, phone_b);
                     EXPECT_TRUE(s.history.empty());
                     EXPECT_TRUE(s.undo_notifications.empty());
                     EXPECT_TRUE(s.notification_pictures.empty());
                     EXPECT_TRUE(s.dismissed.empty());
                     EXPECT_TRUE(s.transfers.empty());
                     EXPECT_TRUE(s.send_queue.empty());
                     EXPECT_TRUE(s.media_sessions.empty());
                     EXPECT_EQ(s.nearby.size(), 1u);
                 }});
    // Phone C has nothing in the record, so the cascade reports only parts it really emptied.
    c.push_back({"PeerRemovedWithNothingStoredChangesNothing", nothing, ev::PeerRemoved{phone_c}, 0, unchecked});
    // 2: links.
    c.push_back({"PeerLinkRoundTripOnlyKeepsTheOrder",
                 [](AppState& s) { s.devices[1].link = LinkConnected{5, PathKind::Lan}; },
                 ev::PeerLink{LinkConnected{90, PathKind::Lan}, phone_a}, 0x8000000, [](const AppState& s) {
                     // Phone B is connected at 5 ms and A now at 90 ms, yet A stays first: the
                     // round trip is no sorting key. That is why 0x8000000 comes without the list
                     // bit 0x2, and frequent measurements do not reorder the list.
                     EXPECT_EQ(order(s), (std::vector{phone_a, phone_b}));
                     EXPECT_EQ(std::get<LinkConnected>(s.devices[0].link).rtt_ms, 90u);
                 }});
    c.push_back({"PeerLinkOfflineClearsTogglesAndMediaAndResorts", nothing, ev::PeerLink{LinkOffline{400}, phone_a},
                 0x8020102, [](const AppState& s) {
                     // The mask is 0x8000000 for the link, 0x20000 for the toggles, 0x100 for the
                     // media sessions and 0x2 for the list.
                     EXPECT_EQ(order(s), (std::vector{phone_b, phone_a})) << "seen at 500 before seen at 400";
                     EXPECT_TRUE(s.phone_toggles.empty());
                     EXPECT_TRUE(s.media_sessions.empty());
                 }});
    // The order ends as it began, with A connected and B behind it, but 0x2 is still reported
    // because the kind of link changed. B's toggles survive, since only going offline clears them.
    c.push_back({"PeerLinkConnectingMovesAheadOfOfflineAndClearsNothing",
                 [](AppState& s) { s.phone_toggles[phone_b] = toggles(1); }, ev::PeerLink{LinkPending{}, phone_b},
                 0x8000002, [](const AppState& s) {
                     EXPECT_EQ(order(s), (std::vector{phone_a, phone_b}));
                     EXPECT_EQ(s.phone_toggles.size(), 2u);
                 }});
    // The round trip stays at 20 ms and only the path differs, which is enough for 0x2, unlike a
    // new round trip alone.
    c.push_back({"PeerLinkPathChangeResorts", nothing, ev::PeerLink{LinkConnected{20, PathKind::Usb}, phone_a},
                 0x8000002, unchecked});
    c.push_back({"PeerLinkEqualChangesNothing", nothing, ev::PeerLink{LinkConnected{20, PathKind::Lan}, phone_a}, 0,
                 unchecked});
    // Clearing does not wait for the device to be found in the list. With no entry to update,
    // 0x20000 is the only bit.
    c.push_back({"PeerLinkOfflineOfUnknownDeviceStillClearsItsToggles",
                 [](AppState& s) { s.phone_toggles[phone_c] = toggles(1); }, ev::PeerLink{LinkOffline{}, phone_c},
                 0x20000, [](const AppState& s) { EXPECT_FALSE(s.phone_toggles.contains(phone_c)); }});
    // 3-6: device details.
    c.push_back({"PeerInfoChanged", nothing, ev::PeerInfo{info("New A"), phone_a}, 0x2,
                 [](const AppState& s) { EXPECT_EQ(s.devices[0].info.name, "New A"); }});
    c.push_back({"PeerInfoUnchanged", nothing, ev::PeerInfo{info("Phone A"), phone_a}, 0, unchecked});
    c.push_back({"PeerInfoOfUnknownDevice", nothing, ev::PeerInfo{info("C"), phone_c}, 0, unchecked});
    // Power reports the same bit as a link's round trip, 0x8000000, and leaves 0x2 out, while a
    // changed name reports 0x2.
    c.push_back({"PeerPowerChanged", nothing, ev::PeerPower{protocol::PowerLevel::Elevated, phone_a}, 0x8000000,
                 [](const AppState& s) { EXPECT_EQ(s.devices[0].power, protocol::PowerLevel::Elevated); }});
    c.push_back({"PeerPowerUnchanged", nothing, ev::PeerPower{protocol::PowerLevel::Basic, phone_a}, 0, unchecked});
    c.push_back({"PeerCapabilitiesNew", nothing, ev::PeerCapabilities{phone_b, {{"calls.log", {}}}}, 0x10,
                 [](const AppState& s) {
                     EXPECT_TRUE(s.peer_caps.at(phone_b).contains("calls.log"));
                     EXPECT_EQ(s.caps_revision, 1u);
                 }});
    // Equal capabilities must not raise the revision either, or whoever compares revisions would
    // see a change that is none.
    c.push_back({"PeerCapabilitiesEqual", nothing, ev::PeerCapabilities{phone_a, {{"files.send", {}}}}, 0,
                 [](const AppState& s) { EXPECT_EQ(s.caps_revision, 0u); }});
    c.push_back({"PhoneBatteryReported", nothing, battery(40, true, phone_a),
                 0x8000000, [](const AppState& s) {
                     // The starting record has no status, so the first battery report has to
                     // create it; the assertion guards the dereferences below.
                     ASSERT_TRUE(s.devices[0].status);
                     EXPECT_EQ(s.devices[0].status->level, 40);
                     EXPECT_TRUE(s.devices[0].status->charging);
                 }});
    c.push_back({"PhoneBatteryRepeated",
                 [](AppState& s) {
                     // Stores beforehand exactly what the event carries, so the second report of
                     // 40 percent and charging is no change.
                     s.devices[0].status = protocol::PhoneStatus{};
                     s.devices[0].status->level = 40;
                     s.devices[0].status->charging = true;
                 },
                 battery(40, true, phone_a), 0, unchecked});
    c.push_back({"UpdateHintChangesNothing", nothing, ev::UpdateHint{"stable", "9.0.0", phone_a}, 0, unchecked});
    // 8: the node's remote-input prompt, never the ringing phone.
    c.push_back({"RemoteInputPromptForAnotherPhone", nothing, ev::RemoteInputPrompt{phone_b}, 0x10000,
                 [](const AppState& s) {
                     EXPECT_EQ(s.remote_prompt, phone_b);
                     EXPECT_EQ(s.ringing, phone_a);
                 }});
    c.push_back({"RemoteInputPromptSamePhoneAgain", nothing, ev::RemoteInputPrompt{phone_a}, 0, unchecked});
    c.push_back({"RemoteInputPromptCleared", nothing, ev::RemoteInputPrompt{std::nullopt}, 0x10000,
                 [](const AppState& s) {
                     EXPECT_FALSE(s.remote_prompt);
                     EXPECT_EQ(s.ringing, phone_a);
                 }});
    // Phone A's prompt is taken away first, as clearing it is a change only when one is shown.
    c.push_back({"RemoteInputPromptClearedWhenNone", [](AppState& s) { s.remote_prompt.reset(); },
                 ev::RemoteInputPrompt{std::nullopt}, 0, unchecked});
    // 9-10: nearby.
    c.push_back({"NearbySeenNew", nothing, ev::NearbyRoute{std::nullopt, phone_c}, 0x4,
                 [](const AppState& s) { EXPECT_EQ(s.nearby.size(), 2u); }});
    // Same id and same name as the stored entry. Being seen again is no news; only a new id or a
    // new name sets 0x4.
    c.push_back({"NearbySeenSameName", nothing, ev::NearbyRoute{"Aster", nearby_n}, 0, unchecked});
    c.push_back({"NearbySeenRenamed", nothing, ev::NearbyRoute{"Aster 9", nearby_n}, 0x4,
                 [](const AppState& s) { EXPECT_EQ(s.nearby[0].name, "Aster 9"); }});
    c.push_back({"NearbyGone", nothing, ev::NearbyRouteGone{nearby_n}, 0x4,
                 [](const AppState& s) { EXPECT_TRUE(s.nearby.empty()); }});
    c.push_back({"NearbyGoneUnknown", nothing, ev::NearbyRouteGone{phone_c}, 0, unchecked});
    // 11: pairing.
    c.push_back({"PairingCodeToCompare", nothing, ev::Pairing{ps::Code{"123456", phone_c}}, 0x8,
                 [](const AppState& s) {
                     EXPECT_EQ(s.pairing, (PairingStatus{pairing::Comparing{phone_c, "123456"}}));
                     EXPECT_EQ(pairing_state_text(s.pairing), "comparing");
                 }});
    c.push_back({"PairingFinished", nothing, ev::Pairing{ps::Paired{info("Phone C"), phone_c}}, 0x8,
                 [](const AppState& s) { EXPECT_EQ(s.pairing, (PairingStatus{pairing::Paired{phone_c, "Phone C"}})); }});
    // A failure counts only while a pairing is under way: from idle the state stays idle with no
    // bit, while the next row starts at comparing and ends at failed.
    c.push_back({"PairingFailureWhileIdleIsIgnored", nothing, ev::Pairing{ps::Failed{ps::Reason::Expired}}, 0,
                 [](const AppState& s) { EXPECT_EQ(pairing_state_text(s.pairing), "idle"); }});
    c.push_back({"PairingFailureWhileComparing", [](AppState& s) { s.pairing = pairing::Comparing{phone_c, "1"}; },
                 ev::Pairing{ps::Failed{std::string("bad proof")}}, 0x8,
                 [](const AppState& s) { EXPECT_EQ(pairing_state_text(s.pairing), "failed"); }});
    // 12-14: notifications.
    c.push_back({"NotificationsSyncedEmptyForDeviceWithoutAny", nothing, ev::NotificationsReplaced{{}, phone_c}, 0,
                 unchecked});
    c.push_back({"NotificationsSyncedEmptyMovesAllToHistory", nothing, ev::NotificationsReplaced{{}, phone_a}, 0x240,
                 [](const AppState& s) {
                     EXPECT_EQ(s.notifications.size(), 1u);
                     // The newest entry goes to the front, so a1 stands before the a0 that was
                     // there already.
                     ASSERT_EQ(s.history.size(), 2u);
                     EXPECT_EQ(s.history[0].notification.key, "a1");
                     EXPECT_EQ(s.history[0].removed_at, now.unix_ms);
                     EXPECT_TRUE(s.dismissed.empty()) << "no longer listed: the dismissal is forgotten";
                 }});
    // The dismissal's 2000 equals the listed note's time, so a1 stays hidden. It leaves the
    // visible list but not the phone, hence no history bit 0x200; 0x440 is 0x40 for the list plus
    // 0x400 for the new app "com.mail".
    c.push_back({"NotificationsSyncedKeepsADismissedOneHidden", [](AppState& s) { s.dismissed[{phone_a, "a1"}] = 2000; },
                 ev::NotificationsReplaced{{note("a1", 2000), note("a2", 3000, "com.mail", "Mail")}, phone_a}, 0x440,
                 [](const AppState& s) {
                     ASSERT_EQ(s.notifications.size(), 2u);
                     EXPECT_EQ(s.notifications[0].notification.key, "a2");
                     EXPECT_EQ(s.notifications[1].notification.key, "b1");
                     EXPECT_TRUE(s.dismissed.contains({phone_a, "a1"}));
                     EXPECT_EQ(s.history.size(), 1u) << "a1 is still listed by the phone: it did not go away";
                 }});
    c.push_back({"NotificationPostedFromNewApp", nothing, ev::NotificationPosted{note("a2", 3000, "com.mail", "Mail"), phone_a},
                 0x440, [](const AppState& s) {
                     EXPECT_EQ(s.notifications[0].notification.key, "a2");
                     EXPECT_EQ(s.notification_apps.at("com.mail"), "Mail");
                 }});
    // The old a1 at 2000 is replaced, not kept beside the new one. At 500 it now sorts behind b1
    // at 1000, so it moves from the first place to the second.
    c.push_back({"NotificationPostedReplacesSameKey", nothing, ev::NotificationPosted{note("a1", 500), phone_a}, 0x40,
                 [](const AppState& s) {
                     ASSERT_EQ(s.notifications.size(), 2u);
                     EXPECT_EQ(s.notifications[1].notification.key, "a1") << "re-inserted by its new time";
                 }});
    c.push_back({"NotificationPostedDismissedWithSameWhen", [](AppState& s) { s.dismissed[{phone_a, "a5"}] = 9; },
                 ev::NotificationPosted{note("a5", 9), phone_a}, 0, unchecked});
    // A dismissal covers the note as it was: 10 is newer than the dismissed 9, so the note shows
    // again and the dismissal is dropped. The row above, with 9 against 9, stays hidden.
    c.push_back({"NotificationPostedDismissedWithNewerWhen", [](AppState& s) { s.dismissed[{phone_a, "a5"}] = 9; },
                 ev::NotificationPosted{note("a5", 10), phone_a}, 0x40,
                 [](const AppState& s) { EXPECT_FALSE(s.dismissed.contains({phone_a, "a5"})); }});
    // Replies are kept per device and key. Posting a2 sweeps out those whose note is no longer
    // listed: "old" goes, while a1 is still in the list and keeps its replies.
    c.push_back({"NotificationPostedPrunesRepliesOfGoneNotifications",
                 [](AppState& s) {
                     s.notification_replies[{phone_a, "a1"}] = {{"ok", 1}};
                     s.notification_replies[{phone_a, "old"}] = {{"ok", 1}};
                 },
                 ev::NotificationPosted{note("a2", 3000), phone_a}, 0x40, [](const AppState& s) {
                     EXPECT_TRUE(s.notification_replies.contains({phone_a, "a1"}));
                     EXPECT_FALSE(s.notification_replies.contains({phone_a, "old"}));
                 }});
    c.push_back({"NotificationRemovedGoesToHistory", nothing, ev::NotificationRemoved{"a1", phone_a}, 0x240,
                 [](const AppState& s) { EXPECT_EQ(s.history[0].notification.key, "a1"); }});
    // With history off the note just leaves the list. The entry already stored stays, so the count
    // remains 1 and 0x200 is not set.
    c.push_back({"NotificationRemovedWithHistoryOff", [](AppState& s) { s.history_enabled = false; },
                 ev::NotificationRemoved{"a1", phone_a}, 0x40, [](const AppState& s) { EXPECT_EQ(s.history.size(), 1u); }});
    c.push_back({"NotificationRemovedUnknown", nothing, ev::NotificationRemoved{"zz", phone_a}, 0, unchecked});
    // Kinds with fixed masks or none.
    c.push_back({"ClipboardReceived", nothing, ev::ClipboardReceived{phone_a}, 0, unchecked});
    // Carries the timeline's bit 0x200000, seen alone in the TimelineChanged row, along with
    // 0x100000 of its own.
    c.push_back({"ClipboardHistoryChanged", nothing, ev::ClipboardHistoryChanged{}, 0x300000, unchecked});
    // `apply` leaves the session list untouched for this event, although a removed or offline
    // device does clear its sessions from it.
    c.push_back({"MediaPlayersLeaveTheStateToTheNowPlayingFeature", nothing,
                 ev::MediaPlayers{{media("x")}, phone_b}, 0,
                 [](const AppState& s) { EXPECT_EQ(s.media_sessions.size(), 1u); }});
    c.push_back({"PhotosChanged", nothing, core::photos::PhotosChanged{phone_a}, 0, unchecked});
    c.push_back({"CallUpdate", nothing, ev::CallUpdate{{}, phone_a}, 0, unchecked});
    c.push_back({"CallLogChanged", nothing, ev::CallLogChanged{phone_a}, 0, unchecked});
    c.push_back({"ContactsChanged", nothing, ev::ContactsChanged{phone_a}, 0, unchecked});
    c.push_back({"MirrorSession", nothing, ev::MirrorSession{phone_a, 3, true}, 0, unchecked});
    c.push_back({"ChatChanged", nothing, ev::ChatChanged{std::nullopt, phone_a}, 0, unchecked});
    // Writes the same field and reports the same bit as the remote-input prompt, so repeating it
    // for the phone already shown is silent as well.
    c.push_back({"RemoteInputActiveForAnotherPhone", nothing, ev::RemoteInputActive{phone_b}, 0x10000,
                 [](const AppState& s) { EXPECT_EQ(s.remote_prompt, phone_b); }});
    c.push_back({"RemoteInputActiveAlreadyShown", nothing, ev::RemoteInputActive{phone_a}, 0, unchecked});
    c.push_back({"PhoneTogglesNew", nothing, ev::PhoneToggles{toggles(9), phone_b}, 0x20000,
                 [](const AppState& s) { EXPECT_EQ(s.toggles_revision, 1u); }});
    c.push_back({"PhoneTogglesEqual", nothing, ev::PhoneToggles{toggles(5), phone_a}, 0,
                 [](const AppState& s) { EXPECT_EQ(s.toggles_revision, 0u); }});
    c.push_back({"PeerWakeInfo", nothing, ev::PeerWakeInfo{true, phone_a}, 0, unchecked});
    c.push_back({"PeerReconnectOff", nothing, ev::PeerReconnect{false, phone_a}, 0x2,
                 [](const AppState& s) { EXPECT_FALSE(s.devices[0].reconnect); }});
    c.push_back({"PeerReconnectUnchanged", nothing, ev::PeerReconnect{true, phone_a}, 0, unchecked});
    c.push_back({"PeerDeckLayout", nothing, core::deck::PeerDeckLayout{{{"main", "Main", {}}}, phone_a}, 0, unchecked});
    c.push_back({"PeerAudioState", nothing, ev::PeerAudioState{{}, phone_a}, 0, unchecked});
    c.push_back({"PhotoAdded", nothing, core::photos::PhotoAdded{{phone_a, "p1", "IMG_1.jpg", 10, 0, {}, false}}, 0, unchecked});
    c.push_back({"StorageAccessPrompt", nothing, ev::StorageAccessPrompt{phone_a}, 0, unchecked});
    c.push_back({"PcRingingStarts", nothing, ev::PcRinging{phone_b}, 0x20,
                 [](const AppState& s) { EXPECT_EQ(s.ringing, phone_b); }});
    c.push_back({"PcRingingStops", [](AppState& s) { s.ringing = phone_a; }, ev::PcRinging{std::nullopt}, 0x20,
                 [](const AppState& s) { EXPECT_FALSE(s.ringing.has_value()); }});
    c.push_back({"PhoneStorageChanged", nothing, ev::PhoneStorageChanged{"/DCIM", phone_a}, 0, unchecked});
    c.push_back({"WebcamStream", nothing, ev::WebcamStream{true, phone_a}, 0, unchecked});
    c.push_back({"PhoneMicStream", nothing, ev::PhoneMicStream{true, phone_a}, 0, unchecked});
    c.push_back({"CameraCaptureOffered", nothing, ev::CameraCaptureOffered{"r1", phone_a, 0}, 0, unchecked});
    c.push_back({"CameraCaptureCancelled", nothing, ev::CameraCaptureCancelled{"r1", "busy", phone_a}, 0, unchecked});
    c.push_back({"TimelineChanged", nothing, ev::TimelineChanged{}, 0x200000, unchecked});
    // The saved capture's timeline entry is new: the timeline reloads.
    {
        core::node::continuity::Capture capture;
        capture.peer = phone_a;
        capture.request_id = "r1";
        c.push_back({"CameraCaptureSaved", nothing, core::node::continuity::CameraCaptureSaved{capture}, 0x200000, unchecked});
    }
    c.push_back({"LocalSendChanged", nothing, ev::LocalSendChanged{}, 0x2000000, unchecked});
    // Reports 0x80 for the transfers together with 0x10000000 for the queue, and does so
    // unconditionally, as the event carries nothing to compare.
    c.push_back({"SendQueueChanged", nothing, ev::SendQueueChanged{}, 0x10000080, unchecked});
    {
        core::transfer::Transfer record;
        record.id = "t1";
        record.peer = phone_a;
        record.state = core::transfer::TransferState::of(core::transfer::TransferState::Kind::Running);
        record.names = {"album"};
        record.files_total = 3;
        record.bytes_total = 300;
        record.bytes_done = 120;
        c.push_back({"TransferUpdated", nothing, core::transfer::TransferUpdated{record}, 0x80, [](const AppState& s) {
                         // Still one entry: the record with id "t1" replaced the snapshot in
                         // place, bringing the state, the byte count and the names with it.
                         ASSERT_EQ(s.transfers.size(), 1u);
                         EXPECT_EQ(s.transfers[0].transfer.state, TransferSnapshot::State::Running);
                         EXPECT_EQ(s.transfers[0].transfer.bytes_done, 120u);
                         EXPECT_EQ(s.transfers[0].transfer.names, std::vector<std::string>{"album"});
                     }});
    }
    c.push_back({"QueueDiscarded", nothing, ev::QueueDiscarded{"Phone A", phone_a, 3}, 0x10000080, unchecked});
    return c;
}

class ApplyEvent : public testing::TestWithParam<ApplyCase> {};

// The order matters: `setup` runs on a fresh record before `apply`, so its own edits never count
// towards the mask, and `check` sees the state after the event.
TEST_P(ApplyEvent, ChangesTheStateAndReportsExactlyItsBits) {
    const auto& c = GetParam();
    AppState s = populated();
    c.setup(s);
    const ChangeMask got = s.apply(c.event, now);
    EXPECT_EQ(got, c.mask) << std::hex << "got 0x" << got << ", want 0x" << c.mask;
    c.check(s);
}

// The lambda's parameter hides the `info()` helper inside it. Each row becomes a test of its own,
// which can be run alone by its name.
INSTANTIATE_TEST_SUITE_P(EveryKind, ApplyEvent, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<ApplyCase>& info) { return info.param.name; });

// Compares variant indexes, so adding an alternative to `NodeEvent` fails here until the table has
// a row for it, even one that expects mask 0.
TEST(ApplyEventTable, CoversEveryKindTheNodeSends) {
    std::set<std::size_t> seen;
    for (const auto& c : cases()) seen.insert(c.event.index());
    for (std::size_t i = 0; i < std::variant_size_v<core::node::NodeEvent>; ++i) {
        EXPECT_TRUE(seen.contains(i)) << "no row for the kind at index " << i;
    }
}

TEST(ApplyEventTable, ApplyingTheSameEventTwiceReportsNothingTheSecondTime) {
    // Repeats cost the user interface nothing, except kinds whose bits always tell an area to reload.
    for (const auto& c : cases()) {
        // Rows with mask 0 have nothing to repeat. The others are skipped by name, so renaming a
        // row or starting a new one with one of these prefixes changes whether it is tested here.
        if (c.mask == 0 || c.name.starts_with("PeerAdded") || c.name.starts_with("NotificationPosted") ||
            c.name.starts_with("NotificationsSynced") ||
            c.name == "ClipboardHistoryChanged" || c.name == "TimelineChanged" || c.name == "LocalSendChanged" ||
            c.name == "CameraCaptureSaved" ||
            c.name == "SendQueueChanged" || c.name == "QueueDiscarded" || c.name == "TransferUpdated") {
            continue;
        }
        // A fresh record for each row, so that one event's changes cannot make the next row's
        // first application look like a repeat.
        AppState s = populated();
        c.setup(s);
        (void)s.apply(c.event, now);
        // For example, removing phone A clears its data the first time; the second time nothing of
        // it is left, so the mask must be 0.
        EXPECT_EQ(s.apply(c.event, now), 0u) << c.name;
    }
}

}  // namespace
}  // namespace vellumtide::desktop::state
