/*
 * Plays the phone's side of a session held over an in-memory link and checks what the PC does with
 * each message. A fixture starts the session, writes control messages or datagrams, lets the
 * executor settle, and then reads the replies together with what the fake host recorded. Most
 * checks are rows of one table-driven test: a row prepares the host, sends one message and lists
 * the expected replies, platform calls, events and block outcome. Separate tests cover what needs
 * several messages or a moving clock: rate limits, remembered icons, which thread runs the work,
 * and limits on simultaneous requests. Messages, replies and events are compared as short texts,
 * so the describe functions and the expected strings have to change together.
 */
#include "vellumtide/core/session/features.hpp"

#include "vellumtide/core/deck/deck_actions.hpp"
#include "session/feature_host.hpp"
#include "session/dispatch.hpp"
#include "session/run.hpp"
#include "vellumtide/protocol/video.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace vellumtide::core::session::test {
namespace {

using namespace std::chrono_literals;
using protocol::cbor::Writer;

// --- the fake phone -----------------------------------------------------------------------------

/// A phone on the in-memory link: it writes frames on the control stream and sends datagrams; the PC's
/// session runs for real and its node runs the real feature blocks.
class Phone : public SessionFixture {
public:
    // Stands in for the application around the session. Tests set its capabilities and toggles
    // before sending, and read its recorded events, results and calls afterwards. The running
    // session shares ownership of it.
    std::shared_ptr<FeatureHost> node = std::make_shared<FeatureHost>();
    // Shared with the session through its config, so a test can change the set of local peers
    // while the session is already running.
    std::shared_ptr<LocalRoutes> routes = std::make_shared<LocalRoutes>();
    PhoneStream control;
    std::shared_ptr<Session> session;
    // Set by the task that runs the session. It is null until start_session has run, which is why
    // TearDown tests the pointer before the value.
    std::shared_ptr<bool> ended;

    // Runs before SetUp, so the host and its clock are in place when the session starts. Host and
    // session use the same fixture clock, which is what lets advance() refill the rate limits in
    // the tests below.
    Phone() {
        host = node;
        node->clock = &clock;
        // The phone is on the local network unless a test says otherwise.
        routes->peers.insert(test_peer());
    }
    // Creates the session, registers it with the host and then starts its run loop. The host must
    // know the session before the loop starts, because the loop may call into the host as soon as
    // it runs.
    void start_session() {
        Session::Config config;
        config.link = link;
        config.peer = test_peer();
        config.clock = &clock;
        config.routes = routes;
        auto created = Session::create(std::move(config));
        session = created.session;
        // The host gets a bare pointer. The fixture's own shared pointer keeps the session alive
        // for as long as a test may use it.
        node->registered = session.get();
        // The two queues are moved out of the creation result, so one result can feed one run and
        // no more. A second session needs another call to Session::create.
        ended = start_void(run(session, std::move(created.queue), std::move(created.urgent), node, control.pc_side()));
    }
    void SetUp() override { start_session(); }
    // Ends a session that is still running by dropping its link, then settles so the session's
    // tasks can unwind while the fixture's members still exist. A session that a test has already
    // ended is left alone.
    void TearDown() override {
        if (ended && !*ended) {
            link->lose("test over");
            settle();
        }
    }
    // Settling after the write means that work able to run at once has run by the time this
    // returns, so a test can check results on the next line. Tests that need many messages pending
    // together call control.write directly and settle once.
    void send(const Message& message) {
        control.write(message);
        settle();
    }
    /// What the PC wrote since the last call, heartbeat pings left out.
    std::vector<Message> replies() {
        // Taking the written messages empties the list, so a second call returns just what came
        // later. Some tests call this purely to discard earlier answers.
        std::vector<Message> out;
        for (auto& m : control.take_written()) {
            // Heartbeats depend on time and not on the message under test, so keeping them would
            // make the exact list comparisons fail at random points.
            if (m.t != "ping") out.push_back(std::move(m));
        }
        return out;
    }
};

// Turns a body that is a map of texts into " key=value" pairs in wire order, for example "
// request_id=r1 reason=busy". A missing body, a body that is no map, or a map with a value that is
// not text gives an empty string, so such a reply is compared by its type and request id alone.
std::string describe_body(const Message& message) {
    // An error body is already spelled out by describe, so it is skipped here to keep it from
    // appearing twice.
    if (!message.b || message.t == "error") return {};
    protocol::cbor::Reader reader(*message.b);
    auto map = reader.enter_map();
    if (!map) return {};
    std::string out;
    while (true) {
        auto more = reader.has_next(*map);
        if (!more || !*more) break;
        auto key = reader.read_key();
        auto value = reader.read_text();
        // One pair that can't be read discards the pairs collected before it. A half-read body
        // therefore never looks like a shorter valid one.
        if (!key || !value) return {};
        out += " " + std::string(*key) + "=" + *value;
    }
    return out;
}

/// "t", "error CODE: msg", then " re=N" when answering a request, then a map of texts.
std::string describe(const Message& message) {
    // Builds the text that table rows list as a reply, such as "error DENIED: calls are off for
    // this device re=4". The " re=" part is missing when the message answers no numbered request,
    // so a row also fixes whether the request id was echoed.
    std::string out = message.t;
    if (message.t == "error") {
        auto error = protocol::ErrorBody::decode(*message.b);
        // An error body that can't be decoded shows as " ?", which matches no expected text and so
        // fails the row instead of passing unnoticed.
        out += error ? " " + std::string(error->code.text()) + ": " + error->msg.value_or("") : " ?";
    }
    if (message.re) out += " re=" + std::to_string(*message.re);
    return out + describe_body(message);
}

// Visitor that gives each event a short text for the tables. Overload resolution prefers an exact
// event type to the generic overload at the end, so an event added to the variant still compiles
// and reads as "other" until it gets an overload of its own.
struct EventText {
    std::string operator()(const event::NotificationPosted& e) { return "posted " + e.notification.key; }
    std::string operator()(const event::NotificationRemoved& e) { return "removed " + e.key; }
    std::string operator()(const event::NotificationsReplaced& e) {
        return "snapshot " + std::to_string(e.items.size());
    }
    // A change without a thread prints "-", which keeps it distinct from a change of a thread
    // whose name is empty.
    std::string operator()(const event::ChatChanged& e) { return "messages " + e.thread.value_or("-"); }
    std::string operator()(const event::ContactsChanged&) { return "contacts"; }
    std::string operator()(const event::ClipboardReceived&) { return "clipboard received"; }
    std::string operator()(const event::ClipboardHistoryChanged&) { return "clipboard history"; }
    std::string operator()(const event::PhoneMicStream& e) { return std::string("mic ") + (e.active ? "on" : "off"); }
    std::string operator()(const event::CameraCaptureOffered& e) {
        return "capture " + e.request_id + " " +
               std::string(protocol::to_string(static_cast<protocol::CaptureMode>(e.mode)));
    }
    std::string operator()(const event::CameraCaptureCancelled& e) {
        return "capture cancelled " + e.request_id + " " + e.reason.value_or("-");
    }
    std::string operator()(const event::RemoteInputPrompt&) { return "remote prompt"; }
    // The flashlight has three outcomes: "on", "off", and "-" when the phone reported none.
    // Folding the last into "off" would hide whether the field was present at all.
    std::string operator()(const event::PhoneToggles& e) {
        return "toggles volume=" + std::to_string(e.state.volume) +
               " flashlight=" + (e.state.flashlight ? (*e.state.flashlight ? "on" : "off") : "-");
    }
    // Optional parts are appended just when the event has them, so an absent number and an empty
    // one give different texts. A plain incoming call reads "call c1 ringing in".
    std::string operator()(const event::CallUpdate& e) {
        const auto& c = e.call;
        std::string out = "call " + c.id + " " + c.state + (c.incoming ? " in" : " out") + (c.missed ? " missed" : "");
        if (c.number) out += " number=" + *c.number;
        if (c.since) out += " since=" + std::to_string(*c.since);
        if (c.controls) {
            // The four controls have fixed places: muted, speaker, held, can hold. With muted and
            // can_hold set the text is "m--c", and a controls map with nothing set gives "----",
            // whereas an absent one adds no text.
            out += std::string(" controls=") + (c.controls->muted ? "m" : "-") + (c.controls->speaker ? "s" : "-") +
                   (c.controls->held ? "h" : "-") + (c.controls->can_hold ? "c" : "-");
        }
        return out;
    }
    std::string operator()(const event::CallLogChanged&) { return "call log"; }

    // Catch-all that keeps std::visit complete. An event without its own text still appears in the
    // list, so an unexpected one makes a row fail.
    std::string operator()(const auto&) { return "other"; }
};

std::string describe(const SessionEvent& event) {
    return std::visit(EventText{}, event);
}

// Separates three outcomes of a block: it took the message, it left the message for others, or the
// message broke the protocol. A refusal that was answered with an error reply still counts as
// "handled".
std::string describe(const std::expected<Served, RequestError>& result) {
    if (!result) return "error " + result.error().message();
    return *result == Served::Handled ? "handled" : "not handled";
}

// --- bodies ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> text_map(std::vector<std::pair<std::string, std::optional<std::string>>> entries) {
    // A missing value becomes a CBOR null and not a missing key, so rows can tell the two cases
    // apart. The entries are a list and not a std::map, which lets a row write the same key twice
    // or fix the order of the keys.
    Writer w;
    w.map(entries.size());
    for (auto& [key, value] : entries) {
        w.key(key);
        if (value) w.text(*value);
        else w.null();
    }
    return w.take();
}

// Writes one notification into an open writer, so the same code serves a body of its own and the
// items of a snapshot array. The icon, when asked for, is that many bytes of value 1, since the
// tests look at its length and not its content.
void write_notification(Writer& w, const std::string& key, std::optional<std::size_t> icon_bytes = std::nullopt) {
    // The map announces its size up front: key, app, app_name, title and when make 5 pairs, and
    // the icon makes 6. Adding a pair without raising this number would produce a broken body.
    w.map(icon_bytes ? 6 : 5).key("key").text(key).key("app").text("app.chat").key("app_name").text("Chat");
    w.key("title").text("Hello").key("when").uint(1);
    if (icon_bytes) w.key("icon").bytes(std::vector<std::uint8_t>(*icon_bytes, 1));
}

std::vector<std::uint8_t> notification(const std::string& key, std::optional<std::size_t> icon = std::nullopt) {
    Writer w;
    write_notification(w, key, icon);
    return w.take();
}

/// "items" with `count` notifications, of which the first `invalid` have an empty key.
std::vector<std::uint8_t> snapshot(std::size_t count, std::size_t invalid = 0) {
    // The items without a key come first, which is what exposes the order of cleaning and cutting.
    // With 150 items of which 60 are invalid, cleaning first leaves 90, while keeping the first
    // 100 and then cleaning would leave 40.
    Writer w;
    w.map(1).key("items").array(count);
    for (std::size_t i = 0; i < count; ++i) write_notification(w, i < invalid ? "" : "k" + std::to_string(i));
    return w.take();
}

// Options that are not given are left out of the map, not written as null, so the PC has to fill
// in its own defaults. The numbers are 64 bits wide here so that rows can go past the accepted
// ranges.
std::vector<std::uint8_t> webcam(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> fps = {},
                                 std::optional<std::uint64_t> bitrate = {},
                                 std::optional<std::string> camera = {}) {
    Writer w;
    // Two pairs are fixed and each optional one adds one. The sum must equal the number of pairs
    // written below.
    w.map(2 + (fps ? 1 : 0) + (bitrate ? 1 : 0) + (camera ? 1 : 0));
    w.key("width").uint(width).key("height").uint(height);
    if (fps) w.key("fps").uint(*fps);
    if (bitrate) w.key("bitrate").uint(*bitrate);
    if (camera) w.key("camera").text(*camera);
    return w.take();
}

// A complete event that remote.input accepts as a request, used wherever a test needs one that
// uses up a token.
std::vector<std::uint8_t> next_slide() {
    Writer w;
    w.map(2).key("type").text("slide").key("action").text("next");
    return w.take();
}

// The body of a pointer movement. Sent as a remote.input request it is refused, while wrapped into
// a datagram it is accepted, so tests use it for both paths.
std::vector<std::uint8_t> move(double dx) {
    Writer w;
    w.map(3).key("type").text("move").key("dx").float64(dx).key("dy").float64(0);
    return w.take();
}

// A full report has six pairs, or seven with the flashlight. Volume is taken as 64 bits so that
// one row can send 300, which doesn't fit the 8-bit field and fails in decoding, as opposed to
// 101, which decodes and is then clamped.
std::vector<std::uint8_t> toggles_report(std::uint64_t volume, std::string ringer = "ring",
                                         std::optional<bool> flashlight = std::nullopt) {
    Writer w;
    w.map(flashlight ? 7 : 6).key("dnd").boolean(false).key("ringer").text(ringer);
    if (flashlight) w.key("flashlight").boolean(*flashlight);
    w.key("volume").uint(volume).key("brightness").uint(50).key("wifi").boolean(true).key("bluetooth").boolean(false);
    return w.take();
}

// The callback writes the value in whichever type a row needs. It must write exactly one item,
// because the map has already announced two pairs.
std::vector<std::uint8_t> toggle_set(std::string id, const std::function<void(Writer&)>& value) {
    Writer w;
    w.map(2).key("id").text(id).key("value");
    value(w);
    return w.take();
}

std::string many(std::size_t n, char c = 'x') { return std::string(n, c); }
// Repeats a unit of one or more bytes. Multi-byte units let rows tell limits in bytes from limits
// in characters: 22 copies of a three-byte character are 66 bytes but 22 characters.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// --- the table of handlers ----------------------------------------------------------------------

struct Case {
    // Becomes the last part of the test's name, so it may contain just letters, digits and
    // underscores and must be unique within its table.
    std::string name;
    // Runs after the session has started and before the message is sent, so a block has to read
    // capabilities and toggles when a message arrives and not when the session begins.
    std::function<void(FeatureHost&)> setup;
    // A function and not a finished message, so each test builds its own copy when it runs.
    std::function<Message()> message;
    // Compared as an exact list. An empty list states that the PC stays silent, which for many
    // rows is the point of the test.
    std::vector<std::string> replies;
    // The platform calls recorded by the fake host, in order. An empty list next to an error reply
    // shows that the message was refused before the platform was touched; an entry next to an
    // error shows that the platform itself refused.
    std::vector<std::string> calls;
    std::vector<std::string> events;
    /// The block's outcome; empty when the message reaches no block (heartbeat, unknown families).
    std::string result = "handled";
    // GoogleTest uses this to print the parameter. Without it the struct, which holds
    // std::function members, would be dumped as raw bytes.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// The test calls setup without checking it, and an empty std::function would throw when called, so
// rows that prepare nothing pass this instead.
void no_setup(FeatureHost&) {}

// Passing {} as the id makes a message without a request number; replies to it then carry no "
// re=". A missing body is different from an empty map, and several rows rely on that difference.
std::function<Message()> msg(std::string t, std::optional<std::uint64_t> id,
                             std::optional<std::vector<std::uint8_t>> b = std::nullopt) {
    // Everything is captured by copy because the returned function is called long after the
    // arguments of this call are gone.
    return [=] { return make_message(t, id, b); };
}

// Builds a setup that adds capabilities and writes the named toggles. Toggles that aren't named
// keep the host's own starting state, which rows called "NeverSwitchedOn" depend on. Other setups
// also call the result directly, as in with(...)(h), before adding a failure.
auto with(std::vector<std::string> capabilities, std::map<std::string, bool, std::less<>> toggles = {}) {
    return [=](FeatureHost& h) {
        for (const auto& c : capabilities) h.capabilities.insert(c);
        for (const auto& [name, on] : toggles) h.toggles[name] = on;
    };
}

// One test body for all the tables. Each row gets a fresh fixture, and so a fresh session and
// host, which means rows can't influence each other.
class Handlers : public Phone, public ::testing::WithParamInterface<Case> {};

// The exact comparisons also catch surplus output: one extra reply, call or event fails a row just
// as a missing one does.
TEST_P(Handlers, AnswerRecordAndAnnounce) {
    const auto& c = GetParam();
    c.setup(*node);
    send(c.message());
    std::vector<std::string> replies;
    for (const auto& m : this->replies()) replies.push_back(describe(m));
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(node->actions->calls, c.calls);
    std::vector<std::string> events;
    // Three recordings are joined in a fixed order: events, then media reports, then
    // announcements. The joined list shows order within one recording but not between them, so a
    // row mixing them says nothing about which came first.
    for (const auto& e : node->events) events.push_back(describe(e));
    for (const auto& report : node->media_reports) events.push_back(report);
    for (const auto& announced : node->announced) events.push_back(announced);
    EXPECT_EQ(events, c.events);
    if (c.result.empty()) return;
    // A fatal check, because taking the last element of an empty list on the next line would be
    // undefined behaviour.
    ASSERT_FALSE(node->results.empty()) << "no block was offered the message";
    // The last recorded outcome counts. Entries before it are not compared, so a message that
    // passes by one block and is taken by a later one still reads "handled".
    EXPECT_EQ(describe(node->results.back()), c.result);
}

// Used both as the reason the fake desktop gives and as part of the expected reply, so the row
// shows that this reason is passed on to the phone word for word.
const std::string not_available = "camera capture not supported on this device";

// Rows for notification messages. The notifications toggle is looked at before a posted body is
// decoded, so a body that is a bare number is dropped without a protocol error while the toggle is
// off. Removals are the exception to the toggle and are announced even then. A posted body that
// lacks a required field is a protocol error and gets no reply, although the message had an id.
std::vector<Case> notification_cases() {
    using F = NotificationActionFailure;
    // Grants notify.reply along with the failure. Without that capability the request would be
    // refused before the platform call, and the failure would never be reached.
    auto failing = [](F failure) {
        return [=](FeatureHost& h) {
            h.capabilities.insert("notify.reply");
            h.actions->notification_failure = failure;
        };
    };
    // Builds the action request with id 4, hence the "re=4" in the rows. Without a reply text the
    // key is left out altogether.
    auto action = [](std::optional<std::string> reply) {
        return [=] {
            std::vector<std::pair<std::string, std::optional<std::string>>> body{{"key", "k"}, {"action", "a"}};
            if (reply) body.emplace_back("reply", *reply);
            return make_message("notify.action", 4, text_map(body));
        };
    };
    // The key limit is 256 bytes inclusive: 257 is dropped silently yet still counts as handled.
    // Replies are cut by characters: 5000 two-byte characters become 4096, which the fake records
    // as 8192 bytes. A vanished notification is NOT_FOUND for an action but "ok" for a dismissal,
    // since the wanted state is already reached. The platform's own failure text, "boom", does not
    // reach the phone, which sees just "failed".
    return {
        {"PostedIsAnnounced", no_setup, msg("notify.posted", {}, notification("k1")), {}, {}, {"posted k1"}},
        {"PostedWithAChangedChat", [](auto& h) { h.chat_thread = "t1"; }, msg("notify.posted", 3, notification("k1")),
         {}, {}, {"messages t1", "posted k1"}},
        {"PostedWhileOffIgnoresEvenAMalformedBody", with({}, {{"notifications", false}}),
         msg("notify.posted", 1, body([](auto& w) { w.uint(5); })), {}, {}, {}},
        {"PostedKeyOf255Bytes", no_setup, msg("notify.posted", {}, notification(many(255))), {}, {},
         {"posted " + many(255)}},
        {"PostedKeyOf256Bytes", no_setup, msg("notify.posted", {}, notification(many(256))), {}, {},
         {"posted " + many(256)}},
        {"PostedKeyOf257BytesIsDropped", no_setup, msg("notify.posted", {}, notification(many(257))), {}, {}, {}},
        {"PostedMalformedIsAProtocolError", no_setup, msg("notify.posted", 1, text_map({{"key", "k"}})), {}, {}, {},
         "error protocol error: missing field `app`"},
        {"SnapshotOf99", no_setup, msg("notify.snapshot", {}, snapshot(99)), {}, {}, {"snapshot 99"}},
        {"SnapshotOf100", no_setup, msg("notify.snapshot", {}, snapshot(100)), {}, {}, {"snapshot 100"}},
        {"SnapshotOf101KeepsTheFirst100", no_setup, msg("notify.snapshot", {}, snapshot(101)), {}, {},
         {"snapshot 100"}},
        {"SnapshotCleansBeforeTheLimit", no_setup, msg("notify.snapshot", {}, snapshot(150, 60)), {}, {},
         {"snapshot 90"}},
        {"SnapshotEmpty", no_setup, msg("notify.snapshot", {}, snapshot(0)), {}, {}, {"snapshot 0"}},
        {"SnapshotWithABadItemAnnouncesNothing", no_setup,
         msg("notify.snapshot", {}, body([](auto& w) { w.map(1).key("items").array(1).uint(3); })), {}, {}, {},
         "error protocol error: invalid type: integer `3`, expected map"},
        {"RemovedEvenWhileOff", [](auto& h) { h.toggles["notifications"] = false; h.closed_thread = "t2"; },
         msg("notify.removed", {}, text_map({{"key", "k9"}})), {}, {}, {"messages t2", "removed k9"}},
        {"ActionWithoutTheCapability", no_setup, action(std::nullopt),
         {"error UNSUPPORTED: notification actions are not available re=4"}, {}, {}},
        {"ActionWhileOff", with({"notify.reply"}, {{"notifications", false}}), action(std::nullopt),
         {"error DENIED: notifications are off for this device re=4"}, {}, {}},
        {"ActionOnThisPcIsNotAvailable", failing({F::Kind::NotAvailable, {}}), action(std::nullopt),
         {"error UNSUPPORTED: not available re=4"}, {"action k a"}, {}},
        {"ActionOfAGoneNotification", failing({F::Kind::Gone, {}}), action(std::nullopt),
         {"error NOT_FOUND: no longer exists re=4"}, {"action k a"}, {}},
        {"DismissOfAGoneNotificationIsOk", failing({F::Kind::Gone, {}}),
         msg("notify.dismiss", 5, text_map({{"key", "k"}})), {"ok re=5"}, {"dismiss k"}, {}},
        {"ActionThatFailedIsInternal", failing({F::Kind::Failed, "boom"}), action(std::nullopt),
         {"error INTERNAL: failed re=4"}, {"action k a"}, {}},
        {"ReplyOf4095Chars", with({"notify.reply"}), action(many(4095)), {"ok re=4"}, {"action k a reply 4095"}, {}},
        {"ReplyOf4096Chars", with({"notify.reply"}), action(many(4096)), {"ok re=4"}, {"action k a reply 4096"}, {}},
        {"ReplyOf4097CharsIsCut", with({"notify.reply"}), action(many(4097)), {"ok re=4"}, {"action k a reply 4096"},
         {}},
        {"ReplyIsCutOnWholeCharacters", with({"notify.reply"}), action(repeat("\xC3\xA9", 5000)),
         {"ok re=4"}, {"action k a reply 8192"}, {}},
        {"UnservedTypeOfTheFamily", no_setup, msg("notify.reply", 7),
         {"error UNSUPPORTED: unknown message type notify.reply re=7"}, {}, {}, "not handled"},
    };
}

// Rows for clipboard writes. Here a body that can't be read is answered with BAD_MESSAGE, unlike
// the notification rows, where it becomes a protocol error without a reply. The clipboard toggle
// comes first: an empty text sent while it is off gets DENIED and not the complaint about the
// text.
std::vector<Case> clipboard_cases() {
    // The sizes are byte counts of filler text. An html size of 0 leaves the key out, and passing
    // std::nullopt as the id makes a message without a request number.
    auto clip = [](std::size_t text, std::size_t html, std::optional<std::uint64_t> id = 2) {
        return [=] {
            std::vector<std::pair<std::string, std::optional<std::string>>> body{{"text", many(text)}};
            if (html) body.emplace_back("html", many(html));
            return make_message("clip.set", id, text_map(body));
        };
    };
    const std::string bad = "error BAD_MESSAGE: clipboard text is empty or too large re=2";
    // Text and html share one limit of 524,288 bytes, inclusive: 524,000 + 288 passes and 524,000
    // + 289 is refused. Html alone is not enough, as the text must be present and not empty. A
    // platform that refuses and one that throws look the same to the phone, and in both cases no
    // event follows. When the history takes the text, its event comes before the received event.
    return {
        {"TextIsWritten", no_setup, clip(5, 0), {"ok re=2"}, {"clipboard 5"}, {"clipboard received"}},
        {"HistoryTakesIt", [](auto& h) { h.history_on = true; }, clip(5, 0), {"ok re=2"}, {"clipboard 5"},
         {"clipboard history", "clipboard received"}},
        {"TotalOneUnderTheLimit", no_setup, clip(524'000, 287), {"ok re=2"}, {"clipboard 524000 html"},
         {"clipboard received"}},
        {"TotalAtTheLimit", no_setup, clip(524'000, 288), {"ok re=2"}, {"clipboard 524000 html"},
         {"clipboard received"}},
        {"TotalOneOverTheLimit", no_setup, clip(524'000, 289), {bad}, {}, {}},
        {"EmptyTextWithHtml", no_setup, clip(0, 10), {bad}, {}, {}},
        {"TextMissing", no_setup, msg("clip.set", 2, text_map({{"html", "x"}})), {bad}, {}, {}},
        {"TextTwice", no_setup, msg("clip.set", 2, text_map({{"text", "a"}, {"text", "b"}})), {bad}, {}, {}},
        {"TextAsANumber", no_setup, msg("clip.set", 2, body([](auto& w) { w.map(1).key("text").uint(1); })), {bad},
         {}, {}},
        {"NullHtmlIsAbsent", no_setup, msg("clip.set", 2, text_map({{"text", "a"}, {"html", std::nullopt}})),
         {"ok re=2"}, {"clipboard 1"}, {"clipboard received"}},
        {"OffBeforeTheBodyCheck", with({}, {{"clipboard", false}}), clip(0, 0),
         {"error DENIED: the clipboard is off for this device re=2"}, {}, {}},
        {"PcCannotWrite", [](auto& h) { h.actions->refusal = "no clipboard"; }, clip(3, 0),
         {"error INTERNAL: can't write the clipboard re=2"}, {"clipboard 3"}, {}},
        {"WriterCrashed", [](auto& h) { h.actions->throw_instead = true; }, clip(3, 0),
         {"error INTERNAL: can't write the clipboard re=2"}, {"clipboard 3"}, {}},
        {"AnsweredWithoutAnId", no_setup, clip(3, 0, std::nullopt), {"ok"}, {"clipboard 3"}, {"clipboard received"}},
        {"ImageTypeIsNotServedHere", no_setup, msg("clip.image", 6),
         {"error UNSUPPORTED: unknown message type clip.image re=6"}, {}, {}, "not handled"},
    };
}

// Rows for contacts and text messages, two families with separate toggles: "contacts" for the one
// and "messages" for the other. Change notices from the phone need the matching capability and
// toggle, and are dropped without an answer when either is missing. Requests are answered instead,
// with DENIED or UNSUPPORTED.
std::vector<Case> contacts_cases() {
    // The toggle is checked before the capability: contacts.list without the capability gets
    // DENIED when contacts are off and UNSUPPORTED when they aren't. Unknown keys in a change
    // notice are ignored, but a body that is a number is a protocol error. A null thread counts as
    // no thread and reads "messages -". A capability's name, such as contacts.show, is not a
    // message type and stays unhandled.
    return {
        {"ContactsChanged", with({"contacts.show"}), msg("contacts.changed", 1, text_map({{"any", "x"}})), {}, {},
         {"contacts"}},
        {"ContactsChangedWhileOff", with({"contacts.show"}, {{"contacts", false}}), msg("contacts.changed", {}), {},
         {}, {}},
        {"ContactsChangedWithoutTheRole", no_setup, msg("contacts.changed", {}), {}, {}, {}},
        {"ContactsChangedWithANumberBody", with({"contacts.show"}),
         msg("contacts.changed", {}, body([](auto& w) { w.uint(4); })), {}, {}, {},
         "error protocol error: contacts.changed: invalid type: integer `4`, expected map"},
        {"SmsChangedWithoutThread", with({"sms.show"}), msg("sms.changed", {}, text_map({{"thread", std::nullopt}})),
         {}, {}, {"messages -"}},
        {"SmsChangedWithThread", with({"sms.show"}), msg("sms.changed", {}, text_map({{"thread", "t7"}})), {}, {},
         {"messages t7"}},
        {"SmsChangedWithANumberThread", with({"sms.show"}),
         msg("sms.changed", {}, body([](auto& w) { w.map(1).key("thread").uint(5); })), {}, {}, {},
         "error protocol error: sms.changed: invalid type: integer `5`, expected str"},
        {"ContactsListIsRefusedByThePhoneRole", no_setup, msg("contacts.list", 3),
         {"error UNSUPPORTED: this device has no contacts re=3"}, {}, {}},
        {"ContactsListWhileOff", with({}, {{"contacts", false}}), msg("contacts.list", 3),
         {"error DENIED: contacts are off for this device re=3"}, {}, {}},
        {"SmsSendIsRefusedByThePhoneRole", no_setup, msg("sms.send", 8),
         {"error UNSUPPORTED: this device doesn't send texts re=8"}, {}, {}},
        {"SmsPartWhileOff", with({}, {{"messages", false}}), msg("sms.part", 8),
         {"error DENIED: messages are off for this device re=8"}, {}, {}},
        {"CapabilityNameIsNoType", no_setup, msg("contacts.show", 2),
         {"error UNSUPPORTED: unknown message type contacts.show re=2"}, {}, {}, "not handled"},
    };
}

// A "call.state" body: the pairs in order, each value written by its writer.
std::optional<std::vector<std::uint8_t>> call_body(
    std::vector<std::pair<std::string, std::function<void(Writer&)>>> pairs) {
    // The size comes from the list itself, so a row can repeat a key and still send a well-formed
    // map. That is how the duplicate id reaches the decoder.
    Writer w;
    w.map(pairs.size());
    for (auto& [key, value] : pairs) {
        w.key(key);
        value(w);
    }
    return w.take();
}
// This and the two helpers below return a function that writes one value, so call_body can mix
// texts, flags and nulls in a single list. The text is captured by copy and outlives the call.
std::function<void(Writer&)> txt(std::string text) { return [text](Writer& w) { w.text(text); }; }
std::function<void(Writer&)> flag(bool on) { return [on](Writer& w) { w.boolean(on); }; }
// Writes an explicit null. It exists to test that a null is taken as absent for some fields and
// refused for others.
std::function<void(Writer&)> nil() { return [](Writer& w) { w.null(); }; }

// Rows for call reports and call requests. Reports from the phone need call.show and the calls
// toggle, and are never answered. Requests such as call.action or call.dial are answered, except
// when the body can't be decoded, which is a protocol error without a reply.
std::vector<Case> calls_cases() {
    const auto shows = with({"call.show"});
    // The smallest body that is accepted: an id and a state. Rows add one field to it, so a
    // failure can be traced to that field.
    const auto ringing = [](std::string id) {
        return std::vector<std::pair<std::string, std::function<void(Writer&)>>>{{"id", txt(id)},
                                                                                 {"state", txt("ringing")}};
    };
    // Takes the list by value and returns the extended copy, which lets calls be nested to add
    // several fields without touching the base list.
    auto plus = [](auto pairs, std::string key, std::function<void(Writer&)> value) {
        pairs.emplace_back(std::move(key), std::move(value));
        return pairs;
    };
    // Left-out fields default to incoming and not missed. Null number, since and controls count as
    // absent, but a null incoming is malformed. Reports that decode but break a rule are dropped
    // silently: "Ringing" with a capital, an id of 65 bytes, a number of 257 bytes (256 is kept),
    // or a photo of 65,537 bytes, one more than 64 KiB. For call.action without call.control,
    // known and unknown words get the same refusal. With it, unknown words are named as such, a
    // tone also needs call.incall, and a tone must be a single digit.
    return {
        {"RingingWithDefaults", shows, msg("call.state", {}, call_body(ringing("c1"))), {}, {}, {"call c1 ringing in"}},
        {"ActiveWithEverything", shows,
         msg("call.state", {},
             call_body({{"id", txt("c2")},
                        {"state", txt("active")},
                        {"incoming", flag(false)},
                        {"number", txt("+15550100")},
                        {"since", [](Writer& w) { w.uint(1700000000000); }},
                        {"controls", [](Writer& w) { w.map(2).key("muted").boolean(true).key("can_hold").boolean(true); }},
                        {"extra", txt("ignored")}})),
         {}, {}, {"call c2 active out number=+15550100 since=1700000000000 controls=m--c"}},
        {"EndedMissed", shows,
         msg("call.state", {}, call_body({{"id", txt("c3")}, {"state", txt("ended")}, {"missed", flag(true)}})), {}, {},
         {"call c3 ended in missed"}},
        {"NullTextsAndControlsReadAsAbsent", shows,
         msg("call.state", {},
             call_body(plus(plus(plus(ringing("c4"), "number", nil()), "controls", nil()), "since", nil()))),
         {}, {}, {"call c4 ringing in"}},
        {"EmptyControlsMapIsAllFalse", shows, msg("call.state", {}, call_body(plus(ringing("c5"), "controls",
                                                                               [](Writer& w) { w.map(0); }))),
         {}, {}, {"call c5 ringing in controls=----"}},
        {"NullIncomingIsMalformed", shows, msg("call.state", {}, call_body(plus(ringing("c6"), "incoming", nil()))),
         {}, {}, {}, "error protocol error: call.state: invalid type: null, expected bool"},
        {"RepeatedIdIsMalformed", shows, msg("call.state", {}, call_body(plus(ringing("c7"), "id", txt("c8")))), {},
         {}, {}, "error protocol error: call.state: duplicate field `id`"},
        {"CapitalStateIsDropped", shows,
         msg("call.state", {}, call_body({{"id", txt("c9")}, {"state", txt("Ringing")}})), {}, {}, {}},
        {"LongIdIsDropped", shows, msg("call.state", {}, call_body(ringing(many(65)))), {}, {}, {}},
        {"NumberOf256BytesIsKept", shows,
         msg("call.state", {}, call_body(plus(ringing("n"), "number", txt(many(256, '1'))))), {}, {},
         {"call n ringing in number=" + many(256, '1')}},
        {"NumberOf257BytesIsDropped", shows,
         msg("call.state", {}, call_body(plus(ringing("n"), "number", txt(many(257, '1'))))), {}, {}, {}},
        {"PhotoOver64KiBIsDropped", shows,
         msg("call.state", {},
             call_body(plus(ringing("p"), "photo", [](Writer& w) { w.bytes(std::vector<std::uint8_t>(65537)); }))),
         {}, {}, {}},
        {"WithoutTheRoleNothingIsRaised", no_setup, msg("call.state", {}, call_body(ringing("c1"))), {}, {}, {}},
        {"CallsOffNothingIsRaised", with({"call.show"}, {{"calls", false}}),
         msg("call.state", {}, call_body(ringing("c1"))), {}, {}, {}},
        {"LogChanged", shows, msg("call.log.changed", {}, text_map({{"any", "x"}})), {}, {}, {"call log"}},
        {"LogChangedWithoutBody", shows, msg("call.log.changed", {}), {}, {}, {"call log"}},
        {"LogChangedWhileOff", with({"call.show"}, {{"calls", false}}), msg("call.log.changed", {}), {}, {}, {}},
        {"ActionIsRefusedByAComputer", no_setup,
         msg("call.action", 4, text_map({{"id", "c1"}, {"action", "answer"}})),
         {"error UNSUPPORTED: this phone doesn't take that call action re=4"}, {}, {}},
        {"UnknownActionIsRefusedTheSameByAComputer", no_setup,
         msg("call.action", 4, text_map({{"id", "c1"}, {"action", "fly"}})),
         {"error UNSUPPORTED: this phone doesn't take that call action re=4"}, {}, {}},
        {"ActionWhileOff", with({}, {{"calls", false}}),
         msg("call.action", 4, text_map({{"id", "c1"}, {"action", "answer"}})),
         {"error DENIED: calls are off for this device re=4"}, {}, {}},
        {"ActionWithoutIdHasNoReply", no_setup, msg("call.action", 4, text_map({{"action", "answer"}})), {}, {}, {},
         "error protocol error: call.action: missing field `id`"},
        {"UnknownWordWithControl", with({"call.control"}),
         msg("call.action", 4, text_map({{"id", "c1"}, {"action", "fly"}})),
         {"error UNSUPPORTED: unknown action re=4"}, {}, {}},
        {"DtmfNeedsInCallControl", with({"call.control"}),
         msg("call.action", 4, text_map({{"id", "c1"}, {"action", "dtmf"}, {"digit", "#"}})),
         {"error UNSUPPORTED: this phone doesn't take that call action re=4"}, {}, {}},
        {"DtmfOfTwoDigitsIsUnknown", with({"call.control", "call.incall"}),
         msg("call.action", 4, text_map({{"id", "c1"}, {"action", "dtmf"}, {"digit", "12"}})),
         {"error UNSUPPORTED: unknown action re=4"}, {}, {}},
        {"NoCurrentCall", with({"call.control"}),
         msg("call.action", 4, text_map({{"id", "c1"}, {"action", "decline"}})),
         {"error NOT_FOUND: no such call re=4"}, {}, {}},
        {"LogIsRefusedByAComputer", no_setup, msg("call.log", 5),
         {"error UNSUPPORTED: this phone doesn't share recent calls re=5"}, {}, {}},
        {"SimsAreRefusedByAComputer", no_setup, msg("call.sims", 5),
         {"error UNSUPPORTED: this phone doesn't list its SIMs re=5"}, {}, {}},
        {"DialIsRefusedByAComputer", no_setup, msg("call.dial", 5, text_map({{"number", "1"}})),
         {"error UNSUPPORTED: this phone doesn't place calls re=5"}, {}, {}},
        {"DialWhileOff", with({}, {{"calls", false}}), msg("call.dial", 5),
         {"error DENIED: calls are off for this device re=5"}, {}, {}},
        {"OtherCallTypeIsNotHandled", no_setup, msg("call.answer", 6),
         {"error UNSUPPORTED: unknown message type call.answer re=6"}, {}, {}, "not handled"},
    };
}

// Rows for the camera and microphone streams. Start requests are answered even without an id,
// while a stop is answered just when it has one, and a keyframe request is not answered even then.
std::vector<Case> webcam_mic_cases() {
    const std::string invalid = "error BAD_MESSAGE: invalid webcam options re=1";
    // Marks a start whose options were accepted. The options are checked before the capability, so
    // on a host without camera.stream an option inside its range ends in this reply and one
    // outside it in the invalid reply. No stream has to be started to test a limit.
    const std::string no_camera = "error UNSUPPORTED: this device doesn't stream a camera re=1";
    // Request id 1 is fixed here because both shared reply texts end in "re=1".
    auto start = [](std::vector<std::uint8_t> b) { return msg("webcam.start", 1, std::move(b)); };
    // Each limit is tested on both sides: width 320 to 3840, height 240 to 2160, 1 to 60 frames
    // per second and a bitrate of 100,000 to 50,000,000. Camera names must match in case. The
    // webcam toggle is checked before the options, so a 1x1 request gets DENIED while it is off.
    // Stopping the microphone raises "mic off" when no stream is registered; with a registered one
    // the block raises nothing itself.
    return {
        {"StartOnThisPc", no_setup, start(webcam(1280, 720)), {no_camera}, {}, {}},
        {"StartWithTheCapability", with({"camera.stream"}), start(webcam(1280, 720)), {"webcam.ok re=1"},
         {"start_webcam"}, {}},
        {"StartThePcRefuses", [](auto& h) { h.capabilities.insert("camera.stream"); h.actions->refusal = "no"; },
         start(webcam(1280, 720)), {"error INTERNAL: the phone couldn't start the webcam re=1"}, {"start_webcam"},
         {}},
        {"Width319", no_setup, start(webcam(319, 720)), {invalid}, {}, {}},
        {"Width320", no_setup, start(webcam(320, 720)), {no_camera}, {}, {}},
        {"Width3840", no_setup, start(webcam(3840, 720)), {no_camera}, {}, {}},
        {"Width3841", no_setup, start(webcam(3841, 720)), {invalid}, {}, {}},
        {"Height239", no_setup, start(webcam(640, 239)), {invalid}, {}, {}},
        {"Height240", no_setup, start(webcam(640, 240)), {no_camera}, {}, {}},
        {"Height2160", no_setup, start(webcam(640, 2160)), {no_camera}, {}, {}},
        {"Height2161", no_setup, start(webcam(640, 2161)), {invalid}, {}, {}},
        {"Fps0", no_setup, start(webcam(640, 480, 0)), {invalid}, {}, {}},
        {"Fps1", no_setup, start(webcam(640, 480, 1)), {no_camera}, {}, {}},
        {"Fps60", no_setup, start(webcam(640, 480, 60)), {no_camera}, {}, {}},
        {"Fps61", no_setup, start(webcam(640, 480, 61)), {invalid}, {}, {}},
        {"Bitrate99999", no_setup, start(webcam(640, 480, {}, 99'999)), {invalid}, {}, {}},
        {"Bitrate100000", no_setup, start(webcam(640, 480, {}, 100'000)), {no_camera}, {}, {}},
        {"Bitrate50000000", no_setup, start(webcam(640, 480, {}, 50'000'000)), {no_camera}, {}, {}},
        {"Bitrate50000001", no_setup, start(webcam(640, 480, {}, 50'000'001)), {invalid}, {}, {}},
        {"CameraFront", no_setup, start(webcam(640, 480, {}, {}, "front")), {no_camera}, {}, {}},
        {"CameraInOtherCase", no_setup, start(webcam(640, 480, {}, {}, "Back")), {invalid}, {}, {}},
        {"OffBeforeTheOptions", with({}, {{"webcam", false}}), start(webcam(1, 1)),
         {"error DENIED: webcam is off for this device re=1"}, {}, {}},
        {"StartWithoutBody", no_setup, msg("webcam.start", 1), {}, {}, {},
         "error protocol error: webcam.start: missing field `width`"},
        {"StopWithoutIdIsUnanswered", no_setup, msg("webcam.stop", {}), {}, {"stop_webcam"}, {}},
        {"StopWithId", no_setup, msg("webcam.stop", 2), {"ok re=2"}, {"stop_webcam"}, {}},
        {"KeyframeIsNeverAnswered", no_setup, msg("webcam.keyframe", 2), {}, {"webcam_keyframe"}, {}},
        {"MicStartOff", with({"mic.stream"}, {{"mic", false}}), msg("mic.start", 1),
         {"error DENIED: the microphone is off for this device re=1"}, {}, {}},
        {"MicStartOnThisPc", no_setup, msg("mic.start", 1),
         {"error UNSUPPORTED: this device doesn't stream its microphone re=1"}, {}, {}},
        {"MicStartWithTheCapability", with({"mic.stream"}), msg("mic.start", 1), {"ok re=1"}, {"start_mic"}, {}},
        {"MicStartThePcRefuses", [](auto& h) { h.capabilities.insert("mic.stream"); h.actions->refusal = "no"; },
         msg("mic.start", {}), {"error INTERNAL: the phone couldn't ask"}, {"start_mic"}, {}},
        {"MicStopWithoutAStreamStillAnnouncesTheEnd", no_setup, msg("mic.stop", 3), {"ok re=3"}, {"stop_mic"},
         {"mic off"}},
        {"MicStopOfARegisteredStream", [](auto& h) { h.mic_registered = true; }, msg("mic.stop", {}), {},
         {"stop_mic"}, {}},
        {"WebcamOkIsNoRequest", no_setup, msg("webcam.ok", 4),
         {"error UNSUPPORTED: unknown message type webcam.ok re=4"}, {}, {}, "not handled"},
    };
}

// Rows for taking a photo or scan on request. Answers are matched by the request_id in their
// bodies, so they carry no " re=" although the requests have a message id. A refusal is sent as a
// camera.capture.cancel with a reason and not as an error message.
std::vector<Case> capture_cases() {
    // The mode is a plain text so that a row can send a word that doesn't exist.
    auto request = [](std::string id, std::string mode = "photo") {
        return msg("camera.capture.request", 1, text_map({{"request_id", id}, {"mode", mode}}));
    };
    const std::string invalid = "error protocol error: invalid continuity camera request_id";
    // 22 characters of three bytes each make 66 bytes. The id is refused, which shows that the
    // limit of 64 counts bytes and not characters.
    const std::string three_byte = repeat("\xE2\x82\xAC", 22);
    // An id must have 1 to 64 bytes and no control characters, including the two-byte next-line
    // character. Breaking this is a protocol error, with no reply and no call to the desktop. The
    // capture event is raised after a start that worked, so the row the desktop refuses lists the
    // call but no event. In a cancel, a null reason and a missing one are the same. An incoming
    // "ok" has its id checked and causes nothing further.
    return {
        {"RequestTheDesktopRefuses", [=](auto& h) { h.actions->refusal = not_available; }, request("r1"),
         {"camera.capture.cancel request_id=r1 reason=" + not_available}, {"start_capture r1 photo"}, {}},
        {"RequestWhilePhotosAreOff", with({}, {{"photos", false}}), request("r1"),
         {"camera.capture.cancel request_id=r1 reason=photos sharing is turned off"}, {}, {}},
        {"RequestStarted", no_setup, request("r2", "scan"), {"camera.capture.ok request_id=r2"},
         {"start_capture r2 scan"}, {"capture r2 scan"}},
        {"IdOf64Bytes", no_setup, request(many(64)), {"camera.capture.ok request_id=" + many(64)},
         {"start_capture " + many(64) + " photo"}, {"capture " + many(64) + " photo"}},
        {"IdOf65Bytes", no_setup, request(many(65)), {}, {}, {}, invalid},
        {"EmptyId", no_setup, request(""), {}, {}, {}, invalid},
        {"IdWithATab", no_setup, request("a\tb"), {}, {}, {}, invalid},
        {"IdWithNextLine", no_setup, request("a\xC2\x85"), {}, {}, {}, invalid},
        {"IdOf22CharactersIn66Bytes", no_setup, request(three_byte), {}, {}, {}, invalid},
        {"UnknownMode", no_setup, request("r1", "video"), {}, {}, {},
         "error protocol error: invalid type: video, expected \"photo\" or \"scan\""},
        {"CancelWithoutReason", no_setup, msg("camera.capture.cancel", {}, text_map({{"request_id", "r3"}})), {},
         {"cancel_capture r3"}, {"capture cancelled r3 -"}},
        {"CancelWithNullReason", no_setup,
         msg("camera.capture.cancel", {}, text_map({{"request_id", "r3"}, {"reason", std::nullopt}})), {},
         {"cancel_capture r3"}, {"capture cancelled r3 -"}},
        {"CancelWithReason", no_setup,
         msg("camera.capture.cancel", {}, text_map({{"request_id", "r3"}, {"reason", "busy"}})), {},
         {"cancel_capture r3"}, {"capture cancelled r3 busy"}},
        {"OkIsOnlyChecked", no_setup, msg("camera.capture.ok", {}, text_map({{"request_id", "r4"}})), {}, {}, {}},
        {"OtherTypeOfTheFamily", no_setup, msg("camera.capture.result", 9),
         {"error UNSUPPORTED: unknown message type camera.capture.result re=9"}, {}, {}, "not handled"},
    };
}

// Rows for remote control of this PC, which stays denied until its toggle has been switched on.
// The denial also raises a prompt event, so the PC can offer to switch it on.
std::vector<Case> remote_cases() {
    // The toggle has to be set explicitly in rows that expect success, since the host starts with
    // it off.
    const auto on = std::map<std::string, bool, std::less<>>{{"remote_input", true}};
    // Either input.inject or deck.actions is enough for remote.check, but remote.input needs
    // input.inject. Permission comes before validity: a movement, refused as a request in itself,
    // gets DENIED and a prompt when the toggle is off. A platform refusal is passed on in its own
    // words ("no display"), while a thrown exception becomes the fixed "input task failed".
    return {
        {"CheckNeverSwitchedOnPrompts", with({"input.inject"}), msg("remote.check", 1),
         {"error DENIED: remote input is turned off for this device re=1"}, {}, {"remote prompt"}},
        {"CheckWithDeckActionsOnly", with({"deck.actions"}, on), msg("remote.check", 1), {"ok re=1"}, {}, {}},
        {"InputWithDeckActionsOnly", with({"deck.actions"}, on), msg("remote.input", 1, next_slide()),
         {"error UNSUPPORTED: remote input is not supported here re=1"}, {}, {}},
        {"InputIsApplied", with({"input.inject"}, on), msg("remote.input", 1, next_slide()), {"ok re=1"},
         {"remote_input"}, {}},
        {"InputWithoutIdIsAnswered", with({"input.inject"}, on), msg("remote.input", {}, next_slide()), {"ok"},
         {"remote_input"}, {}},
        {"MoveIsNotARequest", with({"input.inject"}, on), msg("remote.input", 1, move(1)),
         {"error BAD_MESSAGE: invalid remote input re=1"}, {}, {}},
        {"Undecodable", with({"input.inject"}, on), msg("remote.input", 1, text_map({{"type", "jump"}})),
         {"error BAD_MESSAGE: invalid remote input re=1"}, {}, {}},
        {"PermissionBeforeValidity", with({"input.inject"}), msg("remote.input", 1, move(1)),
         {"error DENIED: remote input is turned off for this device re=1"}, {}, {"remote prompt"}},
        {"PcRefuses", [=](auto& h) { with({"input.inject"}, on)(h); h.actions->refusal = "no display"; },
         msg("remote.input", 1, next_slide()), {"error INTERNAL: no display re=1"}, {"remote_input"}, {}},
        {"InputTaskCrashed", [=](auto& h) { with({"input.inject"}, on)(h); h.actions->throw_instead = true; },
         msg("remote.input", 1, next_slide()), {"error INTERNAL: input task failed re=1"}, {"remote_input"}, {}},
        {"OtherTypeOfTheFamily", no_setup, msg("remote.mouse", 2),
         {"error UNSUPPORTED: unknown message type remote.mouse re=2"}, {}, {}, "not handled"},
    };
}

// Rows for phone toggles in both directions: a report from the phone, which is stored and
// announced, and a request to set one, which is answered. A report is more forgiving than a
// request: volume 101 is clamped to 100 in the first and refused in the second.
std::vector<Case> toggle_cases() {
    // Uses request id 5, which both shared reply texts below repeat.
    auto set = [](std::string id, const std::function<void(Writer&)>& value) {
        return msg("phone.toggle.set", 5, toggle_set(std::move(id), value));
    };
    const std::string invalid = "error BAD_MESSAGE: invalid toggle or value re=5";
    const std::string unavailable = "error UNSUPPORTED: this toggle is not available re=5";
    // Range and type of the value are checked against the toggle named by the id, so a bool for
    // the volume is invalid. A value that fits no allowed form, such as a float, already fails in
    // decoding and gets no reply. A report with an unknown ringer word is dropped whole, not in
    // part. Silent mode needs both toggles.ringer and toggles.dnd.
    return {
        {"ReportIsStoredAndAnnounced", no_setup, msg("phone.toggles", {}, toggles_report(40, "ring", true)), {}, {},
         {"toggles volume=40 flashlight=on"}},
        {"ReportVolume100", no_setup, msg("phone.toggles", {}, toggles_report(100)), {}, {},
         {"toggles volume=100 flashlight=-"}},
        {"ReportVolume101IsClamped", no_setup, msg("phone.toggles", {}, toggles_report(101)), {}, {},
         {"toggles volume=100 flashlight=-"}},
        {"ReportVolume300FailsDecoding", no_setup, msg("phone.toggles", {}, toggles_report(300)), {}, {}, {},
         "error protocol error: invalid type: integer `300`, expected u8"},
        {"ReportWithUnknownRingerIsDropped", no_setup, msg("phone.toggles", {}, toggles_report(10, "loud")), {}, {},
         {}},
        {"ReportWhileOff", with({}, {{"toggles", false}}), msg("phone.toggles", {}, toggles_report(10)), {}, {}, {}},
        {"SetVolume100", with({"toggles.volume"}), set("volume", [](auto& w) { w.uint(100); }), {"ok re=5"},
         {"set_toggle volume"}, {}},
        {"SetVolume101", with({"toggles.volume"}), set("volume", [](auto& w) { w.uint(101); }), {invalid}, {}, {}},
        {"SetVolumeToABool", with({"toggles.volume"}), set("volume", [](auto& w) { w.boolean(true); }), {invalid}, {},
         {}},
        {"SetDndOnThisPc", no_setup, set("dnd", [](auto& w) { w.boolean(true); }), {unavailable}, {}, {}},
        {"SetWhileOff", with({"toggles.dnd"}, {{"toggles", false}}), set("dnd", [](auto& w) { w.boolean(true); }),
         {"error DENIED: toggles are off for this device re=5"}, {}, {}},
        {"SilentRingerNeedsDnd", with({"toggles.ringer"}), set("ringer", [](auto& w) { w.text("silent"); }),
         {unavailable}, {}, {}},
        {"SilentRingerWithDnd", with({"toggles.ringer", "toggles.dnd"}),
         set("ringer", [](auto& w) { w.text("silent"); }), {"ok re=5"}, {"set_toggle ringer"}, {}},
        {"FlashlightThisDeviceDoesNotHave",
         [](auto& h) {
             h.capabilities.insert("toggles.flashlight");
             // The capability is granted but the device's own state reports no flashlight. The row
             // shows that the capability alone is not enough.
             h.own_toggles = protocol::PhoneToggles{};
         },
         set("flashlight", [](auto& w) { w.boolean(true); }), {unavailable}, {}, {}},
        {"SetFails", [](auto& h) { h.capabilities.insert("toggles.dnd"); h.actions->refusal = "stuck"; },
         set("dnd", [](auto& w) { w.boolean(true); }), {"error INTERNAL: failed re=5"}, {"set_toggle dnd"}, {}},
        {"SetWithAFloatValue", no_setup, set("volume", [](auto& w) { w.float64(1.5); }), {}, {}, {},
         "error protocol error: value fits no form of PhoneToggleValue"},
    };
}

// The callback must write exactly one value for the announced "tile" key.
std::vector<std::uint8_t> press(const std::function<void(Writer&)>& tile) {
    Writer w;
    w.map(1).key("tile");
    tile(w);
    return w.take();
}

// Has two levels of absence. An empty optional leaves the key out, while a callback that writes
// null keeps the key with a null value. The rows "NeitherKey" and "NullMute" test these two
// separately.
std::vector<std::uint8_t> audio_set(std::optional<std::function<void(Writer&)>> volume,
                                    std::optional<std::function<void(Writer&)>> muted) {
    Writer w;
    w.map((volume ? 1 : 0) + (muted ? 1 : 0));
    // The key is written first, as part of evaluating the argument, and the callback then writes
    // the value behind it.
    if (volume) (*volume)(w.key("volume"));
    if (muted) (*muted)(w.key("muted"));
    return w.take();
}

// Rows for deck tiles and for the PC's volume, which one block serves. Pressing a tile needs
// deck.actions and the remote_input toggle, and a tile that runs a command needs the commands
// toggle as well. An id must be well formed before it is looked up, so a bad id gives BAD_MESSAGE
// and an unknown one NOT_FOUND.
std::vector<Case> deck_cases() {
    // By default remote input is on. Passing {} leaves the toggle untouched, which is how a row
    // gets the prompt for a phone that was never allowed.
    const auto deck_on = [](std::map<std::string, bool, std::less<>> toggles = {{"remote_input", true}}) {
        return [=](FeatureHost& h) {
            with({"deck.actions"}, toggles)(h);
            // Replaces the whole tile map, so a row that adds its own tile has to do so after
            // calling this setup.
            h.deck_tiles = {{"lock", "lock_pc"}, {"cmd", "run_command"}};
        };
    };
    auto tap = [](std::string tile) { return msg("deck.press", 4, press([=](Writer& w) { w.text(tile); })); };
    const std::string bad_id = "error BAD_MESSAGE: invalid tile ID re=4";
    // Wrapped in std::function by hand, because the argument of audio is an optional of that type
    // and a bare lambda would need one conversion too many to be deduced here.
    auto volume = [](std::uint64_t v) { return std::function<void(Writer&)>([=](Writer& w) { w.uint(v); }); };
    auto muted = [](bool m) { return std::function<void(Writer&)>([=](Writer& w) { w.boolean(m); }); };
    // Writes a null behind the key, to show that a null mute doesn't count as a mute.
    auto null = std::function<void(Writer&)>([](Writer& w) { w.null(); });
    auto audio = [](std::optional<std::function<void(Writer&)>> v, std::optional<std::function<void(Writer&)>> m) {
        return msg("pc.audio.set", 6, audio_set(std::move(v), std::move(m)));
    };
    // For bodies that decode but ask for something not allowed. The text below is for bodies that
    // don't decode: 256 and -1 don't fit the 8-bit volume, while 101, 199 and 202 fit and are then
    // refused by value.
    const std::string bad_volume = "error BAD_MESSAGE: invalid volume or mute re=6";
    const std::string bad_body = "error BAD_MESSAGE: invalid pc.audio.set body re=6";
    // Volumes 0 to 100 are levels; 200 stops and 201 starts the audio stream. Stopping passes with
    // pc_actions, media and remote_input all off, so it can't be blocked. Starting needs the media
    // toggle. As soon as a mute is sent along, the pc_actions gate applies instead, and is checked
    // before the values. That gate also opens when remote_input is on. A tile id may have 64 bytes
    // of letters, digits, "-", "." and "_": 60 filler bytes plus "A-._" is the longest that
    // passes.
    return {
        {"PressRunsTheTile", deck_on(), tap("lock"), {"ok re=4"}, {"run_tile lock lock_pc"}, {}},
        {"PressOfA64ByteMixedId", [=](auto& h) { deck_on()(h); h.deck_tiles[many(60) + "A-._"] = "lock_pc"; },
         tap(many(60) + "A-._"), {"ok re=4"}, {"run_tile " + many(60) + "A-._ lock_pc"}, {}},
        {"PressEmptyId", deck_on(), tap(""), {bad_id}, {}, {}},
        {"Press65ByteId", deck_on(), tap(many(65)), {bad_id}, {}, {}},
        {"PressIdWithASpace", deck_on(), tap("lo ck"), {bad_id}, {}, {}},
        {"PressIdWithANonAsciiLetter", deck_on(), tap("l\xC3\xB6" "ck"), {bad_id}, {}, {}},
        {"PressWithoutDeckActions", with({}, {{"remote_input", true}}), tap("lock"),
         {"error UNSUPPORTED: deck actions are not supported here re=4"}, {}, {}},
        {"PressNeverSwitchedOnPrompts", deck_on({}), tap("lock"),
         {"error DENIED: remote input is turned off for this device re=4"}, {}, {"remote prompt"}},
        {"PressUnknownTile", deck_on(), tap("reboot"), {"error NOT_FOUND: unknown tile re=4"}, {}, {}},
        {"CommandTileNeedsCommands", deck_on(), tap("cmd"),
         {"error DENIED: commands are turned off for this device re=4"}, {}, {}},
        {"CommandTileWithCommandsOn", deck_on({{"remote_input", true}, {"commands", true}}), tap("cmd"), {"ok re=4"},
         {"run_tile cmd run_command"}, {}},
        {"PcSideFails", [=](auto& h) { deck_on()(h); h.actions->refusal = "no session bus"; }, tap("lock"),
         {"error INTERNAL: failed re=4"}, {"run_tile lock lock_pc"}, {}},
        {"PressWithoutBody", deck_on(), msg("deck.press", 4), {}, {}, {},
         "error protocol error: deck.press: missing field `tile`"},
        {"OtherDeckType", deck_on(), msg("deck.flip", 4), {"error UNSUPPORTED: unknown message type deck.flip re=4"},
         {}, {}, "not handled"},
        {"Volume100", with({"pc.audio"}), audio(volume(100), {}), {"ok re=6"}, {"pc_audio 100 -"}, {}},
        {"Volume101", with({"pc.audio"}), audio(volume(101), {}), {bad_volume}, {}, {}},
        {"Volume199", with({"pc.audio"}), audio(volume(199), {}), {bad_volume}, {}, {}},
        {"Volume202", with({"pc.audio"}), audio(volume(202), {}), {bad_volume}, {}, {}},
        {"Volume256", with({"pc.audio"}), audio(volume(256), {}), {bad_body}, {}, {}},
        {"VolumeNegative", with({"pc.audio"}),
         audio(std::function<void(Writer&)>([](Writer& w) { w.integer(-1); }), {}), {bad_body}, {}, {}},
        {"NeitherKey", with({"pc.audio"}), audio({}, {}), {bad_volume}, {}, {}},
        {"NullMute", with({"pc.audio"}), audio({}, null), {bad_volume}, {}, {}},
        {"StreamVolumeWithMute", with({"pc.audio"}), audio(volume(150), muted(true)), {bad_volume}, {}, {}},
        {"NoAudioCapability", no_setup, audio(volume(10), {}),
         {"error UNSUPPORTED: PC audio control is not supported here re=6"}, {}, {}},
        {"StopStreamPassesEveryToggle",
         with({"pc.audio"}, {{"pc_actions", false}, {"media", false}, {"remote_input", false}}), audio(volume(200), {}),
         {"ok re=6"}, {"pc_audio 200 -"}, {}},
        {"StartStreamWithMediaOff", with({"pc.audio"}, {{"media", false}}), audio(volume(201), {}),
         {"error DENIED: media is turned off for this device re=6"}, {}, {}},
        {"StartStreamWithMuteUsesThePcActionsGate", with({"pc.audio"}, {{"media", false}, {"pc_actions", false}}),
         audio(volume(201), muted(true)), {"error DENIED: PC actions are turned off for this device re=6"}, {}, {}},
        {"PcActionsOffButRemoteInputOn", with({"pc.audio"}, {{"pc_actions", false}, {"remote_input", true}}),
         audio(volume(30), {}), {"ok re=6"}, {"pc_audio 30 -"}, {}},
        {"AudioPcSideFails", [](auto& h) { h.capabilities.insert("pc.audio"); h.actions->refusal = "no mixer"; },
         audio({}, muted(true)), {"error INTERNAL: failed re=6"}, {"pc_audio - mute"}, {}},
    };
}

// A peer that is a PC itself announces its own deck: read by the rules of the bodies, cleaned, kept and told,
// never answered; no capability or toggle applies.
std::vector<Case> peer_deck_cases() {
    // Neither this nor the layout helper gives the message an id, in keeping with the rule that
    // these announcements get no answer.
    const auto state = [](std::function<void(Writer&)> fill) { return msg("deck.state", {}, body(fill)); };
    const auto layout = [](std::function<void(Writer&)> fill) { return msg("deck.layout", {}, body(fill)); };
    // Leaving out the kind lowers the announced map size with it, so the body stays well formed
    // and fails for the missing field alone.
    const auto tile = [](Writer& w, const std::string& id, bool with_kind = true) {
        w.map(with_kind ? 5 : 4).key("id").text(id).key("label").text("Lock").key("icon").text("lock").key("color").text(
            "red");
        if (with_kind) w.key("kind").text("lock_pc");
    };
    // What a report with no usable field reads as: volume 0, no microphone state and no devices.
    const std::string default_state = "peer audio volume=0 mic=- devices=0";
    // Makes a list of devices in which each blank_every-th has a name of one space, which cleaning
    // removes. Ids stay unique so that no device can be mistaken for a repeat.
    const auto devices = [](int count, int blank_every) {
        return [=](Writer& w) {
            w.map(1).key("output_devices").array(static_cast<std::uint64_t>(count));
            for (int i = 0; i < count; ++i) {
                // The first test keeps a blank_every of 0 from reaching the modulo. With 40 and 8
                // the blank ones are 7, 15, 23, 31 and 39, which leaves 35 good devices.
                const bool blank = blank_every > 0 && i % blank_every == blank_every - 1;
                w.map(2).key("id").text("d" + std::to_string(i)).key("name").text(blank ? " " : "Speakers");
            }
        };
    };
    // Switches off the toggles that guard the deck requests above, to show that a peer's
    // announcements pass regardless.
    const auto all_off = with({}, {{"remote_input", false}, {"pc_actions", false}, {"media", false}});
    // Cleaning comes before the cap of 32 devices: the 35 good ones are cut to 32, while taking
    // the first 32 and then cleaning would leave 28. A volume of 255 still fits 8 bits and is
    // capped at 100, whereas 256, -1 and 5.0 make the body unreadable. Unknown keys are ignored
    // but a repeated known key is an error. A layout in which no page survives cleaning is dropped
    // without an event and still counts as handled.
    return {
        {"StateWithoutABodyIsTheDefault", all_off, msg("deck.state", {}), {}, {}, {default_state}},
        {"StateOfUnknownKeysIsTheDefault", no_setup, state([](Writer& w) { w.map(1).key("brightness").uint(3); }), {},
         {}, {default_state}},
        {"StateIsRead", no_setup,
         state([](Writer& w) {
             // Five pairs, with the device list as the last; its single device is a map of three
             // pairs. The explicit false for the microphone reads "mic=live", unlike a missing or
             // null value, which reads "mic=-".
             w.map(5).key("playing").boolean(true).key("volume").uint(40).key("muted").boolean(true).key("mic_muted")
                 .boolean(false).key("output_devices").array(1).map(3).key("id").text("d1").key("name").text("Desk")
                 .key("is_default").boolean(true);
         }),
         {}, {}, {"peer audio volume=40 playing muted mic=live devices=1"}},
        {"StateVolume255IsCapped", no_setup, state([](Writer& w) { w.map(1).key("volume").uint(255); }), {}, {},
         {"peer audio volume=100 mic=- devices=0"}},
        {"StateNullMicIsAbsent", no_setup, state([](Writer& w) { w.map(1).key("mic_muted").null(); }), {}, {},
         {default_state}},
        {"StateKeepsTheFirst32CleanDevices", no_setup, state(devices(40, 8)), {}, {},
         {"peer audio volume=0 mic=- devices=32"}},
        {"StateVolume256IsUnreadable", no_setup, state([](Writer& w) { w.map(1).key("volume").uint(256); }), {}, {}, {},
         "error protocol error: deck.state: invalid type: integer `256`, expected u8"},
        {"StateNegativeVolumeIsUnreadable", no_setup, state([](Writer& w) { w.map(1).key("volume").integer(-1); }), {},
         {}, {}, "error protocol error: deck.state: invalid type: integer `-1`, expected u8"},
        {"StateFloatVolumeIsUnreadable", no_setup, state([](Writer& w) { w.map(1).key("volume").float64(5.0); }), {},
         {}, {}, "error protocol error: deck.state: invalid type: floating point `5.0`, expected (big)int"},
        {"StateKeyTwiceIsUnreadable", no_setup,
         state([](Writer& w) { w.map(2).key("muted").boolean(true).key("muted").boolean(false); }), {}, {}, {},
         "error protocol error: deck.state: duplicate field `muted`"},
        {"LayoutIsRead", all_off,
         layout([=](Writer& w) {
             // The first page has three pairs and two tiles, the second has two pairs and no
             // "tiles" key at all. The second is kept with zero tiles, so a missing list isn't an
             // error there.
             w.map(1).key("pages").array(2);
             w.map(3).key("id").text("main").key("name").text("Main").key("tiles").array(2);
             tile(w, "lock");
             tile(w, "lock2");
             w.map(2).key("id").text("empty").key("name").text("Nothing yet");
         }),
         {}, {}, {"peer layout main:2 empty:0"}},
        {"LayoutTileWithoutAKindIsUnreadable", no_setup,
         layout([=](Writer& w) {
             // The page itself is complete, so the error can come from nothing but the tile
             // without a kind.
             w.map(1).key("pages").array(1).map(3).key("id").text("main").key("name").text("Main").key("tiles").array(1);
             tile(w, "lock", false);
         }),
         {}, {}, {}, "error protocol error: deck.layout: missing field `kind`"},
        {"LayoutWithoutPagesIsUnreadable", no_setup, msg("deck.layout", {}), {}, {}, {},
         "error protocol error: deck.layout: missing field `pages`"},
        {"LayoutWhosePagesAllFailIsNotKept", no_setup,
         layout([](Writer& w) { w.map(1).key("pages").array(1).map(2).key("id").text("bad id!").key("name").text("M"); }),
         {}, {}, {}},
    };
}

// Capturing by reference is fine here, because the callback runs before this function returns its
// finished bytes.
std::vector<std::uint8_t> task_notice(const std::string& id, const std::string& title) {
    return body([&](Writer& w) {
        w.map(4).key("id").text(id).key("title").text(title).key("active").boolean(true).key("elapsed_ms").uint(5);
    });
}

// Rows for locking the PC, opening links and showing task notices. The pc_actions toggle is
// checked before the action word, so "reboot" gets DENIED while it is off and not "unknown
// action".
std::vector<Case> action_cases() {
    auto power = [](std::string action) { return msg("pc.power", 7, text_map({{"action", action}})); };
    // Sends an explicit null title, so these rows also show that a null title is accepted and adds
    // nothing to the timeline entry.
    auto link = [](std::string url) { return msg("link.open", 8, text_map({{"url", url}, {"title", std::nullopt}})); };
    const std::string not_link = "error BAD_MESSAGE: not a web link re=8";
    // The "ok" for a lock is sent before the lock is tried, so a failing lock still shows "ok
    // re=7". A link is answered after the attempt, and it enters the timeline just when it opened.
    // Schemes match in any case and the address is passed on unchanged; spaces, file links and
    // text starting with "-" are refused. A task id of "%%" has no usable characters left after
    // cleaning, and a title of blanks counts as missing. The last row shows a "pc." message that
    // the deck block serves.
    return {
        {"Lock", with({"pc.power"}), power("lock"), {"ok re=7"}, {"lock"}, {}},
        {"LockWithACapital", with({"pc.power"}), power("Lock"), {"error UNSUPPORTED: unknown action re=7"}, {}, {}},
        {"ToggleBeforeAction", with({"pc.power"}, {{"pc_actions", false}}), power("reboot"),
         {"error DENIED: PC actions are off for this device re=7"}, {}, {}},
        {"PowerNotOffered", no_setup, power("lock"),
         {"error UNSUPPORTED: this device doesn't lock or sleep on request re=7"}, {}, {}},
        {"PowerWithoutBody", with({"pc.power"}), msg("pc.power", 7), {}, {}, {},
         "error protocol error: pc.power: missing field `action`"},
        {"LockFailsAfterOk", [](auto& h) { h.capabilities.insert("pc.power"); h.actions->refusal = "no seat"; },
         power("lock"), {"ok re=7"}, {"lock"}, {}},
        {"WebLink", no_setup, link("https://example.org/a b"), {not_link}, {}, {}},
        {"GeoLink", no_setup, link("geo:48.1,11.5"), {"ok re=8"}, {"open geo:48.1,11.5"},
         {"timeline link geo:48.1,11.5"}},
        {"CapitalScheme", no_setup, link("HTTPS://example.org"), {"ok re=8"}, {"open HTTPS://example.org"},
         {"timeline link HTTPS://example.org"}},
        {"LinkWithItsTitle", no_setup,
         msg("link.open", 8, text_map({{"url", "https://example.org/t"}, {"title", "Tickets"}})), {"ok re=8"},
         {"open https://example.org/t"}, {"timeline link https://example.org/t Tickets"}},
        {"FileLink", no_setup, link("file:///etc/passwd"), {not_link}, {}, {}},
        {"OptionLink", no_setup, link("--version"), {not_link}, {}, {}},
        {"LeadingSpace", no_setup, link(" https://example.org"), {not_link}, {}, {}},
        {"OpenFails", [](auto& h) { h.actions->refusal = "no browser"; }, link("https://example.org"),
         {"error INTERNAL: can't open it re=8"}, {"open https://example.org"}, {}},
        {"TaskNotice", no_setup, msg("task.notify", 9, task_notice("build", "Building")),
         {"error INTERNAL: can't show task notification re=9"}, {}, {}},
        {"TaskNoticeWithoutAnIdLeft", no_setup, msg("task.notify", 9, task_notice("%%", "Building")),
         {"error BAD_MESSAGE: invalid task notification re=9"}, {}, {}},
        {"TaskNoticeWithABlankTitle", no_setup, msg("task.notify", 9, task_notice("build", " \t")),
         {"error BAD_MESSAGE: invalid task notification re=9"}, {}, {}},
        {"TaskNoticeWithoutBody", no_setup, msg("task.notify", 9), {}, {}, {}, "error protocol error: task.notify: unexpected end of input"},
        {"PcAudioGoesOnToTheDeck", with({"pc.audio"}), msg("pc.audio.set", 6, text_map({})),
         {"error BAD_MESSAGE: invalid volume or mute re=6"}, {}, {}},
    };
}

// Rows for transfer control and storage access. An accepted files.cancel shows up in neither
// replies nor platform calls, so these rows just separate valid from invalid ids; a later test
// checks that the transfers receive it.
std::vector<Case> transfer_storage_cases() {
    // Sent without a request id. An invalid one is a protocol error and not a reply.
    auto cancel = [](std::string id) { return msg("files.cancel", {}, text_map({{"id", id}})); };
    // Transfer ids are 16 to 64 bytes, and a full stop is not an allowed character. For storage,
    // the toggle is checked first, then the capability, and reading and deleting need different
    // ones. The reply "not supported on this PC yet" therefore means that a request passed all the
    // checks and was handed on.
    return {
        {"CancelId15Bytes", no_setup, cancel(many(15)), {}, {}, {}, "error protocol error: invalid files.cancel"},
        {"CancelId16Bytes", [](auto&) {}, cancel(many(16)), {}, {}, {}},
        {"CancelId64Bytes", no_setup, cancel(many(64)), {}, {}, {}},
        {"CancelId65Bytes", no_setup, cancel(many(65)), {}, {}, {}, "error protocol error: invalid files.cancel"},
        {"CancelIdWithAFullStop", no_setup, cancel(many(20) + "."), {}, {}, {},
         "error protocol error: invalid files.cancel"},
        {"ResumeBadId", no_setup, msg("files.resume", 2, text_map({{"id", "x"}})), {}, {}, {},
         "error protocol error: invalid files.resume"},
        {"StorageListNeverSwitchedOn", with({"storage.read"}), msg("storage.list", 3),
         {"error DENIED: storage access is turned off for this device re=3"}, {}, {}},
        {"StorageListNotOffered", with({}, {{"storage", true}}), msg("storage.list", 3),
         {"error UNSUPPORTED: storage.read is not offered by this device re=3"}, {}, {}},
        {"StorageDeleteNeedsWrite", with({"storage.read"}, {{"storage", true}}), msg("storage.delete", 3),
         {"error UNSUPPORTED: storage.write is not offered by this device re=3"}, {}, {}},
        {"StorageListHandedToTheServer", with({"storage.read"}, {{"storage", true}}), msg("storage.list", 3),
         {"error UNSUPPORTED: not supported on this PC yet re=3"}, {}, {}},
        {"StorageChangedIsTaken", no_setup, msg("storage.changed", {}), {}, {}, {}},
        {"StorageTypeNobodyServes", no_setup, msg("storage.entries", 4),
         {"error UNSUPPORTED: unknown message type storage.entries re=4"}, {}, {}, "not handled"},
    };
}

/// "players" with `count` players "p0".., of which those listed in `without_id` have an empty id.
std::vector<std::uint8_t> players(std::size_t count, std::set<std::size_t> without_id = {}) {
    // The title is padded with spaces on purpose, since the expected text "Song 0" proves that
    // titles are trimmed. Ids carry the index, so a row can see which players were kept.
    Writer w;
    w.map(1).key("players").array(count);
    for (std::size_t i = 0; i < count; ++i) {
        w.map(4).key("id").text(without_id.contains(i) ? "" : "p" + std::to_string(i)).key("app").text("Music");
        w.key("title").text("  Song " + std::to_string(i) + " ").key("actions").array(2).text("pause").text("volume");
    }
    return w.take();
}

// An empty position function leaves the key out, while one that writes null keeps it. Both must
// lead to the same refusal of a seek.
std::vector<std::uint8_t> command(std::string action, std::function<void(Writer&)> position = {}) {
    Writer w;
    // The player's name has to equal the constant in media_cases, which the expected calls are
    // built from.
    w.map(position ? 3 : 2).key("player").text("org.mpris.MediaPlayer2.mpv").key("action").text(action);
    if (position) {
        w.key("position");
        position(w);
    }
    return w.take();
}

// The file is a map of its own inside the outer one, so its pair count depends on the position and
// the outer count doesn't.
std::vector<std::uint8_t> watch(std::string name, std::uint64_t size, bool with_position) {
    Writer w;
    w.map(2).key("player").text("p1").key("file").map(with_position ? 3 : 2).key("name").text(name);
    w.key("size").uint(size);
    if (with_position) w.key("position").uint(5000);
    return w.take();
}

// Rows for players reported by the phone, commands to players on this PC and watch offers. A
// report replaces the whole list, so an empty one clears it.
std::vector<Case> media_cases() {
    using F = media::CommandFailure;
    const auto control = with({"media.control"});
    // Includes media.control, because a command without it is refused before the player is called
    // and would never meet the failure.
    auto failing = [](F failure) {
        return [=](FeatureHost& h) {
            h.capabilities.insert("media.control");
            h.actions->media_failure = failure;
        };
    };
    // Shared by the rows that vary the host and not the command, all of which expect "re=6".
    const auto pause = msg("media.command", 6, command("pause"));
    const std::string player = "org.mpris.MediaPlayer2.mpv";
    // Of ten reported players the one without an id is dropped first and the rest cut to eight, so
    // p0 and p2 to p8 remain. The capability is checked before the action word: "volume" without
    // media.control is "not available" and with it "unknown". A seek without a position never
    // reaches the player. Each kind of player failure has its own error code, but the detail "bus
    // gone" is not sent. A watch offer needs a non-empty file and a plain file name, so ".." and
    // "a/b.mkv" are refused.
    return {
        {"StateIsCleanedAndAnnounced", no_setup, msg("media.state", {}, players(2)), {}, {},
         {"players p0:Song 0 p1:Song 1"}},
        {"StateKeepsEightAfterDroppingRefusedOnes", no_setup, msg("media.state", {}, players(10, {1})), {}, {},
         {"players p0:Song 0 p2:Song 2 p3:Song 3 p4:Song 4 p5:Song 5 p6:Song 6 p7:Song 7 p8:Song 8"}},
        {"EmptyStateClearsThePlayers", no_setup, msg("media.state", {}, players(0)), {}, {}, {"players"}},
        {"StateWithoutABodyIsMalformed", no_setup, msg("media.state", {}), {}, {}, {},
         "error protocol error: media.state: missing field `players`"},
        {"StateWhileOffIsDropped", with({}, {{"media", false}}), msg("media.state", {}, players(2)), {}, {}, {}},
        {"CommandReachesThePlayer", control, pause, {"ok re=6"}, {"media " + player + " pause"}, {}},
        {"SeekCarriesItsPosition", control, msg("media.command", 6, command("seek", [](auto& w) { w.uint(90000); })),
         {"ok re=6"}, {"media " + player + " seek 90000"}, {}},
        {"SeekWithoutAPosition", control, msg("media.command", 6, command("seek")),
         {"error BAD_MESSAGE: seek needs a position re=6"}, {}, {}},
        {"SeekWithANullPosition", control, msg("media.command", 6, command("seek", [](auto& w) { w.null(); })),
         {"error BAD_MESSAGE: seek needs a position re=6"}, {}, {}},
        {"CapitalisedWordIsUnknown", control, msg("media.command", 6, command("Play")),
         {"error UNSUPPORTED: unknown media action re=6"}, {}, {}},
        {"VolumeIsNoMediaAction", control, msg("media.command", 6, command("volume")),
         {"error UNSUPPORTED: unknown media action re=6"}, {}, {}},
        {"CommandWithoutTheCapability", no_setup, msg("media.command", 6, command("volume")),
         {"error UNSUPPORTED: media control is not available re=6"}, {}, {}},
        {"CommandWithoutAnActionIsMalformed", control,
         msg("media.command", 6, text_map({{"player", "p"}})), {}, {}, {},
         "error protocol error: media.command: missing field `action`"},
        {"CommandWhileOff", with({"media.control"}, {{"media", false}}), pause,
         {"error DENIED: media is off for this device re=6"}, {}, {}},
        {"CommandToNoSuchPlayer", failing({F::Kind::NoSuchPlayer, {}}), pause,
         {"error NOT_FOUND: no such player re=6"}, {"media " + player + " pause"}, {}},
        {"CommandThePlayerCantDo", failing({F::Kind::CantDoThat, {}}), pause,
         {"error UNSUPPORTED: the player can't do that re=6"}, {"media " + player + " pause"}, {}},
        {"CommandThatFailed", failing({F::Kind::Failed, "bus gone"}), pause, {"error INTERNAL: failed re=6"},
         {"media " + player + " pause"}, {}},
        {"CommandWhosePlatformCallCrashed", [](FeatureHost& h) {
             h.capabilities.insert("media.control");
             // Makes the platform call throw instead of returning a failure. The phone must still
             // get an answer, and the session must survive the exception.
             h.actions->throw_instead = true;
         }, pause, {"error INTERNAL: failed re=6"}, {"media " + player + " pause"}, {}},
        {"WatchOfferToAPc", no_setup, msg("media.watch", 7, watch("film.mkv", 10, false)),
         {"error UNSUPPORTED: this device doesn't show a PC's playback re=7"}, {}, {}},
        {"WatchOfferOfAnEmptyFile", with({"media.watch"}), msg("media.watch", 7, watch("film.mkv", 0, false)),
         {"error BAD_MESSAGE: invalid watch offer re=7"}, {}, {}},
        {"WatchOfferOfAParentFolder", with({"media.watch"}), msg("media.watch", 7, watch("..", 10, false)),
         {"error BAD_MESSAGE: invalid watch offer re=7"}, {}, {}},
        {"WatchOfferWithAFolderPart", with({"media.watch"}), msg("media.watch", 7, watch("a/b.mkv", 10, false)),
         {"error BAD_MESSAGE: invalid watch offer re=7"}, {}, {}},
        {"WatchOfferIsShown", with({"media.watch"}), msg("media.watch", 7, watch("film.mkv", 10, true)), {"ok re=7"},
         {"watch p1 - film.mkv 10"}, {}},
        {"MediaFileIsNotThisBlocks", no_setup, msg("media.file", 8),
         {"error UNSUPPORTED: unknown message type media.file re=8"}, {}, {}, "not handled"},
    };
}

// Uses the row's own name in place of an index, so a failure names its row and stays the same when
// rows are added above it.
auto case_name = [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; };

// Each table becomes its own group, and a row runs as, for example,
// Notifications/Handlers.AnswerRecordAndAnnounce/SnapshotEmpty. The first argument must differ
// between the groups of this suite. A new table that isn't listed here compiles but is never run.
INSTANTIATE_TEST_SUITE_P(Notifications, Handlers, ::testing::ValuesIn(notification_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Clipboard, Handlers, ::testing::ValuesIn(clipboard_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Calls, Handlers, ::testing::ValuesIn(calls_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(ContactsAndMessages, Handlers, ::testing::ValuesIn(contacts_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(WebcamAndMic, Handlers, ::testing::ValuesIn(webcam_mic_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(ContinuityCamera, Handlers, ::testing::ValuesIn(capture_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(RemoteInput, Handlers, ::testing::ValuesIn(remote_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(PhoneToggles, Handlers, ::testing::ValuesIn(toggle_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Deck, Handlers, ::testing::ValuesIn(deck_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(PeerDeck, Handlers, ::testing::ValuesIn(peer_deck_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(PcActions, Handlers, ::testing::ValuesIn(action_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(TransferAndStorage, Handlers, ::testing::ValuesIn(transfer_storage_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Media, Handlers, ::testing::ValuesIn(media_cases()), case_name);

// --- what the table cannot show ----------------------------------------------------------------------

TEST_F(Phone, PcAudioChangesArePublishedOnlyWhenTheStateChanges) {
    // Needs three messages in one session, since the question is whether a state differs from the
    // one before it.
    node->capabilities.insert("pc.audio");
    node->audio.volume = 10;
    node->audio.muted = true;
    // Sends either value or both. The pair count follows the values that are present, as an absent
    // one must not appear as a key.
    const auto set = [&](std::uint64_t id, std::optional<std::uint64_t> volume, std::optional<bool> muted) {
        Writer w;
        w.map((volume ? 1 : 0) + (muted ? 1 : 0));
        if (volume) w.key("volume").uint(*volume);
        if (muted) w.key("muted").boolean(*muted);
        send(make_message("pc.audio.set", id, w.take()));
    };
    set(1, std::nullopt, true);   // already muted: answered, nothing told
    set(2, 201, std::nullopt);    // the stream: never a change of the state
    set(3, 40, std::nullopt);
    std::vector<std::string> replies;
    for (const auto& m : this->replies()) replies.push_back(describe(m));
    // All three requests are answered, whether or not they changed anything.
    EXPECT_EQ(replies, (std::vector<std::string>{"ok re=1", "ok re=2", "ok re=3"}));
    // One entry for three requests, from the last one. It still says "muted", which shows that
    // setting the volume keeps the mute that was there before.
    EXPECT_EQ(node->published, (std::vector<std::string>{"volume=40 muted"}));
}

TEST_F(Phone, WebcamOptionsTakeTheirDefaults) {
    node->capabilities.insert("camera.stream");
    send(make_message("webcam.start", 1, webcam(1280, 720)));
    // Stops the test here if the start never reached the platform, as indexing an empty list would
    // be undefined.
    ASSERT_EQ(node->actions->webcam_options.size(), 1u);
    // The request gave just a size, so the back camera, 30 frames per second and a bitrate of
    // 6,000,000 are the PC's defaults.
    EXPECT_EQ(node->actions->webcam_options[0], (protocol::WebcamStart{"back", 1280, 720, 30, 6'000'000}));
}

TEST_F(Phone, RemoteInputPromptFiresOnlyOnce) {
    // The remote_input toggle is left alone, so both checks are denied and either of them could
    // raise the prompt.
    node->capabilities.insert("input.inject");
    send(make_message("remote.check", 1));
    send(make_message("remote.check", 2));
    // The second check is still answered. What is held back is the repeated prompt, not the reply.
    ASSERT_EQ(replies().size(), 2u);
    EXPECT_EQ(node->events.size(), 1u);
}

TEST_F(Phone, NotificationIconIsRememberedForAPostWithoutOne) {
    // The icon of 300 bytes comes with the first post alone. The second post repeats the key
    // without an icon, and the third uses a new key from the same app.
    send(make_message("notify.posted", {}, notification("k1", 300)));
    send(make_message("notify.posted", {}, notification("k1")));
    send(make_message("notify.posted", {}, notification("k2")));
    // The second record has the icon of the first, while "k2" has none, so icons are remembered
    // per notification key and not per app.
    EXPECT_EQ(node->chat_records, (std::vector<std::string>{"k1 avatar=300", "k1 avatar=300", "k2 avatar=0"}));
}

TEST_F(Phone, TransferControlReachesTheTransfers) {
    // 16 bytes is the shortest id that is accepted. The two ids use different letters so that a
    // mix-up between them would show.
    send(make_message("files.resume", {}, text_map({{"id", many(16)}})));
    send(make_message("files.cancel", 1, text_map({{"id", many(16, 'y')}})));
    EXPECT_EQ(node->transfer_calls, (std::vector<std::string>{"resume " + many(16), "cancel " + many(16, 'y')}));
    // Even the cancel that had a message id gets no reply.
    EXPECT_TRUE(replies().empty());
}

TEST_F(Phone, StorageThroughARelayNeedsRemoteFilesAndTheLocalNetworkDoesNot) {
    // The fixture lists the phone as a local peer. Without that entry the decision rests on the
    // path the link reports, which is what this test varies.
    routes->peers.clear();
    node->capabilities.insert("storage.read");
    node->toggles["storage"] = true;
    // A phone on the local network, off this PC's own loopback: no remote switch needed.
    link->link_paths = {LinkPath{"192.168.1.5", 40000, false, true}};
    // With remote_files not yet set, this request shows that a direct path alone is enough.
    send(make_message("storage.list", 2));
    // The same phone reached through a relay (away) needs it.
    link->link_paths = {LinkPath{"203.0.113.1", 3478, true, true}};
    send(make_message("storage.list", 3));
    // The same relayed path is kept, so the different answer to the next request comes from this
    // toggle alone.
    node->toggles["remote_files"] = true;
    send(make_message("storage.list", 4));
    std::vector<std::string> got;
    for (const auto& m : replies()) got.push_back(describe(m));
    // The "not supported on this PC yet" replies count as success here: the access check let the
    // request through to the storage server. Just the second request is stopped by the check
    // itself.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "error UNSUPPORTED: not supported on this PC yet re=2",
                       "error DENIED: remote file access over away mode is turned off for this device re=3",
                       "error UNSUPPORTED: not supported on this PC yet re=4"}));
}

// The request limit holds while the calls-and-messages module serves: a phone cannot start unbounded tasks.
TEST_F(Phone, ThirtyThirdContactsRequestIsBusyWhileThirtyTwoAreServed) {
    // Held requests wait on this until the test releases them, which keeps their places taken.
    runtime::Notify hold;
    node->hold_service = &hold;
    // Odd ids ask for contacts and even ones for text threads, 16 of each, so the limit is shown
    // to be shared by both families and not counted for each.
    for (std::uint64_t id = 1; id <= 32; ++id) control.write(make_message(id % 2 ? "contacts.list" : "sms.threads", id));
    send(make_message("contacts.list", 33));
    // The 33rd request was turned away before it was started, so the number of running services
    // stays at 32.
    EXPECT_EQ(node->services_running, 32);
    auto busy = replies();
    // The other 32 are still waiting and have written nothing, so the refusal must be the single
    // reply.
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(describe(busy[0]), "error BUSY: too many requests at once re=33");

    // Releases all waiting requests together. Settling then lets them finish and write their
    // replies.
    hold.notify_waiters();
    settle();
    EXPECT_EQ(node->services_running, 0);
    EXPECT_EQ(replies().size(), 32u);
    // Later requests must not wait on the notifier again, and the host must not keep a pointer to
    // a local object that is about to go away.
    node->hold_service = nullptr;
    // Shows that finished requests give their places back: this one gets its normal answer and not
    // BUSY.
    send(make_message("contacts.list", 34));
    EXPECT_EQ(describe(replies().at(0)), "error UNSUPPORTED: this device has no contacts re=34");
}

// --- remote input: rate limits and where input runs ---------------------------------------------------

class RemoteInput : public Phone {
public:
    // The base version has to run, as it starts the session. Capability and toggle can follow it
    // because they are read when a message arrives.
    void SetUp() override {
        Phone::SetUp();
        node->capabilities.insert("input.inject");
        node->toggles["remote_input"] = true;
    }
};

struct BucketRow {
    std::string name;
    // How many requests are sent in one burst. It is also the id of the last one, which the
    // expected text repeats.
    int requests;
    std::string last;
    friend void PrintTo(const BucketRow& r, std::ostream* os) { *os << r.name; }
};

class RequestBucket : public RemoteInput, public ::testing::WithParamInterface<BucketRow> {};

// The clock doesn't move during the burst, so no token comes back and the count admitted is the
// bucket's full size.
TEST_P(RequestBucket, AdmitsUpTo500AtOnce) {
    // Writes without settling in between. Ids start at 1, so the 501st request is the one answered
    // with "re=501".
    for (int i = 1; i <= GetParam().requests; ++i) control.write(make_message("remote.input", i, next_slide()));
    settle();
    auto got = replies();
    // A refused request is answered too, so the number of replies equals the number of requests at
    // each size.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(GetParam().requests));
    // Writing the condition as i + 1 < size avoids the wrap-around that size - 1 would have for an
    // empty list of unsigned length.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) ASSERT_EQ(got[i].t, "ok") << "request " << i + 1;
    EXPECT_EQ(describe(got.back()), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(Session, RequestBucket,
                         ::testing::ValuesIn(std::vector<BucketRow>{
                             {"OneUnder", 499, "ok re=499"},
                             {"AtTheLimit", 500, "ok re=500"},
                             {"OneOver", 501, "error DENIED: rate limit exceeded re=501"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RemoteInput, RequestBucketRefillsOnTheClock) {
    // One request more than the bucket holds, so it is certain to be empty before the clock moves.
    for (int i = 1; i <= 501; ++i) control.write(make_message("remote.input", i, next_slide()));
    settle();
    (void)replies();
    advance(3ms);  // 1.5 tokens at 500 per second
    send(make_message("remote.input", 600, next_slide()));
    // The first request used a whole token of the 1.5 and left half of one, which is not enough
    // for this request. A bucket that rounded up would let it through.
    send(make_message("remote.input", 601, next_slide()));
    std::vector<std::string> got;
    for (const auto& m : replies()) got.push_back(describe(m));
    EXPECT_EQ(got, (std::vector<std::string>{"ok re=600", "error DENIED: rate limit exceeded re=601"}));
}

TEST_F(RemoteInput, RefusedEventsUseNoToken) {
    // 600 refused movements would drain a bucket of 500 if each used a token. The clock stands
    // still, so a refill can't explain why the next request succeeds.
    for (int i = 1; i <= 600; ++i) control.write(make_message("remote.input", i, move(1)));
    send(make_message("remote.input", 700, next_slide()));
    EXPECT_EQ(describe(replies().back()), "ok re=700");
}

// Wraps the same movement body that is refused as a request into a datagram, which is the way
// movements are meant to arrive. A failed encoding marks the test as failed and yields empty
// bytes, so the caller can go on without a crash.
std::vector<std::uint8_t> motion_datagram(double dx) {
    auto bytes = protocol::datagram::encode_input(move(dx));
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

class MotionBucket : public RemoteInput, public ::testing::WithParamInterface<int> {};

// Admitted movements wait in the host's input queue, which nothing empties here, so its length is
// the number admitted. For 61 datagrams that is min(61, 60) = 60, and the surplus one is dropped
// without a reply.
TEST_P(MotionBucket, AdmitsUpTo60DatagramsAtOnce) {
    for (int i = 0; i < GetParam(); ++i) link->phone_send_datagram(motion_datagram(i));
    settle();
    EXPECT_EQ(node->input_queue.size(), static_cast<std::size_t>(std::min(GetParam(), 60)));
}

INSTANTIATE_TEST_SUITE_P(Session, MotionBucket, ::testing::Values(59, 60, 61));

TEST_F(RemoteInput, MotionBucketRefillsOnTheClock) {
    // The first burst leaves 60 in the queue and an empty bucket.
    for (int i = 0; i < 61; ++i) link->phone_send_datagram(motion_datagram(i));
    settle();
    advance(5ms);  // 1.2 tokens at 240 per second
    link->phone_send_datagram(motion_datagram(1));
    link->phone_send_datagram(motion_datagram(2));
    settle();
    // 5 ms bring back 1.2 tokens, enough for one of the two datagrams: 60 + 1 = 61.
    EXPECT_EQ(node->input_queue.size(), 61u);
}

TEST_F(RemoteInput, DatagramsAreAppliedOnTheInputThreadInOrder) {
    link->phone_send_datagram(motion_datagram(1));
    link->phone_send_datagram(motion_datagram(2));
    settle();
    // Receiving a datagram must just queue the work. Injecting input can block, and doing it on
    // the session's executor would hold up the other messages.
    EXPECT_TRUE(node->actions->calls.empty()) << "input ran on the session's executor";
    ASSERT_EQ(node->input_queue.size(), 2u);
    // The test plays the input thread by running the queued work itself, in queue order.
    for (auto& work : node->input_queue) work();
    ASSERT_EQ(node->actions->inputs.size(), 2u);
    // 1 and 2 are exact in both float and double, so comparing without a tolerance is sound.
    // Different values make a swapped order visible.
    EXPECT_EQ(std::get<protocol::RemoteInput::Move>(node->actions->inputs[0].event).dx, 1.0f);
    EXPECT_EQ(std::get<protocol::RemoteInput::Move>(node->actions->inputs[1].event).dx, 2.0f);
}

TEST_F(RemoteInput, DatagramsOfAPhoneWithoutPermissionAreDropped) {
    // Switched off after the session has started, so the toggle must be read for each datagram.
    node->toggles["remote_input"] = false;
    link->phone_send_datagram(motion_datagram(1));
    settle();
    // Nothing is queued at all, so the check happens on arrival and not when the work would run.
    EXPECT_TRUE(node->input_queue.empty());
}

TEST_F(RemoteInput, RequestIsAppliedOnTheBlockingPoolAndAnsweredAfter) {
    // Queued work sits in this context until someone runs it, which gives the test a moment
    // between handing over the event and applying it.
    boost::asio::io_context pool;
    node->pool = &pool;
    send(make_message("remote.input", 1, next_slide()));
    EXPECT_TRUE(node->actions->calls.empty()) << "input ran on the session's executor";
    EXPECT_TRUE(replies().empty()) << "answered before the event was applied";
    // Running the context on a thread of its own gives the fake a thread id that can be told from
    // the test's. The run ends once the queued work is done, so the join can't hang on an idle
    // context.
    std::thread worker([&] { pool.run(); });
    worker.join();
    // The pool has finished, but the answer still has to be written on the session's own executor,
    // which this lets run.
    settle();
    ASSERT_EQ(node->actions->threads.size(), 1u);
    EXPECT_NE(node->actions->threads[0], std::this_thread::get_id());
    EXPECT_EQ(describe(replies().at(0)), "ok re=1");
}

TEST_F(Phone, AStopOfThisPcsScreenIsAnsweredWithoutWaitingForTheShareToEnd) {
    // Left unrun at first, so ending the share can't happen before the test has looked at the
    // reply.
    boost::asio::io_context pool;
    node->pool = &pool;
    // With the PC as the one sharing, the phone's stop is a request to end the PC's own share.
    node->shares_screen = true;
    Writer w;
    w.map(1).key("session").uint(3);
    send(make_message("mirror.stop", 1, w.take()));
    settle();
    // In contrast to remote.input, the answer comes while the work is still waiting in the pool.
    // The phone thus learns that the stop was accepted, not that it is finished.
    EXPECT_EQ(describe(replies().at(0)), "ok re=1");
    EXPECT_TRUE(node->actions->calls.empty()) << "the share was ended on the session's executor";
    std::thread worker([&] { pool.run(); });
    worker.join();
    // The session number 3 from the request reaches the platform call. This check is fatal because
    // the next line reads the first recorded thread.
    ASSERT_EQ(node->actions->calls, std::vector<std::string>{"stop_mirror 3"});
    EXPECT_NE(node->actions->threads[0], std::this_thread::get_id());
}

// --- phone audio does not flood its sink --------------------------------------------------------------------

std::vector<std::uint8_t> audio_datagram() {
    // A ten-byte header, followed by a payload of four zero bytes. The tests count the chunks and
    // never look at the sound itself.
    std::vector<std::uint8_t> d{'V', 'T', 'P', 'A', 0x80, 0xBB, 0, 0, 2, 0};  // 48,000 Hz, 2 channels
    d.insert(d.end(), 4, 0);
    return d;
}

class AudioBudget : public Phone, public ::testing::WithParamInterface<int> {};

// All datagrams arrive at the same moment of the test clock, so the budget can't refill in
// between.
TEST_P(AudioBudget, AtMost200ChunksAtOnce) {
    for (int i = 0; i < GetParam(); ++i) link->phone_send_datagram(audio_datagram());
    settle();
    EXPECT_EQ(node->sound.size(), static_cast<std::size_t>(std::min(GetParam(), 200)));
    // Neither accepted nor dropped chunks raise an event, so a flood of audio can't turn into a
    // flood of events.
    EXPECT_TRUE(node->events.empty());
}

INSTANTIATE_TEST_SUITE_P(Session, AudioBudget, ::testing::Values(199, 200, 201));

TEST_F(Phone, AudioBudgetIsSharedWithAudioMessagesAndRefillsOnTheClock) {
    // Uses up the whole budget with datagrams, so what happens to the message below depends on
    // whether it draws on the same one.
    for (int i = 0; i < 200; ++i) link->phone_send_datagram(audio_datagram());
    settle();
    auto pcm = [] {
        // The same kind of sound as a control message instead of a datagram.
        Writer w;
        w.map(3).key("sample_rate").uint(48'000).key("channels").uint(1).key("pcm").bytes(std::vector<std::uint8_t>(4));
        return make_message("audio.pcm", {}, w.take());
    };
    send(pcm());
    // Still 200: the message was dropped. With a budget of its own it would have made 201.
    EXPECT_EQ(node->sound.size(), 200u);
    advance(5ms);  // one chunk at 200 per second
    send(pcm());
    // The refilled chunk went to the message before this one, so this one is dropped and the count
    // ends at 201.
    send(pcm());
    EXPECT_EQ(node->sound.size(), 201u);
}

// --- the icon memory --------------------------------------------------------------------------------

TEST(NotificationIconsMemory, LeastRecentlyUsedGoFirstPastTheBound) {
    // A bound of two makes the third key push one out.
    NotificationIcons icons(2);
    const auto peer = test_peer();
    (void)icons.use(peer, "a", std::vector<std::uint8_t>{1});
    (void)icons.use(peer, "b", std::vector<std::uint8_t>{2});
    // Asking without an icon is a lookup, and it also renews the entry. From here on "b" is the
    // oldest.
    EXPECT_TRUE(icons.use(peer, "a", std::nullopt).has_value());  // "a" is now the most recent
    (void)icons.use(peer, "c", std::vector<std::uint8_t>{3});
    EXPECT_EQ(icons.size(), 2u);
    // By order of insertion "a" would have gone. That "b" is missing shows that use decides. A
    // failed lookup must not push anything out either, as the two checks below find both other
    // icons.
    EXPECT_FALSE(icons.use(peer, "b", std::nullopt).has_value());
    EXPECT_EQ(icons.use(peer, "a", std::nullopt), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(icons.use(peer, "c", std::nullopt), (std::vector<std::uint8_t>{3}));
}

TEST(NotificationIconsMemory, ForgettingAPhoneKeepsTheOthers) {
    NotificationIcons icons;
    // Any id will do as long as it differs from the test peer's. Filling all 32 bytes gives a
    // valid length for a device id.
    std::array<std::uint8_t, 32> other_bytes{};
    other_bytes.fill(9);
    const auto other = *protocol::DeviceId::from_bytes(other_bytes);
    (void)icons.use(test_peer(), "a", std::vector<std::uint8_t>{1});
    (void)icons.use(other, "a", std::vector<std::uint8_t>{2});
    // Both phones use the key "a", so an icon memory keyed by notification alone would lose or mix
    // up the second phone's icon.
    icons.forget(test_peer());
    EXPECT_FALSE(icons.use(test_peer(), "a", std::nullopt).has_value());
    EXPECT_EQ(icons.use(other, "a", std::nullopt), (std::vector<std::uint8_t>{2}));
}

TEST(NotificationIconsMemory, DefaultBoundHoldsAtTheLimit) {
    NotificationIcons icons;
    // The loop includes the bound itself and so stores one icon more than fits.
    for (std::size_t i = 0; i <= NotificationIcons::default_capacity; ++i) {
        (void)icons.use(test_peer(), std::to_string(i), std::vector<std::uint8_t>{1});
        // The size grows by one up to the bound and then stays there, so the last round checks the
        // replacement.
        EXPECT_EQ(icons.size(), std::min(i + 1, NotificationIcons::default_capacity));
    }
    // "0" was stored first and not used since, so it is the one the last insertion pushed out.
    EXPECT_FALSE(icons.use(test_peer(), "0", std::nullopt).has_value());
}

// Words are compared as they are, without trimming or changing case. "lock " with a trailing space
// is as unknown as an empty word, and an unknown word gives no action instead of a default one.
TEST(PowerActionWord, OnlyExactLowerCaseWords) {
    EXPECT_EQ(power_action_from_word("lock"), PowerAction::Lock);
    EXPECT_EQ(power_action_from_word("sleep"), PowerAction::Sleep);
    EXPECT_EQ(power_action_from_word("Lock"), std::nullopt);
    EXPECT_EQ(power_action_from_word("lock "), std::nullopt);
    EXPECT_EQ(power_action_from_word(""), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::core::session::test
