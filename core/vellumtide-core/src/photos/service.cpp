/*
 * Answers a peer's photo requests from this device's library and decodes the photo notices.
 * serve_request chooses a handler by message type; the handler checks the request, packs the
 * library call into a closure, runs it on the blocking pool and answers on the session with the
 * result. The closures capture their inputs by value, so they don't refer to the message or the
 * handler's locals. Failures inside a closure come back as text, which goes to the log, while the
 * peer gets a fixed sentence.
 */
#include "photos/service.hpp"

#include "session/blocks.hpp"
#include "vellumtide/core/photos/library.hpp"
#include "vellumtide/core/session/action_parts.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace vellumtide::core::photos {

namespace cbor = protocol::cbor;
using protocol::ErrorCode;
using protocol::Message;
using session::Served;
namespace detail = session::detail;

namespace {

using Read = std::expected<bool, cbor::Error>;

// The reason stays in the local log; the peer is told only that reading failed.
boost::asio::awaitable<detail::BlockResult> read_failed(session::Session& session, const Message& message,
                                                        std::string_view reason) {
    detail::log().warn("a photos request failed reason={} t={}", reason, message.t.view());
    co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Internal,
                                            "the phone couldn't read photos");
}

/// "photos.list", "photos.albums" and "photos.thumbs", checked in order: the toggle, the capability, the body.
boost::asio::awaitable<detail::BlockResult> serve_listing(session::SessionHost& host, session::Session& session,
                                                          const Message& message) {
    const std::string_view t = message.t.view();
    // Checked before the body is decoded, so a device whose photos are off gets Denied even for a
    // malformed request.
    if (detail::stored_off(host, session.peer(), "photos")) {
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Denied,
                                                "photos are off for this device");
    }
    if (!host.has_capability("photos.read")) {
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Unsupported,
                                                "this phone doesn't share photos");
    }
    // The platform object keeps a library only when it is one as well.
    auto library = host.action_parts().find<PhotoLibrary>();
    // Each branch below fills this in. A missing library is reported from inside the closure, so
    // it takes the same path as a library that fails, and the reply is encoded there too, off this
    // coroutine.
    std::function<std::expected<Message, std::string>()> work;
    if (t == "photos.list") {
        auto request = decode_list_request(message);
        if (!request) {
            detail::log().debug("bad photos request error={}", request.error());
            co_return co_await detail::answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid request");
        }
        std::optional<std::string> album;
        // An album of only blanks becomes no album, the same as when the key is absent.
        if (request->album) album = trimmed_album(*request->album);
        std::optional<PhotoCursor> cursor;
        // The cursor depends on "before" alone. A missing or invalid "before_id" becomes an empty
        // string instead of failing the request: 1000 with "a b" gives the cursor 1000 and "", as
        // a space isn't allowed in an ID.
        if (request->before) {
            const bool id_ok = request->before_id && is_photo_id(*request->before_id);
            cursor = PhotoCursor{*request->before, id_ok ? *request->before_id : std::string()};
        }
        // Out of range limits are adjusted, not refused: 0 asks the library for 1 item.
        const auto limit = std::clamp<std::uint32_t>(request->limit, 1, max_photo_page);
        work = [library, album, cursor, limit]() -> std::expected<Message, std::string> {
            if (!library) return std::unexpected(std::string(no_photo_library));
            auto items = library->photo_list(album, cursor, limit);
            if (!items) return std::unexpected(std::move(items.error()));
            // The library's records are cleaned before encoding, so each ID listed is one that
            // valid_ids accepts when the peer sends it back.
            return items_message(sanitize_items(std::move(*items)));
        };
    } else if (t == "photos.albums") {
        // This request has no parameters, so the body is checked for its shape and nothing is
        // taken from it.
        if (auto plain = check_plain_map(message); !plain) {
            detail::log().debug("bad photos request error={}", plain.error());
            co_return co_await detail::answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid request");
        }
        work = [library]() -> std::expected<Message, std::string> {
            if (!library) return std::unexpected(std::string(no_photo_library));
            auto albums = library->photo_albums();
            if (!albums) return std::unexpected(std::move(albums.error()));
            return albums_message(sanitize_albums(std::move(*albums)));
        };
    } else {
        // This is "photos.thumbs": serve_request passes just three types here and the other two
        // are handled above. A new type sent this way would need its own branch.
        auto ids = decode_ids(message);
        if (!ids) {
            detail::log().debug("bad photos request error={}", ids.error());
            co_return co_await detail::answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid request");
        }
        auto kept = valid_ids(std::move(*ids), max_thumbnail_ids);
        // With no valid ID left, an empty list is answered at once, without the library or the
        // blocking pool. It succeeds even when there is no library.
        if (kept.empty()) {
            auto empty = thumbs_message({});
            if (!empty) co_return co_await read_failed(session, message, empty.error());
            co_return co_await detail::answer(session, message, std::move(*empty));
        }
        work = [library, kept = std::move(kept)]() -> std::expected<Message, std::string> {
            if (!library) return std::unexpected(std::string(no_photo_library));
            auto thumbs = library->photo_thumbnails(kept);
            if (!thumbs) return std::unexpected(std::move(thumbs.error()));
            return thumbs_message(sanitize_thumbs(std::move(*thumbs)));
        };
    }
    // The library call may take long, so it runs on the pool while this coroutine is suspended.
    auto running = detail::on_blocking_pool<Message>(host, std::move(work));
    auto reply = co_await std::move(running);
    // A missing library, a failed read and a reply that couldn't be encoded all arrive here and
    // are answered as Internal.
    if (!reply) co_return co_await read_failed(session, message, reply.error());
    co_return co_await detail::answer(session, message, std::move(*reply));
}

// Here the body is decoded before the toggle is looked at, and a malformed one is returned as an
// error to the caller instead of being answered here. A list left empty by valid_ids still goes to
// the library, and the count it returns is sent.
boost::asio::awaitable<detail::BlockResult> serve_delete(session::SessionHost& host, session::Session& session,
                                                         const Message& message) {
    auto ids = decode_ids(message);
    if (!ids) co_return std::unexpected(detail::malformed(message, ids.error()));
    auto kept = valid_ids(std::move(*ids), max_delete_ids);
    if (detail::stored_off(host, session.peer(), "photos")) {
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Denied,
                                                "photos are off for this device");
    }
    auto library = host.action_parts().find<PhotoLibrary>();
    // The closure gives back just the count; the reply message is built after the pool work is
    // done.
    std::function<std::expected<std::uint32_t, std::string>()> work =
        [library, kept = std::move(kept)]() -> std::expected<std::uint32_t, std::string> {
        if (!library) return std::unexpected(std::string(no_photo_library));
        return library->delete_photos(kept);
    };
    auto running = detail::on_blocking_pool<std::uint32_t>(host, std::move(work));
    auto deleted = co_await std::move(running);
    if (!deleted) {
        // As in read_failed, the library's reason is logged and the peer gets a fixed text.
        detail::log().warn("can't delete photos reason={}", deleted.error());
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Internal,
                                                "the phone couldn't delete them");
    }
    cbor::Writer w;
    // The map is announced with one pair, so exactly one key and value must follow.
    w.map(1).key("count").uint(*deleted);
    Message reply("photos.deleted");
    reply.b = w.take();
    co_return co_await detail::answer(session, message, std::move(reply));
}

}  // namespace

std::expected<void, RequestError> decode_changed_notice(const Message& message) {
    // Turns the checker's plain text into the protocol error for a malformed message.
    if (auto plain = check_plain_map(message); !plain) return std::unexpected(detail::malformed(message, plain.error()));
    return {};
}

// The peer is supplied by the caller and not read from the body. This only decodes; the ID, name
// and thumbnail limits of is_valid_new_photo are a separate check.
std::expected<NewPhoto, RequestError> decode_new_photo(const Message& message, const protocol::DeviceId& peer) {
    auto photo = read_new_photo(message, peer);
    if (!photo) return std::unexpected(detail::malformed(message, photo.error()));
    return std::move(*photo);
}

// The session is held by value, so it lives as long as this coroutine, and the handlers can take
// it by reference. The host and the message are references and must outlive the call.
boost::asio::awaitable<std::expected<Served, RequestError>> serve_request(session::SessionHost& host,
                                                                          std::shared_ptr<session::Session> session,
                                                                          const Message& message) {
    const std::string_view t = message.t.view();
    if (t == "photos.list" || t == "photos.albums" || t == "photos.thumbs") {
        co_return co_await serve_listing(host, *session, message);
    }
    if (t == "photos.delete") co_return co_await serve_delete(host, *session, message);
    // Nothing has been sent or decoded at this point, so the caller is free to deal with the
    // message itself.
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::photos
