// The home page's digest of the shown phone: how fetched conversations and call logs are condensed, the JSON
// the page reads, and when the phone is asked, against a PC node and a phone over QUIC on loopback.

#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "core_host/core_host.hpp"
#include "../qt_app.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/scripted_phone.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <QStringList>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

namespace vellumtide::desktop::home {
namespace {

namespace rq = core::requests;
namespace ts = test_support;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Checks the home digest at two levels. The HomeDigest tests store conversations, calls and photos
// straight into a core host and read them back through home_feed_entry or home_summary, so no
// phone takes part. The HomeFetch test fills the same entry from real requests: its phone counts
// each request by type before replying, and those counts show which lists were asked for again.
// The helpers thread and call set just the fields the table cases turn on.
rq::SmsThread thread(std::uint32_t unread, std::vector<std::string> names, std::vector<std::string> addresses) {
    rq::SmsThread t;
    t.unread = unread;
    t.names = std::move(names);
    t.addresses = std::move(addresses);
    return t;
}

// An absent name and a name of spaces are different inputs here, which is why the name is
// optional; the call log cases check that both end up showing the number.
rq::CallLogEntry call(std::string direction, std::optional<std::string> name, std::string number) {
    rq::CallLogEntry c;
    c.direction = std::move(direction);
    c.name = std::move(name);
    c.number = std::move(number);
    return c;
}

// The HomeDigest tests share this id. Googletest builds a new fixture, and so a new host, for each
// test, but the cases of one table store over each other under it.
const protocol::DeviceId phone_a(protocol::DeviceId::Bytes{3});

/// A core host without a node: the digest tells its window of each change.
class HomeDigest : public testing::Test {
protected:
    void SetUp() override {
        auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "host"));
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
    }

    // Declared before the host, so it is destroyed after it: the host's folder lies inside this
    // directory.
    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
};

// List order picks the sender, not the size of the count: for 0, 3, 2 the sum is 5 and the title
// is Bo's, the first with unread. The title is built place by place, so names " ", "Di" with
// addresses +4, +5 give "+4, Di", and an address without a name at its place stands for itself.
TEST_F(HomeDigest, ConversationsGiveTheUnreadSumAndTheFirstUnreadConversationsTitle) {
    struct Case {
        const char* name;
        std::vector<rq::SmsThread> threads;
        std::uint32_t total;
        std::string sender;
    };
    const std::vector<Case> cases{
        {"second of 0, 3, 2", {thread(0, {"Ann"}, {"+1"}), thread(3, {"Bo"}, {"+2"}), thread(2, {"Cy"}, {"+3"})}, 5,
         "Bo"},
        {"blank names fall back to addresses", {thread(1, {" ", "Di"}, {"+4", "+5"})}, 1, "+4, Di"},
        {"more addresses than names", {thread(1, {"Ed"}, {"+6", "+7"})}, 1, "Ed, +7"},
        {"nothing unread", {thread(0, {"Ann"}, {"+1"})}, 0, ""},
        {"no conversations", {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each store has to replace the previous case's result. After "Ed, +7", the case with
        // nothing unread must bring the sum back to 0 and the sender back to empty.
        store_home_threads(*m_host, phone_a, c.threads);
        const auto entry = home_feed_entry(*m_host, phone_a);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->unread_total, c.total);
        EXPECT_EQ(entry->unread_sender, c.sender);
        // Loaded means that a list was stored, not that it held anything, so this holds for the
        // case with no conversations too.
        EXPECT_TRUE(entry->threads_loaded);
    }
}

// Only the direction "missed" counts; "rejected" and "outgoing" do not. Blankness merely decides
// between name and number: "   " gives "+4", while " Di " keeps its spaces.
TEST_F(HomeDigest, TheCallLogGivesTheMissedCountAndTheFirstMissedCaller) {
    struct Case {
        const char* name;
        std::vector<rq::CallLogEntry> calls;
        std::uint32_t missed;
        std::string caller;
    };
    const std::vector<Case> cases{
        {"first missed by name", {call("incoming", "Ann", "+1"), call("missed", "Bo", "+2"), call("missed", "Cy", "+3")},
         2, "Bo"},
        {"a name of spaces shows the number", {call("missed", "   ", "+4")}, 1, "+4"},
        {"no name shows the number", {call("missed", std::nullopt, "+5")}, 1, "+5"},
        {"the name is kept as it came", {call("missed", " Di ", "+6")}, 1, " Di "},
        {"no missed call", {call("outgoing", "Ed", "+7"), call("rejected", "Fe", "+8")}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_home_calls(*m_host, phone_a, c.calls);
        const auto entry = home_feed_entry(*m_host, phone_a);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->missed_calls, c.missed);
        EXPECT_EQ(entry->missed_caller, c.caller);
        EXPECT_TRUE(entry->calls_loaded);
    }
}

TEST_F(HomeDigest, TheDigestHasEveryKeyInOrderAndIsEmptyForNoDigest) {
    EXPECT_TRUE(home_summary(*m_host, phone_a.to_string()).isEmpty()) << "never stored";
    EXPECT_TRUE(home_summary(*m_host, "not a device").isEmpty());
    // Conversations and a photo are stored but no calls, so the digest below is partly loaded:
    // callsReady is false, yet the call keys must still be there.
    store_home_threads(*m_host, phone_a, {thread(2, {"Ann"}, {"+1"})});
    rq::PhotoItem photo;
    photo.id = "video:42";
    photo.name = "Clip.mp4";
    photo.date = 1700;
    photo.album = "Screenshots";
    store_home_photo(*m_host, phone_a, photo, "");

    // The id is accepted with spaces around it, unlike "not a device" above, which gives an empty
    // digest.
    const auto digest = home_summary(*m_host, "  " + phone_a.to_string() + " ");
    // Compares the whole list, so a key that is added, dropped or renamed fails here.
    EXPECT_EQ(digest.keys(), (QStringList{"callsReady", "missedCaller", "missedCalls", "photoDate", "photoId",
                                          "photoIsScreenshot", "photoIsVideo", "photoName", "photoReady",
                                          "photoThumb", "smsReady", "unreadMessages", "unreadSender"}));
    EXPECT_EQ(digest["unreadMessages"].toInt(), 2);
    EXPECT_EQ(digest["unreadSender"].toString(), QStringLiteral("Ann"));
    EXPECT_EQ(digest["smsReady"], QVariant(true));
    EXPECT_EQ(digest["callsReady"], QVariant(false));
    EXPECT_EQ(digest["photoIsVideo"], QVariant(true)) << "an id of the video kind";
    EXPECT_EQ(digest["photoIsScreenshot"], QVariant(true)) << "its album says so";

    // Storing no photo is an answer in itself: it clears the clip stored above, leaving an empty
    // id and date 0, and still counts as ready.
    store_home_photo(*m_host, phone_a, std::nullopt, "");
    const auto none = home_summary(*m_host, phone_a.to_string());
    EXPECT_EQ(none["photoId"].toString(), QString());
    EXPECT_EQ(none["photoDate"].toLongLong(), 0);
    EXPECT_EQ(none["photoReady"], QVariant(true));
}

/// Counts the notices of changed messages the core host went through.
struct Recorder final : core_host::EventStage {
    void after_apply(const core::node::NodeEvent& event) override {
        if (std::holds_alternative<core::node::event::ChatChanged>(event)) ++chats;
    }
    // Atomic because the test polls it while the host may be passing events through the stage.
    std::atomic<int> chats = 0;
};

/// A PC node followed by a core host with the digest's stage, and a phone that answers the three lists and counts
/// what it was asked.
class HomeFetch : public testing::Test {
protected:
    // The order matters: the phone is paired and its answers are registered before the test body
    // connects it, so the first requests already find a handler.
    void SetUp() override {
        application();
        auto runtime = platform::runtime::Runtime::start();
        ASSERT_TRUE(runtime.has_value());
        m_runtime = std::move(*runtime);
        ts::TestNodeOptions pc_options;
        pc_options.capabilities = {"sms.show", "call.show", "photos.show"};  // what the program offers
        auto pc = ts::TestNode::create(*m_runtime, pc_options);
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        m_pc->node().start_accepting();

        ts::ScriptedPhoneOptions options;
        options.caps = {"sms.read", "sms.send", "call.log", "photos.read"};
        auto phone = ts::ScriptedPhone::create(*m_runtime, options);
        ASSERT_TRUE(phone.has_value()) << phone.error();
        m_phone = std::move(*phone);
        ASSERT_TRUE(m_phone->pair_with(*m_pc).has_value());
        // Only t2 has unread messages, so the digest should read 4 and "Bo" although Ann's
        // conversation is newer and comes first.
        answer("sms.threads", "sms.threads",
               {{"threads",
                 json::array({{{"id", "t1"}, {"addresses", {"+100"}}, {"names", {"Ann"}}, {"unread", 0}, {"date", 5}},
                              {{"id", "t2"}, {"addresses", {"+200"}}, {"names", {"Bo"}}, {"unread", 4}, {"date", 4}}})}});
        // The entry has no name, so the missed caller is expected to be the number, "+300".
        answer("call.log", "call.log",
               {{"entries", json::array({{{"id", "c1"}, {"direction", "missed"}, {"number", "+300"}, {"date", 9}}})}});
        answer("photos.list", "photos.items",
               {{"items", json::array({{{"id", "p1"}, {"name", "IMG_1.jpg"}, {"date", 1700}, {"size", 2048}}})}});

        auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "host"));
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
        // Both stages are added before the host adopts the node, the digest's first; the last
        // check of the test relies on that order.
        m_host->add_stage(home_summary_stage(*m_host));
        m_host->add_stage(m_recorder);
        m_host->adopt(m_pc->handle(), {m_pc->events(), m_pc->clipboard(), &m_pc->clock(), m_pc->catch_up(),
                                       m_pc->pairing(), m_pc->records()});
        // The tests use the host right away, so setup waits until it shows a node.
        ASSERT_TRUE(ts::eventually(*m_runtime, [&] { return m_host->try_node() != nullptr; }, 60s));
    }
    void TearDown() override {
        // The node side goes first: while it runs it wakes the host's waits on the host's runtime, which must
        // still be there.
        m_phone.reset();
        m_pc.reset();
        m_host.reset();
        m_runtime.reset();
    }

    // The body is encoded once and copied into the handler, so each request of this type gets the
    // same bytes. The handler also captures the fixture, so the phone must not outlive it.
    void answer(const std::string& type, std::string reply, const json& body) {
        m_phone->on(type, [this, type, reply, bytes = json::to_cbor(body)](const protocol::Message& request) {
            {
                std::lock_guard lock(m_mutex);
                ++m_asked[type];
            }
            return ts::reply_to(request, reply, bytes);
        });
    }
    // A type never asked for reads as 0, since the map lookup inserts a zero count.
    int asked(const std::string& type) {
        std::lock_guard lock(m_mutex);
        return m_asked[type];
    }
    bool eventually(const std::function<bool()>& condition) { return ts::eventually(*m_runtime, condition, 120s); }

    TempDir m_dir;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<ts::TestNode> m_pc;
    std::unique_ptr<ts::ScriptedPhone> m_phone;
    std::unique_ptr<core_host::CoreHost> m_host;
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    // Guards m_asked, which the phone's handlers write while the test reads it. Both are declared
    // after m_phone and would be destroyed before it, so TearDown has to reset the phone first.
    std::mutex m_mutex;
    std::map<std::string, int> m_asked;
};

TEST_F(HomeFetch, TheWatchedPhoneIsAskedOnceWhenItConnectsAndAgainOnlyForWhatItSaysChanged) {
    const auto id = m_phone->id();
    // Watching comes before connecting, so it is the connection that sets off the requests.
    watch_home_summary(*m_host, id);
    EXPECT_FALSE(home_feed_entry(*m_host, id)) << "a phone that is away is not asked";

    ASSERT_TRUE(m_phone->connect(*m_pc).has_value());
    // The three lists are separate requests, so the entry can exist with only some of them loaded;
    // the values are read once all three flags are set.
    ASSERT_TRUE(eventually([&] {
        const auto e = home_feed_entry(*m_host, id);
        return e && e->threads_loaded && e->calls_loaded && e->photos_loaded;
    })) << asked("sms.threads") << asked("call.log") << asked("photos.list");
    const auto entry = home_feed_entry(*m_host, id);
    EXPECT_EQ(entry->unread_total, 4U);
    EXPECT_EQ(entry->unread_sender, "Bo");
    EXPECT_EQ(entry->missed_calls, 1U);
    EXPECT_EQ(entry->missed_caller, "+300");
    EXPECT_EQ(entry->photo_id, "p1");
    EXPECT_EQ(entry->photo_name, "IMG_1.jpg");

    // Watched again: everything is loaded, nothing is asked. Then the phone says its messages changed: only the
    // conversations are asked again (what the second watch asked would have come before it).
    watch_home_summary(*m_host, id);
    protocol::Message changed("sms.changed");
    // The notice names one conversation, but the whole sms.threads list is fetched again.
    changed.b = json::to_cbor(json{{"thread", "t2"}});
    ASSERT_TRUE(m_phone->send(changed).has_value());
    // Two is one request from connecting plus one from the notice; a request from the second watch
    // would have made it three.
    ASSERT_TRUE(eventually([&] { return asked("sms.threads") == 2; })) << asked("sms.threads");
    EXPECT_EQ(asked("call.log"), 1);
    EXPECT_EQ(asked("photos.list"), 1);

    // A phone no longer on screen is not asked, whatever it says. The digest's stage runs before the recorder's
    // for each event: once the recorder saw the notice, the digest's stage has let it pass.
    watch_home_summary(*m_host, std::nullopt);
    ASSERT_TRUE(m_phone->send(changed).has_value());
    // The first notice was counted while the phone was still watched, so the second one brings the
    // count to 2.
    ASSERT_TRUE(eventually([&] { return m_recorder->chats == 2; })) << m_recorder->chats;
    EXPECT_EQ(asked("sms.threads"), 2);
}

}  // namespace
}  // namespace vellumtide::desktop::home
