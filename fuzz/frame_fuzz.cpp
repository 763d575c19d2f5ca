// A peer's byte stream cut into frames (length prefix, body) or into media packets (13-byte header,
// payload), delivered in pieces of a chosen size. Whatever was read, written again and read back
// from one stream, gives the same items and ends cleanly.
//
// Input: one control byte (bits 0-3: piece size, 0 for as much as asked; bit 4: media packets),
// then the stream.

#include "fuzz_check.hpp"
#include "test_streams.hpp"

#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/video.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

namespace protocol = vellumtide::protocol;
namespace asio = boost::asio;
using vellumtide::fuzz::require;
using Bytes = std::vector<std::uint8_t>;
using Stream = protocol::test::ChunkedReadStream;

template <typename T>
struct Outcome {
    std::vector<T> items;
    bool clean = false;  // the stream ended between two items
};

template <typename T, typename ReadOne>
asio::awaitable<Outcome<T>> read_items(asio::any_io_executor ex, Bytes bytes, std::size_t piece, ReadOne read_one) {
    std::deque<std::size_t> plan;
    if (piece > 0) plan.assign(bytes.size(), piece);
    Stream stream(std::move(ex), std::move(bytes), std::move(plan));
    Outcome<T> out;
    while (true) {
        auto item = co_await read_one(stream);
        if (!item) co_return out;
        if (!*item) {
            out.clean = true;
            co_return out;
        }
        out.items.push_back(std::move(**item));
    }
}

// Reads to the end of `bytes` on one io_context kept for the whole run.
template <typename T, typename ReadOne>
Outcome<T> read_all(const Bytes& bytes, std::size_t piece, ReadOne read_one) {
    static asio::io_context io;
    std::optional<Outcome<T>> result;
    io.restart();
    asio::co_spawn(io, read_items<T>(io.get_executor(), bytes, piece, read_one),
                   [&](std::exception_ptr error, Outcome<T> out) {
                       if (error) std::rethrow_exception(error);
                       result.emplace(std::move(out));
                   });
    io.run();
    // The test stream answers every read at once, so the reader cannot be left waiting.
    require(result.has_value(), "the reader finished");
    return std::move(*result);
}

template <typename T, typename ReadOne, typename Write>
void check_stream(const Bytes& bytes, std::size_t piece, ReadOne read_one, Write write, const char* what) {
    const Outcome<T> first = read_all<T>(bytes, piece, read_one);
    Bytes again;
    for (const T& item : first.items) {
        auto encoded = write(item);
        require(encoded.has_value(), what);
        again.insert(again.end(), encoded->begin(), encoded->end());
    }
    const Outcome<T> second = read_all<T>(again, 0, read_one);
    require(second.clean && second.items == first.items, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] & 0x0F;
    const bool packets = (data[0] & 0x10) != 0;
    const Bytes stream(data + 1, data + size);
    if (packets) {
        check_stream<protocol::VideoPacket>(
            stream, piece, [](Stream& s) { return protocol::VideoPacket::read(s); },
            [](const protocol::VideoPacket& p) { return p.encode(); }, "media packets round trip");
    } else {
        check_stream<protocol::frame::Body>(
            stream, piece, [](Stream& s) { return protocol::frame::read_frame(s); },
            [](const protocol::frame::Body& body) { return protocol::frame::encode(body); }, "frames round trip");
    }
    return 0;
}
