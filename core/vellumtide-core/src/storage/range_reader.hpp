#pragma once
// The reader behind a peer's storage read stream: a range of one opened shared file, read on the blocking pool
// ahead of the stream's writes through a bounded queue, so the disk and the network work at the same time and
// no more than the queue holds is read ahead.

#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::storage {

inline constexpr std::size_t read_chunk_bytes = 65'536;
/// Chunks read ahead of the stream at most.
inline constexpr std::size_t read_queue_chunks = 8;

/// One item of the queue: the next 1 to `read_chunk_bytes` bytes of the file in order, or the failure after which
/// nothing follows.
struct ReadChunk {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> error;
};

/// Runs `work` on the blocking pool and resumes once it has ended.
using BlockingRunner = std::function<boost::asio::awaitable<void>(std::function<void()> work)>;

/// Puts `count` bytes of `source` from `offset` into `out`, each chunk read by one read call on the blocking pool
/// and handed over without a copy, waiting while the queue is full. Ends at the file's end (no error item: the
/// file shrank), after an error item (a failed seek or read), or at the first send the receiver is gone for; then
/// lets go of the source and closes `out`. An interrupted read is read again.
[[nodiscard]] boost::asio::awaitable<void> read_range_worker(BlockingRunner run_blocking,
                                                             std::unique_ptr<session::StorageSource> source,
                                                             std::uint64_t offset, std::uint64_t count,
                                                             platform::runtime::Sender<ReadChunk> out);

}  // namespace vellumtide::core::storage
