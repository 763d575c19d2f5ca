/*
 * Answers one media.file request on a stream with a piece of the file currently offered to that
 * peer. The request is decoded and checked, the offered path is looked up in the stream registry,
 * and the read then runs on a blocking worker. Success sends a media.file.meta message followed by
 * the raw bytes; an invalid range, no offer or a failed read sends an error message instead. The
 * peer chooses only offset and length, never the path.
 */
#include "streams/common.hpp"
#include "streams/stream_registry.hpp"
#include "streams/streams.hpp"
#include "vellumtide/protocol/cbor.hpp"

#include <cstdio>
#include <functional>

namespace vellumtide::core::streams {

using protocol::ErrorCode;
using protocol::Message;

namespace {

struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Walks the CBOR map once and gives nullopt unless offset and length each appear exactly once as
// unsigned integers. Their order doesn't matter, and unknown keys are skipped.
std::optional<Range> media_request(const Message& message) {
    if (!message.expect_type("media.file")) return std::nullopt;
    if (!message.b) return std::nullopt;  // an empty map: both keys missing
    protocol::cbor::Reader reader(*message.b);
    auto map = reader.enter_map();
    if (!map) return std::nullopt;
    Range range;
    bool offset = false, length = false;
    while (true) {
        auto more = reader.has_next(*map);
        if (!more) return std::nullopt;
        if (!*more) break;
        auto key = reader.read_key();
        if (!key) return std::nullopt;
        if (*key == "offset" || *key == "length") {
            bool& seen = *key == "offset" ? offset : length;
            const bool is_offset = *key == "offset";
            auto value = reader.read_uint();
            if (seen || !value) return std::nullopt;
            seen = true;
            (is_offset ? range.offset : range.length) = *value;
        } else if (!reader.skip()) {
            return std::nullopt;
        }
    }
    if (!offset || !length) return std::nullopt;
    return range;
}

struct Piece {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
};

std::expected<Piece, std::string> read_piece(const std::filesystem::path& path, Range range) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::unexpected(std::string("can't open the file"));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(file, &std::fclose);
    if (fseeko(file, 0, SEEK_END) != 0) return std::unexpected(std::string("can't measure the file"));
    const off_t end = ftello(file);
    if (end < 0) return std::unexpected(std::string("can't measure the file"));
    Piece piece;
    piece.size = static_cast<std::uint64_t>(end);
    // Subtracting only when the offset lies within the size keeps the unsigned result from
    // wrapping. With a size of 100, offset 90 leaves 10 bytes even if length is 50; offset 150
    // leaves 0, seeks to 100 and gives an empty piece that still carries the size.
    const std::uint64_t available = range.offset <= piece.size ? piece.size - range.offset : 0;
    const std::uint64_t count = std::min({range.length, available, media_piece_bytes});
    const std::uint64_t position = std::min(range.offset, piece.size);
    if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
        return std::unexpected(std::string("can't position in the file"));
    }
    piece.bytes.assign(static_cast<std::size_t>(count), 0);
    // The size was measured earlier, so a file that shrank since then, or a read error, gives a
    // short count and fails the whole piece.
    if (std::fread(piece.bytes.data(), 1, piece.bytes.size(), file) != piece.bytes.size()) {
        return std::unexpected(std::string("early eof"));
    }
    return piece;
}

}  // namespace

boost::asio::awaitable<void> serve_media_file(protocol::DeviceId peer, StreamHandle node, StreamPair stream) {
    auto frame = co_await detail::read_frame_within(node, *stream.recv, media_request_limit);
    if (!frame || !*frame || !**frame) co_return;
    auto message = Message::decode(***frame);
    if (!message) co_return;
    Message reply;
    auto range = media_request(*message);
    std::optional<std::filesystem::path> offered;
    if (range) offered = node.stream_registry().offered_media_file(peer, node.clock().now());
    if (!range) {
        reply = Message::error(ErrorCode(ErrorCode::Kind::BadMessage), "invalid media.file");
    } else if (!offered) {
        reply = Message::error(ErrorCode(ErrorCode::Kind::Denied), "no file offered");
    } else {
        std::optional<std::expected<Piece, std::string>> piece;
        // The lambda writes its result through a reference, so piece must stay in this coroutine's
        // frame while the await below is pending.
        std::function<void()> read = [&piece, path = *offered, range = *range] { piece = read_piece(path, range); };
        // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto reading = node.run_blocking(std::move(read));
        co_await std::move(reading);
        // An empty optional means that the worker stored no result, an inner error that read_piece
        // failed; both end in the Internal reply.
        if (piece && *piece) {
            Message meta("media.file.meta");
            meta.re = message->id;
            protocol::cbor::Writer body;
            // The length sent is the number of bytes that follow, which can be less than the
            // request asked for.
            body.map(2).key("size").uint((*piece)->size).key("length").uint((*piece)->bytes.size());
            meta.b = body.take();
            if (!co_await detail::write_message(*stream.send, meta)) co_return;
            if (co_await stream.send->write((*piece)->bytes)) (void)stream.send->finish();
            co_return;
        }
        detail::media_log().warn("can't read the offered file error={}", piece ? piece->error() : "worker failed");
        reply = Message::error(ErrorCode(ErrorCode::Kind::Internal), "can't read it");
    }
    reply.re = message->id;
    (void)co_await detail::write_message(*stream.send, reply);
    (void)stream.send->finish();
}

}  // namespace vellumtide::core::streams
