// The checks of DNS over HTTPS that keep a resolver from trusting what it should not: the URL must be
// https, and the server must show a certificate this machine trusts, for the URL's host.

#include "doh_front.hpp"

#include "vellumtide/addressing/resolver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace vellumtide::platform::addressing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::DohFront;

struct UrlCase {
    std::string name;
    std::string url;
    bool accepted;
};

void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class DohUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DohUrl, OnlyHttpsWithAHostIsTaken) {
    const auto source = DohTxtSource::create(GetParam().url, 1000ms);
    ASSERT_EQ(source.has_value(), GetParam().accepted);
    if (!GetParam().accepted) {
        EXPECT_EQ(source.error().kind, Error::Kind::Settings);
        EXPECT_EQ(source.error().text, "DNS over HTTPS needs an https URL with a host");
    }
}

INSTANTIATE_TEST_SUITE_P(Doh, DohUrl, ::testing::ValuesIn(std::vector<UrlCase>{
    {"Https", "https://dns.example/dns-query", true},
    {"HttpsWithPortAndQuery", "https://192.0.2.53:8443/dns-query?x=1", true},
    {"Http", "http://dns.example/dns-query", false},
    {"HttpOnThePortOfHttps", "http://dns.example:443/dns-query", false},
    {"OtherScheme", "ftp://dns.example/dns-query", false},
    {"NoHost", "https:///dns-query", false},
    {"NoAuthority", "https:dns-query", false},
    {"Credentials", "https://user:secret@dns.example/dns-query", false},
    {"Fragment", "https://dns.example/dns-query#answer", false},
    {"Relative", "/dns-query", false},
}), [](const auto& info) { return info.param.name; });

/// A DNS server on loopback that answers every question with no records: the question sent back as a
/// response. Enough to show that a question got through the HTTPS front.
class EmptyDns {
public:
    EmptyDns() {
        asio::co_spawn(m_io, serve(), asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~EmptyDns() {
        m_io.stop();
        m_thread.join();
    }
    EmptyDns(const EmptyDns&) = delete;
    EmptyDns& operator=(const EmptyDns&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    asio::awaitable<void> serve() {
        std::vector<std::uint8_t> buffer(65535);
        asio::ip::udp::endpoint from;
        for (;;) {
            auto [error, size] = co_await m_socket.async_receive_from(asio::buffer(buffer), from,
                                                                      asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
            if (size < 12) continue;
            buffer[2] |= 0x80;  // a response
            co_await m_socket.async_send_to(asio::buffer(buffer.data(), size), from,
                                            asio::as_tuple(asio::use_awaitable));
        }
    }

    asio::io_context m_io;
    asio::ip::udp::socket m_socket{m_io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::uint16_t m_port = m_socket.local_endpoint().port();
    std::thread m_thread;
};

struct TlsCase {
    std::string name;
    std::string host;  // of the URL; the front's certificate names "localhost"
    bool trusted;      // the front's certificate is added to the trusted ones
    bool answered;
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class DohServer : public ::testing::TestWithParam<TlsCase> {};

// The front's certificate is self-signed: it is trusted only when given as an extra certificate, and only
// for the name it carries. A server that fails either check gets no question.
TEST_P(DohServer, IsAskedOnlyWhenItsCertificateIsTrustedForTheHost) {
    const auto& c = GetParam();
    EmptyDns dns;
    DohFront front(dns.port());
    ASSERT_TRUE(front.ready()) << "openssl could not make the front's certificate";
    const auto url = "https://" + c.host + ":" + std::to_string(front.port()) + "/dns-query";
    auto source = DohTxtSource::create(url, 10000ms, c.trusted ? front.certificate() : std::string());
    ASSERT_TRUE(source.has_value()) << source.error().text;

    asio::io_context io;
    auto asked = asio::co_spawn(io, (*source)->txt("nothing.away.test"), asio::use_future);
    io.run();
    const auto answer = asked.get();
    const std::string refusal = "TLS with " + c.host + " failed";
    EXPECT_EQ(answer.has_value(), c.answered) << (answer ? "answered" : answer.error().text);
    EXPECT_EQ(answer ? std::string() : answer.error().text.substr(0, refusal.size()),
              c.answered ? std::string() : refusal);
    EXPECT_EQ(answer ? answer->size() : 0u, 0u) << "the empty answer comes back as no records";
    EXPECT_EQ(front.questions(), c.answered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Doh, DohServer, ::testing::ValuesIn(std::vector<TlsCase>{
    {"TrustedForItsName", "localhost", true, true},
    {"SelfSignedAndNotTrusted", "localhost", false, false},
    {"TrustedForAnotherName", "127.0.0.1", true, false},
}), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::platform::addressing
