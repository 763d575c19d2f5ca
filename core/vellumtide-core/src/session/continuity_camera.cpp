// "camera.capture.": a peer asks this device to take a photo or scan for it, confirms a capture, or cancels
// one this device asked for. Answers are new messages correlated by `request_id`.

#include "blocks.hpp"
#include "vellumtide/core/session/camera_capture.hpp"

namespace vellumtide::core::session::detail {

namespace {

using protocol::Message;
namespace cbor = protocol::cbor;

// Counted in bytes, not characters: 64 ASCII letters fit, but only 32 letters of two bytes each.
constexpr std::size_t max_request_id_bytes = 64;
constexpr std::string_view invalid_request_id = "invalid continuity camera request_id";

// The mode is filled only for a request, where decode_capture insists on it; the reason only for a
// cancel, where it may be absent.
struct CaptureMessage {
    std::string request_id;
    std::optional<protocol::CaptureMode> mode;
    std::optional<std::string> reason;
};

// Selects which keys decode_capture knows: request_id for all three, mode for Request and reason
// for Cancel.
enum class Shape { Request, Ok, Cancel };

// Reads the body into a CaptureMessage and checks that the required keys are there. The content of
// request_id is left to valid_request_id.
std::expected<CaptureMessage, std::string> decode_capture(const Message& message, Shape shape) {
    CaptureMessage decoded;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        // The index is the key's place in `fields`, which later tells which keys were present. A
        // key that does not belong to this shape returns false and is left unread, so a mode
        // inside a cancel is not taken over.
        unsigned index = 0;
        if (key == "request_id") index = 0;
        else if (shape == Shape::Request && key == "mode") index = 1;
        else if (shape == Shape::Cancel && key == "reason") index = 2;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        // A null reason counts as no reason. The other keys have no such exception and must be
        // text.
        if (index == 2 && reader.take_null()) return true;
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        if (index == 0) {
            decoded.request_id = std::move(*text);
        } else if (index == 1) {
            // Exactly the wire names: any other text is not a mode.
            if (*text == "photo") decoded.mode = protocol::CaptureMode::Photo;
            else if (*text == "scan") decoded.mode = protocol::CaptureMode::Scan;
            else return std::unexpected(cbor::Error::invalid_type("\"photo\" or \"scan\"", *text));
        } else {
            decoded.reason = std::move(*text);
        }
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // Checked after the whole body is read, since the keys may come in any order.
    if (!fields.has(0)) return std::unexpected(missing("request_id"));
    if (shape == Shape::Request && !fields.has(1)) return std::unexpected(missing("mode"));
    return decoded;
}

// Accepts 1 to 64 bytes without control characters.
bool valid_request_id(std::string_view id) {
    if (id.empty() || id.size() > max_request_id_bytes) return false;
    // The text is valid UTF-8: U+0000..U+001F and U+007F are single bytes, U+0080..U+009F are C2 80..C2 9F.
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto byte = static_cast<unsigned char>(id[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // Only the second byte tells control characters from others here: C2 85 is U+0085 and
        // refused, while C2 A0 is U+00A0 and passes.
        if (byte == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
    }
    return true;
}

Message capture_message(std::string_view type, const std::string& request_id,
                        const std::optional<std::string>& reason) {
    Message message{std::string(type)};
    cbor::Writer writer;
    // The map's size is written before its entries, so it must match the keys that follow: two
    // with a reason, one without.
    writer.map(reason ? 2 : 1).key("request_id").text(request_id);
    if (reason) writer.key("reason").text(*reason);
    message.b = writer.take();
    return message;
}

}  // namespace

boost::asio::awaitable<BlockResult> serve_camera_capture(SessionHost& host, std::shared_ptr<Session> session,
                                                         const Message& message) {
    const std::string_view t = message.t;
    Shape shape;
    if (t == "camera.capture.request") shape = Shape::Request;
    else if (t == "camera.capture.ok") shape = Shape::Ok;
    else if (t == "camera.capture.cancel") shape = Shape::Cancel;
    else co_return Served::NotHandled;

    // Decoding and the id check come before any effect, so a malformed message changes nothing and
    // ends as a protocol error.
    auto decoded = decode_capture(message, shape);
    if (!decoded) co_return std::unexpected(RequestError::protocol(decoded.error()));
    if (!valid_request_id(decoded->request_id)) {
        co_return std::unexpected(RequestError::protocol(std::string(invalid_request_id)));
    }
    const auto peer = session->peer();
    // A confirmation needs no further step: its id has been checked, and no event is sent.
    if (shape == Shape::Ok) co_return Served::Handled;
    if (shape == Shape::Cancel) {
        // The cancel must come first, because the event below takes the id out of `decoded`.
        host.action_parts().get<CameraCapture>()->cancel_camera_capture(peer, decoded->request_id);
        host.emit(event::CameraCaptureCancelled{std::move(decoded->request_id), std::move(decoded->reason), peer});
        co_return Served::Handled;
    }

    // The "photos" toggle is on by default.
    const auto photos = stored_toggle(host, peer, "photos");
    // Empty means the capture was started. Otherwise it holds the reason, which goes back to the
    // phone in the cancel message.
    std::optional<std::string> refusal;
    // With the toggle off, start_camera_capture is not called at all. When it is called, the mode
    // is present, because decode_capture refuses a request without one.
    if (photos && !*photos) {
        refusal = "photos sharing is turned off";
    } else if (auto started = host.action_parts().get<CameraCapture>()->start_camera_capture(peer, decoded->request_id, *decoded->mode);
               !started) {
        refusal = std::move(started.error());
    }
    // Both answers repeat the phone's request_id, its only means of matching them to what it
    // asked.
    Message answer = refusal ? capture_message("camera.capture.cancel", decoded->request_id, refusal)
                             : capture_message("camera.capture.ok", decoded->request_id, std::nullopt);
    // The answer is a new message, and a phone that is gone changes nothing here.
    auto sending = session->send(std::move(answer));
    (void)co_await std::move(sending);
    // The offer is announced only for a capture that started, and after the answer has been sent
    // or has failed. The id can be moved now because the answer has its own copy.
    if (!refusal) host.emit(event::CameraCaptureOffered{std::move(decoded->request_id), peer,
                                                          static_cast<std::uint8_t>(*decoded->mode)});
    co_return Served::Handled;
}

}  // namespace vellumtide::core::session::detail
