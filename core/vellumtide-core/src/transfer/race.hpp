#pragma once
// Small pieces the sending and receiving sides race against each other: the pause flag, a token, the peer's
// receipt of a stream, each as an awaitable of one `Step`.

#include "vellumtide/core/transfer/control.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::core::transfer::detail {

struct Step {
    enum class Kind {
        Cancelled,  // the transfer's token (or the awaiting task) was cancelled
        Paused,     // the pause flag is set
        Superseded, // a newer receive of the same transfer took over
        TimedOut,
        Bytes,      // `bytes` arrived (read) or were taken (channel)
        End,        // a clean end: stream end, channel end, write done, peer received
        ReaderError,// the file reader failed with `text`
        Failed,     // the stream failed with `error`
    };
    Kind kind = Kind::End;
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;
    std::string text;
    StreamError error;

    Step() = default;
    explicit Step(Kind k) : kind(k) {}
    [[nodiscard]] static Step with_bytes(std::vector<std::uint8_t> b) {
        Step s(Kind::Bytes);
        s.count = b.size();
        s.bytes = std::move(b);
        return s;
    }
    [[nodiscard]] static Step with_count(std::size_t n) {
        Step s(Kind::Bytes);
        s.count = n;
        return s;
    }
    [[nodiscard]] static Step failed(StreamError e) {
        Step s(Kind::Failed);
        s.error = std::move(e);
        return s;
    }
    [[nodiscard]] static Step reader_error(std::string t) {
        Step s(Kind::ReaderError);
        s.text = std::move(t);
        return s;
    }
};

[[nodiscard]] boost::asio::awaitable<Step> pause_step(platform::runtime::WatchReceiver<bool>& pause);
[[nodiscard]] boost::asio::awaitable<Step> token_step(platform::runtime::CancellationToken token, Step::Kind kind);
[[nodiscard]] boost::asio::awaitable<Step> received_step(FileStream& stream);

/// The first of `tasks`; `Cancelled` when `token` fires (or the awaiting task is cancelled), `TimedOut`
/// after `limit` on `clock`. `random_start` spreads the checks when several are ready at once.
[[nodiscard]] boost::asio::awaitable<Step> race(std::vector<boost::asio::awaitable<Step>> tasks,
                                                const platform::runtime::CancellationToken& token,
                                                std::optional<platform::runtime::Clock::duration> limit = std::nullopt,
                                                platform::runtime::Clock* clock = nullptr, bool random_start = false);

}  // namespace vellumtide::core::transfer::detail
