#include "session/dispatch.hpp"

#include "internal.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace vellumtide::core::session {

using protocol::ErrorCode;
using protocol::Message;
namespace cbor = protocol::cbor;

namespace detail {

spdlog::logger& log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("vellumtide_core::session")) return existing;
        auto created = std::make_shared<spdlog::logger>("vellumtide_core::session",
                                                        spdlog::default_logger()->sinks().begin(),
                                                        spdlog::default_logger()->sinks().end());
        spdlog::initialize_logger(created);
        return created;
    }();
    return *logger;
}

}  // namespace detail

namespace {

using Result = std::expected<void, RequestError>;

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

Message reply_to(const Message& request, Message reply) {
    reply.id.reset();
    reply.re = request.id;
    return reply;
}

boost::asio::awaitable<Result> send_reply(Session& session, const Message& request, Message reply) {
    // Named before the suspension: g++ 12 destroys some temporaries of a co_await expression twice.
    Message addressed = reply_to(request, std::move(reply));
    co_return co_await session.send(std::move(addressed));
}

// --- heartbeat answer ---------------------------------------------------------------------------

boost::asio::awaitable<Result> handle_ping(Session& session, const Message& message) {
    std::optional<std::uint64_t> ts;
    cbor::Fields fields;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                                 -> std::expected<bool, cbor::Error> {
        if (key != "ts") return false;
        if (auto marked = fields.mark(0, "ts"); !marked) return std::unexpected(marked.error());
        auto value = reader.read_uint();
        if (!value) return std::unexpected(value.error());
        ts = *value;
        return true;
    });
    if (!read) co_return std::unexpected(RequestError::protocol(read.error()));
    if (!ts) co_return std::unexpected(RequestError::protocol(detail::missing("ts")));
    Message pong = heartbeat_message("pong", *ts);
    co_return co_await send_reply(session, message, std::move(pong));
}

// --- ring ---------------------------------------------------------------------------------------

boost::asio::awaitable<Result> handle_ring(SessionHost& host, Session& session, const Message& message) {
    std::optional<bool> on;
    cbor::Fields fields;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                                 -> std::expected<bool, cbor::Error> {
        if (key != "on") return false;
        if (auto marked = fields.mark(0, "on"); !marked) return std::unexpected(marked.error());
        auto value = reader.read_bool();
        if (!value) return std::unexpected(value.error());
        on = *value;
        return true;
    });
    if (!read) co_return std::unexpected(RequestError::protocol(read.error()));
    if (!on) co_return std::unexpected(RequestError::protocol(detail::missing("on")));
    auto actions = host.action_parts().get<Ringer>();
    const bool start = *on;
    // A PC that cannot ring says so: an "ok" would tell the phone's user that the PC is ringing.
    auto outcome = std::make_shared<std::expected<void, std::string>>(std::unexpected("this device can't ring"));
    std::function<void()> work = [actions, start, outcome] {
        if (!actions) return;
        *outcome = start ? actions->ring() : actions->stop_ring();
    };
    co_await host.run_blocking(std::move(work));
    if (!*outcome) {
        detail::log().debug("can't ring peer={} reason={}", session.peer().short_form(), outcome->error());
        Message refused = Message::error(ErrorCode(ErrorCode::Kind::Internal), outcome->error());
        co_return co_await send_reply(session, message, std::move(refused));
    }
    host.emit(event::PcRinging{start ? std::optional(session.peer()) : std::nullopt});
    Message ok{std::string(protocol::type_ok)};
    co_return co_await send_reply(session, message, std::move(ok));
}

// --- unpairing ----------------------------------------------------------------------------------

boost::asio::awaitable<Result> handle_revoke(SessionHost& host, Session& session) {
    detail::log().info("peer unpaired this device peer={}", session.peer().short_form());
    co_return co_await host.forget_peer(session.peer());
}

// --- phone audio --------------------------------------------------------------------------------

void handle_audio_pcm(SessionHost& host, Session& session, const Message& message) {
    std::optional<std::uint64_t> rate;
    std::optional<std::uint64_t> channels;
    std::optional<std::vector<std::uint8_t>> pcm;
    cbor::Fields fields;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                                 -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        if (key == "sample_rate") index = 0;
        else if (key == "channels") index = 1;
        else if (key == "pcm") index = 2;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        if (index == 2) {
            auto bytes = reader.read_bytes();
            if (!bytes) return std::unexpected(bytes.error());
            pcm = std::move(*bytes);
            return true;
        }
        auto value = reader.read_uint();
        if (!value) return std::unexpected(value.error());
        (index == 0 ? rate : channels) = *value;
        return true;
    });
    // A chunk that does not decode or is out of range is dropped silently.
    if (!read || !rate || !channels || !pcm) return;
    if (*rate < 8000 || *rate > 96000 || (*channels != 1 && *channels != 2) || pcm->empty()) return;
    if (pcm->size() % (2 * *channels) != 0) return;
    if (!session.admit_phone_audio()) return;
    served(host.features().phone_audio)
        .push(PhoneAudio{std::move(*pcm), session.peer(), static_cast<std::uint32_t>(*rate),
                         static_cast<std::uint8_t>(*channels)});
}

// --- feature blocks -----------------------------------------------------------------------------

// A block of another module: handled or failed ends the chain, not handled goes on.
struct Step {
    std::optional<Result> ended;
};

boost::asio::awaitable<Step> offer(SessionHost& host, Family family, const std::shared_ptr<Session>& session,
                                   const Message& message) {
    auto serving = host.features().families->serve(host, family, session, message);
    auto served = co_await std::move(serving);
    if (!served) co_return Step{Result(std::unexpected(std::move(served.error())))};
    if (*served == Served::Handled) co_return Step{Result{}};
    co_return Step{};
}

Family family_of(std::string_view t) {
    // The chain's prefix tests in their fixed order; "pc.audio.set" is offered to the actions block first
    // and, when it comes back not handled, to the deck block. A family added later has a block of its own for
    // its prefix and comes as `Other`, so it needs no line here.
    if (starts_with(t, "notify.")) return Family::Notify;
    if (starts_with(t, "media.")) return Family::Media;
    if (starts_with(t, "pc.") || starts_with(t, "link.") || starts_with(t, "task.")) return Family::Actions;
    if (starts_with(t, "clip.")) return Family::Clip;
    if (starts_with(t, "photos.")) return Family::Photos;
    if (starts_with(t, "call.")) return Family::Calls;
    if (starts_with(t, "contacts.")) return Family::Contacts;
    if (starts_with(t, "sms.")) return Family::Sms;
    if (starts_with(t, "mirror.")) return Family::Mirror;
    if (starts_with(t, "webcam.")) return Family::Webcam;
    if (starts_with(t, "mic.")) return Family::Mic;
    if (starts_with(t, "elevated.usb")) return Family::ElevatedUsb;
    if (starts_with(t, "camera.capture.")) return Family::CameraCapture;
    if (starts_with(t, "remote.")) return Family::Remote;
    if (starts_with(t, "phone.toggle")) return Family::PhoneToggle;
    if (starts_with(t, "deck.")) return Family::Deck;
    if (starts_with(t, "storage.")) return Family::Storage;
    if (t == "files.resume" || t == "files.cancel") return Family::TransferControl;
    return Family::Other;
}

boost::asio::awaitable<Result> unrecognised(Session& session, const Message& message) {
    if (!message.id) co_return Result{};
    Message answer =
        Message::error_from_string(ErrorCode(ErrorCode::Kind::Unsupported), "unknown message type " + message.t);
    co_return co_await send_reply(session, message, std::move(answer));
}

}  // namespace

bool is_limited_request(std::string_view type) {
    static constexpr std::array<std::string_view, 23> limited = {
        "pc.power",      "call.log",       "sms.send",       "sms.part",       "link.open",
        "photos.get",    "device.ring",    "photos.list",    "sms.threads",    "mirror.apps",
        "sms.messages",  "mirror.start",   "webcam.start",   "storage.list",   "notify.action",
        "photos.albums", "photos.thumbs",  "contacts.list",  "storage.mkdir",  "notify.dismiss",
        "storage.rename", "storage.delete", "camera.capture.request"};
    return std::find(limited.begin(), limited.end(), type) != limited.end();
}

Message heartbeat_message(std::string_view type, std::uint64_t ts) {
    Message message{std::string(type)};
    cbor::Writer writer;
    writer.map(1).key("ts").uint(ts);
    message.b = writer.take();
    return message;
}

boost::asio::awaitable<std::expected<void, RequestError>> dispatch(std::shared_ptr<SessionHost> host,
                                                                  std::shared_ptr<Session> session, Message message) {
    const std::string_view t = message.t;
    if (t == "ping") co_return co_await handle_ping(*session, message);
    if (t == "device.ring") co_return co_await handle_ring(*host, *session, message);
    if (t == "pair.revoke") co_return co_await handle_revoke(*host, *session);
    if (t == "event.update" || t == "event.device" || t == "hello.update" || t == "event.battery") {
        co_return co_await detail::handle_peer_state(*host, session, message);
    }
    if (t == "audio.pcm") {
        handle_audio_pcm(*host, *session, message);
        co_return Result{};
    }
    if (t == "wake.relay") co_return co_await handle_wake_relay(*host, *session, message);
    const Family family = family_of(t);
    auto step = co_await offer(*host, family, session, message);
    if (step.ended) co_return std::move(*step.ended);
    if (family == Family::Actions && t == "pc.audio.set") {
        auto deck = co_await offer(*host, Family::Deck, session, message);
        if (deck.ended) co_return std::move(*deck.ended);
    }
    co_return co_await unrecognised(*session, message);
}

}  // namespace vellumtide::core::session
