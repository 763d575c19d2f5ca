/*
 * Exercises the updater's HTTP client, first through pure functions that parse a Content-Range
 * total and sort errors, then through whole HTTPS requests to a server on loopback. That server
 * runs on its own thread, so a test sets a route, makes a blocking request and then reads back
 * what the server recorded. `request` returns once the response head is in and leaves the body to
 * `read_all`, while `get_bytes` goes from URL to bounded body in one call. Failures come back as
 * UpdateError values, and a message's prefix ("send: ", "receive: ", "read: ") tells which stage
 * failed.
 */
#include "updater/http.hpp"

#include "updater/release_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace vellumtide::desktop::updater::http {
namespace {

namespace fs = std::filesystem;
using test_support::ReleaseServer;
using test_support::TestCa;

TEST(HttpTexts, ContentRangeTotal) {
    EXPECT_EQ(content_range_total("bytes 0-99/1000"), 1000u);
    EXPECT_EQ(content_range_total("bytes */1000"), 1000u);
    EXPECT_EQ(content_range_total("bytes 0-99/ 1000 "), 1000u);
    // An unknown total, a zero, a missing slash, a bare sign, trailing letters and a number too
    // big for 64 bits must all give no total, so a caller never sees a partly parsed or wrapped
    // value.
    for (std::string_view none : {"bytes 0-99/*", "bytes 0-99/0", "bytes 0-99", "bytes 0-1/+", "bytes 0-1/1x",
                                  "bytes 0-1/99999999999999999999999"})
        EXPECT_EQ(content_range_total(none), std::nullopt) << none;
}

TEST(HttpErrors, WhatIsWorthRetrying) {
    for (const UpdateError& yes : {UpdateError::http(503), UpdateError::http(500), UpdateError::http(429),
                                   UpdateError::http(408), UpdateError::network("receive: timed out"),
                                   UpdateError::network("the download ended early")})
        EXPECT_TRUE(is_retryable(yes)) << yes;
    // These answers would come out the same on a second try: the status is final for this request,
    // or the client itself declined to go on.
    for (const UpdateError& no : {UpdateError::http(404), UpdateError::http(416), UpdateError::http(304),
                                  UpdateError::refused("too large"), UpdateError::refused("only https")})
        EXPECT_FALSE(is_retryable(no)) << no;
}

/// One CA for the process, trusted through OpenSSL's own variable, and a server with a certificate for
/// 127.0.0.1.
class Https : public testing::Test {
protected:

    // Built anew for each test, so routes and recorded requests start empty. Calling
    // `trusted_ca()` here also sets SSL_CERT_FILE before the test's first request.
    ReleaseServer server{test_support::trusted_ca().server_tls("IP:127.0.0.1,DNS:localhost")};
};

TEST_F(Https, GetsABodyWithTheRequestedHeaders) {
    server.set("/a/b?x=1", {.body = "hello", .headers = {{"ETag", "\"v1\""}}});
    // The offset becomes the open-ended range "bytes=1048576-". The route doesn't enable ranges,
    // so the server still answers 200 with the whole body.
    auto response = request(server.origin() + "/a/b?x=1", 1048576, "\"v0\"");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200u);
    EXPECT_EQ(response->header("ETag"), "\"v1\"");
    EXPECT_EQ(response->header("X-Missing"), std::nullopt);
    EXPECT_EQ(response->read_all(5), "hello");
    const auto seen = server.seen("/a/b?x=1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, "bytes=1048576-");
    EXPECT_EQ(seen[0].if_none_match, "\"v0\"");
    EXPECT_EQ(seen[0].user_agent, "Vellumtide/0.1.5 (Linux)");
}

TEST_F(Https, LeavesOutHeadersBeyondTheirLimits) {
    server.set("/", {.body = "root"});
    const std::string long_tag(201, 't');
    ASSERT_TRUE(request(server.origin(), 0, long_tag));
    // A line break inside the tag would end the header and start another, so the whole tag is
    // dropped and the request still goes out.
    ASSERT_TRUE(request(server.origin() + "/", 0, std::string_view("a\r\nX-Injected: 1")));
    for (const auto& s : server.seen("/")) {
        EXPECT_EQ(s.range, "");
        EXPECT_EQ(s.if_none_match, "");
    }
    EXPECT_EQ(server.seen("/").size(), 2u) << "a bare origin asks for /";
}

TEST_F(Https, BodiesAreHeldToTheCallersLimit) {
    server.set("/100", {.body = std::string(100, 'x')});
    // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    EXPECT_EQ(get_bytes(server.origin() + "/100", 100).value_or("").size(), 100u);
    EXPECT_EQ(get_bytes(server.origin() + "/100", 99).error(), UpdateError::refused("too large"));
    server.set("/gone", {.status = 304});
    EXPECT_EQ(get_bytes(server.origin() + "/gone", 99).error(), UpdateError::http(304));
    // With no Content-Length the body runs until the connection closes; the server does a TLS
    // shutdown first, so the end is a clean one.
    server.set("/open", {.body = "until the end", .no_length = true});
    EXPECT_EQ(get_bytes(server.origin() + "/open", 99).value_or("?"), "until the end");
}

TEST_F(Https, FollowsRedirectsOnlyWhileTheyStaySecure) {
    server.set("/old", {.status = 302, .headers = {{"Location", "/new"}}});
    server.set("/new", {.body = "moved"});
    EXPECT_EQ(get_bytes(server.origin() + "/old", 99).value_or("?"), "moved");
    // The refusal has to come from the scheme of the new address, before any connection to it; a
    // failed connection would be a Network error instead.
    server.set("/plain", {.status = 301, .headers = {{"Location", "http://127.0.0.1:1/new"}}});
    EXPECT_EQ(get_bytes(server.origin() + "/plain", 99).error(), UpdateError::refused("only https"));
    server.set("/loop", {.status = 307, .headers = {{"Location", "/loop"}}});
    EXPECT_EQ(get_bytes(server.origin() + "/loop", 99).error(), UpdateError::network("send: too many redirects"));
}

TEST_F(Https, RefusesPlainHttpWithoutTouchingTheNetwork) {
    auto plain = request("http://127.0.0.1:" + std::to_string(server.port()) + "/", 0, std::nullopt);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), UpdateError::refused("only https"));
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(Https, RefusesACertificateForAnotherNameOrFromAnotherIssuer) {
    // The trusted CA issued this certificate, so only the name check can fail.
    ReleaseServer other_name(test_support::trusted_ca().server_tls("DNS:other.example"));
    other_name.set("/", {.body = "x"});
    auto refused = get_bytes(other_name.origin() + "/", 99);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdateError::Kind::Network);
    EXPECT_EQ(refused.error().message, "send: the server's certificate isn't trusted: IP address mismatch");

    // Both CAs carry the same subject name, so the client matches the issuer to the one it trusts
    // and then fails on the signature, which explains the message expected below.
    TestCa stranger;
    ReleaseServer unknown_issuer(stranger.server_tls("IP:127.0.0.1"));
    unknown_issuer.set("/", {.body = "x"});
    refused = get_bytes(unknown_issuer.origin() + "/", 99);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdateError::Kind::Network);
    EXPECT_EQ(refused.error().message, "send: the server's certificate isn't trusted: certificate signature failure");
    EXPECT_TRUE(other_name.seen().empty() && unknown_issuer.seen().empty()) << "no request was sent";
}

TEST_F(Https, AServerThatStallsRunsIntoTheTimeLimit) {
    server.set("/stall", {.stall = true});
    Timeouts quick;
    // Only the receive limit is shortened. The server reads the request and then waits an hour, so
    // the time runs out while the client waits for the head.
    quick.receive = std::chrono::milliseconds(300);
    auto stalled = get_bytes(server.origin() + "/stall", 99, quick);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, UpdateError::Kind::Network);
    EXPECT_TRUE(stalled.error().message.starts_with("receive: ")) << stalled.error();
    EXPECT_TRUE(is_retryable(stalled.error()));
}

// A chunk-size line or extension that never ends is given up as the bytes not parsed yet reach their bound,
// long before the server has pushed what it would.
TEST_F(Https, AChunkLineThatNeverEndsIsCutShort) {
    // `start` goes out once after the head and `filler` repeats after it: "1111..." is a size line
    // without end, "1;aaaa..." an extension without end.
    const struct {
        const char* name;
        std::string start;
        std::string filler;
    } cases[] = {
        {"a chunk-size line", "", "1"},
        {"a chunk extension", "1;", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/endless/" + std::string(c.filler);
        server.set(path, {.body = c.start, .headers = {{"Transfer-Encoding", "chunked"}}, .endless = c.filler});
        // No chunk ever begins, so no body byte counts towards this 1 MiB limit; the failure has
        // to come from the bound on unparsed bytes.
        auto body = get_bytes(server.origin() + path, 1 << 20);
        ASSERT_FALSE(body);
        EXPECT_TRUE(body.error().message.starts_with("read: ")) << body.error();
        EXPECT_LT(server.pushed(path), ReleaseServer::endless_limit);
    }
}

TEST_F(Https, ABodyCutShortIsAReadFailure) {
    // The head promises 100000 bytes, but the server closes after 1000 without a TLS shutdown. The
    // request itself therefore succeeds and the loss shows only in `read_all`, whose limit is high
    // enough not to interfere.
    server.set("/cut", {.body = std::string(100000, 'x'), .drop_after = 1000, .drops = 1});
    auto response = request(server.origin() + "/cut", 0, std::nullopt);
    ASSERT_TRUE(response);
    auto body = response->read_all(1 << 20);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, UpdateError::Kind::Network);
    EXPECT_TRUE(body.error().message.starts_with("read: ")) << body.error();
}

}  // namespace
}  // namespace vellumtide::desktop::updater::http
