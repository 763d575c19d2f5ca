// "storage"/"write": a phone's upload into this device's shared folders. The bytes gather in a staging file
// named by the phone and the offer, so an interrupted upload resumes where it stopped; only a complete file is
// handed to the shared folders, which put it in place.

#include "streams/common.hpp"
#include "identity/staging_path.hpp"
#include "streams/stream_registry.hpp"
#include "streams/streams.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/storage/node_storage.hpp"
#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/core/storage/wire.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::core::streams {

namespace event = node::event;
namespace fs = std::filesystem;
using protocol::ErrorCode;
using protocol::Message;

namespace {

/// A staging file no offer resumed for this long is given up: a phone cannot fill the disk with halves.
constexpr auto stale_staging = std::chrono::hours(24);
/// The most staging files one phone keeps; the oldest go first beyond it.
constexpr std::size_t max_staging_files = 32;
// How long the upload's end waits for the phone to receive the answer; the commit has been decided
// by then.
constexpr auto close_limit = std::chrono::seconds(2);

/// Removes the phone's staging files older than a day and, past the bound, the oldest others; never `keep`.
void sweep_staging(const fs::path& folder, const fs::path& keep) {
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    // `increment` sets `error` anew, so a file that vanished during the scan is skipped without
    // ending the loop, while a failing step through the folder does end it.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        if (it->path() == keep || !it->is_regular_file(error)) continue;
        const auto time = it->last_write_time(error);
        if (error) continue;
        files.emplace_back(time, it->path());
    }
    const auto now = fs::file_time_type::clock::now();
    // Pairs compare by time first, so the oldest files come to the front.
    std::ranges::sort(files);
    std::size_t left = files.size();
    for (const auto& [time, path] : files) {
        // `left` does not count `keep`, and `>=` leaves room for it. With 33 fresh files the two
        // oldest go, 33 to 32 to 31, which makes 32 together with `keep`.
        if (now - time > stale_staging || left >= max_staging_files) {
            std::error_code ignored;
            // A file that could not be removed still counts, so the next oldest goes in its place.
            if (fs::remove(path, ignored)) --left;
        }
    }
}

// An answer carries the request's id in `re` and none of its own. The stream stays open, so the
// caller must finish it.
boost::asio::awaitable<void> reply(StreamPair& stream, Message message, std::optional<std::uint64_t> re) {
    message.id.reset();
    message.re = re;
    (void)co_await detail::write_message(*stream.send, message);
}

boost::asio::awaitable<void> refuse_with(StreamPair& stream, Message message, std::optional<std::uint64_t> re) {
    auto replying = reply(stream, std::move(message), re);
    co_await std::move(replying);
    (void)stream.send->finish();
}

// Gives the read an awaitable of its own that can be raced against a timeout. The buffer is only
// borrowed and must outlive the read.
boost::asio::awaitable<std::expected<std::size_t, session::LinkError>> read_piece(session::RecvHalf& recv,
                                                                                 std::span<std::uint8_t> buffer) {
    co_return co_await recv.read_some(buffer);
}

/// Runs `work` on the blocking pool; false when it threw.
boost::asio::awaitable<bool> blocking(const StreamHandle& node, std::function<void()> work) {
    // Shared by the job and this coroutine, and set only after `work` has returned, so a throw
    // leaves it false.
    auto ran = std::make_shared<bool>(false);
    std::function<void()> job = [ran, work = std::move(work)] {
        try {
            work();
            *ran = true;
        } catch (...) {
        }
    };
    auto running = node.run_blocking(std::move(job));
    co_await std::move(running);
    co_return *ran;
}

}  // namespace

// Works in fixed phases: decode the offer, check access, prepare the staging folder, lock the
// staging file, accept with the resume offset, receive, sync, commit, answer. File work runs
// through `blocking` in jobs that capture locals by reference, so each must be awaited before the
// function goes on or returns. Most early exits keep the staged bytes for a later resume; too many
// bytes or a failed seek discard them.
boost::asio::awaitable<void> serve_storage_write(protocol::DeviceId peer, StreamHandle node,
                                                 std::shared_ptr<node::Node> owner, requests::FeatureRecords records,
                                                 StreamPair stream) {
    auto frame = co_await detail::read_frame_within(node, *stream.recv, storage_request_limit);
    if (!frame || !*frame || !**frame) co_return;
    auto message = Message::decode(***frame);
    if (!message) co_return;
    const auto re = message->id;
    std::optional<protocol::StorageWriteOffer> offer;
    if (message->expect_type("storage.write")) {
        // A missing body is handed on as an empty span, so the decoder judges it like any other
        // body.
        const std::span<const std::uint8_t> body = message->b ? std::span<const std::uint8_t>(*message->b)
                                                              : std::span<const std::uint8_t>();
        // Set only when both the decoding and the upload rules pass; the path, size and time used
        // below rely on that.
        if (auto decoded = protocol::messages::decode_storage_write_offer(body);
            decoded && protocol::messages::is_valid_storage_upload(*decoded)) {
            offer = std::move(*decoded);
        }
    }
    if (!offer) {
        auto refusing = refuse_with(stream, Message::error(ErrorCode(ErrorCode::Kind::BadMessage), "invalid storage.write"), re);
        co_await std::move(refusing);
        co_return;
    }
    const auto live = node.session(peer);
    const bool local = !live || live->path_kind() != session::PathKind::Relayed;
    const auto prompt = [&node, &peer] {
        if (node.stream_registry().note_storage_prompt(peer)) node.emit_event(event::StorageAccessPrompt{peer});
    };
    if (auto refused = node.check_storage_access(peer, local, "storage.write", prompt)) {
        auto refusing = refuse_with(stream, Message::error_from_string(ErrorCode(refused->code), refused->text), re);
        co_await std::move(refusing);
        co_return;
    }

    const auto staging = identity::staging_path(store_of(*owner).data_dir(), peer, *offer);
    // Becomes true only if `staging` holds a path and its folder was made, so the later steps can
    // dereference `staging` without asking again.
    bool folder_made = false;
    std::function<void()> make_folder = [&] {
        if (!staging) return;
        // In the data folder: what a phone uploads is the user's alone until it is in place.
        if (platform::files::make_private_folder(staging->parent_path())) return;
        folder_made = true;
        // Sweeping comes before the open and spares this offer's own file, so even a half older
        // than a day can still be resumed.
        sweep_staging(staging->parent_path(), *staging);
    };
    auto making = blocking(node, std::move(make_folder));
    co_await std::move(making);
    if (!folder_made) {
        auto refusing = refuse_with(stream, Message::error(ErrorCode(ErrorCode::Kind::Internal), "cannot create staging directory"), re);
        co_await std::move(refusing);
        co_return;
    }

    // Two streams of the same offer would share the file: the second is refused while the first holds it.
    platform::files::UniqueFd file;
    std::uint64_t have = 0;
    // Starts as `Failed`, so a return without a verdict, or a throw inside the job, is reported as
    // a failure.
    enum class Opened { Ok, Failed, Busy, SeekFailed } opened = Opened::Failed;
    std::function<void()> open_staging = [&] {
        // Opened without `O_TRUNC`: the lock is not held yet, and truncating now would wipe bytes
        // another stream is still writing.
        file = platform::files::UniqueFd(::open(staging->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file) return;
        // The lock belongs to this open file and ends when `file` is closed, so it covers the
        // whole upload including the commit. `LOCK_NB` refuses at once instead of holding a pool
        // thread.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            opened = Opened::Busy;
            return;
        }
        struct stat status {};
        // With an offer of 1,000 bytes, 400 staged ones resume at 400, and all 1,000 skip the
        // receive loop. A file of 1,200 can't be the start of this upload, so `have` stays 0 and
        // it is emptied below.
        if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) <= offer->size) {
            have = static_cast<std::uint64_t>(status.st_size);
        }
        if (have == 0 && ::ftruncate(file.get(), 0) != 0) return;
        // A new descriptor starts at 0, so without the seek the resumed bytes would overwrite the
        // beginning.
        if (have > 0 && ::lseek(file.get(), static_cast<off_t>(have), SEEK_SET) < 0) {
            ::unlink(staging->c_str());
            opened = Opened::SeekFailed;
            return;
        }
        opened = Opened::Ok;
    };
    auto opening = blocking(node, std::move(open_staging));
    co_await std::move(opening);
    // The staging file is already unlinked, so a later offer starts from zero; this stream ends
    // without an answer.
    if (opened == Opened::SeekFailed) co_return;
    if (opened != Opened::Ok) {
        auto refusing = refuse_with(stream,
                                    opened == Opened::Busy
                                        ? Message::error(ErrorCode(ErrorCode::Kind::Busy), "an upload of this file is already running")
                                        : Message::error(ErrorCode(ErrorCode::Kind::Internal), "cannot open staging file"),
                                    re);
        co_await std::move(refusing);
        co_return;
    }

    Message accept("storage.write.accept");
    // Tells the phone where to go on: the first byte read after this message is stored at offset
    // `have`.
    accept.b = storage::encode(storage::StorageWriteAccept{have});
    accept.re = re;
    if (!co_await detail::write_message(*stream.send, accept)) co_return;

    std::uint64_t received = have;
    // One buffer serves every piece, which works because each write is awaited before the next
    // read begins.
    std::vector<std::uint8_t> piece(storage_chunk_bytes);
    // The file is stored once its bytes are all here, without waiting for the stream's end: the sender ends the
    // stream only after the answer, so that it can still break the upload off until then.
    while (received < offer->size) {
        auto reading = read_piece(*stream.recv, piece);
        // The limit applies to each piece, not to the whole upload, so a slow but steady phone is
        // not cut off.
        auto raced = co_await platform::runtime::with_timeout(node.clock(), storage_request_limit, std::move(reading));
        // Timed out, broken off or ended early: what arrived stays staged for a resume.
        if (!raced || !*raced) co_return;
        const std::size_t got = **raced;
        // The stream ended early. Leaving the loop instead of returning still syncs what arrived
        // before the size check ends the upload.
        if (got == 0) break;
        // `received` is below the offered size here, so the subtraction can't wrap. At 900 of
        // 1,000 bytes, a piece of 200 exceeds the remaining 100, and the staging file is dropped
        // since its content can't match the offer.
        if (got > offer->size - received) {
            std::function<void()> drop = [&] {
                file.close();
                ::unlink(staging->c_str());
            };
            auto dropping = blocking(node, std::move(drop));
            co_await std::move(dropping);
            auto refusing = refuse_with(stream, Message::error(ErrorCode(ErrorCode::Kind::BadMessage), "too many bytes sent"), re);
            co_await std::move(refusing);
            co_return;
        }
        bool written = false;
        std::function<void()> append = [&] {
            std::size_t done = 0;
            // `write` may take fewer bytes than asked, so the loop goes on from `done`; an
            // interrupted call is repeated, and any other failure or a zero gives up.
            while (done < got) {
                const ssize_t put = ::write(file.get(), piece.data() + done, got - done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return;
                done += static_cast<std::size_t>(put);
            }
            written = true;
        };
        auto appending = blocking(node, std::move(append));
        co_await std::move(appending);
        // The staging file is kept: a later offer reads its size anew and resumes after the bytes
        // that did get written.
        if (!written) {
            auto refusing = refuse_with(stream, Message::error(ErrorCode(ErrorCode::Kind::Busy), "write failed"), re);
            co_await std::move(refusing);
            co_return;
        }
        // Raised only after the write, so `received` matches the file's length.
        received += got;
    }
    bool synced = false;
    // Forces the bytes to disk before the commit, so that a file put in place is not still waiting
    // in the page cache.
    std::function<void()> sync = [&] { synced = ::fsync(file.get()) == 0; };
    auto syncing = blocking(node, std::move(sync));
    co_await std::move(syncing);
    // A failed sync or a short upload ends without an answer, and the staging file remains for a
    // resume.
    if (!synced || received < offer->size) co_return;

    std::optional<std::expected<storage::StorageWriteDone, session::StorageError>> committed;
    // The lookup gives null when there is no shared storage, which is answered as `Unavailable`.
    std::function<void()> commit = [&, shared = node.action_parts().find<storage::SharedStorage>()] {
        try {
            committed = shared != nullptr ? shared->storage_commit(offer->path, *staging, offer->modified)
                                          : std::unexpected(session::StorageError{session::StorageError::Kind::Unavailable, {}});
        } catch (const std::exception& error) {
            committed = std::unexpected(session::StorageError{session::StorageError::Kind::Other, error.what()});
        }
        std::error_code ignored;
        // Done after success and after a reported failure alike, so a refused commit is not
        // resumed but sent afresh. If the commit has moved the file away, there is nothing left to
        // remove and the result is ignored.
        fs::remove(*staging, ignored);
    };
    auto committing = blocking(node, std::move(commit));
    co_await std::move(committing);
    // `blocking` swallows what the job did not catch, which leaves this empty; filling it makes
    // the later uses of `*committed` valid.
    if (!committed) committed = std::unexpected(session::StorageError{session::StorageError::Kind::Other, "task failed"});
    if (*committed) {
        Message done("storage.write.done");
        done.b = storage::encode(**committed);
        auto replying = reply(stream, std::move(done), re);
        co_await std::move(replying);
    } else {
        auto replying = reply(stream, storage::error_reply(committed->error()), re);
        co_await std::move(replying);
    }
    (void)stream.send->finish();
    // Keeps the stream alive until the phone has the answer, as dropping it at once could lose the
    // last bytes. The wait is bounded and its result changes nothing.
    auto waiting = stream.send->wait_received();
    (void)co_await platform::runtime::with_timeout(node.clock(), close_limit, std::move(waiting));
    // Told last and only for a stored file, so the notification never delays the phone's answer.
    if (*committed) {
        auto telling = storage::notify_folder_changed(owner, std::move(records), offer->path);
        co_await std::move(telling);
    }
}

}  // namespace vellumtide::core::streams
