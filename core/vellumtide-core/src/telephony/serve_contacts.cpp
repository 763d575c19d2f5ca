// "contacts." and "sms.": the phone's notices that its contacts or messages changed, and its requests for this
// device's contacts and messages, which the calls-and-messages module serves.

#include "session/blocks.hpp"

#include "vellumtide/core/telephony/handlers.hpp"

namespace vellumtide::core::session::detail {

namespace {

using protocol::Message;
namespace cbor = protocol::cbor;

// Gives three outcomes: an error text when the body can't be read, an empty optional when "thread"
// is absent or null, and otherwise the thread's id. The empty optional is a valid result, so
// callers must test the expected before the optional inside it.
std::expected<std::optional<std::string>, std::string> decode_sms_changed(const Message& message) {
    std::optional<std::string> thread;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        // An unknown key is left unclaimed and doesn't end the decoding by itself, which leaves
        // its handling to read_body.
        if (key != "thread") return false;
        // Marked before the value is read, so a null also counts as seen, and a key that mark
        // refuses ends the decoding with its value untouched.
        if (auto marked = fields.mark(0, "thread"); !marked) return std::unexpected(marked.error());
        if (reader.take_null()) return true;
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        thread = std::move(*text);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return thread;
}

}  // namespace

// The Asio coroutine body starts when it is awaited and message is a reference, so the caller has
// to keep the message alive until then and through the call. NotHandled means the type belongs to
// some other block; an error means it was ours and failed.
boost::asio::awaitable<BlockResult> serve_contacts(SessionHost& host, std::shared_ptr<Session> session,
                                                   const Message& message) {
    if (message.t == "contacts.changed") {
        // The notice has no fields of its own, so the callback claims no key; reading the body
        // still rejects one that read_body can't parse.
        auto read = read_body(message.b, [](std::string_view, cbor::Reader&) -> std::expected<bool, cbor::Error> {
            return false;
        });
        if (!read) co_return std::unexpected(malformed(message, read.error()));
        // A notice that can't be shown here, or that comes from a peer whose contacts toggle is
        // off, is dropped silently. It still counts as Handled, so it isn't taken for an unknown
        // type.
        if (!host.has_capability("contacts.show") || stored_off(host, session->peer(), "contacts")) {
            co_return Served::Handled;
        }
        host.emit(event::ContactsChanged{session->peer()});
        co_return Served::Handled;
    }
    if (message.t == "contacts.list") {
        // Awaited, not detached: the request keeps its permit until it is answered.
        auto serving = served(host.features().messaging).serve_contacts_request(host, session, message);
        // The call above has to stay a separate statement: in one line, the new variable would
        // hide the served function inside its own initializer.
        auto served = co_await std::move(serving);
        if (!served) co_return std::unexpected(std::move(served.error()));
        co_return Served::Handled;
    }
    co_return Served::NotHandled;
}

boost::asio::awaitable<BlockResult> serve_sms(SessionHost& host, std::shared_ptr<Session> session,
                                              const Message& message) {
    const std::string_view t = message.t;
    if (t == "sms.changed") {
        // Decoded before the capability and toggle are checked, so a malformed notice is an error
        // even when a good one would have been dropped.
        auto thread = decode_sms_changed(message);
        if (!thread) co_return std::unexpected(malformed(message, thread.error()));
        if (!host.has_capability("sms.show") || stored_off(host, session->peer(), "messages")) {
            co_return Served::Handled;
        }
        // The thread may be empty here, when the notice named none; the event passes that on as it
        // is.
        host.emit(event::ChatChanged{std::move(*thread), session->peer()});
        co_return Served::Handled;
    }
    // The four types share one handler, which gets the whole message and tells them apart by its
    // type again when it picks the capability and decodes the body.
    if (t == "sms.threads" || t == "sms.messages" || t == "sms.send" || t == "sms.part") {
        auto serving = served(host.features().messaging).serve_sms_request(host, session, message);
        auto served = co_await std::move(serving);
        if (!served) co_return std::unexpected(std::move(served.error()));
        co_return Served::Handled;
    }
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session::detail

namespace vellumtide::core::session {

namespace {

// Answers a request with a refusal. The two texts are views read after the coroutine starts, so
// the caller's strings must live until it has been awaited to the end.
boost::asio::awaitable<std::expected<void, RequestError>> refuse_shared(SessionHost& host,
                                                                        std::shared_ptr<Session> session,
                                                                        protocol::Message request,
                                                                        std::string_view toggle,
                                                                        std::string_view off_text,
                                                                        std::string_view unsupported_text) {
    // The toggle wins over missing support: with contacts off, the peer gets Denied and "contacts
    // are off for this device", even if the device has no contacts to serve.
    const bool off = detail::stored_off(host, session->peer(), toggle);
    auto answering = detail::answer_error(*session, request,
                                          off ? protocol::ErrorCode::Kind::Denied
                                              : protocol::ErrorCode::Kind::Unsupported,
                                          off ? off_text : unsupported_text);
    auto answered = co_await std::move(answering);
    if (!answered) co_return std::unexpected(std::move(answered.error()));
    co_return std::expected<void, RequestError>{};
}

}  // namespace

boost::asio::awaitable<std::expected<void, RequestError>> refuse_contacts_request(SessionHost& host,
                                                                                  std::shared_ptr<Session> session,
                                                                                  protocol::Message request) {
    auto refusing = refuse_shared(host, std::move(session), std::move(request), "contacts",
                                  "contacts are off for this device", "this device has no contacts");
    co_return co_await std::move(refusing);
}

// Differs from the contacts refusal in that its unsupported text depends on the request, so it is
// worked out per call.
boost::asio::awaitable<std::expected<void, RequestError>> refuse_sms_request(SessionHost& host,
                                                                             std::shared_ptr<Session> session,
                                                                             protocol::Message request) {
    // Worked out before the request is moved away below, and held in this coroutine's frame so
    // that the view passed to refuse_shared stays valid across the await.
    const std::string unsupported(detail::no_messages_text(request));
    auto refusing = refuse_shared(host, std::move(session), std::move(request), "messages",
                                  "messages are off for this device", unsupported);
    co_return co_await std::move(refusing);
}

}  // namespace vellumtide::core::session
