// A phone node serving the PC's "call.log" requests from its platform, over a real session: the checks in their
// order, the body's rules, the limit held to 1..100, the reply's form with oversized photos left out, and the
// PC's own request reading the pages back.
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/telephony/conversations.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/telephony/call_actions.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "requests/ask_answer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace vellumtide::core::requests {
namespace {

using namespace std::chrono_literals;
using Writer = protocol::cbor::Writer;
using test_support::TestNodeOptions;

// The longest wait for the session to come up and for an answer to `ask`, so a broken exchange
// fails the test instead of hanging it. It has nothing to do with the request's "limit" key.
constexpr auto limit = 20s;

/// The phone's platform: a call log made to order, and what it was asked.
class Phone : public telephony::CallActions {
public:
    // Replaced by a test that needs entries or a failure; by default the log is empty, which the
    // phone answers with `{"entries": []}`.
    std::function<std::expected<std::vector<CallLogEntry>, std::string>(std::uint32_t)> rows =
        [](std::uint32_t) { return std::vector<CallLogEntry>{}; };

    // Notes the arguments as "before limit" with "-" for no cursor, so a cursor of 1000 and a
    // limit of 50 read "1000 50"; further calls are joined with "; ". The noted limit is the one
    // the serving code passed on, after holding it to its range.
    std::expected<std::vector<CallLogEntry>, std::string> call_log(std::optional<std::int64_t> before,
                                                                   std::uint32_t n) override {
        {
            // The lock covers the note only; `rows` runs after it is released, so a test sets
            // `rows` before it asks.
            std::lock_guard lock(m_mutex);
            m_asked += (m_asked.empty() ? "" : "; ") + (before ? std::to_string(*before) : std::string("-")) + " " +
                       std::to_string(n);
        }
        return rows(n);
    }
    // Hands over the notes and clears them, so the next check sees only later calls. An empty
    // string means the platform was not reached.
    std::string asked() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_asked, "");
    }

private:
    std::mutex m_mutex;
    std::string m_asked;
};

class CallLogServing : public testing::Test {
protected:
    // A failed ASSERT here leaves this function only, which is why the tests check
    // `HasFatalFailure()` right after calling it.
    void start(std::vector<std::string> capabilities) {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions pc;
        TestNodeOptions phone;
        phone.capabilities = std::move(capabilities);
        // The node serves from the same object the test holds, so a test can change `rows` after
        // the start and read what was asked.
        phone.action_parts = session::parts_of<telephony::CallActions>(m_phone);
        auto nodes = test_support::paired_pc_and_phone(*m_runtime, pc, phone);
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        m_nodes.pc->node().start_accepting();
        m_nodes.phone->node().start();
        // The session comes up in the background; a request sent before the PC has it could not
        // reach the phone.
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
            return m_nodes.pc->node().session(phone_id()) != nullptr;
        }, limit));
    }
    // The nodes were made with a reference to the runtime, so they go first.
    void TearDown() override {
        m_nodes = {};
        m_runtime.reset();
    }

    // Needs a successful `start`, since it goes through the phone's node.
    protocol::DeviceId phone_id() { return m_nodes.phone->node().own_id(); }

    /// The phone's answer to a "call.log" request with `body` (none: no body), as "type diag".
    std::string ask(const testing_support::RequestBody& body) {
        return testing_support::ask_answer(*m_runtime, *m_nodes.pc, phone_id(), "call.log", body, limit);
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::shared_ptr<Phone> m_phone = std::make_shared<Phone>();
    test_support::PcAndPhone m_nodes;
};

using Body = std::optional<std::function<void(Writer&)>>;

TEST_F(CallLogServing, ChecksTheBodyAndHoldsTheLimit) {
    start({"call.log"});
    if (HasFatalFailure()) return;
    const std::string invalid = R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})";
    const std::string empty = R"(call.log {"entries": []})";
    // A refused body must leave `asked` empty: the platform is not called. Out of range is not the
    // same as invalid: 0 becomes 1 and 500 becomes 100, but -1 and 4294967296 (2^32, one more than
    // 32 bits hold) are refused. A null "before" counts as absent, and the unknown key "x" is
    // passed over.
    const struct {
        const char* name;
        Body body;
        std::string answer;
        std::string asked;
    } cases[] = {
        {"NoBody", std::nullopt, invalid, ""},
        {"NoLimit", [](Writer& w) { w.map(1).key("before").integer(5); }, invalid, ""},
        {"NegativeLimit", [](Writer& w) { w.map(1).key("limit").integer(-1); }, invalid, ""},
        {"LimitAboveThirtyTwoBits", [](Writer& w) { w.map(1).key("limit").uint(4294967296ULL); }, invalid, ""},
        {"RepeatedLimit", [](Writer& w) { w.map(2).key("limit").uint(5).key("limit").uint(5); }, invalid, ""},
        {"BeforeNotANumber", [](Writer& w) { w.map(2).key("before").text("x").key("limit").uint(5); }, invalid, ""},
        {"ZeroAsksOne", [](Writer& w) { w.map(1).key("limit").uint(0); }, empty, "- 1"},
        {"CutToAHundred", [](Writer& w) { w.map(1).key("limit").uint(500); }, empty, "- 100"},
        {"NullBeforeIsNewest", [](Writer& w) { w.map(2).key("before").null().key("limit").uint(50); }, empty, "- 50"},
        {"BeforeInAnyOrder", [](Writer& w) { w.map(3).key("limit").uint(50).key("x").text("y").key("before").integer(-7); },
         empty, "-7 50"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.body), c.answer) << c.name;
        // Read in each round, as this also clears the note for the next case.
        EXPECT_EQ(m_phone->asked(), c.asked) << c.name;
    }
}

TEST_F(CallLogServing, EntriesTravelInTheirOrderWithOversizedPhotosLeftOutAndNoMoreThanAsked) {
    start({"call.log"});
    if (HasFatalFailure()) return;
    // Ignores the limit and returns three rows for a request of two, so it is the serving code
    // that must drop e3. The photos sit on both sides of the size bound: 16,384 bytes still
    // travel, 16,385 do not.
    m_phone->rows = [](std::uint32_t) {
        return std::vector<CallLogEntry>{
            {"e1", "missed", "+100", "Ann", std::vector<std::uint8_t>(16'384, 1), 0, 30},
            {"e2", "outgoing", "+200", std::nullopt, std::vector<std::uint8_t>(16'385, 1), 65, 20},
            {"e3", "incoming", "+300", std::nullopt, std::nullopt, 7, 10},
        };
    };
    // The text form shows a photo by its byte count. For e2 the missing name and the oversized
    // photo leave no key behind, not even a null, and the entry itself is kept.
    EXPECT_EQ(ask([](Writer& w) { w.map(1).key("limit").uint(2); }),
              R"(call.log {"entries": [{"id": "e1", "number": "+100", "name": "Ann", "direction": "missed", )"
              R"("date": 30, "duration": 0, "photo": h'16384'}, {"id": "e2", "number": "+200", )"
              R"("direction": "outgoing", "date": 20, "duration": 65}]})");
}

TEST_F(CallLogServing, RefusalsComeInOrder) {
    start({"call.dial"});
    if (HasFatalFailure()) return;
    const auto body = [](Writer& w) { w.map(1).key("limit").uint(5); };
    EXPECT_EQ(ask(body), R"(error {"code": "UNSUPPORTED", "msg": "this phone doesn't share recent calls"})");
    EXPECT_EQ(m_phone->asked(), "");
    // The switch is set in the phone's store under the PC's id: it is the phone that turns calls
    // off for this PC.
    ASSERT_TRUE(m_nodes.phone->node().store().set_peer_toggle(m_nodes.pc->node().own_id(), "calls", false));
    // The phone still lacks the capability and the body is missing too, yet the answer is DENIED,
    // so the switch is checked before both.
    EXPECT_EQ(ask(std::nullopt), R"(error {"code": "DENIED", "msg": "calls are off for this device"})");
    EXPECT_EQ(m_phone->asked(), "");
}

TEST_F(CallLogServing, APlatformFailureIsTheGenericAnswer) {
    start({"call.log"});
    if (HasFatalFailure()) return;
    // The platform's own text, "no permission", stays on the phone; the PC gets the general
    // message.
    m_phone->rows = [](std::uint32_t) -> std::expected<std::vector<CallLogEntry>, std::string> {
        return std::unexpected(std::string("no permission"));
    };
    EXPECT_EQ(ask([](Writer& w) { w.map(1).key("limit").uint(5); }),
              R"(error {"code": "INTERNAL", "msg": "the phone couldn't do it"})");
}

TEST_F(CallLogServing, ThePcReadsThePagesBackWithTheCursor) {
    start({"call.log"});
    if (HasFatalFailure()) return;
    const CallLogEntry first{"e1", "rejected", "+1", "Bo", std::vector<std::uint8_t>{1, 2, 3}, 4, 900};
    m_phone->rows = [&](std::uint32_t) { return std::vector<CallLogEntry>{first}; };
    // Here the PC's own request function builds the body and decodes the reply, so comparing whole
    // entries covers both directions, photo bytes included. It takes the limit before the cursor,
    // while the phone notes the cursor first: "1000 50".
    auto page = m_runtime->block_on(call_log(m_nodes.pc->handle(), phone_id(), 50, 1000));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(*page, std::vector<CallLogEntry>{first});
    EXPECT_EQ(m_phone->asked(), "1000 50");
}

}  // namespace
}  // namespace vellumtide::core::requests
