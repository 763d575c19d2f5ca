#include "vellumtide/core/telephony/conversations.hpp"

#include "session/reply_reader.hpp"
#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <algorithm>
#include <chrono>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
namespace reply = session::reply;
using protocol::DeviceId;
using protocol::Message;

namespace {

/// Reads one record of `keys` with `store(index, key, reader)`; the keys whose indexes are in `required` must be
/// there.
template <std::size_t N, typename Store>
reply::Read<void> read_record(cbor::Reader& reader, const std::string_view (&keys)[N],
                              std::initializer_list<unsigned> required, Store store) {
    cbor::Fields seen;
    auto read = reply::read_map(reader, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) {
            return false;
        }
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto once = reply::once(seen, index, key); !once) {
            return std::unexpected(once.error());
        }
        if (auto stored = store(index, key, r); !stored) {
            return std::unexpected(stored.error());
        }
        return true;
    });
    if (!read) {
        return read;
    }
    for (const auto index : required) {
        if (!seen.has(index)) {
            return std::unexpected(cbor::Error::missing_field(keys[index]));
        }
    }
    return {};
}

template <typename Value, typename Field>
reply::Read<void> put(Value value, Field& field) {
    if (!value) {
        return std::unexpected(value.error());
    }
    field = std::move(*value);
    return {};
}

reply::Read<SmsThread> read_thread(cbor::Reader& reader) {
    static constexpr std::string_view keys[] = {"id", "addresses", "names", "unread", "date", "snippet", "photo"};
    SmsThread thread;
    auto read = read_record(reader, keys, {0, 1, 4}, [&](unsigned index, std::string_view key, cbor::Reader& r) {
        switch (index) {
        case 0: return put(reply::text(r, key), thread.id);
        case 1: return put(reply::text_array(r, key), thread.addresses);
        case 2: return put(reply::text_array(r, key), thread.names);
        case 3: return put(reply::uint32(r, key), thread.unread);
        case 4: return put(reply::int64(r, key), thread.date);
        case 5: return put(reply::text(r, key), thread.snippet);
        default: return put(reply::or_null<std::vector<std::uint8_t>>(r, key, reply::bytes), thread.photo);
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return thread;
}

reply::Read<SmsPart> read_part(cbor::Reader& reader) {
    static constexpr std::string_view keys[] = {"id", "mime", "size"};
    SmsPart part;
    auto read = read_record(reader, keys, {0, 1, 2}, [&](unsigned index, std::string_view key, cbor::Reader& r) {
        switch (index) {
        case 0: return put(reply::text(r, key), part.id);
        case 1: return put(reply::text(r, key), part.mime);
        default: return put(reply::uint64(r, key), part.size);
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return part;
}

reply::Read<bool> boolean(cbor::Reader& reader, std::string_view key) {
    auto value = reader.read_bool();
    if (!value) {
        return std::unexpected(reply::about(key, value.error()));
    }
    return *value;
}

reply::Read<SmsRecord> read_message(cbor::Reader& reader) {
    static constexpr std::string_view keys[] = {"id",   "thread",   "address", "body",
                                                "date", "outgoing", "status",  "parts"};
    SmsRecord record;
    auto read = read_record(reader, keys, {0, 4}, [&](unsigned index, std::string_view key, cbor::Reader& r) {
        switch (index) {
        case 0: return put(reply::text(r, key), record.id);
        case 1: return put(reply::text(r, key), record.thread);
        case 2: return put(reply::text(r, key), record.address);
        case 3: return put(reply::text(r, key), record.body);
        case 4: return put(reply::int64(r, key), record.date);
        case 5: return put(boolean(r, key), record.outgoing);
        case 6: return put(reply::or_null<std::string>(r, key, reply::text), record.status);
        default: return put(reply::array<SmsPart>(r, key, read_part), record.parts);
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return record;
}

reply::Read<CallLogEntry> read_call(cbor::Reader& reader) {
    static constexpr std::string_view keys[] = {"id", "direction", "number", "name", "photo", "duration", "date"};
    CallLogEntry entry;
    auto read = read_record(reader, keys, {0, 1, 6}, [&](unsigned index, std::string_view key, cbor::Reader& r) {
        switch (index) {
        case 0: return put(reply::text(r, key), entry.id);
        case 1: return put(reply::text(r, key), entry.direction);
        case 2: return put(reply::text(r, key), entry.number);
        case 3: return put(reply::or_null<std::string>(r, key, reply::text), entry.name);
        case 4: return put(reply::or_null<std::vector<std::uint8_t>>(r, key, reply::bytes), entry.photo);
        case 5: return put(reply::uint32(r, key), entry.duration);
        default: return put(reply::int64(r, key), entry.date);
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return entry;
}

std::string_view action_word(const CallAction& action) {
    using Kind = CallAction::Kind;
    switch (action.kind) {
    case Kind::Answer: return "answer";
    case Kind::Decline: return "decline";
    case Kind::Silence: return "silence";
    case Kind::Mute: return action.on ? "mute" : "unmute";
    case Kind::Speaker: return action.on ? "speaker" : "earpiece";
    case Kind::Hold: return action.on ? "hold" : "unhold";
    case Kind::Dtmf: return "dtmf";
    case Kind::Volume: return action.on ? "volume_up" : "volume_down";
    }
    return "answer";
}

/// The paired check, the live session and the feature toggle of a request.
std::expected<std::shared_ptr<session::Session>, RequestError> allowed_session(node::Node& node, const DeviceId& device,
                                                                               std::string_view feature) {
    auto live = paired_session(node, device);
    if (!live) {
        return live;
    }
    if (!peer_directory(node).toggle_on(device, feature)) {
        return std::unexpected(RequestError::denied());
    }
    return live;
}

}  // namespace

asio::awaitable<std::expected<std::vector<SmsThread>, RequestError>> sms_threads(std::shared_ptr<node::Node> node,
                                                                                DeviceId device, std::uint32_t limit) {
    auto live = allowed_session(*node, device, "messages");
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    cbor::MapBuilder map;
    map.entry("limit").uint(std::min(limit, max_threads_asked));
    Message message = notice("sms.threads", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "sms.threads");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    auto threads = reply::body_list<SmsThread>(reply->b, "threads", reply::MissingList::Error, read_thread);
    if (!threads) {
        co_return std::unexpected(malformed_reply("sms.threads", threads.error()));
    }
    hold_to_asked(*threads, std::min(limit, max_threads_asked));
    co_return std::move(*threads);
}

asio::awaitable<std::expected<std::vector<SmsRecord>, RequestError>> sms_messages(
    std::shared_ptr<node::Node> node, DeviceId device, std::string thread, std::optional<std::int64_t> before,
    std::uint32_t limit) {
    auto live = allowed_session(*node, device, "messages");
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    cbor::MapBuilder map;
    cbor::put_text(map, "thread", thread);
    if (before) {
        map.entry("before").integer(*before);
    }
    map.entry("limit").uint(std::min(limit, max_messages_asked));
    auto exchange = request_on(*live, notice("sms.messages", map.finish()));
    auto reply = expect_reply(co_await std::move(exchange), "sms.messages");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    auto rows = reply::body_list<SmsRecord>(reply->b, "messages", reply::MissingList::Error, read_message);
    if (!rows) {
        co_return std::unexpected(malformed_reply("sms.messages", rows.error()));
    }
    hold_to_asked(*rows, std::min(limit, max_messages_asked));
    co_return std::move(*rows);
}

asio::awaitable<std::expected<SmsPartContent, RequestError>> sms_part(std::shared_ptr<node::Node> node, DeviceId device,
                                                                      std::string id) {
    auto live = allowed_session(*node, device, "messages");
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    cbor::MapBuilder map;
    cbor::put_text(map, "id", id);
    auto exchange = request_on(*live, notice("sms.part", map.finish()));
    auto reply = expect_reply(co_await std::move(exchange), "sms.part");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    static constexpr std::string_view keys[] = {"mime", "data"};
    SmsPartContent content;
    cbor::Fields seen;
    auto read = reply::read_body(reply->b, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) {
            return false;
        }
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto once = reply::once(seen, index, key); !once) {
            return std::unexpected(once.error());
        }
        auto stored = index == 0 ? put(reply::text(r, key), content.mime) : put(reply::bytes(r, key), content.data);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        return true;
    });
    if (read) {
        for (unsigned index = 0; index < 2; ++index) {
            if (!seen.has(index)) {
                read = std::unexpected(cbor::Error::missing_field(keys[index]));
                break;
            }
        }
    }
    if (!read) {
        co_return std::unexpected(malformed_reply("sms.part", read.error()));
    }
    co_return std::move(content);
}

asio::awaitable<std::expected<void, RequestError>> sms_send(std::shared_ptr<node::Node> node, DeviceId device,
                                                            protocol::SmsSend message) {
    auto live = allowed_session(*node, device, "messages");
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    // The phone applies the same rules; a body it would refuse is not sent at all. Size decides the error
    // whichever rule failed, so the user is told to send less rather than that the text is wrong.
    if (!protocol::messages::is_valid_sms_send(message)) {
        const bool too_large =
            message.body.size() > protocol::messages::max_sms_body_bytes || message.attachments.size() > 1 ||
            std::ranges::any_of(message.attachments, [](const protocol::SmsAttachment& a) {
                return a.data.size() > protocol::messages::max_sms_attachment_bytes;
            });
        co_return std::unexpected(too_large ? RequestError::too_large() : RequestError::protocol("invalid text"));
    }
    cbor::MapBuilder map;
    auto& to = map.entry("to").array(message.to.size());
    for (const auto& address : message.to) {
        to.text(address);
    }
    cbor::put_text(map, "body", message.body);
    if (!message.attachments.empty()) {
        auto& list = map.entry("attachments").array(message.attachments.size());
        for (const auto& attachment : message.attachments) {
            list.map(2).key("mime").text(attachment.mime).key("data").bytes(attachment.data);
        }
    }
    auto exchange = request_on(*live, notice("sms.send", map.finish()));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<void, RequestError>> reply_chat(std::shared_ptr<node::Node> node, DeviceId device,
                                                              std::string thread_id, std::string text) {
    const auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::string_view trimmed = text;
    while (!trimmed.empty() && is_space(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_space(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    if (trimmed.empty()) {
        co_return std::unexpected(RequestError::protocol("empty reply"));
    }
    auto thread = store_of(*node).chat_thread(device, thread_id);
    if (!thread) {
        co_return std::unexpected(std::move(thread.error()));
    }
    if (!*thread || !(*thread)->active || (*thread)->notification_key.empty() || !(*thread)->reply_action_id) {
        co_return std::unexpected(RequestError::gone());
    }
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    const std::string reply_text(trimmed);
    auto exchange =
        request_on(*live, requests::bodies::notify_action((*thread)->notification_key, *(*thread)->reply_action_id,
                                                      std::optional<std::string>(reply_text)));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    (void)store_of(*node).record_sent_chat_message(device, thread_id, reply_text, std::max<std::int64_t>(now, 0));
    events_of(*node).send(node::event::ChatChanged{thread_id, device});
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<std::vector<CallLogEntry>, RequestError>> call_log(std::shared_ptr<node::Node> node,
                                                                                DeviceId device, std::uint32_t limit,
                                                                                std::optional<std::int64_t> before) {
    auto live = allowed_session(*node, device, "calls");
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    cbor::MapBuilder map;
    if (before) {
        map.entry("before").integer(*before);
    }
    map.entry("limit").uint(std::clamp<std::uint32_t>(limit, 1, max_call_log_page));
    Message message = notice("call.log", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "call.log");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    auto entries = reply::body_list<CallLogEntry>(reply->b, "entries", reply::MissingList::Error, read_call);
    if (!entries) {
        co_return std::unexpected(malformed_reply("call.log", entries.error()));
    }
    hold_to_asked(*entries, std::clamp<std::uint32_t>(limit, 1, max_call_log_page));
    co_return std::move(*entries);
}

asio::awaitable<std::expected<void, RequestError>> call_action(std::shared_ptr<node::Node> node, DeviceId device,
                                                               std::string call_id, CallAction action) {
    auto live = allowed_session(*node, device, "calls");
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    // A keypad tone is exactly one of 0-9, '*' and '#', as the phone checks it too.
    const auto key = action.digit;
    if (action.kind == CallAction::Kind::Dtmf &&
        !((key >= U'0' && key <= U'9') || key == U'*' || key == U'#')) {
        co_return std::unexpected(RequestError::protocol("invalid call action"));
    }
    cbor::MapBuilder map;
    cbor::put_text(map, "id", call_id);
    cbor::put_text(map, "action", action_word(action));
    if (action.kind == CallAction::Kind::Dtmf) {
        std::string digit;
        platform::encoding::utf8::append_scalar(digit, action.digit);
        cbor::put_text(map, "digit", digit);
    }
    Message message = notice("call.action", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::requests
