// "call.": a phone's reports of its current call and of a changed call log, which a computer that shows calls
// turns into events; the call log, SIM and dial requests a phone serves from its platform and a computer, which
// has no telephony of its own, refuses.

#include "session/blocks.hpp"

#include "vellumtide/core/telephony/handlers.hpp"

#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/core/telephony/call_actions.hpp"

#include <algorithm>
#include <limits>

namespace vellumtide::core::session::detail {

namespace {

using protocol::Message;
using protocol::ErrorCode;
namespace cbor = protocol::cbor;

struct ActionRequest {
    std::string id;
    std::string action;
    std::optional<std::string> digit;
};

std::expected<ActionRequest, std::string> decode_action(const Message& message) {
    ActionRequest request;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        if (key == "id") index = 0;
        else if (key == "action") index = 1;
        else if (key == "digit") index = 2;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        if (index == 2 && reader.take_null()) return true;
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        if (index == 0) request.id = std::move(*text);
        else if (index == 1) request.action = std::move(*text);
        else request.digit = std::move(*text);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!fields.has(0)) return std::unexpected(missing("id"));
    if (!fields.has(1)) return std::unexpected(missing("action"));
    return request;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

constexpr std::uint32_t max_log_page = 100;
constexpr std::size_t max_log_photo_bytes = 16'384;

struct LogQuery {
    std::optional<std::int64_t> before;
    std::uint32_t limit = 0;
};

/// A "call.log" body: "limit" required (32-bit unsigned), "before" optional (null is absent), others ignored.
std::expected<LogQuery, std::string> decode_log_query(const Message& message) {
    LogQuery query;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        if (key == "limit") index = 0;
        else if (key == "before") index = 1;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        if (index == 1) {
            if (reader.take_null()) return true;
            auto before = reader.read_int();
            if (!before) return std::unexpected(before.error());
            query.before = *before;
            return true;
        }
        auto limit = reader.read_uint();
        if (!limit) return std::unexpected(limit.error());
        if (*limit > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(cbor::Error::invalid_type("32-bit unsigned integer", "larger integer"));
        }
        query.limit = static_cast<std::uint32_t>(*limit);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!fields.has(0)) return std::unexpected(missing("limit"));
    return query;
}

void write_log_entry(cbor::Writer& w, const CallLogEntry& e) {
    w.map(5 + (e.name ? 1 : 0) + (e.photo ? 1 : 0));
    w.key("id").text(e.id);
    w.key("number").text(e.number);
    if (e.name) w.key("name").text(*e.name);
    w.key("direction").text(e.direction);
    w.key("date").integer(e.date);
    w.key("duration").uint(e.duration);
    if (e.photo) w.key("photo").bytes(*e.photo);
}

// The platform's failure: logged, and the phone's generic answer.
boost::asio::awaitable<BlockResult> platform_failed(Session& session, const Message& message, std::string_view t,
                                                    std::string_view reason) {
    log().warn("a call request failed reason={} t={}", reason, t);
    co_return co_await answer_error(session, message, ErrorCode::Kind::Internal, "the phone couldn't do it");
}

// "call.log", "call.dial" and "call.sims", checked in order: the toggle, the capability, the body.
boost::asio::awaitable<BlockResult> serve_request(SessionHost& host, Session& session, const Message& message) {
    const std::string_view t = message.t;
    if (stored_off(host, session.peer(), "calls")) {
        co_return co_await answer_error(session, message, ErrorCode::Kind::Denied, "calls are off for this device");
    }
    if (t == "call.sims") {
        if (!host.has_capability("call.sims")) {
            co_return co_await answer_error(session, message, ErrorCode::Kind::Unsupported,
                                            "this phone doesn't list its SIMs");
        }
        auto actions = host.action_parts().get<telephony::CallActions>();
        if (!actions) co_return co_await platform_failed(session, message, t, "no platform");
        // Named first: a temporary in a co_await expression is not destroyed safely by this compiler.
        std::function<std::expected<protocol::SimList, std::string>()> work =
            [actions]() -> std::expected<protocol::SimList, std::string> {
                auto list = actions->sim_list();
                if (!list) return list;
                if (list->sims.size() > protocol::messages::max_sims) list->sims.resize(protocol::messages::max_sims);
                if (!protocol::messages::is_valid_sim_list(*list)) {
                    return std::unexpected(std::string("the phone's SIM list didn't check out"));
                }
                return list;
            };
        auto listing = on_blocking_pool<protocol::SimList>(host, std::move(work));
        auto listed = co_await std::move(listing);
        if (!listed) co_return co_await platform_failed(session, message, t, listed.error());
        Message reply("call.sims");
        reply.b = protocol::messages::encode_body(*listed);
        co_return co_await answer(session, message, std::move(reply));
    }
    if (t == "call.log") {
        if (!host.has_capability("call.log")) {
            co_return co_await answer_error(session, message, ErrorCode::Kind::Unsupported,
                                            "this phone doesn't share recent calls");
        }
        auto query = decode_log_query(message);
        if (!query) {
            log().debug("bad call request error={}: {}", t, query.error());
            co_return co_await answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid request");
        }
        auto actions = host.action_parts().get<telephony::CallActions>();
        if (!actions) co_return co_await platform_failed(session, message, t, "no platform");
        const auto before = query->before;
        const auto wanted = std::clamp<std::uint32_t>(query->limit, 1, max_log_page);
        std::function<std::expected<Message, std::string>()> work = [actions, before, wanted]() {
            auto rows = actions->call_log(before, wanted);
            if (!rows) return std::expected<Message, std::string>(std::unexpected(rows.error()));
            // The platform is held to what was asked: a longer list is cut, an oversized photo left out.
            if (rows->size() > wanted) rows->resize(wanted);
            for (auto& row : *rows) {
                if (row.photo && row.photo->size() > max_log_photo_bytes) row.photo.reset();
            }
            return list_reply<CallLogEntry>("call.log", "entries", std::move(*rows), &write_log_entry);
        };
        auto reading = on_blocking_pool<Message>(host, std::move(work));
        auto read = co_await std::move(reading);
        if (!read) co_return co_await platform_failed(session, message, t, read.error());
        co_return co_await answer(session, message, std::move(*read));
    }
    if (!host.has_capability("call.dial")) {
        co_return co_await answer_error(session, message, ErrorCode::Kind::Unsupported,
                                        "this phone doesn't place calls");
    }
    auto request = protocol::messages::decode_dial_request(body_bytes(message));
    if (!request) {
        log().debug("bad call request error={}: {}", t, request.error().text);
        co_return co_await answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid request");
    }
    if (!protocol::messages::is_valid_dial_request(*request)) {
        co_return co_await answer_error(session, message, ErrorCode::Kind::BadMessage, "invalid number");
    }
    std::string number = trimmed(request->number);
    std::optional<std::string> sim = request->sim;
    if (sim && !host.has_capability("call.sims")) sim.reset();
    auto actions = host.action_parts().get<telephony::CallActions>();
    if (!actions) co_return co_await platform_failed(session, message, t, "no platform");
    std::function<std::expected<bool, std::string>()> work = [actions, number, sim]() -> std::expected<bool, std::string> {
        auto done = actions->dial(number, sim);
        if (!done) return std::unexpected(done.error());
        return true;
    };
    auto dialling = on_blocking_pool<bool>(host, std::move(work));
    auto dialled = co_await std::move(dialling);
    if (!dialled) co_return co_await platform_failed(session, message, t, dialled.error());
    co_return co_await answer_ok(session, message);
}

boost::asio::awaitable<BlockResult> serve_action(SessionHost& host, Session& session, const Message& message) {
    auto request = decode_action(message);
    if (!request) co_return std::unexpected(malformed(message, request.error()));
    const auto action = telephony::CallAction::parse(request->action, request->digit);
    if (stored_off(host, session.peer(), "calls")) {
        co_return co_await answer_error(session, message, ErrorCode::Kind::Denied, "calls are off for this device");
    }
    const bool in_call = action && (action->kind() == telephony::CallAction::Kind::Mute ||
                                    action->kind() == telephony::CallAction::Kind::Speaker ||
                                    action->kind() == telephony::CallAction::Kind::Hold ||
                                    action->kind() == telephony::CallAction::Kind::Dtmf);
    if (!host.has_capability("call.control") || (in_call && !host.has_capability("call.incall"))) {
        co_return co_await answer_error(session, message, ErrorCode::Kind::Unsupported,
                                        "this phone doesn't take that call action");
    }
    if (!action) {
        co_return co_await answer_error(session, message, ErrorCode::Kind::Unsupported, "unknown action");
    }
    const auto call = served(host.features().calls).current_call_state();
    if (!call || call->id != request->id || !action->allowed_in(call->state)) {
        co_return co_await answer_error(session, message, ErrorCode::Kind::NotFound, "no such call");
    }
    auto actions = host.action_parts().get<telephony::CallActions>();
    if (!actions) co_return co_await platform_failed(session, message, message.t, "no platform");
    const std::string id = request->id;
    const std::string word(action->name());
    const char digit = action->digit();
    std::function<std::expected<bool, std::string>()> work = [actions, id, word, digit]() -> std::expected<bool, std::string> {
        auto acted = actions->call_action(id, word, digit);
        if (!acted) return std::unexpected(acted.error());
        return true;
    };
    auto acting = on_blocking_pool<bool>(host, std::move(work));
    auto done = co_await std::move(acting);
    if (!done) {
        log().warn("a call action failed reason={} action={}", done.error(), word);
        co_return co_await answer_error(session, message, ErrorCode::Kind::Internal, "the phone couldn't do it");
    }
    co_return co_await answer_ok(session, message);
}

}  // namespace

boost::asio::awaitable<BlockResult> serve_calls(SessionHost& host, std::shared_ptr<Session> session,
                                                const Message& message) {
    const std::string_view t = message.t;
    const auto& peer = session->peer();
    if (t == "call.state") {
        auto decoded = protocol::messages::decode_call_state(body_bytes(message));
        if (!decoded) co_return std::unexpected(malformed(message, decoded.error().text));
        if (!host.has_capability("call.show") || !protocol::messages::is_valid_call_state(*decoded)) {
            co_return Served::Handled;
        }
        if (stored_off(host, peer, "calls")) co_return Served::Handled;
        host.emit(event::CallUpdate{std::move(*decoded), peer});
        co_return Served::Handled;
    }
    if (t == "call.log.changed") {
        auto read = read_body(message.b, [](std::string_view, cbor::Reader&) -> std::expected<bool, cbor::Error> {
            return false;
        });
        if (!read) co_return std::unexpected(malformed(message, read.error()));
        if (host.has_capability("call.show") && !stored_off(host, peer, "calls")) {
            host.emit(event::CallLogChanged{peer});
        }
        co_return Served::Handled;
    }
    if (t == "call.action") co_return co_await serve_action(host, *session, message);
    if (t == "call.log" || t == "call.dial" || t == "call.sims") {
        co_return co_await serve_request(host, *session, message);
    }
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session::detail
