// "files.resume" / "files.cancel" for a running transfer of the phone.

#include "session/blocks.hpp"

#include "vellumtide/core/transfer/handler.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"

namespace vellumtide::core::session::detail {

using protocol::Message;

// Any other message type returns NotHandled before its body is looked at, so an unrelated message
// is never rejected here for its contents.
boost::asio::awaitable<BlockResult> serve_transfer_control(SessionHost& host, std::shared_ptr<Session> session,
                                                           const Message& message) {
    const bool cancel = message.t == "files.cancel";
    if (!cancel && message.t != "files.resume") co_return Served::NotHandled;
    std::optional<std::string> id;
    protocol::cbor::Fields fields;
    // Only "id" is consumed; for any other key the lambda returns false without touching the
    // reader.
    auto read = read_body(message.b, [&](std::string_view key, protocol::cbor::Reader& reader)
                                         -> std::expected<bool, protocol::cbor::Error> {
        if (key != "id") return false;
        if (auto marked = fields.mark(0, "id"); !marked) return std::unexpected(marked.error());
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        id = std::move(*text);
        return true;
    });
    if (!read) co_return std::unexpected(RequestError::protocol(read.error()));
    // The optional keeps an absent id apart from an empty one: an empty text passes here and meets
    // the validity check next.
    if (!id) co_return std::unexpected(RequestError::protocol(missing("id")));
    if (!protocol::messages::is_valid_transfer_id(*id)) {
        co_return std::unexpected(RequestError::protocol(cancel ? "invalid files.cancel" : "invalid files.resume"));
    }
    if (!cancel) {
        served(host.features().transfers).resume_transfer(*id, session->peer());
        co_return Served::Handled;
    }
    // Unlike the resume above, the cancel is awaited, so Handled is returned only once it has
    // completed. The session is held by value and stays alive meanwhile, and `message`, a
    // reference, is not read again.
    auto cancelling = served(host.features().transfers).cancel_transfer(std::move(*id), session->peer());
    co_await std::move(cancelling);
    co_return Served::Handled;
}

}  // namespace vellumtide::core::session::detail
