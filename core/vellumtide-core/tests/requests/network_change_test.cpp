/*
 * Drives the re-check of a phone session after a network change, first on a session built over a
 * fake link, then over loopback QUIC with a scripted phone. The check closes a session whose path
 * is not allowed, and otherwise pings and waits up to recheck_ping_limit for a sign of life. The
 * tests that reach the limit wait until the ping's timer is registered and only then advance
 * m_clock, since an earlier advance would shift the deadline they measure. Waits on futures and on
 * the phone run in real time.
 */
#include "vellumtide/core/requests/network_change.hpp"

#include "phone_fixture.hpp"
#include "session/fakes.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using protocol::Message;
using session::LinkPath;

// A session over an in-memory link whose paths the test chooses; its writer does not run, so a ping waits.
class PathCheck : public PhoneOnLoopback {
protected:
    bool virtual_time() const override { return true; }

    std::shared_ptr<session::Session> session_on(std::vector<LinkPath> paths) {
        m_link = std::make_shared<session::test::FakeLink>();
        m_link->link_paths = std::move(paths);
        session::Session::Config config;
        config.link = m_link;
        config.peer = phone_id();
        // The session must share the clock that await_ping reads, or the deadlines compared there
        // would belong to another time line.
        config.clock = &m_clock;
        auto created = session::Session::create(std::move(config));
        m_queue.emplace(std::move(created.queue));
        return created.session;
    }

    /// Waits until the check's ping is queued and its timer (2 s out) runs.
    void await_ping() {
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
            const auto next = m_clock.next_deadline();
            return m_queue->size() == 1 && next && *next - m_clock.now() <= recheck_ping_limit;
        }, wait_limit));
    }

    std::shared_ptr<session::test::FakeLink> m_link;
    // Empty until session_on fills it, so session_on has to run before await_ping or any read of
    // the queue.
    std::optional<platform::runtime::Receiver<Message>> m_queue;
};

struct PathCase {
    std::string name;
    bool away;
    LinkPath path;
    std::optional<std::string> closed;  // none: still open after the ping's limit passed with no answer
};

// The first and third rows use the same public address, so away mode alone decides between a
// refusal and a ping. The local address is pinged with away mode off.
const std::vector<PathCase> path_cases = {
    {"PublicPathWithoutAwayModeIsClosedAtOnce", false, {"203.0.113.7", 4000, false, true}, "away mode disabled"},
    {"RelayedPathWithoutAwayModeIsClosedAtOnce", false, {"198.51.100.2", 3478, true, true}, "away mode disabled"},
    {"PublicPathWithAwayModeGetsThePing", true, {"203.0.113.7", 4000, false, true}, "network lost"},
    {"LocalPathGetsThePing", false, {"192.168.1.30", 4000, false, true}, "network lost"},
};

class SessionCheck : public PathCheck, public testing::WithParamInterface<PathCase> {};

TEST_P(SessionCheck, ClosesWithTheReasonOfItsPath) {
    const auto& c = GetParam();
    pc().set_away_mode(c.away);
    auto session = session_on({c.path});
    auto checking = start(recheck_session(node(), session));
    if (c.closed == "away mode disabled") {
        // The clock has not moved in this branch, so a finished check proves that it did not wait
        // on the ping's timer.
        ASSERT_EQ(checking.wait_for(wait_limit), std::future_status::ready);
        EXPECT_EQ(m_queue->size(), 0U) << "no ping for a path that is not allowed";
    } else {
        await_ping();
        auto ping = m_queue->try_receive();
        ASSERT_TRUE(ping.has_value());
        EXPECT_EQ(ping->t, "ping");
        EXPECT_EQ(body_of(*ping), R"({"ts": 0})");
        ASSERT_TRUE(ping->id.has_value());
        // With the 2 s limit this stops at 1999 ms, where the check must still be waiting; the
        // last millisecond below makes it close. The 100 ms wait is real time, giving a check that
        // ends too early the chance to show it.
        m_clock.advance(recheck_ping_limit - 1ms);
        EXPECT_EQ(checking.wait_for(100ms), std::future_status::timeout);
        EXPECT_TRUE(m_link->closes.empty());
        m_clock.advance(1ms);
        ASSERT_EQ(checking.wait_for(wait_limit), std::future_status::ready);
    }
    ASSERT_EQ(m_link->closes.size(), 1U);
    EXPECT_EQ(m_link->closes[0], (std::pair<std::uint64_t, std::string>(0, *c.closed)));
    EXPECT_TRUE(session->cancel_token().is_cancelled());
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionCheck, testing::ValuesIn(path_cases), case_name<PathCase>);

TEST_F(PathCheck, SomethingArrivingDuringThePingKeepsTheSession) {
    auto session = session_on({{"192.168.1.30", 4000, false, true}});
    auto checking = start(recheck_session(node(), session));
    await_ping();
    // Time moves before the arrival is marked, so that it falls at 1 s, later than the start of
    // the ping at 0 s. The second advance then reaches the limit with something received in
    // between.
    m_clock.advance(1s);
    session->mark_received();
    m_clock.advance(1s);
    ASSERT_EQ(checking.wait_for(wait_limit), std::future_status::ready);
    EXPECT_TRUE(m_link->closes.empty());
    EXPECT_FALSE(session->cancel_token().is_cancelled());
}

// With away mode off, path_cases has this same path closed at once. Here the token is cancelled
// beforehand, and the check ends without closing the link.
TEST_F(PathCheck, EndedSessionIsLeftAlone) {
    auto session = session_on({{"203.0.113.7", 4000, false, true}});
    session->cancel_token().cancel();
    run(recheck_session(node(), session));
    EXPECT_TRUE(m_link->closes.empty());
}

// Over loopback QUIC: the whole change, with the phone's answers.
class NetworkChange : public PhoneOnLoopback {
protected:
    bool virtual_time() const override { return true; }

    /// Waits until the check's ping timer (the earliest sleeper, 2 s out) is running.
    void await_ping_timer() {
        // The queue cannot be watched here as in await_ping, so the timer is the only sign that
        // the check has begun to wait.
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
            const auto next = m_clock.next_deadline();
            return next && *next - m_clock.now() <= recheck_ping_limit;
        }, wait_limit));
    }
};

// The phone goes silent first, so the ping stays unanswered. network_changed returns before the
// clock has moved, which means the check goes on after it and the test has to wait for the timer
// itself.
TEST_F(NetworkChange, SilentPhoneIsClosedWithNetworkLostAfterThePingsWait) {
    m_phone->go_silent();
    run(network_changed(node()));
    await_ping_timer();
    m_clock.advance(recheck_ping_limit - 1ms);
    EXPECT_FALSE(m_phone->wait_closed(200ms).has_value());
    m_clock.advance(1ms);
    EXPECT_EQ(m_phone->wait_closed(wait_limit), "closed by peer: 0 network lost");
    EXPECT_TRUE(test_support::eventually(*m_runtime, [&] { return pc().session(phone_id()) == nullptr; }, wait_limit));
}

struct AnswerCase {
    std::string name;
    std::function<std::optional<Message>(const Message&)> answer;
};

const std::vector<AnswerCase> answer_cases = {
    {"Pong", [](const Message& ping) { return std::optional(test_support::reply_to(ping, "pong")); }},
    {"ErrorReply",
     [](const Message& ping) {
         auto refusal = Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Busy), "later");
         // Ties the error to the ping as its reply. Even a refusal shows that the phone is there,
         // so it counts as much as a pong.
         refusal.re = ping.id;
         return std::optional(refusal);
     }},
};

class PhoneAnswers : public NetworkChange, public testing::WithParamInterface<AnswerCase> {};

TEST_P(PhoneAnswers, KeepTheSession) {
    m_phone->on("ping", GetParam().answer);
    auto live = pc().session(phone_id());
    ASSERT_NE(live, nullptr);
    // The answer ends the check before any time passes.
    run(recheck_session(node(), live));
    EXPECT_TRUE(live->is_live());
    EXPECT_FALSE(m_phone->wait_closed(100ms).has_value());
}

INSTANTIATE_TEST_SUITE_P(Answers, PhoneAnswers, testing::ValuesIn(answer_cases), case_name<AnswerCase>);

TEST_F(NetworkChange, PhoneThatSendsSomethingElseDuringThePingKeepsItsSession) {
    // Returning nothing leaves the ping unanswered, so only the later media.state message can save
    // the session.
    m_phone->on("ping", [](const Message&) { return std::nullopt; });
    auto live = pc().session(phone_id());
    ASSERT_NE(live, nullptr);
    auto checking = start(recheck_session(node(), live));
    await_ping_timer();
    m_clock.advance(1s);
    ASSERT_TRUE(m_phone->send(Message("media.state")).has_value());
    // The message crosses a real connection. Advancing to the limit before it has been counted
    // could let the check end with nothing received.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return live->last_rx_ms() >= 1000; }, wait_limit));
    m_clock.advance(recheck_ping_limit - 1s);
    ASSERT_EQ(checking.wait_for(wait_limit), std::future_status::ready);
    EXPECT_TRUE(live->is_live());
}

}  // namespace
}  // namespace vellumtide::core::requests
