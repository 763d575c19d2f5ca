/*
 * Gives the feature blocks one common form. Each is a coroutine that is offered a message and
 * returns Handled, NotHandled for a type that is not its own, or an error. Replies go through
 * answer, which ties them to the request, and slow work goes through on_blocking_pool so that it
 * does not hold up the session's coroutines.
 */
#pragma once
// What the feature blocks share: replies to a request, error replies, the body as bytes and the blocking-pool
// call whose failure becomes a text.

#include "internal.hpp"
#include "list_reply.hpp"

#include "vellumtide/core/session/features.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session::detail {

using BlockResult = std::expected<Served, RequestError>;

// The span points into the message and is valid only as long as its body is. A missing body and an
// empty one look the same to the caller.
[[nodiscard]] inline std::span<const std::uint8_t> body_bytes(const protocol::Message& message) {
    return message.b ? std::span<const std::uint8_t>(*message.b) : std::span<const std::uint8_t>();
}

// Carries no link to the request yet; answer sets `re` when the reply is sent.
[[nodiscard]] inline protocol::Message error_reply(protocol::ErrorCode::Kind kind, std::string_view text) {
    return protocol::Message::error(protocol::ErrorCode(kind), text);
}

/// The protocol error of a body that does not decode: "<type>: <decoder's text>".
[[nodiscard]] inline RequestError malformed(const protocol::Message& message, std::string_view text) {
    return RequestError::protocol(message.t + ": " + std::string(text));
}

/// Queues `reply` with `re` = the request's id (absent when it had none); handled, or the send's error.
[[nodiscard]] inline boost::asio::awaitable<BlockResult> answer(Session& session, const protocol::Message& request,
                                                                protocol::Message reply) {
    // Whatever id the reply was built with is dropped, so that it goes out as a reply and not as a
    // request of its own.
    reply.id.reset();
    reply.re = request.id;
    // The awaitable is named before it is awaited, here and below, because g++ 12 can destroy
    // temporaries of a co_await operand twice.
    auto sending = session.send(std::move(reply));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return Served::Handled;
}

// Session, request and text are only referred to, so they must stay alive until the returned
// awaitable has finished.
[[nodiscard]] inline boost::asio::awaitable<BlockResult> answer_error(Session& session,
                                                                      const protocol::Message& request,
                                                                      protocol::ErrorCode::Kind kind,
                                                                      std::string_view text) {
    auto answering = answer(session, request, error_reply(kind, text));
    co_return co_await std::move(answering);
}

// Sends a bare "ok" with no body, for requests whose success has nothing more to report.
[[nodiscard]] inline boost::asio::awaitable<BlockResult> answer_ok(Session& session,
                                                                   const protocol::Message& request) {
    auto answering = answer(session, request, protocol::Message(std::string(protocol::type_ok)));
    co_return co_await std::move(answering);
}

/// Runs `work` on the pool for blocking work and waits; an exception it throws becomes its text.
template <class T>
[[nodiscard]] boost::asio::awaitable<std::expected<T, std::string>> on_blocking_pool(
    SessionHost& host, std::function<std::expected<T, std::string>()> work) {
    // Shared by the job and this coroutine, so a job that outlives the coroutine still writes to
    // live memory. The preset text is what the caller gets if the job never ran.
    auto outcome = std::make_shared<std::expected<T, std::string>>(std::unexpected(std::string("task cancelled")));
    std::function<void()> job = [outcome, work = std::move(work)] {
        try {
            *outcome = work();
        } catch (const std::exception& error) {
            *outcome = std::unexpected(std::string(error.what()));
        } catch (...) {
            *outcome = std::unexpected(std::string("task failed"));
        }
    };
    // The outcome is read only after this await. Nothing else guards it, so run_blocking must not
    // resume while the job is still writing.
    auto running = host.run_blocking(std::move(job));
    co_await std::move(running);
    co_return std::move(*outcome);
}

/// A phone toggle counts as off only when stored off.
[[nodiscard]] inline bool stored_off(SessionHost& host, const protocol::DeviceId& peer, std::string_view name) {
    // With nothing stored the answer is false, just as for a toggle stored on.
    const auto stored = stored_toggle(host, peer, name);
    return stored && !*stored;
}


// The blocks, each offered the messages of its family.
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_notify(SessionHost& host, std::shared_ptr<Session> session,
                                                               const protocol::Message& message);
// The session comes as a shared_ptr, so the block can keep it across awaits. The message is only a
// reference, and the caller must keep it until the block has finished.
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_clip(SessionHost& host, std::shared_ptr<Session> session,
                                                             const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_calls(SessionHost& host, std::shared_ptr<Session> session,
                                                              const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_contacts(SessionHost& host, std::shared_ptr<Session> session,
                                                                 const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_sms(SessionHost& host, std::shared_ptr<Session> session,
                                                            const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_webcam(SessionHost& host, std::shared_ptr<Session> session,
                                                               const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_mic(SessionHost& host, std::shared_ptr<Session> session,
                                                            const protocol::Message& message);
// Decides by the exact message type before it decodes anything, so messages of other families come
// back as NotHandled without being read.
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_camera_capture(SessionHost& host,
                                                                       std::shared_ptr<Session> session,
                                                                       const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_remote(SessionHost& host, std::shared_ptr<Session> session,
                                                               const protocol::Message& message);
/// A phone's requests about this computer's own screen (pc_screen/serve.cpp).
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_pc_screen(SessionHost& host, std::shared_ptr<Session> session,
                                                                  const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_phone_toggle(SessionHost& host,
                                                                     std::shared_ptr<Session> session,
                                                                     const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_storage_handover(SessionHost& host,
                                                                         std::shared_ptr<Session> session,
                                                                         const protocol::Message& message);
[[nodiscard]] boost::asio::awaitable<BlockResult> serve_transfer_control(SessionHost& host,
                                                                         std::shared_ptr<Session> session,
                                                                         const protocol::Message& message);

/// What a device that holds no messages answers a "sms." request: reading, sending, or sending with attachments.
[[nodiscard]] std::string_view no_messages_text(const protocol::Message& request);

}  // namespace vellumtide::core::session::detail
