// Two real nodes with LocalSend on, each with its own data folder and TCP port and a multicast group port of
// this run's own: they find each other, a file and a folder sent from one land in the other's receive folder
// with equal digests once its user accepts, the sender records the send, and switching off empties the list.

#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/transfer/events.hpp"
#include "vellumtide/core/localsend/server.hpp"
#include "vellumtide/core/localsend/localsend_service.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/assembly/feature_records.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/http/file_digest.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/plain_protector.hpp"
#include "vellumtide/test_support/ports.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace node = core::node;
using Kind = core::transfer::TransferState::Kind;
using namespace std::chrono_literals;

// The bytes come from a generator seeded by the caller, so the same size and seed give the same
// content in each run. Missing parent folders are made first, because an ofstream does not create
// them; a size of 0 still leaves an empty file behind.
void write_file(const fs::path& path, std::size_t size, unsigned seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(gen()));
}

std::string digest(const fs::path& path) { return *platform::http::sha256_file(path); }

// Null for events of another type. Otherwise the pointer leads into the event's own data, so it
// may be used only while the event lives; next_transfer() copies the transfer out for that reason.
const core::transfer::Transfer* transfer_of(const node::NodeEvent& e) {
    const auto* t = node::event_as<core::transfer::TransferUpdated>(e);
    return t != nullptr ? &t->transfer : nullptr;
}

class NodeLocalSend : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        m_root = fs::temp_directory_path() / ("vellumtide-localsend-" + core::localsend::random_id());
        // One group port for the nodes of a test, drawn from 40000 to 59999 so that it fits 16
        // bits and rarely meets another run's: a draw of 70001 leaves 10001 after the modulo and
        // gives port 50001.
        m_group = static_cast<std::uint16_t>(40000 + std::random_device{}() % 20000);
    }
    void TearDown() override {
        // The nodes are shut down while the runtime still runs, then the fixture's references go.
        // The folder is removed last, when no node of this fixture should be using files in it.
        for (auto& n : m_nodes) n->shutdown();
        m_nodes.clear();
        // The LocalSend services they hold go before the runtime their sockets run on.
        m_records.clear();
        m_runtime.reset();
        fs::remove_all(m_root);
    }

    // The name serves as both device name and folder name, so a second start with the same name
    // opens the data the first one left; the restart in the switching-off test depends on that.
    // Returns null when the start fails, which callers must check.
    std::shared_ptr<node::Node> start(const std::string& name, std::uint16_t port = 0) {
        node::StartConfig config;
        config.data_dir = m_root / name / "data";
        config.local.device.name = name;
        config.protector = std::make_shared<PlainProtector>();
        config.ipv4_address = asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        // A plain pointer to the fixture's runtime: the runtime has to outlive the nodes, as
        // TearDown() arranges.
        config.file_runtime = m_runtime.get();
        config.receive_folder = m_root / name / "received";
        node::LocalSendSettings localsend;
        // Port 0 asks for a free port; a given port is used as it is, which lets a test hand the
        // node a port that is already taken.
        localsend.port = port != 0 ? port : vellumtide::test_support::free_port();
        localsend.discovery_port = m_group;
        config.localsend = localsend;
        // Made here and kept, as the program's host does, for the requests that read the LocalSend service.
        const auto records = core::node::make_feature_records(platform::runtime::steady_clock());
        config.services.records = std::make_shared<const core::requests::FeatureRecords>(records);
        auto started = m_runtime->block_on(node::start_node(std::move(config), m_runtime->executor(),
                                                            m_runtime->blocking_executor(),
                                                            platform::runtime::steady_clock()));
        // An EXPECT and a null return instead of an ASSERT, since gtest's fatal assertions can
        // only stand in functions that return void.
        EXPECT_TRUE(started.has_value()) << started.error().message();
        if (!started) return nullptr;
        m_nodes.push_back(*started);
        // The key is the node's address. Assignment replaces an old entry, so a new node that
        // happens to get the address of a destroyed one does not end up with the old node's
        // records.
        m_records[started->get()] = records;
        return *started;
    }

    /// The records the node was started with.
    const core::requests::FeatureRecords& records(const node::Node& n) const { return m_records.at(&n); }

    // The nearby device named `alias` once the node lists it.
    std::optional<core::requests::LocalSendPeer> wait_for_peer(node::Node& n, node::EventReceiver& events,
                                                               const std::string& alias) {
        // The event only says that the list changed, so the list itself is read again after each
        // one. Looking before the first wait matters: a peer found before this call may cause no
        // further event.
        const auto find = [&]() -> std::optional<core::requests::LocalSendPeer> {
            for (auto& p : core::requests::localsend_peers(n, records(n)))
                if (p.alias == alias) return p;
            return std::nullopt;
        };
        while (true) {
            if (auto p = find()) return p;
            // The 60 seconds apply to each wait, not to the whole search: a change that brings
            // some other device starts a new wait.
            const auto e = next_event(*m_runtime, events,
                                      [](const node::NodeEvent& e) {
                                          return std::holds_alternative<node::event::LocalSendChanged>(e);
                                      },
                                      60s);
            // One last look after the time-out, so a peer that is listed by now still counts.
            // Without it the result is empty.
            if (!e) return find();
        }
    }

    // Matches on the kind alone, not on the transfer's id. Tests with several transfers therefore
    // compare the id of what they get with the one they expect.
    std::optional<core::transfer::Transfer> next_transfer(node::EventReceiver& events, Kind kind) {
        auto e = next_event(*m_runtime, events,
                            [kind](const node::NodeEvent& e) {
                                const auto* t = transfer_of(e);
                                return t != nullptr && t->state.kind == kind;
                            },
                            90s);
        if (!e) return std::nullopt;
        return *transfer_of(*e);
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    fs::path m_root;
    std::uint16_t m_group = 0;
    // A second owner beside the test's own pointer; the restart test counts both, and it relies on
    // the nodes standing here in the order they were started.
    std::vector<std::shared_ptr<node::Node>> m_nodes;
    std::map<const node::Node*, core::requests::FeatureRecords> m_records;
};

TEST_F(NodeLocalSend, TwoNodesFindEachOtherAndAFileAndAFolderArriveWithEqualDigests) {
    auto a = start("Alpha");
    ASSERT_TRUE(a);
    // Subscribed before LocalSend is switched on, so the event for a peer found early is already
    // waiting in the receiver.
    auto a_events = a->subscribe();
    ASSERT_TRUE(node::set_localsend_enabled(records(*a), true).has_value());
    auto b = start("Bravo");
    ASSERT_TRUE(b);
    auto b_events = b->subscribe();
    ASSERT_TRUE(node::set_localsend_enabled(records(*b), true).has_value());
    EXPECT_TRUE(node::localsend_service(records(*b))->receiving());

    const auto bravo = wait_for_peer(*a, a_events, "Bravo");
    ASSERT_TRUE(bravo.has_value());
    EXPECT_EQ(bravo->port, node::localsend_service(records(*b))->advertised_port());
    EXPECT_EQ(bravo->fingerprint, node::localsend_service(records(*b))->fingerprint());
    // Bravo learns of Alpha too: from its announcement or from its register answer.
    const auto alpha = wait_for_peer(*b, b_events, "Alpha");
    ASSERT_TRUE(alpha.has_value());

    const fs::path loose = m_root / "out" / "notes.bin";
    write_file(loose, 300'000, 1);
    write_file(m_root / "out" / "Photos" / "a.jpg", 70'000, 2);
    // An empty file in a nested folder: it counts as a file but adds no bytes. The offer below
    // thus has 3 files and 300,000 + 70,000 + 0 = 370,000 bytes.
    write_file(m_root / "out" / "Photos" / "deep" / "b.jpg", 0, 3);
    // Returns with the transfer's id while the receiver has yet to answer; the offer is accepted
    // further down, so a call that waited for the answer would hang here.
    auto sending = m_runtime->block_on(
        core::requests::send_files(a, records(*a), bravo->id, {loose, m_root / "out" / "Photos"}));
    ASSERT_TRUE(sending.has_value()) << sending.error().message();
    EXPECT_TRUE(sending->starts_with("ls_"));

    auto offered = next_transfer(b_events, Kind::Requested);
    ASSERT_TRUE(offered.has_value());
    EXPECT_TRUE(offered->incoming);
    EXPECT_EQ(offered->files_total, 3u);
    EXPECT_EQ(offered->bytes_total, 370'000u);
    // The receiver answers with the id from its own event, not with the sender's id in `sending`.
    core::node::accept_offer(records(*b), offered->id);

    const auto received = next_transfer(b_events, Kind::Done);
    ASSERT_TRUE(received.has_value());
    const auto sent = next_transfer(a_events, Kind::Done);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->id, *sending);
    EXPECT_EQ(sent->bytes_done, 0u) << "the closing event is the registered record";

    const fs::path inbox = m_root / "Bravo" / "received";
    EXPECT_EQ(digest(inbox / "notes.bin"), digest(loose));
    EXPECT_EQ(digest(inbox / "Photos" / "a.jpg"), digest(m_root / "out" / "Photos" / "a.jpg"));
    // This file was written with no content, so its presence in the right subfolder is what
    // counts.
    EXPECT_TRUE(fs::exists(inbox / "Photos" / "deep" / "b.jpg"));

    core::store::TimelineQuery query;
    auto page = a->store().timeline_page(query);
    ASSERT_TRUE(page.has_value());
    // The entry's ref_id is an optional string, so the id is wrapped in the same type for the
    // comparison. It ties the timeline entry to this very transfer.
    const auto entry = std::ranges::find(*page, std::optional<std::string>(*sending), &core::store::TimelineEntry::ref_id);
    ASSERT_NE(entry, page->end());
    // The title counts the two paths handed to send_files, the loose file and one more; the detail
    // below counts the 3 files inside them.
    EXPECT_EQ(entry->title, "notes.bin (+1 more)");
    EXPECT_EQ(entry->detail, "Folder \u00B7 3 files (LocalSend)");
    EXPECT_EQ(entry->device_name, "Bravo");
    EXPECT_FALSE(entry->incoming);
    EXPECT_EQ(entry->size_bytes, 370'000u);

    // The receiver records the receipt: the loose file and the folder it made, in placing order.
    auto b_page = b->store().timeline_page(query);
    ASSERT_TRUE(b_page.has_value());
    const auto receipt =
        std::ranges::find(*b_page, std::optional<std::string>(offered->id), &core::store::TimelineEntry::ref_id);
    ASSERT_NE(receipt, b_page->end());
    EXPECT_TRUE(receipt->incoming);
    EXPECT_EQ(receipt->device_name, "Alpha");
    EXPECT_EQ(receipt->device_id, offered->peer);
    // Name order here puts capitals first: "Photos" begins with byte 0x50 and "notes.bin" with
    // 0x6E. The target below keeps placing order instead, one path per line.
    EXPECT_EQ(receipt->title, "Photos (+1 more)") << "the offer's entries in name order";
    EXPECT_EQ(receipt->detail, "Folder \u00B7 3 files (LocalSend)");
    EXPECT_EQ(receipt->size_bytes, 370'000u);
    EXPECT_EQ(receipt->target, (inbox / "notes.bin").string() + "\n" + (inbox / "Photos").string());
}

TEST_F(NodeLocalSend, ADeclinedOfferFailsAsDeniedAndACancelBeforeTheAnswerEndsTheSendAsCancelled) {
    auto a = start("Alpha");
    ASSERT_TRUE(a);
    auto a_events = a->subscribe();
    ASSERT_TRUE(node::set_localsend_enabled(records(*a), true).has_value());
    auto b = start("Bravo");
    ASSERT_TRUE(b);
    auto b_events = b->subscribe();
    ASSERT_TRUE(node::set_localsend_enabled(records(*b), true).has_value());
    const auto bravo = wait_for_peer(*a, a_events, "Bravo");
    ASSERT_TRUE(bravo.has_value());
    const fs::path file = m_root / "out" / "a.txt";
    write_file(file, 1000, 4);

    // Declined on the receiver (its cancel by id): the sender's transfer fails as denied, nothing lands.
    auto first = m_runtime->block_on(core::requests::send_files(a, records(*a), bravo->id, {file}));
    ASSERT_TRUE(first.has_value());
    auto offered = next_transfer(b_events, Kind::Requested);
    ASSERT_TRUE(offered.has_value());
    ASSERT_TRUE(node::cancel_queued_send(*b, records(*b), offered->id).has_value());
    auto failed = next_transfer(a_events, Kind::Failed);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->id, *first);
    EXPECT_EQ(failed->state.reason.kind, core::transfer::FailReason::Kind::Denied);
    EXPECT_FALSE(fs::exists(m_root / "Bravo" / "received" / "a.txt"));

    // Cancelled by the sender while the receiver's user still decides.
    auto second = m_runtime->block_on(core::requests::send_files(a, records(*a), bravo->id, {file}));
    ASSERT_TRUE(second.has_value());
    // Waiting until the offer has reached Bravo makes sure the cancel falls while the decision is
    // open, not before the offer was made.
    ASSERT_TRUE(next_transfer(b_events, Kind::Requested).has_value());
    ASSERT_TRUE(node::cancel_queued_send(*a, records(*a), *second).has_value());
    auto cancelled = next_transfer(a_events, Kind::Cancelled);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->id, *second);
}

TEST_F(NodeLocalSend, SwitchingOffSavesTheSwitchEmptiesTheListAndASendToTheGoneDeviceIsRefused) {
    auto a = start("Alpha");
    ASSERT_TRUE(a);
    auto a_events = a->subscribe();
    ASSERT_TRUE(node::set_localsend_enabled(records(*a), true).has_value());
    auto b = start("Bravo");
    ASSERT_TRUE(b);
    ASSERT_TRUE(node::set_localsend_enabled(records(*b), true).has_value());
    const auto bravo = wait_for_peer(*a, a_events, "Bravo");
    ASSERT_TRUE(bravo.has_value());

    ASSERT_TRUE(node::set_localsend_enabled(records(*a), false).has_value());
    EXPECT_FALSE(node::localsend_service(records(*a))->enabled());
    EXPECT_FALSE(node::localsend_service(records(*a))->receiving());
    EXPECT_TRUE(core::requests::localsend_peers(*a, records(*a)).empty());
    const fs::path file = m_root / "out" / "a.txt";
    // The file exists, so a missing file cannot be the reason for the refusal; `bravo` is a copy
    // taken while the device was still listed.
    write_file(file, 10, 5);
    auto refused = m_runtime->block_on(core::requests::send_files(a, records(*a), bravo->id, {file}));
    EXPECT_FALSE(refused.has_value());

    // The switch is in the sealed file: a restart of Alpha comes up with LocalSend off.
    a->shutdown();
    // Shut-down work may still hold the node for a moment. Once only these two owners are left,
    // dropping both destroys it, and the new node does not share the data folder with the old one.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return a.use_count() == 2; }, 20s));  // the test and m_nodes
    m_nodes.erase(m_nodes.begin());
    a.reset();
    auto again = start("Alpha");
    ASSERT_TRUE(again);
    EXPECT_FALSE(node::localsend_service(records(*again))->enabled());
}

// Another LocalSend server already holds the node's port: the node still runs (discover and send only), says
// so, advertises the port it was given, and a refresh finds that server on this PC by asking it directly.
TEST_F(NodeLocalSend, APortHeldByAnotherServerLeavesTheNodeSendingAndItsStartFindsThatServer) {
    asio::io_context io;
    // Keeps io.run() from returning while the server has nothing to do; without it the thread
    // could end before the server listens.
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto identity = core::localsend::LocalSendIdentity::create();
    ASSERT_TRUE(identity.has_value());
    core::localsend::ServerSettings settings;
    settings.data_folder = m_root / "other" / "data";
    settings.receive_folder = m_root / "other" / "received";
    settings.own_info.alias = "Other app";
    settings.tls = *core::localsend::server_tls_config(identity->certificate, identity->private_key);
    settings.fingerprint = identity->fingerprint;
    auto other = std::make_unique<core::localsend::Server>(io, std::move(settings), core::localsend::ServerEvents{});
    // Port 0 lets the system choose, and the result is the port really bound. The node is then
    // started on this same port to bring about the clash.
    const auto held = other->listen(asio::ip::address_v4::any(), 0);
    ASSERT_TRUE(held.has_value());

    auto a = start("Alpha", *held);
    ASSERT_TRUE(a);
    auto events = a->subscribe();
    ASSERT_TRUE(node::set_localsend_enabled(records(*a), true).has_value());
    const auto service = node::localsend_service(records(*a));
    EXPECT_TRUE(service->enabled());
    // Enabled and receiving are separate states: discovery and sending go on although the node
    // could not listen.
    EXPECT_FALSE(service->receiving());
    EXPECT_EQ(service->advertised_port(), *held);

    // Found by the probe of this PC's own port at start, with no refresh asked.
    const auto found = wait_for_peer(*a, events, "Other app");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->ip, "127.0.0.1");
    EXPECT_EQ(found->port, *held);
    EXPECT_EQ(found->protocol, "https");
    EXPECT_EQ(found->fingerprint, identity->fingerprint);

    // The server stops first, then the guard and the context let run() return. The thread must be
    // joined before it goes out of scope, as destroying a joinable std::thread ends the program.
    other->stop();
    work.reset();
    io.stop();
    runner.join();
}

}  // namespace
}  // namespace vellumtide::test_support
