#pragma once
// The sending side of one transfer attempt: the offer on a new stream, the receiver's resume offsets, the
// file bytes back to back from a reader on the blocking pool, and the receiver's last word.

#include "vellumtide/core/transfer/control.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace vellumtide::platform::runtime {
class Runtime;
class Clock;
}  // namespace vellumtide::platform::runtime

namespace vellumtide::core::transfer {

/// An open file descriptor, closed with the handle. Movable, not copyable.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}

    /// Opens for reading; the error is the system's.
    [[nodiscard]] static std::expected<FileHandle, std::error_code> open_read(const std::string& path);
    /// A second descriptor of the same open file (reads use positions, so the two do not interfere).
    [[nodiscard]] std::expected<FileHandle, std::error_code> duplicate() const;
    [[nodiscard]] int get() const { return m_fd.get(); }

private:
    platform::files::UniqueFd m_fd;
};

/// One prepared outgoing file; the same list serves every attempt of a transfer.
struct SendFile {
    std::string name;
    std::optional<std::string> folder;
    /// Lower-case hex BLAKE3 the receiver verifies against; none sends the file unverified.
    std::optional<std::string> blake3;
    std::uint64_t size = 0;
    std::shared_ptr<const FileHandle> file;
};

struct SendOutcome {
    enum class Kind { Done, Cancelled, Paused, Interrupted, Failed };
    Kind kind = Kind::Interrupted;
    /// For `Failed`.
    FailReason reason;

    [[nodiscard]] static SendOutcome of(Kind kind) { return SendOutcome{kind, {}}; }
    [[nodiscard]] static SendOutcome failed(FailReason reason) { return SendOutcome{Kind::Failed, std::move(reason)}; }
    bool operator==(const SendOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SendOutcome& outcome);

/// The time the receiver has to answer an offer.
inline constexpr std::chrono::seconds reply_limit{30};
/// A file is read ahead of the stream in chunks of this size, up to `send_chunks_ahead` of them, each read
/// straight into blocks of `send_block_bytes` that the stream then keeps.
inline constexpr std::size_t send_chunk_bytes = 1'048'576;
inline constexpr std::size_t send_chunks_ahead = 8;
inline constexpr std::size_t send_block_bytes = 65'536;

/// What an attempt needs besides its files and job; taken by value, the referenced objects must outlive it.
struct SendContext {
    platform::runtime::Runtime& runtime;  // its blocking pool reads the files
    platform::runtime::Clock& clock;      // measures the reply limit
    TransferEvents& events;               // the send queue's change event for a queued job
};

/// One attempt: opens a stream with `opener`, offers `files`, resumes from the receiver's offsets and ends
/// with the receiver's closing message. Sets the job's `bytes_done` and state `Running` after an accepted
/// answer and reports progress; every failure comes back as an outcome. The answer to the offer must come
/// within `reply_limit`; the closing message may take as long as the receiver verifies and saves, since the
/// connection's own liveness bounds that wait.
[[nodiscard]] boost::asio::awaitable<SendOutcome> send_offer_and_data(SendContext context,
                                                                    std::span<const SendFile> files, TransferJob& job,
                                                                    StreamOpener& opener, TransferControls& controls);

/// The sender's outcome for a peer's stop code on its direction.
[[nodiscard]] SendOutcome outcome_of_stop(std::uint64_t code);

}  // namespace vellumtide::core::transfer
