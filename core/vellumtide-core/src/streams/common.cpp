#include "common.hpp"

#include "vellumtide/runtime/first_of.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace vellumtide::core::streams::detail {

namespace runtime = platform::runtime;

spdlog::logger& logger(std::string_view target) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::lock_guard lock(mutex);
    if (auto it = loggers.find(target); it != loggers.end()) return *it->second;
    auto made = spdlog::get(std::string(target));
    if (!made) {
        made = std::make_shared<spdlog::logger>(std::string(target), spdlog::default_logger()->sinks().begin(),
                                                spdlog::default_logger()->sinks().end());
        spdlog::initialize_logger(made);
    }
    return *loggers.emplace(std::string(target), std::move(made)).first->second;
}

boost::asio::awaitable<PacketRead> read_packet(session::RecvHalf& recv) {
    session::detail::RecvAdapter in{recv};
    co_return co_await protocol::VideoPacket::read(in);
}

boost::asio::awaitable<std::optional<PacketRead>> next_packet(session::RecvHalf& recv,
                                                              const runtime::CancellationToken& stop) {
    if (stop.is_cancelled()) co_return std::nullopt;
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    auto reading = read_packet(recv);
    auto raced = co_await runtime::with_cancellation(stop, std::move(reading));
    if (!raced) co_return std::nullopt;
    co_return std::move(*raced);
}

boost::asio::awaitable<FrameRead> read_frame(session::RecvHalf& recv) {
    session::detail::RecvAdapter in{recv};
    co_return co_await protocol::frame::read_frame(in);
}

boost::asio::awaitable<std::optional<FrameRead>> read_frame_within(const StreamHandle& node, session::RecvHalf& recv,
                                                                   runtime::Clock::duration limit) {
    auto reading = read_frame(recv);
    auto raced = co_await runtime::with_timeout(node.clock(), limit, std::move(reading));
    if (!raced) co_return std::nullopt;
    co_return std::move(*raced);
}

boost::asio::awaitable<bool> write_message(session::SendHalf& send, const protocol::Message& message) {
    session::detail::SendAdapter out{send};
    auto framed = message.encode_frame();
    if (!framed) co_return false;
    auto written = co_await protocol::frame::write_framed(out, std::span<const std::uint8_t>(*framed));
    co_return written.has_value();
}

std::int64_t unix_seconds() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(now.count(), 0);
}

}  // namespace vellumtide::core::streams::detail
