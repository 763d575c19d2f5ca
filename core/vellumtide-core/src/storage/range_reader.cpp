#include "storage/range_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <utility>

namespace vellumtide::core::storage {

namespace {

/// The error item, sent as the last; a receiver already gone needs no word.
boost::asio::awaitable<void> fail(platform::runtime::Sender<ReadChunk>& out, std::string text) {
    auto sending = out.send(ReadChunk{{}, std::move(text)});
    (void)co_await std::move(sending);
}

}  // namespace

boost::asio::awaitable<void> read_range_worker(BlockingRunner run_blocking,
                                               std::unique_ptr<session::StorageSource> source, std::uint64_t offset,
                                               std::uint64_t count, platform::runtime::Sender<ReadChunk> out) {
    // The file is closed before the queue ends (the parameters go only with the frame), so a receiver that has
    // seen the end knows the file is no longer held.
    struct CloseFirst {
        std::unique_ptr<session::StorageSource>& source;
        ~CloseFirst() { source.reset(); }
    } close_first{source};
    // Each blocking step is awaited to its end, so what it reaches by reference outlives it.
    session::StorageSource& file = *source;
    if (offset != 0) {
        std::expected<void, std::string> sought;
        auto seeking = run_blocking([&file, &sought, offset] { sought = file.seek(offset); });
        co_await std::move(seeking);
        if (!sought) {
            auto failing = fail(out, "seek failed");
            co_await std::move(failing);
            co_return;
        }
    }
    std::uint64_t remaining = count;
    while (remaining > 0) {
        // A fresh buffer per chunk: it is handed to the stream's writer, which may still hold the one before.
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, read_chunk_bytes));
        std::vector<std::uint8_t> buffer(size);
        std::expected<std::size_t, std::string> got = 0;
        auto reading = run_blocking([&file, &buffer, &got] {
            while (true) {
                errno = 0;
                got = file.read(buffer);
                if (got || errno != EINTR) break;
            }
        });
        co_await std::move(reading);
        if (!got) {
            auto failing = fail(out, std::move(got.error()));
            co_await std::move(failing);
            co_return;
        }
        if (*got == 0) co_return;  // the file ended early: fewer bytes than announced, and no error
        buffer.resize(*got);
        remaining -= *got;
        auto sending = out.send(ReadChunk{std::move(buffer), std::nullopt});
        if (!co_await std::move(sending)) co_return;  // the stream's side ended
    }
}

}  // namespace vellumtide::core::storage
