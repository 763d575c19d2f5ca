/*
 * Answers one "storage.read" request per stream: it decodes the request, checks access, opens the
 * file on the blocking pool, sends a meta message and then the raw bytes of the range. A refusal
 * before the meta goes out as an error message carrying the request's id. The bytes come from a
 * separate reader task through a bounded channel, so disk reads and network writes overlap while
 * memory stays limited. Once the meta is sent, a failure just ends the function without `finish`.
 */
#include "streams/common.hpp"
#include "streams/stream_registry.hpp"
#include "streams/streams.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/core/session/session.hpp"
#include "storage/range_reader.hpp"
#include "storage/shared_path.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/core/storage/storage_opener.hpp"

#include <algorithm>
#include <exception>
#include <functional>

namespace vellumtide::core::streams {

namespace event = node::event;
using protocol::ErrorCode;
using protocol::Message;

namespace {

struct ReadRequest {
    std::string path;
    std::uint64_t offset = 0;
    // Unset when the key is absent or null, which means up to the end of the file.
    std::optional<std::uint64_t> length;
};

// Reads the body as a CBOR map in which only "path" is required. Unknown keys are skipped, while a
// repeated known key or a wrong value type rejects the whole request.
std::optional<ReadRequest> read_request(const Message& message) {
    if (!message.expect_type("storage.read")) return std::nullopt;
    ReadRequest request;
    if (message.b) {
        protocol::cbor::Reader reader(*message.b);
        auto map = reader.enter_map();
        if (!map) return std::nullopt;
        // One mark per known key: the defaults in `request` could not tell a repeated key from a
        // first one.
        bool path = false, offset = false, length = false;
        while (true) {
            auto more = reader.has_next(*map);
            if (!more) return std::nullopt;
            if (!*more) break;
            auto key = reader.read_key();
            if (!key) return std::nullopt;
            if (*key == "path") {
                auto text = reader.read_text();
                if (path || !text) return std::nullopt;
                path = true;
                request.path = std::move(*text);
            } else if (*key == "offset") {
                auto value = reader.read_uint();
                if (offset || !value) return std::nullopt;
                offset = true;
                request.offset = *value;
            } else if (*key == "length") {
                if (length) return std::nullopt;
                length = true;
                // Null leaves the length unset but still counts as seen, so a second "length" is
                // refused.
                if (!reader.take_null()) {
                    auto value = reader.read_uint();
                    if (!value) return std::nullopt;
                    request.length = *value;
                }
            } else if (!reader.skip()) {
                return std::nullopt;
            }
        }
        if (!path) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Run before any access check, so a malformed path is answered as a bad message. An empty path
    // fails here too: the root can't be read as a file.
    if (!storage::is_safe_storage_path(request.path)) return std::nullopt;
    return request;
}

// `Invalid` and `Other` pass on the error's own text, the rest a fixed one. There is no default
// case, so a compiler can warn when a new kind is added; `Other` leaves the switch for the
// internal error below.
Message storage_error_reply(const session::StorageError& error) {
    using Kind = session::StorageError::Kind;
    switch (error.kind) {
        case Kind::NotFound: return Message::error(ErrorCode(ErrorCode::Kind::NotFound), "not found");
        case Kind::AccessDenied: return Message::error(ErrorCode(ErrorCode::Kind::Denied), "access denied");
        case Kind::Invalid: return Message::error_from_string(ErrorCode(ErrorCode::Kind::BadMessage), error.text);
        case Kind::NoSpace: return Message::error(ErrorCode(ErrorCode::Kind::Busy), "not enough space");
        case Kind::Unavailable: return Message::error(ErrorCode(ErrorCode::Kind::Unsupported), "storage not available");
        case Kind::Other: break;
    }
    return Message::error_from_string(ErrorCode(ErrorCode::Kind::Internal), error.text);
}

// Finishes the stream after the reply, so nothing may be written to it afterwards. The stream is
// only borrowed, and callers await this before they return.
boost::asio::awaitable<void> answer_error(StreamPair& stream, Message reply, std::optional<std::uint64_t> re) {
    reply.re = re;
    (void)co_await detail::write_message(*stream.send, reply);
    (void)stream.send->finish();
}

}  // namespace

boost::asio::awaitable<void> serve_storage_read(protocol::DeviceId peer, StreamHandle node,
                                                StreamPair stream) {
    auto frame = co_await detail::read_frame_within(node, *stream.recv, storage_request_limit);
    // Until a message is decoded there is no id to answer to, so these early exits send nothing.
    if (!frame || !*frame || !**frame) co_return;
    auto message = Message::decode(***frame);
    if (!message) co_return;
    const auto re = message->id;
    auto request = read_request(*message);
    if (!request) {
        auto answering = answer_error(stream, Message::error(ErrorCode(ErrorCode::Kind::BadMessage), "invalid storage.read"), re);
        co_await std::move(answering);
        co_return;
    }
    const auto live = node.session(peer);
    // Only a relayed session counts as not local; a peer without a live session is treated as
    // local.
    const bool local = !live || live->path_kind() != session::PathKind::Relayed;
    // The first refusal for the phone's "storage" toggle asks the user on the desktop.
    const auto prompt = [&node, &peer] {
        if (node.stream_registry().note_storage_prompt(peer)) node.emit_event(event::StorageAccessPrompt{peer});
    };
    if (auto refused = node.check_storage_access(peer, local, "storage.read", prompt)) {
        auto answering = answer_error(stream, Message::error_from_string(ErrorCode(refused->code), refused->text), re);
        co_await std::move(answering);
        co_return;
    }

    // Two layers: the outer one stays empty when the opener threw, with the reason in `failure`;
    // the inner one holds the file or the storage's own refusal. The job writes both by reference,
    // so it must be awaited before they are read.
    std::optional<std::expected<session::StorageFile, session::StorageError>> opened;
    std::string failure;
    std::function<void()> open = [actions = node.action_parts().get<storage::StorageOpener>(), path = request->path, &opened, &failure] {
        try {
            opened = actions->open_storage_file(path);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "the storage worker failed";
        }
    };
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    auto opening = node.run_blocking(std::move(open));
    co_await std::move(opening);
    if (!opened) {
        auto answering = answer_error(stream, Message::error_from_string(ErrorCode(ErrorCode::Kind::Internal), failure), re);
        co_await std::move(answering);
        co_return;
    }
    if (!*opened) {
        auto answering = answer_error(stream, storage_error_reply(opened->error()), re);
        co_await std::move(answering);
        co_return;
    }
    auto file = std::move(**opened);
    // Compared first, because the unsigned subtraction would wrap. With size 1,000, offset 1,200
    // gives 0; offset 400 leaves 600, so a requested length of 900 becomes 600.
    std::uint64_t length = file.size > request->offset ? file.size - request->offset : 0;
    if (request->length) length = std::min(length, *request->length);

    Message meta("storage.read.meta");
    meta.re = re;
    protocol::cbor::Writer body;
    // "size" is the whole file and "length" the bytes that follow on this stream. The count given
    // to `map` must match the number of pairs.
    body.map(3).key("size").uint(file.size).key("modified").uint(file.modified_ms).key("length").uint(length);
    meta.b = body.take();
    if (!co_await detail::write_message(*stream.send, meta)) co_return;
    // An offset at or past the end, or a requested length of 0, needs no reader: the meta is the
    // whole answer.
    if (length == 0) {
        (void)stream.send->finish();
        co_return;
    }

    // The file is read on the blocking pool ahead of the writes, as far as the queue holds; when this task ends
    // first, the reader stops at its next chunk and closes the file.
    auto [chunks_out, chunks_in] =
        platform::runtime::make_bounded_channel<storage::ReadChunk>(storage::read_queue_chunks);
    // Holds its own copy of the handle, because the reader task can outlive this coroutine.
    storage::BlockingRunner run_blocking = [node](std::function<void()> work) {
        return node.run_blocking(std::move(work));
    };
    // The worker takes over the source and the sending end of the channel, and gets the clamped
    // `length`, not the requested one.
    node.spawn_task("storage read", storage::read_range_worker(std::move(run_blocking), std::move(file.source),
                                                               request->offset, length, std::move(chunks_out)));
    while (true) {
        auto taking = chunks_in.receive();
        auto chunk = co_await std::move(taking);
        if (!chunk) break;  // the reader is done
        // The meta is already out, so no error message can follow. The phone can tell a cut range
        // by comparing what arrived with the announced length.
        if (chunk->error) co_return;
        // Each write is awaited before the next chunk is taken, so a slow phone fills the queue
        // and thereby holds back the disk reads.
        auto writing = stream.send->write(chunk->bytes);
        if (!co_await std::move(writing)) co_return;
    }
    (void)stream.send->finish();
}

}  // namespace vellumtide::core::streams
