#pragma once
// The pairing handshake as two state machines over messages, without any I/O: the driver feeds them what
// arrives (messages, the local user's answer, the stream's or connection's end, the passing of time) and carries
// out the returned step (send these messages, show this code, the run failed or finished). The node owns the
// connection, the confirmation slot and the events; these machines own the order, the checks and the limits.

#include "vellumtide/core/pairing/link_secret.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::pairing {

inline constexpr std::string_view protocol_id = "vellumtide-pair/0";

namespace message {
inline constexpr std::string_view request = "pair.request";
inline constexpr std::string_view accept = "pair.accept";
inline constexpr std::string_view commit = "pair.commit";
inline constexpr std::string_view nonce = "pair.nonce";
inline constexpr std::string_view reveal = "pair.reveal";
inline constexpr std::string_view confirm = "pair.confirm";
inline constexpr std::string_view done = "pair.done";
}  // namespace message

inline constexpr std::size_t nonce_size = 16;
/// How long each side waits for the peer's next handshake message.
inline constexpr std::chrono::seconds message_limit{20};
/// How long both the local user's answer and the peer's confirmation may take, from the moment the code is shown.
inline constexpr std::chrono::seconds confirm_limit{120};
/// How long the initiator waits for the responder to close the connection after "pair.done".
inline constexpr std::chrono::seconds close_limit{10};

/// Reads the `device` value of a body (one encoded CBOR map) into a description; the text says what is wrong.
/// The node passes its hello decoder; the result is sanitized here.
using DeviceReader =
    std::function<std::expected<protocol::DeviceInfo, std::string>(std::span<const std::uint8_t> encoded)>;

/// What the driver does after one input, in this order: send `send`, finish the sending direction when asked,
/// emit the comparing event and claim the confirmation slot for `comparing`, then act on `failed` / `finished`.
struct Step {
    std::vector<protocol::Message> send;
    bool finish_sending = false;
    std::optional<std::string> comparing;  // the six-digit code, once
    std::optional<RequestError> failed;    // the run is over and failed
    bool finished = false;                 // the run is over and succeeded: `peer_device()` holds the peer
    /// Responder only: count a failed attempt against pairing mode. With `count_against` (the link path) count
    /// against that secret, whether or not `send` went out; without it, against the current secret if any.
    bool count_attempt = false;
    std::optional<Secret> count_against;
};

namespace detail {
/// The two answers the code confirmation awaits, both from the moment the code is shown.
struct Confirmation {
    bool local = false;  // the local user said the codes match
    bool peer = false;   // the peer's "pair.confirm" arrived
    Clock::time_point deadline{};
};
}  // namespace detail

/// The code path's initiator: commits, reads the nonce, reveals, confirms the code, sends "pair.done" and waits
/// for the responder to close with code 0.
class CodeInitiator {
public:
    enum class State { Idle, AwaitNonce, Confirming, AwaitClose, Finished, Failed };

    CodeInitiator(protocol::DeviceId self, protocol::DeviceId peer, protocol::DeviceInfo self_info,
                  DeviceReader read_device);

    /// Sends "pair.commit" with a fresh nonce's commitment; `Internal` if the random source fails.
    [[nodiscard]] Step start(Clock::time_point now);
    [[nodiscard]] Step on_message(const protocol::Message& message, Clock::time_point now);
    /// The local user's answer; a dropped answer channel (the slot was reset) is `false`.
    [[nodiscard]] Step on_local_answer(bool matches, Clock::time_point now);
    /// The peer finished its sending direction before the handshake ended.
    [[nodiscard]] Step on_stream_end(Clock::time_point now);
    /// The connection ended with an application `code` (none when it ended otherwise) and the error's text.
    [[nodiscard]] Step on_connection_closed(std::optional<std::uint64_t> code, std::string_view text,
                                            Clock::time_point now);
    /// Call when `now` reaches `next_deadline()`.
    [[nodiscard]] Step on_time(Clock::time_point now);
    /// Ends the run with `error` (the driver's own failure, such as a busy confirmation slot).
    [[nodiscard]] Step abort(RequestError error);

    [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;
    [[nodiscard]] State state() const { return m_state; }
    /// The responder's sanitized description, once "pair.nonce" was read.
    [[nodiscard]] const std::optional<protocol::DeviceInfo>& peer_device() const { return m_peer_info; }
    [[nodiscard]] const std::optional<std::string>& code() const { return m_code; }

private:
    Step fail(Step step, RequestError error);
    Step after_confirmation(Step step, Clock::time_point now);

    protocol::DeviceId m_self, m_peer;
    protocol::DeviceInfo m_self_info;
    DeviceReader m_read_device;
    State m_state = State::Idle;
    std::array<std::uint8_t, nonce_size> m_nonce{};
    std::optional<protocol::DeviceInfo> m_peer_info;
    std::optional<std::string> m_code;
    detail::Confirmation m_confirmation;
    std::optional<Clock::time_point> m_deadline;
};

/// The link path's initiator, the device that scanned the link: proves that it knows the link's secret, reads
/// "pair.accept", sends "pair.done" and waits for the responder to close with code 0.
class LinkInitiator {
public:
    enum class State { Idle, AwaitAccept, AwaitClose, Finished, Failed };

    /// `peer` and `secret` come from the link; `self` is this device's id as the transport proves it.
    LinkInitiator(protocol::DeviceId self, protocol::DeviceId peer, Secret secret, protocol::DeviceInfo self_info,
                  DeviceReader read_device);

    /// Sends "pair.request" with the proof and this device's description.
    [[nodiscard]] Step start(Clock::time_point now);
    [[nodiscard]] Step on_message(const protocol::Message& message, Clock::time_point now);
    /// No code is compared on this path: nothing to do.
    [[nodiscard]] Step on_local_answer(bool matches, Clock::time_point now);
    [[nodiscard]] Step on_stream_end(Clock::time_point now);
    [[nodiscard]] Step on_connection_closed(std::optional<std::uint64_t> code, std::string_view text,
                                            Clock::time_point now);
    [[nodiscard]] Step on_time(Clock::time_point now);
    [[nodiscard]] Step abort(RequestError error);

    [[nodiscard]] std::optional<Clock::time_point> next_deadline() const { return m_deadline; }
    [[nodiscard]] State state() const { return m_state; }
    /// The responder's sanitized description, once "pair.accept" was read.
    [[nodiscard]] const std::optional<protocol::DeviceInfo>& peer_device() const { return m_peer_info; }

private:
    Step fail(Step step, RequestError error);

    protocol::DeviceId m_self, m_peer;
    Secret m_secret;
    protocol::DeviceInfo m_self_info;
    DeviceReader m_read_device;
    State m_state = State::Idle;
    std::optional<protocol::DeviceInfo> m_peer_info;
    std::optional<Clock::time_point> m_deadline;
};

/// What the responder reads of the node: its identity, pairing mode and the one-code-pairing flag.
struct ResponderContext {
    protocol::DeviceId self;
    protocol::DeviceId peer;  // as the transport authenticated it
    protocol::DeviceInfo self_info;
    bool local = false;  // the connection runs on the local network
    LinkSecretRecord* secrets = nullptr;
    std::atomic<bool>* code_pairing = nullptr;
    DeviceReader read_device;
};

/// The responder of both paths: the first message chooses the link path ("pair.request") or the code path
/// ("pair.commit"). Holds the code-pairing flag from accepting a commit until its confirmation ends or it is
/// destroyed, whichever comes first.
class Responder {
public:
    enum class State { AwaitFirst, AwaitReveal, Confirming, AwaitDone, Finished, Failed };
    enum class Path { Unknown, Link, Code };

    Responder(ResponderContext context, Clock::time_point started);
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    [[nodiscard]] Step on_message(const protocol::Message& message, Clock::time_point now);
    [[nodiscard]] Step on_local_answer(bool matches, Clock::time_point now);
    [[nodiscard]] Step on_stream_end(Clock::time_point now);
    [[nodiscard]] Step on_time(Clock::time_point now);
    [[nodiscard]] Step abort(RequestError error);

    [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] Path path() const { return m_path; }
    /// The initiator's sanitized description, once its first message was read.
    [[nodiscard]] const std::optional<protocol::DeviceInfo>& peer_device() const { return m_peer_info; }
    [[nodiscard]] const std::optional<std::string>& code() const { return m_code; }

private:
    Step on_first(const protocol::Message& message, Clock::time_point now);
    Step on_request(const protocol::Message& message, Clock::time_point now);
    Step on_commit(const protocol::Message& message, Clock::time_point now);
    Step on_reveal(const protocol::Message& message, Clock::time_point now);
    Step fail(Step step, RequestError error);
    Step after_confirmation(Step step, Clock::time_point now);
    void release_flag();

    ResponderContext m_ctx;
    State m_state = State::AwaitFirst;
    Path m_path = Path::Unknown;
    bool m_holds_flag = false;
    std::vector<std::uint8_t> m_commitment;
    std::array<std::uint8_t, nonce_size> m_nonce{};
    std::optional<protocol::DeviceInfo> m_peer_info;
    std::optional<std::string> m_code;
    detail::Confirmation m_confirmation;
    std::optional<Clock::time_point> m_deadline;
};

}  // namespace vellumtide::core::pairing
