/*
 * Checks how a stream opened by the phone is matched to a consumer by its header, and what the
 * phone gets back when the header can't be used. The Router tests call route_stream() directly on
 * an in-memory stream, with no session task running. The StreamAcceptor test goes through run()
 * instead, to see how many streams are served at once. Consumers are looked up in the host by
 * route, so a test registers them before the stream is routed.
 */
#include "session/run.hpp"

#include "session/fakes.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::session::test {
namespace {

using namespace std::chrono_literals;
namespace cbor = protocol::cbor;

// The message is made without an id, since a header is not a request that a reply would refer to.
Message header_message(const std::function<void(cbor::Writer&)>& fill, std::string type = "stream") {
    return make_message(std::move(type), std::nullopt, body(fill));
}

// v is 64 bits wide so that a case can send a version that does not fit in 32.
Message header(std::string_view svc, std::string_view op, std::uint64_t v) {
    return header_message([&](cbor::Writer& w) { w.map(3).key("svc").text(svc).key("op").text(op).key("v").uint(v); });
}

class Router : public SessionFixture {
protected:
    // Kept whole for the length of the test, which keeps the session and the receiving ends of its
    // queues alive although nothing reads them.
    Session::Created created = make_session();
    std::vector<std::string> consumed;  // first bytes each consumer read after the header

    void consume(StreamRoute route) {
        // Reads once, at most five bytes. A failed read counts as zero bytes and records an empty
        // string, so consumed still shows that the consumer was reached.
        host->consumers[route] = [this](protocol::DeviceId, std::shared_ptr<SessionHost>,
                                        StreamPair stream) -> boost::asio::awaitable<void> {
            std::array<std::uint8_t, 5> buffer{};
            auto got = co_await stream.recv->read_some(buffer);
            consumed.emplace_back(reinterpret_cast<const char*>(buffer.data()), got.value_or(0));
        };
    }
    std::shared_ptr<bool> route(const PhoneStream& stream) {
        return start_void(route_stream(host, created.session, stream.pc_side()));
    }
    // True for exactly one written message, an error with this code and text, followed by the end
    // of the PC's side. An answer that leaves the stream open does not count.
    static bool answered_unknown(const PhoneStream& stream) {
        auto sent = stream.take_written();
        if (sent.size() != 1 || sent[0].t != "error") return false;
        auto error = protocol::ErrorBody::decode(*sent[0].b);
        return error->code.text() == "UNSUPPORTED" && error->msg == "unknown stream" && stream.from_pc->finished;
    }
};

TEST_F(Router, RoutedStreamReachesItsConsumerWithTheBytesAfterTheHeader) {
    consume(StreamRoute::ClipImage);
    PhoneStream stream;
    // The fourth key is unknown to the router and must not stop the match.
    auto extra = header_message([](cbor::Writer& w) {
        w.map(4).key("svc").text("clip").key("op").text("image").key("v").uint(1).key("extra").array(0);
    });
    stream.write(extra);
    const std::string after = "hello";
    // If the router read past the end of the header, the consumer would miss the start of "hello".
    stream.write_raw(std::span(reinterpret_cast<const std::uint8_t*>(after.data()), after.size()));
    auto done = route(stream);
    EXPECT_TRUE(*done);
    EXPECT_EQ(consumed, std::vector<std::string>{"hello"});
}

struct UnusableCase {
    std::string name;
    std::function<void(const PhoneStream&)> write;
};

class UnusableHeaders : public Router, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableHeaders, AreAnsweredUnknownStream) {
    // Both routes have a consumer, so a case that names clip or mic is refused for its header and
    // not because nobody serves it.
    consume(StreamRoute::ClipImage);
    consume(StreamRoute::MicPcm);
    PhoneStream stream;
    GetParam().write(stream);
    auto done = route(stream);
    EXPECT_TRUE(*done);
    EXPECT_TRUE(answered_unknown(stream));
    EXPECT_TRUE(consumed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Session, UnusableHeaders,
    ::testing::Values(
        UnusableCase{"version_2", [](const PhoneStream& s) { s.write(header("clip", "image", 2)); }},
        UnusableCase{"letter_case", [](const PhoneStream& s) { s.write(header("Clip", "image", 1)); }},
        UnusableCase{"v_beyond_32_bits", [](const PhoneStream& s) { s.write(header("mic", "pcm", 4294967296ull)); }},
        UnusableCase{"negative_v",
                     [](const PhoneStream& s) {
                         s.write(header_message([](cbor::Writer& w) {
                             w.map(3).key("svc").text("mic").key("op").text("pcm").key("v").integer(-1);
                         }));
                     }},
        UnusableCase{"error_type",
                     [](const PhoneStream& s) {
                         s.write(header_message([](cbor::Writer& w) { w.map(2).key("code").text("X").key("msg").text("y"); },
                                                "error"));
                     }},
        UnusableCase{"v_with_other_tag",
                     [](const PhoneStream& s) {
                         // Tag 1 does not mark an integer version, so the value 1 behind it is
                         // refused, while a bignum under tag 2 is accepted further down.
                         s.write(header_message([](cbor::Writer& w) {
                             w.map(3).key("svc").text("mic").key("op").text("pcm").key("v").tag(1).uint(1);
                         }));
                     }},
        UnusableCase{"missing_op",
                     [](const PhoneStream& s) {
                         s.write(header_message([](cbor::Writer& w) { w.map(2).key("svc").text("mic").key("v").uint(1); }));
                     }},
        UnusableCase{"unserved_route", [](const PhoneStream& s) { s.write(header("storage", "read", 1)); }},
        UnusableCase{"finished_at_once", [](const PhoneStream& s) { s.to_pc->finish(); }},
        UnusableCase{"oversized_header",
                     [](const PhoneStream& s) {
                         // A LEB128 length of 1 + 0 * 128 + 64 * 16384 = 1,048,577, one byte over
                         // the frame limit. No payload follows, so the refusal has to come from
                         // the length alone.
                         const std::array<std::uint8_t, 3> prefix{0x81, 0x80, 0x40};
                         s.write_raw(prefix);
                     }}),
    [](const auto& info) { return info.param.name; });

TEST_F(Router, TaggedTextsAndABignumVersionAreRouted) {
    consume(StreamRoute::MicPcm);
    PhoneStream stream;
    stream.write(header_message([](cbor::Writer& w) {
        // Tag 2 marks a big-endian bignum, so the bytes 0, 1 give 0 * 256 + 1 = 1, the served
        // version. The leading zero does no harm.
        const std::array<std::uint8_t, 2> one{0, 1};
        w.map(3).key("svc").tag(42).text("mic").key("op").text("pcm").key("v").tag(2).bytes(one);
    }));
    stream.write_raw(std::array<std::uint8_t, 2>{'o', 'k'});
    auto done = route(stream);
    EXPECT_TRUE(*done);
    EXPECT_EQ(consumed, std::vector<std::string>{"ok"});
}

TEST_F(Router, HeaderNotSentWithinThirtySecondsIsUnknown) {
    PhoneStream stream;
    auto done = route(stream);
    // One millisecond short of the limit the route still waits; the next one brings it to 30,000
    // ms and the error is written.
    advance(29'999ms);
    EXPECT_FALSE(*done);
    advance(1ms);
    EXPECT_TRUE(*done);
    EXPECT_TRUE(answered_unknown(stream));
}

TEST_F(Router, LongConsumerIsNotInterrupted) {
    runtime::Notify release;
    host->consumers[StreamRoute::MicPcm] = [&](protocol::DeviceId, std::shared_ptr<SessionHost>,
                                               StreamPair) -> boost::asio::awaitable<void> {
        (void)co_await release.wait();
    };
    PhoneStream stream;
    stream.write(header("mic", "pcm", 1));
    auto done = route(stream);
    // Twenty times the header limit: that limit stops counting once the header has been read.
    advance(10min);
    EXPECT_FALSE(*done);
    // Wakes the consumer already waiting, which advance() has made sure of.
    release.notify_waiters();
    settle();
    EXPECT_TRUE(*done);
}

class StreamAcceptor : public SessionFixture {};

TEST_F(StreamAcceptor, ThirtyThirdStreamWaitsForAPermitBeforeItIsRead) {
    runtime::Notify release;
    int running = 0;
    host->consumers[StreamRoute::MicPcm] = [&](protocol::DeviceId, std::shared_ptr<SessionHost>,
                                               StreamPair) -> boost::asio::awaitable<void> {
        ++running;
        (void)co_await release.wait();
        --running;
    };
    auto created = make_session();
    auto session = created.session;
    host->registered = session.get();
    PhoneStream control;
    auto ended = start_void(run(session, std::move(created.queue), std::move(created.urgent), host, control.pc_side()));
    std::vector<PhoneStream> streams;
    for (int i = 0; i < 33; ++i) {
        streams.push_back(link->phone_open_stream());
        streams.back().write(header("mic", "pcm", 1));
    }
    settle();
    EXPECT_EQ(running, 32);
    EXPECT_FALSE(streams.back().to_pc->data.empty()) << "the 33rd stream's header must not be read yet";
    // One consumer returns and frees its permit, so the 33rd stream is read and started: 32 - 1 +
    // 1 = 32. The empty written list below shows that it was served, not refused.
    release.notify_one();
    settle();
    EXPECT_EQ(running, 32);
    EXPECT_TRUE(streams.back().to_pc->data.empty());
    EXPECT_TRUE(streams.back().take_written().empty());
    release.notify_waiters();
    settle();
    // The session task holds references to this test's locals through the consumer, so it is
    // brought to an end before they go.
    link->lose("test over");
    settle();
    EXPECT_TRUE(*ended);
}

}  // namespace
}  // namespace vellumtide::core::session::test
