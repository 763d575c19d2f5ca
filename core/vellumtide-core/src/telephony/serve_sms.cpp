// Serving a paired device's "sms." requests on the device that holds the messages: the toggle and capability
// checks, the request bodies, the platform's answer on the blocking pool and a reply that always fits a frame.

#include "session/blocks.hpp"

#include "vellumtide/core/telephony/handlers.hpp"

#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <algorithm>
#include <limits>
#include <variant>

namespace vellumtide::core::session {

namespace {

namespace cbor = protocol::cbor;
using protocol::Message;
using Kind = protocol::ErrorCode::Kind;

// Caps the rows of one threads or messages reply: a limit of 500 asks the platform for 100, while
// a limit of 0 passes through as 0.
constexpr std::uint32_t max_rows = 100;
// A larger photo is left out and its row is kept; one of exactly 16384 bytes still goes out. Used
// for thread photos and contact photos alike.
constexpr std::size_t max_photo_bytes = 16'384;
// Unlike an oversized photo, an oversized part has nothing left to send without its data, so the
// request gets an error reply instead.
constexpr std::size_t max_part_bytes = 921'600;

struct ThreadsQuery {
    std::uint32_t limit = 0;
};
// An empty before stands for both an absent field and an explicit null; thread and limit are
// required by decode.
struct MessagesQuery {
    std::string thread;
    std::optional<std::int64_t> before;
    std::uint32_t limit = 0;
};
struct PartQuery {
    std::string id;
};
using Query = std::variant<ThreadsQuery, MessagesQuery, PartQuery, protocol::SmsSend>;

// Rejects a value that doesn't fit rather than cutting it down: 4294967295 passes, while
// 4294967296 would otherwise wrap to 0.
std::expected<std::uint32_t, cbor::Error> read_u32(cbor::Reader& r) {
    auto value = r.read_uint();
    if (!value) return std::unexpected(value.error());
    if (*value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(cbor::Error::invalid_type("32-bit unsigned integer", "larger integer"));
    }
    return static_cast<std::uint32_t>(*value);
}

/// The body of a read request; the error's text names the type and the decoder's reason.
std::expected<Query, std::string> decode(const Message& message) {
    const std::string_view t = message.t;
    if (t == "sms.send") {
        auto send = protocol::messages::decode_sms_send(detail::body_bytes(message));
        if (!send) return std::unexpected(message.t + ": " + send.error().text);
        return Query(std::move(*send));
    }
    // The fields of all three read requests are gathered in one pass; the message type decides at
    // the end which struct is returned. The slots are 0 limit, 1 thread, 2 before and 3 id, and
    // the has checks below rely on the same numbers.
    cbor::Fields seen;
    ThreadsQuery threads;
    MessagesQuery messages;
    PartQuery part;
    auto read = detail::read_body(message.b,
                                  [&](std::string_view key, cbor::Reader& r) -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        // Keys are matched together with the type, so an "id" in a threads request counts as
        // unknown. Sends have already returned, which leaves threads and messages for "limit".
        if (key == "limit" && t != "sms.part") {
            index = 0;
        } else if (key == "thread" && t == "sms.messages") {
            index = 1;
        } else if (key == "before" && t == "sms.messages") {
            index = 2;
        } else if (key == "id" && t == "sms.part") {
            index = 3;
        } else {
            return false;
        }
        if (auto marked = seen.mark(index, key); !marked) return std::unexpected(marked.error());
        switch (index) {
        case 0: {
            auto limit = read_u32(r);
            if (!limit) return std::unexpected(limit.error());
            // Stored in both structs because either may be the one returned; the unused one is
            // dropped.
            threads.limit = messages.limit = *limit;
            return true;
        }
        case 1: {
            auto text = r.read_text();
            if (!text) return std::unexpected(text.error());
            messages.thread = std::move(*text);
            return true;
        }
        case 2: {
            // Null means no bound, the same as leaving the field out, so the optional stays empty.
            if (r.take_null()) return true;
            auto before = r.read_int();
            if (!before) return std::unexpected(before.error());
            messages.before = *before;
            return true;
        }
        // Slot 3, the id of a part; every other key has returned or has a case above.
        default: {
            auto text = r.read_text();
            if (!text) return std::unexpected(text.error());
            part.id = std::move(*text);
            return true;
        }
        }
    });
    if (!read) return std::unexpected(message.t + ": " + read.error());
    const auto missing = [&](std::string_view name) { return std::unexpected(message.t + ": missing field " + std::string(name)); };
    // Checked ahead of the limit because a part request can't fill slot 0 and would otherwise
    // always fail for want of one.
    if (t == "sms.part") {
        if (!seen.has(3)) return missing("id");
        return Query(std::move(part));
    }
    if (!seen.has(0)) return missing("limit");
    if (t == "sms.threads") return Query(threads);
    // A messages request with a limit but no thread ends as "sms.messages: missing field thread".
    if (!seen.has(1)) return missing("thread");
    return Query(std::move(messages));
}

void write_thread(cbor::Writer& w, const SmsThread& t) {
    const bool photo = t.photo.has_value();
    // The map's size is written before its entries, so it must equal the number of keys that
    // follow. A new field has to raise both numbers, or the reader will lose its place in the
    // reply.
    w.map(photo ? 7 : 6);
    w.key("id").text(t.id);
    w.key("addresses").array(t.addresses.size());
    for (const auto& a : t.addresses) w.text(a);
    w.key("names").array(t.names.size());
    for (const auto& n : t.names) w.text(n);
    w.key("snippet").text(t.snippet);
    w.key("date").integer(t.date);
    w.key("unread").uint(t.unread);
    if (photo) w.key("photo").bytes(*t.photo);
}

void write_message(cbor::Writer& w, const SmsRecord& m) {
    // Six fixed keys plus the optional ones: a message with a status and two parts declares 8,
    // since the parts share one array under one key.
    w.map(6 + (m.status ? 1 : 0) + (m.parts.empty() ? 0 : 1));
    w.key("id").text(m.id);
    w.key("thread").text(m.thread);
    w.key("address").text(m.address);
    w.key("body").text(m.body);
    w.key("date").integer(m.date);
    w.key("outgoing").boolean(m.outgoing);
    if (m.status) w.key("status").text(*m.status);
    // A message without parts leaves the key out instead of sending an empty array, in step with
    // the count above.
    if (!m.parts.empty()) {
        w.key("parts").array(m.parts.size());
        for (const auto& p : m.parts) w.map(3).key("id").text(p.id).key("mime").text(p.mime).key("size").uint(p.size);
    }
}

/// The reply a job produces: a message to send, or a failure text for the log.
std::expected<Message, std::string> run_job(SmsHost& actions, Query query) {
    if (auto* q = std::get_if<ThreadsQuery>(&query)) {
        auto rows = actions.sms_threads(std::min(q->limit, max_rows));
        if (!rows) return std::unexpected(rows.error());
        for (auto& row : *rows) {
            // Dropped before the rows are written, so that write_thread counts six keys for this
            // row and the rest of the thread still reaches the peer.
            if (row.photo && row.photo->size() > max_photo_bytes) row.photo.reset();
        }
        return detail::list_reply<SmsThread>("sms.threads", "threads", std::move(*rows), &write_thread);
    }
    if (auto* q = std::get_if<MessagesQuery>(&query)) {
        // The platform applies the thread and the before bound; only the row cap is enforced here.
        auto rows = actions.sms_messages(q->thread, q->before, std::min(q->limit, max_rows));
        if (!rows) return std::unexpected(rows.error());
        return detail::list_reply<SmsRecord>("sms.messages", "messages", std::move(*rows), &write_message);
    }
    if (auto* q = std::get_if<PartQuery>(&query)) {
        auto content = actions.sms_part(q->id);
        if (!content) return std::unexpected(content.error());
        // Returned as a reply, not as a failure, so the peer sees FrameTooLarge; an unexpected
        // here would be logged and answered as Internal.
        if (content->data.size() > max_part_bytes) return detail::error_reply(Kind::FrameTooLarge, "too large");
        cbor::MapBuilder map;
        cbor::put_text(map, "mime", content->mime);
        map.entry("data").bytes(content->data);
        Message reply{std::string("sms.part")};
        reply.b = map.finish();
        return reply;
    }
    // The three read queries have returned above, so the variant holds a send and the get finds
    // it. The query is moved out, so a job can be run just once.
    auto sent = actions.sms_send(std::get<protocol::SmsSend>(std::move(query)));
    if (!sent) return std::unexpected(sent.error());
    return Message{std::string(protocol::type_ok)};
}

}  // namespace

// Each result is a string literal, so the view outlives the request it was chosen from.
std::string_view detail::no_messages_text(const Message& request) {
    if (request.t != "sms.send") return "this device has no messages";
    // The body is decoded only to see whether the text has attachments; one that doesn't decode
    // falls through to the general sending text.
    const auto send = protocol::messages::decode_sms_send(detail::body_bytes(request));
    if (send && !send->attachments.empty()) return "MMS attachments are not supported on this device";
    return "this device doesn't send texts";
}

}  // namespace vellumtide::core::session

namespace vellumtide::core::telephony {

// The default answers are the session's own block; its helpers are the session's.
using namespace session;

// Checks the toggle, the capability, the body and the platform object in that order, and the first
// to fail decides the answer. Refusals and job failures are sent as replies, so the caller gets
// success in all these cases.
boost::asio::awaitable<std::expected<void, RequestError>> MessagingHandler::serve_sms_request(
    SessionHost& session_host, std::shared_ptr<Session> session, protocol::Message request) {
    // The closure holds references to session and request, which live in this coroutine's frame;
    // that holds because each call is awaited here. Detaching the returned awaitable would leave
    // them dangling.
    const auto answer = [&](Message reply) -> boost::asio::awaitable<std::expected<void, RequestError>> {
        auto sending = detail::answer(*session, request, std::move(reply));
        (void)co_await std::move(sending);  // a session that can take no more drops the reply
        co_return std::expected<void, RequestError>{};
    };
    // Tested before the body is decoded, so a peer that is switched off gets Denied even for a
    // malformed request.
    if (detail::stored_off(session_host, session->peer(), "messages")) {
        co_return co_await answer(detail::error_reply(Kind::Denied, "messages are off for this device"));
    }
    // Sending and reading are separate capabilities: a device with only "sms.read" serves threads,
    // messages and parts but refuses a send.
    if (!session_host.has_capability(request.t == "sms.send" ? "sms.send" : "sms.read")) {
        co_return co_await answer(detail::error_reply(Kind::Unsupported, detail::no_messages_text(request)));
    }
    auto query = decode(request);
    if (!query) {
        // The precise reason goes to the log, while the peer gets a fixed text.
        detail::log().debug("bad messages request error={}", query.error());
        co_return co_await answer(detail::error_reply(Kind::BadMessage, "invalid request"));
    }
    // Decoding proves the shape of a send, not its content, so sends need this second check before
    // they reach the platform.
    if (auto* send = std::get_if<protocol::SmsSend>(&*query); send && !protocol::messages::is_valid_sms_send(*send)) {
        co_return co_await answer(detail::error_reply(Kind::BadMessage, "invalid text"));
    }
    // The platform object keeps the host alive while the job runs.
    auto actions = session_host.action_parts().find<SmsHost>();
    auto* host = actions.get();
    // The capability may be announced while no SmsHost is registered; this gives the same answer
    // as a missing capability.
    if (host == nullptr) {
        co_return co_await answer(detail::error_reply(Kind::Unsupported, detail::no_messages_text(request)));
    }
    // The job owns the query and a copy of actions, so it doesn't lean on locals while it runs on
    // another thread. It is mutable because the query is moved into run_job.
    std::function<std::expected<Message, std::string>()> job = [actions, host, query = std::move(*query)]() mutable {
        return run_job(*host, std::move(query));
    };
    auto running = detail::on_blocking_pool<Message>(session_host, std::move(job));
    auto reply = co_await std::move(running);
    // The platform's own error text stays in the log; the peer learns only that the request
    // failed.
    if (!reply) {
        detail::log().warn("a messages request failed reason={} t={}", reply.error(), request.t);
        co_return co_await answer(detail::error_reply(Kind::Internal, "the phone couldn't do it"));
    }
    co_return co_await answer(std::move(*reply));
}

}  // namespace vellumtide::core::telephony

namespace vellumtide::core::session {

namespace {

// Counted in bytes, not characters, so text outside ASCII reaches the limit with fewer characters.
constexpr std::size_t max_query_bytes = 256;
constexpr std::size_t max_numbers = 16;
constexpr std::uint32_t max_contacts = 200;

// An omitted offset starts at the first contact, whereas decode_contacts insists on a limit.
struct ContactsQuery {
    std::optional<std::string> query;
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;
};

std::expected<ContactsQuery, std::string> decode_contacts(const Message& message) {
    ContactsQuery q;
    cbor::Fields seen;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& r)
                                                  -> std::expected<bool, cbor::Error> {
        // Maps each known key to its slot in seen; 3 stands for an unknown key and is turned away
        // before it can be marked.
        const unsigned index = key == "query" ? 0 : key == "offset" ? 1 : key == "limit" ? 2 : 3;
        if (index == 3) return false;
        if (auto marked = seen.mark(index, key); !marked) return std::unexpected(marked.error());
        if (index == 0) {
            // A null query is the same as none, and still uses up the key's slot.
            if (r.take_null()) return true;
            auto text = r.read_text();
            if (!text) return std::unexpected(text.error());
            q.query = std::move(*text);
            return true;
        }
        auto value = read_u32(r);
        if (!value) return std::unexpected(value.error());
        (index == 1 ? q.offset : q.limit) = *value;
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // Only the limit is required; a body of just a limit of 50 gives no query and offset 0.
    if (!seen.has(2)) return std::unexpected(std::string("missing field limit"));
    return q;
}

/// Trims Unicode white space (ASCII and the common wide blanks) at both ends.
std::string trim_unicode(std::string_view text) {
    // Blanks of several bytes are compared and removed whole, so trimming doesn't leave part of
    // one behind.
    static constexpr std::string_view blanks[] = {" ", "\t", "\n", "\v", "\f", "\r", "\xc2\x85", "\xc2\xa0",
                                                  "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
                                                  "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
                                                  "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
                                                  "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
                                                  "\xe3\x80\x80"};
    // Passes repeat until one removes nothing, because taking off one blank can expose another
    // that stands earlier in the list. For a tab, a space and "a", the first pass takes the tab,
    // the second the space, and the third ends the loop.
    bool trimmed = true;
    while (trimmed) {
        trimmed = false;
        for (const auto blank : blanks) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                trimmed = true;
            }
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                trimmed = true;
            }
        }
    }
    return std::string(text);
}

void write_contact(cbor::Writer& w, const ContactRecord& c) {
    // Between 3 and 5 keys; the conditions here must match those of the optional writes at the
    // end.
    w.map(3 + (c.starred ? 1 : 0) + (c.photo ? 1 : 0));
    w.key("id").text(c.id);
    w.key("name").text(c.name);
    w.key("numbers").array(c.numbers.size());
    for (const auto& n : c.numbers) {
        // A number without a label becomes a map of one key, not a map with a null label.
        w.map(n.label ? 2 : 1).key("number").text(n.number);
        if (n.label) w.key("label").text(*n.label);
    }
    // Written only when true, so a missing key means the contact isn't starred.
    if (c.starred) w.key("starred").boolean(true);
    if (c.photo) w.key("photo").bytes(*c.photo);
}

}  // namespace

}  // namespace vellumtide::core::session

namespace vellumtide::core::telephony {

// The default answers are the session's own block; its helpers are the session's.
using namespace session;

// Follows the same course as the SMS handler: toggle, capability and body checks first, then the
// platform call on the blocking pool, with failures turned into error replies.
boost::asio::awaitable<std::expected<void, RequestError>> MessagingHandler::serve_contacts_request(
    SessionHost& session_host, std::shared_ptr<Session> session, protocol::Message request) {
    const auto answer = [&](Message reply) -> boost::asio::awaitable<std::expected<void, RequestError>> {
        auto sending = detail::answer(*session, request, std::move(reply));
        (void)co_await std::move(sending);
        co_return std::expected<void, RequestError>{};
    };
    if (detail::stored_off(session_host, session->peer(), "contacts")) {
        co_return co_await answer(detail::error_reply(Kind::Denied, "contacts are off for this device"));
    }
    if (!session_host.has_capability("contacts.read")) {
        co_return co_await answer(detail::error_reply(Kind::Unsupported, "this device has no contacts"));
    }
    auto query = decode_contacts(request);
    if (!query) {
        detail::log().debug("bad contacts request error={}", query.error());
        co_return co_await answer(detail::error_reply(Kind::BadMessage, "invalid request"));
    }
    // Measured before trimming, so 250 bytes of text with 10 spaces around it is refused although
    // the trimmed query would fit.
    if (query->query && query->query->size() > max_query_bytes) {
        co_return co_await answer(detail::error_reply(Kind::BadMessage, "query too long"));
    }
    if (query->query) {
        query->query = trim_unicode(*query->query);
        // A query of nothing but blanks becomes no query, so the platform isn't asked to search
        // for an empty text.
        if (query->query->empty()) query->query.reset();
    }
    // Brought into range instead of refused: 0 becomes 1 and 1000 becomes 200. This differs from
    // the SMS limits, where 0 is kept.
    query->limit = std::clamp<std::uint32_t>(query->limit, 1, max_contacts);
    auto actions = session_host.action_parts().find<ContactsHost>();
    auto* host = actions.get();
    // The query is copied and actions is held by the job, so both last as long as the work on the
    // pool.
    std::function<std::expected<Message, std::string>()> job = [actions, host, q = *query]() {
        if (host == nullptr) {
            return std::expected<Message, std::string>(std::unexpected(std::string("this device has no contacts")));
        }
        auto rows = host->list_contacts(q.query, q.offset, q.limit);
        if (!rows) return std::expected<Message, std::string>(std::unexpected(rows.error()));
        for (auto& row : *rows) {
            // Keeps the first 16 numbers in the platform's order; the contact itself stays in the
            // list.
            if (row.numbers.size() > max_numbers) row.numbers.resize(max_numbers);
            if (row.photo && row.photo->size() > max_photo_bytes) row.photo.reset();
        }
        return detail::list_reply<ContactRecord>("contacts.list", "contacts", std::move(*rows), &write_contact);
    };
    auto running = detail::on_blocking_pool<Message>(session_host, std::move(job));
    auto reply = co_await std::move(running);
    if (!reply) {
        detail::log().warn("a contacts request failed reason={}", reply.error());
        co_return co_await answer(detail::error_reply(Kind::Internal, "the phone couldn't read contacts"));
    }
    co_return co_await answer(std::move(*reply));
}

}  // namespace vellumtide::core::telephony
