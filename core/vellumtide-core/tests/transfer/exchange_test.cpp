// Both sides of transfer attempts over an in-memory stream: the sender's attempt on one end, the receiver
// (started as the stream router would) on the other, real files in a temporary folder.

#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/core/transfer/sender.hpp"

#include "transfer/recording_events.hpp"
#include "transfer/temp_folder.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "vellumtide/runtime/first_of.hpp"

namespace vellumtide::core::transfer {
namespace {

namespace fs = std::filesystem;
namespace runtime = platform::runtime;
using boost::asio::awaitable;
using protocol::DeviceId;
using protocol::Message;
using testing::read_file;
using testing::RecordingEvents;
using testing::TempFolder;
using testing::write_file;

// Upper bound for waiting on a receiver, so that one which hangs becomes a failed assertion
// instead of a test run that does not end.
constexpr auto wait_limit = std::chrono::seconds(30);
// The phone is the sending side in the tests and the PC the receiving one; the second phone shows
// that state is kept per device.
const DeviceId phone(DeviceId::Bytes{1, 1, 1});
const DeviceId other_phone(DeviceId::Bytes{3, 3, 3});
const DeviceId pc(DeviceId::Bytes{2, 2, 2});
// 6,291,579 bytes. The extra 123 keep the end off a 1024-byte boundary, so the last chunk is a
// partial one.
constexpr std::size_t big_size = 6 * 1024 * 1024 + 123;

// The same seed gives the same bytes on every run, so a failure can be repeated; tests use
// different seeds to get different contents.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    std::mt19937 random(seed);
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// How much of a file the system holds in memory; looked at without reading it.
std::uint64_t cached_bytes(const fs::path& path) {
    // Mapping a file does not load its pages, so the measurement does not change what it measures.
    // The file must not be empty, since a mapping of length zero fails.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const auto size = static_cast<std::size_t>(fs::file_size(path));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    EXPECT_NE(map, MAP_FAILED);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // One entry per page, rounded up: with 4096-byte pages a file of 10,000 bytes needs (10,000 +
    // 4,095) / 4,096 = 3.
    std::vector<unsigned char> resident((size + page - 1) / page);
    EXPECT_EQ(::mincore(map, size, resident.data()), 0);
    ::munmap(map, size);
    // Only the lowest bit of an entry says whether the page is resident; the other bits are
    // reserved and have to be masked off.
    const auto in_memory = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
    // Counts whole pages, so the result can be a little more than the file's size.
    return page * static_cast<std::uint64_t>(in_memory);
}

// The receiving node's side: toggles, live entries keyed by (peer, id), timeline and events.
class FakeHost final : public ReceiveHost {
public:
    // The handles through which a test cancels or pauses a transfer while it runs.
    struct Entry {
        runtime::CancellationToken token;
        runtime::WatchSender<bool> pause{false};
    };

    bool has_capability(std::string_view name) override { return name == "recorder" && recorder; }
    bool toggle_on(const DeviceId&, std::string_view toggle) override {
        // Any toggle other than "files" is answered with the recordings switch.
        return toggle == "files" ? files_on : recordings_on;
    }
    TransferControls register_transfer(const DeviceId&, std::string_view, runtime::CancellationToken token) override {
        auto entry = std::make_shared<Entry>(Entry{token});
        // Set before the receiver subscribes below, so the transfer is already paused when it gets
        // its controls.
        if (pause_on_register) entry->pause.send(true);
        {
            std::lock_guard lock(mutex);
            live.push_back(entry);
        }
        // Called after the lock is released, so the hook may lock the host itself, and before the
        // receiver has its controls, so a cancel made here is in force from the start.
        if (on_register) on_register(*entry);
        return TransferControls{token, entry->pause.subscribe()};
    }
    // Stands for the node's decision whether a paused transfer may stay parked. On false the
    // receiver reports Waiting and ends the transfer, as the unparked test below shows.
    bool park_paused_transfer(const DeviceId&, std::string_view id, const Transfer& copy) override {
        EXPECT_EQ(copy.state.kind, TransferState::Kind::Paused);
        if (!parking_allowed) return false;
        std::lock_guard lock(mutex);
        parked.emplace_back(id);
        return true;
    }
    // Notes the id but leaves the entry in `live`, which therefore lists every transfer registered
    // so far and not just the running ones.
    void end_transfer(const DeviceId&, std::string_view id) override {
        std::lock_guard lock(mutex);
        ended.emplace_back(id);
    }
    void insert_timeline_entry(const ReceivedEntry& entry) override {
        std::lock_guard lock(mutex);
        timeline.push_back(entry);
    }
    TransferEvents& events() override { return recorded; }

    // Requested stands for "no update yet", so a test that expects another state fails cleanly
    // instead of reading the back of an empty list.
    TransferState last_state() const {
        auto updates = recorded.updates();
        return updates.empty() ? TransferState::of(TransferState::Kind::Requested) : updates.back().state;
    }

    bool recorder = true;
    bool files_on = true;
    bool recordings_on = true;
    bool pause_on_register = false;
    bool parking_allowed = true;
    std::function<void(Entry&)> on_register;
    RecordingEvents recorded;
    // Guards the four lists below against the runtime's workers. Tests read the lists without it
    // once attempt() has waited for the receiver to end.
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> live;
    std::vector<std::string> parked;
    std::vector<std::string> ended;
    std::vector<ReceivedEntry> timeline;
};

// Opens in-memory streams and starts the receiver on the far end, as the stream router does.
class MemoryOpener final : public StreamOpener {
public:
    MemoryOpener(runtime::Runtime& rt, ReceiveContext context, DeviceId sender)
        : m_rt(rt), m_context(std::move(context)), m_sender(sender) {}

    // Each call builds a fresh stream, so a second attempt on the same job talks to a new
    // receiver. The sender keeps end 0 and the receiver gets end 1.
    awaitable<std::expected<std::unique_ptr<FileStream>, StreamError>> open() override {
        MemoryStreamPair pair = make_memory_stream();
        // Applied before either side has its end, so a cut or a flipped byte is in place ahead of
        // the first write. Both hooks are cleared after use, which leaves the next attempt
        // undisturbed.
        if (prepare) prepare(*pair.control);
        prepare = nullptr;
        if (wrap_receiving) pair.ends[1] = wrap_receiving(std::move(pair.ends[1]));
        wrap_receiving = nullptr;
        streams.push_back(pair.control);
        // The receiver runs on the runtime's own threads while the caller goes on sending; the
        // future tells when it has ended.
        receivers.push_back(boost::asio::co_spawn(m_rt.executor(), route(m_context, m_sender, std::move(pair.ends[1])),
                                                  boost::asio::use_future));
        co_return std::move(pair.ends[0]);
    }

    /// Waits for the receiver of the last stream to end.
    void wait_receiver() {
        // Fails when the sender never opened a stream; back() would have no element to return
        // then.
        ASSERT_FALSE(receivers.empty());
        ASSERT_EQ(receivers.back().wait_for(wait_limit), std::future_status::ready);
        // Throws again whatever exception ended the receiver, so it is not lost in the future.
        receivers.back().get();
    }

    // Sets up faults on the next stream only, such as a cut after so many bytes.
    std::function<void(MemoryStreamControl&)> prepare;
    /// Replaces the receiver's end of the next stream.
    std::function<std::unique_ptr<FileStream>(std::unique_ptr<FileStream>)> wrap_receiving;
    // One control per opened stream, in order, so back() belongs to the latest attempt and still
    // gives its byte counts after the stream is closed.
    std::vector<std::shared_ptr<MemoryStreamControl>> streams;
    std::vector<std::future<void>> receivers;

private:
    // Takes its arguments by value because the coroutine goes on running after open() has
    // returned.
    static awaitable<void> route(ReceiveContext context, DeviceId sender, std::unique_ptr<FileStream> stream) {
        // Reads the header frame off the stream, so receive_offer starts at the offer frame. A
        // missing, unreadable or different first frame ends the route without an answer.
        auto header = co_await read_frame(*stream);
        if (!header || !*header) co_return;
        auto message = Message::decode(**header);
        if (!message || message->t != type_stream) co_return;
        co_await receive_offer(context, sender, std::move(stream));
    }

    runtime::Runtime& m_rt;
    ReceiveContext m_context;
    DeviceId m_sender;
};

// A file to create on the phone's side. The folder is the relative path it is offered under, such
// as "Trip/day1"; without one it lands directly in the receive folder.
struct SourceFile {
    std::string name;
    std::optional<std::string> folder;
    std::string content;
};

// One phone and one PC that share a temporary folder, with separate events for each side. Tests
// prepare files, make a job and call attempt() once or several times; host, slots and folders
// persist between attempts, which is what makes a resume possible.
class Exchange : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so root, rt, host and slots have
    // to stay declared above opener, which uses them here.
    Exchange() : opener(*rt, ReceiveContext{host, slots, *rt, runtime::steady_clock(), root.path() / "pc-data", receive_folder()}, phone) {}

    fs::path receive_folder() const { return root.path() / "Downloads" / "Vellumtide"; }
    // The folder depends on the sending phone as well as on the transfer id; its part files are
    // named by index, so the first file is "0.part".
    fs::path staging(const std::string& id) const { return staging_folder(root.path() / "pc-data", phone, id); }

    // Writes the files on the phone's side and prepares them as an attempt does.
    void prepare_files(const std::vector<SourceFile>& sources) {
        // Starts over on every call, so a test can prepare files again for a further transfer.
        sent_contents.clear();
        files.clear();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Stored under their index, so two sources with the same name do not overwrite each
            // other; the offered name travels separately.
            const fs::path path = root.path() / "phone" / std::to_string(i);
            write_file(path, sources[i].content);
            auto handle = FileHandle::open_read(path.string());
            ASSERT_TRUE(handle);
            // Size and digest come from the same pass over the open file, so the offer matches
            // what will be read from that handle.
            auto digest = hash_file(handle->get());
            ASSERT_TRUE(digest);
            files.push_back(SendFile{sources[i].name, sources[i].folder, digest->blake3, digest->size,
                                     std::make_shared<const FileHandle>(std::move(*handle))});
            sent_contents.push_back(sources[i].content);
        }
    }

    // Builds the sender's record from the files prepared so far, so prepare_files() has to come
    // first. Passing the same job to attempt() again acts as a retry under the same id.
    TransferJob make_job(const std::string& id, bool recording = false) {
        Transfer t;
        t.id = id;
        t.recording = recording;
        t.peer = pc;
        t.state = TransferState::of(TransferState::Kind::Waiting);
        for (const auto& f : files) t.bytes_total = saturating_add(t.bytes_total, f.size);
        t.files_total = files.size();
        return TransferJob(sender_events, runtime::steady_clock(), std::move(t));
    }

    // Plays one whole attempt and returns the sender's outcome; the receiver's view is then found
    // in `host`. A cancelled sender_token stays cancelled for later attempts of the same test.
    SendOutcome attempt(TransferJob& job) {
        TransferControls controls{sender_token, sender_pause.subscribe()};
        auto outcome = rt->block_on(send_offer_and_data(SendContext{*rt, runtime::steady_clock(), sender_events}, files,
                                                        job, opener, controls));
        // The sender can be done before the receiver has finished its own work, so without this
        // wait the checks on folders and host lists would race with it.
        opener.wait_receiver();
        return outcome;
    }

    // The bytes an attempt writes before the data: the header and offer frames.
    std::uint64_t preamble_bytes(const std::string& id) const {
        // Rebuilds the frames from `files`, so the count is right only while those are the files
        // being offered. Subtracting it from the bytes the sender wrote leaves pure file data.
        FilesOffer offer;
        offer.id = id;
        for (const auto& f : files) offer.files.push_back(OfferFile{f.name, f.size, f.folder, f.blake3});
        return protocol::frame::encode(stream_header_message().encode())->size() +
               protocol::frame::encode(offer_message(offer).encode())->size();
    }

    // Declared first and so destroyed last: the folder is still there while the other members shut
    // down.
    TempFolder root;
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start({.worker_threads = 2, .blocking_threads = 2}).value();
    FakeHost host;
    ReceiveSlots slots;
    MemoryOpener opener;
    RecordingEvents sender_events;
    runtime::CancellationToken sender_token;
    runtime::WatchSender<bool> sender_pause{false};
    std::vector<SendFile> files;
    std::vector<std::string> sent_contents;
};

TEST_F(Exchange, FolderOfThreeFilesLandsVerified) {
    // Covers an empty file, one larger than a receive buffer and one in a nested folder.
    prepare_files({{"empty.txt", "Trip", ""},
                   {"big.bin", "Trip", random_bytes(big_size, 1)},
                   {"note.txt", "Trip/day1", "hello"}});
    const std::string id = "folder-transfer-0001";
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));

    const fs::path trip = receive_folder() / "Trip";
    EXPECT_EQ(read_file(trip / "empty.txt"), "");
    EXPECT_EQ(read_file(trip / "big.bin"), sent_contents[1]);
    EXPECT_EQ(read_file(trip / "day1" / "note.txt"), "hello");
    // The two fallbacks differ on purpose: if both digests were missing, equal fallbacks would let
    // the comparison pass.
    EXPECT_EQ(part_file_digest(trip / "big.bin", big_size).value_or(""), files[1].blake3.value_or("-"));
    // The result names the top folder once and not the three files in it; the single timeline
    // entry below does the same.
    EXPECT_EQ(host.last_state(), TransferState::done({trip}));
    ASSERT_EQ(host.timeline.size(), 1u);
    EXPECT_EQ(host.timeline[0].kind, "file");
    EXPECT_EQ(host.timeline[0].title, "Trip");
    EXPECT_EQ(host.timeline[0].detail, "Folder \u00b7 3 files");
    EXPECT_EQ(host.timeline[0].target, trip.string());
    EXPECT_EQ(host.timeline[0].ref_id, id);
    // The folder above the transfer's own has to go too once nothing is left in it.
    EXPECT_FALSE(fs::exists(staging(id).parent_path()));
    // The three sizes added up: 0 for the empty file, big_size, and 5 for "hello".
    EXPECT_EQ(job.transfer().bytes_done, big_size + 5);
}

TEST_F(Exchange, CutHalfwayResumesWithOnlyTheMissingBytes) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 2)}});
    const std::string id = "resumed-transfer-001";
    const std::uint64_t preamble = preamble_bytes(id);
    // Direction 0 is what the sender writes. The cut comes after 3,145,789 bytes of file data,
    // since the preamble is counted on top.
    opener.prepare = [&](MemoryStreamControl& c) { c.cut_after(0, preamble + big_size / 2); };
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Interrupted));
    EXPECT_EQ(host.last_state(), TransferState::of(TransferState::Kind::Waiting));
    const std::uint64_t kept = fs::file_size(staging(id) / "0.part");
    EXPECT_GT(kept, 0u);
    // A range and not an exact number: a cut may lose bytes that were sent but had not reached the
    // part file.
    EXPECT_LE(kept, big_size / 2);
    // What waits in the data folder for the rest is the user's alone, each folder and the part on its own.
    for (const auto& folder : {staging(id), staging(id).parent_path(), staging(id).parent_path().parent_path()})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all) << folder;
    EXPECT_EQ(fs::status(staging(id) / "0.part").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);

    // Placed among the user's files, it has the mode the user's umask gives their own (a group-writable one here).
    const mode_t umask_before = ::umask(002);
    // The umask belongs to the whole process, so it is put back right after the attempt. With 002,
    // a file created as 0666 becomes 0664, the mode expected below.
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    ::umask(umask_before);
    // Proves the resume by counting: if 3,000,000 bytes were kept, the second stream carries the
    // preamble and the other 3,291,579.
    EXPECT_EQ(opener.streams.back()->bytes_written(0), preamble + (big_size - kept));
    EXPECT_EQ(read_file(receive_folder() / "big.bin"), sent_contents[0]);
    EXPECT_EQ(fs::status(receive_folder() / "big.bin").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                  fs::perms::others_read);
}

TEST_F(Exchange, CutReceiveLeavesAtMostTheReserveWindowAllocatedPastItsPartFile) {
    // Blocks allocated ahead of the writes must not make a resume look short of space: what a cut receive
    // leaves allocated past the part file's end stays within the free-space margin.
    static_assert(receive_reserve_bytes <= free_space_margin);
    // Three buffers longer than the reserve window, so after the early cut there is still a full
    // window of file left that could have been allocated ahead.
    const std::size_t size = receive_reserve_bytes + 3 * receive_buffer_bytes;
    prepare_files({{"large.bin", std::nullopt, std::string(size, 'v')}});
    const std::string id = "reserved-transfer-01";
    // Cut after a single buffer of data, when hardly anything is written but space ahead may
    // already be allocated.
    opener.prepare = [&](MemoryStreamControl& c) { c.cut_after(0, preamble_bytes(id) + receive_buffer_bytes); };
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Interrupted));
    struct stat info {};
    ASSERT_EQ(::stat((staging(id) / "0.part").c_str(), &info), 0);
    const auto kept = static_cast<std::uint64_t>(info.st_size);
    EXPECT_GT(kept, 0u);
    // st_size ends at the last byte written, while st_blocks also counts blocks allocated past it,
    // in units of 512 bytes whatever the file system's block size. A further 64 KiB is allowed on
    // top of the window.
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, kept + receive_reserve_bytes + 65'536);

    // The leftover allocation must not get in the way of the resume, nor show up in the size of
    // the finished file.
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    EXPECT_EQ(fs::file_size(receive_folder() / "large.bin"), size);
    EXPECT_EQ(part_file_digest(receive_folder() / "large.bin", size).value_or(""), files[0].blake3.value_or("-"));
}

TEST_F(Exchange, ALargeReceivedFileLeavesOnlyItsLastWindowInTheSystemsCache) {
    // The pages of what was written are given back once on the disk, so receiving a large file neither
    // fills the system's memory nor takes fresh memory for every page.
    struct statfs where {};
    ASSERT_EQ(::statfs(root.path().c_str(), &where), 0);
    if (where.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a folder in memory has no disk to give its pages to";
    // Larger than the bound checked below by two write-back windows less half a buffer, so a
    // receive that kept its pages cached would exceed it.
    const std::size_t size = receive_cached_bytes + 3 * receive_writeback_bytes + receive_buffer_bytes / 2;
    prepare_files({{"large.bin", std::nullopt, random_bytes(size, 12)}});
    auto job = make_job("streamed-transfer-01");
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    const fs::path saved = receive_folder() / "large.bin";
    // Measured before the digest is computed, because reading the file would fill the cache again.
    EXPECT_LE(cached_bytes(saved), receive_cached_bytes + receive_writeback_bytes + receive_buffer_bytes);
    // Read back only now, which brings its pages in again.
    EXPECT_EQ(part_file_digest(saved, size).value_or(""), files[0].blake3.value_or("-"));
}

// A full disk, found by the receiver's writes while the sender still writes (it learns of it from the stop) and
// once the sender wrote its last byte (from the answer).
struct DiskFullCase {
    std::string name;
    std::size_t size = 0;
};

class ExchangeOntoFullDisk : public Exchange, public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(ExchangeOntoFullDisk, FailsBothSidesWithNoSpace) {
    const std::size_t size = GetParam().size;
    prepare_files({{"large.bin", std::nullopt, random_bytes(size, 9)}});
    const std::string id = "disk-full-transfer-1";
    // The link is planted where the receiver will open its part file, so the error appears in the
    // middle of receiving and not in the free-space check before the answer.
    fs::create_directories(staging(id));
    fs::create_symlink("/dev/full", staging(id) / "0.part");  // every write fails with "no space"
    auto job = make_job(id);
    // The sender must learn the actual reason; a bare Interrupted would make it look worth
    // resuming.
    EXPECT_EQ(attempt(job), SendOutcome::failed(FailReason::of(FailReason::Kind::NoSpace)));
    EXPECT_EQ(host.last_state(), TransferState::failed(FailReason::of(FailReason::Kind::NoSpace)));
    EXPECT_FALSE(fs::exists(receive_folder() / "large.bin"));
    EXPECT_TRUE(host.timeline.empty());
    // What was received cannot be resumed and may be what filled the disk: it goes at once.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging(id))));
    EXPECT_FALSE(fs::exists(staging(id).parent_path()));
}

// The first size is several buffers more than receive_flushes_ahead, so the sender still has data
// to write when the failure shows; the second fits into half a buffer.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ExchangeOntoFullDisk,
    ::testing::Values(DiskFullCase{"sender_still_writing", (receive_flushes_ahead + 4) * receive_buffer_bytes},
                      DiskFullCase{"sender_done_writing", receive_buffer_bytes / 2}),
    [](const ::testing::TestParamInfo<DiskFullCase>& info) { return info.param.name; });

TEST_F(Exchange, FlippedByteFailsTheIntegrityCheckOnBothSides) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 3)}});
    const std::string id = "flipped-transfer-001";
    const std::uint64_t preamble = preamble_bytes(id);
    // Offset 1000 counts from the first byte of file data, so the frames stay readable and only
    // the content is wrong.
    opener.prepare = [&](MemoryStreamControl& c) { c.flip_byte(0, preamble + 1000); };
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::failed(FailReason::of(FailReason::Kind::Integrity)));
    EXPECT_EQ(host.last_state(), TransferState::failed(FailReason::of(FailReason::Kind::Integrity)));
    EXPECT_FALSE(fs::exists(receive_folder() / "big.bin"));
    EXPECT_TRUE(host.timeline.empty());
    // Unlike after a cut, nothing is kept: resuming from damaged bytes would fail the same check
    // again.
    EXPECT_FALSE(fs::exists(staging(id)));
    EXPECT_FALSE(fs::exists(staging(id).parent_path()));
}

// Received bytes are hashed as subtrees in pieces, apart from the file's last chunk: sizes where the pieces
// meet a buffer's end or that last chunk.
struct SizeCase {
    std::string name;
    std::size_t size = 0;
};

// Runs the plain transfer once per size; Done already means the digest matched, and the test
// compares the saved bytes as well.
class ExchangeSize : public Exchange, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ExchangeSize, LandsVerified) {
    prepare_files({{"edge.bin", std::nullopt, random_bytes(GetParam().size, 14)}});
    auto job = make_job("edge-size-transfer-01");
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    EXPECT_EQ(read_file(receive_folder() / "edge.bin"), sent_contents[0]);
}

// Sizes lie on a boundary or one step beside it: 1024 is a full chunk, 1025 leaves a last chunk of
// one byte, and 512 KiB is 512 chunks.
INSTANTIATE_TEST_SUITE_P(
    TreeEdges, ExchangeSize,
    ::testing::Values(SizeCase{"one_byte", 1}, SizeCase{"one_chunk", 1024}, SizeCase{"chunk_and_a_byte", 1025},
                      SizeCase{"one_piece", 512 * 1024}, SizeCase{"one_buffer", receive_buffer_bytes},
                      SizeCase{"buffer_and_a_byte", receive_buffer_bytes + 1},
                      SizeCase{"buffer_and_a_chunk", receive_buffer_bytes + 1024},
                      SizeCase{"two_buffers_less_a_byte", 2 * receive_buffer_bytes - 1}),
    [](const auto& info) { return info.param.name; });

struct FlipCase {
    std::string name;
    // Counted from the start of the file's data; the test adds the preamble to get the place in
    // the stream.
    std::uint64_t at = 0;  // in the file
};

class ExchangeFlip : public Exchange, public ::testing::WithParamInterface<FlipCase> {};

// Shows that no region escapes the hash: a single changed byte has to fail the transfer wherever
// it lies.
TEST_P(ExchangeFlip, FailsTheIntegrityCheck) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 15)}});
    const std::string id = "flipped-transfer-002";
    const std::uint64_t preamble = preamble_bytes(id);
    opener.prepare = [&](MemoryStreamControl& c) { c.flip_byte(0, preamble + GetParam().at); };
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::failed(FailReason::of(FailReason::Kind::Integrity)));
    EXPECT_FALSE(fs::exists(receive_folder() / "big.bin"));
}

// For big_size, (6,291,579 - 1) / 1024 * 1024 - 1 is 6,291,455, the last byte before the final
// partial chunk. The third case, 6,291,578, lies inside that chunk.
INSTANTIATE_TEST_SUITE_P(
    EveryPart, ExchangeFlip,
    ::testing::Values(FlipCase{"second_buffer", receive_buffer_bytes + 700'000},
                      FlipCase{"last_piece", (big_size - 1) / 1024 * 1024 - 1},
                      FlipCase{"last_byte", big_size - 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(Exchange, FilesThatCannotBeSavedKeepTheirVerifiedPartFilesForTheNextOffer) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 10)}});
    const std::string id = "unsaved-transfer-001";
    // The receive folder's place is taken by a plain file: finalising fails after every byte has arrived.
    write_file(receive_folder(), "in the way");
    auto job = make_job(id);
    // The sender sees a refusal, although every byte had arrived and only saving failed.
    EXPECT_EQ(attempt(job), SendOutcome::failed(FailReason::other("refused: INTERNAL")));
    EXPECT_EQ(host.last_state().kind, TransferState::Kind::Failed);
    // The failure lies with the folder and not with the data, so the verified part file stays, in
    // contrast to a failed integrity check.
    EXPECT_EQ(read_file(staging(id) / "0.part"), sent_contents[0]);

    fs::remove(receive_folder());
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    // Only the header and the offer travel the second time: the part file is complete, so the
    // transfer needs no file data.
    EXPECT_EQ(opener.streams.back()->bytes_written(0), preamble_bytes(id));
    EXPECT_EQ(read_file(receive_folder() / "big.bin"), sent_contents[0]);
}

TEST_F(Exchange, PauseThenResumeEndsDone) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 4)}});
    const std::string id = "paused-transfer-0001";
    // The pause is already set when the receiver gets its controls, so the first attempt pauses
    // without depending on timing.
    host.pause_on_register = true;
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Paused));
    EXPECT_EQ(host.last_state(), TransferState::of(TransferState::Kind::Paused));
    // A parked transfer remains with the node, so it must not be reported as ended as well.
    EXPECT_EQ(host.parked, std::vector<std::string>{id});
    EXPECT_TRUE(host.ended.empty());

    // Cleared before the retry, since register_transfer runs again for the new stream and would
    // pause that one too.
    host.pause_on_register = false;
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    EXPECT_EQ(read_file(receive_folder() / "big.bin"), sent_contents[0]);
}

// The receiver's end of a stream that gives its reader `limit` bytes in all, then calls `at_limit` and holds
// the next read until it is cancelled.
class HeldAfter final : public FileStream {
public:
    // The limit counts everything read from this end, so it has to include the header and offer
    // frames.
    HeldAfter(std::unique_ptr<FileStream> inner, std::uint64_t limit, std::function<void()> at_limit)
        : m_inner(std::move(inner)), m_left(limit), m_at_limit(std::move(at_limit)) {}

    awaitable<std::expected<void, StreamError>> write(std::span<const std::uint8_t> bytes) override {
        auto writing = m_inner->write(bytes);
        co_return co_await std::move(writing);
    }
    std::expected<void, StreamError> finish() override { return m_inner->finish(); }
    void reset(std::uint64_t code) override { m_inner->reset(code); }
    awaitable<std::expected<void, StreamError>> wait_received() override {
        auto waiting = m_inner->wait_received();
        co_return co_await std::move(waiting);
    }
    void stop(std::uint64_t code) override { m_inner->stop(code); }
    awaitable<std::expected<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer) override {
        // Checked at the start of a read, so the callback fires when the reader comes back for
        // more, after it has taken the last allowed byte.
        if (m_left == 0) {
            m_at_limit();
            // Nobody holds this token to cancel it, so the wait ends only when the reading
            // coroutine itself is cancelled from outside.
            const runtime::CancellationToken never;
            auto holding = never.cancelled();
            co_await std::move(holding);
            co_return std::unexpected(StreamError{StreamError::Kind::Closed, 0, "held"});
        }
        // Cuts the request to what is left: with 77 bytes remaining, a larger buffer receives at
        // most 77.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_left));
        auto reading = m_inner->read_some(buffer.first(n));
        auto got = co_await std::move(reading);
        // Counts the bytes that really came, because a read may return fewer than asked; a failed
        // read uses up nothing.
        if (got) m_left -= *got;
        co_return got;
    }

private:
    std::unique_ptr<FileStream> m_inner;
    std::uint64_t m_left;
    std::function<void()> m_at_limit;
};

TEST_F(Exchange, PauseWhileAReadWaitsKeepsEveryByteTakenAndTheResumeSendsOnlyTheRest) {
    // Paused partway into a receive buffer while the receiver waits for more: the bytes it already took from
    // the stream are the part file's, so the next attempt starts after them.
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 13)}});
    const std::string id = "held-pause-transfer1";
    // One full buffer, a third of the next and 77 more bytes, so the pause falls inside a buffer
    // that is only partly filled.
    const std::uint64_t taken = receive_buffer_bytes + receive_buffer_bytes / 3 + 77;
    opener.wrap_receiving = [&](std::unique_ptr<FileStream> end) -> std::unique_ptr<FileStream> {
        return std::make_unique<HeldAfter>(std::move(end), preamble_bytes(id) + taken, [this] {
            // The hook runs on a worker while the test thread is inside attempt(), so the lock is
            // needed. The last entry is the transfer being received.
            std::lock_guard lock(host.mutex);
            host.live.back()->pause.send(true);
        });
    };
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Paused));
    EXPECT_EQ(host.last_state(), TransferState::of(TransferState::Kind::Paused));
    // An exact size, where the cut test allows a range: a pause may not drop bytes the receiver
    // has already taken, or the sender's next offset would be wrong.
    EXPECT_EQ(fs::file_size(staging(id) / "0.part"), taken);

    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    EXPECT_EQ(opener.streams.back()->bytes_written(0), preamble_bytes(id) + (big_size - taken));
    EXPECT_EQ(read_file(receive_folder() / "big.bin"), sent_contents[0]);
}

TEST_F(Exchange, PauseBeyondWhatThePhoneMayParkEndsWaiting) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 11)}});
    const std::string id = "unparked-transfer-01";
    host.pause_on_register = true;
    // The host refuses to park, so the pause has to be turned into an ended transfer that can be
    // offered again.
    host.parking_allowed = false;
    auto job = make_job(id);
    // The two sides differ here: the sender is told of the pause, while the receiving host shows
    // Waiting.
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Paused));
    EXPECT_EQ(host.last_state(), TransferState::of(TransferState::Kind::Waiting));
    EXPECT_TRUE(host.parked.empty());
    EXPECT_EQ(host.ended, std::vector<std::string>{id});
    // The bytes are kept for the phone's next offer.
    EXPECT_TRUE(fs::exists(staging(id) / "0.part"));
}

struct CancelCase {
    std::string name;
    // Chooses whose token the hook cancels; both choices must lead to the same end on both sides.
    bool by_receiver = false;
};

class ExchangeCancel : public Exchange, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ExchangeCancel, EndsCancelledWithTheStagingRemoved) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 5)}});
    const std::string id = "cancelled-transfer-1";
    // Cancels during registration, before the receiver has its controls, so the test does not
    // depend on how far the data has come.
    host.on_register = [this](FakeHost::Entry& entry) {
        if (GetParam().by_receiver) {
            entry.token.cancel();
        } else {
            sender_token.cancel();
        }
    };
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Cancelled));
    EXPECT_EQ(host.last_state(), TransferState::of(TransferState::Kind::Cancelled));
    // A cancelled transfer is not meant to be resumed, so its staging goes, unlike after a pause
    // or a cut.
    EXPECT_FALSE(fs::exists(staging(id)));
    EXPECT_FALSE(fs::exists(staging(id).parent_path()));
    EXPECT_FALSE(fs::exists(receive_folder() / "big.bin"));
}

INSTANTIATE_TEST_SUITE_P(EitherSide, ExchangeCancel,
                         ::testing::Values(CancelCase{"by_sender", false}, CancelCase{"by_receiver", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Exchange, RepeatedOfferOfAFinishedTransferIsDoneWithoutASecondCopy) {
    prepare_files({{"a.txt", std::nullopt, "first"}});
    const std::string id = "finished-transfer-01";
    auto job = make_job(id);
    // The slots remember this id as finished for the phone, which is what lets the second offer be
    // answered as done.
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    // The sender missed "files.done" and offers again.
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    EXPECT_TRUE(fs::exists(receive_folder() / "a.txt"));
    EXPECT_FALSE(fs::exists(receive_folder() / "a (2).txt"));
    // The repeated offer must not add a second line to the timeline either.
    EXPECT_EQ(host.timeline.size(), 1u);
}

TEST_F(Exchange, CompletePartFileIsAnsweredAtOnceAndNotSentAgain) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 6)}});
    const std::string id = "complete-transfer-01";
    // Plants a part file with the right size and content, as an earlier attempt would leave it if
    // it stopped just before finishing.
    write_file(staging(id) / "0.part", sent_contents[0]);
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    EXPECT_EQ(opener.streams.back()->bytes_written(0), preamble_bytes(id));
    EXPECT_EQ(read_file(receive_folder() / "big.bin"), sent_contents[0]);
}

TEST_F(Exchange, WrongCompletePartFileIsSentAgainOnTheNextAttempt) {
    prepare_files({{"big.bin", std::nullopt, random_bytes(big_size, 7)}});
    const std::string id = "wrong-part-transfer1";
    // Same size but another seed, so by its length alone the part file looks complete.
    write_file(staging(id) / "0.part", random_bytes(big_size, 8));
    auto job = make_job(id);
    // The answer took the part file as complete; its check after the answer sends the sender back.
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Interrupted));
    EXPECT_EQ(host.last_state(), TransferState::of(TransferState::Kind::Waiting));
    EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
    // The full size is sent, which shows that the wrong part file was thrown away and not
    // continued.
    EXPECT_EQ(opener.streams.back()->bytes_written(0), preamble_bytes(id) + big_size);
    EXPECT_EQ(read_file(receive_folder() / "big.bin"), sent_contents[0]);
}

// The switches describe the receiving host, `recording` the offer, and `expected` is what the
// sender must report.
struct RefusalCase {
    std::string name;
    std::string id;
    bool recording = false;
    bool recorder = true;
    bool files_on = true;
    bool recordings_on = true;
    SendOutcome expected;
};

class ExchangeRefusal : public Exchange, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ExchangeRefusal, RefusesBeforeAnyJob) {
    const RefusalCase& c = GetParam();
    prepare_files({{"memo.m4a", std::nullopt, "x"}});
    host.recorder = c.recorder;
    host.files_on = c.files_on;
    host.recordings_on = c.recordings_on;
    auto job = make_job(c.id, c.recording);
    EXPECT_EQ(attempt(job), c.expected);
    // No update and no live entry: the refusal came before register_transfer, so the user sees no
    // trace of it.
    EXPECT_TRUE(host.recorded.updates().empty());
    EXPECT_TRUE(host.live.empty());
}

// The fourth case fails two checks at once, a missing recorder and the switched-off toggle;
// UNSUPPORTED shows that the capability is looked at first. "short-id" is refused for its form,
// with everything switched on.
INSTANTIATE_TEST_SUITE_P(
    Checks, ExchangeRefusal,
    ::testing::Values(
        RefusalCase{"files_off", "refused-transfer-001", false, true, false, true,
                    SendOutcome::failed(FailReason::of(FailReason::Kind::Denied))},
        RefusalCase{"recording_without_recorder", "refused-transfer-002", true, false, true, true,
                    SendOutcome::failed(FailReason::other("refused: UNSUPPORTED"))},
        RefusalCase{"recordings_off", "refused-transfer-003", true, true, true, false,
                    SendOutcome::failed(FailReason::of(FailReason::Kind::Denied))},
        RefusalCase{"recording_checks_capability_first", "refused-transfer-004", true, false, true, false,
                    SendOutcome::failed(FailReason::other("refused: UNSUPPORTED"))},
        RefusalCase{"invalid_id", "short-id", false, true, true, true,
                    SendOutcome::failed(FailReason::other("refused: BAD_MESSAGE"))}),
    [](const auto& info) { return info.param.name; });

// The last check before the answer: an offer larger than the free space (plus the 64 MiB margin) of the staging
// volume is refused before any job, and leaves no staging folder that it made.
TEST_F(Exchange, OfferLargerThanTheFreeSpaceIsRefusedWithoutLeavingAFolder) {
    // The logger lives in a registry shared by the whole process, so it is created only if nobody
    // has registered it yet; registering a name twice throws.
    auto logger = spdlog::get("vellumtide_core::transfer");
    if (!logger) {
        logger = std::make_shared<spdlog::logger>("vellumtide_core::transfer");
        spdlog::register_logger(logger);
    }
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // Level and text only, so the captured line can be compared exactly without a timestamp.
    sink->set_pattern("%l %v");
    logger->sinks().push_back(sink);

    prepare_files({{"huge.bin", std::nullopt, "x"}});
    const std::uint64_t declared = std::uint64_t{1} << 60;  // no disk holds an exbibyte
    // Only the offer claims the huge size; the file on disk still holds one byte. The digest is
    // dropped because it belongs to that real content.
    files[0].size = declared;
    files[0].blake3.reset();
    const std::string id = "too-large-transfer-1";
    auto job = make_job(id);
    EXPECT_EQ(attempt(job), SendOutcome::failed(FailReason::of(FailReason::Kind::NoSpace)));
    // Removed right after the attempt, which has waited for the receiver, so other tests do not
    // log into this sink.
    logger->sinks().pop_back();

    EXPECT_TRUE(host.recorded.updates().empty());
    EXPECT_TRUE(host.live.empty());
    // The sender stopped after the offer and wrote no file data.
    EXPECT_EQ(opener.streams.back()->bytes_written(0), preamble_bytes(id));
    EXPECT_FALSE(fs::exists(staging(id)));
    EXPECT_FALSE(fs::exists(staging(id).parent_path()));
    EXPECT_EQ(sink->last_formatted(),
              std::vector<std::string>{"warning not enough space for incoming files bytes=" + std::to_string(declared) + "\n"});

    // Part files of an earlier attempt are left for a later offer.
    write_file(staging(id) / "0.part", "x");
    EXPECT_EQ(attempt(job), SendOutcome::failed(FailReason::of(FailReason::Kind::NoSpace)));
    // The refusal removes only a folder it made itself, so the planted part file survives
    // unchanged.
    EXPECT_EQ(read_file(staging(id) / "0.part"), "x");
}

TEST_F(Exchange, PhotoMarkAndHiddenIdShapeTheTimeline) {
    prepare_files({{"IMG_1.jpg", std::nullopt, "photo"}});
    // The mark has to be there before the offer, and for the same phone and id, to turn the
    // entry's kind from "file" into "photo".
    add_photo_mark(phone, "photo-transfer-00001");
    auto photo = make_job("photo-transfer-00001");
    EXPECT_EQ(attempt(photo), SendOutcome::of(SendOutcome::Kind::Done));
    ASSERT_EQ(host.timeline.size(), 1u);
    EXPECT_EQ(host.timeline[0].kind, "photo");
    EXPECT_EQ(host.timeline[0].detail, "Photo");

    add_hidden_id("hidden-transfer-0001");
    auto hidden = make_job("hidden-transfer-0001");
    EXPECT_EQ(attempt(hidden), SendOutcome::of(SendOutcome::Kind::Done));
    // The count stays at one: a hidden transfer is saved like any other but adds no timeline
    // entry.
    EXPECT_EQ(host.timeline.size(), 1u);
    // The name was taken by the first transfer, so the second file gets a number in front of its
    // extension.
    EXPECT_TRUE(fs::exists(receive_folder() / "IMG_1 (2).jpg"));
}

// A phone's third transfer at once waits for a turn (without an answer, so nothing is held for it) and goes on
// when one of the two before it ends; another phone's transfer is not held back.
TEST(ReceiveTurns, AThirdTransferOfAPhoneWaitsForATurnAndThenGoesOn) {
    TempFolder root;
    // One worker: a receive that is not held back answers before a later one does.
    auto rt = runtime::Runtime::start({.worker_threads = 1, .blocking_threads = 2}).value();
    FakeHost host;
    ReceiveSlots slots;
    const fs::path downloads = root.path() / "Downloads";
    ReceiveContext context{host, slots, *rt, runtime::steady_clock(), root.path() / "pc-data", downloads};

    // The phone's side of one transfer, driven by hand so that the test decides when each offer,
    // answer and data write happens.
    struct Incoming {
        std::string id;
        std::unique_ptr<FileStream> phone_end;
        std::shared_ptr<MemoryStreamControl> control;
        std::future<void> receiver;
    };
    // Starts the receiver and writes just the offer. There is no header frame, because
    // receive_offer is called directly and not through a router that would read one.
    auto offer = [&](const DeviceId& sender, std::string id) {
        MemoryStreamPair pair = make_memory_stream();
        Incoming in{id, std::move(pair.ends[0]), pair.control,
                    boost::asio::co_spawn(rt->executor(), receive_offer(context, sender, std::move(pair.ends[1])),
                                          boost::asio::use_future)};
        FilesOffer files_offer;
        files_offer.id = id;
        // Five bytes, matching "12345" in send_data; the digest is left out of the offer.
        files_offer.files.push_back(OfferFile{id + ".txt", 5, std::nullopt, std::nullopt});
        EXPECT_TRUE(rt->block_on(write_message(*in.phone_end, offer_message(files_offer))));
        return in;
    };
    // Reads one frame and returns its type, so call it once per expected answer. A timeout, a
    // failed read and a stream without a frame all become "no answer".
    auto answer = [&](Incoming& in) -> std::string {
        auto frame = rt->block_on(runtime::with_timeout(runtime::steady_clock(), wait_limit, read_frame(*in.phone_end)));
        if (!frame || !*frame || !**frame) return "no answer";
        auto message = Message::decode(***frame);
        return message ? message->t : "not a message";
    };
    // Expects the accept answer to have been read already, since the next frame it reads has to be
    // the done message. Waiting for the receiver ensures that its turn is over.
    auto send_data = [&](Incoming& in) {
        const std::string data = "12345";
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        EXPECT_TRUE(rt->block_on(in.phone_end->write(bytes)).has_value());
        EXPECT_TRUE(in.phone_end->finish().has_value());
        EXPECT_EQ(answer(in), type_done) << in.id;
        ASSERT_EQ(in.receiver.wait_for(wait_limit), std::future_status::ready);
    };

    Incoming first = offer(phone, "turn-transfer-first1");
    EXPECT_EQ(answer(first), type_accept);
    Incoming second = offer(phone, "turn-transfer-second");
    EXPECT_EQ(answer(second), type_accept);
    Incoming third = offer(phone, "turn-transfer-third1");
    Incoming elsewhere = offer(other_phone, "turn-transfer-other1");
    EXPECT_EQ(answer(elsewhere), type_accept);
    // Direction 1 is what the receiver writes. The other phone offered later and already has its
    // answer, so zero bytes here means the third transfer is held back and not just slow.
    EXPECT_EQ(third.control->bytes_written(1), 0u);

    send_data(first);
    // The first transfer has ended while the second still runs, so a single freed turn is enough
    // for the third.
    EXPECT_EQ(answer(third), type_accept);
    send_data(second);
    send_data(third);
    send_data(elsewhere);
    for (const char* id : {"turn-transfer-first1", "turn-transfer-second", "turn-transfer-third1",
                           "turn-transfer-other1"}) {
        EXPECT_EQ(read_file(downloads / (std::string(id) + ".txt")), "12345") << id;
    }
}

// What a phone finished is remembered for its repeated offers, but only its most recent transfers, and nothing
// once it is forgotten.
TEST(ReceiveSlots, RemembersOnlyAPhonesRecentFinishedTransfers) {
    ReceiveSlots slots;
    // Adding 10,000 keeps the ids equally long for small n: n = 1 gives "finished-transfer-10001".
    auto id_of = [](std::size_t n) { return "finished-transfer-" + std::to_string(10000 + n); };
    // The loop includes the limit itself and so marks one id more than is remembered, which pushes
    // out exactly the first.
    for (std::size_t n = 0; n <= finished_per_phone; ++n) slots.mark_finished(phone, id_of(n));
    slots.mark_finished(other_phone, id_of(0));
    EXPECT_FALSE(slots.finished(phone, id_of(0)));
    EXPECT_TRUE(slots.finished(phone, id_of(1)));
    EXPECT_TRUE(slots.finished(phone, id_of(finished_per_phone)));
    // The other phone's id 0 survives although the first phone lost its own, so the limit is
    // counted per phone.
    EXPECT_TRUE(slots.finished(other_phone, id_of(0)));
    // Marking one again does not push an older one out.
    slots.mark_finished(phone, id_of(finished_per_phone));
    EXPECT_TRUE(slots.finished(phone, id_of(1)));

    // Drops what is remembered for this phone alone; the other one's record remains.
    slots.forget(phone);
    EXPECT_FALSE(slots.finished(phone, id_of(finished_per_phone)));
    EXPECT_TRUE(slots.finished(other_phone, id_of(0)));
}

// A phone names the transfer that brings the photos it was asked for: what it names is kept per phone, a few at a
// time, and only until its session ends.
TEST_F(Exchange, PhotoMarksAreThePhonesOwnAndBounded) {
    // Runs a complete transfer under the given id and returns the kind of the newest timeline
    // entry, so each call needs an id that has not been used before.
    const auto received_kind = [&](const std::string& id) {
        prepare_files({{"IMG.jpg", std::nullopt, "photo"}});
        auto job = make_job(id);
        EXPECT_EQ(attempt(job), SendOutcome::of(SendOutcome::Kind::Done));
        return host.timeline.empty() ? std::string("none") : host.timeline.back().kind;
    };

    add_photo_mark(other_phone, "photo-of-other-0001");
    EXPECT_EQ(received_kind("photo-of-other-0001"), "file") << "another phone's mark counted";

    add_photo_mark(phone, "photo-oldest-000001");
    // Together with the mark above this makes one more than the limit, so the oldest has to give
    // way and the newest stays.
    for (std::size_t i = 0; i < max_photo_marks_per_sender; ++i) {
        add_photo_mark(phone, "photo-later-" + std::to_string(1'000'000 + i));
    }
    EXPECT_EQ(received_kind("photo-oldest-000001"), "file") << "the oldest mark was kept past the limit";
    EXPECT_EQ(received_kind("photo-later-" + std::to_string(1'000'000 + max_photo_marks_per_sender - 1)), "photo");

    add_photo_mark(phone, "photo-forgotten-001");
    forget_photo_marks(phone);
    EXPECT_EQ(received_kind("photo-forgotten-001"), "file") << "a mark outlived the phone's session";
    // Marks are kept outside the fixture, and the other phone's was never matched by a transfer of
    // its own; without this it could reach later tests.
    forget_photo_marks(other_phone);
}

TEST(ReceiveSlots, AnOfferFromAnotherDeviceDoesNotEndARunningReceive) {
    auto rt = runtime::Runtime::start({.worker_threads = 1, .blocking_threads = 1}).value();
    ReceiveSlots slots;
    const std::string id = "colliding-id-000001";
    // Holds the slot from here until it is dropped near the end, playing a receive that is still
    // running.
    auto first = rt->block_on(slots.claim(phone, id));
    auto other = boost::asio::co_spawn(rt->executor(), slots.claim(other_phone, id), boost::asio::use_future);
    // Not held back behind the other device's receive, and that receive goes on.
    ASSERT_EQ(other.wait_for(wait_limit), std::future_status::ready);
    // Same id but another device, so the running receive must not be told to stop.
    EXPECT_FALSE(first.token().is_cancelled());
    // The same device offering again does take over.
    auto newer = boost::asio::co_spawn(rt->executor(), slots.claim(phone, id), boost::asio::use_future);
    // The older claim's token fires at once; the newer one gets its turn only when the older is dropped.
    auto fired = [](runtime::CancellationToken token) -> awaitable<bool> {
        co_await token.cancelled();
        co_return true;
    };
    // A timeout becomes false, so a token that is never cancelled fails the test instead of
    // blocking it.
    EXPECT_TRUE(rt->block_on(runtime::with_timeout(runtime::steady_clock(), wait_limit, fired(first.token()))).value_or(false));
    // A short wait is enough to see that the newer claim is still queued: being cancelled does not
    // free the slot, only dropping the old claim does.
    EXPECT_EQ(newer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    { auto released = std::move(first); }
    ASSERT_EQ(newer.wait_for(wait_limit), std::future_status::ready);
    // The takeover cancels the older claim alone; the one that now holds the slot starts with a
    // live token.
    EXPECT_FALSE(newer.get().token().is_cancelled());
}

}  // namespace
}  // namespace vellumtide::core::transfer
