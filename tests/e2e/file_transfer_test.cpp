// Files between two real nodes over loopback QUIC: a queued send delivered when the phone connects, resumed
// after a cut connection, refused on a flipped byte, paused and resumed, cancelled from either side, and
// failed when a queued file changed, and photos the phone asks for sent at once. The PC sends; the phone-role
// node receives into its receive folder.

#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/photos/photo_requests.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/core/transfer/sender.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/frame.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

namespace vellumtide::test_support {
namespace {

namespace fs = std::filesystem;
namespace node = core::node;
namespace runtime = platform::runtime;
namespace transfer = core::transfer;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using transfer::StreamError;
using Kind = transfer::TransferState::Kind;

// Bound for each single wait. One wait may have to cover a send of 200 MiB, so it is far above
// what the small files need.
constexpr auto limit = 120s;
constexpr std::uint64_t mib = 1'048'576;

// Fills the file from a seeded generator: the same size and seed give the same bytes again, and
// another seed gives other content. An existing file is replaced, and size 0 leaves an empty one,
// since the loop never runs.
void write_pattern(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(65'536);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& word : block) word = random();
        // A full block is 65,536 words of 8 bytes, or 524,288 bytes. The last write is cut to what
        // is left: 70,000 bytes go out in a single short write, 1 MiB in two full ones.
        const auto n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

/// A JPEG's markers around patterned scan bytes: what a camera folder holds, as far as sending cares.
void write_photo(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    write_pattern(path, size, seed);
    // Opened for reading as well, although nothing is read: with out alone the stream would
    // truncate the file and lose the pattern.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    constexpr std::array<unsigned char, 4> start{0xFF, 0xD8, 0xFF, 0xE0};
    constexpr std::array<unsigned char, 2> end{0xFF, 0xD9};
    out.write(reinterpret_cast<const char*>(start.data()), start.size());
    // The end marker replaces the last two bytes, so the size stays as asked. The size has to be
    // at least 6, or the two markers would overlap.
    out.seekp(static_cast<std::streamoff>(size - end.size()));
    out.write(reinterpret_cast<const char*>(end.data()), end.size());
}

// Failures come back as text that holds the path, so two different files that can't be read do not
// compare equal as two empty strings would.
std::string blake3_of(const fs::path& path) {
    auto file = transfer::FileHandle::open_read(path.string());
    if (!file) return "can't open " + path.string();
    auto digest = transfer::hash_file(file->get());
    return digest ? digest->blake3 : "can't hash " + path.string();
}

/// What crossed one stream an attempt opened, as the sender saw it.
struct Tap {
    std::uint64_t preamble = 0;  // header and offer, written before the answer was read
    std::uint64_t data = 0;      // written after it
    std::vector<std::uint8_t> read;
    // Set by the first bytes that arrive from the receiver. It is the line between preamble and
    // data: whatever the sender writes after it counts as data.
    bool answered = false;

    /// The messages read from the receiver, in order.
    std::vector<protocol::Message> messages() const {
        // Walks the collected bytes as frames, each a length prefix followed by that many bytes.
        // The prefix is fed byte by byte, because only the decoder can tell where it ends. The
        // bytes may stop in the middle of a frame; the walk then returns the messages before it.
        std::vector<protocol::Message> out;
        std::size_t at = 0;
        while (at < read.size()) {
            protocol::frame::detail::PrefixDecoder prefix;
            std::size_t i = at;
            bool done = false;
            while (i < read.size() && !done) {
                auto step = prefix.feed(read[i++]);
                if (!step) return out;
                done = *step == protocol::frame::detail::PrefixDecoder::Step::Done;
            }
            // Here i stands just past the prefix. With a prefix of 2 bytes at offset 0 and a
            // length of 300, the frame ends at 302, and fewer bytes than that end the walk.
            if (!done || i + prefix.length() > read.size()) return out;
            auto message = protocol::Message::decode(std::span(read).subspan(i, prefix.length()));
            // A frame that does not decode is left out, but the walk goes on behind it, as its
            // length is known.
            if (message) out.push_back(std::move(*message));
            at = i + prefix.length();
        }
        return out;
    }
};

/// Counts what the sender writes on every stream and lets a test act on the data as it passes: flip a byte,
/// cut the connection, pause or cancel once a given amount of data went out.
class Taps {
public:
    // Aimed at stream 0, counted over the life of the Taps object. After a cut the next attempt
    // opens stream 1, which passes through unchanged, and that is what lets a resumed send finish.
    struct Plan {
        /// Acts once, when the first stream's data reaches this many bytes.
        std::optional<std::uint64_t> act_at;
        std::function<void()> action;
        /// Cuts the first stream's connection instead of writing past `act_at`.
        bool cut = false;
        /// Flips the first stream's data byte at this offset.
        std::optional<std::uint64_t> flip_at;
        /// Holds the first stream at `act_at` until this is set: the test acts on the receiving side once that
        /// side has the transfer in hand (it takes it up only after its answer went out).
        std::shared_ptr<std::atomic<bool>> hold_until;
    };

    // Replaces the whole plan but does not renumber the streams: a plan set after the first stream
    // is done has no effect. Tests set it before they connect.
    void set_plan(Plan plan) {
        std::lock_guard lock(m_mutex);
        m_plan = std::move(plan);
    }
    // Returns a copy made under the lock, so a test can read it while streams are still adding to
    // the original.
    std::vector<Tap> taps() const {
        std::lock_guard lock(m_mutex);
        return m_taps;
    }

    // The function returned here wraps each stream the sender opens and numbers them in the order
    // of opening. It holds a pointer to this object, which therefore has to outlive the streams
    // and the node that keeps the function.
    node::FileTransfer::StreamWrapper wrapper(std::function<void()> cut_connection) {
        return [this, cut_connection](std::unique_ptr<transfer::FileStream> inner) -> std::unique_ptr<transfer::FileStream> {
            std::size_t index = 0;
            {
                std::lock_guard lock(m_mutex);
                index = m_taps.size();
                m_taps.emplace_back();
            }
            return std::make_unique<Stream>(*this, index, std::move(inner), cut_connection);
        };
    }

private:
    // Hands every call on to the inner stream. Only write and read_some look at the bytes; the
    // others pass straight through.
    class Stream final : public transfer::FileStream {
    public:
        Stream(Taps& taps, std::size_t index, std::unique_ptr<transfer::FileStream> inner, std::function<void()> cut)
            : m_taps(taps), m_index(index), m_inner(std::move(inner)), m_cut(std::move(cut)) {}

        awaitable<std::expected<void, StreamError>> write(std::span<const std::uint8_t> bytes) override {
            // A copy, because the flip must change what crosses the wire and not the sender's own
            // buffer. It belongs to the coroutine, so it also stays valid across the waits below.
            std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
            std::function<void()> action;
            std::shared_ptr<std::atomic<bool>> hold;
            bool cut = false;
            std::size_t allowed = copy.size();
            {
                // What to do is decided under the lock and done after it. The action runs test
                // code, and a std::mutex must not be held over a co_await, since the coroutine may
                // continue on another thread.
                std::lock_guard lock(m_taps.m_mutex);
                auto& tap = m_taps.m_taps[m_index];
                auto& plan = m_taps.m_plan;
                if (!tap.answered) {
                    tap.preamble += copy.size();
                } else {
                    const auto start = tap.data;
                    // Offsets count data bytes over all writes, without the preamble. With flip_at
                    // at 1,048,593 and a write of 65,536 bytes that starts at 1,048,576, the byte
                    // at index 17 is inverted. Inverting all its bits makes sure that it differs.
                    if (m_index == 0 && plan.flip_at && *plan.flip_at >= start && *plan.flip_at < start + copy.size()) {
                        copy[*plan.flip_at - start] ^= 0xff;
                    }
                    // True for the write that reaches the mark, before that write goes out. With
                    // the mark at 2,097,152 and writes of 65,536 bytes, it is the one that starts
                    // at 2,031,616.
                    if (m_index == 0 && plan.act_at && start + copy.size() >= *plan.act_at) {
                        action = std::exchange(plan.action, nullptr);
                        hold = std::exchange(plan.hold_until, nullptr);
                        if (plan.cut) {
                            cut = true;
                            // Earlier writes stayed below the mark, so start is less than act_at
                            // and the difference can't wrap. The tap then counts exactly act_at
                            // bytes, which the resume test compares.
                            allowed = static_cast<std::size_t>(*plan.act_at - start);
                        }
                        // Later writes lie past the mark too; without this they would meet the
                        // condition again.
                        plan.act_at.reset();
                    }
                    // Counted before the bytes are handed on, so this tells what the sender wrote
                    // and not what arrived.
                    tap.data += allowed;
                }
            }
            if (cut) {
                // The bytes up to the mark are written before the connection is closed, so the
                // receiver has a chance to keep some of them. The result is dropped because the
                // cut follows either way. The sender is told the stream is lost, and a new attempt
                // is expected after that.
                auto head = m_inner->write(std::span(copy).first(allowed));
                (void)co_await std::move(head);
                m_cut();
                co_return std::unexpected(StreamError{StreamError::Kind::Lost, 0, "cut by the test"});
            }
            // Runs on the sender's coroutine before its bytes go out. An action must not wait for
            // this stream to move on, as that can't happen until it returns.
            if (action) action();
            if (hold) {
                // Waits on a timer instead of blocking: both nodes share one runtime, and the
                // receiving side has to keep running to get to the point where the test sets the
                // flag.
                boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
                while (!hold->load()) {
                    wait.expires_after(1ms);
                    co_await wait.async_wait(boost::asio::use_awaitable);
                }
            }
            auto writing = m_inner->write(copy);
            co_return co_await std::move(writing);
        }
        std::expected<void, StreamError> finish() override { return m_inner->finish(); }
        void reset(std::uint64_t code) override { m_inner->reset(code); }
        awaitable<std::expected<void, StreamError>> wait_received() override { return m_inner->wait_received(); }
        awaitable<std::expected<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer) override {
            auto reading = m_inner->read_some(buffer);
            auto got = co_await std::move(reading);
            // An error or an end of stream without bytes is no answer, so neither moves the count
            // from preamble to data.
            if (got && *got > 0) {
                std::lock_guard lock(m_taps.m_mutex);
                auto& tap = m_taps.m_taps[m_index];
                tap.answered = true;
                tap.read.insert(tap.read.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
            }
            co_return got;
        }
        void stop(std::uint64_t code) override { m_inner->stop(code); }

    private:
        Taps& m_taps;
        // An index and not a reference to the tap: the vector may move its elements when a later
        // stream is added.
        std::size_t m_index;
        std::unique_ptr<transfer::FileStream> m_inner;
        std::function<void()> m_cut;
    };

    mutable std::mutex m_mutex;
    std::vector<Tap> m_taps;
    Plan m_plan;
};

// Two paired nodes on one runtime, not yet connected after SetUp. A test sets its plan, queues a
// send and only then calls connect(), so the stored send can be checked before any data moves.
// Outcomes are read from the events of either node through settled(), from the queue through
// row(), and from what crossed the streams through m_taps.
class FileTransferBetweenNodes : public testing::Test {
protected:
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions pc;
        pc.file_transfer = true;
        TestNodeOptions phone;
        phone.file_transfer = true;
        auto nodes = paired_pc_and_phone(*m_runtime, pc, phone);
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        // Subscribed before anything is queued, so that settled() can wait for a transfer's early
        // states too, such as Waiting.
        m_pc_events.emplace(pc_node().subscribe());
        m_phone_events.emplace(phone_node().subscribe());
        // The session is looked up when the cut happens, because there is none yet at this point.
        // If it has already gone by then, there is nothing to close.
        pc_files().set_stream_wrapper(m_taps.wrapper([this] {
            if (auto session = pc_node().session(m_nodes->phone->id())) session->link().close(0, "cut by the test");
        }));
        m_source = fs::path(testing::TempDir()) / ("vellumtide-sources-" + m_nodes->pc->id().short_form());
        fs::remove_all(m_source);
    }
    void TearDown() override {
        // The nodes go before the runtime they run on, and before m_taps, which their stream
        // wrapper points to and which lives until the fixture is destroyed.
        m_nodes.reset();
        m_runtime.reset();
        std::error_code ignored;
        // This overload reports through the error code instead of throwing, so a leftover source
        // file does not fail the test.
        fs::remove_all(m_source, ignored);
    }

    node::Node& pc_node() { return m_nodes->pc->node(); }
    node::Node& phone_node() { return m_nodes->phone->node(); }
    node::FileTransfer& pc_files() { return *m_nodes->pc->files(); }
    node::FileTransfer& phone_files() { return *m_nodes->phone->files(); }
    fs::path received() { return phone_files().receive_folder(); }
    // Lies in the phone's data folder, under the id of the sending PC and the id of the transfer.
    // Files are gathered here and show up in the receive folder only once the transfer is done.
    fs::path staging(const std::string& id) {
        return transfer::staging_folder(phone_node().store().data_dir(), m_nodes->pc->id(), id);
    }

    // Works while the phone is offline. A refusal is recorded on the test and gives an empty id,
    // but does not stop the test.
    std::string queue(std::vector<fs::path> paths) {
        auto sending = core::requests::send_files(m_nodes->pc->handle(), m_nodes->pc->records(),
                                                  m_nodes->phone->id().bytes(), std::move(paths));
        auto id = m_runtime->block_on(std::move(sending));
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or("");
    }
    // The phone accepts first, so that it is ready by the time the PC dials.
    void connect() {
        phone_node().start_accepting();
        pc_node().start();
    }

    /// Queues a 24 MiB file that the phone pauses 2 MiB into its receive; returns its id once the phone shows
    /// the receive paused (a failure is recorded on the test).
    std::string send_paused_by_phone(const std::string& name, std::uint64_t seed) {
        write_pattern(m_source / name, 24 * mib, seed);
        auto held = std::make_shared<std::atomic<bool>>(false);
        m_taps.set_plan(
            {.act_at = 2 * mib, .action = nullptr, .cut = false, .flip_at = std::nullopt, .hold_until = held});
        std::string id = queue({m_source / name});
        connect();
        // Paused once the phone has the receive in hand, while the sender waits at 2 MiB.
        const auto running = settled(*m_phone_events, id, [](Kind k) { return k == Kind::Running; });
        EXPECT_TRUE(running.has_value());
        // Pause first, release second: if the sender were let go before the pause, the rest of the
        // file could arrive ahead of it.
        phone_files().pause(id);
        *held = true;
        // Done ends the wait as well, so a pause that had no effect shows in the check right away
        // and not after the full limit. The other waits for a pause do the same.
        auto parked = settled(*m_phone_events, id, [](Kind k) { return k == Kind::Paused || k == Kind::Done; });
        EXPECT_TRUE(parked.has_value());
        // A wait that ran out counts as Done, which fails this check without touching an empty
        // result.
        EXPECT_EQ(parked ? parked->state.kind : Kind::Done, Kind::Paused);
        return id;
    }

    /// The node's last record of the transfer once it reached a final state (or `until`).
    std::optional<transfer::Transfer> settled(node::EventReceiver& events, const std::string& id,
                                              std::function<bool(Kind)> until = nullptr) {
        // Passes over events of other kinds and of other transfers. Each call goes on where the
        // last one stopped, so after a wait for Paused the next call sees what came later and not
        // an old Running. None means that the limit ran out.
        auto event = next_event(*m_runtime, events, [&](const node::NodeEvent& e) {
            const auto* update = node::event_as<transfer::TransferUpdated>(e);
            if (!update || update->transfer.id != id) return false;
            return until ? until(update->transfer.state.kind) : update->transfer.state.is_final();
        }, limit);
        if (!event) return std::nullopt;
        return node::event_as<transfer::TransferUpdated>(*event)->transfer;
    }
    // A failed read and a missing row both give none. Delivered and cancelled sends lose their
    // row, while a failed one keeps it together with the reason.
    std::optional<core::store::QueuedSend> row(const std::string& id) {
        auto found = pc_node().store().queued_send(id);
        return found ? *found : std::nullopt;
    }
    std::vector<core::store::TimelineEntry> timeline(node::Node& of) {
        auto page = of.store().timeline_page(core::store::TimelineQuery{});
        return page ? *page : std::vector<core::store::TimelineEntry>{};
    }

    std::unique_ptr<runtime::Runtime> m_runtime;
    std::optional<PcAndPhone> m_nodes;
    std::optional<node::EventReceiver> m_pc_events;
    std::optional<node::EventReceiver> m_phone_events;
    Taps m_taps;
    fs::path m_source;
};

// --- delivery of a queued folder ------------------------------------------------------------------

TEST_F(FileTransferBetweenNodes, AFolderQueuedForTheOfflinePhoneLandsWhenItConnects) {
    // The empty file brings no data at all and still has to appear on the phone. The total is 0 +
    // 70,000 + 209,715,200 = 209,785,200 bytes.
    const auto folder = m_source / "album";
    write_pattern(folder / "empty.txt", 0, 1);
    write_pattern(folder / "notes.bin", 70'000, 2);
    write_pattern(folder / "video.bin", 200 * mib, 3);
    const auto id = queue({folder});
    ASSERT_FALSE(id.empty());
    // The send has to be stored while the phone is away; the same row has to be gone after the
    // delivery.
    ASSERT_TRUE(row(id).has_value());

    connect();
    auto sent = settled(*m_pc_events, id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state.kind, Kind::Done) << sent->state;
    EXPECT_EQ(sent->bytes_total, 200 * mib + 70'000);
    auto got = settled(*m_phone_events, id);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->state.kind, Kind::Done) << got->state;
    // A sent folder is saved as one new folder.
    EXPECT_EQ(got->state.saved, std::vector<fs::path>{received() / "album"});

    for (const auto* name : {"empty.txt", "notes.bin", "video.bin"}) {
        EXPECT_EQ(blake3_of(received() / "album" / name), blake3_of(folder / name)) << name;
    }
    EXPECT_EQ(fs::file_size(received() / "album" / "empty.txt"), 0u);
    // Nothing may stay behind on either side: no row in the PC's queue, no staging folder on the
    // phone.
    EXPECT_FALSE(row(id).has_value());
    EXPECT_FALSE(fs::exists(staging(id)));

    const auto sent_entries = timeline(pc_node());
    ASSERT_EQ(sent_entries.size(), 1u);
    // Both timelines refer to the transfer by the same id. The PC's entry is outgoing, the phone's
    // is incoming and names the PC as its device.
    EXPECT_EQ(sent_entries[0].ref_id, id);
    EXPECT_FALSE(sent_entries[0].incoming);
    EXPECT_EQ(sent_entries[0].title, "album");
    EXPECT_EQ(sent_entries[0].size_bytes, 200 * mib + 70'000);
    const auto received_entries = timeline(phone_node());
    ASSERT_EQ(received_entries.size(), 1u);
    EXPECT_EQ(received_entries[0].ref_id, id);
    EXPECT_TRUE(received_entries[0].incoming);
    EXPECT_EQ(received_entries[0].device_id, m_nodes->pc->id());
}

// --- the kinds of send the desktop asks for ------------------------------------------------------

struct EntryCase {
    std::string name;
    std::vector<std::string> files;  // written to the source folder, sent in this order
    bool handoff = false;
    bool recording = false;
    bool folder = false;
    core::store::QueueKind kind = core::store::QueueKind::Files;
    bool opens = false;  // the phone is asked to open it on arrival
    std::string root;    // the queued folder's name, for a folder send
    // Lets GoogleTest show a case by its name; a struct it has no printer for comes out as raw
    // bytes.
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class SendEntries : public FileTransferBetweenNodes, public testing::WithParamInterface<EntryCase> {};

// What the desktop asked for is queued as that kind of send and reaches the phone marked so.
TEST_P(SendEntries, QueueAndDeliverTheKindAskedFor) {
    const auto& c = GetParam();
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        // Size and seed both depend on the index, so no two files of a case are alike.
        write_pattern(m_source / c.files[i], 1'000 + i, 10 + i);
        paths.push_back(m_source / c.files[i]);
    }
    // The phone takes recordings only when it can file them.
    (void)phone_node().set_extra_capabilities({"recorder"}, protocol::PowerLevel::Assist);
    // Takes a copy of the paths, since the handoff branch below needs them as well.
    core::requests::TransferSend send{paths, m_nodes->phone->id()};
    send.recording = c.recording;
    send.folder = c.folder;
    const auto& records = m_nodes->pc->records();
    auto sending = c.handoff ? core::requests::send_handoff(m_nodes->pc->handle(), records,
                                                            m_nodes->phone->id().bytes(), paths)
                             : core::requests::send_transfer(m_nodes->pc->handle(), records, std::move(send));
    auto queued = m_runtime->block_on(std::move(sending));
    ASSERT_TRUE(queued.has_value()) << queued.error().message();
    const auto id = *queued;

    auto stored = row(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->info.kind, c.kind);
    // A folder send stores its folder's name; every other send stores none.
    const auto* folder = std::get_if<core::store::FolderPayload>(&stored->payload);
    EXPECT_EQ(folder ? folder->root_name : std::string(), c.root);
    // Checked apart from the name, because a folder stored with an empty name would look like a
    // plain send in the check above.
    EXPECT_EQ(folder != nullptr, c.folder);
    // Read before connect(): the send is announced as waiting while the phone is away, and its
    // marks have to be there by then, not only on arrival.
    auto announced = settled(*m_pc_events, id, [](Kind kind) { return kind == Kind::Waiting; });
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(announced->recording, c.recording);
    EXPECT_EQ(announced->open_on_arrival, c.opens);

    connect();
    auto got = settled(*m_phone_events, id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->state.kind, Kind::Done) << got->state;
    EXPECT_EQ(got->recording, c.recording);
    EXPECT_EQ(got->open_on_arrival, c.opens);
    EXPECT_EQ(got->files_total, c.files.size());
}

// A handoff of one document opens on arrival, while one of two files is queued as plain files and
// opens nothing. Loose files sent as a folder have no folder name of their own and are stored
// under the root name "Folder".
INSTANTIATE_TEST_SUITE_P(
    Sends, SendEntries,
    testing::Values(
        // name, files, handoff, recording, folder, queued kind, opens on arrival, folder name
        EntryCase{"PlainDocument", {"report.pdf"}, false, false, false, core::store::QueueKind::Files, false, ""},
        EntryCase{"HandoffOfADocument", {"report.pdf"}, true, false, false, core::store::QueueKind::HandoffDocument,
                  true, ""},
        EntryCase{"HandoffOfTwoFilesIsAPlainSend", {"report.pdf", "notes.txt"}, true, false, false,
                  core::store::QueueKind::Files, false, ""},
        EntryCase{"Recording", {"voice.m4a"}, false, true, false, core::store::QueueKind::Recording, false, ""},
        EntryCase{"FolderOfLooseFiles", {"a.txt", "b.txt"}, false, false, true, core::store::QueueKind::Folder, false,
                  "Folder"}),
    [](const auto& info) { return info.param.name; });

// A recording is one file, allowed by its own switch; nothing is queued otherwise.
TEST_F(FileTransferBetweenNodes, ARecordingIsOneFileUnderTheRecordingsSwitch) {
    write_pattern(m_source / "one.m4a", 100, 1);
    write_pattern(m_source / "two.m4a", 100, 2);
    // Hands the result back unjudged, because the two calls are refused for different reasons.
    const auto record = [&](std::vector<fs::path> paths) {
        core::requests::TransferSend send{std::move(paths), m_nodes->phone->id()};
        send.recording = true;
        auto sending = core::requests::send_transfer(m_nodes->pc->handle(), m_nodes->pc->records(), std::move(send));
        return m_runtime->block_on(std::move(sending));
    };
    auto two = record({m_source / "one.m4a", m_source / "two.m4a"});
    ASSERT_FALSE(two.has_value());
    // Two files break the rule of one file per recording, but the answer is the general message
    // about the number of files.
    EXPECT_EQ(two.error().message(), "protocol error: send between 1 and 5000 files");
    // The switch is set in the PC's store for this one phone. It covers recordings alone, as the
    // plain send at the end shows.
    ASSERT_TRUE(pc_node().store().set_peer_toggle(m_nodes->phone->id(), "recordings", false).has_value());
    auto off = record({m_source / "one.m4a"});
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error(), core::RequestError::denied());
    // Has to come before the plain send below, which does add a row.
    EXPECT_TRUE(pc_node().store().send_queue_items().value().empty());
    // Files stay on: the same file goes as a plain send.
    auto plain = core::requests::send_files(m_nodes->pc->handle(), m_nodes->pc->records(),
                                            m_nodes->phone->id().bytes(), {m_source / "one.m4a"});
    EXPECT_TRUE(m_runtime->block_on(std::move(plain)).has_value());
}

// --- resume after a cut connection ------------------------------------------------------------------

TEST_F(FileTransferBetweenNodes, ACutConnectionResumesFromTheReceiversOffset) {
    constexpr std::uint64_t size = 48 * mib;
    write_pattern(m_source / "large.bin", size, 4);
    // Lets 25,165,824 of the 50,331,648 bytes pass on the first stream and then closes the
    // connection.
    m_taps.set_plan({.act_at = size / 2, .action = nullptr, .cut = true, .flip_at = std::nullopt, .hold_until = nullptr});
    const auto id = queue({m_source / "large.bin"});
    connect();

    auto sent = settled(*m_pc_events, id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state.kind, Kind::Done) << sent->state;
    auto got = settled(*m_phone_events, id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->state.kind, Kind::Done) << got->state;
    EXPECT_EQ(blake3_of(received() / "large.bin"), blake3_of(m_source / "large.bin"));

    const auto taps = m_taps.taps();
    // At least two and not exactly two: a further attempt may be needed, so the last stream is
    // taken as the one that finished the file.
    ASSERT_GE(taps.size(), 2u);
    EXPECT_EQ(taps[0].data, size / 2);
    const auto& resumed = taps.back();
    const auto answers = resumed.messages();
    ASSERT_FALSE(answers.empty());
    // The receiver's first message answers the offer with one number for each file: how many of
    // its bytes are already there.
    auto have = transfer::decode_accept(answers.front());
    ASSERT_TRUE(have.has_value());
    ASSERT_EQ(have->size(), 1u);
    // The receiver kept what it had written, and nothing more than crossed.
    EXPECT_GT(have->front(), 0u);
    EXPECT_LE(have->front(), size / 2);
    // Exactly the missing bytes crossed on the stream that finished the file.
    EXPECT_EQ(resumed.data, size - have->front());
}

// --- integrity ----------------------------------------------------------------------------------------

TEST_F(FileTransferBetweenNodes, AFlippedByteOnTheWireFailsBothSides) {
    // The file on disk stays whole and only the wire differs, so it is the receiver that finds the
    // mismatch. It has to tell the sender, which then fails for the same reason.
    write_pattern(m_source / "flip.bin", 3 * mib, 5);
    m_taps.set_plan({.act_at = std::nullopt,
                     .action = nullptr,
                     .cut = false,
                     .flip_at = mib + 17,
                     .hold_until = nullptr});
    const auto id = queue({m_source / "flip.bin"});
    connect();

    auto sent = settled(*m_pc_events, id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, transfer::TransferState::failed(transfer::FailReason::of(transfer::FailReason::Kind::Integrity)));
    auto got = settled(*m_phone_events, id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->state, transfer::TransferState::failed(transfer::FailReason::of(transfer::FailReason::Kind::Integrity)));

    const auto taps = m_taps.taps();
    // One stream in all: a failed integrity check is not tried again, unlike a lost connection.
    ASSERT_EQ(taps.size(), 1u);
    const auto messages = taps[0].messages();
    // There have to be at least the answer to the offer and the error, and the error has to be the
    // last message.
    ASSERT_GE(messages.size(), 2u);
    ASSERT_EQ(messages.back().t, "error");
    auto error = protocol::ErrorBody::decode(*messages.back().b);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->msg, "blake3 integrity check failed");
    auto failed = row(id);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->info.status.state, core::store::SendStatus::State::Failed);
    // The stored text begins in capitals, while the message on the wire is in lower case; they are
    // two separate strings.
    EXPECT_EQ(failed->info.status.message, "BLAKE3 integrity check failed");
    EXPECT_FALSE(fs::exists(received() / "flip.bin"));
}

// --- pause, resume and cancel from either side ----------------------------------------------------------

enum class Side { Sender, Receiver };

struct SideCase {
    std::string name;
    Side side;
    friend void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }
};

// Runs each control from both ends. The acting side gives the order through its own node and
// records, and the other side has to end up in the same state.
class Controls : public FileTransferBetweenNodes, public testing::WithParamInterface<SideCase> {
protected:
    node::Node& acting() { return GetParam().side == Side::Sender ? pc_node() : phone_node(); }
    const core::requests::FeatureRecords& acting_records() {
        return GetParam().side == Side::Sender ? m_nodes->pc->records() : m_nodes->phone->records();
    }
    node::FileTransfer& acting_files() { return GetParam().side == Side::Sender ? pc_files() : phone_files(); }
};

TEST_P(Controls, PausedThenResumedEndsDone) {
    constexpr std::uint64_t size = 24 * mib;
    write_pattern(m_source / "paused.bin", size, 6);
    std::string id;
    // The action runs on the runtime and reads the id that the test body writes. The lock makes
    // sure it sees the finished string.
    std::mutex id_mutex;
    // The sender pauses its own send as it passes 2 MiB; the phone pauses once it has the receive in hand, while
    // the sender waits there.
    const bool sender = GetParam().side == Side::Sender;
    auto held = std::make_shared<std::atomic<bool>>(false);
    // One of two ways applies. For the sender the action pauses and nothing holds the stream; for
    // the receiver the action returns at once and the stream waits at 2 MiB until the flag is set.
    m_taps.set_plan({.act_at = 2 * mib,
                     .action = [&, sender] {
                         if (!sender) return;
                         std::lock_guard lock(id_mutex);
                         acting_files().pause(id);
                     },
                     .cut = false,
                     .flip_at = std::nullopt,
                     .hold_until = sender ? nullptr : held});
    {
        std::lock_guard lock(id_mutex);
        id = queue({m_source / "paused.bin"});
    }
    connect();
    if (!sender) {
        const auto running = settled(*m_phone_events, id, [](Kind k) { return k == Kind::Running; });
        ASSERT_TRUE(running.has_value());
        acting_files().pause(id);
        *held = true;
    }

    auto& acting_events = GetParam().side == Side::Sender ? *m_pc_events : *m_phone_events;
    auto paused = settled(acting_events, id, [](Kind k) { return k == Kind::Paused || k == Kind::Done; });
    ASSERT_TRUE(paused.has_value());
    ASSERT_EQ(paused->state.kind, Kind::Paused);
    // The other side learns of the pause from the stream's code.
    auto& other_events = GetParam().side == Side::Sender ? *m_phone_events : *m_pc_events;
    auto other = settled(other_events, id, [](Kind k) { return k == Kind::Paused || k == Kind::Done; });
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->state.kind, Kind::Paused);
    // A paused receive must not show half a file in the receive folder.
    EXPECT_FALSE(fs::exists(received() / "paused.bin"));

    // The side that paused is also the one that resumes. The PC asks through its own node, the
    // phone through its session with the PC.
    core::requests::resume_transfer(acting().shared_from_this(), acting_records(), id);
    auto sent = settled(*m_pc_events, id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state.kind, Kind::Done) << sent->state;
    auto got = settled(*m_phone_events, id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->state.kind, Kind::Done) << got->state;
    EXPECT_EQ(blake3_of(received() / "paused.bin"), blake3_of(m_source / "paused.bin"));
    EXPECT_FALSE(row(id).has_value());
}

TEST_P(Controls, CancelledEndsBothSidesAndRemovesTheStaging) {
    constexpr std::uint64_t size = 24 * mib;
    write_pattern(m_source / "cancelled.bin", size, 7);
    std::string id;
    std::mutex id_mutex;
    std::atomic<bool> staged{false};
    // The cancel is given from within the write that reaches 4 MiB, so the transfer is surely
    // under way on both sides, whichever of them cancels.
    m_taps.set_plan({.act_at = 4 * mib,
                     .action = [&] {
                         std::lock_guard lock(id_mutex);
                         // Noted right before the cancel: without it, a missing folder at the end
                         // would not show that anything was removed.
                         staged = fs::exists(staging(id));
                         (void)node::cancel_queued_send(acting(), acting_records(), id);
                     },
                     .cut = false,
                     .flip_at = std::nullopt,
                     .hold_until = nullptr});
    {
        std::lock_guard lock(id_mutex);
        id = queue({m_source / "cancelled.bin"});
    }
    connect();

    auto sent = settled(*m_pc_events, id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state.kind, Kind::Cancelled) << sent->state;
    auto got = settled(*m_phone_events, id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->state.kind, Kind::Cancelled) << got->state;
    EXPECT_TRUE(staged.load());
    // Polled, as the cancelled event can arrive before the folder is gone.
    EXPECT_TRUE(eventually(*m_runtime, [&] { return !fs::exists(staging(id)); }, 10s));
    EXPECT_FALSE(row(id).has_value());
    EXPECT_FALSE(fs::exists(received() / "cancelled.bin"));
}

// A receive parked as paused has no task left: the sender's cancel ends it on the receiving side too.
TEST_F(FileTransferBetweenNodes, CancellingATransferThePhonePausedRemovesItsStaging) {
    const auto id = send_paused_by_phone("parked.bin", 9);
    // The helper records its failures without stopping the test, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFailure());
    auto held = settled(*m_pc_events, id, [](Kind k) { return k == Kind::Paused || k == Kind::Done; });
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(held->state.kind, Kind::Paused);
    ASSERT_TRUE(fs::exists(staging(id)));

    // An error and an answer that nothing was cancelled both count as false, so only a cancel that
    // took effect goes on.
    ASSERT_TRUE(node::cancel_queued_send(pc_node(), m_nodes->pc->records(), id).value_or(false));
    auto sent = settled(*m_pc_events, id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state.kind, Kind::Cancelled);
    auto got = settled(*m_phone_events, id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->state.kind, Kind::Cancelled);
    EXPECT_TRUE(eventually(*m_runtime, [&] { return !fs::exists(staging(id)); }, 10s));
    // A parked receive stays listed as live while it is paused, so the cancel has to take it off
    // the list as well.
    EXPECT_FALSE(m_nodes->phone->live_transfers().contains(id));
}

// A receive paused here is resumed by asking the phone over its session: when that session ends, the parked
// receive ends as waiting, and its part files stay for the phone's next offer.
TEST_F(FileTransferBetweenNodes, AReceiveParkedAsPausedEndsWaitingWithItsSession) {
    const auto id = send_paused_by_phone("parked.bin", 10);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(m_nodes->phone->live_transfers().contains(id));

    // Stops the whole node instead of cancelling the transfer: the session ends, but nobody has
    // given the transfer up.
    m_nodes->pc->stop();
    // Any state other than Paused ends the wait, so a wrong outcome shows in the check below
    // instead of running into the limit.
    auto ended = settled(*m_phone_events, id, [](Kind k) { return k != Kind::Paused; });
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->state.kind, Kind::Waiting);
    EXPECT_FALSE(m_nodes->phone->live_transfers().contains(id));
    // The part of the one file in this send; numbering starts at 0.
    EXPECT_TRUE(fs::exists(staging(id) / "0.part"));
}

INSTANTIATE_TEST_SUITE_P(FileTransfer, Controls,
                         testing::Values(SideCase{"Sender", Side::Sender}, SideCase{"Receiver", Side::Receiver}),
                         [](const auto& info) { return info.param.name; });

// --- a file changed while queued ------------------------------------------------------------------------

TEST_F(FileTransferBetweenNodes, AFileChangedAfterItWasQueuedFailsBeforeSending) {
    write_pattern(m_source / "draft.txt", 4096, 8);
    const auto id = queue({m_source / "draft.txt"});
    // One byte longer with the same seed: the first 4,096 bytes stay the same, so a look at the
    // start of the file would not reveal the change.
    write_pattern(m_source / "draft.txt", 4097, 8);
    connect();

    auto sent = settled(*m_pc_events, id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, transfer::TransferState::failed(
                               transfer::FailReason::other("File was modified before sending: draft.txt")));
    auto failed = row(id);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->info.status.message, "File was modified before sending: draft.txt");
    // No tap means that no stream was opened: the file is checked before anything is offered to
    // the phone.
    EXPECT_TRUE(m_taps.taps().empty());
    EXPECT_FALSE(fs::exists(received() / "draft.txt"));
}

// --- photos the phone asks for ----------------------------------------------------------------------

class PhotosAskedFor : public FileTransferBetweenNodes {
protected:
    void SetUp() override {
        FileTransferBetweenNodes::SetUp();
        // A failed ASSERT leaves only the base SetUp, not this one, so the failure has to be
        // checked before the nodes are used.
        if (HasFatalFailure()) return;
        m_photos = {{"IMG_0001", m_source / "DCIM" / "IMG_0001.jpg"}, {"IMG_0002", m_source / "DCIM" / "IMG_0002.jpg"}};
        write_photo(m_photos["IMG_0001"], 300'000, 11);
        write_photo(m_photos["IMG_0002"], 3 * mib + 5, 12);
        // All or nothing: the first unknown id answers with gone, and the items collected so far
        // are dropped. The callback holds its own copy of the map, so it does not depend on the
        // fixture's member.
        pc_files().set_shared_photos(
            [photos = m_photos](const std::vector<std::string>& ids)
                -> std::expected<std::vector<transfer::SendItem>, core::RequestError> {
                std::vector<transfer::SendItem> items;
                for (const auto& id : ids) {
                    auto found = photos.find(id);
                    if (found == photos.end()) return std::unexpected(core::RequestError::gone());
                    // The photo is sent under the name of its file, not under the id the phone
                    // asked for.
                    items.push_back(transfer::SendItem{found->second.filename().string(), std::nullopt, found->second});
                }
                return items;
            });
        // Connected here already, unlike in the base fixture, because the phone's request needs a
        // session to travel over.
        connect();
        ASSERT_TRUE(eventually(*m_runtime, [this] { return phone_session() != nullptr; }, limit));
    }

    std::shared_ptr<core::session::Session> phone_session() { return phone_node().session(m_nodes->pc->id()); }
    // Asks from the phone's side over its session with the PC. On success it returns the id of the
    // transfer, which both nodes then use in their events.
    std::expected<std::string, core::RequestError> ask(std::vector<std::string> ids) {
        return m_runtime->block_on(
            core::requests::send_photos(m_nodes->phone->handle(), m_nodes->phone->records(), phone_session(),
                                        std::move(ids)));
    }

    std::map<std::string, fs::path> m_photos;
};

TEST_F(PhotosAskedFor, TwoPhotosArriveWithEqualDigestsAndAPhotoEntry) {
    auto id = ask({"IMG_0001", "IMG_0002"});
    ASSERT_TRUE(id.has_value()) << id.error().message();
    // Sent outside the queue: nothing is stored for it.
    EXPECT_FALSE(row(*id).has_value());

    auto sent = settled(*m_pc_events, *id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state.kind, Kind::Done) << sent->state;
    // 300,000 + 3,145,728 + 5 = 3,445,733 bytes; the JPEG markers overwrite bytes and add none.
    EXPECT_EQ(sent->bytes_total, 300'000 + 3 * mib + 5);
    auto got = settled(*m_phone_events, *id);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->state.kind, Kind::Done) << got->state;
    for (const auto& [photo, path] : m_photos) {
        EXPECT_EQ(blake3_of(received() / path.filename()), blake3_of(path)) << photo;
    }

    const auto entries = timeline(pc_node());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, core::store::TimelineKind::Photo);
    EXPECT_EQ(entries[0].ref_id, *id);
    EXPECT_FALSE(entries[0].incoming);
    // The title is the name of the first photo asked for, followed by the number of the others.
    EXPECT_EQ(entries[0].title, "IMG_0001.jpg (+1 more)");
    EXPECT_EQ(entries[0].size_bytes, 300'000 + 3 * mib + 5);
    // The live entry goes with the task.
    EXPECT_TRUE(eventually(*m_runtime, [&] { return !m_nodes->pc->live_transfers().contains(*id); }, limit));
}

struct Refusal {
    const char* name;
    std::vector<std::string> ids;
    const char* toggle_off;  // switched off on the PC for the phone, or none
    core::RequestError error;
};

class PhotosRefused : public PhotosAskedFor, public testing::WithParamInterface<Refusal> {};

TEST_P(PhotosRefused, AreAnsweredAndNothingIsSent) {
    const auto& refusal = GetParam();
    // Switched off after SetUp has connected the nodes, so the change has to count for a session
    // that is already open.
    if (refusal.toggle_off) {
        ASSERT_TRUE(pc_node().store().set_peer_toggle(m_nodes->phone->id(), refusal.toggle_off, false).has_value());
    }
    auto id = ask(refusal.ids);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), refusal.error) << id.error().message();
    // The shared photos of a partly refused request are not sent alone.
    EXPECT_EQ(m_nodes->pc->live_transfers().size(), 0u);
    // The folder may not exist when nothing has ever landed. Its existence is asked first, because
    // is_empty throws on a missing path.
    EXPECT_TRUE(!fs::exists(received()) || fs::is_empty(received()));
    EXPECT_TRUE(timeline(pc_node()).empty());
}

// NotShared mixes a shared photo with an unknown one, to show that the request is refused as a
// whole. The other two cases show that photos need both switches: either one being off is enough
// for a denial.
INSTANTIATE_TEST_SUITE_P(FileTransfer, PhotosRefused,
                         testing::Values(Refusal{"NotShared", {"IMG_0001", "IMG_9999"}, nullptr,
                                                 core::RequestError::gone()},
                                         Refusal{"PhotosOff", {"IMG_0001"}, "photos", core::RequestError::denied()},
                                         Refusal{"FilesOff", {"IMG_0001"}, "files", core::RequestError::denied()}),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::test_support
