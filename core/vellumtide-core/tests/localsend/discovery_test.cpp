// Two LocalSend instances, each with its own folders, server and discovery, find each other through the
// multicast group on this machine, and a file sent from one to the other by what discovery found lands
// with an equal digest.

#include "localsend/peer_process.hpp"
#include "vellumtide/core/localsend/client.hpp"
#include "vellumtide/core/localsend/discovery.hpp"
#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/localsend/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <random>
#include <thread>

namespace vellumtide::core::localsend {
namespace {

namespace fs = std::filesystem;
using Kind = transfer::TransferState::Kind;

struct Instance {
    Instance(const fs::path& root, const std::string& name, std::uint16_t group_port) : folder(root / name) {
        auto identity = LocalSendIdentity::create();
        fingerprint = identity->fingerprint;
        ServerSettings settings;
        settings.data_folder = folder / "data";
        settings.receive_folder = folder / "received";
        settings.own_info.alias = name;
        settings.tls = *server_tls_config(identity->certificate, identity->private_key);
        settings.fingerprint = fingerprint;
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
        discovery = std::make_unique<Discovery>(io, *server, DiscoverySettings{group_port, std::chrono::seconds(10)});
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Instance() {
        discovery->stop();
        server->stop();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }

    NearbyDevice wait_for_peer(const std::string& alias) {
        std::unique_lock lock(mutex);
        std::optional<NearbyDevice> found;
        changed.wait(lock, [&] {
            for (const auto& p : server->peers())
                if (p.alias == alias) found = p;
            return found.has_value();
        });
        return *found;
    }
    void wait_for_done() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done > 0; });
    }

    fs::path folder;
    std::string fingerprint;
    boost::asio::io_context io;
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
    // A group port of this run's own, so other runs on the machine are not heard.
    std::random_device rd;
    return static_cast<std::uint16_t>(40000 + rd() % 20000);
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
        peer.call({{"op", "announce"}, {"group_port", group_port}});

        const NearbyDevice found = a.wait_for_peer("Test Peer");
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
        const auto sent = boost::asio::co_spawn(a.io,
                                                upload_files(client_tls_config(), a.server->own_info(), target,
                                                             {{root / "out" / "doc.txt", "doc.txt"}}),
                                                boost::asio::use_future)
                              .get();
        ASSERT_TRUE(sent.has_value()) << sent.error().message();
        EXPECT_EQ(peer.event().value("event", ""), "offer");
        EXPECT_EQ(peer.event().value("sha256", ""), *sha256_file(root / "out" / "doc.txt"));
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
        EXPECT_LE(a.discovery->registers_peak(), k_max_registers_at_once);
        EXPECT_GT(a.discovery->registers_peak(), 0u);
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
        const auto sent = boost::asio::co_spawn(a.io,
                                                upload_files(client_tls_config(), a.server->own_info(), target,
                                                             {{root / "out" / "photo.jpg", "photo.jpg"}}),
                                                boost::asio::use_future)
                              .get();
        ASSERT_TRUE(sent.has_value()) << sent.error().message();
        b.wait_for_done();
        EXPECT_EQ(sha256_file(b.folder / "received" / "photo.jpg"), sha256_file(root / "out" / "photo.jpg"));
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vellumtide::core::localsend
