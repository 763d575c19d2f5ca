/*
 * Exercises what the PC sends to a phone: toggles, clipboard text, task notices and files. A
 * request is checked first, then sent over a live session or, for clips and finished notices,
 * stored in the send queue when the phone cannot be reached. The tests therefore look at both
 * ends: arrived() shows what the connected phone got, and stored_queue reads the rows left in the
 * database file. The Clipboard fixture adds a recording history and the key that queued clips
 * need, and the task notice and timeout fixtures build on it.
 */
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"

#include "../store/break_database.hpp"
#include "phone_fixture.hpp"
#include "vellumtide/core/notifications/task_notices.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "deck/task_notices.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using protocol::Message;
using protocol::PhoneToggleValue;

/// The keys of a map body, in order.
std::vector<std::string> keys_of(const Message& message) {
    // A message without a body gives an empty list. Otherwise the keys come back in the order they
    // were encoded, so a comparison with the result also checks the order of the parts.
    std::vector<std::string> keys;
    if (!message.b) {
        return keys;
    }
    protocol::cbor::Reader reader(*message.b);
    auto map = reader.enter_map();
    EXPECT_TRUE(map.has_value());
    // A failed has_next counts as the end of the map, so a broken body ends the loop instead of
    // repeating it.
    while (map && reader.has_next(*map).value_or(false)) {
        keys.emplace_back(*reader.read_key());
        // The reader moves strictly forward: each value has to be skipped before the next key can
        // be read.
        EXPECT_TRUE(reader.skip().has_value());
    }
    return keys;
}

/// Rows of the send queue as stored: (kind, payload_json), read with SQLite itself.
std::vector<std::pair<std::string, std::string>> stored_queue(const std::filesystem::path& data_dir) {
    // Opens its own read-only connection, bypassing the store, which would hand back payloads
    // already unsealed. Sorting by seq gives queue order, and callers rely on it when they index
    // the rows.
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3* db = nullptr;
    const auto file = (data_dir / "vellumtide.db").string();
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT kind, payload_json FROM send_queue ORDER BY seq", -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // SQLite's text pointers last only until the next step or finalize, so both columns are
        // copied into strings here.
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// --- phone toggles ------------------------------------------------------------------------------------

struct ToggleCase {
    std::string name;
    // What the phone declares when it connects; the PC decides from this which toggles it may
    // send.
    std::vector<std::string> caps;
    std::string toggle;
    PhoneToggleValue value;
    std::optional<std::string> body;  // none: refused with `error`
    std::string error = {};
    // When set, the phone's "toggles" feature is switched to this value before the request; when
    // empty, the stored setting is left as it is.
    std::optional<bool> toggles_feature = std::nullopt;
};

// Capabilities do not map one to one to toggles: hotspot goes with toggles.wifi, and a silent
// ringer needs toggles.dnd as well as toggles.ringer, while vibrate needs only the latter. The row
// with volume 101 also has the feature off and still expects the protocol error, which fixes the
// order: the value is checked before the permission.
const std::vector<ToggleCase> toggle_cases = {
    {"VolumeAsNumber", {"toggles.volume"}, "volume", std::uint8_t{40}, R"({"id": "volume", "value": 40})"},
    {"HotspotWithTheWifiCapability", {"toggles.wifi"}, "hotspot", true, R"({"id": "hotspot", "value": true})"},
    {"RingerVibrate", {"toggles.ringer"}, "ringer", std::string("vibrate"), R"({"id": "ringer", "value": "vibrate"})"},
    {"RingerSilentWithDnd", {"toggles.ringer", "toggles.dnd"}, "ringer", std::string("silent"),
     R"({"id": "ringer", "value": "silent"})"},
    {"RingerSilentWithoutDnd", {"toggles.ringer"}, "ringer", std::string("silent"), std::nullopt,
     "not supported by the other device"},
    {"PcActiveNeedsRead", {"toggles.wifi"}, "pc_active", false, std::nullopt, "not supported by the other device"},
    {"BrightnessUndeclared", {}, "brightness", std::uint8_t{10}, std::nullopt, "not supported by the other device"},
    {"VolumeAboveAHundred", {"toggles.volume"}, "volume", std::uint8_t{101}, std::nullopt,
     "protocol error: invalid phone toggle or value", false},
    {"RingerLoud", {"toggles.ringer"}, "ringer", std::string("loud"), std::nullopt,
     "protocol error: invalid phone toggle or value"},
    {"WifiWithANumber", {"toggles.wifi"}, "wifi", std::uint8_t{1}, std::nullopt,
     "protocol error: invalid phone toggle or value"},
    {"UnknownToggle", {"toggles.dnd"}, "airplane", true, std::nullopt, "protocol error: invalid phone toggle or value"},
    {"TogglesFeatureOff", {"toggles.dnd"}, "dnd", true, std::nullopt, "the operation was denied", false},
};

class PhoneToggles : public PhoneOnLoopback, public testing::WithParamInterface<ToggleCase> {
protected:
    std::vector<std::string> phone_caps() const override { return GetParam().caps; }
};

TEST_P(PhoneToggles, AreCheckedThenSent) {
    const auto& c = GetParam();
    if (c.toggles_feature) {
        ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "toggles", *c.toggles_feature).has_value());
    }
    auto set = run(set_phone_toggle(node(), phone_id(), c.toggle, c.value));
    // Collected before the branch, so that a refused toggle is also shown to have sent nothing.
    const auto got = arrived();
    if (!c.body) {
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().message(), c.error);
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_TRUE(set.has_value()) << set.error().message();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].t, "phone.toggle.set");
    EXPECT_TRUE(got[0].id.has_value());
    EXPECT_EQ(body_of(got[0]), *c.body);
}

INSTANTIATE_TEST_SUITE_P(Toggles, PhoneToggles, testing::ValuesIn(toggle_cases), case_name<ToggleCase>);

// --- clipboard ------------------------------------------------------------------------------------------

/// A history that records everything it is given.
class RecordingHistory final : public ClipboardHistory {
public:
    // Sends add to this list, while entries is filled by the tests themselves; the two are not
    // linked, so a recorded clip cannot be looked up by its id.
    std::vector<std::pair<std::string, std::string>> added;  // (text, device name)
    std::map<std::string, ClipEntry> entries;
    std::optional<ClipAdded> add_text(std::string_view text, std::string_view device_name, bool incoming) override {
        // Everything recorded in these tests leaves the PC, so an entry marked as incoming would
        // be an error.
        EXPECT_FALSE(incoming);
        added.emplace_back(text, device_name);
        // The id comes from the count after the insertion: the first clip is "clip-1", which the
        // timeline test expects as its reference.
        return ClipAdded{"clip-" + std::to_string(added.size()), {}};
    }
    std::optional<ClipEntry> entry(std::string_view id) override {
        const auto it = entries.find(std::string(id));
        // An unknown id gives nothing, which the history send reports as gone.
        return it == entries.end() ? std::nullopt : std::optional(it->second);
    }
};

class Clipboard : public PhoneOnLoopback {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the lines below already use its node and store.
        PhoneOnLoopback::SetUp();
        // A copy of the services is changed and put back whole, so the others stay as the fixture
        // made them.
        auto services = m_pc->records().services->get();
        services.clipboard = history;
        m_pc->records().services->set(services);
        auto protector = platform::windows::UserKeyProtector::open(pc().store().data_dir() / "key");
        ASSERT_TRUE(protector.has_value());
        // Without a protector the store refuses to queue a clip, so every test that expects a
        // queued row depends on this.
        ASSERT_TRUE(pc().store().set_protector(*protector));
    }

    /// A paired phone that is not connected.
    protocol::DeviceId away_phone() {
        // The phone object is local and only its id is returned; what the tests use afterwards is
        // the pairing held by the PC.
        auto phone = ScriptedPhone::create(*m_runtime);
        EXPECT_TRUE(phone.has_value());
        EXPECT_TRUE((*phone)->pair_with(*m_pc).has_value());
        return (*phone)->id();
    }

    std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
};

struct ClipCase {
    std::string name;
    // Length of the text, which is built as that many 'a' characters, one byte each.
    std::size_t text_bytes;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
    // Keys expected in the sent body, in order.
    std::vector<std::string> keys;
};

// The HTML sample is 8 bytes and the RTF sample 7. At clipboard_budget - 8 the HTML fits exactly
// and even one byte of RTF is too much. At clipboard_budget - 7 the HTML would end one byte over
// and is dropped, and the RTF then fills the budget exactly. HTML of nothing but white space
// counts as absent.
const std::vector<ClipCase> clip_cases = {
    {"TextAlone", 5, std::nullopt, std::nullopt, {"text"}},
    {"BlankHtmlIsLeftOut", 5, " \n\t", "{\\rtf1}", {"text", "rtf"}},
    {"AllThreeWithinTheBudget", 5, "<b>x</b>", "{\\rtf1}", {"text", "html", "rtf"}},
    {"FullTextLeavesNoRoomForHtml", clipboard_budget, "<b>x</b>", "{\\rtf1}", {"text"}},
    {"HtmlFillsTheBudgetAndRtfIsDropped", clipboard_budget - 8, "<b>x</b>", "r", {"text", "html"}},
    // A part left out takes nothing from the budget: the RTF after an HTML part too large still fits.
    {"HtmlPastTheBudgetLeavesRoomForRtf", clipboard_budget - 7, "<b>x</b>", "{\\rtf1}", {"text", "rtf"}},
};

class ClipBodies : public Clipboard, public testing::WithParamInterface<ClipCase> {};

TEST_P(ClipBodies, KeepTheirPartsWithinTheBudget) {
    const auto& c = GetParam();
    auto sent =
        run(send_clipboard_text(node(), m_pc->records(), phone_id(), std::string(c.text_bytes, 'a'), c.html, c.rtf));
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    const auto got = arrived();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].t, "clip.set");
    EXPECT_EQ(keys_of(got[0]), c.keys);
}

INSTANTIATE_TEST_SUITE_P(Budget, ClipBodies, testing::ValuesIn(clip_cases), case_name<ClipCase>);

TEST_F(Clipboard, TakenClipIsRecordedInTheHistoryAndTheTimeline) {
    // Subscribed before the send, so the event it raises cannot be missed.
    auto events = pc().subscribe();
    auto sent = run(send_clipboard_text(node(), m_pc->records(), phone_id(), "hello", std::nullopt, std::nullopt));
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(history->added.size(), 1U);
    EXPECT_EQ(history->added[0].first, "hello");
    EXPECT_EQ(history->added[0].second, "Test Phone");
    auto page = timeline_page(pc(), m_pc->records(), {});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->entries.size(), 1U);
    EXPECT_EQ(page->entries[0].entry.kind, store::TimelineKind::Clip);
    EXPECT_EQ(page->entries[0].entry.ref_id, "clip-1");
    EXPECT_FALSE(page->entries[0].entry.incoming);
    bool history_changed = false;
    // Other events may be queued too, so all of them are drained and only the kind that matters is
    // looked for.
    for (auto e = events.try_receive(); e; e = events.try_receive()) {
        history_changed = history_changed || std::holds_alternative<node::event::ClipboardHistoryChanged>(*e);
    }
    EXPECT_TRUE(history_changed);
}

// Empty text succeeds without sending anything, even when HTML comes with it. One byte over the
// budget is refused, while clip_cases shows that text of exactly the budget is sent.
TEST_F(Clipboard, EmptyTextDoesNothingAndTooLongIsRefused) {
    ASSERT_TRUE(
        run(send_clipboard_text(node(), m_pc->records(), phone_id(), "", "<b>x</b>", std::nullopt)).has_value());
    auto refused = run(send_clipboard_text(node(), m_pc->records(), phone_id(), std::string(clipboard_budget + 1, 'a'),
                                           std::nullopt, std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RequestError::too_large());
    EXPECT_TRUE(arrived().empty());
    EXPECT_TRUE(history->added.empty());
}

TEST_F(Clipboard, OfflinePhoneGetsOneQueuedRowThatTheNextClipReplacesSealed) {
    const auto away = away_phone();
    auto events = pc().subscribe();
    ASSERT_TRUE(run(send_clipboard_text(node(), m_pc->records(), away, "first secret", std::nullopt, std::nullopt))
                    .has_value());
    ASSERT_TRUE(
        run(send_clipboard_text(node(), m_pc->records(), away, "second secret", "<i>2</i>", std::nullopt)).has_value());
    // Replacing a row is announced like adding one: two clips give two events although a single
    // row remains.
    std::size_t queue_events = 0;
    for (auto e = events.try_receive(); e; e = events.try_receive()) {
        queue_events += std::holds_alternative<node::event::SendQueueChanged>(*e) ? 1 : 0;
    }
    EXPECT_EQ(queue_events, 2U);

    auto items = pc().store().send_queue_items(away);
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1U);
    auto row = pc().store().queued_send((*items)[0].id);
    // The outer value says that the read worked, the inner one that the row exists.
    ASSERT_TRUE(row.has_value() && row->has_value());
    // Read through the store the payload is unsealed again. It is wholly that of the second clip,
    // HTML included, with nothing merged from the first.
    EXPECT_EQ((*row)->payload, store::QueuePayload(store::ClipboardPayload{"second secret", "<i>2</i>", std::nullopt}));
    // Sealed as it was written: the file never holds the clip in the clear.
    const auto stored = stored_queue(pc().store().data_dir());
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].first, "clipboard");
    EXPECT_THAT(stored[0].second, testing::StartsWith("sealed1:"));
    EXPECT_THAT(stored[0].second, testing::Not(testing::HasSubstr("secret")));
    // Queued clips reach neither the history nor the timeline.
    EXPECT_TRUE(history->added.empty());
    EXPECT_EQ(timeline_page(pc(), m_pc->records(), {})->total, 0U);
}

TEST_F(Clipboard, WithoutAKeyAQueuedClipIsRefusedNotStoredInTheClear) {
    // The fixture's own node already has a key, so a second node is made that was never given one.
    auto created = test_support::TestNode::create(*m_runtime, {});
    ASSERT_TRUE(created.has_value());
    auto& bare = **created;
    auto phone = ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(phone.has_value());
    ASSERT_TRUE((*phone)->pair_with(bare).has_value());
    auto refused =
        run(send_clipboard_text(bare.handle(), bare.records(), (*phone)->id(), "secret", std::nullopt, std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), RequestError::Kind::Internal);
    // The clip must leave no row at all, not even one without its text.
    EXPECT_TRUE(stored_queue(bare.node().store().data_dir()).empty());
}

// The phone is connected here, yet the clip is not sent directly: with a row already waiting it
// would overtake the earlier send. The files row comes first by seq, so the clip is expected at
// index 1.
TEST_F(Clipboard, ClipWaitsBehindSendsAlreadyQueued) {
    store::FilesPayload files;
    store::QueuedFileSpec file;
    file.path = "/tmp/a.txt";
    file.name = "a.txt";
    file.size = 3;
    files.files.push_back(file);
    ASSERT_TRUE(enqueue_send(pc(), phone_id(), files).has_value());
    ASSERT_TRUE(
        run(send_clipboard_text(node(), m_pc->records(), phone_id(), "later", std::nullopt, std::nullopt)).has_value());
    EXPECT_TRUE(arrived().empty());
    const auto stored = stored_queue(pc().store().data_dir());
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(stored[1].first, "clipboard");
}

// The phone is away, so an allowed clip would have been queued. The empty queue shows that the
// feature is checked before that step.
TEST_F(Clipboard, ClipboardFeatureOffIsDeniedAndNothingQueued) {
    const auto away = away_phone();
    ASSERT_TRUE(pc().store().set_peer_toggle(away, "clipboard", false).has_value());
    auto refused = run(send_clipboard_text(node(), m_pc->records(), away, "x", std::nullopt, std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RequestError::denied());
    EXPECT_TRUE(stored_queue(pc().store().data_dir()).empty());
}

// A refusal is an answer, so trying again later would not help and the error goes back to the
// caller. Compare ClipWhoseRequestTimesOutIsQueued, where no answer came and the clip is kept.
TEST_F(Clipboard, RefusalFromThePhoneIsReturnedNotQueued) {
    m_phone->on("clip.set", [](const Message& request) {
        auto refusal = Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Denied), "no");
        // Marks the error as the reply to this request.
        refusal.re = request.id;
        return refusal;
    });
    auto refused = run(send_clipboard_text(node(), m_pc->records(), phone_id(), "x", std::nullopt, std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RequestError::denied());
    EXPECT_TRUE(stored_queue(pc().store().data_dir()).empty());
}

TEST_F(Clipboard, HistoryItemsAreSentAgainOrGone) {
    // Placed in the history directly, without formatted parts, so the body sent must hold the text
    // key alone.
    history->entries["t1"] = ClipEntry{ClipEntry::Kind::Text, "from history", std::nullopt};
    ASSERT_TRUE(run(send_clipboard_history_item(node(), m_pc->records(), phone_id(), "t1")).has_value());
    const auto got = arrived();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(body_of(got[0]), R"({"text": "from history"})");
    auto gone = run(send_clipboard_history_item(node(), m_pc->records(), phone_id(), "nope"));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), RequestError::gone());
}

class SlowClipboard : public Clipboard {
protected:
    // Lets the request limit pass by advancing m_clock instead of waiting for it.
    bool virtual_time() const override { return true; }
};

TEST_F(SlowClipboard, ClipWhoseRequestTimesOutIsQueued) {
    // The phone takes the request but gives no reply, so only the time limit can end it.
    m_phone->on("clip.set", [](const Message&) { return std::nullopt; });
    auto sending = start(send_clipboard_text(node(), m_pc->records(), phone_id(), "slow", std::nullopt, std::nullopt));
    ASSERT_TRUE(m_phone->wait_received(1, wait_limit));
    // The timer has to be registered before the clock moves; otherwise the limit would be counted
    // from the later time and the request would go on waiting.
    await_timer(request_limit);
    m_clock.advance(request_limit);
    ASSERT_EQ(sending.wait_for(wait_limit), std::future_status::ready);
    // The caller sees success, because a clip kept in the queue counts as taken.
    ASSERT_TRUE(sending.get().has_value());
    const auto stored = stored_queue(pc().store().data_dir());
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].first, "clipboard");
}

// --- task notices -----------------------------------------------------------------------------------------

protocol::TaskNotify task(std::string id, bool active, std::optional<std::int32_t> exit_code = std::nullopt) {
    // Title and elapsed time are fixed so that the expected bodies can be written out in full; the
    // tests vary only the id, the state and the exit code.
    return protocol::TaskNotify{std::move(id), "Build", active, 1500, exit_code};
}

class TaskNotices : public Clipboard {
protected:
    // The connected phone must declare this capability, or its notices are refused as unsupported.
    std::vector<std::string> phone_caps() const override { return {"task.notify"}; }

    protocol::DeviceId away_task_phone() {
        const auto away = away_phone();
        // This phone has no connection over which to declare anything, so its capability is
        // written straight into the store.
        EXPECT_TRUE(pc().store().set_peer_caps(away, std::set<std::string>{"task.notify"}, std::nullopt).has_value());
        return away;
    }
};

TEST_F(TaskNotices, ConnectedPhoneGetsTheNoticeWithExitCodeOnlyWhenFinished) {
    // An exit code is passed for a task that is still running, to show that it is left out of the
    // body. The finished notice below carries 0, which must be sent as a value and not be taken
    // for a missing one.
    ASSERT_TRUE(run(notifications::notify_task(node(), m_pc->records(), phone_id(), task("build:1", true, 3))).has_value());
    ASSERT_TRUE(run(notifications::notify_task(node(), m_pc->records(), phone_id(), task("build:1", false, 0))).has_value());
    const auto got = arrived();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].t, "task.notify");
    EXPECT_EQ(body_of(got[0]), R"({"id": "build:1", "title": "Build", "active": true, "elapsed_ms": 1500})");
    EXPECT_EQ(body_of(got[1]),
              R"({"id": "build:1", "title": "Build", "active": false, "elapsed_ms": 1500, "exit_code": 0})");
    // The running notice was kept, then its end removed it.
    EXPECT_TRUE(m_pc->records().tasks->entries().empty());
}

// An id of blanks or a title of one line break is empty once cleaned. Either is enough to refuse
// the notice before anything is sent.
TEST_F(TaskNotices, NothingLeftAfterCleaningIsAnInternalError) {
    auto refused = run(
        notifications::notify_task(node(), m_pc->records(), phone_id(), protocol::TaskNotify{"   ", "Build", true, 0, std::nullopt}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "internal error: invalid task notification");
    refused =
        run(notifications::notify_task(node(), m_pc->records(), phone_id(), protocol::TaskNotify{"id", "\n", true, 0, std::nullopt}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(arrived().empty());
}

// A running notice would be out of date by the time the phone returns, so it is dropped and still
// reported as success. A finished one stays useful and is stored, sealed like a clip.
TEST_F(TaskNotices, AwayPhoneDropsARunningNoticeAndQueuesAFinishedOne) {
    const auto away = away_task_phone();
    ASSERT_TRUE(run(notifications::notify_task(node(), m_pc->records(), away, task("t", true))).has_value());
    EXPECT_TRUE(stored_queue(pc().store().data_dir()).empty());
    ASSERT_TRUE(run(notifications::notify_task(node(), m_pc->records(), away, task("t", false, 1))).has_value());
    const auto stored = stored_queue(pc().store().data_dir());
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].first, "task_notify");
    EXPECT_THAT(stored[0].second, testing::StartsWith("sealed1:"));
}

TEST_F(TaskNotices, PhoneThatDoesNotDeclareItIsUnsupported) {
    // Paired without any stored capability. The notice is a finished one, which would otherwise be
    // queued, so the capability is checked for away phones too.
    const auto away = away_phone();
    auto refused = run(notifications::notify_task(node(), m_pc->records(), away, task("t", false)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RequestError::unsupported());
}

TEST_F(TaskNotices, EveryPhoneGetsItAndAFinishedOneIsQueuedForAwayPhonesOnlyWhenNoneIsReached) {
    const auto away = away_task_phone();
    // With no phone named, the notice goes to all that take it. The connected one is reached, so
    // the away phone gets no row.
    ASSERT_TRUE(run(notifications::notify_task(node(), m_pc->records(), std::nullopt, task("all", false, 0))).has_value());
    EXPECT_EQ(arrived().size(), 1U);
    EXPECT_TRUE(stored_queue(pc().store().data_dir()).empty());
    // With no phone connected, the finished notice waits for every paired phone that takes notices.
    m_phones.clear();
    // The session ends some time after the phone object is gone. Sending before that could still
    // find it live, and the notice would take the other route.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return pc().live_sessions().empty(); }, wait_limit));
    ASSERT_TRUE(run(notifications::notify_task(node(), m_pc->records(), std::nullopt, task("all", true))).has_value());
    EXPECT_TRUE(stored_queue(pc().store().data_dir()).empty());
    ASSERT_TRUE(run(notifications::notify_task(node(), m_pc->records(), std::nullopt, task("all", false, 0))).has_value());
    const auto stored = stored_queue(pc().store().data_dir());
    // One row for the phone that has just disconnected and one for the phone that was away from
    // the start.
    EXPECT_EQ(stored.size(), 2U);
    (void)away;
}

TEST_F(TaskNotices, FinishedNoticeForNoPhoneAtAllIsOffline) {
    // The only paired phone no longer takes notices, so once it has disconnected there is nobody
    // to send to and nobody to queue for. That is reported as offline, whereas a phone named
    // directly would give unsupported.
    ASSERT_TRUE(pc().store().set_peer_caps(phone_id(), std::set<std::string>{}, std::nullopt).has_value());
    m_phones.clear();
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return pc().live_sessions().empty(); }, wait_limit));
    auto refused = run(notifications::notify_task(node(), m_pc->records(), std::nullopt, task("x", false)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RequestError::offline());
}

// --- files ----------------------------------------------------------------------------------------------------

TEST_F(Clipboard, FileSendsAreCheckedBeforeTheyAreHandedOn) {
    // The checks are met one by one, each call passing those before it: number of files, pairing,
    // then the files feature.
    auto none = run(send_files(node(), m_pc->records(), phone_id().bytes(), {}));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "protocol error: send between 1 and 5000 files");
    // One more than the upper limit of 5000.
    auto many = run(
        send_files(node(), m_pc->records(), phone_id().bytes(), std::vector<std::filesystem::path>(5001, "/tmp/a")));
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().message(), "protocol error: send between 1 and 5000 files");
    // Created but never paired, so the PC has no record of its id.
    auto stranger = ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(stranger.has_value());
    auto unknown = run(send_files(node(), m_pc->records(), (*stranger)->id().bytes(), {"/tmp/a"}));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), RequestError::not_paired());
    // Switched off for this one refusal and on again below, so that the later calls get past the
    // permission check.
    ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "files", false).has_value());
    auto denied = run(send_files(node(), m_pc->records(), phone_id().bytes(), {"/tmp/a"}));
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error(), RequestError::denied());
    ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "files", true).has_value());
    // File transfer is not built here yet: the send is refused as such, never pretended.
    auto refused = run(send_files(node(), m_pc->records(), phone_id().bytes(), {"/tmp/a"}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "not supported on this PC yet");
    // A store that can't read the device says so; the device is not called unpaired.
    ASSERT_NO_FATAL_FAILURE(store_faults::break_database(pc().store().data_dir(), "ALTER TABLE peers RENAME TO gone"));
    // This has to stay the last step, because the peers table is renamed away and later lookups of
    // a device in this store fail. The error must be of the storage kind and name the table, which
    // tells it apart from not_paired.
    auto unreadable = run(send_files(node(), m_pc->records(), phone_id().bytes(), {"/tmp/a"}));
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().kind(), RequestError::Kind::Storage) << unreadable.error().message();
    EXPECT_NE(unreadable.error().message().find("peers"), std::string::npos) << unreadable.error().message();
}

}  // namespace
}  // namespace vellumtide::core::requests
