#pragma once
// OBS Studio driven through its WebSocket server (protocol 5) on this PC: one self-contained exchange per call
// (connect, upgrade, hello, identify, one request, its answer, close), every wait on the network limited and
// every message from OBS capped. Blocking: never call it on the GUI thread.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::obs {

/// Each wait on the network: the connect, the upgrade, every message read and every message sent.
inline constexpr auto step_limit = std::chrono::milliseconds(1500);
/// The most one message from OBS may carry; a longer one is refused before any of it is read.
inline constexpr std::size_t message_limit = 1'048'576;

struct Connection {
    std::uint16_t port = 4455;
    /// The password in clear, only for the length of one call; none or empty: none is sent.
    std::optional<std::string> password;
};

/// The request an action text of a tile or of the settings' test becomes.
struct Request {
    std::string type;
    nlohmann::json data = nlohmann::json::object();
    bool operator==(const Request&) const = default;
};

/// "scene:<name>" a scene switch, the record/pause/stream/virtualcam/replay aliases (any ASCII letter case)
/// their toggles; any other text the request type itself.
[[nodiscard]] Request request_of(std::string_view action);

/// base64(SHA-256(base64(SHA-256(password + salt)) + challenge)).
[[nodiscard]] std::string auth_response(std::string_view password, std::string_view salt, std::string_view challenge);

/// Translates a user text of the client ("Obs" context); the text itself without translations.
using Translate = std::function<std::string(std::string_view context, std::string_view text)>;

/// Why a request to OBS failed; the words are the user's, ready to show.
struct ObsError {
    enum class Kind {
        Unreachable,  // nothing listens on the port
        NotObs,       // something answers there, but not OBS's WebSocket server
        Password,     // OBS wants a password, or rejected the one saved
        Lost,         // the connection failed or went quiet midway
        Protocol,     // OBS sent what it shouldn't: unreadable, oversized, out of order
        Failed,       // OBS took the request and said it failed, or the request could not be written
    };
    Kind kind = Kind::Failed;
    std::string message;
    bool operator==(const ObsError&) const = default;
};

template <typename T>
using ObsResult = std::expected<T, ObsError>;

/// Sends `action` to OBS on 127.0.0.1 at the connection's port; why not, in the user's words, when it failed.
[[nodiscard]] ObsResult<void> request(std::string_view action, const Connection& connection,
                                                       const Translate& translate = {});

/// As `request`, handing back what OBS answered with (its response data; an empty object when it sent none):
/// how a caller reads OBS's state, the current scene or whether it records.
[[nodiscard]] ObsResult<nlohmann::json> query(std::string_view action, const Connection& connection,
                                              const Translate& translate = {});

}  // namespace vellumtide::desktop::obs
