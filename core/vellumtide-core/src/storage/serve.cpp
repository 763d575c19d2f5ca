/*
 * Turns a peer's storage messages into typed requests, carries them out and builds the replies.
 * `decode_request` picks out four message types and checks their bodies, `capability_of` names the
 * capability a request falls under, and `perform` runs it on the `SharedStorage` it is given. An
 * `Outcome` pairs the reply with the paths that changed, which are filled in only when the action
 * succeeded. `decode_changed` reads a path back out of a message with the same field reader.
 */
#include "vellumtide/core/storage/serve.hpp"


#include "session/reply_reader.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/protocol/messages/text.hpp"

namespace vellumtide::core::storage {

namespace cbor = protocol::cbor;
namespace reply = core::session::reply;
using protocol::ErrorCode;
using protocol::Message;

namespace {

/// The body's fields by name: texts, one unsigned number and one flag, each read at most once.
struct Fields {
    std::optional<std::string> path, from, to;
    std::optional<std::uint64_t> offset;
    std::optional<bool> confirmed;
};

// One reader serves every message here, so a known name is checked for its type even where the
// message has no use for it: a text under "offset" fails a delete too. Missing fields stay empty,
// and it is up to the caller to insist on them.
reply::Read<Fields> read_fields(const Message& message) {
    Fields fields;
    cbor::Fields seen;
    auto read = reply::read_body(message.b, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        // Null for the number and the flag, which are told apart by `index` further down.
        std::optional<std::string>* text = nullptr;
        // The field's slot in `seen`; two names with the same slot would count as a repeat of each
        // other.
        unsigned index = 0;
        if (key == "path") text = &fields.path, index = 0;
        else if (key == "from") text = &fields.from, index = 1;
        else if (key == "to") text = &fields.to, index = 2;
        else if (key == "offset") index = 3;
        else if (key == "confirmed") index = 4;
        else return false;
        // Checked before the value is read, so a repeated name fails instead of replacing the
        // first value.
        if (auto once = reply::once(seen, index, key); !once) return std::unexpected(once.error());
        if (text != nullptr) {
            auto value = reply::text(r, key);
            if (!value) return std::unexpected(value.error());
            *text = std::move(*value);
        } else if (index == 3) {
            auto value = reply::uint64(r, key);
            if (!value) return std::unexpected(value.error());
            fields.offset = *value;
        } else {
            auto value = r.read_bool();
            if (!value) return std::unexpected(reply::about(key, value.error()));
            fields.confirmed = *value;
        }
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return fields;
}

bool valid_path(const std::string& path) { return protocol::messages::is_valid_storage_path(path); }

Message ok() { return Message(std::string(protocol::type_ok)); }

// On failure the changed paths are dropped, so a failed action reports no change.
Outcome unit_outcome(const std::expected<void, session::StorageError>& done, std::vector<std::string> changed) {
    if (!done) return Outcome{error_reply(done.error()), {}};
    return Outcome{ok(), std::move(changed)};
}

}  // namespace

// Three results: nullopt when the type is none of these four, an error text when the type fits but
// the body does not, else the request.
std::optional<std::expected<Request, std::string>> decode_request(const Message& message) {
    const std::string_view type = message.t.view();
    if (type != "storage.list" && type != "storage.mkdir" && type != "storage.rename" && type != "storage.delete") {
        return std::nullopt;
    }
    // One fixed text per type stands for any fault in the body; the reader's own error is not
    // passed on.
    const std::string refusal = type == "storage.list"     ? "invalid storage.list path"
                                : type == "storage.mkdir"  ? "invalid storage.mkdir path"
                                : type == "storage.rename" ? "invalid storage.rename paths"
                                                           : "invalid storage.delete path";
    auto fields = read_fields(message);
    if (!fields) return std::unexpected(refusal);
    if (type == "storage.list") {
        // The path has to be present but may be empty, which names the top level; mkdir and delete
        // below have no such exception.
        if (!fields->path || (!fields->path->empty() && !valid_path(*fields->path))) return std::unexpected(refusal);
        return ListRequest{std::move(*fields->path), fields->offset.value_or(0)};
    }
    if (type == "storage.rename") {
        if (!fields->from || !fields->to || !protocol::messages::is_valid_rename(*fields->from, *fields->to)) {
            return std::unexpected(refusal);
        }
        return RenameRequest{std::move(*fields->from), std::move(*fields->to)};
    }
    if (!fields->path || !valid_path(*fields->path)) return std::unexpected(refusal);
    if (type == "storage.mkdir") return MkdirRequest{std::move(*fields->path)};
    // A missing flag counts as not confirmed, so a delete has to ask for it outright.
    return DeleteRequest{std::move(*fields->path), fields->confirmed.value_or(false)};
}

// Whatever is not a list counts as a write, including any kind later added to `Request`.
std::string_view capability_of(const Request& request) {
    return std::holds_alternative<ListRequest>(request) ? "storage.read" : "storage.write";
}

// `Invalid` and `Other` hand the storage's own text to the peer; the remaining kinds get a fixed
// text and lose theirs.
Message error_reply(const session::StorageError& error) {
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

Outcome perform(SharedStorage* storage, const Request& request) {
    // No storage is an ordinary answer, not a precondition: the peer gets "storage not available".
    if (storage == nullptr) return Outcome{error_reply({session::StorageError::Kind::Unavailable, {}}), {}};
    auto& actions = *storage;
    if (const auto* list = std::get_if<ListRequest>(&request)) {
        auto entries = actions.storage_list(list->path);
        if (!entries) return Outcome{error_reply(entries.error()), {}};
        // Cleaning and sorting come before the reply is cut, since `offset` applies to the list in
        // this final order.
        clean_entries(*entries);
        sort_entries(*entries);
        return Outcome{entries_reply(*entries, list->offset), {}};
    }
    if (const auto* mkdir = std::get_if<MkdirRequest>(&request)) {
        return unit_outcome(actions.storage_mkdir(mkdir->path), {mkdir->path});
    }
    if (const auto* rename = std::get_if<RenameRequest>(&request)) {
        // A move within one folder reports one path: "Docs/a.txt" to "Docs/b.txt" gives just
        // "Docs/a.txt". Moving to "Docs/old/a.txt" touches two folders, so both paths are
        // reported.
        std::vector<std::string> changed{rename->from};
        if (parent_folder(rename->from) != parent_folder(rename->to)) changed.push_back(rename->to);
        return unit_outcome(actions.storage_rename(rename->from, rename->to), std::move(changed));
    }
    const auto& remove = std::get<DeleteRequest>(request);
    return unit_outcome(actions.storage_delete(remove.path, remove.confirmed), {remove.path});
}

// "Docs/a/b.txt" gives "Docs/a"; a path without a slash, such as "Docs", gives the empty top
// level.
std::string parent_folder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Any fault gives nullopt without a reason. An empty path is accepted as the top level, a missing
// one is not.
std::optional<std::string> decode_changed(const Message& message) {
    auto fields = read_fields(message);
    if (!fields || !fields->path) return std::nullopt;
    if (!fields->path->empty() && !valid_path(*fields->path)) return std::nullopt;
    return std::move(*fields->path);
}

}  // namespace vellumtide::core::storage
