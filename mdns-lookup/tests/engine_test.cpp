/*
 * Runs real engines over UDP multicast on the loopback interface and checks what they report and
 * send. The fixture's io_context only advances inside run_until, so nothing happens in an engine
 * between two such calls. Some tests pair two engines and read the reports each collected; others
 * set one engine against a raw socket that writes and reads DNS messages itself. Names and
 * attributes the engine has to refuse are tested without any traffic.
 */
#include "vellumtide/mdns/engine.hpp"

#include "support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <array>
#include <mutex>
#include <random>

namespace vellumtide::mdns {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using namespace std::chrono_literals;

struct Heard {
    std::mutex mutex;
    std::vector<std::pair<std::string, PeerRecord>> reports;
    // Searches from the back for the newest report and returns a copy, so the result stays valid
    // after the lock is released.
    std::optional<PeerRecord> last(const std::string& id) {
        std::lock_guard lock(mutex);
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->first == id) return it->second;
        return std::nullopt;
    }
};

// Two engines in this process, working only on the loopback interface; a random service name
// keeps parallel test runs apart.
class EngineLoopback : public testing::Test {
protected:
    std::unique_ptr<Engine> start(const std::string& id, std::shared_ptr<Heard> heard) {
        EngineConfig c;
        c.service_name = service;
        c.peer_id = id;
        c.query_interval = 700ms;
        c.family = IpFamily::V4;
        c.interfaces = {asio::ip::make_address_v4("127.0.0.1")};
        // The callback shares ownership of the collected reports, so they stay alive as long as
        // the engine may call it.
        c.on_peer = [heard](std::string_view peer, const PeerRecord& r) {
            std::lock_guard lock(heard->mutex);
            heard->reports.emplace_back(std::string(peer), r);
        };
        auto e = start_engine(io.get_executor(), std::move(c));
        if (!e) ADD_FAILURE() << e.error().text;
        return e ? std::move(*e) : nullptr;
    }

    // Runs the engines until `done` holds or the limit passes.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // An io_context that ran out of work stays stopped, and running it again would return
            // at once without this.
            io.restart();
            // The short wait lets the condition and the deadline be checked again even when no
            // handler is ready.
            io.run_one_for(20ms);
        }
        return true;
    }

    // As a fixture member it outlives the engines, which are local to each test.
    asio::io_context io;
    std::string service = "vtt" + std::to_string(std::random_device{}() % 1000000);
};

TEST_F(EngineLoopback, PeersFindEachOtherWithTxtAndHearGoodbyes) {
    auto heard_a = std::make_shared<Heard>();
    auto heard_b = std::make_shared<Heard>();
    auto a = start("peer-a", heard_a);
    auto b = start("peer-b", heard_b);
    ASSERT_TRUE(a && b);
    a->announce_addresses(4000, {make_address("127.0.0.1")});
    ASSERT_TRUE(a->set_txt("flag", "on"));
    b->announce_addresses(5000, {make_address("127.0.0.1"), make_address("::1")});
    b->announce_addresses(5001, {make_address("127.0.0.1")});
    ASSERT_TRUE(b->set_txt("relay", "https://r.example/"));
    ASSERT_TRUE(b->set_txt("empty", ""));

    ASSERT_TRUE(run_until([&] { return heard_a->last("peer-b") && heard_b->last("peer-a"); }));
    const auto rb = *heard_a->last("peer-b");
    // Expected by address first and then by port, with IPv4 before IPv6. That isn't the order of
    // the announcements, where ::1 on port 5000 came before port 5001.
    EXPECT_EQ(rb.addresses, (std::vector<std::pair<asio::ip::address, std::uint16_t>>{
                                {make_address("127.0.0.1"), 5000}, {make_address("127.0.0.1"), 5001}, {make_address("::1"), 5000}}))
        << debug_string(rb);
    // The empty value has to come back as an empty string, distinct from a key without a value.
    EXPECT_EQ(rb.txt, (dns::TxtAttributes{{"empty", ""}, {"relay", "https://r.example/"}}));
    EXPECT_EQ(heard_b->last("peer-a")->txt, (dns::TxtAttributes{{"flag", "on"}}));

    // A change of attributes is announced and reported again.
    a->clear_announcement();
    a->announce_addresses(4000, {make_address("127.0.0.1")});
    ASSERT_TRUE(a->set_txt("bare-next", "x"));
    ASSERT_TRUE(run_until([&] { return heard_b->last("peer-a")->txt.count("bare-next") == 1; }));
    // The attribute set before clear_announcement must be gone, which the lookup relies on when it
    // rebuilds its announcement.
    EXPECT_EQ(heard_b->last("peer-a")->txt.count("flag"), 0u);

    // Destroying an engine makes it say goodbye, which the other one reports as a record without
    // addresses.
    b.reset();
    ASSERT_TRUE(run_until([&] { return heard_a->last("peer-b")->addresses.empty(); }, 5s))
        << "no goodbye reached the other engine";
}

TEST_F(EngineLoopback, RefusesOversizedTxtUpFront) {
    auto heard = std::make_shared<Heard>();
    auto a = start("peer-a", heard);
    ASSERT_TRUE(a);
    // "relay=" takes 6 bytes, so 249 more make 255, the most that a TXT string's single length
    // byte can state. One more is 256 and must be refused.
    EXPECT_TRUE(a->set_txt("relay", std::string(249, 'u')));
    auto refused = a->set_txt("relay", std::string(250, 'u'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, EngineError::Kind::BadTxt);
    EXPECT_FALSE(a->set_txt("", "v"));
}

// A plain socket in the group on the loopback interface, standing in for another responder.
class RawPeer {
public:
    explicit RawPeer(asio::io_context& io) : m_socket(io) {
        m_socket.open(asio::ip::udp::v4());
        // Needed before bind, since the engine under test uses the same port on this machine.
        m_socket.set_option(asio::socket_base::reuse_address(true));
        // SO_REUSEPORT lets both sockets share the port. With IP_MULTICAST_ALL off, this socket
        // gets only the groups it joined itself, not those joined by others on the machine.
        int one = 1, zero = 0;
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        ::setsockopt(m_socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
        m_socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 5353));
        m_socket.set_option(asio::ip::multicast::join_group(group, loopback));
        m_socket.set_option(asio::ip::multicast::outbound_interface(loopback));
        // The reading methods below depend on this: an empty socket must give an error, which they
        // take as "nothing waiting", instead of blocking the test and the engine it drives.
        m_socket.non_blocking(true);
    }
    void send(const dns::Message& m) {
        m_socket.send_to(asio::buffer(*dns::encode(m)), asio::ip::udp::endpoint(group, 5353));
    }
    /// A response that carries a record of `service`, if one is waiting.
    std::optional<dns::Message> response_about(const dns::Name& service) {
        std::array<std::uint8_t, 9000> buf;
        asio::ip::udp::endpoint from;
        boost::system::error_code ec;
        // Drops messages that don't fit until one does or the socket is empty, so older traffic
        // can't stand in the way.
        for (;;) {
            const auto n = m_socket.receive_from(asio::buffer(buf), from, 0, ec);
            if (ec) return std::nullopt;
            auto m = dns::decode({buf.data(), n});
            if (!m || !m->is_response()) continue;
            for (const auto& r : m->answers)
                if (dns::same_name(r.name, service)) return std::move(*m);
        }
    }

    /// A query that asks about `service` and carries at least `answers` known answers, if one is waiting.
    std::optional<dns::Message> query_about(const dns::Name& service, std::size_t answers) {
        std::array<std::uint8_t, 9000> buf;
        asio::ip::udp::endpoint from;
        boost::system::error_code ec;
        for (;;) {
            const auto n = m_socket.receive_from(asio::buffer(buf), from, 0, ec);
            if (ec) return std::nullopt;
            auto m = dns::decode({buf.data(), n});
            // Skipping responses also skips what this socket sent itself, should multicast loop it
            // back.
            if (!m || m->is_response() || m->answers.size() < answers) continue;
            for (const auto& q : m->questions)
                if (dns::same_name(q.name, service)) return std::move(*m);
        }
    }

private:
    const asio::ip::address_v4 group = asio::ip::make_address_v4("224.0.0.251");
    const asio::ip::address_v4 loopback = asio::ip::make_address_v4("127.0.0.1");
    asio::ip::udp::socket m_socket;
};

TEST_F(EngineLoopback, KnownAnswerSuppressesTheResponse) {
    // Opened before the engine starts, so that the first announcement isn't missed.
    RawPeer raw(io);
    auto a = start("peer-a", std::make_shared<Heard>());
    ASSERT_TRUE(a);
    a->announce_addresses(4000, {make_address("127.0.0.1")});
    const auto type = dns::name_from_text("_" + service + "._udp.local.");
    // Two announcements go out, a second apart; wait for both before asking.
    std::optional<dns::Message> announced;
    for (int seen = 0; seen < 2;) {
        ASSERT_TRUE(run_until([&] { return (announced = raw.response_about(type)).has_value(); }, 5s));
        ++seen;
    }
    const auto ptr = announced->answers.front();
    ASSERT_EQ(ptr.type, dns::type::ptr);

    dns::Message query;
    query.questions.push_back({type, dns::type::ptr});
    query.answers.push_back(ptr);  // its full time to live: the engine must stay silent
    raw.send(query);
    // Here the time limit passing is the success: no response may come within it.
    EXPECT_FALSE(run_until([&] { return raw.response_about(type).has_value(); }, 800ms));

    query.answers.clear();
    // The same question without the known answer must be answered. This shows that the silence
    // before came from the known answer and not from a query that got lost.
    raw.send(query);
    std::optional<dns::Message> reply;
    ASSERT_TRUE(run_until([&] { return (reply = raw.response_about(type)).has_value(); }, 3s));
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers[0].type, dns::type::ptr);
    EXPECT_GE(reply->additionals.size(), 3u);  // SRV, TXT and the address ride along
}

// Hundreds of services on the network: the engine's question still goes out, with the known answers that fit.
TEST_F(EngineLoopback, KnownAnswersBeyondOnePacketStillLetTheQuestionOut) {
    RawPeer raw(io);
    auto a = start("peer-a", std::make_shared<Heard>());
    ASSERT_TRUE(a);
    const auto type = dns::name_from_text("_" + service + "._udp.local.");
    // Its first question shows it has joined the group and hears what is sent there.
    ASSERT_TRUE(run_until([&] { return raw.query_about(type, 0).has_value(); }, 5s));
    constexpr int crowd = 400;
    // Sends the 400 instances in 8 messages of 50, as all of them would not fit into one.
    for (int sent = 0; sent < crowd;) {
        dns::Message m;
        m.flags = dns::flags_response;
        for (int i = 0; i < 50 && sent < crowd; ++i, ++sent) {
            // The running number makes each label unique; with at most 3 digits it reaches 53
            // bytes, within the 63 allowed for a label.
            dns::Name instance{std::string(50, 'p') + std::to_string(sent)};
            instance.insert(instance.end(), type.begin(), type.end());
            m.answers.push_back(dns::Record{type, dns::type::ptr, dns::class_in, false, 4500, instance});
        }
        raw.send(m);
    }
    std::optional<dns::Message> asked;
    // Asks for at least 50 known answers, so a question sent before the crowd was heard doesn't
    // count.
    ASSERT_TRUE(run_until([&] { return (asked = raw.query_about(type, 50)).has_value(); }, 5s))
        << "no question with the known answers went out";
    // The 400 instance labels alone take over 20,000 bytes, so the engine has to leave some out
    // and still send the question.
    EXPECT_LT(asked->answers.size(), static_cast<std::size_t>(crowd));
    ASSERT_TRUE(dns::encode(*asked));
    EXPECT_LE(dns::encode(*asked)->size(), dns::max_message_bytes);
}

TEST(Engine, RefusesANameThatIsNoDnsName) {
    asio::io_context io;
    EngineConfig c;
    c.service_name = "vellumtide";
    c.peer_id = std::string(64, 'x');  // over 63 bytes for one label
    auto e = start_engine(io.get_executor(), c);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, EngineError::Kind::BadName);
}

}  // namespace
}  // namespace vellumtide::mdns
