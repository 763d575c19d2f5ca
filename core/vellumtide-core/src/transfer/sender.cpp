#include "vellumtide/core/transfer/sender.hpp"

#include "transfer/log.hpp"
#include "transfer/race.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vellumtide::core::transfer {

namespace runtime = platform::runtime;
using detail::Step;
using protocol::Message;

std::expected<FileHandle, std::error_code> FileHandle::open_read(const std::string& path) {
    // Without blocking, so a pipe put where a file was cannot hold the caller; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    FileHandle file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return file;
}

std::expected<FileHandle, std::error_code> FileHandle::duplicate() const {
    const int fd = ::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return FileHandle(fd);
}

std::ostream& operator<<(std::ostream& os, const SendOutcome& outcome) {
    static constexpr std::array<std::string_view, 5> words{"done", "cancelled", "paused", "interrupted", "failed"};
    os << words[static_cast<std::size_t>(outcome.kind)];
    if (outcome.kind == SendOutcome::Kind::Failed) os << " (" << fail_reason_text(outcome.reason) << ")";
    return os;
}

SendOutcome outcome_of_stop(std::uint64_t code) {
    switch (static_cast<StreamCode>(code)) {
    case StreamCode::Refused: return SendOutcome::failed(FailReason::of(FailReason::Kind::Denied));
    case StreamCode::StorageFull: return SendOutcome::failed(FailReason::of(FailReason::Kind::NoSpace));
    case StreamCode::Cancelled: return SendOutcome::of(SendOutcome::Kind::Cancelled);
    case StreamCode::Paused: return SendOutcome::of(SendOutcome::Kind::Paused);
    default: return SendOutcome::of(SendOutcome::Kind::Interrupted);
    }
}

namespace {

struct FileRange {
    FileHandle file;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

/// A chunk of file bytes in blocks, or the reader's failure text.
struct Chunk {
    std::vector<std::vector<std::uint8_t>> blocks;
    std::uint64_t size = 0;
    std::optional<std::string> error;
};

// Blocks the stream has sent, on their way back from the writer to the reader: a fresh block costs a fault
// per page and a clearing, and the heap gave the memory of the spent ones back to the system, so every chunk
// paid for both. Holds the reader's whole lead (the chunks queued for the writer, the one it reads and the one
// being written): acknowledgements free the stream's blocks in bursts, the writer then empties the queue in a
// run of writes and the reader refills all of it at once. With room for two chunks only, a third of a file's
// blocks were made new while the stream's own spare blocks, past their limit, were freed. The writer takes no
// more from the stream than there is room.
class SpareBlocks {
public:
    static constexpr std::size_t limit = (send_chunks_ahead + 2) * send_chunk_bytes / send_block_bytes;

    [[nodiscard]] std::size_t room() const {
        std::lock_guard lock(m_mutex);
        return limit - m_blocks.size();
    }
    void give(std::vector<std::vector<std::uint8_t>> blocks) {
        std::lock_guard lock(m_mutex);
        for (auto& block : blocks) {
            if (m_blocks.size() == limit) break;
            m_blocks.push_back(std::move(block));
        }
    }
    /// A spare block, else a new one; with room for a whole block either way.
    [[nodiscard]] std::vector<std::uint8_t> take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_blocks.empty()) {
                auto block = std::move(m_blocks.back());
                m_blocks.pop_back();
                return block;
            }
        }
        std::vector<std::uint8_t> block;
        block.reserve(send_block_bytes);
        return block;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_blocks;
};

// Runs on the blocking pool: positioned reads, so the handles' offsets are never shared state. Each chunk is
// read into blocks the stream keeps until the peer has them, so its bytes are not copied once more on the
// threads that move the connection's packets, the busiest of a transfer. What a block needs before its read
// (a new block's clearing) stays on this thread, in its cache.
boost::asio::awaitable<void> read_chunks(std::vector<FileRange> ranges, runtime::Sender<Chunk> out,
                                         std::shared_ptr<SpareBlocks> spare) {
    for (FileRange& range : ranges) {
        std::uint64_t position = range.start;
        std::uint64_t remaining = range.length;
        while (remaining > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, send_chunk_bytes));
            Chunk chunk;
            chunk.size = n;
            chunk.blocks.reserve((n + send_block_bytes - 1) / send_block_bytes);
            std::optional<std::string> failure;
            // The chunk's blocks are filled by one positioned read where the system gives all of it at once,
            // not one read per block.
            std::vector<iovec> parts;
            parts.reserve(chunk.blocks.capacity());
            for (std::size_t at = 0; at < n; at += send_block_bytes) {
                // A spare block keeps its former size: a whole block's stale bytes are overwritten, not cleared.
                std::vector<std::uint8_t> block = spare->take();
                block.resize(std::min(send_block_bytes, n - at));
                parts.push_back(iovec{block.data(), block.size()});
                chunk.blocks.push_back(std::move(block));
            }
            std::size_t next = 0;  // the first part not filled yet
            std::size_t filled = 0;
            while (next < parts.size()) {
                constexpr std::size_t most_parts = 1024;  // what one call may take on Linux
                const auto count = static_cast<int>(std::min(parts.size() - next, most_parts));
                const ssize_t got = ::preadv(range.file.get(), parts.data() + next, count,
                                             static_cast<off_t>(position + filled));
                if (got < 0) {
                    if (errno == EINTR) continue;
                    failure = "can't read a file: " + std::error_code(errno, std::generic_category()).message();
                    break;
                }
                if (got == 0) {
                    failure = "a file got shorter while sending";
                    break;
                }
                filled += static_cast<std::size_t>(got);
                // A short read leaves the rest of its part for the next.
                for (auto left = static_cast<std::size_t>(got); left > 0;) {
                    iovec& part = parts[next];
                    const std::size_t used = std::min(left, part.iov_len);
                    part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + used;
                    part.iov_len -= used;
                    left -= used;
                    if (part.iov_len == 0) ++next;
                }
            }
            if (failure) {
                auto sending = out.send(Chunk{{}, 0, std::move(failure)});
                (void)co_await std::move(sending);
                co_return;
            }
            auto sending = out.send(std::move(chunk));
            if (!co_await std::move(sending)) co_return;  // the attempt ended
            position += n;
            remaining -= n;
        }
        range.file = FileHandle();
    }
}

// The next chunk: at once when the reader is ahead, else once it comes; none at the reader's end.
boost::asio::awaitable<std::optional<Chunk>> next_chunk(runtime::Receiver<Chunk>& in) {
    auto ready = in.try_receive();
    if (ready) co_return std::move(*ready);
    if (ready.error().kind() == runtime::RuntimeError::Kind::Closed) co_return std::nullopt;
    auto receiving = in.receive();
    auto item = co_await std::move(receiving);
    if (!item) co_return std::nullopt;
    co_return std::move(*item);
}

// What the peer took of `sent`: the connection queues a window of written bytes, so a peer that stopped
// reading would otherwise read as done. Counted where its transport acknowledged them.
std::uint64_t taken_of(const FileStream& stream, std::uint64_t sent) {
    return sent - std::min(sent, stream.unacknowledged());
}

// Follows the peer's acknowledgements while written bytes wait for them, once every byte is written (until then
// each write tells it); ends only with the race it runs in.
boost::asio::awaitable<Step> progress_step(FileStream& stream, TransferJob& job, const std::uint64_t& sent) {
    for (std::uint64_t waiting = stream.unacknowledged(); waiting > 0; waiting = stream.unacknowledged()) {
        job.advance(sent - std::min(sent, waiting));
        auto following = stream.unacknowledged_below(waiting);
        if (!co_await std::move(following)) break;
    }
    job.advance(taken_of(stream, sent));
    const runtime::CancellationToken never;
    auto forever = never.cancelled();
    co_await std::move(forever);
    co_return Step(Step::Kind::Cancelled);
}

// Writes the reader's chunks in order until its end (`End`) or its failure (`ReaderError`), or the stream's
// (`Failed`); `Cancelled` or `Paused` when seen before a chunk, the points the checks always had. Raced once
// against the pause for all the data, not once per chunk: each race costs trips through the busy worker
// threads, and the stream's queue ran dry while a chunk's were made.
boost::asio::awaitable<Step> write_chunks(FileStream& stream, runtime::Receiver<Chunk>& in, TransferControls& controls,
                                          TransferJob& job, std::uint64_t& sent, SpareBlocks& spare) {
    while (true) {
        if (controls.token.is_cancelled()) co_return Step(Step::Kind::Cancelled);
        if (controls.pause.get()) co_return Step(Step::Kind::Paused);
        auto taking = next_chunk(in);
        std::optional<Chunk> chunk = co_await std::move(taking);
        if (!chunk) co_return Step(Step::Kind::End);
        if (chunk->error) co_return Step::reader_error(std::move(*chunk->error));
        const std::uint64_t size = chunk->size;
        auto writing = stream.write_blocks(std::move(chunk->blocks));
        auto written = co_await std::move(writing);
        if (!written) co_return Step::failed(std::move(written.error()));
        spare.give(stream.spare_blocks(spare.room()));
        sent = saturating_add(sent, size);
        job.advance(taken_of(stream, sent));
    }
}

struct Reply {
    enum class Kind { Message, Cancelled, Paused, Failed };
    Kind kind = Kind::Failed;
    Message message;
};

boost::asio::awaitable<Step> frame_step(FileStream& stream) {
    auto frame = co_await read_frame(stream);
    if (!frame) co_return Step::failed(std::move(frame.error()));
    if (!*frame) co_return Step(Step::Kind::End);
    co_return Step::with_bytes(std::move(**frame));
}

boost::asio::awaitable<Reply> read_reply(FileStream& stream, TransferControls& controls, runtime::Clock& clock,
                                         std::optional<runtime::Clock::duration> limit) {
    // Checked first: a race takes any ready branch, and a ready frame must not hide a cancel or pause.
    if (controls.token.is_cancelled()) co_return Reply{Reply::Kind::Cancelled, {}};
    if (controls.pause.get()) co_return Reply{Reply::Kind::Paused, {}};
    std::vector<boost::asio::awaitable<Step>> tasks;
    tasks.push_back(frame_step(stream));
    tasks.push_back(detail::pause_step(controls.pause));
    Step step = co_await detail::race(std::move(tasks), controls.token, limit, &clock);
    switch (step.kind) {
    case Step::Kind::Cancelled: co_return Reply{Reply::Kind::Cancelled, {}};
    case Step::Kind::Paused: co_return Reply{Reply::Kind::Paused, {}};
    case Step::Kind::Bytes: {
        auto message = Message::decode(step.bytes);
        if (!message) co_return Reply{Reply::Kind::Failed, {}};
        co_return Reply{Reply::Kind::Message, std::move(*message)};
    }
    case Step::Kind::Failed:
        if (step.error.is_reset_with(code_of(StreamCode::Cancelled))) co_return Reply{Reply::Kind::Cancelled, {}};
        if (step.error.is_reset_with(code_of(StreamCode::Paused))) co_return Reply{Reply::Kind::Paused, {}};
        co_return Reply{Reply::Kind::Failed, {}};
    default: co_return Reply{Reply::Kind::Failed, {}};
    }
}

SendOutcome cancel_out(FileStream& stream) {
    stream.reset(code_of(StreamCode::Cancelled));
    return SendOutcome::of(SendOutcome::Kind::Cancelled);
}

SendOutcome pause_out(FileStream& stream) {
    stream.reset(code_of(StreamCode::Paused));
    stream.stop(code_of(StreamCode::Paused));
    return SendOutcome::of(SendOutcome::Kind::Paused);
}

SendOutcome outcome_of_write_failure(const StreamError& error) {
    if (error.kind == StreamError::Kind::Stopped) return outcome_of_stop(error.code);
    return SendOutcome::of(SendOutcome::Kind::Interrupted);
}

}  // namespace

boost::asio::awaitable<SendOutcome> send_offer_and_data(SendContext context, std::span<const SendFile> files,
                                                      TransferJob& job, StreamOpener& opener,
                                                      TransferControls& controls) {
    auto opened = co_await opener.open();
    if (!opened) co_return SendOutcome::of(SendOutcome::Kind::Interrupted);
    FileStream& stream = **opened;

    const Transfer& record = job.transfer();
    FilesOffer offer;
    offer.id = record.id;
    offer.recording = record.recording;
    offer.markers = record.markers;
    offer.open_on_arrival = record.open_on_arrival;
    offer.files.reserve(files.size());
    for (const SendFile& file : files) offer.files.push_back(OfferFile{file.name, file.size, file.folder, file.blake3});

    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    const Message header = stream_header_message();
    const Message offer_frame = offer_message(offer);
    auto writing_header = write_message(stream, header);
    if (!co_await std::move(writing_header)) co_return SendOutcome::of(SendOutcome::Kind::Interrupted);
    auto writing_offer = write_message(stream, offer_frame);
    if (!co_await std::move(writing_offer)) co_return SendOutcome::of(SendOutcome::Kind::Interrupted);

    Reply answer = co_await read_reply(stream, controls, context.clock, reply_limit);
    switch (answer.kind) {
    case Reply::Kind::Cancelled: co_return cancel_out(stream);
    case Reply::Kind::Paused: co_return pause_out(stream);
    case Reply::Kind::Failed: co_return SendOutcome::of(SendOutcome::Kind::Interrupted);
    case Reply::Kind::Message: break;
    }
    if (answer.message.t == type_done) {
        // The receiver finished this transfer before (the last attempt missed its "files.done").
        (void)stream.finish();
        job.set_bytes_done(record.bytes_total);
        co_return SendOutcome::of(SendOutcome::Kind::Done);
    }
    if (answer.message.t != type_accept) co_return SendOutcome::failed(failure_from_answer(answer.message));
    auto have = decode_accept(answer.message);
    if (!have || have->size() != files.size()) {
        co_return SendOutcome::failed(FailReason::other("bad answer to the offer"));
    }

    std::vector<std::uint64_t> starts(files.size());
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        starts[i] = std::min(files[i].size, (*have)[i]);
        sent = saturating_add(sent, starts[i]);
    }
    job.set_bytes_done(sent);
    if (job.is_queued() && sent != 0) {
        context.events.set_send_progress(record.id, sent, job.files_done_at(sent));
        context.events.send_queue_changed();
    }
    job.set_state(TransferState::of(TransferState::Kind::Running));

    std::vector<FileRange> ranges;
    ranges.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].file) co_return SendOutcome::failed(FailReason::other("can't read a file"));
        auto duplicate = files[i].file->duplicate();
        if (!duplicate) co_return SendOutcome::failed(FailReason::other("can't read a file"));
        ranges.push_back(FileRange{std::move(*duplicate), starts[i], files[i].size - starts[i]});
    }

    auto [chunks_out, chunks_in] = runtime::make_bounded_channel<Chunk>(send_chunks_ahead);
    auto spare = std::make_shared<SpareBlocks>();
    // The blocks a transfer just before this one left on the connection start the reader's lead, else made new.
    spare->give(stream.spare_blocks(spare->room()));
    boost::asio::co_spawn(context.runtime.blocking_executor(),
                          read_chunks(std::move(ranges), std::move(chunks_out), spare),
                          [](std::exception_ptr error) {
                              if (error) detail::log().error("the file reader of a transfer failed");
                          });

    {
        std::vector<boost::asio::awaitable<Step>> tasks;
        tasks.push_back(write_chunks(stream, chunks_in, controls, job, sent, *spare));
        tasks.push_back(detail::pause_step(controls.pause));
        Step written = co_await detail::race(std::move(tasks), controls.token);
        if (written.kind == Step::Kind::Cancelled) co_return cancel_out(stream);
        if (written.kind == Step::Kind::Paused) co_return pause_out(stream);
        if (written.kind == Step::Kind::ReaderError) {
            co_return SendOutcome::failed(FailReason::other(std::move(written.text)));
        }
        if (written.kind == Step::Kind::Failed) co_return outcome_of_write_failure(written.error);
    }

    if (controls.token.is_cancelled()) co_return cancel_out(stream);
    if (controls.pause.get()) co_return pause_out(stream);
    // A peer that stopped the stream before the end was written still says why (paused, cancelled...).
    if (auto finished = stream.finish(); !finished) co_return outcome_of_write_failure(finished.error());
    {
        std::vector<boost::asio::awaitable<Step>> tasks;
        tasks.push_back(detail::received_step(stream));
        tasks.push_back(detail::pause_step(controls.pause));
        tasks.push_back(progress_step(stream, job, sent));
        Step received = co_await detail::race(std::move(tasks), controls.token);
        if (received.kind == Step::Kind::Cancelled) co_return cancel_out(stream);
        if (received.kind == Step::Kind::Paused) co_return pause_out(stream);
    }
    job.advance(taken_of(stream, sent));

    // No time limit: the receiver verifies and saves before it answers, however long that takes.
    Reply closing = co_await read_reply(stream, controls, context.clock, std::nullopt);
    switch (closing.kind) {
    case Reply::Kind::Cancelled: co_return SendOutcome::of(SendOutcome::Kind::Cancelled);
    case Reply::Kind::Paused: co_return pause_out(stream);
    case Reply::Kind::Failed: co_return SendOutcome::of(SendOutcome::Kind::Interrupted);
    case Reply::Kind::Message: break;
    }
    if (closing.message.t == type_done) co_return SendOutcome::of(SendOutcome::Kind::Done);
    co_return SendOutcome::failed(failure_from_answer(closing.message));
}

}  // namespace vellumtide::core::transfer
