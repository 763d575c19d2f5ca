#pragma once
// A phone over real QUIC on loopback whose side the test writes: it dials a PC node as a paired phone, says its
// hello, then records every message the PC sends it, byte for byte, and answers each as the test told it.

#include "vellumtide/p2p/types.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::test_support {

struct ScriptedPhoneOptions {
    /// The capability names its hello declares.
    std::vector<std::string> caps;
    /// None: a fresh identity.
    std::optional<platform::p2p::SecretKey> secret;
    platform::p2p::TransportConfig transport;
};

class ScriptedPhone {
public:
    /// The answer to one request; none sends nothing.
    using Responder = std::function<std::optional<protocol::Message>(const protocol::Message& request)>;

    [[nodiscard]] static std::expected<std::unique_ptr<ScriptedPhone>, std::string> create(
        platform::runtime::Runtime& runtime, ScriptedPhoneOptions options = {});
    /// Closes the connection and waits for the phone's reader.
    ~ScriptedPhone();
    ScriptedPhone(const ScriptedPhone&) = delete;
    ScriptedPhone& operator=(const ScriptedPhone&) = delete;

    [[nodiscard]] protocol::DeviceId id() const;
    /// How it describes itself from now on, in its stored record and its hello (a phone until then).
    void describe_as(protocol::DeviceInfo device);
    /// Stores this phone as paired in the PC's store.
    [[nodiscard]] std::expected<void, std::string> pair_with(TestNode& pc);
    /// Dials the (accepting) PC, exchanges hellos and waits until the PC holds the session.
    [[nodiscard]] std::expected<void, std::string> connect(TestNode& pc);

    /// How requests of `type` are answered from now on. Without a responder a request gets "ok", a ping its
    /// pong, and a message without id nothing.
    void on(std::string type, Responder responder);
    /// Reads nothing more and answers nothing: a phone that stopped reading or went away.
    void go_silent();
    /// Writes a message of the phone's own; for a silent phone, which no longer answers.
    [[nodiscard]] std::expected<void, std::string> send(const protocol::Message& message);

    /// Every message received so far except heartbeat pings, in order.
    [[nodiscard]] std::vector<protocol::Message> received() const;
    /// Takes the messages received so far (pings excluded).
    [[nodiscard]] std::vector<protocol::Message> take();
    /// Polls until `count` messages (pings excluded) have arrived; false after `limit`.
    [[nodiscard]] bool wait_received(std::size_t count, std::chrono::milliseconds limit);
    /// The connection's close text once it has ended ("closed by peer: 0 network lost"); none after `limit`.
    [[nodiscard]] std::optional<std::string> wait_closed(std::chrono::milliseconds limit);

    struct State;

private:
    ScriptedPhone() = default;
    platform::runtime::Runtime* m_runtime = nullptr;
    std::shared_ptr<State> m_state;
};

/// A reply to `request` of `type` with an optional body.
[[nodiscard]] protocol::Message reply_to(const protocol::Message& request, std::string type,
                                         std::optional<std::vector<std::uint8_t>> body = std::nullopt);

}  // namespace vellumtide::test_support
