// "clip.set": a phone's text put on the PC clipboard.

#include "session/blocks.hpp"

#include "vellumtide/core/clipboard/handler.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"

namespace vellumtide::core::session::detail {

namespace {

using protocol::Message;
namespace cbor = protocol::cbor;
using Kind = protocol::ErrorCode::Kind;

// The limit is in bytes and covers text, html and rtf added together: 300,000 bytes of text with
// 300,000 of html make 600,000 and are refused, though each would fit alone.
constexpr std::size_t max_clip_text_bytes = 524'288;

struct ClipboardText {
    std::string text;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
};

// Each known key is marked under its own number, which later shows whether the text came at all.
// An unknown key returns false with its value unread, leaving it to read_body.
std::expected<ClipboardText, std::string> decode_clip(const Message& message) {
    ClipboardText clip;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        if (key == "text") index = 0;
        else if (key == "html") index = 1;
        else if (key == "rtf") index = 2;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        // Null means "not given" for html and rtf only, and leaves the optional empty. For the
        // text this test is skipped, so read_text meets the null itself.
        if (index != 0 && reader.take_null()) return true;
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        (index == 0 ? clip.text : index == 1 ? clip.html.emplace() : clip.rtf.emplace()) = std::move(*text);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // A body holding only html or rtf reads without error, so the required text has to be checked
    // separately.
    if (!fields.has(0)) return std::unexpected(missing("text"));
    return clip;
}

// Empty text is refused even when html or rtf has content.
bool acceptable(const ClipboardText& clip) {
    if (clip.text.empty()) return false;
    // Each length is at most the frame limit, so the sum cannot overflow.
    const std::size_t total = clip.text.size() + (clip.html ? clip.html->size() : 0) + (clip.rtf ? clip.rtf->size() : 0);
    return total <= max_clip_text_bytes;
}

}  // namespace

// The message and host are held by reference across every co_await, so the caller must keep both
// alive until the coroutine ends.
boost::asio::awaitable<BlockResult> serve_clip(SessionHost& host, std::shared_ptr<Session> session,
                                               const Message& message) {
    if (message.t != "clip.set") co_return Served::NotHandled;
    const auto peer = session->peer();
    // Checked before decoding, so a device with the clipboard off gets Denied even for a malformed
    // body.
    if (stored_off(host, peer, "clipboard")) {
        co_return co_await answer_error(*session, message, Kind::Denied, "the clipboard is off for this device");
    }
    auto clip = decode_clip(message);
    if (!clip || !acceptable(*clip)) {
        co_return co_await answer_error(*session, message, Kind::BadMessage, "clipboard text is empty or too large");
    }
    auto actions = host.action_parts().get<ClipboardWriter>();
    // The text is copied because the history needs it after the write; html and rtf are moved, as
    // nothing below reads them.
    std::function<std::expected<void, std::string>()> work = [actions, text = clip->text, html = std::move(clip->html),
                                                             rtf = std::move(clip->rtf)]() mutable {
        return actions->write_clipboard_text(std::move(text), std::move(html), std::move(rtf));
    };
    auto writing = on_blocking_pool<void>(host, std::move(work));
    auto written = co_await std::move(writing);
    if (!written) {
        log().warn("can't write the clipboard peer={} reason={}", peer.short_form(), written.error());
        co_return co_await answer_error(*session, message, Kind::Internal, "can't write the clipboard");
    }
    // Reached only after a successful write, and given the plain text alone. True means the
    // history gained an entry.
    if (served(host.features().clipboard).clipboard_text_received(peer, clip->text)) {
        host.emit(event::ClipboardHistoryChanged{});
    }
    // Sent whether or not the history kept the text.
    host.emit(event::ClipboardReceived{peer});
    co_return co_await answer_ok(*session, message);
}

}  // namespace vellumtide::core::session::detail
