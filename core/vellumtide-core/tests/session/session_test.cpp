/*
 * Checks how a session matches replies to waiting requests, ends them at their limits, holds back
 * senders when its outgoing queue is full, and classifies its connection path. The request tests
 * start an operation, act as the peer by delivering replies by hand, then look at the stored
 * result. Time is moved with advance(), while settle() lets started operations run on after a
 * reply, a cancellation or the end of the queue. A result from start() has two layers: an optional
 * that is empty until the operation ends, and the outcome inside it.
 */
#include "vellumtide/core/session/session.hpp"

#include "session/fakes.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vellumtide::core::session::test {
namespace {

using namespace std::chrono_literals;

class SessionRequests : public SessionFixture {};

// Ids count up from 1 in a new session, and a reply names its request through re. Request 2 is
// answered before request 1 here, so matching by order of arrival would hand photos.albums.ok to
// the first caller.
TEST_F(SessionRequests, RepliesAnsweredInReverseOrderReachTheirOwnCallers) {
    auto [session, queue, urgent] = make_session();
    auto first = start(session->request(make_message("photos.list"), 10s));
    auto second = start(session->request(make_message("photos.albums"), 10s));
    auto a = queue.try_receive();
    auto b = queue.try_receive();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 2u);

    Message reply_b{"photos.albums.ok"};
    reply_b.re = b->id;
    Message reply_a{"photos.list.ok"};
    reply_a.re = a->id;
    EXPECT_TRUE(session->deliver_reply(reply_b));
    EXPECT_TRUE(session->deliver_reply(reply_a));
    settle();
    // ASSERT rather than EXPECT, because the next lines dereference both optionals, which is
    // undefined while a request is still waiting.
    ASSERT_TRUE(first->has_value() && second->has_value());
    EXPECT_EQ((*first)->value().t, "photos.list.ok");
    EXPECT_EQ((*second)->value().t, "photos.albums.ok");
    EXPECT_EQ(session->pending_count(), 0u);
}

// An error message with a matching re completes the request with a value. The error side of the
// result is for requests that got no answer, such as on a timeout, so a caller has to look at t to
// notice a refusal.
TEST_F(SessionRequests, ErrorReplyIsAnAnswerNotAFailure) {
    auto [session, queue, urgent] = make_session();
    auto result = start(session->request(make_message("mirror.start"), 10s));
    auto sent = queue.try_receive();
    ASSERT_TRUE(sent);
    auto denied = Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Denied), "no");
    denied.re = sent->id;
    EXPECT_TRUE(session->deliver_reply(denied));
    settle();
    ASSERT_TRUE(result->has_value() && (*result)->has_value());
    EXPECT_EQ((*result)->value().t, "error");
}

TEST_F(SessionRequests, TimeoutRemovesEntrySoALateAnswerIsNotSwallowed) {
    auto [session, queue, urgent] = make_session();
    auto result = start(session->request_tracked(make_message("call.log"), 10s));
    // The limit is inclusive: a 10 s request has ended once exactly 10 s have passed.
    advance(10s);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->reply.error().message(), "the operation timed out");
    // sent tells whether the message got into the queue, not whether it was taken out again; this
    // test never receives it.
    EXPECT_TRUE((*result)->sent);
    EXPECT_EQ(session->pending_count(), 0u);
    Message late{"call.log.ok"};
    // The first request of a new session has id 1, so the id can be written out without receiving
    // the message.
    late.re = 1;
    EXPECT_FALSE(session->deliver_reply(late));
}

TEST_F(SessionRequests, SessionEndFailsWaitingRequestsAtOnce) {
    auto [session, queue, urgent] = make_session();
    auto result = start(session->request_tracked(make_message("photos.get"), 10s));
    // Waiting requests end here without the clock moving, so callers do not sit out the rest of
    // their 10 s.
    session->clear_pending();
    settle();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->reply.error(), RequestError::offline());
    EXPECT_TRUE((*result)->sent);
}

TEST_F(SessionRequests, AbandonedRequestRemovesItsEntryAtOnce) {
    auto [session, queue, urgent] = make_session();
    runtime::CancellationToken caller;
    auto result = start(runtime::with_cancellation(caller, session->request(make_message("photos.list"), 10s)));
    // start() has already run the request up to its wait. Without this check, a count of 0 at the
    // end could also mean that no entry was ever made.
    EXPECT_EQ(session->pending_count(), 1u);
    caller.cancel();
    settle();
    ASSERT_TRUE(result->has_value());
    // with_cancellation() adds a layer of its own: the optional is filled because the wrapper
    // ended, but the wrapper holds no value because the request was cut off.
    EXPECT_FALSE((*result)->has_value());
    EXPECT_EQ(session->pending_count(), 0u);
}

TEST_F(SessionRequests, RequestOnEndedSessionIsOfflineAndNotSent) {
    auto [session, queue, urgent] = make_session();
    { auto gone = std::move(queue); }
    // Destroying the receiving end of the queue is what makes the session count as ended. The
    // request then finishes inside start(), with no settle() needed, and leaves no entry behind.
    auto result = start(session->request_tracked(make_message("photos.list"), 10s));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->reply.error(), RequestError::offline());
    EXPECT_FALSE((*result)->sent);
    EXPECT_EQ(session->pending_count(), 0u);
}

// limits must not be empty, since the test dereferences its largest element. name becomes part of
// the test's name, where gtest accepts only letters, digits and underscores.
struct DeadlineCase {
    std::string name;
    std::vector<std::chrono::seconds> limits;  // requests started one after another at the same instant
};

class RequestDeadlines : public SessionFixture, public ::testing::WithParamInterface<DeadlineCase> {};

// One expiry task serves every waiting request of a session: each still ends at its own limit, not at another's.
TEST_P(RequestDeadlines, EachRequestTimesOutAtItsOwnLimit) {
    auto [session, queue, urgent] = make_session();
    const auto& limits = GetParam().limits;
    std::vector<std::shared_ptr<std::optional<TrackedReply>>> results;
    for (const auto limit : limits) results.push_back(start(session->request_tracked(make_message("photos.list"), limit)));
    const auto longest = *std::max_element(limits.begin(), limits.end());
    // The check comes before the clock moves, so 0 s is covered as well. With limits of 4, 1 and 3
    // s, request 1 ends at 1 s, request 2 at 3 s and request 0 at 4 s.
    for (std::chrono::seconds elapsed{0}; elapsed <= longest; elapsed += 1s) {
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(i) + " at " + std::to_string(elapsed.count()) + " s");
            EXPECT_EQ(results[i]->has_value(), elapsed >= limits[i]);
        }
        advance(1s);
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->reply.error(), RequestError::timed_out());
        EXPECT_TRUE((*result)->sent);
    }
    EXPECT_EQ(session->pending_count(), 0u);
}

// The order of the limits matters: {5s, 2s} adds a deadline earlier than the one already waited
// for, {2s, 5s} leaves one waiting after the first expiry, and {2s, 2s} makes two fall due
// together.
INSTANTIATE_TEST_SUITE_P(Session, RequestDeadlines,
                         ::testing::Values(DeadlineCase{"one", {3s}}, DeadlineCase{"equal", {2s, 2s}},
                                           DeadlineCase{"sooner_after_later", {5s, 2s}},
                                           DeadlineCase{"later_after_sooner", {2s, 5s}},
                                           DeadlineCase{"mixed", {4s, 1s, 3s}}),
                         [](const auto& info) { return info.param.name; });

// Lets the session run out of waiting requests, then checks that expiry still works for a new one.
// That one starts at 5 s with a limit of 2 s, so it is waiting at 6 s and has ended at 7 s.
TEST_F(SessionRequests, RequestAfterAnIdleSpellStillTimesOut) {
    auto [session, queue, urgent] = make_session();
    auto answered = start(session->request_tracked(make_message("photos.list"), 3s));
    auto sent = queue.try_receive();
    ASSERT_TRUE(sent);
    Message reply{"photos.list.ok"};
    reply.re = sent->id;
    EXPECT_TRUE(session->deliver_reply(reply));
    advance(5s);  // past the answered request's limit, with nothing left waiting
    ASSERT_TRUE(answered->has_value());
    EXPECT_TRUE((*answered)->reply.has_value());

    auto later = start(session->request_tracked(make_message("photos.albums"), 2s));
    advance(1s);
    EXPECT_FALSE(later->has_value());
    advance(1s);
    ASSERT_TRUE(later->has_value());
    EXPECT_EQ((*later)->reply.error(), RequestError::timed_out());
    EXPECT_EQ(session->pending_count(), 0u);
}

struct BodyCase {
    std::string name;
    std::size_t body_bytes;
};

class RequestBodies : public SessionFixture, public ::testing::WithParamInterface<BodyCase> {
protected:
    // The body repeats a single byte value, so its size is all that differs between the cases.
    Message request() const {
        return make_message("clip.set", std::nullopt, std::vector<std::uint8_t>(GetParam().body_bytes, 0x61));
    }
};

TEST_P(RequestBodies, QueuedWholeAndAnswered) {
    auto [session, queue, urgent] = make_session();
    auto result = start(session->request(request(), 10s));
    auto sent = queue.try_receive();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sent->b);
    EXPECT_EQ(sent->b->size(), GetParam().body_bytes);
    Message reply{"ok"};
    reply.re = sent->id;
    EXPECT_TRUE(session->deliver_reply(reply));
    settle();
    ASSERT_TRUE(result->has_value() && (*result)->has_value());
    EXPECT_EQ((*result)->value().t, "ok");
}

// The limit runs from the call, not from the moment the message is queued. With the queue full and
// nothing taken from it, the 3 s pass while waiting for room, so sent is false and the unchanged
// queue size shows that the message was not added late.
TEST_P(RequestBodies, WaitForQueueRoomCountsAgainstTheLimit) {
    auto [session, queue, urgent] = make_session();
    for (std::size_t i = 0; i < writer_queue_capacity; ++i) (void)start(session->send(make_message("x")));
    auto result = start(session->request_tracked(request(), 3s));
    advance(2s);
    EXPECT_FALSE(result->has_value());
    advance(1s);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->reply.error(), RequestError::timed_out());
    EXPECT_FALSE((*result)->sent);
    EXPECT_EQ(queue.size(), writer_queue_capacity);
    EXPECT_EQ(session->pending_count(), 0u);
}

// Either side of the size up to which a request is queued by a copy.
INSTANTIATE_TEST_SUITE_P(Session, RequestBodies,
                         ::testing::Values(BodyCase{"small", 16}, BodyCase{"large", 64 * 1024}),
                         [](const auto& info) { return info.param.name; });

class WriterQueue : public SessionFixture {};

// Exactly writer_queue_capacity sends finish without waiting. The next one needs both a freed slot
// and settle(), which lets the waiting sender run on.
TEST_F(WriterQueue, FullQueueMakesTheNextSenderWaitUntilOneIsTaken) {
    auto [session, queue, urgent] = make_session();
    for (std::size_t i = 0; i < writer_queue_capacity; ++i) {
        auto done = start(session->send(make_message("notify.sync", i)));
        ASSERT_TRUE(done->has_value());
    }
    auto waiting = start(session->send(make_message("late")));
    EXPECT_FALSE(waiting->has_value());
    ASSERT_TRUE(queue.try_receive());
    settle();
    ASSERT_TRUE(waiting->has_value());
    EXPECT_TRUE((*waiting)->has_value());
}

// Covers a sender already waiting for room when the receiving end goes away, and one that starts
// afterwards. The first has to be woken to learn of it, hence settle(); the second fails at once.
TEST_F(WriterQueue, SenderWaitingWhenTheSessionEndsIsOffline) {
    auto [session, queue, urgent] = make_session();
    for (std::size_t i = 0; i < writer_queue_capacity; ++i) (void)start(session->send(make_message("x")));
    auto waiting = start(session->send(make_message("late")));
    { auto gone = std::move(queue); }
    settle();
    ASSERT_TRUE(waiting->has_value());
    EXPECT_EQ((*waiting)->error().message(), "device is offline");
    auto after = start(session->send(make_message("after")));
    EXPECT_EQ((*after)->error(), RequestError::offline());
}

// A drop is not reported as an error: all 200 calls succeed, yet the queue stops growing at half
// its capacity, which leaves room for the senders that wait. Once the receiving end is gone, the
// same call does return an error.
TEST_F(WriterQueue, SendOrDropKeepsHalfTheQueueFree) {
    auto [session, queue, urgent] = make_session();
    for (std::size_t i = 0; i < 200; ++i) EXPECT_TRUE(session->send_or_drop(make_message("deck.state")));
    EXPECT_EQ(queue.size(), writer_queue_capacity / 2);
    { auto gone = std::move(queue); }
    EXPECT_EQ(session->send_or_drop(make_message("deck.state")).error(), RequestError::offline());
}

TEST_F(WriterQueue, SendWithinGivesUpOnAStalledPhone) {
    auto [session, queue, urgent] = make_session();
    for (std::size_t i = 0; i < writer_queue_capacity; ++i) (void)start(session->send(make_message("x")));
    auto result = start(session->send_within(make_message("deck.state"), 2s));
    advance(2s);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->error(), RequestError::timed_out());
    // The size is unchanged, so the message that was given up did not slip into the queue.
    EXPECT_EQ(queue.size(), writer_queue_capacity);
}

TEST_F(SessionRequests, OpenStreamOnClosedConnectionIsANetworkError) {
    auto [session, queue, urgent] = make_session();
    link->lose("connection lost");
    auto result = start(session->open_stream());
    ASSERT_TRUE(result->has_value());
    // Only the prefix is compared, so the detail after it can change without breaking the test.
    EXPECT_TRUE((*result)->error().message().starts_with("network error: "));
}

struct PathCase {
    std::string name;
    std::vector<LinkPath> paths;
    bool known_route = false;
    PathKind expected = PathKind::Direct;
};

class PathKinds : public SessionFixture, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathKinds, ClassifiesTheConnectionPath) {
    auto routes = std::make_shared<LocalRoutes>();
    routes->ports.insert(4000);
    // A known peer is enough by itself: the address in that case is not a loopback one, and yet
    // Local is expected.
    if (GetParam().known_route) routes->peers.insert(test_peer());
    link->link_paths = GetParam().paths;
    Session::Config config;
    config.link = link;
    config.peer = test_peer();
    // The session gets a plain pointer to the fixture's clock. This holds because the session is
    // local to the test body and is gone before the fixture is destroyed.
    config.clock = &clock;
    config.routes = routes;
    auto created = Session::create(std::move(config));
    EXPECT_EQ(created.session->path_kind(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Session, PathKinds,
    ::testing::Values(
        PathCase{"known_route", {{"203.0.113.5", 9, false, true}}, true, PathKind::Local},
        PathCase{"relayed", {{"203.0.113.5", 9, true, true}}, false, PathKind::Relayed},
        PathCase{"loopback_our_port", {{"127.0.0.1", 4000, false, true}}, false, PathKind::Local},
        PathCase{"mapped_loopback", {{"::ffff:127.0.0.1", 4000, false, false}}, false, PathKind::Local},
        PathCase{"loopback_other_port", {{"::1", 4001, false, true}}, false, PathKind::Direct},
        PathCase{"internet", {{"198.51.100.7", 4000, false, true}}, false, PathKind::Direct}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::session::test
