// "camera"/"result": the photo or document scan a phone took because this PC asked it to. It is taken in only
// when this PC asked that phone under that id and the phone may share photos; the picture is held as it
// arrives (never the announced size up front), saved into the receive folder under a free name, put on the
// timeline and handed to the desktop whole. Every outcome is answered on the stream.

#include "streams/common.hpp"
#include "streams/streams.hpp"
#include "vellumtide/core/mirror/continuity_captures.hpp"
#include "vellumtide/core/mirror/events.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/files/staging_sweep.hpp"
#include "transfer/names.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>

#include <unistd.h>

namespace vellumtide::core::streams {

namespace {

namespace cbor = protocol::cbor;
namespace continuity = node::continuity;
namespace event = node::event;
using protocol::ErrorCode;
using protocol::Message;

struct Refusal {
    ErrorCode::Kind code;
    std::string_view text;
};

constexpr Refusal bad_meta{ErrorCode::Kind::BadMessage, "invalid continuity camera metadata"};
constexpr Refusal bad_id{ErrorCode::Kind::BadMessage, "invalid request_id"};
constexpr Refusal bad_format{ErrorCode::Kind::BadMessage, "unsupported continuity camera format"};
constexpr Refusal bad_size{ErrorCode::Kind::BadMessage, "invalid continuity camera size"};
constexpr Refusal photos_off{ErrorCode::Kind::Denied, "photos sharing is turned off"};
constexpr Refusal not_asked{ErrorCode::Kind::Denied, "no capture was asked for"};
constexpr Refusal ended_early{ErrorCode::Kind::BadMessage, "continuity camera stream ended early"};
constexpr Refusal timed_out{ErrorCode::Kind::Internal, "continuity camera transfer timed out"};

constexpr std::size_t max_id_bytes = 64;
constexpr std::string_view staging_prefix = ".vellumtide-capture-";
/// A save writes at most 32 MiB from memory and flushes it: a staging file unchanged for an hour is a killed one's.
constexpr auto longest_write = std::chrono::hours(1);
constexpr std::uint64_t continuity_capture_max_bytes = 33'554'432;
constexpr std::size_t read_bytes = 65'536;
constexpr auto reply_wait = std::chrono::seconds(2);

struct Meta {
    std::string request_id;
    std::uint8_t mode = 0;
    std::uint64_t size = 0;
    std::string file_name;
    std::string mime;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<Meta> decode_meta(std::span<const std::uint8_t> body) {
    cbor::Reader reader(body);
    auto map = reader.enter_map();
    if (!map) return std::nullopt;
    Meta meta;
    unsigned seen = 0;
    while (true) {
        auto more = reader.has_next(*map);
        if (!more) return std::nullopt;
        if (!*more) break;
        auto key = reader.read_key();
        if (!key) return std::nullopt;
        static constexpr std::string_view keys[] = {"request_id", "mode", "size", "file_name", "mime", "width", "height"};
        const auto found = std::ranges::find(keys, *key);
        if (found == std::end(keys)) {
            if (!reader.skip()) return std::nullopt;
            continue;
        }
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (seen & (1u << index)) return std::nullopt;
        seen |= 1u << index;
        if (index == 0 || index == 1 || index == 3 || index == 4) {
            auto text = reader.read_text();
            if (!text) return std::nullopt;
            if (index == 0) meta.request_id = std::move(*text);
            if (index == 3) meta.file_name = std::move(*text);
            if (index == 4) meta.mime = std::move(*text);
            if (index == 1) {
                if (*text == "photo") meta.mode = 0;
                else if (*text == "scan") meta.mode = 1;
                else return std::nullopt;
            }
        } else {
            auto number = reader.read_uint();
            if (!number) return std::nullopt;
            if (index == 2) {
                meta.size = *number;
            } else {
                if (*number > 0xFFFF'FFFFu) return std::nullopt;
                (index == 5 ? meta.width : meta.height) = static_cast<std::uint32_t>(*number);
            }
        }
    }
    // request_id, mode, size, file_name and mime are required.
    if ((seen & 0b11111u) != 0b11111u) return std::nullopt;
    return meta;
}

bool valid_request_id(std::string_view id) {
    if (id.empty() || id.size() > max_id_bytes) return false;
    // Valid UTF-8 by now: U+0000..U+001F and U+007F are single bytes, U+0080..U+009F are C2 80..C2 9F.
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto byte = static_cast<unsigned char>(id[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (byte == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
    }
    return true;
}

bool blank(std::string_view text) {
    // Unicode white space as phones send it in names: ASCII, NBSP and the common wide spaces.
    std::string s(text);
    for (const std::string_view space : {"\u00a0", "\u2000", "\u2001", "\u2002", "\u2003", "\u2009", "\u200a", "\u202f",
                                         "\u205f", "\u3000", "\u1680", "\u2028", "\u2029", "\u0085"}) {
        for (auto at = s.find(space); at != std::string::npos; at = s.find(space)) s.erase(at, space.size());
    }
    return std::ranges::all_of(s, [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); });
}

/// The name the picture is saved and shown under: the phone's own when it gave one, else "Photo" or "Scan".
std::string chosen_name(const Meta& meta) {
    const std::string extension = meta.mime == "image/png" ? "png" : "jpg";
    const std::string taken = blank(meta.file_name) ? (meta.mode == 1 ? "Scan." : "Photo.") + extension : meta.file_name;
    return transfer::sanitize_file_name(transfer::file_name_from_path(taken));
}

struct Received {
    Meta meta;
    std::vector<std::uint8_t> bytes;
};

/// The id of a capture once it was let in: from then on the ask is used up, so a failure must reach the desktop.
using Admitted = std::shared_ptr<std::optional<std::string>>;

boost::asio::awaitable<std::expected<Received, Refusal>> receive(protocol::DeviceId peer, StreamHandle node,
                                                                 session::RecvHalf& recv, Admitted admitted) {
    auto frame = co_await detail::read_frame(recv);
    if (!frame || !*frame) co_return std::unexpected(bad_meta);
    auto message = Message::decode(**frame);
    if (!message || !message->expect_type("camera.capture.meta")) co_return std::unexpected(bad_meta);
    // An absent body reads as an empty map, which lacks the required keys.
    static constexpr std::array<std::uint8_t, 1> empty_map{0xa0};
    auto meta = message->b ? decode_meta(*message->b) : decode_meta(empty_map);
    if (!meta) co_return std::unexpected(bad_meta);
    if (!valid_request_id(meta->request_id)) co_return std::unexpected(bad_id);
    if (meta->mime != "image/png" && meta->mime != "image/jpeg") co_return std::unexpected(bad_format);
    if (meta->size == 0 || meta->size > continuity_capture_max_bytes) co_return std::unexpected(bad_size);
    // Refused here the ask stays, so the phone may send again once sharing is back on.
    if (node.toggle_stored_off(peer, "photos")) co_return std::unexpected(photos_off);
    if (!node.asked_captures()->take(peer, meta->request_id)) co_return std::unexpected(not_asked);
    *admitted = meta->request_id;

    const auto size = static_cast<std::size_t>(meta->size);
    Received received{std::move(*meta), {}};
    received.bytes.reserve(std::min(size, read_bytes));
    std::vector<std::uint8_t> scratch(read_bytes, 0);
    while (received.bytes.size() < size) {
        const std::size_t want = std::min(read_bytes, size - received.bytes.size());
        auto got = co_await recv.read_some(std::span(scratch.data(), want));
        if (!got || *got == 0) co_return std::unexpected(ended_early);
        received.bytes.insert(received.bytes.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    co_return received;
}

/// Writes the picture as a new file under a free name in the receive folder; the path, or none (logged).
std::optional<std::filesystem::path> save(const std::optional<std::filesystem::path>& folder, const std::string& name,
                                          const std::vector<std::uint8_t>& bytes) {
    auto& log = detail::logger("vellumtide_core::continuity_camera");
    std::error_code error;
    if (!folder || (std::filesystem::create_directories(*folder, error), error)) {
        log.warn("can't create downloads dir for continuity camera capture error={}",
                 folder ? error.message() : std::string("no receive folder"));
        return std::nullopt;
    }
    // Written whole and flushed under a name of its own, then moved to a free name: a name taken after it was
    // chosen is passed over, and what is reported saved outlives a power cut.
    std::string staged = (*folder / (std::string(staging_prefix) + "XXXXXX")).string();
    const int fd = ::mkstemp(staged.data());
    if (fd < 0) {
        log.warn("can't save continuity camera capture error={}", std::strerror(errno));
        return std::nullopt;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        written = put > 0;
        if (written) done += static_cast<std::size_t>(put);
    }
    written = ::close(fd) == 0 && written;
    const auto fail = [&](const std::string& why) -> std::optional<std::filesystem::path> {
        log.warn("can't save continuity camera capture error={}", why);
        std::filesystem::remove(staged, error);
        return std::nullopt;
    };
    if (!written) return fail("the file couldn't be written");
    if (auto flushed = transfer::flush_part(staged); !flushed) return fail(flushed.error().message());
    auto path = transfer::move_to_free_name(staged, *folder, name);
    if (!path) return fail(path.error().message());
    transfer::write_zone_identifier(*path);
    transfer::flush_folders(*folder, std::span(&*path, 1));
    return *path;
}

boost::asio::awaitable<std::optional<Refusal>> take_in(protocol::DeviceId peer, StreamHandle node,
                                                       session::RecvHalf& recv, Admitted admitted) {
    auto receiving = receive(peer, node, recv, std::move(admitted));
    auto received = co_await std::move(receiving);
    if (!received) co_return received.error();
    const auto name = chosen_name(received->meta);
    // The job owns what it writes: at the time limit this task is abandoned while the write may still run.
    struct Job {
        std::vector<std::uint8_t> bytes;
        std::optional<std::filesystem::path> saved;
    };
    auto work = std::make_shared<Job>(Job{std::move(received->bytes), std::nullopt});
    std::function<void()> job = [work, folder = node.receive_folder(), name] {
        work->saved = save(folder, name, work->bytes);
    };
    auto saving = node.run_blocking(std::move(job));
    co_await std::move(saving);
    const auto& saved = work->saved;

    store::TimelineEntry entry;
    entry.kind = store::TimelineKind::Photo;
    entry.device_id = peer;
    entry.device_name = node.device_name(peer);
    entry.incoming = true;
    entry.timestamp = detail::unix_seconds();
    entry.title = name;
    entry.detail = received->meta.mode == 1 ? "Continuity Camera \u00b7 Document scan" : "Continuity Camera \u00b7 Photo";
    entry.target = saved ? saved->string() : std::string();
    entry.size_bytes = received->meta.size;
    (void)node.insert_timeline_entry(std::move(entry));

    auto& meta = received->meta;
    node.emit_event(continuity::CameraCaptureSaved{continuity::Capture{
        peer, std::move(meta.request_id), meta.mode == 1 ? protocol::CaptureMode::Scan : protocol::CaptureMode::Photo,
        name, std::move(meta.mime), std::move(work->bytes),
        saved ? std::optional<std::string>(saved->string()) : std::nullopt, meta.width, meta.height}});
    co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> receive_camera_capture(protocol::DeviceId peer, StreamHandle node, StreamPair stream) {
    Message reply{std::string(protocol::type_ok)};
    auto admitted = std::make_shared<std::optional<std::string>>();
    {
        auto taking = take_in(peer, node, *stream.recv, admitted);
        const auto limit = node.capture_limit();
        auto outcome = co_await platform::runtime::with_timeout(node.clock(), limit, std::move(taking));
        std::optional<Refusal> failed;
        if (!outcome) {
            failed = timed_out;
        } else if (*outcome) {
            failed = **outcome;
        }
        if (failed) {
            reply = Message::error(ErrorCode(failed->code), failed->text);
            // Let in and then lost: the ask is gone, so the desktop would wait for this picture for ever.
            if (*admitted) {
                node.emit_event(event::CameraCaptureCancelled{std::move(**admitted), std::string(failed->text), peer});
            }
        }
    }
    if (reply.t != protocol::type_ok) stream.recv->stop(0);
    (void)co_await detail::write_message(*stream.send, reply);
    (void)stream.send->finish();
    auto waiting = platform::runtime::with_timeout(node.clock(), reply_wait, stream.send->wait_received());
    (void)co_await std::move(waiting);
}

}  // namespace vellumtide::core::streams

namespace vellumtide::core::node::continuity {

void sweep_staging(const std::filesystem::path& folder) {
    const auto swept = platform::files::sweep_staging(
        folder, {.prefix = streams::staging_prefix, .suffix = "", .longest_write = streams::longest_write, .writer = {}});
    streams::detail::logger("vellumtide_core::continuity_camera")
        .info("swept capture staging files folder={} count={}", folder.string(), swept);
}

}  // namespace vellumtide::core::node::continuity
