#include "vellumtide/core/transfer/receiver.hpp"

#include "transfer/log.hpp"
#include "transfer/race.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "transfer/names.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/runtime/oneshot.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vellumtide::core::transfer {

namespace fs = std::filesystem;
namespace runtime = platform::runtime;
using detail::Step;
using protocol::DeviceId;
using protocol::ErrorCode;
using protocol::Message;

// --- receive slots ----------------------------------------------------------------------------------

struct ReceiveSlots::Slot {
    runtime::AsyncMutex turn;
    runtime::CancellationToken token;
};

ReceiveSlots::Claim::Claim(ReceiveSlots& owner, Key key, std::shared_ptr<Slot> slot, runtime::CancellationToken token)
    : m_owner(&owner), m_key(std::move(key)), m_slot(std::move(slot)), m_token(std::move(token)) {}

ReceiveSlots::Claim::Claim(Claim&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)),
      m_key(std::move(other.m_key)),
      m_slot(std::move(other.m_slot)),
      m_token(other.m_token),
      m_turn(std::move(other.m_turn)) {}

ReceiveSlots::Claim::~Claim() {
    if (m_owner == nullptr) return;
    m_turn.reset();
    m_owner->release(m_key, m_slot);
}

boost::asio::awaitable<ReceiveSlots::Claim> ReceiveSlots::claim(const DeviceId& peer, std::string id) {
    Key key{peer, std::move(id)};
    std::shared_ptr<Slot> slot;
    runtime::CancellationToken token;
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_slots[key];
        if (!entry) entry = std::make_shared<Slot>();
        entry->token.cancel();  // a running receive of this key ends as waiting
        entry->token = runtime::CancellationToken();
        slot = entry;
        token = entry->token;
    }
    Claim claim(*this, key, slot, token);
    auto turn = co_await slot->turn.lock();
    if (turn) claim.m_turn.emplace(std::move(*turn));
    co_return claim;
}

void ReceiveSlots::release(const Key& key, const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(key);
    // The map's handle and this claim's: nobody newer holds or waits for the slot.
    if (it != m_slots.end() && it->second == slot && slot.use_count() <= 2) m_slots.erase(it);
}

boost::asio::awaitable<std::optional<runtime::SemaphorePermit>> ReceiveSlots::take_turn(const DeviceId& peer) {
    std::shared_ptr<runtime::Semaphore> turns;
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_turns[peer];
        if (!entry) entry = std::make_shared<runtime::Semaphore>(receives_per_phone);
        turns = entry;
    }
    auto acquiring = turns->acquire();
    auto permit = co_await std::move(acquiring);
    if (!permit) co_return std::nullopt;
    co_return std::move(*permit);
}

bool ReceiveSlots::finished(const DeviceId& peer, std::string_view id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_finished.find(peer);
    return it != m_finished.end() && std::find(it->second.begin(), it->second.end(), id) != it->second.end();
}

void ReceiveSlots::mark_finished(const DeviceId& peer, std::string_view id) {
    std::lock_guard lock(m_mutex);
    auto& ids = m_finished[peer];
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    ids.emplace_back(id);
    // A sender that missed "files.done" offers again within seconds: the oldest are no longer asked for.
    if (ids.size() > finished_per_phone) ids.pop_front();
}

void ReceiveSlots::forget(const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_finished.erase(peer);
    m_turns.erase(peer);  // receives still under way keep theirs through their permits
}

// --- timeline marks ---------------------------------------------------------------------------------

namespace {

/// Oldest first.
struct HiddenIds {
    std::mutex mutex;
    std::deque<std::string> ids;

    void add(std::string_view id) {
        // What names a backup's transfer came from the phone: only a transfer id is kept, and only a few of them.
        if (!protocol::messages::is_valid_transfer_id(id)) return;
        std::lock_guard lock(mutex);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
        if (ids.size() == max_hidden_transfers) ids.pop_front();
        ids.emplace_back(id);
    }
    bool take(std::string_view id) {
        std::lock_guard lock(mutex);
        const auto found = std::find(ids.begin(), ids.end(), id);
        if (found == ids.end()) return false;
        ids.erase(found);
        return true;
    }
    bool has(std::string_view id) {
        std::lock_guard lock(mutex);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

/// Per sender, oldest first.
struct PhotoMarks {
    std::mutex mutex;
    std::map<DeviceId, std::deque<std::string>> ids;

    void add(const DeviceId& sender, std::string_view id) {
        // The text comes from the phone: only what can name one of its transfers is kept, and only a few of them.
        if (!protocol::messages::is_valid_transfer_id(id)) return;
        std::lock_guard lock(mutex);
        auto& marks = ids[sender];
        if (std::find(marks.begin(), marks.end(), id) != marks.end()) return;
        if (marks.size() == max_photo_marks_per_sender) marks.pop_front();
        marks.emplace_back(id);
    }
    bool take(const DeviceId& sender, std::string_view id) {
        std::lock_guard lock(mutex);
        auto found = ids.find(sender);
        if (found == ids.end()) return false;
        auto& marks = found->second;
        const auto mark = std::find(marks.begin(), marks.end(), id);
        if (mark == marks.end()) return false;
        marks.erase(mark);
        if (marks.empty()) ids.erase(found);
        return true;
    }
    void forget(const DeviceId& sender) {
        std::lock_guard lock(mutex);
        ids.erase(sender);
    }
    bool has(const DeviceId& sender, std::string_view id) {
        std::lock_guard lock(mutex);
        const auto found = ids.find(sender);
        return found != ids.end() && std::find(found->second.begin(), found->second.end(), id) != found->second.end();
    }
};

PhotoMarks& photo_marks() {
    static PhotoMarks marks;
    return marks;
}

HiddenIds& hidden_ids() {
    static HiddenIds set;
    return set;
}

/// Held while a finished transfer's marks are read and its entry recorded, and while a reply's fix-up looks for
/// that entry and else marks it: each sees all of the other or none of it. Taken before the store's own lock.
std::mutex& timeline_turn() {
    static std::mutex turn;
    return turn;
}

}  // namespace

void add_photo_mark(const DeviceId& sender, std::string_view id) { photo_marks().add(sender, id); }
void forget_photo_marks(const DeviceId& sender) { photo_marks().forget(sender); }
bool has_photo_mark(const DeviceId& sender, std::string_view id) { return photo_marks().has(sender, id); }
void add_hidden_id(std::string_view id) { hidden_ids().add(id); }
bool has_hidden_id(std::string_view id) { return hidden_ids().has(id); }

bool mark_as_photos(store::Store& store, const DeviceId& sender, std::string_view id) {
    // No transfer of another form is ever received, so there is nothing to fix or wait for.
    if (!protocol::messages::is_valid_transfer_id(id)) return false;
    std::lock_guard turn(timeline_turn());
    const auto changed =
        store.retype_received_by_ref(id, sender, store::TimelineKind::File, store::TimelineKind::Photo);
    if (changed && *changed > 0) return true;
    photo_marks().add(sender, id);
    return false;
}

bool hide_from_timeline(store::Store& store, const DeviceId& sender, std::string_view id) {
    if (!protocol::messages::is_valid_transfer_id(id)) return false;
    std::lock_guard turn(timeline_turn());
    hidden_ids().add(id);
    const auto deleted = store.delete_received_by_ref(id, sender);
    if (!deleted || *deleted == 0) return false;
    (void)hidden_ids().take(id);
    return true;
}

fs::path staging_folder(const fs::path& data_dir, const DeviceId& sender, std::string_view id) {
    return data_dir / "incoming" / sender.to_string() / std::string(id);
}

// --- receiving ----------------------------------------------------------------------------------------

namespace {

constexpr std::chrono::seconds offer_limit{30};
constexpr std::chrono::seconds done_read_limit{2};

std::string kind_text(const std::error_code& ec) { return ec.message(); }

boost::asio::awaitable<void> reply_error(FileStream& stream, ErrorCode code, std::string_view text) {
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    const Message reply = Message::error(code, text);
    auto writing = write_message(stream, reply);
    (void)co_await std::move(writing);
    (void)stream.finish();
}

struct Outcome {
    enum class Kind { Received, Waiting, Paused, Cancelled, Failed };
    Kind kind = Kind::Waiting;
    FailReason reason;
    /// A failure after which the part files are complete and verified, so that a later offer of the id resumes
    /// from them without a byte sent again. Other failures leave nothing worth resuming.
    bool parts_complete = false;
    static Outcome of(Kind kind) { return Outcome{kind, {}, false}; }
    static Outcome failed(FailReason reason) { return Outcome{Kind::Failed, std::move(reason), false}; }
};

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::error_code(errno, std::generic_category());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

// A file system in memory: its blocks are pages, which the writes that fill them allocate.
bool in_memory(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    return info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC;
}

// What the write tasks of one file share with its write-out tasks. Writes touch the first part on their
// strand only, write-outs `sent_to_disk` on theirs; `released` is advanced by both.
struct PartWrites {
    PartWrites(int part_fd, std::uint64_t size, std::uint64_t offset)
        : fd(part_fd), out_fd(::fcntl(part_fd, F_DUPFD_CLOEXEC, 0)), end(size), begun(offset), written(offset),
          reserved(in_memory(part_fd) ? size : offset), posted(offset), sent_to_disk(offset), released(offset) {}
    PartWrites(const PartWrites&) = delete;
    PartWrites& operator=(const PartWrites&) = delete;
    ~PartWrites() {
        if (out_fd >= 0) ::close(out_fd);
    }

    int fd = -1;
    // The write-outs' own handle of the part file: they may still run once the receive has closed its own.
    // Without one (no descriptor left), the writes write out behind themselves as they go.
    int out_fd = -1;
    std::uint64_t end = 0;       // the file's full size
    std::uint64_t begun = 0;     // the part file's size when this receive began
    std::uint64_t written = 0;   // the part file's size
    std::uint64_t reserved = 0;  // blocks are allocated up to here, or need no allocating ahead
    std::uint64_t posted = 0;    // write-out was asked for up to here
    std::error_code failure;     // the first failed write: the writes queued after it must not leave a gap
    std::uint64_t sent_to_disk = 0;          // writing out to the disk was started up to here
    std::atomic<std::uint64_t> released{0};  // the cached pages up to here were written out and given back
};

// Blocks are allocated a window ahead of the writes: appending into allocated blocks costs the file system
// far less than allocating them write by write, and a receive that stops early leaves at most a window
// allocated past the part file's end, which the free-space margin covers. The file's size is untouched.
// Each write tops the window up by its own size, and the window grows to its full size over a receive's
// first writes: where allocating costs as much as writing, a whole window at once held the writes up for
// several buffers' time, and the reads behind them. A file system in memory is never reserved on: there is no
// placement to gain, and its pages allocated ahead cost a fifth more than those the writes allocate themselves.
void reserve_ahead(PartWrites& file, std::uint64_t n) {
    const std::uint64_t ahead = std::min(receive_reserve_bytes, file.written + n - file.begun);
    const std::uint64_t to = std::min(file.end, file.written + n + ahead);
    if (to <= file.reserved) return;
    const std::uint64_t from = std::max(file.reserved, file.written);
    if (::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0) {
        file.reserved = to;
    } else {
        file.reserved = file.end;  // not supported here, or no room: plain writes, which report any failure
    }
}

// Waits until the bytes before `to` are on the disk and gives their cached pages back.
void release_to(PartWrites& file, int fd, std::uint64_t to) {
    const std::uint64_t from = file.released.load();
    if (to <= from) return;
    const auto length = static_cast<off_t>(to - from);
    ::sync_file_range(fd, static_cast<off_t>(from), length,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd, static_cast<off_t>(from), length, POSIX_FADV_DONTNEED);
    std::uint64_t seen = from;
    while (seen < to && !file.released.compare_exchange_weak(seen, to)) {
    }
}

// A received file streams through the page cache instead of filling it: what was written goes out to the
// disk as it arrives, and the pages a window behind are given back once they are on the disk. Fresh memory
// for every cached page of a large file cost more than the network (on a virtual machine, many times the
// copy itself); given-back pages are what the next writes take. Only advice: a file system without it
// keeps writing through its cache as before. On the write-out strand: the writes go on while it waits for
// the disk.
void write_out(PartWrites& file, int fd, std::uint64_t to) {
    if (to > file.sent_to_disk) {
        ::sync_file_range(fd, static_cast<off_t>(file.sent_to_disk), static_cast<off_t>(to - file.sent_to_disk),
                          SYNC_FILE_RANGE_WRITE);
        file.sent_to_disk = to;
    }
    if (file.sent_to_disk - file.released.load() < receive_writeback_bytes + receive_cached_bytes) return;
    release_to(file, fd, file.sent_to_disk - receive_cached_bytes);
}

// A write that finds this much of the file not given back yet waits for the disk itself rather than leave
// it to the write-outs: a disk slower than the network then holds the receive back, and the cache stays bounded.
constexpr std::uint64_t receive_unreleased_bytes = receive_cached_bytes + 4 * receive_writeback_bytes;

// On the write strand. Returns the end to write out to, once a step's worth was written since the last.
std::optional<std::uint64_t> write_part(PartWrites& file, std::span<const std::uint8_t> bytes) {
    if (file.failure) return std::nullopt;
    reserve_ahead(file, bytes.size());
    file.failure = write_all(file.fd, bytes);
    if (file.failure) return std::nullopt;
    file.written += bytes.size();
    if (file.out_fd < 0) {
        write_out(file, file.fd, file.written);
        return std::nullopt;
    }
    if (file.written - file.released.load() >= receive_unreleased_bytes) {
        release_to(file, file.fd, file.written - receive_cached_bytes);
    }
    if (file.written - file.posted < receive_writeback_bytes) return std::nullopt;
    file.posted = file.written;
    return file.written;
}

// A buffer that arriving bytes fill and a flush writes out. Allocated once per receive and reused: its
// bytes are only ever overwritten by what arrives, never cleared first.
struct ReceiveBuffer {
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique_for_overwrite<std::uint8_t[]>(receive_buffer_bytes);
    std::size_t size = 0;

    [[nodiscard]] std::span<const std::uint8_t> filled() const { return {bytes.get(), size}; }
    [[nodiscard]] std::span<std::uint8_t> room() { return {bytes.get() + size, receive_buffer_bytes - size}; }
};

// The whole chunks of a received buffer are hashed as subtrees on several threads of the blocking pool and
// appended in stream order by the hash strand: one thread hashes under 1 GB/s, less than a fast link
// delivers, and a receive whose hashes fall behind stops reading. A subtree never holds the file's last byte
// (the last chunk may be the root), and once bytes are fed one by one, as after a resumed file's prefix, the
// rest of the file is fed the same way.
constexpr std::size_t receive_hash_piece_bytes = 524'288;
// Two threads hash well above what the network delivers; more would take processors from the threads that
// move the bytes. The second joins a buffer's hash only while the next buffer already waits behind it: a
// link slower than one thread hashes leaves that processor to the threads that move the bytes.
constexpr unsigned receive_hash_threads = 2;

struct HashPiece {
    std::size_t at = 0;  // in the buffer
    std::size_t length = 0;
    std::uint64_t first_chunk = 0;
};

// The pieces of the `length` bytes at file position `at` (a chunk boundary): power-of-two runs of chunks of at
// most a piece each, each aligned to its own size as the tree wants, ending before the file's last byte.
std::vector<HashPiece> plan_hash_pieces(std::uint64_t at, std::size_t length, std::uint64_t file_size) {
    constexpr std::uint64_t chunk = platform::crypto::Blake3Hasher::chunk_bytes;
    assert(at % chunk == 0 && file_size > 0);
    const std::uint64_t end = std::min((at + length) / chunk * chunk, (file_size - 1) / chunk * chunk);
    std::vector<HashPiece> pieces;
    for (std::uint64_t x = at; x < end;) {
        std::uint64_t size = std::bit_floor(end - x);
        if (x != 0) size = std::min(size, x & (~x + 1));  // x's own alignment
        size = std::min<std::uint64_t>(size, receive_hash_piece_bytes);
        pieces.push_back(HashPiece{static_cast<std::size_t>(x - at), static_cast<std::size_t>(size), x / chunk});
        x += size;
    }
    return pieces;
}

// One buffer's pieces, taken one at a time by whichever thread comes: the hash strand's own and helpers posted
// to the blocking pool. The strand waits only for pieces a running helper took, so a busy pool cannot hold it.
struct PieceHashes {
    PieceHashes(std::shared_ptr<ReceiveBuffer> bytes, const platform::crypto::Blake3Hasher& hasher,
                std::vector<HashPiece> planned)
        : buffer(std::move(bytes)), mode(hasher), pieces(std::move(planned)), subtrees(pieces.size()) {}

    std::shared_ptr<ReceiveBuffer> buffer;  // held by late helpers too, which find nothing left
    const platform::crypto::Blake3Hasher mode;
    const std::vector<HashPiece> pieces;
    std::vector<platform::crypto::Blake3Subtree> subtrees;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};

    void work() {
        while (true) {
            const std::size_t i = next.fetch_add(1);
            if (i >= pieces.size()) return;
            const HashPiece& piece = pieces[i];
            subtrees[i] = mode.subtree(buffer->filled().subspan(piece.at, piece.length), piece.first_chunk);
            if (finished.fetch_add(1) + 1 == pieces.size()) finished.notify_all();
        }
    }
    void wait() {
        for (std::size_t seen = finished.load(); seen < pieces.size(); seen = finished.load()) finished.wait(seen);
    }
};

// On the hash strand: feeds `bytes` to `hasher`, the planned pieces hashed by up to `helpers` more threads.
void hash_received(platform::crypto::Blake3Hasher& hasher, const std::shared_ptr<ReceiveBuffer>& bytes,
                   std::vector<HashPiece> pieces, const boost::asio::any_io_executor& pool, unsigned helpers) {
    std::size_t covered = 0;
    if (!pieces.empty()) {
        covered = pieces.back().at + pieces.back().length;
        auto job = std::make_shared<PieceHashes>(bytes, hasher, std::move(pieces));
        const std::size_t wanted = std::min<std::size_t>(helpers, job->pieces.size() - 1);
        for (std::size_t i = 0; i < wanted; ++i) boost::asio::post(pool, [job] { job->work(); });
        job->work();
        job->wait();
        for (const auto& subtree : job->subtrees) hasher.append(subtree);
    }
    if (covered < bytes->size) hasher.update(bytes->filled().subspan(covered));
}

// Reads into `room` until it is full (`Bytes`), the stream ends or fails, unless a cancel, pause or newer
// receive is seen first. The bytes are counted in `filled` as they arrive, so a race that ends this early
// loses none of what the stream gave. One race and one fill per buffer, not per read: each read returned what
// one wake-up brought, and the bytes arriving between two reads were queued and copied a second time, while
// each return went through the race and the busy worker threads.
boost::asio::awaitable<Step> fill_step(FileStream& stream, std::span<std::uint8_t> room, std::size_t& filled,
                                       TransferControls& controls, const runtime::CancellationToken& slot_token) {
    if (controls.token.is_cancelled()) co_return Step(Step::Kind::Cancelled);
    if (controls.pause.get()) co_return Step(Step::Kind::Paused);
    if (slot_token.is_cancelled()) co_return Step(Step::Kind::Superseded);
    auto reading = stream.read_fill(room, filled);
    auto got = co_await std::move(reading);
    if (!got) co_return Step::failed(std::move(got.error()));
    if (*got < room.size()) co_return Step(Step::Kind::End);
    co_return Step::with_count(*got);
}

struct ReceiveRun {
    ReceiveRun(const ReceiveContext& context, FileStream& stream, TransferJob& job, TransferControls& controls,
               const runtime::CancellationToken& slot_token, std::uint64_t done)
        : context(context),
          stream(stream),
          job(job),
          controls(controls),
          slot_token(slot_token),
          done(done),
          writes(boost::asio::make_strand(context.runtime.blocking_executor())),
          write_outs(boost::asio::make_strand(context.runtime.blocking_executor())),
          hashes(boost::asio::make_strand(context.runtime.blocking_executor())) {}

    const ReceiveContext& context;
    FileStream& stream;
    TransferJob& job;
    TransferControls& controls;
    const runtime::CancellationToken& slot_token;
    std::uint64_t done = 0;

    // Full buffers being hashed and written on the blocking pool while the next ones fill, oldest first.
    // Writes keep to one strand and hashes to another, so the file and the hash state see the bytes in
    // stream order; the two run side by side: the slower sets the pace, not their sum. A few flushes may
    // be under way, so that a write the system holds up for a moment does not stop the reads at once.
    struct PendingFlush {
        runtime::OneshotReceiver<std::error_code> written;
        std::optional<runtime::OneshotReceiver<bool>> hashed;
        std::shared_ptr<ReceiveBuffer> buffer;
        std::uint64_t done = 0;
        std::optional<std::error_code> write_result;  // once the write's task reported
        bool hash_over = false;

        // Takes what its tasks reported so far, without waiting; true once both are over.
        bool over() {
            if (!write_result) {
                auto result = written.try_receive();
                if (result) {
                    write_result = *result;
                } else if (result.error().kind() == runtime::RuntimeError::Kind::Closed) {
                    write_result = std::make_error_code(std::errc::io_error);
                }
            }
            if (hashed && !hash_over) {
                auto result = hashed->try_receive();
                hash_over = result || result.error().kind() == runtime::RuntimeError::Kind::Closed;
            }
            return write_result && (!hashed || hash_over);
        }
    };
    boost::asio::strand<boost::asio::any_io_executor> writes;
    boost::asio::strand<boost::asio::any_io_executor> write_outs;  // after the writes, see write_out
    boost::asio::strand<boost::asio::any_io_executor> hashes;
    std::deque<PendingFlush> pending;
    std::shared_ptr<ReceiveBuffer> current;
    std::vector<std::shared_ptr<ReceiveBuffer>> spare;
    std::shared_ptr<PartWrites> part_writes;  // the current file's
    // The current file's hashing: the file position of the next byte to hash, its size, and whether its bytes
    // so far went in as whole subtrees, so that more may follow.
    std::uint64_t hash_at = 0;
    std::uint64_t hash_end = 0;
    bool hash_subtrees = false;
    const unsigned hash_helpers = std::min(hash_threads(), receive_hash_threads) - 1;
    // Buffers posted to the hash strand and not hashed yet.
    std::shared_ptr<std::atomic<unsigned>> hashes_queued = std::make_shared<std::atomic<unsigned>>(0);

    [[nodiscard]] ReceiveBuffer& filling() {
        if (!current) {
            if (spare.empty()) take_back_finished();
            if (spare.empty()) {
                current = std::make_shared<ReceiveBuffer>();
            } else {
                current = std::move(spare.back());
                spare.pop_back();
            }
            current->size = 0;
        }
        return *current;
    }

    void start_flush(platform::crypto::Blake3Hasher* hasher) {
        assert(current && current->size > 0);
        std::shared_ptr<ReceiveBuffer> bytes = std::move(current);
        auto [written_out, written_in] = runtime::make_oneshot<std::error_code>();
        boost::asio::post(writes, [bytes, file = part_writes, outs = write_outs, out = std::move(written_out)]() mutable {
            const std::optional<std::uint64_t> out_to = write_part(*file, bytes->filled());
            const std::error_code result = file->failure;
            bytes.reset();
            if (out_to) boost::asio::post(outs, [file, to = *out_to] { write_out(*file, file->out_fd, to); });
            (void)out.send(result);
        });
        std::optional<runtime::OneshotReceiver<bool>> hashed;
        if (hasher != nullptr) {
            std::vector<HashPiece> pieces;
            if (hash_subtrees) {
                pieces = plan_hash_pieces(hash_at, bytes->size, hash_end);
                const std::size_t covered = pieces.empty() ? 0 : pieces.back().at + pieces.back().length;
                hash_subtrees = covered == bytes->size;
            }
            hash_at += bytes->size;
            hashes_queued->fetch_add(1);
            auto [hashed_out, hashed_in] = runtime::make_oneshot<bool>();
            boost::asio::post(hashes, [bytes, hasher, pieces = std::move(pieces), queued = hashes_queued,
                                       helpers = hash_helpers, pool = context.runtime.blocking_executor(),
                                       out = std::move(hashed_out)]() mutable {
                const bool behind = queued->load() > 1;
                hash_received(*hasher, bytes, std::move(pieces), pool, behind ? helpers : 0);
                queued->fetch_sub(1);
                bytes.reset();
                (void)out.send(true);
            });
            hashed.emplace(std::move(hashed_in));
        }
        pending.push_back(
            PendingFlush{std::move(written_in), std::move(hashed), std::move(bytes), done, std::nullopt, false});
    }

    // Takes back the buffers of the oldest flushes that are over and went well, without waiting. A new buffer
    // is fresh memory, each of its pages a fault, dearer than the copy into it; the flushes under way are
    // otherwise only waited for once the most are, so a receive whose writes keep up used every one of them.
    void take_back_finished() {
        while (!pending.empty() && pending.front().over() && !*pending.front().write_result) {
            job.advance(pending.front().done);
            spare.push_back(std::move(pending.front().buffer));
            pending.pop_front();
        }
    }

    // Waits for the oldest flush under way (both of its tasks) and takes its buffer back.
    boost::asio::awaitable<std::error_code> finish_oldest() {
        PendingFlush& flush = pending.front();
        if (!flush.write_result) {
            auto writing = flush.written.receive();
            auto result = co_await std::move(writing);
            flush.write_result = result ? *result : std::make_error_code(std::errc::io_error);
        }
        if (flush.hashed && !flush.hash_over) {
            // The hash state is in use until its task is over, whatever the write gave.
            auto hashing = flush.hashed->receive();
            (void)co_await std::move(hashing);
            flush.hash_over = true;
        }
        const std::uint64_t flushed = flush.done;
        const std::error_code ec = *flush.write_result;
        spare.push_back(std::move(flush.buffer));
        pending.pop_front();
        if (!ec) job.advance(flushed);
        co_return ec;
    }

    // Waits until at most `keep` flushes are under way, or for all of them after a failure; a failure stops
    // the sender (7 disk full, 8 other).
    boost::asio::awaitable<std::optional<FailReason>> finish_flushes(std::size_t keep) {
        std::error_code failure;
        while (pending.size() > (failure ? 0 : keep)) {
            const std::error_code ec = co_await finish_oldest();
            if (ec && !failure) failure = ec;
        }
        if (!failure) co_return std::nullopt;
        if (failure == std::errc::no_space_on_device) {
            stream.stop(code_of(StreamCode::StorageFull));
            co_return FailReason::of(FailReason::Kind::NoSpace);
        }
        stream.stop(code_of(StreamCode::WriteFailed));
        co_return FailReason::other("can't write: " + kind_text(failure));
    }

    // Waits for the write-outs the writes asked for so far (each write asks before it reports), so that a
    // received file leaves no more of itself cached than they keep.
    boost::asio::awaitable<void> finish_write_outs() {
        auto [done_out, done_in] = runtime::make_oneshot<bool>();
        boost::asio::post(write_outs, [out = std::move(done_out)]() mutable { (void)out.send(true); });
        auto waiting = done_in.receive();
        (void)co_await std::move(waiting);
    }

    // A sender that wrote its last bytes before a write here failed no longer writes to learn of the stop:
    // a full disk is also its answer, as when the offer found no room.
    boost::asio::awaitable<Outcome> write_failed(FailReason reason) {
        if (reason == FailReason::of(FailReason::Kind::NoSpace)) {
            auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::Busy), "not enough space");
            co_await std::move(refusing);
        }
        co_return Outcome::failed(std::move(reason));
    }

    // Writes out everything received so far.
    boost::asio::awaitable<std::optional<FailReason>> flush(platform::crypto::Blake3Hasher* hasher) {
        if (current && current->size > 0) start_flush(hasher);
        co_return co_await finish_flushes(0);
    }

    // Drops what is buffered here unwritten, once the flushes under way are over.
    boost::asio::awaitable<void> drop_buffered() {
        (void)co_await finish_flushes(0);
        if (current) current->size = 0;
    }

    void stop_both(StreamCode code) {
        stream.stop(code_of(code));
        stream.reset(code_of(code));
    }

    boost::asio::awaitable<Outcome> receive_file(const OfferFile& file, const fs::path& part, std::uint64_t offset,
                                                 bool unverified_complete) {
        // In the data folder until it is placed: the user's alone; it takes the user's usual mode once placed.
        platform::files::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            co_return Outcome::failed(FailReason::other("can't write: " + kind_text({errno, std::generic_category()})));
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > offset) {
            if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0) {
                co_return Outcome::failed(
                    FailReason::other("can't truncate: " + kind_text({errno, std::generic_category()})));
            }
        }
        std::optional<platform::crypto::Blake3Hasher> hasher;
        if (file.blake3) {
            auto hashing = context.runtime.run_blocking([part, offset] { return hash_prefix(part, offset); });
            auto prefix = co_await std::move(hashing);
            if (!prefix) co_return Outcome::failed(FailReason::other("can't read part: " + kind_text(prefix.error())));
            hasher = std::move(*prefix);
        }
        part_writes = std::make_shared<PartWrites>(fd.get(), file.size, offset);
        hash_at = offset;
        hash_end = file.size;
        hash_subtrees = offset == 0;  // a resumed file's prefix state holds a partial or final chunk
        if (current) current->size = 0;
        platform::crypto::Blake3Hasher* const hashing = hasher ? &*hasher : nullptr;
        std::uint64_t remaining = file.size - offset;
        while (remaining > 0) {
            // Checked first: a race takes any ready branch, and arriving bytes must not hide a cancel.
            if (controls.token.is_cancelled()) {
                stop_both(StreamCode::Cancelled);
                co_await drop_buffered();
                co_return Outcome::of(Outcome::Kind::Cancelled);
            }
            if (controls.pause.get()) {
                (void)co_await flush(hashing);
                stop_both(StreamCode::Paused);
                co_return Outcome::of(Outcome::Kind::Paused);
            }
            // Reads may take all the room left: the stream puts arriving bytes straight into a waiting read's
            // buffer, and fewer, larger reads cost fewer wake-ups.
            ReceiveBuffer& buffer = filling();
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.room().size()));
            std::size_t filled = 0;
            std::vector<boost::asio::awaitable<Step>> tasks;
            tasks.push_back(detail::token_step(slot_token, Step::Kind::Superseded));
            tasks.push_back(detail::pause_step(controls.pause));
            tasks.push_back(fill_step(stream, buffer.room().first(want), filled, controls, slot_token));
            Step step = co_await detail::race(std::move(tasks), controls.token, std::nullopt, nullptr, true);
            // Whichever branch won, the bytes read before it are the file's and are counted.
            buffer.size += filled;
            remaining -= filled;
            done = saturating_add(done, filled);
            switch (step.kind) {
            case Step::Kind::Cancelled:
                stop_both(StreamCode::Cancelled);
                co_await drop_buffered();
                co_return Outcome::of(Outcome::Kind::Cancelled);
            case Step::Kind::Superseded:
                (void)co_await flush(hashing);
                co_return Outcome::of(Outcome::Kind::Waiting);
            case Step::Kind::Paused:
                (void)co_await flush(hashing);
                stop_both(StreamCode::Paused);
                co_return Outcome::of(Outcome::Kind::Paused);
            case Step::Kind::Bytes:
                if (buffer.size == receive_buffer_bytes || remaining == 0) {
                    // Room for this one among the flushes under way; it overlaps the next reads.
                    if (auto failed = co_await finish_flushes(receive_flushes_ahead - 1)) {
                        co_await drop_buffered();
                        co_return co_await write_failed(std::move(*failed));
                    }
                    start_flush(hashing);
                    if (remaining == 0) {
                        if (auto failed = co_await finish_flushes(0)) co_return co_await write_failed(std::move(*failed));
                        co_await finish_write_outs();
                    }
                }
                continue;
            case Step::Kind::Failed:
                if (step.error.is_reset_with(code_of(StreamCode::Cancelled))) {
                    co_await drop_buffered();
                    co_return Outcome::of(Outcome::Kind::Cancelled);
                }
                (void)co_await flush(hashing);
                if (step.error.is_reset_with(code_of(StreamCode::Paused))) co_return Outcome::of(Outcome::Kind::Paused);
                co_return Outcome::of(Outcome::Kind::Waiting);
            default:  // the stream ended early
                (void)co_await flush(hashing);
                co_return Outcome::of(Outcome::Kind::Waiting);
            }
        }
        if (!hasher) co_return Outcome::of(Outcome::Kind::Received);
        bool matches = same_digest(digest_hex(hasher->finalize()), *file.blake3);
        if (matches && offset > 0 && offset < file.size) {
            // A resumed file: its older bytes were hashed from disk before, now check the whole file once.
            auto hashing = context.runtime.run_blocking([part, size = file.size] { return part_file_digest(part, size); });
            auto whole = co_await std::move(hashing);
            matches = whole && same_digest(*whole, *file.blake3);
        }
        if (matches) co_return Outcome::of(Outcome::Kind::Received);
        if (unverified_complete) {
            // The answer took this part file as complete before checking it: send the file again.
            ::ftruncate(fd.get(), 0);
            stop_both(StreamCode::WriteFailed);
            co_return Outcome::of(Outcome::Kind::Waiting);
        }
        {
            auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::BadMessage), "blake3 integrity check failed");
            co_await std::move(refusing);
        }
        co_return Outcome::failed(FailReason::of(FailReason::Kind::Integrity));
    }
};

boost::asio::awaitable<Step> offer_frame_step(FileStream& stream) {
    auto frame = co_await read_frame(stream);
    if (!frame || !*frame) co_return Step(Step::Kind::End);
    co_return Step::with_bytes(std::move(**frame));
}

std::int64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace

boost::asio::awaitable<void> receive_offer(ReceiveContext context, DeviceId sender, std::unique_ptr<FileStream> owned) {
    FileStream& stream = *owned;
    // A further transfer of the phone waits here, before its offer is read or anything is held for it.
    auto waiting_turn = context.slots.take_turn(sender);
    const std::optional<runtime::SemaphorePermit> turn = co_await std::move(waiting_turn);
    if (!turn) co_return;
    std::optional<FilesOffer> offer;
    {
        std::vector<boost::asio::awaitable<Step>> tasks;
        tasks.push_back(offer_frame_step(stream));
        const runtime::CancellationToken never;
        Step step = co_await detail::race(std::move(tasks), never, offer_limit, &context.clock);
        if (step.kind == Step::Kind::Bytes) offer = decode_offer(Message::decode(step.bytes));
    }
    if (!offer || !is_valid_offer(*offer)) {
        {
            auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::BadMessage), "invalid offer");
            co_await std::move(refusing);
        }
        co_return;
    }
    ReceiveHost& host = context.host;
    if (offer->recording) {
        if (!host.has_capability("recorder")) {
            {
                auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::Unsupported), "recordings aren't supported");
                co_await std::move(refusing);
            }
            co_return;
        }
        if (!host.toggle_on(sender, "recordings")) {
            {
                auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::Denied), "recordings are off for this device");
                co_await std::move(refusing);
            }
            co_return;
        }
    } else if (!host.toggle_on(sender, "files")) {
        {
            auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::Denied), "files are off for this device");
            co_await std::move(refusing);
        }
        co_return;
    }

    auto done_at_once = [&]() -> boost::asio::awaitable<void> {
        // Already received and saved: a repeated offer (the sender missed "files.done") gets it again.
        const Message done{std::string(type_done)};
        auto writing = write_message(stream, done);
        (void)co_await std::move(writing);
        (void)stream.finish();
    };
    if (context.slots.finished(sender, offer->id)) {
        co_await done_at_once();
        co_return;
    }

    auto claiming = context.slots.claim(sender, offer->id);
    ReceiveSlots::Claim claim = co_await std::move(claiming);
    if (context.slots.finished(sender, offer->id)) {
        co_await done_at_once();
        co_return;
    }

    // Made once the id is claimed: an older receive of the same id that fails removes the folder as it ends.
    const fs::path staging = staging_folder(context.data_dir, sender, offer->id);
    // An offer answered without receiving leaves no folder behind that it made (part files of an earlier
    // attempt stay, for a later offer to resume from).
    auto leave_no_empty_staging = [&] { remove_empty_staging_folder(staging); };
    {
        // In the data folder until placed: the folders of what a phone sends are the user's alone.
        const std::error_code ec = platform::files::make_private_folder(staging);
        if (ec) {
            detail::log().warn("can't store incoming files error={}", ec.message());
            {
                auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::Internal), "can't store files");
                co_await std::move(refusing);
            }
            co_return;
        }
    }

    // Resume offsets. A complete part file with a digest is taken as complete now and verified after the
    // answer, so that the answer never waits for hashing large files.
    const std::size_t count = offer->files.size();
    std::vector<fs::path> parts(count);
    std::vector<std::uint64_t> have(count, 0);
    std::vector<bool> unverified(count, false);
    std::uint64_t total = 0;
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const OfferFile& file = offer->files[i];
        parts[i] = staging / (std::to_string(i) + ".part");
        total = saturating_add(total, file.size);
        struct stat info {};
        if (::stat(parts[i].c_str(), &info) == 0) {
            const auto length = static_cast<std::uint64_t>(info.st_size);
            have[i] = std::min(length, file.size);
            unverified[i] = file.size > 0 && length == file.size && file.blake3.has_value();
        }
        held = saturating_add(held, have[i]);
    }
    const std::uint64_t needed = total > held ? total - held : 0;
    const std::uint64_t wanted = saturating_add(needed, free_space_margin);
    for (const fs::path& folder : {staging, context.receive_folder}) {
        auto free = free_space(folder);
        if (free && *free < wanted) {
            detail::log().warn("not enough space for incoming files bytes={}", needed);
            leave_no_empty_staging();
            {
                auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::Busy), "not enough space");
                co_await std::move(refusing);
            }
            co_return;
        }
    }

    const Message accept = accept_message(have);
    auto accepting = write_message(stream, accept);
    if (!co_await std::move(accepting)) {
        leave_no_empty_staging();
        co_return;
    }

    runtime::CancellationToken token;
    TransferControls controls = host.register_transfer(sender, offer->id, token);
    const bool open_on_arrival = offer->open_on_arrival && !offer->recording && count == 1 &&
                                 !offer->files[0].folder && is_openable_document(offer->files[0].name);

    Transfer record;
    record.id = offer->id;
    record.peer = sender;
    record.state = TransferState::of(TransferState::Kind::Running);
    record.names = top_level_names(offer->files);
    record.markers = offer->markers;
    record.files_total = count;
    record.bytes_total = total;
    record.bytes_done = held;
    record.incoming = true;
    record.recording = offer->recording;
    record.open_on_arrival = open_on_arrival;
    TransferJob job(host.events(), context.clock, std::move(record));
    job.set_state(TransferState::of(TransferState::Kind::Running));

    ReceiveRun run(context, stream, job, controls, claim.token(), held);
    Outcome outcome = Outcome::of(Outcome::Kind::Received);
    for (std::size_t i = 0; i < count && outcome.kind == Outcome::Kind::Received; ++i) {
        outcome = co_await run.receive_file(offer->files[i], parts[i], have[i], unverified[i]);
    }

    std::vector<fs::path> saved;
    if (outcome.kind == Outcome::Kind::Received) {
        if (controls.pause.get()) {
            run.stop_both(StreamCode::Paused);
            outcome = Outcome::of(Outcome::Kind::Paused);
        } else {
            auto finalised = co_await context.runtime.run_blocking([&] {
                return finalise_received(context.receive_folder, offer->files, parts, staging);
            });
            if (!finalised) {
                detail::log().warn("can't save received files error={}", finalised.error().message());
                {
                    auto refusing = reply_error(stream, ErrorCode(ErrorCode::Kind::Internal), "can't save files");
                    co_await std::move(refusing);
                }
                outcome = Outcome::failed(FailReason::other("can't save: " + finalised.error().message()));
                outcome.parts_complete = true;
            } else {
                saved = std::move(*finalised);
                context.slots.mark_finished(sender, offer->id);
                const Message done{std::string(type_done)};
                auto writing = write_message(stream, done);
                (void)co_await std::move(writing);
                (void)stream.finish();
                {
                    std::vector<boost::asio::awaitable<Step>> tasks;
                    tasks.push_back(detail::received_step(stream));
                    const runtime::CancellationToken never;
                    (void)co_await detail::race(std::move(tasks), never, done_read_limit, &context.clock);
                }
                // A photo request's reply read meanwhile either finds this entry or leaves its mark first.
                std::lock_guard turn(timeline_turn());
                std::string kind = "file";
                if (offer->recording) {
                    kind = "recording";
                } else if (photo_marks().take(sender, offer->id)) {
                    kind = "photo";
                }
                if (!hidden_ids().take(offer->id)) {
                    ReceivedEntry entry;
                    entry.kind = kind;
                    entry.device_id = sender;
                    entry.timestamp = unix_seconds();
                    entry.title = files_title(job.transfer().names);
                    if (kind == "photo") {
                        entry.detail = count == 1 ? "Photo" : std::to_string(count) + " photos";
                    } else if (open_on_arrival) {
                        entry.detail = "Handoff document";
                    } else {
                        entry.detail = job_title(offer->files, offer->recording, offer->markers.size());
                    }
                    for (std::size_t i = 0; i < saved.size(); ++i) {
                        if (i > 0) entry.target += "\n";
                        entry.target += saved[i].string();
                    }
                    entry.size_bytes = total;
                    entry.ref_id = offer->id;
                    host.insert_timeline_entry(entry);
                }
                outcome.kind = Outcome::Kind::Received;
            }
        }
    }

    switch (outcome.kind) {
    case Outcome::Kind::Paused: {
        Transfer copy = job.transfer();
        copy.state = TransferState::of(TransferState::Kind::Paused);
        if (host.park_paused_transfer(sender, offer->id, copy)) {
            job.set_state(TransferState::of(TransferState::Kind::Paused));
        } else {
            job.set_state(TransferState::of(TransferState::Kind::Waiting));
            host.end_transfer(sender, offer->id);
        }
        break;
    }
    case Outcome::Kind::Cancelled:
        remove_staging_folder(staging);
        job.set_state(TransferState::of(TransferState::Kind::Cancelled));
        host.end_transfer(sender, offer->id);
        break;
    case Outcome::Kind::Received:
        job.set_state(TransferState::done(std::move(saved)));
        host.end_transfer(sender, offer->id);
        break;
    case Outcome::Kind::Waiting:
        job.set_state(TransferState::of(TransferState::Kind::Waiting));
        host.end_transfer(sender, offer->id);
        break;
    case Outcome::Kind::Failed:
        // Nobody resumes a failed receive by itself, and its bytes may be what filled the disk.
        if (!outcome.parts_complete) {
            auto removing = context.runtime.run_blocking([staging] { remove_staging_folder(staging); });
            co_await std::move(removing);
        }
        job.set_state(TransferState::failed(std::move(outcome.reason)));
        host.end_transfer(sender, offer->id);
        break;
    }
}

}  // namespace vellumtide::core::transfer
