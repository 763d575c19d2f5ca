// The phone-storage requests of this device, as the storage view, the mount and folder sync use them.

#include "vellumtide/core/storage/phone_storage.hpp"

#include "error_conversion.hpp"
#include "streams/common.hpp"
#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/core/storage/node_storage.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/protocol/messages/text.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::core::storage {

namespace asio = boost::asio;
using protocol::Message;

namespace {

constexpr auto stream_limit = std::chrono::seconds(30);
constexpr std::size_t piece_bytes = 65'536;
/// The code an upload given up on is reset with.
constexpr std::uint64_t upload_abandoned = 0x5354;

/// An upload that ends without the phone's final answer (a limit passed, a failure here, the caller dropping
/// it) is reset: a phone that stalled with its bytes unread and reads on later finds the upload broken off and
/// places nothing, so the failure the caller reports stays true.
struct AbandonUnlessAnswered {
    session::StreamPair& stream;
    bool answered = false;
    ~AbandonUnlessAnswered() {
        if (!answered) streams::detail::refuse(stream, upload_abandoned);
    }
};

std::expected<void, RequestError> check(node::Node& node, const protocol::DeviceId& phone, bool path_ok,
                                        std::string_view invalid_text, std::string_view method) {
    if (!path_ok) return std::unexpected(RequestError::protocol(std::string(invalid_text)));
    auto declared = node::peer_directory(node).peer_declares_method(phone, method);
    if (!declared) return std::unexpected(std::move(declared.error()));
    if (!*declared) return std::unexpected(RequestError::unsupported());
    auto allowed = storage_permission(node, phone);
    if (!allowed) return std::unexpected(std::move(allowed.error()));
    if (!*allowed) return std::unexpected(RequestError::denied());
    return {};
}

asio::awaitable<std::expected<void, RequestError>> ok_request(SessionPtr session, Message message) {
    auto exchange = core::requests::request_on(std::move(session), std::move(message));
    auto reply = core::requests::expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return std::expected<void, RequestError>{};
}

/// Opens a stream and writes its header and the request frame.
asio::awaitable<std::expected<session::StreamPair, RequestError>> open_with(SessionPtr session, std::string_view op,
                                                                          Message request) {
    auto opening = session->open_stream();
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto header = requests::bodies::stream_header({"storage", std::string(op), 1});
    if (!co_await streams::detail::write_message(*opened->send, header)) {
        co_return std::unexpected(RequestError::offline());
    }
    request.id = 1;
    request.re.reset();
    if (!co_await streams::detail::write_message(*opened->send, request)) {
        co_return std::unexpected(RequestError::offline());
    }
    co_return std::move(*opened);
}

/// The one reply frame of a storage stream as a message of `type`.
asio::awaitable<std::expected<Message, RequestError>> reply_frame(node::Node& node, session::StreamPair& stream,
                                                                 std::string_view type) {
    auto reading = streams::detail::read_frame(*stream.recv);
    auto& clock = node::peer_directory(node).clock();
    auto raced = co_await platform::runtime::with_timeout(clock, stream_limit, std::move(reading));
    if (!raced) co_return std::unexpected(RequestError::timed_out());
    if (!*raced) co_return std::unexpected(error::from_protocol_error(std::move(raced->error())));
    if (!**raced) co_return std::unexpected(RequestError::offline());
    auto message = Message::decode(***raced);
    if (!message) co_return std::unexpected(error::from_protocol_error(std::move(message.error())));
    co_return core::requests::expect_reply(std::move(*message), type);
}

}  // namespace

asio::awaitable<std::expected<PhoneListing, RequestError>> phone_listing(NodePtr node, SessionPtr session,
                                                                        std::string path) {
    const bool valid = path.empty() || protocol::messages::is_valid_storage_path(path);
    if (auto checked = check(*node, session->peer(), valid, "invalid storage directory path", "storage.read"); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    PhoneListing out;
    // Names seen so far, by their place in `out.entries` (places stay valid as the list grows): a repeat is
    // dropped as it comes, so a phone sending one name over and over holds nothing more.
    const auto name_at = [&out](std::uint32_t i) -> std::string_view { return out.entries[i].name; };
    const auto hash = [&](std::uint32_t i) { return std::hash<std::string_view>{}(name_at(i)); };
    const auto same = [&](std::uint32_t a, std::uint32_t b) { return name_at(a) == name_at(b); };
    std::unordered_set<std::uint32_t, decltype(hash), decltype(same)> seen(64, hash, same);
    std::size_t sent = 0;
    std::size_t bytes = 0;
    while (true) {
        protocol::cbor::Writer body;
        body.map(sent == 0 ? 1 : 2).key("path").text(path);
        if (sent != 0) body.key("offset").uint(sent);
        Message request("storage.list");
        request.b = body.take();
        auto exchange = core::requests::request_on(session, std::move(request));
        auto reply = core::requests::expect_reply(co_await std::move(exchange), "storage.entries");
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        auto page = decode_entries(reply->b);
        if (!page) co_return std::unexpected(core::requests::malformed_reply("storage.entries", page.error()));
        if (page->entries.empty()) break;
        bool full = false;
        for (auto& entry : page->entries) {
            // Bounded by what the phone sent, so pages of names not shown or repeated end too.
            if (sent == max_listing_entries) {
                full = true;
                break;
            }
            ++sent;
            if (!clean_entry(entry)) {
                ++out.hidden;
                continue;
            }
            const std::size_t cost = listing_entry_bytes(entry);
            if (bytes + cost > max_listing_bytes) {
                full = true;
                break;
            }
            out.entries.push_back(std::move(entry));
            if (!seen.insert(static_cast<std::uint32_t>(out.entries.size() - 1)).second) {
                out.entries.pop_back();
                continue;
            }
            bytes += cost;
        }
        // Cut only when something was left: a folder of exactly the bound is whole.
        if (full || (sent == max_listing_entries && page->more)) {
            out.cut = true;
            break;
        }
        if (!page->more) break;
    }
    co_return out;
}

asio::awaitable<std::expected<std::vector<StorageEntry>, RequestError>> phone_list(NodePtr node, SessionPtr session,
                                                                                  std::string path) {
    auto listing = phone_listing(std::move(node), std::move(session), std::move(path));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    co_return std::move(listed->entries);
}

asio::awaitable<std::expected<PhoneRead, RequestError>> phone_read(NodePtr node, SessionPtr session, std::string path,
                                                                  std::uint64_t offset,
                                                                  std::optional<std::uint64_t> length) {
    const bool valid = protocol::messages::is_valid_storage_path(path);
    if (auto checked = check(*node, session->peer(), valid, "invalid storage read path", "storage.read"); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    protocol::cbor::Writer body;
    body.map(length ? 3 : 2).key("path").text(path).key("offset").uint(offset);
    if (length) body.key("length").uint(*length);
    Message request("storage.read");
    request.b = body.take();
    auto opening = open_with(session, "read", std::move(request));
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto answering = reply_frame(*node, *opened, "storage.read.meta");
    auto answer = co_await std::move(answering);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto meta = decode_read_meta(answer->b);
    if (!meta) co_return std::unexpected(core::requests::malformed_reply("storage.read.meta", meta.error()));
    co_return PhoneRead{*meta, std::move(*opened)};
}

asio::awaitable<std::expected<StorageWriteDone, RequestError>> phone_write(NodePtr node, SessionPtr session,
                                                                          std::string id, std::string path,
                                                                          std::filesystem::path source) {
    const protocol::StorageWriteOffer offer{id, path, 0, std::nullopt};
    if (auto checked = check(*node, session->peer(), protocol::messages::is_valid_storage_upload(offer),
                             "invalid storage write offer", "storage.write");
        !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    // Opened without following a last link: a link is no regular file to send.
    platform::files::UniqueFd file;
    std::optional<RequestError> open_failed;
    std::function<void()> open = [&] {
        file = platform::files::UniqueFd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!file) {
            open_failed = errno == ELOOP ? RequestError::protocol("storage write source must be a regular file")
                                         : RequestError::io(std::strerror(errno));
        }
    };
    auto opening = node::session_host(*node).run_blocking(std::move(open));
    co_await std::move(opening);
    if (open_failed) co_return std::unexpected(std::move(*open_failed));
    auto writing = phone_write(std::move(node), std::move(session), std::move(id), std::move(path), std::move(file));
    co_return co_await std::move(writing);
}

asio::awaitable<std::expected<StorageWriteDone, RequestError>> phone_write(NodePtr node, SessionPtr session,
                                                                          std::string id, std::string path,
                                                                          platform::files::UniqueFd source) {
    protocol::StorageWriteOffer offer{id, path, 0, std::nullopt};
    if (auto checked = check(*node, session->peer(), protocol::messages::is_valid_storage_upload(offer),
                             "invalid storage write offer", "storage.write");
        !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    // What is measured here is what is sent: the descriptor, not whatever its path names by now.
    auto file = std::make_shared<platform::files::UniqueFd>(std::move(source));
    struct stat status {};
    if (!*file) co_return std::unexpected(RequestError::io(std::strerror(EBADF)));
    if (::fstat(file->get(), &status) != 0) co_return std::unexpected(RequestError::io(std::strerror(errno)));
    if (!S_ISREG(status.st_mode)) co_return std::unexpected(RequestError::protocol("storage write source must be a regular file"));
    offer.size = static_cast<std::uint64_t>(status.st_size);
    const std::int64_t modified_ms = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
    if (modified_ms >= 0) offer.modified = modified_ms;
    if (!protocol::messages::is_valid_storage_upload(offer)) {
        co_return std::unexpected(RequestError::protocol("invalid storage write offer"));
    }
    auto offering = open_with(session, "write", requests::bodies::storage_write(offer));
    auto opened = co_await std::move(offering);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto& stream = *opened;
    AbandonUnlessAnswered abandon{stream};
    auto accepting = reply_frame(*node, stream, "storage.write.accept");
    auto accepted = co_await std::move(accepting);
    if (!accepted) co_return std::unexpected(std::move(accepted.error()));
    auto accept = decode_write_accept(accepted->b);
    if (!accept) co_return std::unexpected(core::requests::malformed_reply("storage.write.accept", accept.error()));
    std::uint64_t position = std::min(accept->have, offer.size);
    // One piece is read on the blocking pool while the one before it is written: at most two in memory.
    std::vector<std::uint8_t> piece(piece_bytes);
    while (position < offer.size) {
        std::expected<std::size_t, RequestError> got = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, offer.size - position));
        std::function<void()> read = [&, file] {
            while (true) {
                const ssize_t n = ::pread(file->get(), piece.data(), want, static_cast<off_t>(position));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) got = std::unexpected(RequestError::io(std::strerror(errno)));
                else got = static_cast<std::size_t>(n);
                return;
            }
        };
        auto reading = node::session_host(*node).run_blocking(std::move(read));
        co_await std::move(reading);
        if (!got) co_return std::unexpected(std::move(got.error()));
        if (*got == 0) break;  // the file shrank: the phone sees the stream end early
        // A phone that keeps its session but takes no more bytes fails the upload, as one that sends nothing
        // fails a read: nothing waits on it for ever.
        auto writing = platform::runtime::with_timeout(node::peer_directory(*node).clock(), stream_limit,
                                                       stream.send->write(std::span<const std::uint8_t>(piece.data(), *got)));
        auto written = co_await std::move(writing);
        if (!written) co_return std::unexpected(RequestError::timed_out());
        if (!*written) co_return std::unexpected(RequestError::offline());
        position += *got;
    }
    // The stream's end follows the phone's answer, not the last byte: a phone places a file once it holds all
    // its bytes, and until it answers, the upload can still be broken off there (a reset drops what it has not
    // read), which an ended stream that arrived whole cannot. A file that shrank meanwhile ends it at once: the
    // phone sees the bytes fall short.
    if (position < offer.size && !stream.send->finish()) co_return std::unexpected(RequestError::offline());
    auto finishing = reply_frame(*node, stream, "storage.write.done");
    auto finished = co_await std::move(finishing);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    abandon.answered = true;
    (void)stream.send->finish();
    auto done = decode_write_done(finished->b);
    if (!done) co_return std::unexpected(core::requests::malformed_reply("storage.write.done", done.error()));
    co_return *done;
}

asio::awaitable<std::expected<void, RequestError>> phone_mkdir(NodePtr node, SessionPtr session, std::string path) {
    const bool valid = protocol::messages::is_valid_storage_path(path);
    if (auto checked = check(*node, session->peer(), valid, "invalid storage path", "storage.write"); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto asking = ok_request(std::move(session), requests::bodies::storage_mkdir(path));
    co_return co_await std::move(asking);
}

asio::awaitable<std::expected<void, RequestError>> phone_rename(NodePtr node, SessionPtr session, std::string from,
                                                               std::string to) {
    const bool valid = protocol::messages::is_valid_rename(from, to);
    if (auto checked = check(*node, session->peer(), valid, "invalid storage rename path", "storage.write"); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto asking = ok_request(std::move(session), requests::bodies::storage_rename(from, to));
    co_return co_await std::move(asking);
}

asio::awaitable<std::expected<void, RequestError>> phone_delete(NodePtr node, SessionPtr session, std::string path,
                                                               bool confirmed) {
    const bool valid = protocol::messages::is_valid_storage_path(path);
    if (auto checked = check(*node, session->peer(), valid, "invalid storage delete path", "storage.write"); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto asking = ok_request(std::move(session), requests::bodies::storage_delete(path, confirmed));
    co_return co_await std::move(asking);
}

std::string random_id() {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    while (id.size() < 24) {
        unsigned char bytes[32];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) continue;
        // 252 = 7 x 36: bytes above it are dropped so every character is equally likely.
        for (const unsigned char byte : bytes) {
            if (byte < 252 && id.size() < 24) id += alphabet[byte % 36];
        }
    }
    return id;
}

}  // namespace vellumtide::core::storage

// The desktop's listing of a phone's folder (requests/commands.hpp), over the reads above.
namespace vellumtide::core::requests {

namespace asio = boost::asio;
using protocol::DeviceId;

asio::awaitable<std::expected<std::vector<StorageEntry>, RequestError>> storage_entries(
    std::shared_ptr<node::Node> node, DeviceId device, std::string path) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    auto listing = storage::phone_list(node, *live, std::move(path));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    std::vector<StorageEntry> entries;
    entries.reserve(listed->size());
    for (auto& entry : *listed) entries.push_back(StorageEntry{std::move(entry.name), entry.size, entry.modified, entry.is_dir});
    co_return entries;
}

}  // namespace vellumtide::core::requests
