/*
 * Drives a whole session task over an in-memory link and checks its request limit, its replies,
 * its heartbeat, the way it ends and where datagrams and streams go. SessionTask plays the phone:
 * tests write to the control stream, let the context run with settle() or move time with
 * advance(), then look at what the PC wrote and what the host and link recorded. Heartbeat pings
 * are sorted out of the written messages into a list of their own, to be answered or left
 * unanswered as the test needs.
 */
#include "session/run.hpp"

#include "session/fakes.hpp"
#include "session/dispatch.hpp"

#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace vellumtide::core::session::test {
namespace {

using namespace std::chrono_literals;

class SessionTask : public SessionFixture {
public:
    PhoneStream control;
    std::shared_ptr<Session> session;
    std::shared_ptr<bool> ended;

    // The host has to know the session as its registered one before it ends, or retiring it is
    // refused, as NewerSessionIsNotDisturbedByTheOldOnesEnd shows. The queues are moved into
    // run(), so a session can be started from them once.
    void start_session() {
        auto created = make_session();
        session = created.session;
        host->registered = session.get();
        ended = start_void(
            run(session, std::move(created.queue), std::move(created.urgent), host, control.pc_side()));
    }
    // Ends a session the test left running, so that its coroutines finish before the fixture's
    // members go away. ended is null when start_session() was not called.
    void TearDown() override {
        if (ended && !*ended) {
            link->lose("test over");
            settle();
        }
        EXPECT_TRUE(!ended || *ended);
    }
    /// Messages the PC wrote, heartbeat pings left out.
    std::vector<Message> written() {
        // Takes the messages out of the stream, so a second call returns just what came since. The
        // pings it meets are added to the pings list, which is why some tests call it and ignore
        // the result.
        std::vector<Message> out;
        for (auto& m : control.take_written()) {
            if (m.t == "ping") pings.push_back(m);
            else out.push_back(std::move(m));
        }
        return out;
    }
    /// Answers every ping written so far with a pong.
    void answer_pings() {
        (void)written();
        // A pong is matched to its ping by re, so each carries the id of the ping it answers. The
        // list is emptied afterwards, and a later call answers new pings alone.
        for (auto& ping : pings) {
            auto pong = heartbeat_message("pong", 0);
            pong.re = ping.id;
            control.write(pong);
        }
        pings.clear();
        settle();
    }
    std::vector<Message> pings;
};

TEST_F(SessionTask, ThirtyThirdLimitedRequestIsBusyWhileThirtyTwoRun) {
    runtime::Notify hold;
    host->hold_families = &hold;
    host->serves[Family::Photos] = Served::Handled;
    start_session();
    // These 32 requests stay inside their handlers until hold is notified, so together they use up
    // the limit.
    for (std::uint64_t id = 1; id <= 32; ++id) control.write(make_message("photos.list", id));
    control.write(make_message("photos.thumbs", 33));
    // Without an id there is nothing to refer an error to, so this one is dropped in silence: a
    // single BUSY, for 33, comes back.
    control.write(make_message("photos.thumbs"));
    settle();
    auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "error");
    EXPECT_EQ(sent[0].re, 33u);
    auto error = protocol::ErrorBody::decode(*sent[0].b);
    EXPECT_EQ(error->code.text(), "BUSY");
    EXPECT_EQ(error->msg, "too many requests at once");

    // A type the reader handles itself is not held up by the running requests.
    control.write(make_message("teleport", 40));
    settle();
    sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].re, 40u);

    hold.notify_waiters();
    settle();
    EXPECT_EQ(written().size(), 32u);
    // A finished request gives its place back, so this one gets in. It starts waiting after the
    // first notify and needs a second one, and the settle() between makes sure it is waiting by
    // then.
    control.write(make_message("photos.thumbs", 41));
    settle();
    hold.notify_waiters();
    settle();
    sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "ok");
}

TEST_F(SessionTask, RepliesOverTheControlStreamReachTheirRequestsInAnyOrder) {
    start_session();
    auto first = start(session->request(make_message("photos.list"), 10s));
    auto second = start(session->request(make_message("call.log"), 10s));
    auto sent = written();
    ASSERT_EQ(sent.size(), 2u);
    Message b{"call.log.ok"};
    b.re = sent[1].id;
    Message a{"photos.list.ok"};
    a.re = sent[0].id;
    // Answered in reverse order: replies are matched by re, not by the order of the requests.
    control.write(b);
    control.write(a);
    settle();
    EXPECT_EQ((*first)->value().t, "photos.list.ok");
    EXPECT_EQ((*second)->value().t, "call.log.ok");
}

TEST_F(SessionTask, OversizedFrameClosesAndEndsInOrder) {
    start_session();
    // A request is left open so that the test can see it fail with offline when the session ends.
    auto waiting = start(session->request_tracked(make_message("photos.list"), 10s));
    // Length 1,048,577 as LEB128.
    const std::array<std::uint8_t, 3> prefix{0x81, 0x80, 0x40};
    control.write_raw(prefix);
    settle();
    ASSERT_TRUE(*ended);
    EXPECT_EQ(link->closes, (std::vector<std::pair<std::uint64_t, std::string>>{{4, "frame too large"}}));
    ASSERT_TRUE(waiting->has_value());
    EXPECT_EQ((*waiting)->reply.error(), RequestError::offline());
    EXPECT_TRUE(session->cancel_token().is_cancelled());
    // Waiting requests had already failed when the node retired the session, then the queue was woken.
    EXPECT_EQ(host->pending_at_retire, std::vector<std::size_t>{0});
    EXPECT_EQ(host->log, (std::vector<std::string>{"retire", "wake send queue"}));
    ASSERT_EQ(host->statuses.size(), 1u);
    ASSERT_TRUE(host->statuses[0].has_value());
    EXPECT_FALSE(host->statuses[0]->online);
    EXPECT_GT(host->statuses[0]->last_seen.value_or(0), 1'600'000'000);
    // A send after the end fails at once instead of waiting in a queue that nobody reads.
    auto late = start(session->send(make_message("x")));
    EXPECT_EQ((*late)->error(), RequestError::offline());
}

TEST_F(SessionTask, FrameOfExactlyTheLimitIsRead) {
    start_session();
    auto with_filler = [](std::size_t length) {
        Message big{"teleport"};
        big.id = 3;
        protocol::cbor::Writer w;
        w.bytes(std::vector<std::uint8_t>(length, 0));
        big.b = w.take();
        return big;
    };
    const std::size_t guess = 1'000'000;
    // Everything in the encoded message except the filler. It can be measured at 1,000,000 and
    // used for the final length because CBOR gives both lengths a header of the same size; the
    // assertion below confirms the sum.
    const std::size_t overhead = with_filler(guess).encode().size() - guess;
    auto big = with_filler(1'048'576 - overhead);
    ASSERT_EQ(big.encode().size(), 1'048'576u);
    control.write(big);
    settle();
    EXPECT_FALSE(*ended);
    EXPECT_EQ(written().size(), 1u);
}

TEST_F(SessionTask, MessageTooLargeToWriteEndsTheSession) {
    start_session();
    Message huge{"deck.layout"};
    protocol::cbor::Writer w;
    w.bytes(std::vector<std::uint8_t>(1'048'577, 0));
    huge.b = w.take();
    auto queued = start(session->send(std::move(huge)));
    // Queueing succeeds, as the size is checked when the writer builds the frame. The body alone
    // is over 1,048,576 bytes, so that write fails and ends the session without a close being
    // sent.
    EXPECT_TRUE((*queued)->has_value());
    settle();
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(link->closes.empty());
    EXPECT_EQ(host->log, (std::vector<std::string>{"retire", "wake send queue"}));
}

TEST_F(SessionTask, NewerSessionIsNotDisturbedByTheOldOnesEnd) {
    start_session();
    // Stands for a newer session having taken the place of this one. The old one may then neither
    // retire the phone nor wake the send queue, so the refusal is the whole log.
    host->registered = nullptr;
    control.to_pc->finish();
    settle();
    ASSERT_TRUE(*ended);
    EXPECT_EQ(host->log, std::vector<std::string>{"retire refused"});
    EXPECT_TRUE(link->closes.empty());
}

TEST_F(SessionTask, UnpairedPhoneIsRetiredWithoutOfflineStatus) {
    host->paired = false;
    start_session();
    link->lose("peer closed");
    settle();
    ASSERT_TRUE(*ended);
    ASSERT_EQ(host->statuses.size(), 1u);
    // A status is still recorded, but an empty one, where a paired phone gets one that says
    // offline.
    EXPECT_FALSE(host->statuses[0].has_value());
}

TEST_F(SessionTask, MalformedFrameIsDroppedAndReadingGoesOn) {
    start_session();
    // A length of 2 and two bytes that do not decode as a message. The length is sound, so the
    // reader knows where the next frame starts and can go on.
    const std::array<std::uint8_t, 3> junk{0x02, 0xff, 0xff};
    control.write_raw(junk);
    control.write(make_message("teleport", 8));
    settle();
    EXPECT_FALSE(*ended);
    auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].re, 8u);
}

// --- heartbeat ---------------------------------------------------------------------------------

TEST_F(SessionTask, SilentPhoneIsClosedFourAndAHalfSecondsAfterThePing) {
    start_session();
    (void)written();
    ASSERT_EQ(pings.size(), 1u);
    // 4,499 ms pass without a close and one more makes 4,500. A second ping has gone out in the
    // meantime, so the phone gets two chances to answer.
    advance(4499ms);
    EXPECT_TRUE(link->closes.empty());
    advance(1ms);
    EXPECT_EQ(link->closes, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "heartbeat timeout"}}));
    EXPECT_TRUE(*ended);
    (void)written();
    EXPECT_EQ(pings.size(), 2u);
}

struct LifeSignCase {
    std::string name;
    std::function<void(SessionTask&)> sign;
};

class HeartbeatLife : public SessionTask, public ::testing::WithParamInterface<LifeSignCase> {};

TEST_P(HeartbeatLife, PhoneThatShowsLifeIsNeverClosed) {
    start_session();
    // Two minutes take in several 15-second heartbeat rounds. A sign of life comes every second,
    // well inside the 4.5 seconds a silent phone is given, and except in the pongs case the pings
    // go unanswered.
    for (int second = 0; second < 120; ++second) {
        GetParam().sign(*this);
        advance(1s);
    }
    EXPECT_TRUE(link->closes.empty());
    EXPECT_FALSE(*ended);
}

INSTANTIATE_TEST_SUITE_P(
    Session, HeartbeatLife,
    ::testing::Values(
        LifeSignCase{"datagrams", [](SessionTask& t) { t.link->phone_send_datagram({1, 2, 3}); }},
        LifeSignCase{"frames", [](SessionTask& t) { t.control.write(make_message("notify.posted")); }},
        LifeSignCase{"transport_bytes", [](SessionTask& t) { t.link->rx_bytes += 100; }},
        LifeSignCase{"pongs", [](SessionTask& t) { t.answer_pings(); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionTask, PongUpdatesRoundTripAndPublishesOnlyOnAFiveMillisecondMove) {
    link->link_rtt = 43ms;
    start_session();
    EXPECT_EQ(session->rtt_ms(), 43u);
    advance(40ms);
    // The ping went out 40 ms ago, so the round trip becomes 40. That is 3 ms away from 43, too
    // small a move to publish.
    answer_pings();
    EXPECT_EQ(session->rtt_ms(), 40u);
    EXPECT_TRUE(host->log.empty());

    session->swap_rtt_ms(46);
    // Brings the time to exactly 15 s, when the next ping goes out; the 40 ms after it are that
    // ping's round trip. From 46 to 40 is a move of 6 ms, so this one is published.
    advance(15s - 40ms);
    advance(40ms);
    answer_pings();
    EXPECT_EQ(session->rtt_ms(), 40u);
    EXPECT_EQ(host->log, std::vector<std::string>{"publish 40"});
}

TEST_F(SessionTask, FirstPingGoesOutAtOnceThenEveryFifteenSeconds) {
    start_session();
    (void)written();
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0], [&] {
        // The session picks the id, so it is copied over, and the comparison covers the rest of
        // the message.
        auto ping = heartbeat_message("ping", 0);
        ping.id = pings[0].id;
        return ping;
    }());
    // Left unanswered, the first ping would bring a second within seconds and upset the 15-second
    // count.
    answer_pings();
    advance(14'999ms);
    (void)written();
    EXPECT_TRUE(pings.empty());
    advance(1ms);
    (void)written();
    EXPECT_EQ(pings.size(), 1u);
}

TEST_F(SessionTask, MessagesReachingBothWriterQueuesAtOnceAreAllWritten) {
    start_session();
    answer_pings();
    // Both sends land while the writer waits on its two queues, before it runs again.
    auto urgent = std::make_shared<std::optional<std::expected<Message, RequestError>>>();
    // co_spawn only schedules the request, and the context does not run again until settle(), so
    // both messages are waiting when the writer resumes.
    boost::asio::co_spawn(context, session->urgent_request(make_message("photos.list"), 10s),
                          [urgent](std::exception_ptr, std::expected<Message, RequestError> reply) {
                              urgent->emplace(std::move(reply));
                          });
    ASSERT_TRUE(session->send_or_drop(make_message("deck.state")));
    settle();
    std::vector<std::string> types;
    for (const auto& message : written()) types.push_back(message.t);
    // No order is promised between the two queues, so the types are sorted before they are
    // compared.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"deck.state", "photos.list"}));
}

TEST_F(SessionTask, MessageQueuedAsAPingGoesOutIsWrittenAsWell) {
    start_session();
    answer_pings();
    // The writer waits for either queue; a ping and a message arrive in the same instant, in both orders.
    for (const bool ping_first : {true, false}) {
        std::shared_ptr<std::optional<std::expected<Message, RequestError>>> ping_answer;
        if (ping_first) {
            ping_answer = std::make_shared<std::optional<std::expected<Message, RequestError>>>();
            boost::asio::co_spawn(context, session->urgent_request(heartbeat_message("ping", 1), 3s),
                                  [ping_answer](std::exception_ptr, std::expected<Message, RequestError> r) {
                                      ping_answer->emplace(std::move(r));
                                  });
        }
        ASSERT_TRUE(session->send_or_drop(make_message("clip.set")).has_value());
        if (!ping_first) {
            boost::asio::co_spawn(context, session->urgent_request(heartbeat_message("ping", 1), 3s),
                                  boost::asio::detached);
        }
        settle();
        const auto sent = written();
        ASSERT_EQ(sent.size(), 1u) << (ping_first ? "ping first" : "message first");
        EXPECT_EQ(sent[0].t, "clip.set");
        EXPECT_EQ(pings.size(), 1u) << (ping_first ? "ping first" : "message first");
        // Answers this round's ping and empties the list, so the next round counts its own ping
        // from zero.
        answer_pings();
    }
}

TEST_F(SessionTask, PongToTheSecondPingKeepsTheSessionAndTheRoundTrip) {
    link->link_rtt = 43ms;
    start_session();
    advance(3s);
    (void)written();
    ASSERT_EQ(pings.size(), 2u);
    // The first ping is forgotten and stays unanswered. The pong to the second comes at 4 s,
    // before the close due at 4.5 s, and the clock then goes on to 5 s to show that the close is
    // off. That pong does not change the round trip, which stays at 43.
    pings.erase(pings.begin());
    advance(1s);
    answer_pings();
    advance(1s);
    EXPECT_TRUE(link->closes.empty());
    EXPECT_EQ(session->rtt_ms(), 43u);
}

TEST_F(SessionTask, StreamIsRoutedWhileTheReaderWaitsOnAnInlineMessage) {
    runtime::Notify hold;
    host->hold_families = &hold;
    host->serves[Family::Notify] = Served::Handled;
    bool routed = false;
    host->consumers[StreamRoute::MicPcm] = [&](protocol::DeviceId, std::shared_ptr<SessionHost>,
                                               StreamPair) -> boost::asio::awaitable<void> {
        routed = true;
        co_return;
    };
    start_session();
    // The handler for this message waits on hold, which keeps the reader busy while the stream
    // comes in. Streams must be accepted independently of it.
    control.write(make_message("notify.posted"));
    settle();
    auto stream = link->phone_open_stream();
    stream.write(make_message("stream", std::nullopt, body([](auto& w) {
                                  w.map(3).key("svc").text("mic").key("op").text("pcm").key("v").uint(1);
                              })));
    settle();
    EXPECT_TRUE(routed);
    // hold is local to the test, so the handler waiting on it is let go before the test returns.
    hold.notify_waiters();
    settle();
}

TEST_F(SessionTask, ErrorAnswerToPingKeepsTheSessionButNotTheRoundTrip) {
    link->link_rtt = 43ms;
    start_session();
    (void)written();
    auto error = Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Unsupported), "no");
    error.re = pings.at(0).id;
    control.write(error);
    // Runs past the next ping too: it goes out at 15 s, gets no answer and times out at 19.5 s,
    // which is why a heartbeat close is accepted below. The error must not be taken as a round
    // trip, so 43 stays.
    advance(20s);
    EXPECT_EQ(session->rtt_ms(), 43u);
    EXPECT_TRUE(link->closes.empty() || link->closes[0].second == "heartbeat timeout");
}

TEST_F(SessionTask, DisallowedPathIsClosedAtTheNextTick) {
    start_session();
    answer_pings();
    host->allowed = false;
    // The path is checked when the 15-second tick comes, not when the setting changes: nothing
    // happens at 14 s, and the close comes at 15 s.
    advance(14s);
    EXPECT_TRUE(link->closes.empty());
    advance(1s);
    EXPECT_EQ(link->closes, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "away mode disabled"}}));
    EXPECT_TRUE(*ended);
}

TEST_F(SessionTask, PhoneThatStopsReadingIsClosedEvenWhileItSends) {
    start_session();
    answer_pings();
    // The writer gets stuck on this stream and the queue behind it fills up, so a ping can no
    // longer get out. Datagrams alone keep a phone alive in HeartbeatLife, but here they must not.
    // The results of the sends are ignored, since some may still be waiting for room.
    control.from_pc->stalled = true;
    // Fill the writer queue behind the stalled stream; the phone keeps sending.
    for (int i = 0; i < 300; ++i) (void)start(session->send(make_message("deck.state")));
    for (int second = 0; second < 40 && link->closes.empty(); ++second) {
        link->phone_send_datagram({1});
        advance(1s);
    }
    EXPECT_EQ(link->closes, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "heartbeat timeout"}}));
}

// --- datagrams and streams ----------------------------------------------------------------------

TEST_F(SessionTask, AudioDatagramsGoToTheSoundSinkOthersToRemoteInput) {
    start_session();
    auto audio = [](std::uint32_t rate, std::uint8_t channels, std::size_t samples) {
        // The header is ten bytes: the four letters, the rate with its low byte first, the channel
        // count and a zero. 48000 is 0xBB80, so its bytes are 80 BB 00 00. samples counts bytes of
        // sound, not sample values.
        std::vector<std::uint8_t> d{'V', 'T', 'P', 'A', static_cast<std::uint8_t>(rate), static_cast<std::uint8_t>(rate >> 8),
                                    static_cast<std::uint8_t>(rate >> 16), static_cast<std::uint8_t>(rate >> 24),
                                    channels, 0};
        d.resize(d.size() + samples, 5);
        return d;
    };
    link->phone_send_datagram(audio(48000, 2, 4));
    link->phone_send_datagram(audio(48000, 2, 6));
    link->phone_send_datagram(audio(7999, 1, 2));
    link->phone_send_datagram({'V', 'T', 'P', 'A', 0, 0, 0, 0, 0, 0});
    link->phone_send_datagram({1, 2});
    settle();
    // Of the five datagrams one reaches the sound sink and two go to remote input. The other two
    // reach neither and raise no event.
    EXPECT_TRUE(host->events.empty());
    ASSERT_EQ(host->sound.size(), 1u);
    const auto& chunk = host->sound[0];
    EXPECT_EQ(chunk.sample_rate, 48000u);
    EXPECT_EQ(chunk.channels, 2u);
    EXPECT_EQ(chunk.pcm.size(), 4u);
    EXPECT_EQ(host->remote_datagrams.size(), 2u);
}

}  // namespace
}  // namespace vellumtide::core::session::test
