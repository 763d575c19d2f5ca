#pragma once
// The video packets a stream's bytes give when read as the PC reads a phone's video stream, delivered in
// pieces of `piece` bytes (0: as they come), up to the end or the first packet that does not read.

#include "fuzz_check.hpp"
#include "test_streams.hpp"

#include "vellumtide/protocol/video.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <vector>

namespace vellumtide::fuzz {

namespace detail {
inline boost::asio::awaitable<std::vector<protocol::VideoPacket>> read_packets(boost::asio::any_io_executor ex,
                                                                              std::vector<std::uint8_t> bytes,
                                                                              std::size_t piece) {
    std::deque<std::size_t> plan;
    if (piece > 0) plan.assign(bytes.size(), piece);
    protocol::test::ChunkedReadStream stream(std::move(ex), std::move(bytes), std::move(plan));
    std::vector<protocol::VideoPacket> out;
    while (true) {
        auto packet = co_await protocol::VideoPacket::read(stream);
        if (!packet || !*packet) co_return out;
        out.push_back(std::move(**packet));
    }
}
}  // namespace detail

inline std::vector<protocol::VideoPacket> read_video_packets(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
    static boost::asio::io_context io;
    std::vector<protocol::VideoPacket> packets;
    bool done = false;
    io.restart();
    boost::asio::co_spawn(io, detail::read_packets(io.get_executor(), bytes, piece),
                          [&](std::exception_ptr error, std::vector<protocol::VideoPacket> out) {
                              if (error) std::rethrow_exception(error);
                              packets = std::move(out);
                              done = true;
                          });
    io.run();
    require(done, "the reader finished");
    return packets;
}

}  // namespace vellumtide::fuzz
