// Both ends of the storage protocol between two real nodes over loopback QUIC: the PC lists, reads, writes,
// creates, renames and deletes in a folder the phone-role node serves, an interrupted upload resumes, a change
// reaches the watcher, and hostile paths sent straight onto the wire are refused with nothing outside touched.

#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"

#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/storage/phone_storage.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/storage/storage_opener.hpp"
#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/core/storage/shared_folders.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace vellumtide::test_support {
namespace {

/// The running case's name as one folder name: a parameterised case's name holds a '/'.
std::string folder_name_of_case() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '-');
    return name;
}

namespace fs = std::filesystem;
namespace node = core::node;
namespace requests = core::requests;
namespace storage = core::storage;
using namespace std::chrono_literals;

constexpr auto limit = 60s;

/// A device whose shared storage is one folder, named "Phone" at its top level; a few made-up folders ("Phone/made
/// COUNT LENGTH") hold COUNT files with distinct names of LENGTH bytes, as a phone with big folders.
class FolderActions final : public storage::StorageOpener, public storage::SharedStorage {
public:
    explicit FolderActions(fs::path folder)
        : m_shared([folder] { return std::optional(std::vector<storage::SharedRoot>{{"Phone", folder}}); }) {}
    std::expected<core::session::StorageFile, core::session::StorageError> open_storage_file(std::string_view path) override {
        return m_shared.open(path);
    }
    std::expected<std::vector<storage::StorageEntry>, core::session::StorageError> storage_list(std::string_view path) override {
        std::size_t count = 0, length = 0;
        if (std::sscanf(std::string(path).c_str(), "Phone/made %zu %zu", &count, &length) == 2) {
            std::vector<storage::StorageEntry> made;
            for (std::size_t i = 0; i < count; ++i) {
                std::string name = std::to_string(i);
                name.resize(length, 'x');
                made.push_back(storage::StorageEntry{std::move(name), 1, 1'000, false});
            }
            return made;
        }
        return m_shared.list(path);
    }
    std::expected<void, core::session::StorageError> storage_mkdir(std::string_view path) override {
        return m_shared.mkdir(path);
    }
    std::expected<void, core::session::StorageError> storage_rename(std::string_view from, std::string_view to) override {
        return m_shared.rename(from, to);
    }
    std::expected<void, core::session::StorageError> storage_delete(std::string_view path, bool confirmed) override {
        return m_shared.remove(path, confirmed);
    }
    std::expected<storage::StorageWriteDone, core::session::StorageError> storage_commit(
        std::string_view path, const fs::path& staged, std::optional<std::int64_t> modified) override {
        return m_shared.commit(path, staged, modified);
    }

private:
    storage::SharedFolders m_shared;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string pattern(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

/// Everything below a folder, as "path size" lines, so a test sees that nothing there changed.
std::string tree_of(const fs::path& folder) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file()) line += " " + read_all(entry.path());
        lines.push_back(line);
    }
    std::ranges::sort(lines);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

class StorageBetweenNodes : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        m_base = fs::path(testing::TempDir()) / ("vellumtide-storage-" + std::to_string(::getpid()) + "-" +
                                                 folder_name_of_case());
        fs::remove_all(m_base);
        m_shared = m_base / "phone-storage";
        m_outside = m_base / "outside";
        write_file(m_shared / "DCIM" / "a.jpg", "jpeg bytes");
        write_file(m_shared / "notes.txt", "hello");
        write_file(m_outside / "secret.txt", "secret");
        fs::create_directory_symlink(m_outside, m_shared / "out-link");
        fs::create_symlink(m_outside / "secret.txt", m_shared / "out-file");
        fs::create_symlink(m_base / "nowhere", m_shared / "dangling");
        TestNodeOptions pc;
        TestNodeOptions phone;
        phone.capabilities = {"storage.read", "storage.write"};
        phone.action_parts = core::session::parts_of<storage::StorageOpener, storage::SharedStorage>(
            std::make_shared<FolderActions>(m_shared));
        auto nodes = paired_pc_and_phone(*m_runtime, pc, phone);
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        ASSERT_TRUE(phone_node().store().set_peer_toggle(m_nodes->pc->id(), "storage", true).has_value());
        // No "remote_files" switch: only a session through a relay needs it, and loopback is a direct path.
        m_pc_events.emplace(pc_node().subscribe());
        phone_node().start_accepting();
        pc_node().start();
        ASSERT_TRUE(eventually(*m_runtime, [this] { return session() != nullptr; }, limit));
        // The phone's capabilities are known to the PC once its hello was stored.
        ASSERT_TRUE(eventually(*m_runtime, [this] {
            auto declared = node::peer_directory(pc_node()).peer_declares_method(m_nodes->phone->id(), "storage.write");
            return declared && *declared;
        }, limit));
        m_outside_before = tree_of(m_outside);
    }
    void TearDown() override {
        m_pc_events.reset();
        m_nodes.reset();
        m_runtime.reset();
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    node::Node& pc_node() { return m_nodes->pc->node(); }
    node::Node& phone_node() { return m_nodes->phone->node(); }
    std::shared_ptr<core::session::Session> session() { return pc_node().session(m_nodes->phone->id()); }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return m_runtime->block_on(std::move(task));
    }

    /// Sends the message as it is and gives the reply as "TYPE" or "CODE: text".
    std::string raw_request(const std::string& type, protocol::cbor::Writer body) {
        protocol::Message message(type);
        message.b = body.take();
        auto reply = run(session()->request(std::move(message), 10s));
        if (!reply) return "failed: " + reply.error().message();
        if (reply->t.view() != "error") return std::string(reply->t.view());
        auto error = protocol::ErrorBody::decode(*reply->b);
        return error ? std::string(error->code.text()) + ": " + error->msg.value_or("") : "undecodable error";
    }

    /// Reads a file through a read stream to its end.
    std::expected<std::string, core::RequestError> read_file(const std::string& path, std::uint64_t offset = 0,
                                                           std::optional<std::uint64_t> length = std::nullopt) {
        auto started = run(storage::phone_read(m_nodes->pc->handle(), session(), path, offset, length));
        if (!started) return std::unexpected(started.error());
        std::string bytes;
        std::vector<std::uint8_t> buffer(65'536);
        while (true) {
            auto got = run(started->stream.recv->read_some(buffer));
            if (!got) return std::unexpected(core::RequestError::network(got.error().text));
            if (*got == 0) break;
            bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
        EXPECT_EQ(bytes.size(), started->meta.length);
        return bytes;
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::optional<PcAndPhone> m_nodes;
    std::optional<node::EventReceiver> m_pc_events;
    fs::path m_base, m_shared, m_outside;
    std::string m_outside_before;
};

TEST_F(StorageBetweenNodes, ListsReadsWritesAndChangesTheServedFolder) {
    auto top = run(storage::phone_list(m_nodes->pc->handle(), session(), ""));
    ASSERT_TRUE(top.has_value()) << top.error().message();
    ASSERT_EQ(top->size(), 1u);
    EXPECT_EQ((*top)[0].name, "Phone");

    // Folders first; links that lead out are not shown.
    auto listed = run(storage::phone_list(m_nodes->pc->handle(), session(), "Phone"));
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    std::vector<std::string> names;
    for (const auto& entry : *listed) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"DCIM", "notes.txt"}));

    auto whole = read_file("Phone/notes.txt");
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    EXPECT_EQ(*whole, "hello");
    EXPECT_EQ(read_file("Phone/notes.txt", 1, 3).value_or("?"), "ell");
    EXPECT_EQ(read_file("Phone/notes.txt", 99).value_or("?"), "");

    const fs::path source = m_base / "upload.bin";
    const std::string bytes = pattern(700'000, 3);
    write_file(source, bytes);
    auto written = run(storage::phone_write(m_nodes->pc->handle(), session(), storage::random_id(), "Phone/new/up.bin", source));
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(written->size, bytes.size());
    EXPECT_EQ(read_all(m_shared / "new" / "up.bin"), bytes);

    ASSERT_TRUE(run(storage::phone_mkdir(m_nodes->pc->handle(), session(), "Phone/a/b")).has_value());
    EXPECT_TRUE(fs::is_directory(m_shared / "a" / "b"));
    ASSERT_TRUE(run(storage::phone_rename(m_nodes->pc->handle(), session(), "Phone/notes.txt", "Phone/a/notes.txt")).has_value());
    EXPECT_EQ(read_all(m_shared / "a" / "notes.txt"), "hello");
    auto unconfirmed = run(storage::phone_delete(m_nodes->pc->handle(), session(), "Phone/a", false));
    ASSERT_FALSE(unconfirmed.has_value());
    EXPECT_EQ(unconfirmed.error().kind(), core::RequestError::Kind::Denied);
    EXPECT_TRUE(fs::exists(m_shared / "a"));
    ASSERT_TRUE(run(storage::phone_delete(m_nodes->pc->handle(), session(), "Phone/a", true)).has_value());
    EXPECT_FALSE(fs::exists(m_shared / "a"));
    auto gone = read_file("Phone/a/notes.txt");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind(), core::RequestError::Kind::Gone);
    EXPECT_EQ(tree_of(m_outside), m_outside_before);
}

TEST_F(StorageBetweenNodes, AnUploadCutHalfWayResumesFromWhatThePhoneHolds) {
    const fs::path source = m_base / "big.bin";
    const std::string bytes = pattern(3'000'000, 9);
    write_file(source, bytes);
    const std::string id = storage::random_id();
    // A first attempt that ends its stream after a part: the phone keeps the part staged.
    {
        protocol::StorageWriteOffer offer{id, "Phone/big.bin", bytes.size(), std::nullopt};
        auto opened = run(session()->open_stream());
        ASSERT_TRUE(opened.has_value());
        const protocol::Message head = requests::bodies::stream_header({"storage", "write", 1});
        protocol::cbor::Writer body;
        body.map(3).key("id").text(offer.id).key("path").text(offer.path).key("size").uint(offer.size);
        protocol::Message request("storage.write");
        request.id = 1;
        request.b = body.take();
        for (const auto& message : {head, request}) {
            auto frame = message.encode_frame();
            ASSERT_TRUE(frame.has_value());
            ASSERT_TRUE(run(opened->send->write(*frame)).has_value());
        }
        std::vector<std::uint8_t> reply(256);
        auto got = run(opened->recv->read_some(reply));
        ASSERT_TRUE(got.has_value() && *got > 0);
        const std::size_t part = 1'000'000;
        ASSERT_TRUE(run(opened->send->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), part))).has_value());
        ASSERT_TRUE(opened->send->finish().has_value());
        ASSERT_TRUE(run(opened->send->wait_received()).has_value());
        // The stream ends without a reply once the phone has the part staged.
        std::vector<std::uint8_t> rest(256);
        auto end = run(opened->recv->read_some(rest));
        EXPECT_FALSE(end.has_value() && *end > 0);
    }
    EXPECT_FALSE(fs::exists(m_shared / "big.bin"));
    auto written = run(storage::phone_write(m_nodes->pc->handle(), session(), id, "Phone/big.bin", source));
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(read_all(m_shared / "big.bin"), bytes);
    // Nothing stays staged once the file is in place.
    const fs::path staging = phone_node().store().data_dir() / "incoming" / "storage" / m_nodes->pc->id().to_string();
    EXPECT_TRUE(fs::is_empty(staging));
}

TEST_F(StorageBetweenNodes, AWatchedFolderThatChangesIsAnnounced) {
    // The phone lists the PC's folder as the PC lists the phone's: here the PC watches, the phone serves, and
    // a change the PC makes comes back to the PC as a notice.
    ASSERT_TRUE(pc_node().store().set_peer_toggle(m_nodes->phone->id(), "storage", true).has_value());
    ASSERT_TRUE(run(storage::phone_list(m_nodes->pc->handle(), session(), "Phone/DCIM")).has_value());
    ASSERT_TRUE(run(storage::phone_mkdir(m_nodes->pc->handle(), session(), "Phone/DCIM/new")).has_value());
    auto notice = next_event(*m_runtime, *m_pc_events, [](const node::NodeEvent& event) {
        return std::holds_alternative<node::event::PhoneStorageChanged>(event);
    }, limit);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(std::get<node::event::PhoneStorageChanged>(*notice).path, "Phone/DCIM");
}

struct Bound {
    const char* name;
    std::size_t count;
    std::size_t length;
    std::size_t shown;
    bool cut;
};

class StorageListingBounds : public StorageBetweenNodes, public testing::WithParamInterface<Bound> {};

TEST_P(StorageListingBounds, AListingTakesNoMoreThanItsBoundsAndSaysWhenItIsCut) {
    const auto& c = GetParam();
    auto listed = run(storage::phone_listing(m_nodes->pc->handle(), session(),
                                             "Phone/made " + std::to_string(c.count) + " " + std::to_string(c.length)));
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    EXPECT_EQ(listed->entries.size(), c.shown);
    EXPECT_EQ(listed->cut, c.cut);
    EXPECT_EQ(listed->hidden, 0u);
    std::size_t bytes = 0;
    for (const auto& entry : listed->entries) bytes += storage::listing_entry_bytes(entry);
    EXPECT_LE(bytes, storage::max_listing_bytes);
}

// Names of 250 bytes: the byte bound ends the listing well before the count's.
const std::size_t long_names_shown = storage::max_listing_bytes / (sizeof(storage::StorageEntry) + 250);
const Bound bounds[] = {
    {"ExactlyTheCountIsWhole", storage::max_listing_entries, 12, storage::max_listing_entries, false},
    {"OneMoreIsCut", storage::max_listing_entries + 1, 12, storage::max_listing_entries, true},
    {"LongNamesAreCutByTheirBytes", 60'000, 250, long_names_shown, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, StorageListingBounds, testing::ValuesIn(bounds),
                         [](const auto& info) { return std::string(info.param.name); });

struct Hostile {
    std::string name;
    std::string type;
    std::string path;
    std::string reply;
};

std::vector<Hostile> hostile_cases() {
    const std::string nul("Phone/a\0b", 9);
    const std::string long_path = "Phone/" + std::string(1020, 'x');
    std::string deep = "Phone";
    for (int i = 0; i < 32; ++i) deep += "/d";
    return {
        {"DotDot", "storage.list", "..", "BAD_MESSAGE: invalid storage.list path"},
        {"DotDotBelow", "storage.list", "Phone/../..", "BAD_MESSAGE: invalid storage.list path"},
        {"Absolute", "storage.list", "/etc", "BAD_MESSAGE: invalid storage.list path"},
        {"TrailingSlash", "storage.list", "Phone/", "BAD_MESSAGE: invalid storage.list path"},
        {"EmptySegment", "storage.list", "Phone//DCIM", "BAD_MESSAGE: invalid storage.list path"},
        {"Dot", "storage.list", "Phone/.", "BAD_MESSAGE: invalid storage.list path"},
        {"Backslash", "storage.list", "Phone\\..\\..", "BAD_MESSAGE: invalid storage.list path"},
        {"Nul", "storage.list", nul, "BAD_MESSAGE: invalid storage.list path"},
        {"Control", "storage.list", "Phone/a\x1b", "BAD_MESSAGE: invalid storage.list path"},
        {"C1Control", "storage.list", "Phone/a\xc2\x85", "BAD_MESSAGE: invalid storage.list path"},
        {"Colon", "storage.list", "Phone/a:b", "BAD_MESSAGE: invalid storage.list path"},
        {"ReservedName", "storage.list", "Phone/con", "BAD_MESSAGE: invalid storage.list path"},
        {"ReservedWithExtension", "storage.mkdir", "Phone/lpt1.txt", "BAD_MESSAGE: invalid storage.mkdir path"},
        {"TooLong", "storage.list", long_path, "BAD_MESSAGE: invalid storage.list path"},
        {"TooDeep", "storage.list", deep, "BAD_MESSAGE: invalid storage.list path"},
        {"TrailingDot", "storage.mkdir", "Phone/a.", "BAD_MESSAGE: invalid storage path"},
        {"TrailingSpace", "storage.mkdir", "Phone/a ", "BAD_MESSAGE: invalid storage path"},
        {"LinkOutListed", "storage.list", "Phone/out-link", "DENIED: access denied"},
        {"ThroughLinkOut", "storage.list", "Phone/out-link/secret.txt", "DENIED: access denied"},
        {"MkdirThroughLinkOut", "storage.mkdir", "Phone/out-link/made", "DENIED: access denied"},
        {"DeleteThroughLinkOut", "storage.delete", "Phone/out-link/secret.txt", "DENIED: access denied"},
        {"DeleteLinkToFileOut", "storage.delete", "Phone/out-file", "DENIED: access denied"},
        {"MkdirThroughDangling", "storage.mkdir", "Phone/dangling/made", "DENIED: access denied"},
        {"UnknownRoot", "storage.list", "Elsewhere", "DENIED: access denied"},
        {"DeleteTheRoot", "storage.delete", "Phone", "DENIED: access denied"},
        {"MkdirTheRoot", "storage.mkdir", "Phone", "DENIED: access denied"},
        {"DeleteTopLevel", "storage.delete", "", "BAD_MESSAGE: invalid storage.delete path"},
        {"MkdirTopLevel", "storage.mkdir", "", "BAD_MESSAGE: invalid storage.mkdir path"},
        {"RenameOut", "storage.rename", "Phone/notes.txt>Phone/out-link/notes.txt", "DENIED: access denied"},
        {"RenameOutOfTheRoot", "storage.rename", "Phone/notes.txt>../notes.txt", "BAD_MESSAGE: invalid storage.rename paths"},
        {"RenameOntoItself", "storage.rename", "Phone/notes.txt>Phone/notes.txt", "BAD_MESSAGE: invalid storage.rename paths"},
        {"RenameTheRoot", "storage.rename", "Phone>Phone2", "DENIED: access denied"},
    };
}

class HostilePaths : public StorageBetweenNodes, public testing::WithParamInterface<Hostile> {};

TEST_P(HostilePaths, AreRefusedAndNothingOutsideIsTouched) {
    const auto& row = GetParam();
    protocol::cbor::Writer body;
    if (row.type == "storage.rename") {
        const auto split = row.path.find('>');
        body.map(2).key("from").text(row.path.substr(0, split)).key("to").text(row.path.substr(split + 1));
    } else if (row.type == "storage.delete") {
        body.map(2).key("path").text(row.path).key("confirmed").boolean(true);
    } else {
        body.map(1).key("path").text(row.path);
    }
    EXPECT_EQ(raw_request(row.type, std::move(body)), row.reply);
    EXPECT_EQ(tree_of(m_outside), m_outside_before);
    EXPECT_EQ(read_all(m_shared / "notes.txt"), "hello");
}

INSTANTIATE_TEST_SUITE_P(Storage, HostilePaths, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::test_support
