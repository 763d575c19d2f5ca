// The receiving server and the client against an independent LocalSend device (tests/localsend/peer.py)
// over real HTTPS on loopback, with real files compared by their digests.

#include "localsend/peer_process.hpp"
#include "vellumtide/http/testing/raw_client.hpp"
#include "localsend/client.hpp"
#include "transfer/claim_hook.hpp"
#include "transfer/claim_race.hpp"
#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/localsend/server.hpp"
#include "vellumtide/http/file_digest.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace vellumtide::core::localsend {
namespace {

namespace fs = std::filesystem;
using localsend_test::PeerProcess;
using vellumtide::platform::http::test_client::RawClient;
using vellumtide::platform::http::test_client::status_of;
using platform::http::sha256_file;
using nlohmann::json;
using Kind = transfer::TransferState::Kind;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir));
    std::ranges::sort(out);
    return out;
}

class LocalSendServer : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("localsend-" + random_id());
        fs::create_directories(root);
        auto identity = LocalSendIdentity::create();
        ASSERT_TRUE(identity.has_value());
        fingerprint = identity->fingerprint;
        ServerSettings settings;
        settings.data_folder = root / "data";
        settings.receive_folder = root / "received";
        settings.own_info.alias = "This PC";
        settings.tls = *server_tls_config(identity->certificate, identity->private_key);
        settings.fingerprint = fingerprint;
        settings.blocking = blocking.get_executor();
        ServerEvents events;
        events.transfer_updated = [this](const transfer::Transfer& t) {
            if (t.state.kind == Kind::Requested && decide) server->answer_offer(t.id, *decide);
            std::lock_guard lock(mutex);
            updates.push_back(t);
            changed.notify_all();
        };
        events.received = [this](const ReceivedFiles& r) {
            std::lock_guard lock(mutex);
            receipts.push_back(r);
        };
        events.peers_changed = [this] {
            std::lock_guard lock(mutex);
            changed.notify_all();
        };
        server = std::make_unique<Server>(io, std::move(settings), std::move(events));
        auto bound = server->listen(boost::asio::ip::make_address("127.0.0.1"), 0);
        ASSERT_TRUE(bound.has_value()) << bound.error();
        port = *bound;
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }

    void TearDown() override {
        server->stop();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        server.reset();
        // An offer ended by the stop may still be removing its staging folder on the blocking pool; and disk work
        // under way there resumes its request on the workers' context, which must outlive it.
        blocking.join();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    json to_us(json command) {
        command["host"] = "127.0.0.1";
        command["port"] = port;
        command["fingerprint"] = fingerprint;
        return command;
    }

    // Waits for a transfer update that satisfies `pred`.
    transfer::Transfer wait_for(const std::function<bool(const transfer::Transfer&)>& pred, std::size_t from = 0) {
        std::unique_lock lock(mutex);
        std::optional<transfer::Transfer> found;
        // Bounded only so that an update that never comes fails the test instead of hanging it.
        changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (std::size_t i = from; i < updates.size(); ++i)
                if (pred(updates[i])) found = updates[i];
            return found.has_value();
        });
        if (!found) throw std::runtime_error("the awaited transfer update never came");
        return *found;
    }

    // An offer of one file of `size` bytes named `name`, as raw JSON; the answer of the server.
    json offer(PeerProcess& peer, const std::string& name, std::uint64_t size, const std::string& id = "f1") {
        json files;
        files[id] = {{"id", id}, {"fileName", name}, {"size", size}, {"fileType", "application/octet-stream"}};
        json body = {{"info", {{"alias", "Peer"}, {"fingerprint", "peer-fp"}}}, {"files", files}};
        return peer.call(to_us({{"op", "request"}, {"method", "POST"}, {"path", "/api/localsend/v2/prepare-upload"},
                                {"body", body.dump()}}));
    }

    json upload(PeerProcess& peer, const std::string& query, const std::string& data) {
        return peer.call(to_us({{"op", "request"}, {"method", "POST"}, {"path", "/api/localsend/v2/upload?" + query},
                                {"body", data}}));
    }

    fs::path root;
    std::string fingerprint;
    boost::asio::io_context io;
    // Joined before the workers' context goes: work it finishes resumes requests there.
    boost::asio::thread_pool blocking{2};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
    std::vector<std::thread> threads;
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;
    std::optional<bool> decide = true;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<transfer::Transfer> updates;
    std::vector<ReceivedFiles> receipts;  // each before the final update of its transfer

    std::size_t update_count() {
        std::lock_guard lock(mutex);
        return updates.size();
    }
};

// ---- receiving from the independent peer ----------------------------------------------------------

TEST_F(LocalSendServer, PeerSendsFilesAndAFolderThatLandWithEqualDigests) {
    const fs::path src = root / "src";
    write_file(src / "a.txt", random_bytes(200'000, 1));
    write_file(src / "x.bin", random_bytes(70'000, 2));
    write_file(src / "y.bin", std::string());
    PeerProcess peer;
    const auto result = peer.call(to_us({{"op", "send"},
                                         {"files", {{(src / "a.txt").string(), "a.txt"},
                                                    {(src / "x.bin").string(), "album/x.bin"},
                                                    {(src / "y.bin").string(), "album/sub/y.bin"}}}}));
    ASSERT_EQ(result.value("status", 0), 200) << result.dump();
    EXPECT_EQ(result["uploads"], json::array({200, 200, 200}));

    const auto done = wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Done; });
    EXPECT_EQ(done.files_total, 3u);
    EXPECT_EQ(done.bytes_done, 270'000u);
    const fs::path got = root / "received";
    EXPECT_EQ(files_under(got), (std::vector<fs::path>{"a.txt", "album/sub/y.bin", "album/x.bin"}));
    EXPECT_EQ(sha256_file(got / "a.txt"), sha256_file(src / "a.txt"));
    EXPECT_EQ(sha256_file(got / "album/x.bin"), sha256_file(src / "x.bin"));
    EXPECT_EQ(sha256_file(got / "album/sub/y.bin"), sha256_file(src / "y.bin"));
    EXPECT_TRUE(files_under(root / "data").empty()) << "the staging folder is removed";

    // One receipt for the timeline, reported before the done record: the folder once, the loose file.
    std::lock_guard lock(mutex);
    ASSERT_EQ(receipts.size(), 1u);
    const ReceivedFiles& r = receipts.front();
    EXPECT_EQ(r.transfer.state.kind, Kind::Done);
    EXPECT_TRUE(r.complete());
    EXPECT_TRUE(r.folder);
    EXPECT_EQ(r.files_offered, 3u);
    EXPECT_EQ(r.sender_name, "Test Peer");
    std::vector<fs::path> saved = r.saved_paths;
    std::ranges::sort(saved);
    EXPECT_EQ(saved, (std::vector<fs::path>{got / "a.txt", got / "album"}));
}

// Another session, a phone transfer or the user takes the name chosen for a file or a sent folder before the
// server claims it: the file still lands, under the next free name, and a sent folder gets a folder of its own
// rather than merging into theirs, which stays as it was.
TEST_F(LocalSendServer, ANameTakenAfterItWasChosenIsPassedOver) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> sent;  // source in root/src, name offered
        bool folder_taken = false;  // the name goes to a folder holding "mine.txt", else to a file
        std::string taken;
        std::vector<std::string> saved;
        std::vector<fs::path> lands;  // every file in the receive folder afterwards, theirs included
        fs::path first_lands;          // where the first file sent lands
    };
    const Case cases[] = {
        {{{"a.txt", "a.txt"}}, false, "a.txt", {"a (2).txt"}, {"a (2).txt", "a.txt"}, "a (2).txt"},
        {{{"x.bin", "album/x.bin"}, {"y.bin", "album/sub/y.bin"}},
         true,
         "album",
         {"album (2)"},
         {"album/mine.txt", "album (2)/sub/y.bin", "album (2)/x.bin"},
         "album (2)/x.bin"},
    };
    const fs::path src = root / "src";
    write_file(src / "a.txt", random_bytes(50'000, 3));
    write_file(src / "x.bin", random_bytes(20'000, 4));
    write_file(src / "y.bin", random_bytes(10, 5));
    const fs::path got = root / "received";
    PeerProcess peer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        fs::remove_all(got);
        std::size_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = updates.size();
            receipts.clear();
        }
        transfer::testing::TakeFirstChosenName race([&](const fs::path& chosen) {
            write_file(c.folder_taken ? chosen / "mine.txt" : chosen, "someone else's");
        });
        json files = json::array();
        for (const auto& [source, name] : c.sent) files.push_back({(src / source).string(), name});
        const auto r = peer.call(to_us({{"op", "send"}, {"files", files}}));
        ASSERT_EQ(r.value("status", 0), 200) << r.dump();
        ASSERT_EQ(r["uploads"], json(std::vector<int>(c.sent.size(), 200))) << "no file is refused for the name";
        wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Done; }, before);
        EXPECT_EQ(race.taken(), got / c.taken);
        EXPECT_EQ(files_under(got), c.lands);
        EXPECT_EQ(sha256_file(got / c.first_lands), sha256_file(src / c.sent.front().first));
        EXPECT_TRUE(read_file(got / (c.folder_taken ? fs::path(c.taken) / "mine.txt" : fs::path(c.taken))) ==
                    "someone else's")
            << "what took the name is left as it was";
        std::lock_guard lock(mutex);
        ASSERT_EQ(receipts.size(), 1u);
        std::vector<fs::path> saved;
        for (const auto& name : c.saved) saved.push_back(got / name);
        EXPECT_EQ(receipts.front().saved_paths, saved);
    }
}

// The file sent in a folder cannot be placed (every name the mover chooses in the folder made for it is taken
// first), the loose one can: the receipt lists what was placed, never the folder, which holds nothing sent.
TEST_F(LocalSendServer, AFolderWhoseFileWasNotPlacedIsNotReportedSaved) {
    struct TakeEveryNameIn {
        explicit TakeEveryNameIn(std::string folder) {
            transfer::detail::set_before_claim([folder = std::move(folder)](const fs::path& chosen) {
                if (chosen.parent_path().filename() == folder) write_file(chosen, "someone else's");
            });
        }
        TakeEveryNameIn(const TakeEveryNameIn&) = delete;
        TakeEveryNameIn& operator=(const TakeEveryNameIn&) = delete;
        ~TakeEveryNameIn() { transfer::detail::set_before_claim({}); }
    } taken("album");
    PeerProcess peer;
    json files;
    for (const auto& [id, name] : {std::pair{"f1", "album/x.bin"}, std::pair{"f2", "f2.bin"}})
        files[id] = {{"id", id}, {"fileName", name}, {"size", 3}, {"fileType", "application/octet-stream"}};
    const json body = {{"info", {{"alias", "Peer"}, {"fingerprint", "peer-fp"}}}, {"files", files}};
    const auto answer = peer.call(to_us({{"op", "request"}, {"method", "POST"},
                                         {"path", "/api/localsend/v2/prepare-upload"}, {"body", body.dump()}}));
    ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
    const auto session = json::parse(answer["body"].get<std::string>());
    const std::string sid = session["sessionId"];
    const auto query = [&](const char* id) {
        return "sessionId=" + sid + "&fileId=" + id + "&token=" + session["files"][id].get<std::string>();
    };
    EXPECT_EQ(upload(peer, query("f1"), "abc").value("status", 0), 500) << "the file in the folder is not placed";
    EXPECT_EQ(upload(peer, query("f2"), "def").value("status", 0), 200);
    const auto r = peer.call(to_us({{"op", "request"}, {"method", "POST"}, {"path", "/api/localsend/v2/cancel?sessionId=" + sid}}));
    EXPECT_EQ(r.value("status", 0), 200);
    wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Cancelled; });

    std::lock_guard lock(mutex);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.front().files_received, 1u);
    EXPECT_EQ(receipts.front().saved_paths, std::vector<fs::path>{root / "received" / "f2.bin"});
}

TEST_F(LocalSendServer, ASessionEndedAfterSomeFilesLeavesAReceiptOfThoseOnly) {
    PeerProcess peer;
    json files;
    for (const auto& [id, size] : {std::pair{"f1", 3}, std::pair{"f2", 5}})
        files[id] = {{"id", id}, {"fileName", std::string(id) + ".bin"}, {"size", size}, {"fileType", "application/octet-stream"}};
    const json body = {{"info", {{"alias", "Peer"}, {"fingerprint", "peer-fp"}}}, {"files", files}};
    const auto answer = peer.call(to_us({{"op", "request"}, {"method", "POST"},
                                         {"path", "/api/localsend/v2/prepare-upload"}, {"body", body.dump()}}));
    ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
    const auto session = json::parse(answer["body"].get<std::string>());
    const std::string sid = session["sessionId"];
    ASSERT_EQ(upload(peer, "sessionId=" + sid + "&fileId=f1&token=" + session["files"]["f1"].get<std::string>(), "abc")
                  .value("status", 0),
              200);
    const auto r = peer.call(to_us({{"op", "request"}, {"method", "POST"}, {"path", "/api/localsend/v2/cancel?sessionId=" + sid}}));
    EXPECT_EQ(r.value("status", 0), 200);
    wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Cancelled; });

    std::lock_guard lock(mutex);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_FALSE(receipts.front().complete());
    EXPECT_EQ(receipts.front().files_received, 1u);
    EXPECT_EQ(receipts.front().files_offered, 2u);
    EXPECT_EQ(receipts.front().bytes_received, 3u);
    EXPECT_EQ(receipts.front().saved_paths, std::vector<fs::path>{root / "received" / "f1.bin"});
}

TEST_F(LocalSendServer, PeerChecksOurCertificateAgainstOurFingerprint) {
    PeerProcess peer;
    const auto good = peer.call(to_us({{"op", "info"}}));
    ASSERT_EQ(good.value("status", 0), 200) << good.dump();
    EXPECT_EQ(good["info"]["fingerprint"], fingerprint);
    EXPECT_EQ(good["info"]["port"], port);

    auto wrong = to_us({{"op", "info"}});
    wrong["fingerprint"] = std::string(64, 'a');
    EXPECT_EQ(peer.call(wrong).value("error", ""), "pin");
}

// ---- routes ----------------------------------------------------------------------------------------

TEST_F(LocalSendServer, RoutesAnswerByMethodAndExactPathOverTlsAndPlainHttp) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/api/localsend/v2/info", 200},
        {"GET", "/api/localsend/v1/info", 200},
        {"get", "/api/localsend/v2/info", 200},
        {"GET", "/api/localsend/v2/info?fingerprint=abc", 200},
        {"GET", "/api/localsend/v2/info/", 404},
        {"GET", "/api/localsend/V2/info", 404},
        {"POST", "/api/localsend/v2/info", 404},
        {"GET", "/api/localsend/v2/register", 404},
        {"PUT", "/api/localsend/v2/upload", 404},
        {"GET", "/api/localsend/v3/info", 404},
    };
    PeerProcess peer;
    for (const bool plain : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.path + (plain ? " plain" : " tls"));
            const auto r = peer.call(to_us({{"op", "request"}, {"method", c.method}, {"path", c.path}, {"plain", plain}}));
            EXPECT_EQ(r.value("status", 0), c.status) << r.dump();
            if (c.status == 200) {
                const auto info = decode_info(r["body"].get<std::string>());
                ASSERT_TRUE(info.has_value());
                EXPECT_EQ(info->fingerprint, fingerprint);
                EXPECT_EQ(info->alias, "This PC");
            } else {
                EXPECT_EQ(r.value("body", "x"), "");
            }
        }
    }
}

TEST_F(LocalSendServer, RegisterListsTheSenderByItsConnectionAddressAndAnswersWithOurInfo) {
    PeerProcess peer;
    struct Case {
        const char* body;
        bool listed;
    };
    const std::string own = R"({"alias":"Me","fingerprint":")" + fingerprint + R"("})";
    const Case cases[] = {
        {"not json", false},
        {R"({"alias":"   ","fingerprint":"f1"})", false},
        {own.c_str(), false},
        {R"({"alias":"Tablet","fingerprint":"f2","port":0,"protocol":"HTTP","deviceType":"tablet"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = peer.call(to_us({{"op", "request"}, {"method", "POST"}, {"path", "/api/localsend/v2/register"},
                                        {"body", c.body}}));
        EXPECT_EQ(r.value("status", 0), 200);
        EXPECT_EQ(decode_info(r["body"].get<std::string>())->fingerprint, fingerprint);
        EXPECT_EQ(server->peers().size(), c.listed ? 1u : 0u);
    }
    const auto listed = server->peers().at(0);
    EXPECT_EQ(listed.host, "127.0.0.1");
    EXPECT_EQ(listed.port, 53317);
    EXPECT_EQ(listed.protocol, "http");
    EXPECT_EQ(listed.device_type, "tablet");
    EXPECT_EQ(listed.key, peer_key("f2", "127.0.0.1", 53317));
}

// A device that registers is asked for its info over HTTPS, pinned to the fingerprint it gave: only the one
// whose certificate answers is confirmed.
TEST_F(LocalSendServer, ARegisteredDeviceIsConfirmedByItsOwnCertificateOnly) {
    PeerProcess peer;
    const auto served = peer.call({{"op", "serve"}, {"dir", (root / "peer").string()}});
    ASSERT_TRUE(served.contains("port")) << served.dump();
    const auto registered = [&](const std::string& fp, int at) {
        const json record = {{"alias", "Peer " + fp.substr(0, 4)}, {"fingerprint", fp}, {"port", at},
                             {"protocol", "https"}};
        const auto r = peer.call(to_us({{"op", "request"}, {"method", "POST"}, {"path", "/api/localsend/v2/register"},
                                        {"body", record.dump()}}));
        return r.value("status", 0) == 200;
    };
    const auto confirmed = [&](const std::string& fp) {
        const auto peers = server->peers();
        return std::ranges::any_of(peers, [&](const NearbyDevice& p) { return p.fingerprint == fp && p.confirmed; });
    };
    const std::string honest = served["fingerprint"];
    const std::string other(64, 'a');
    ASSERT_TRUE(registered("silent", 9));
    ASSERT_TRUE(registered(other, served["port"]));
    // One host's device is asked one at a time: a device registers again (on each of our announcements) until
    // it is asked.
    bool sure = false;
    for (int round = 0; round < 10 && !sure; ++round) {
        ASSERT_TRUE(registered(honest, served["port"]));
        std::unique_lock lock(mutex);
        sure = changed.wait_for(lock, std::chrono::seconds(2), [&] { return confirmed(honest); });
    }
    EXPECT_TRUE(sure);
    EXPECT_EQ(server->peers().size(), 3u);
    EXPECT_FALSE(confirmed("silent"));
    EXPECT_FALSE(confirmed(other));
}

TEST_F(LocalSendServer, TheNearbyListStaysBoundedWhateverDevicesRegister) {
    // Every register with a new fingerprint would otherwise add a device for as long as the server runs; these
    // come from many addresses (one address keeps to a few entries of its own).
    const auto host_of = [](int i, int net) {
        return "10." + std::to_string(net) + "." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    };
    for (int i = 0; i < 300; ++i) {
        NearbyDevice d;
        d.alias = "device " + std::to_string(i);
        d.fingerprint = "fp" + std::to_string(i);
        d.host = host_of(i, 1);
        d.protocol = "https";
        d.key = peer_key(d.fingerprint, d.host, d.port);
        server->update_peer(d);
    }
    EXPECT_EQ(server->peers().size(), max_nearby_devices);
    // A real device heard after the flood is listed, and one heard again lately stays.
    NearbyDevice real;
    real.alias = "Laptop";
    real.fingerprint = "real";
    real.host = "10.0.0.2";
    real.protocol = "https";
    real.key = peer_key(real.fingerprint, real.host, real.port);
    EXPECT_TRUE(server->update_peer(real));
    const auto listed = [&](std::string_view fingerprint) {
        return std::ranges::any_of(server->peers(), [&](const NearbyDevice& p) { return p.fingerprint == fingerprint; });
    };
    EXPECT_TRUE(listed("real"));
    EXPECT_EQ(server->peers().size(), max_nearby_devices);
    NearbyDevice again;
    again.alias = "device 299";
    again.fingerprint = "fp299";
    again.host = host_of(299, 1);
    again.protocol = "https";
    again.key = peer_key(again.fingerprint, again.host, again.port);
    (void)server->update_peer(again);
    for (int i = 0; i < static_cast<int>(max_nearby_devices) - 1; ++i) {
        NearbyDevice d;
        d.fingerprint = "late" + std::to_string(i);
        d.host = host_of(i, 3);
        d.protocol = "https";
        d.key = peer_key(d.fingerprint, d.host, d.port);
        (void)server->update_peer(d);
    }
    EXPECT_TRUE(listed("fp299")) << "heard again lately";
    EXPECT_FALSE(listed("real")) << "heard longest ago";
    NearbyDevice huge;
    huge.alias = std::string(100'000, 'a');
    huge.fingerprint = "huge";
    huge.key = peer_key(huge.fingerprint, "", 0);
    PeerProcess peer;
    const auto r = peer.call(to_us({{"op", "request"}, {"method", "POST"}, {"path", "/api/localsend/v2/register"},
                                    {"body", json{{"alias", huge.alias}, {"fingerprint", "huge"}}.dump()}}));
    EXPECT_EQ(r.value("status", 0), 200);
    for (const auto& p : server->peers()) EXPECT_NE(p.fingerprint, "huge") << "an oversized record is not kept";
}

// A device that answered over HTTPS with its fingerprint's certificate is what a flood of made-up records must
// not push out, nor move elsewhere by naming its fingerprint.
/// A nearby device as an announcement or a register makes it known.
NearbyDevice device(std::string fingerprint, std::string host, bool confirmed) {
    NearbyDevice d;
    d.alias = "device " + fingerprint;
    d.fingerprint = std::move(fingerprint);
    d.host = std::move(host);
    d.protocol = "https";
    d.confirmed = confirmed;
    d.key = peer_key(d.fingerprint, d.host, d.port);
    return d;
}

TEST_F(LocalSendServer, AConfirmedDeviceOutlastsAFloodAndKeepsWhereItAnswered) {
    // Made-up devices from many addresses (one address alone keeps to its own few entries, below).
    const auto host_of = [](int i, int net) {
        return "10." + std::to_string(net) + "." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    };
    ASSERT_TRUE(server->update_peer(device("real", "10.0.0.2", true)));
    for (int i = 0; i < 3 * static_cast<int>(max_nearby_devices); ++i)
        (void)server->update_peer(device("fp" + std::to_string(i), host_of(i, 8), false));
    const auto find = [&](std::string_view fingerprint) -> std::optional<NearbyDevice> {
        for (const auto& p : server->peers())
            if (p.fingerprint == fingerprint) return p;
        return std::nullopt;
    };
    EXPECT_EQ(server->peers().size(), max_nearby_devices);
    ASSERT_TRUE(find("real")) << "a made-up device never takes a confirmed one's place";

    auto moved = device("real", "10.0.0.66", false);
    moved.alias = "Impostor";
    EXPECT_FALSE(server->update_peer(moved));
    EXPECT_EQ(find("real")->host, "10.0.0.2");
    EXPECT_EQ(find("real")->alias, "device real");
    EXPECT_TRUE(find("real")->confirmed);

    // Full of confirmed devices, an unconfirmed one is not listed; a confirmed one takes the oldest's place.
    for (int i = 0; i < static_cast<int>(max_nearby_devices); ++i)
        (void)server->update_peer(device("sure" + std::to_string(i), host_of(i, 9), true));
    EXPECT_EQ(server->peers().size(), max_nearby_devices);
    EXPECT_FALSE(find("real"));
    EXPECT_FALSE(server->update_peer(device("late", "10.0.0.1", false)));
    EXPECT_TRUE(server->update_peer(device("later", "10.0.0.3", true)));
    EXPECT_FALSE(find("sure0"));
    EXPECT_TRUE(find("later"));
}

// A view shows a few rows: a device confirmed late, amid a flood, comes first in the list, ahead of every
// made-up one, and the rest keep the order they were heard in.
TEST_F(LocalSendServer, ConfirmedDevicesComeFirstInTheList) {
    for (int i = 0; i < 40; ++i)
        (void)server->update_peer(device("fp" + std::to_string(i), "10.8.0." + std::to_string(i + 1), false));
    ASSERT_TRUE(server->update_peer(device("real", "10.0.0.2", true)));
    (void)server->update_peer(device("fp40", "10.8.0.41", false));
    const auto peers = server->peers();
    ASSERT_EQ(peers.size(), 42u);
    EXPECT_EQ(peers.front().fingerprint, "real");
    EXPECT_EQ(peers[1].fingerprint, "fp0");
    EXPECT_EQ(peers.back().fingerprint, "fp40");
}

// One host announcing devices without end keeps to a few entries of its own; another host's device stays listed.
TEST_F(LocalSendServer, OneAddressFloodingKeepsToItsOwnFewEntries) {
    ASSERT_TRUE(server->update_peer(device("neighbour", "192.168.1.20", false)));
    ASSERT_TRUE(server->update_peer(device("sure", "192.168.1.66", true)));
    for (int i = 0; i < 5'000; ++i) (void)server->update_peer(device("fake" + std::to_string(i), "192.168.1.66", false));
    std::size_t flooder = 0;
    bool neighbour = false, sure = false, newest = false;
    for (const auto& p : server->peers()) {
        if (p.host == "192.168.1.66") ++flooder;
        neighbour = neighbour || p.fingerprint == "neighbour";
        sure = sure || p.fingerprint == "sure";
        newest = newest || p.fingerprint == "fake4999";
    }
    EXPECT_EQ(flooder, max_devices_per_host);
    EXPECT_TRUE(neighbour) << "another host's device was pushed out";
    EXPECT_TRUE(sure) << "the host's own confirmed device gave way to its made-up ones";
    EXPECT_TRUE(newest) << "the address's newest announcement is listed";
    EXPECT_EQ(server->peers().size(), max_devices_per_host + 1);
}

TEST_F(LocalSendServer, DevicesNotHeardForTheLifetimeAreDropped) {
    NearbyDevice old;
    old.alias = "Old";
    old.fingerprint = "old";
    old.host = "10.0.0.1";
    old.key = peer_key(old.fingerprint, old.host, old.port);
    ASSERT_TRUE(server->update_peer(old));
    EXPECT_EQ(server->expire_peers(std::chrono::hours(1)), 0u);
    EXPECT_EQ(server->peers().size(), 1u);
    EXPECT_EQ(server->expire_peers(std::chrono::steady_clock::duration::zero() - std::chrono::seconds(1)), 1u);
    EXPECT_TRUE(server->peers().empty());
}

TEST_F(LocalSendServer, AStreamOfMadeUpDevicesLogsOnlyTheFirstOfThem) {
    std::ostringstream logged;
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)));
    for (int i = 0; i < 100; ++i) {
        RawClient client(port);
        const std::string body = R"({"alias":"made up","fingerprint":"fp)" + std::to_string(i) + R"("})";
        client.send("POST /api/localsend/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(status_of(client.answer().value_or("")), 200);
    }
    spdlog::set_default_logger(previous);
    EXPECT_EQ(server->peers().size(), max_devices_per_host) << "one address keeps to its own few entries";
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = logged.str().find("LocalSend device listed", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 32u) << logged.str();
    EXPECT_NE(logged.str().find("LocalSend devices listed from now on are logged at debug count=32"), std::string::npos);
}

TEST_F(LocalSendServer, TheSenderCancelsItsSession) {
    PeerProcess peer;
    const auto answer = offer(peer, "c.bin", 4);
    ASSERT_EQ(answer.value("status", 0), 200);
    const auto session = json::parse(answer["body"].get<std::string>());
    const std::string sid = session["sessionId"];
    EXPECT_EQ(server->session_count(), 1u);
    const auto unknown = peer.call(to_us({{"op", "request"}, {"method", "POST"},
                                          {"path", "/api/localsend/v2/cancel?sessionId=lss_other"}}));
    EXPECT_EQ(unknown.value("status", 0), 200);
    EXPECT_EQ(server->session_count(), 1u) << "another id cancels nothing";
    // A name given twice counts with its last value.
    const auto r = peer.call(to_us({{"op", "request"}, {"method", "POST"},
                                    {"path", "/api/localsend/v2/cancel?sessionId=lss_other&sessionId=" + sid}}));
    EXPECT_EQ(r.value("status", 0), 200);
    // Answered only after the session has ended.
    EXPECT_EQ(server->session_count(), 0u);
    wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Cancelled; });
    EXPECT_TRUE(files_under(root / "data").empty());
    EXPECT_EQ(upload(peer, "sessionId=" + sid + "&fileId=f1&token=" + session["files"]["f1"].get<std::string>(), "abcd")
                  .value("status", 0),
              404);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(receipts.empty()) << "nothing had arrived";
}

TEST_F(LocalSendServer, CancellingAnAcceptedTransferHereEndsItsSession) {
    PeerProcess peer;
    const auto answer = offer(peer, "c.bin", 4);
    ASSERT_EQ(answer.value("status", 0), 200);
    const auto session = json::parse(answer["body"].get<std::string>());
    const std::string sid = session["sessionId"];
    const auto running = wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Running; });
    ASSERT_EQ(server->session_count(), 1u);
    ASSERT_TRUE(server->cancel_transfer(running.id));
    EXPECT_EQ(server->session_count(), 0u);
    EXPECT_EQ(wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Cancelled; }).id, running.id);
    EXPECT_TRUE(files_under(root / "data").empty()) << "the staging folder is removed";
    EXPECT_EQ(upload(peer, "sessionId=" + sid + "&fileId=f1&token=" + session["files"]["f1"].get<std::string>(), "abcd")
                  .value("status", 0),
              404);
}

// ---- what the server refuses ----------------------------------------------------------------------

TEST_F(LocalSendServer, UploadsOutsideTheOfferAreRefusedWithNothingWritten) {
    PeerProcess peer;
    const auto answer = offer(peer, "f.bin", 10);
    ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
    const auto session = json::parse(answer["body"].get<std::string>());
    const std::string sid = session["sessionId"];
    const std::string token = session["files"]["f1"];
    const std::string ten(10, 'x');

    struct Case {
        const char* what;
        std::string query;
        std::string body;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"no such session", "sessionId=lss_none&fileId=f1&token=" + token, ten, 404, "Not Found"},
        // Its body is never read: the answer must still reach the peer rather than be lost to a reset.
        {"no such session, large body", "sessionId=lss_none&fileId=f1&token=" + token, std::string(512 * 1024, 'z'),
         404, "Not Found"},
        {"no token", "sessionId=" + sid + "&fileId=f1", ten, 400, "Bad Request"},
        {"wrong token", "sessionId=" + sid + "&fileId=f1&token=tok_wrong", ten, 403, "Forbidden"},
        {"token of another session", "sessionId=" + sid + "&fileId=f1&token=" + token + "x", ten, 403, "Forbidden"},
        {"file not offered", "sessionId=" + sid + "&fileId=f2&token=" + token, ten, 404, "Not Found"},
        // Ends the session, so it comes last.
        {"larger than offered", "sessionId=" + sid + "&fileId=f1&token=" + token, ten + "y", 500, "Upload Interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = upload(peer, c.query, c.body);
        EXPECT_EQ(r.value("status", 0), c.status) << r.dump();
        EXPECT_EQ(r.value("reason", ""), c.reason);
        EXPECT_TRUE(files_under(root / "received").empty());
    }
    const auto failed = wait_for([](const transfer::Transfer& t) { return t.state.is_final(); });
    EXPECT_EQ(failed.state.kind, Kind::Failed);
    EXPECT_EQ(transfer::fail_reason_text(failed.state.reason), "upload size doesn't match the offer");
    EXPECT_EQ(server->session_count(), 0u);
    EXPECT_TRUE(files_under(root / "data").empty());
    // The ended session takes no more uploads, even the right one.
    EXPECT_EQ(upload(peer, "sessionId=" + sid + "&fileId=f1&token=" + token, ten).value("status", 0), 404);
}

// A chunked upload is done only when its zero-size chunk comes after the whole offered size; one the sender
// cuts short ends the session, failed with what went wrong, and nothing is placed.
TEST_F(LocalSendServer, AChunkedUploadCutShortEndsItsSessionAsFailed) {
    struct Case {
        const char* what;
        std::uint64_t size;
        std::string body;  // then the sender closes its side
        int status;
        const char* reason;  // of the failed session; empty: done
    };
    const Case cases[] = {
        {"whole", 5, "5\r\nhello\r\n0\r\n\r\n", 200, ""},
        {"an extension on the size line", 5, "5;name=x\r\nhello\r\n0\r\n\r\n", 200, ""},
        {"ends before any chunk", 5, "", 500, "upload stream ended early"},
        {"ends where the next size line is due", 5, "5\r\nhello\r\n", 500, "upload stream ended early"},
        {"ends inside a chunk's data", 5, "5\r\nhel", 500, "unexpected EOF"},
        {"the last chunk comes too soon", 6, "5\r\nhello\r\n0\r\n\r\n", 500, "upload is shorter than offered"},
        {"a chunk larger than offered", 5, "7\r\nhello!!\r\n0\r\n\r\n", 500, "upload is larger than offered"},
        {"a size that is no number", 5, "zz\r\nhello\r\n0\r\n\r\n", 500, "invalid chunk size"},
    };
    PeerProcess peer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto from = update_count();
        const auto answer = offer(peer, "f.bin", c.size);
        ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
        const auto session = json::parse(answer["body"].get<std::string>());
        RawClient sender(port);
        ASSERT_TRUE(sender.connected());
        sender.send("POST /api/localsend/v2/upload?sessionId=" + session["sessionId"].get<std::string>() +
                    "&fileId=f1&token=" + session["files"]["f1"].get<std::string>() +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body);
        ::shutdown(sender.fd(), SHUT_WR);
        EXPECT_EQ(status_of(sender.answer().value_or("")), c.status);
        const auto ended = wait_for([](const transfer::Transfer& t) { return t.state.is_final(); }, from);
        if (std::string_view(c.reason).empty()) {
            EXPECT_EQ(ended.state.kind, Kind::Done);
            EXPECT_EQ(files_under(root / "received"), std::vector<fs::path>{"f.bin"});
            fs::remove(root / "received" / "f.bin");
        } else {
            EXPECT_EQ(ended.state.kind, Kind::Failed);
            EXPECT_EQ(transfer::fail_reason_text(ended.state.reason), c.reason);
            EXPECT_TRUE(files_under(root / "received").empty());
        }
    }
    EXPECT_EQ(server->session_count(), 0u);
}

TEST_F(LocalSendServer, AnUploadFromAnotherHostThanTheSendersIsForbidden) {
    PeerProcess peer;
    const auto answer = offer(peer, "f.bin", 3);
    ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
    const auto session = json::parse(answer["body"].get<std::string>());
    const std::string request = "POST /api/localsend/v2/upload?sessionId=" + session["sessionId"].get<std::string>() +
                                "&fileId=f1&token=" + session["files"]["f1"].get<std::string>() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc";
    RawClient other(port, "127.0.0.2");
    ASSERT_TRUE(other.connected());
    other.send(request);
    EXPECT_EQ(status_of(other.answer().value_or("")), 403);
    EXPECT_TRUE(files_under(root / "received").empty());
    RawClient sender(port, "127.0.0.1");
    sender.send(request);
    EXPECT_EQ(status_of(sender.answer().value_or("")), 200);
    EXPECT_EQ(files_under(root / "received"), std::vector<fs::path>{"f.bin"});
}

TEST_F(LocalSendServer, OffersThatCannotBeReadAreBadRequests) {
    PeerProcess peer;
    const json one_file = {{"a", {{"id", "a"}, {"fileName", "a"}, {"size", 1}, {"fileType", "t"}}}};
    const json info = {{"alias", "Peer"}};
    const std::string cases[] = {
        "",
        "   ",
        json{{"info", info}, {"files", json::object()}}.dump(),                                        // no files
        json{{"info", info}, {"files", one_file}}.dump() + "x",                                        // trailing data
        json{{"files", one_file}}.dump(),                                                              // no info
        json{{"info", info},
             {"files", {{"a", one_file["a"]}, {"b", one_file["a"]}}}}.dump(),                          // same id twice
        R"({"info":{"alias":"P","alias":"Q"},"files":{"a":{"id":"a","fileName":"a","size":1,"fileType":"t"}}})",
        R"({"info":{"alias":"P"},"files":{"a":{"id":"a","fileName":"a","size":-1,"fileType":"t"}}})",
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body);
        const auto r = peer.call(to_us({{"op", "request"}, {"method", "POST"},
                                        {"path", "/api/localsend/v2/prepare-upload"}, {"body", body}}));
        EXPECT_EQ(r.value("status", 0), 400) << r.dump();
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(updates.empty()) << "a bad offer reaches nobody";
    EXPECT_FALSE(fs::exists(root / "data" / "incoming"));
}

// Each body a host pushes beyond what the server keeps: the server ends the request long before it has taken
// the whole push, so it never holds it; nothing is listed, offered or answered.
TEST_F(LocalSendServer, BodiesBeyondTheLimitsAreRefusedBeforeTheyAreRead) {
    PeerProcess peer;
    const auto answer = offer(peer, "f.bin", 10);
    ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
    const auto session = json::parse(answer["body"].get<std::string>());
    const std::string upload_path = "/api/localsend/v2/upload?sessionId=" + session["sessionId"].get<std::string>() +
                                    "&fileId=f1&token=" + session["files"]["f1"].get<std::string>();
    const auto head = [](const std::string& path, const std::string& framing) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing + "\r\n\r\n";
    };
    const std::string chunked = "Transfer-Encoding: chunked";
    struct Case {
        const char* what;
        std::string head;
        const char* filler;
        bool answered;  // an upload may be answered 500 before the close
    };
    const std::string reg = "/api/localsend/v2/register";
    const std::string prepare = "/api/localsend/v2/prepare-upload";
    const Case cases[] = {
        {"register, announced length", head(reg, "Content-Length: 67108864"), "{", false},
        {"register, a chunk-size line without end", head(reg, chunked), "1", false},
        {"offer, announced length", head(prepare, "Content-Length: 67108864"), "{", false},
        {"offer, a chunk-size line without end", head(prepare, chunked), "1", false},
        {"upload, a chunk-size line without end", head(upload_path, chunked), "1", true},
    };
    constexpr std::size_t pushed = 64 * 1024 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        EXPECT_LT(client.send(c.head, c.filler, pushed), pushed);
        const auto got = client.answer().value_or("");
        EXPECT_TRUE(got.empty() || (c.answered && status_of(got) == 500)) << got.substr(0, 200);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::ranges::count_if(updates, [](const transfer::Transfer& t) { return t.state.kind == Kind::Requested; }),
              1)
        << "only the test's own offer reached the user";
}

TEST_F(LocalSendServer, NamesFromThePeerStayInsideTheReceiveFolder) {
    struct Case {
        std::string offered;
        std::string lands;
    };
    const Case cases[] = {
        {"../../escape.txt", "escape.txt"},
        {"..\\..\\win.txt", "win.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"a/../../b.txt", "a/b.txt"},
        {" / / ", "file"},
        // Cut to what a file system takes, the extension kept.
        {std::string(300, 'L') + ".bin", std::string(251, 'L') + ".bin"},
    };
    PeerProcess peer;
    const fs::path src = root / "src.bin";
    write_file(src, "hello");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        fs::remove_all(root / "received");
        const auto before = update_count();
        const auto r = peer.call(to_us({{"op", "send"}, {"files", {{src.string(), c.offered}}}}));
        ASSERT_EQ(r.value("status", 0), 200) << r.dump();
        wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Done; }, before);
        EXPECT_EQ(files_under(root / "received"), std::vector<fs::path>{c.lands});
        EXPECT_EQ(files_under(root), (std::vector<fs::path>{fs::path("received") / c.lands, "src.bin"}));
    }
}

TEST_F(LocalSendServer, ASecondOfferWhileASessionRunsGetsItsOwnSession) {
    PeerProcess peer;
    const auto first = offer(peer, "one.txt", 3);
    const auto second = offer(peer, "two.txt", 3);
    ASSERT_EQ(first.value("status", 0), 200);
    ASSERT_EQ(second.value("status", 0), 200);
    const auto s1 = json::parse(first["body"].get<std::string>());
    const auto s2 = json::parse(second["body"].get<std::string>());
    EXPECT_NE(s1["sessionId"], s2["sessionId"]);
    EXPECT_EQ(server->session_count(), 2u);
    // Tokens belong to their own session.
    EXPECT_EQ(upload(peer, "sessionId=" + s1["sessionId"].get<std::string>() + "&fileId=f1&token=" +
                               s2["files"]["f1"].get<std::string>(), "abc").value("status", 0), 403);
    EXPECT_EQ(upload(peer, "sessionId=" + s1["sessionId"].get<std::string>() + "&fileId=f1&token=" +
                               s1["files"]["f1"].get<std::string>(), "abc").value("status", 0), 200);
    EXPECT_EQ(server->session_count(), 1u);
    EXPECT_EQ(files_under(root / "received"), std::vector<fs::path>{"one.txt"});
}

TEST_F(LocalSendServer, ADeclinedOfferIsForbiddenAndLeavesNoStagingFolder) {
    decide = false;
    PeerProcess peer;
    const auto r = offer(peer, "no.txt", 3);
    EXPECT_EQ(r.value("status", 0), 403);
    EXPECT_EQ(r.value("reason", ""), "Forbidden");
    wait_for([](const transfer::Transfer& t) { return t.state.kind == Kind::Cancelled; });
    EXPECT_TRUE(fs::is_empty(root / "data" / "incoming" / "localsend"));
}

TEST_F(LocalSendServer, AFloodOfIdleConnectionsFromOneHostLeavesSlotsForOthers) {
    PeerProcess flood;
    const auto opened = flood.call(to_us({{"op", "flood"}, {"count", 100}}));
    ASSERT_EQ(opened.value("connected", 0), 100) << opened.dump();
    // Answered while the flood's connections are still open, from another host.
    RawClient honest(port, "127.0.0.3");
    honest.send("GET /api/localsend/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_of(honest.answer().value_or("")), 200);
    EXPECT_LT(server->peak_connections(), 64u) << "one host cannot fill every slot";
    flood.call({{"op", "release"}});
}

// A host offering without end gets a few offers before the user and no more, and holds only its share of
// the slots meanwhile: a host elsewhere is served at once.
TEST_F(LocalSendServer, AFloodOfOffersFromOneHostPutsAFewToTheUserAndKeepsNoOneOut) {
    decide.reset();  // nobody answers: each offer shown waits its whole minute
    const std::string body = json{{"info", {{"alias", "Flood"}, {"fingerprint", "flood-fp"}}},
                                  {"files", {{"f", {{"id", "f"}, {"fileName", "f.bin"}, {"size", 1}, {"fileType", "t"}}}}}}
                                 .dump();
    const std::string request = "POST /api/localsend/v2/prepare-upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 70; ++i) {
        flood.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        ASSERT_TRUE(flood.back()->connected());
        flood.back()->send(request);
    }
    RawClient honest(port, "127.0.0.3");
    honest.send("GET /api/localsend/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_of(honest.answer().value_or("")), 200);

    // Every flood connection but the offers shown hears back: refused, or closed unread.
    const auto waiting = [&] {
        return std::ranges::count_if(flood, [](const auto& c) { return !c->heard_back(); });
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting() > 3 && std::chrono::steady_clock::now() < limit) {
        std::vector<pollfd> fds;
        for (const auto& c : flood)
            if (!c->heard_back()) fds.push_back({c->fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 1000);
    }
    EXPECT_EQ(waiting(), 3);
    EXPECT_LT(server->peak_connections(), 64u);
    // The offers shown may be told a moment after the others were refused; no others come.
    const auto shown = [&] {
        return std::ranges::count_if(updates, [](const transfer::Transfer& t) { return t.state.kind == Kind::Requested; });
    };
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return shown() >= 3; });
    EXPECT_EQ(shown(), 3);
}

// Refused as a phone's files are when the disk cannot hold them: the user is never asked.
TEST_F(LocalSendServer, AnOfferLargerThanTheFreeSpaceIsForbiddenUnseen) {
    PeerProcess peer;
    const auto r = offer(peer, "huge.bin", 1'000'000'000'000'000ULL);
    EXPECT_EQ(r.value("status", 0), 403) << r.dump();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(updates.empty()) << "nobody was asked";
}

// The disk work of uploads runs beside the connections, not on their workers: with two uploads stuck in
// their part-file writes (a pipe in the part file's place that nobody reads), another request is answered.
TEST_F(LocalSendServer, UploadsStuckOnTheDiskKeepNoOtherRequestWaiting) {
    constexpr std::size_t body = 512 * 1024;
    PeerProcess peer;
    std::vector<std::string> heads;
    std::vector<int> pipes;
    std::vector<int> rooms;
    for (const char* name : {"one.bin", "two.bin"}) {
        const auto answer = offer(peer, name, body);
        ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
        const auto session = json::parse(answer["body"].get<std::string>());
        const std::string sid = session["sessionId"];
        const fs::path part = root / "data" / "incoming" / "localsend" / sid / "0.part";
        ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
        pipes.push_back(::open(part.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_GE(pipes.back(), 0);
        rooms.push_back(::fcntl(pipes.back(), F_SETPIPE_SZ, 4096));
        ASSERT_GT(rooms.back(), 0);
        heads.push_back("POST /api/localsend/v2/upload?sessionId=" + sid + "&fileId=f1&token=" +
                        session["files"]["f1"].get<std::string>() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(body) + "\r\n\r\n");
    }
    std::vector<std::unique_ptr<RawClient>> uploads;
    for (const auto& head : heads) {
        uploads.push_back(std::make_unique<RawClient>(port));
        uploads.back()->send(head, "u", head.size() + body);
    }
    // A full pipe: its upload waits inside a write that nobody takes.
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        const int p = pipes[i];
        const int room = rooms[i];
        pollfd readable{p, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 20'000), 1);
        int held = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::ioctl(p, FIONREAD, &held) == 0 && held < room && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_EQ(held, room);
    }
    RawClient other(port);
    other.send("GET /api/localsend/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_of(other.answer().value_or("")), 200);

    // Read away, the uploads finish.
    for (const int p : pipes) {
        ::fcntl(p, F_SETFL, 0);
        std::size_t got = 0;
        char buf[65536];
        for (ssize_t n = 0; (n = ::read(p, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
        ::close(p);
        EXPECT_EQ(got, body);
    }
    for (const auto& u : uploads) EXPECT_EQ(status_of(u->answer().value_or("")), 200);
}

// ---- sending to the independent peer --------------------------------------------------------------

class LocalSendClient : public LocalSendServer {
protected:
    // The program's send, on a strand as the node runs it, to what the peer serves.
    SendOutcome send(const json& served, std::optional<std::string> pin,
                     const std::vector<std::pair<fs::path, std::string>>& files) {
        Target target;
        target.host = "127.0.0.1";
        target.port = served["port"].get<std::uint16_t>();
        target.fingerprint = std::move(pin);
        InfoDto own;
        own.alias = "This PC";
        own.fingerprint = fingerprint;
        std::vector<SendFile> sending;
        for (const auto& [path, name] : files)
            sending.push_back({"f_" + std::to_string(sending.size()), name, path, fs::file_size(path)});
        return boost::asio::co_spawn(boost::asio::make_strand(io),
                                     send_files(client_tls_config(), own, target, std::move(sending), {}),
                                     boost::asio::use_future)
            .get();
    }
};

TEST_F(LocalSendClient, SendsFilesToThePeerWithEqualDigests) {
    PeerProcess peer;
    const auto served = peer.call({{"op", "serve"}, {"dir", (root / "peer").string()}});
    ASSERT_TRUE(served.contains("port")) << served.dump();
    write_file(root / "out" / "big.bin", random_bytes(300'000, 7));
    write_file(root / "out" / "note.txt", "a note");
    const auto sent = send(served, served["fingerprint"].get<std::string>(),
                           {{root / "out" / "big.bin", "big.bin"}, {root / "out" / "note.txt", "docs/note.txt"}});
    ASSERT_EQ(sent, SendOutcome{});
    EXPECT_EQ(peer.event().value("event", ""), "offer");
    std::map<std::string, std::string> got;
    for (int i = 0; i < 2; ++i) {
        const auto e = peer.event();
        got[e["name"]] = e["sha256"];
    }
    EXPECT_EQ(got["big.bin"], *sha256_file(root / "out" / "big.bin"));
    EXPECT_EQ(got["docs/note.txt"], *sha256_file(root / "out" / "note.txt"));
    EXPECT_EQ(*sha256_file(root / "peer" / "big.bin"), *sha256_file(root / "out" / "big.bin"));
}

TEST_F(LocalSendClient, RefusesAPeerPresentingAnotherCertificate) {
    PeerProcess peer;
    const auto served = peer.call({{"op", "serve"}, {"dir", (root / "peer").string()}});
    write_file(root / "out" / "x.txt", "secret");
    std::string other = served["fingerprint"];
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_EQ(send(served, other, {{root / "out" / "x.txt", "x.txt"}}),
              (SendOutcome{SendOutcome::Kind::Failed, transfer::FailReason::of(transfer::FailReason::Kind::Unreachable)}));
    // The same send with the right pin goes through, and its offer is the first the peer saw.
    ASSERT_EQ(send(served, served["fingerprint"].get<std::string>(), {{root / "out" / "x.txt", "x.txt"}}), SendOutcome{});
    EXPECT_EQ(peer.event().value("event", ""), "offer");
    EXPECT_EQ(peer.event().value("name", ""), "x.txt");
}

}  // namespace
}  // namespace vellumtide::core::localsend
