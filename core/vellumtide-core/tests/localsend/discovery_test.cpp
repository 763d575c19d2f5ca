// Two LocalSend instances, each with its own folders, server and discovery, find each other through the
// multicast group on this machine, and a file sent from one to the other by what discovery found lands
// with an equal digest. What one instance puts on the wire is read by plain sockets of the test: where its
// announcements go, what they ask for, and how it gets by when another program holds the group's port.

#include "localsend/peer_process.hpp"
#include "localsend/client.hpp"
#include "localsend/discovery.hpp"
#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/localsend/server.hpp"
#include "vellumtide/http/file_digest.hpp"
#include "vellumtide/test_support/ports.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

namespace vellumtide::core::localsend {
namespace {

namespace fs = std::filesystem;
using Kind = transfer::TransferState::Kind;
using platform::http::sha256_file;

struct Instance {
    Instance(const fs::path& root, const std::string& name, std::uint16_t group_port,
             DiscoverySettings discovery_settings = {})
        : folder(root / name) {
        auto identity = LocalSendIdentity::create();
        fingerprint = identity->fingerprint;
        ServerSettings settings;
        settings.data_folder = folder / "data";
        settings.receive_folder = folder / "received";
        settings.own_info.alias = name;
        settings.tls = *server_tls_config(identity->certificate, identity->private_key);
        settings.fingerprint = fingerprint;
        settings.blocking = blocking.get_executor();
        ServerEvents events;
        events.transfer_updated = [this](const transfer::Transfer& t) {
            if (t.state.kind == Kind::Requested) server->answer_offer(t.id, true);
            std::lock_guard lock(mutex);
            if (t.state.kind == Kind::Done) ++done;
            changed.notify_all();
        };
        events.peers_changed = [this] {
            std::lock_guard lock(mutex);
            changed.notify_all();
        };
        server = std::make_unique<Server>(io, std::move(settings), std::move(events));
        // Announcements come from the address of the interface that sent them, so listen on all of them.
        port = *server->listen(boost::asio::ip::address_v4::any(), 0);
        discovery_settings.discovery_port = group_port;
        discovery = std::make_unique<Discovery>(io, *server, discovery_settings);
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Instance() {
        discovery->stop();
        server->stop();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        // Disk work still under way there resumes its request on `io`'s strands, which must outlive it.
        blocking.join();
    }

    NearbyDevice wait_for_peer(const std::string& alias) {
        std::unique_lock lock(mutex);
        std::optional<NearbyDevice> found;
        // Bounded only so that a device that is never heard fails the test instead of hanging it.
        changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& p : server->peers())
                if (p.alias == alias) found = p;
            return found.has_value();
        });
        if (!found) throw std::runtime_error(alias + " was never listed");
        return *found;
    }
    /// The program's send of one file to what discovery found, on a strand as the node runs it.
    SendOutcome send(const Target& target, const fs::path& path, const std::string& name) {
        return boost::asio::co_spawn(boost::asio::make_strand(io),
                                     send_files(client_tls_config(), server->own_info(), target,
                                                {SendFile{"f_0", name, path, fs::file_size(path)}}, {}),
                                     boost::asio::use_future)
            .get();
    }
    void wait_for_done() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done > 0; });
    }

    fs::path folder;
    std::string fingerprint;
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{2};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
    std::unique_ptr<Server> server;
    std::unique_ptr<Discovery> discovery;
    std::uint16_t port = 0;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
};

std::uint16_t own_group_port() {
    // A group port of this run's own, so other runs on the machine are not heard; below the ports the system hands
    // out, where no other test's socket (bound without sharing) can already hold it.
    std::random_device rd;
    const int below = vellumtide::test_support::first_handed_out_port();
    if (below <= 1024) return static_cast<std::uint16_t>(40000 + rd() % 20000);
    return static_cast<std::uint16_t>(1024 + rd() % static_cast<unsigned>(below - 1024));
}

namespace asio = boost::asio;
using udp = asio::ip::udp;

/// A plain socket of the test that reads what arrives at one address and port; `shared` lets the instance
/// bind the port too, else the port is the test's alone.
struct Ear {
    Ear(const asio::ip::address_v4& address, std::uint16_t port, bool shared) : socket(io) {
        socket.open(udp::v4());
        socket.set_option(asio::socket_base::reuse_address(shared));
        socket.bind(udp::endpoint(address, port));
        const auto group = asio::ip::make_address_v4(std::string(multicast_group));
        boost::system::error_code ignored;
        socket.set_option(asio::ip::multicast::join_group(group), ignored);
        socket.set_option(asio::ip::multicast::join_group(group, asio::ip::address_v4::loopback()), ignored);
        // Bounded only so that an announcement that never comes fails the test instead of hanging it.
        const timeval limit{60, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    /// The next announcement of the device with `fingerprint`; others on the machine are passed over.
    MulticastDto next_from(const std::string& fingerprint) {
        std::array<char, 8192> buffer{};
        while (true) {
            const auto n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), 0);
            if (n < 0) throw std::runtime_error("no announcement from " + fingerprint);
            if (auto dto = decode_multicast(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                dto && dto->fingerprint == fingerprint)
                return *dto;
        }
    }
    asio::io_context io;
    udp::socket socket;
};

std::uint16_t free_udp_port() {
    asio::io_context io;
    udp::socket s(io, udp::endpoint(udp::v4(), 0));
    return s.local_endpoint().port();
}

TEST(LocalSendDiscovery, AnnouncementsGoToTheGroupAndAPortOfItsOwnAlsoToThatPortOnTheGroupAndOnLoopback) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    const auto own_port = free_udp_port();
    struct Case {
        const char* what;
        std::uint16_t advertised;
        bool receiving;
    };
    const Case cases[] = {
        {"the group's port", group_port, true},
        {"a port of its own", own_port, true},
        {"no server running", own_port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ear group(asio::ip::address_v4::any(), group_port, true);
        // The port of its own is held by the test alone, so what is sent there reaches the test's sockets.
        Ear own_group(asio::ip::make_address_v4(std::string(multicast_group)), own_port, false);
        Ear own_loopback(asio::ip::address_v4::loopback(), own_port, false);
        DiscoverySettings settings;
        settings.advertised_port = c.advertised;
        settings.receiving = c.receiving;
        Instance a(root, "Alpha", group_port, settings);
        ASSERT_TRUE(a.discovery->start().has_value());
        const auto heard = group.next_from(a.fingerprint);
        EXPECT_EQ(heard.alias, "Alpha");
        EXPECT_EQ(heard.port, c.advertised);
        EXPECT_EQ(heard.protocol, "https");
        // Without a server nothing could come of an answer, so none is asked for.
        EXPECT_EQ(heard.announce, std::optional<bool>(c.receiving));
        EXPECT_EQ(heard.announcement, std::optional<bool>(c.receiving));
        if (c.advertised == own_port) {
            EXPECT_EQ(own_group.next_from(a.fingerprint).port, own_port);
            EXPECT_EQ(own_loopback.next_from(a.fingerprint).port, own_port);
        }
    }
    fs::remove_all(root);
}

TEST(LocalSendDiscovery, ADeviceAnnouncingOnlyToOurOwnPortIsHeard) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    {
        Instance a(root, "Alpha", own_group_port());
        ASSERT_TRUE(a.discovery->start().has_value());
        localsend_test::PeerProcess peer;
        const auto served = peer.call({{"op", "serve"}, {"dir", (root / "peer").string()}});
        ASSERT_TRUE(served.contains("port")) << served.dump();
        // Not the group's port: only the socket on the server's own port hears it.
        peer.call({{"op", "announce"}, {"group_port", a.port}});
        EXPECT_EQ(a.wait_for_peer("Test Peer").fingerprint, served["fingerprint"]);
    }
    fs::remove_all(root);
}

TEST(LocalSendDiscovery, WithoutItsServerItAnswersNoOne) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        DiscoverySettings settings;
        settings.receiving = false;
        Instance a(root, "Alpha", group_port, settings);
        ASSERT_TRUE(a.discovery->start().has_value());
        localsend_test::PeerProcess peer;
        const auto pit = peer.call({{"op", "tarpit"}});
        // Two devices that ask for an answer; the second listed means the first was handled whole.
        peer.call({{"op", "announce"}, {"group_port", group_port}, {"count", 2}, {"port", pit["port"]}});
        a.wait_for_peer("Made Up 1");
        EXPECT_EQ(a.discovery->registers_peak(), 0u);
    }
    fs::remove_all(root);
}

TEST(LocalSendDiscovery, AGroupPortHeldByAnotherProgramStillLetsItAnnounce) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        // Bound without sharing: the instance cannot bind the group's port.
        Ear holder(asio::ip::address_v4::any(), group_port, false);
        Instance a(root, "Alpha", group_port);
        ASSERT_TRUE(a.discovery->start().has_value());
        EXPECT_EQ(holder.next_from(a.fingerprint).alias, "Alpha");
    }
    fs::remove_all(root);
}

// A socket the system handed out may hold the group's port for a while: once it is let go, the group is heard.
TEST(LocalSendDiscovery, AGroupPortHeldAtStartIsTakenOnceFreedAndTheGroupIsHeardThere) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        std::optional<Ear> holder;
        holder.emplace(asio::ip::address_v4::any(), group_port, false);
        DiscoverySettings quick;
        quick.period = std::chrono::milliseconds(100);
        Instance a(root, "Alpha", group_port, quick);
        ASSERT_TRUE(a.discovery->start().has_value());
        EXPECT_EQ(holder->next_from(a.fingerprint).alias, "Alpha");
        holder.reset();

        localsend_test::PeerProcess peer;
        const auto served = peer.call({{"op", "serve"}, {"dir", (root / "peer").string()}});
        ASSERT_TRUE(served.contains("port")) << served.dump();
        // Announced to the group until heard: the instance takes the port at a round of its own.
        std::jthread announcer([&](const std::stop_token& heard) {
            while (!heard.stop_requested()) {
                peer.call({{"op", "announce"}, {"group_port", group_port}});
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        EXPECT_EQ(a.wait_for_peer("Test Peer").fingerprint, served["fingerprint"]);
    }
    fs::remove_all(root);
}

TEST(LocalSendDiscovery, TheIndependentPeerIsFoundByItsAnnouncementAndAnsweredByRegister) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        Instance a(root, "Alpha", group_port);
        ASSERT_TRUE(a.discovery->start().has_value());
        localsend_test::PeerProcess peer;
        const auto served = peer.call({{"op", "serve"}, {"dir", (root / "peer").string()}});
        ASSERT_TRUE(served.contains("port")) << served.dump();
        peer.call({{"op", "announce"}, {"group_port", group_port}, {"alias", "Announced Name"}});

        // Listed by its announcement, then by what it answered to the register: its own name now.
        const NearbyDevice found = a.wait_for_peer("Test Peer");
        EXPECT_EQ(std::ranges::count(a.server->peers(), found.fingerprint, &NearbyDevice::fingerprint), 1);
        EXPECT_EQ(found.fingerprint, served["fingerprint"]);
        EXPECT_EQ(found.port, served["port"]);
        EXPECT_EQ(found.device_type, "headless") << "any device type is kept as sent";
        const auto registered = peer.event();
        EXPECT_EQ(registered.value("event", ""), "register");
        EXPECT_EQ(registered.value("alias", ""), "Alpha");
        EXPECT_EQ(registered.value("fingerprint", ""), a.fingerprint);
        EXPECT_EQ(registered.value("port", 0), a.port);

        fs::create_directories(root / "out");
        std::ofstream(root / "out" / "doc.txt", std::ios::binary) << "found and sent";
        Target target{found.host, found.port, found.protocol, found.fingerprint};
        EXPECT_EQ(a.send(target, root / "out" / "doc.txt", "doc.txt"), SendOutcome{});
        EXPECT_EQ(peer.event().value("event", ""), "offer");
        EXPECT_EQ(peer.event().value("sha256", ""), *sha256_file(root / "out" / "doc.txt"));
    }
    fs::remove_all(root);
}

// The other way: the independent peer listens to the group, hears the instance's announcement, and sends to
// the address and port it heard, pinned to the fingerprint it heard.
TEST(LocalSendDiscovery, TheIndependentPeerHearsTheAnnouncementAndSendsToWhatItHeard) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        Instance a(root, "Alpha", group_port);
        localsend_test::PeerProcess peer;
        ASSERT_EQ(peer.call({{"op", "listen"}, {"group_port", group_port}}).value("listening", 0), group_port);
        ASSERT_TRUE(a.discovery->start().has_value());
        const auto heard = peer.event();
        ASSERT_EQ(heard.value("event", ""), "heard") << heard.dump();
        EXPECT_EQ(heard.value("alias", ""), "Alpha");
        EXPECT_EQ(heard.value("fingerprint", ""), a.fingerprint);
        EXPECT_EQ(heard.value("port", 0), a.port);
        EXPECT_EQ(heard.value("protocol", ""), "https");
        EXPECT_TRUE(heard.value("announce", false));

        fs::create_directories(root / "out");
        std::ofstream(root / "out" / "heard.txt", std::ios::binary) << "sent to what was heard";
        const auto sent = peer.call({{"op", "send"},
                                     {"host", heard["host"]},
                                     {"port", heard["port"]},
                                     {"fingerprint", heard["fingerprint"]},
                                     {"files", {{(root / "out" / "heard.txt").string(), "heard.txt"}}}});
        EXPECT_EQ(sent.value("status", 0), 200) << sent.dump();
        a.wait_for_done();
        EXPECT_EQ(sha256_file(a.folder / "received" / "heard.txt"), sha256_file(root / "out" / "heard.txt"));
    }
    fs::remove_all(root);
}

TEST(LocalSendDiscovery, AnnouncementFloodsStartOnlyAFewRegistersAtOnce) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        Instance a(root, "Alpha", group_port);
        ASSERT_TRUE(a.discovery->start().has_value());
        localsend_test::PeerProcess peer;
        // Devices that ask for an answer at a port that takes the connection and then never speaks.
        const auto pit = peer.call({{"op", "tarpit"}});
        peer.call({{"op", "announce"}, {"group_port", group_port}, {"count", 100}, {"port", pit["port"]}});
        a.wait_for_peer("Made Up 99");
        EXPECT_LE(a.discovery->registers_peak(), max_registers_at_once);
        EXPECT_GT(a.discovery->registers_peak(), 0u);
    }
    fs::remove_all(root);
}

// Made-up devices are heard once and never again: a few announce rounds later the list has forgotten them,
// while a real device that answered is listed again as soon as it announces again.
TEST(LocalSendDiscovery, DevicesThatFallSilentLeaveTheNearbyList) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        DiscoverySettings quick;
        quick.period = std::chrono::milliseconds(200);
        quick.peer_lifetime = std::chrono::milliseconds(600);
        Instance a(root, "Alpha", group_port, quick);
        ASSERT_TRUE(a.discovery->start().has_value());
        localsend_test::PeerProcess peer;
        const auto served = peer.call({{"op", "serve"}, {"dir", (root / "peer").string()}});
        const auto pit = peer.call({{"op", "tarpit"}});
        peer.call({{"op", "announce"}, {"group_port", group_port}});
        {
            std::unique_lock lock(a.mutex);
            EXPECT_TRUE(a.changed.wait_for(lock, std::chrono::seconds(60), [&] {
                return std::ranges::any_of(a.server->peers(), [](const NearbyDevice& p) { return p.confirmed; });
            })) << "its register answer came with its certificate";
        }
        peer.call({{"op", "announce"}, {"group_port", group_port}, {"count", 50}, {"port", pit["port"]}});
        a.wait_for_peer("Made Up 49");
        {
            std::unique_lock lock(a.mutex);
            EXPECT_TRUE(a.changed.wait_for(lock, std::chrono::seconds(60), [&] { return a.server->peers().empty(); }))
                << a.server->peers().size() << " still listed";
        }
        peer.call({{"op", "announce"}, {"group_port", group_port}});
        EXPECT_EQ(a.wait_for_peer("Test Peer").fingerprint, served["fingerprint"]);
    }
    fs::remove_all(root);
}

TEST(LocalSendDiscovery, TwoInstancesFindEachOtherAndAFileCrossesWithAnEqualDigest) {
    const fs::path root = fs::temp_directory_path() / ("ls-discovery-" + random_id());
    const auto group_port = own_group_port();
    {
        Instance a(root, "Alpha", group_port);
        Instance b(root, "Beta", group_port);
        ASSERT_TRUE(a.discovery->start().has_value());
        ASSERT_TRUE(b.discovery->start().has_value());

        // Beta hears Alpha's announcement (or Alpha registers with Beta after hearing it), and the other way.
        const NearbyDevice beta = a.wait_for_peer("Beta");
        const NearbyDevice alpha = b.wait_for_peer("Alpha");
        EXPECT_EQ(beta.fingerprint, b.fingerprint);
        EXPECT_EQ(beta.port, b.port);
        EXPECT_EQ(alpha.fingerprint, a.fingerprint);
        EXPECT_EQ(beta.key, peer_key(b.fingerprint, "0.0.0.0", 0)) << "known by the fingerprint, not the address";
        for (const auto& p : a.server->peers()) EXPECT_NE(p.fingerprint, a.fingerprint) << "never lists itself";

        fs::create_directories(root / "out");
        std::string content(123'457, '\0');
        std::mt19937 gen(5);
        for (auto& c : content) c = static_cast<char>(gen());
        std::ofstream(root / "out" / "photo.jpg", std::ios::binary) << content;
        Target target{beta.host, beta.port, beta.protocol, beta.fingerprint};
        ASSERT_EQ(a.send(target, root / "out" / "photo.jpg", "photo.jpg"), SendOutcome{});
        b.wait_for_done();
        EXPECT_EQ(sha256_file(b.folder / "received" / "photo.jpg"), sha256_file(root / "out" / "photo.jpg"));
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vellumtide::core::localsend
