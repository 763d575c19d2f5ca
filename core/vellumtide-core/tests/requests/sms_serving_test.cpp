// A phone node serving the PC's "sms." requests from its platform side, over a real session: the checks in
// their order, the request bodies, photo and part caps, trimming a list to fit a frame, and the PC's own
// requests reaching the platform side with what they asked.
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/telephony/conversations.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/notification_actions.hpp"
#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "requests/ask_answer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace vellumtide::core::requests {
namespace {

using namespace std::chrono_literals;
using protocol::Message;
using Writer = protocol::cbor::Writer;
using test_support::Role;
using test_support::TestNodeOptions;

// A generous cap on waiting for the connection and for each answer, so a hang fails the test
// instead of blocking it.
constexpr auto limit = 20s;

/// The phone's platform side: rows made to order, and what it was asked.
class Host : public session::NotificationActions, public session::SmsHost, public session::ContactsHost {
public:
    std::function<std::vector<SmsThread>()> threads = [] { return std::vector<SmsThread>{}; };
    std::function<std::vector<SmsRecord>()> messages = [] { return std::vector<SmsRecord>{}; };
    std::size_t part_size = 3;

    // The count is logged but not applied to the rows, so any limit seen in an answer comes from
    // the code under test and not from this class.
    std::expected<std::vector<SmsThread>, std::string> sms_threads(std::uint32_t n) override {
        note("threads " + std::to_string(n));
        return threads();
    }
    std::expected<std::vector<SmsRecord>, std::string> sms_messages(std::string thread,
                                                                    std::optional<std::int64_t> before,
                                                                    std::uint32_t n) override {
        // A missing "before" is logged as "-", which keeps it apart from a real value such as -7.
        note("messages " + thread + " " + (before ? std::to_string(*before) : "-") + " " + std::to_string(n));
        return messages();
    }
    std::expected<SmsPartContent, std::string> sms_part(std::string id) override {
        note("part " + id);
        return SmsPartContent{"image/png", std::vector<std::uint8_t>(part_size, 9)};
    }
    std::expected<void, std::string> sms_send(protocol::SmsSend m) override {
        // at(0) throws on an empty list of recipients, so a request without one has to be refused
        // before it gets here. The brackets make an empty body and stray blanks visible in the
        // log.
        note("send " + m.to.at(0) + " [" + m.body + "] " + std::to_string(m.attachments.size()));
        return {};
    }
    std::expected<std::vector<session::ContactRecord>, std::string> list_contacts(std::optional<std::string> query,
                                                                               std::uint32_t offset,
                                                                               std::uint32_t n) override {
        note("contacts " + query.value_or("-") + " " + std::to_string(offset) + " " + std::to_string(n));
        // The rows go past what an answer may carry: 20 numbers where 16 are expected back, and a
        // photo of 16,385 bytes, one more than the cap. Only the first number has a label, and
        // only the second contact is starred, so the optional keys are seen both present and
        // absent.
        session::ContactRecord c{"c1", "Ann", {}, false, std::nullopt};
        for (int i = 0; i < 20; ++i) c.numbers.push_back({"+" + std::to_string(i), i == 0 ? std::optional<std::string>("mobile") : std::nullopt});
        session::ContactRecord d{"c2", "Bo", {}, true, std::vector<std::uint8_t>(16'385, 1)};
        return std::vector<session::ContactRecord>{c, d};
    }
    std::expected<void, session::NotificationActionFailure> notification_action(
        std::string key, std::string action, std::optional<std::string> reply) override {
        note("action " + key + " " + action + " [" + reply.value_or("-") + "]");
        return {};
    }
    // Reading the log also empties it, so each check covers just the calls made since the one
    // before.
    std::string asked() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_asked, "");
    }

private:
    void note(std::string text) {
        std::lock_guard lock(m_mutex);
        m_asked += (m_asked.empty() ? "" : "; ") + text;
    }
    std::mutex m_mutex;
    std::string m_asked;
};

// Row i gets the id "t" plus i and a photo of the given size. The 0 and the 1 come out as "unread"
// and "date" in the answers.
std::vector<SmsThread> threads_with_photos(std::size_t count, std::size_t photo) {
    std::vector<SmsThread> rows;
    for (std::size_t i = 0; i < count; ++i) {
        rows.push_back({"t" + std::to_string(i), {"+1"}, {}, 0, 1, "", std::vector<std::uint8_t>(photo, 1)});
    }
    return rows;
}

// Pairs a PC and a phone node and connects them, with the host plugged into the phone only.
// Requests go from the PC to the phone unless a test takes the phone's own session to ask the
// other way.
class SmsServing : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions pc;
        TestNodeOptions phone;
        phone.capabilities = {"sms.read", "sms.send", "contacts.read", "notify.reply"};
        // The same host is handed over as three separate parts. The PC's options get none, which
        // the refusals by a device without messages depend on.
        phone.action_parts =
            session::parts_of<session::NotificationActions, session::SmsHost, session::ContactsHost>(m_host);
        auto nodes = test_support::paired_pc_and_phone(*m_runtime, pc, phone);
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        // The PC has to be accepting before the phone starts, so that the phone finds something to
        // connect to.
        m_nodes.pc->node().start_accepting();
        m_nodes.phone->node().start();
        // Starting the nodes doesn't wait for the connection, and a request needs a session, so
        // the setup ends only when the PC has one with the phone.
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
            return m_nodes.pc->node().session(phone_id()) != nullptr;
        }, limit));
    }
    void TearDown() override {
        // The nodes run on the runtime, so they are let go first.
        m_nodes = {};
        m_runtime.reset();
    }

    protocol::DeviceId phone_id() { return m_nodes.phone->node().own_id(); }

    /// The phone's answer to a request with `body` (none: no body), as "type diag" or "error CODE msg".
    std::string ask(std::string type, const testing_support::RequestBody& body) {
        return testing_support::ask_answer(*m_runtime, *m_nodes.pc, phone_id(), std::move(type), body, limit);
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::shared_ptr<Host> m_host = std::make_shared<Host>();
    test_support::PcAndPhone m_nodes;
};

using Body = std::optional<std::function<void(Writer&)>>;
// Wraps one value in a map under the key "limit". The value is a function and not a number, so a
// case can write a negative or a 64-bit integer. It is captured by copy, because the returned
// function runs after this one has ended.
Body limit_of(std::function<void(Writer&)> value) {
    return [value](Writer& w) {
        w.map(1).key("limit");
        value(w);
    };
}

// What the phone must answer and what its platform side must have been asked. For a refused
// request the second is empty: the refusal has to come before any call to the host.
struct ServeCase {
    std::string name;
    std::string type;
    Body body;
    std::string answer;
    std::string asked;
};

TEST_F(SmsServing, ChecksBodiesAndAsksThePlatform) {
    // 4294967296 is 2 to the power of 32, the first value that no longer fits 32 bits, and it is
    // refused instead of cut. A limit of 500 does fit and is lowered to 100. A negative "before"
    // is valid, unlike a negative limit, and a repeated key is refused even when both values
    // agree.
    const ServeCase cases[] = {
        {"NoBody", "sms.threads", std::nullopt, R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})", ""},
        {"EmptyMap", "sms.threads", [](Writer& w) { w.map(0); },
         R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})", ""},
        {"NegativeLimit", "sms.threads", limit_of([](Writer& w) { w.integer(-1); }),
         R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})", ""},
        {"LimitAboveThirtyTwoBits", "sms.threads", limit_of([](Writer& w) { w.uint(4294967296ULL); }),
         R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})", ""},
        {"LimitCutToAHundred", "sms.threads", limit_of([](Writer& w) { w.uint(500); }),
         R"(sms.threads {"threads": []})", "threads 100"},
        {"ZeroPassedOn", "sms.threads", limit_of([](Writer& w) { w.uint(0); }), R"(sms.threads {"threads": []})",
         "threads 0"},
        {"NullBeforeIsNewest", "sms.messages",
         [](Writer& w) { w.map(3).key("thread").text("t1").key("limit").uint(50).key("before").null(); },
         R"(sms.messages {"messages": []})", "messages t1 - 50"},
        {"BeforeGiven", "sms.messages",
         [](Writer& w) { w.map(3).key("before").integer(-7).key("thread").text("t1").key("limit").uint(5); },
         R"(sms.messages {"messages": []})", "messages t1 -7 5"},
        {"RepeatedKey", "sms.messages",
         [](Writer& w) { w.map(3).key("thread").text("t1").key("limit").uint(5).key("limit").uint(5); },
         R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})", ""},
        {"PartOfExactlyTheCap", "sms.part", [](Writer& w) { w.map(1).key("id").text("p1"); },
         R"(sms.part {"mime": "image/png", "data": h'921600'})", "part p1"},
        {"BlankTextRefused", "sms.send",
         [](Writer& w) { w.map(2).key("to").array(1).text("+1").key("body").text("  "); },
         R"(error {"code": "BAD_MESSAGE", "msg": "invalid text"})", ""},
        {"SendWithoutToRefused", "sms.send", [](Writer& w) { w.map(1).key("body").text("hi"); },
         R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})", ""},
        {"PictureWithoutBody", "sms.send",
         [](Writer& w) {
             // The array announces one element, and the map on the next line is that element. With
             // a picture the body may be missing and reaches the host as empty text, while the
             // blanks around the number are passed on untouched.
             w.map(2).key("to").array(1).text("  +100  ").key("attachments").array(1);
             w.map(2).key("mime").text("image/png").key("data").bytes(std::vector<std::uint8_t>(5, 1));
         },
         "ok none", "send   +100   [] 1"},
    };
    for (const auto& c : cases) {
        // Exactly the largest part that is still served; one byte more is refused in a later test.
        // It matters only to the "sms.part" case.
        m_host->part_size = 921'600;
        EXPECT_EQ(ask(c.type, c.body), c.answer) << c.name;
        // This runs for refused cases too, which also leaves the log empty for the next case.
        EXPECT_EQ(m_host->asked(), c.asked) << c.name;
    }
}

// Builds the answer expected for the host's two contacts. Numbers +0 to +15 remain of the twenty,
// with a label only on the first. The second contact loses its oversized photo but keeps its row,
// and "starred" is written only where it is true.
std::string contacts_reply() {
    std::string numbers = R"({"number": "+0", "label": "mobile"})";
    for (int i = 1; i < 16; ++i) numbers += R"(, {"number": "+)" + std::to_string(i) + R"("})";
    return R"(contacts.list {"contacts": [{"id": "c1", "name": "Ann", "numbers": [)" + numbers +
           R"(]}, {"id": "c2", "name": "Bo", "numbers": [], "starred": true}]})";
}

TEST_F(SmsServing, ContactSearchChecksItsBodyAndCapsRows) {
    const auto body = [](std::optional<std::string> query, std::optional<std::int64_t> offset, std::optional<std::uint64_t> lim) {
        return std::function<void(Writer&)>([=](Writer& w) {
            // A CBOR map states its number of entries up front, so the count has to match the keys
            // written below; a query and a limit without an offset give 2.
            w.map((query ? 1 : 0) + (offset ? 1 : 0) + (lim ? 1 : 0));
            if (query) w.key("query").text(*query);
            if (offset) w.key("offset").integer(*offset);
            if (lim) w.key("limit").uint(*lim);
        });
    };
    const std::string invalid = R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})";
    // A limit of 0 is raised to 1 here, while "sms.threads" passes 0 on. A query of blanks alone
    // counts as no query, and trimming also takes the no-break space, bytes 0xc2 0xa0. The length
    // is checked before trimming: 250 letters and 7 blanks make 257 and are refused, although only
    // 250 would be left.
    const ServeCase cases[] = {
        {"LimitZeroAsksOne", "contacts.list", body(std::nullopt, std::nullopt, 0), contacts_reply(), "contacts - 0 1"},
        {"LimitCutToTwoHundred", "contacts.list", body("  ", 3, 5000), contacts_reply(), "contacts - 3 200"},
        {"QueryTrimmed", "contacts.list", body("\xc2\xa0 Ann \t", std::nullopt, 5), contacts_reply(),
         "contacts Ann 0 5"},
        {"QueryTooLongBeforeTrimming", "contacts.list", body(std::string(250, 'a') + std::string(7, ' '), std::nullopt, 5),
         R"(error {"code": "BAD_MESSAGE", "msg": "query too long"})", ""},
        {"NoLimit", "contacts.list", body("Ann", std::nullopt, std::nullopt), invalid, ""},
        {"NegativeOffset", "contacts.list", body(std::nullopt, -1, 5), invalid, ""},
        {"NoBody", "contacts.list", std::nullopt, invalid, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.type, c.body), c.answer) << c.name;
        EXPECT_EQ(m_host->asked(), c.asked) << c.name;
    }
}

TEST_F(SmsServing, CapsPhotosPartsAndTrimsListsToAFrame) {
    m_host->threads = [] {
        auto rows = threads_with_photos(2, 16'384);
        // One byte over the cap, next to a first row that meets it exactly. The answer below keeps
        // the second thread and leaves out just its photo.
        rows[1].photo = std::vector<std::uint8_t>(16'385, 1);
        return rows;
    };
    EXPECT_EQ(ask("sms.threads", limit_of([](Writer& w) { w.uint(2); })),
              R"(sms.threads {"threads": [{"id": "t0", "addresses": ["+1"], "names": [], "snippet": "", "date": 1, )"
              R"("unread": 0, "photo": h'16384'}, {"id": "t1", "addresses": ["+1"], "names": [], "snippet": "", )"
              R"("date": 1, "unread": 0}]})");

    // A hundred rows of 16 KiB photos: 100 rows are too many, then 75; 56 fit.
    m_host->threads = [] { return threads_with_photos(100, 16'384); };
    auto session = m_nodes.pc->node().session(phone_id());
    ASSERT_NE(session, nullptr);
    // Goes through the PC's own request function, so the shortened list must also decode properly
    // on the asking side and count as a success.
    auto listed = m_runtime->block_on(sms_threads(m_nodes.pc->handle(), phone_id(), 100));
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    EXPECT_EQ(listed->size(), 56U);

    // One message alone larger than a frame cannot be sent at all.
    m_host->messages = [] {
        SmsRecord big;
        big.id = "m1";
        // With a single row there is nothing left to drop, so the request ends in an error instead
        // of an empty list that would look like a thread without messages.
        big.body = std::string(1'100'000, 'x');
        return std::vector<SmsRecord>{big};
    };
    EXPECT_EQ(ask("sms.messages", [](Writer& w) { w.map(2).key("thread").text("t").key("limit").uint(1); }),
              R"(error {"code": "INTERNAL", "msg": "the phone couldn't do it"})");

    // One byte above the size served in the first test. A part can't be shortened like a list, so
    // it gets an error of its own.
    m_host->part_size = 921'601;
    EXPECT_EQ(ask("sms.part", [](Writer& w) { w.map(1).key("id").text("p1"); }),
              R"(error {"code": "FRAME_TOO_LARGE", "msg": "too large"})");
}

TEST_F(SmsServing, TheToggleComesFirstAndADeviceWithoutMessagesRefuses) {
    // The switch is set in the phone's store under the PC's id: the device that serves the request
    // decides for each peer.
    ASSERT_TRUE(m_nodes.phone->node().store().set_peer_toggle(m_nodes.pc->node().own_id(), "messages", false));
    // A request without a body would otherwise be answered with BAD_MESSAGE, so DENIED proves that
    // the switch is looked at before the body is read.
    EXPECT_EQ(ask("sms.threads", std::nullopt),
              R"(error {"code": "DENIED", "msg": "messages are off for this device"})");
    EXPECT_EQ(m_host->asked(), "");

    // The PC offers no messages: even a malformed body is refused as unsupported.
    auto session = m_nodes.phone->node().session(m_nodes.pc->node().own_id());
    ASSERT_NE(session, nullptr);
    Message request{"sms.threads"};
    // A lone 0x01 is the CBOR integer 1 and not the map that a request body has to be.
    request.b = std::vector<std::uint8_t>{0x01};
    auto reply = m_runtime->block_on(session->request(std::move(request), limit));
    // A refusal still counts as a reply at this level, so the call succeeds and the error is found
    // in the reply's body.
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(protocol::test::diag(reply->b.value_or(std::vector<std::uint8_t>{})),
              R"({"code": "UNSUPPORTED", "msg": "this device has no messages"})");

    // Reading, sending and sending with a picture each get their own refusal.
    const struct {
        std::string type;
        std::function<void(Writer&)> body;
        std::string answer;
    } refusals[] = {
        {"sms.threads", [](Writer& w) { w.map(1).key("limit").uint(5); }, "this device has no messages"},
        {"sms.part", [](Writer& w) { w.map(1).key("id").text("p1"); }, "this device has no messages"},
        {"sms.send", [](Writer& w) { w.map(2).key("to").array(1).text("+1").key("body").text("hi"); },
         "this device doesn't send texts"},
        {"sms.send",
         [](Writer& w) {
             w.map(3).key("to").array(1).text("+1").key("body").text("hi").key("attachments").array(1);
             w.map(2).key("mime").text("image/png").key("data").bytes(std::vector<std::uint8_t>(5, 1));
         },
         "MMS attachments are not supported on this device"},
    };
    for (const auto& refusal : refusals) {
        Writer w;
        refusal.body(w);
        Message asked{refusal.type};
        asked.b = w.take();
        auto answer = m_runtime->block_on(session->request(std::move(asked), limit));
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        EXPECT_EQ(protocol::test::diag(answer->b.value_or(std::vector<std::uint8_t>{})),
                  R"({"code": "UNSUPPORTED", "msg": ")" + refusal.answer + R"("})")
            << refusal.type;
    }
    // The host belongs to the phone, so an entry here would mean that a request meant for the PC
    // had been served on the wrong side.
    EXPECT_EQ(m_host->asked(), "");
}

TEST_F(SmsServing, TheRequestingSideRoundTrips) {
    m_host->messages = [] {
        // Every field gets a value of its own, so a field lost or swapped on the way shows up when
        // the whole record is compared below. The 42 lies past the 40 asked for as "before" and
        // still comes back, since the host doesn't filter.
        SmsRecord m{"m1", "t1", "+100", "hello", {{"p1", "image/jpeg", 4}}, "sent", 42, true};
        return std::vector<SmsRecord>{m};
    };
    auto page = m_runtime->block_on(sms_messages(m_nodes.pc->handle(), phone_id(), "t1", 40, 100));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    ASSERT_EQ(page->size(), 1U);
    EXPECT_EQ(page->front(), (SmsRecord{"m1", "t1", "+100", "hello", {{"p1", "image/jpeg", 4}}, "sent", 42, true}));
    auto part = m_runtime->block_on(sms_part(m_nodes.pc->handle(), phone_id(), "p1"));
    ASSERT_TRUE(part.has_value()) << part.error().message();
    // Three bytes is the host's default part size, which this test leaves alone.
    EXPECT_EQ(part->data.size(), 3U);
    auto sent = m_runtime->block_on(sms_send(m_nodes.pc->handle(), phone_id(), {{"+100"}, "hi", {}}));
    EXPECT_TRUE(sent.has_value()) << sent.error().message();
    // The log isn't read between the three requests, so this one check covers their arguments and
    // their order.
    EXPECT_EQ(m_host->asked(), "messages t1 40 100; part p1; send +100 [hi] 0");
}

TEST_F(SmsServing, AChatReplyGoesThroughThePhonesNotificationAndIsKept) {
    protocol::Notification n;
    n.key = "key-1";
    n.app = "com.example.chat";
    n.title = "Ann";
    // Two actions, of which only the second has its flag set. The reply has to pick that one, as
    // the logged "action key-1 reply" shows.
    n.actions = {{"open", "Open", false}, {"reply", "Reply", true}};
    n.conversation = protocol::NotificationConversation{};
    n.conversation->title = "Ann";
    n.conversation->messages.push_back(protocol::NotificationChatMessage{"Ann", "lunch?", 1000, false, {}});
    auto& store = m_nodes.pc->node().store();
    // The conversation is put straight into the PC's store. The phone's host never showed it, and
    // it only logs the key and action it is given.
    auto recorded = store.record_chat_notification(phone_id(), n, std::nullopt, false, 2000);
    // The result is an optional inside an expected. Both layers are checked here, because the next
    // line takes the thread id out of both.
    ASSERT_TRUE(recorded && *recorded) << "the conversation is stored";
    const auto thread = **recorded;
    const auto reply = [&](std::string text, std::string id) {
        auto done = m_runtime->block_on(reply_chat(m_nodes.pc->handle(), phone_id(), std::move(id), std::move(text)));
        return done ? std::string("ok") : done.error().message();
    };
    // Blank text and an unknown conversation are both turned down on the PC, which the empty log
    // after them confirms.
    EXPECT_EQ(reply(" \n ", thread), "protocol error: empty reply");
    EXPECT_EQ(reply("hi", "chat:nothing"), "it no longer exists");
    EXPECT_EQ(m_host->asked(), "");
    EXPECT_EQ(reply("  see you at 1 \n", thread), "ok");
    EXPECT_EQ(m_host->asked(), "action key-1 reply [see you at 1]");
    auto rows = store.chat_messages(phone_id(), thread, 10);
    ASSERT_TRUE(rows.has_value());
    ASSERT_FALSE(rows->empty());
    // The reply comes first although "lunch?" was stored before it, so the newest row leads. It is
    // kept trimmed, just as it was sent.
    EXPECT_EQ(rows->front().text, "see you at 1");
    EXPECT_TRUE(rows->front().self_sent);
}

}  // namespace
}  // namespace vellumtide::core::requests
