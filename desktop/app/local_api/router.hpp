#pragma once
// The endpoints of the local automation API: each request the server admitted becomes an answer, carried out
// through the node's requests and the desktop facilities the program hands in. Nothing is kept between
// requests; every problem is an answer, never a failure.

#include "local_api/request.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::local_api {

/// One player of this PC as the play-on-phone endpoint sees it.
struct PcMediaSession {
    std::string app_id;
    bool playing = false;
};

/// What the router reaches beyond the node. A facility left empty behaves as this PC not having it.
struct Facilities {
    /// Puts text on the PC clipboard (no HTML, no RTF, not private); the reason when it could not. Words, not a
    /// kind: the writer is the core's PC-action interface, which gives phones and this API the same words.
    std::function<std::expected<void, std::string>(std::string)> write_clipboard;
    /// The PC clipboard's text; empty when it holds an image, private content or nothing.
    std::function<std::string()> read_clipboard;
    /// Starts a photo ("photo") or a scan ("scan") on the phone at that place of the device list.
    std::function<void(std::size_t, std::string)> start_camera;
    /// This PC's players.
    std::function<std::vector<PcMediaSession>()> media_sessions;
    /// Plays that player's media on a connected phone; returns at once, false when no phone is connected.
    std::function<bool(std::string)> play_on_phone;
    /// Milliseconds since 1970, never negative.
    std::function<std::int64_t()> unix_ms;
};

/// The device a request's device text names (see the endpoints' rules): a well-formed id as it is, else the
/// first paired device whose id starts with the text or whose name holds it (ASCII letter case aside), else
/// the first connected device, else the first paired one; none without paired devices.
[[nodiscard]] std::optional<protocol::DeviceId> resolve_device(core_host::CoreHost& host,
                                                               const std::optional<std::string>& text);

/// Whether `route` answers `request` from what the PC holds, never waiting on the phone or the clipboard:
/// every request but those that send to the phone or read the clipboard. The others need a time limit.
[[nodiscard]] bool answers_at_once(const ApiRequest& request);

/// The answer to a request `answers_at_once` takes, given on the calling thread; none for the others.
[[nodiscard]] std::optional<ApiResponse> answer_now(core_host::CoreHost& host, const Facilities& facilities,
                                                    const ApiRequest& request);

/// The answer to `request`; runs on the core runtime within the connection's time limit.
[[nodiscard]] boost::asio::awaitable<ApiResponse> route(core_host::CoreHost& host, const Facilities& facilities,
                                                        ApiRequest request);

/// The timeline's page size from the query's "limit": 20 when missing or not a number, at least 1, at most 250.
[[nodiscard]] std::uint32_t timeline_limit(const std::map<std::string, std::string>& query);

}  // namespace vellumtide::desktop::local_api
