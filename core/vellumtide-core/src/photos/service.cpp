#include "photos/service.hpp"

#include "session/blocks.hpp"
#include "vellumtide/core/photos/library.hpp"
#include "vellumtide/core/session/pc_actions.hpp"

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

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

/// The last component after '/' or '\', control characters as '_', trimmed, at most 255 bytes (whole UTF-8
/// characters), "file" when nothing is left.
std::string entry_name(std::string_view name) {
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7f ? '_' : c);
    }
    out = trimmed(out);
    if (out.size() > 255) {
        std::size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out.empty() ? std::string("file") : out;
}

Read read_text_list(cbor::Reader& reader, std::vector<std::string>& out) {
    auto list = reader.enter_array();
    if (!list) return std::unexpected(list.error());
    while (true) {
        auto more = reader.has_next(*list);
        if (!more) return std::unexpected(more.error());
        if (!*more) return true;
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
}

void write_item(cbor::Writer& w, const PhotoItem& item) {
    w.map(6 + (item.duration ? 1 : 0) + (item.album ? 1 : 0));
    w.key("id").text(item.id);
    w.key("name").text(item.name);
    w.key("date").integer(item.date);
    w.key("size").uint(item.size);
    w.key("width").uint(item.width);
    w.key("height").uint(item.height);
    if (item.duration) w.key("duration").uint(*item.duration);
    if (item.album) w.key("album").text(*item.album);
}

void write_album(cbor::Writer& w, const PhotoAlbum& album) {
    w.map(3 + (album.cover ? 1 : 0));
    w.key("id").text(album.id);
    w.key("name").text(album.name);
    w.key("count").uint(album.count);
    if (album.cover) w.key("cover").text(*album.cover);
}

void write_thumb(cbor::Writer& w, const PhotoThumb& thumb) {
    w.map(2);
    w.key("id").text(thumb.id);
    w.key("data").bytes(thumb.data);
}

/// A body that is absent or a map whose keys are texts; its values are skipped.
std::expected<void, std::string> check_plain_map(const Message& message) {
    return detail::read_body(message.b, [](std::string_view, cbor::Reader&) -> Read { return false; });
}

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
    if (detail::stored_off(host, session.peer(), "photos")) {
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Denied,
                                                "photos are off for this device");
    }
    if (!host.has_capability("photos.read")) {
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Unsupported,
                                                "this phone doesn't share photos");
    }
    // The platform object keeps a library only when it is one as well.
    auto library = std::dynamic_pointer_cast<PhotoLibrary>(host.pc_actions());
    std::function<std::expected<Message, std::string>()> work;
    if (t == "photos.list") {
        auto request = decode_list_request(message);
        if (!request) {
            detail::log().debug("bad photos request error={}", request.error());
            co_return co_await detail::answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid request");
        }
        std::optional<std::string> album;
        if (request->album) {
            if (auto kept = trimmed(*request->album); !kept.empty()) album = std::move(kept);
        }
        std::optional<PhotoCursor> cursor;
        if (request->before) {
            const bool id_ok = request->before_id && is_photo_id(*request->before_id);
            cursor = PhotoCursor{*request->before, id_ok ? *request->before_id : std::string()};
        }
        const auto limit = std::clamp<std::uint32_t>(request->limit, 1, max_photo_page);
        work = [library, album, cursor, limit]() -> std::expected<Message, std::string> {
            if (!library) return std::unexpected(std::string(no_photo_library));
            auto items = library->photo_list(album, cursor, limit);
            if (!items) return std::unexpected(std::move(items.error()));
            return items_message(sanitize_items(std::move(*items)));
        };
    } else if (t == "photos.albums") {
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
        auto ids = decode_ids(message);
        if (!ids) {
            detail::log().debug("bad photos request error={}", ids.error());
            co_return co_await detail::answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid request");
        }
        auto kept = valid_ids(std::move(*ids), max_thumbnail_ids);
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
    auto running = detail::on_blocking_pool<Message>(host, std::move(work));
    auto reply = co_await std::move(running);
    if (!reply) co_return co_await read_failed(session, message, reply.error());
    co_return co_await detail::answer(session, message, std::move(*reply));
}

boost::asio::awaitable<detail::BlockResult> serve_delete(session::SessionHost& host, session::Session& session,
                                                         const Message& message) {
    auto ids = decode_ids(message);
    if (!ids) co_return std::unexpected(detail::malformed(message, ids.error()));
    auto kept = valid_ids(std::move(*ids), max_delete_ids);
    if (detail::stored_off(host, session.peer(), "photos")) {
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Denied,
                                                "photos are off for this device");
    }
    auto library = std::dynamic_pointer_cast<PhotoLibrary>(host.pc_actions());
    std::function<std::expected<std::uint32_t, std::string>()> work =
        [library, kept = std::move(kept)]() -> std::expected<std::uint32_t, std::string> {
        if (!library) return std::unexpected(std::string(no_photo_library));
        return library->delete_photos(kept);
    };
    auto running = detail::on_blocking_pool<std::uint32_t>(host, std::move(work));
    auto deleted = co_await std::move(running);
    if (!deleted) {
        detail::log().warn("can't delete photos reason={}", deleted.error());
        co_return co_await detail::answer_error(session, message, ErrorCode::Kind::Internal,
                                                "the phone couldn't delete them");
    }
    cbor::Writer w;
    w.map(1).key("count").uint(*deleted);
    Message reply("photos.deleted");
    reply.b = w.take();
    co_return co_await detail::answer(session, message, std::move(reply));
}

}  // namespace

std::expected<ListRequest, std::string> decode_list_request(const Message& message) {
    ListRequest request;
    cbor::Fields fields;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& reader) -> Read {
        static constexpr std::string_view keys[] = {"album", "before", "before_id", "limit"};
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) return false;
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        // Null is the same as absent.
        if (reader.take_null()) return true;
        switch (index) {
        case 0:
        case 2: {
            auto text = reader.read_text();
            if (!text) return std::unexpected(text.error());
            (index == 0 ? request.album : request.before_id) = std::move(*text);
            return true;
        }
        case 1: {
            auto before = reader.read_int();
            if (!before) return std::unexpected(before.error());
            request.before = *before;
            return true;
        }
        default: {
            auto limit = reader.read_uint();
            if (!limit) return std::unexpected(limit.error());
            if (*limit > std::numeric_limits<std::uint32_t>::max()) {
                return std::unexpected(cbor::Error::invalid_type("u32", "larger integer"));
            }
            request.limit = static_cast<std::uint32_t>(*limit);
            return true;
        }
        }
    });
    if (!read) return std::unexpected(read.error());
    return request;
}

std::expected<std::vector<std::string>, std::string> decode_ids(const Message& message) {
    std::vector<std::string> ids;
    cbor::Fields fields;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& reader) -> Read {
        if (key != "ids") return false;
        if (auto marked = fields.mark(0, key); !marked) return std::unexpected(marked.error());
        return read_text_list(reader, ids);
    });
    if (!read) return std::unexpected(read.error());
    return ids;
}

std::expected<void, RequestError> decode_changed_notice(const Message& message) {
    if (auto plain = check_plain_map(message); !plain) return std::unexpected(detail::malformed(message, plain.error()));
    return {};
}

std::expected<Message, std::string> items_message(std::vector<PhotoItem> items) {
    return detail::list_reply<PhotoItem>("photos.items", "items", std::move(items), &write_item);
}

std::expected<Message, std::string> albums_message(std::vector<PhotoAlbum> albums) {
    return detail::list_reply<PhotoAlbum>("photos.albums.list", "albums", std::move(albums), &write_album);
}

std::expected<Message, std::string> thumbs_message(std::vector<PhotoThumb> thumbs) {
    return detail::list_reply<PhotoThumb>("photos.thumbs.list", "thumbs", std::move(thumbs), &write_thumb);
}

std::vector<PhotoItem> sanitize_items(std::vector<PhotoItem> items) {
    std::erase_if(items, [](const PhotoItem& item) { return !is_photo_id(item.id); });
    for (auto& item : items) {
        item.name = entry_name(item.name);
        if (item.album) {
            item.album = trimmed(*item.album);
            if (item.album->empty()) item.album.reset();
        }
    }
    return items;
}

std::vector<PhotoAlbum> sanitize_albums(std::vector<PhotoAlbum> albums) {
    for (auto& album : albums) {
        album.id = trimmed(album.id);
        album.name = trimmed(album.name);
        if (album.cover && !is_photo_id(*album.cover)) album.cover.reset();
    }
    std::erase_if(albums, [](const PhotoAlbum& album) { return album.id.empty() || album.name.empty(); });
    return albums;
}

std::vector<PhotoThumb> sanitize_thumbs(std::vector<PhotoThumb> thumbs) {
    std::erase_if(thumbs, [](const PhotoThumb& thumb) {
        return !is_photo_id(thumb.id) || thumb.data.empty() || thumb.data.size() > max_thumbnail_bytes;
    });
    return thumbs;
}

boost::asio::awaitable<std::expected<Served, RequestError>> serve_request(session::SessionHost& host,
                                                                          std::shared_ptr<session::Session> session,
                                                                          const Message& message) {
    const std::string_view t = message.t.view();
    if (t == "photos.list" || t == "photos.albums" || t == "photos.thumbs") {
        co_return co_await serve_listing(host, *session, message);
    }
    if (t == "photos.delete") co_return co_await serve_delete(host, *session, message);
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::photos
