#pragma once
// The phone's side of a session with a paired PC, written by the script rather than by the node: it dials the PC,
// exchanges hellos, then reports every message the PC sends and answers the PC's requests from canned replies.

#include "json_cbor.hpp"

#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::scripted_phone {

/// How the phone answers one type of the PC's requests.
struct Canned {
    /// The reply's type ("ok", "error", "sms.threads"...); empty: no reply at all.
    std::string type;
    std::optional<std::vector<std::uint8_t>> body;
};

/// A picture the phone sends back for a continuity-camera request: its bytes, the name and type it announces,
/// and optionally a size that says more than is sent (the stream then ends early).
struct CapturePicture {
    std::vector<std::uint8_t> bytes;
    std::string name;
    std::string mime;
    std::optional<std::uint64_t> announced;
    /// The stream stays open after the bytes, as a phone that stalls would leave it.
    bool hold = false;
};

struct LinkConfig {
    platform::p2p::SecretKey secret{};
    protocol::DeviceInfo device;
    std::vector<std::string> caps;
    /// The power level the hello names.
    protocol::PowerLevel power = protocol::PowerLevel::Assist;
    protocol::DeviceId pc;
    std::vector<boost::asio::ip::udp::endpoint> addresses;
    /// Where files the PC sends are written.
    std::filesystem::path inbox;
    /// How long the connection may hear nothing from the PC before the phone counts it gone.
    std::chrono::milliseconds idle_timeout{15'000};
};

class Link {
public:
    /// One output line for the test (an event); called from the runtime's threads.
    using Emit = std::function<void(std::string)>;

    /// Binds an endpoint on loopback with the phone's key, dials the PC and exchanges hellos.
    [[nodiscard]] static std::expected<std::unique_ptr<Link>, std::string> connect(platform::runtime::Runtime& runtime,
                                                                                 LinkConfig config, Emit emit);
    /// Closes the connection and waits for the phone's tasks.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    /// Sends a message of the phone's own; with `request` it carries a fresh id (the reply is reported as
    /// received). The id sent, if any.
    /// `before_write` is told the message's id before its bytes go out: a reply can come back before the write
    /// returns, so a line saying it was sent must be written first.
    [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> send(
        std::string type, std::optional<std::vector<std::uint8_t>> body, bool request,
        const std::function<void(std::optional<std::uint64_t>)>& before_write = {});
    /// Sends files to the PC as one transfer and awaits the PC's "files.done": the transfer's id, or why not.
    [[nodiscard]] std::expected<std::string, std::string> send_files(
        std::vector<std::filesystem::path> files,
        std::optional<std::vector<protocol::RecordingMarker>> recording = std::nullopt, bool open_on_arrival = false);
    /// Queues `count` copies of one datagram at once (as fast as a phone's touchpad could never send them);
    /// how many the connection took.
    [[nodiscard]] std::expected<std::size_t, std::string> send_datagrams(std::vector<std::uint8_t> datagram,
                                                                         std::size_t count);
    /// Opens a remote-input motion stream, writes `count` "remote.input" frames with this body and ends it.
    [[nodiscard]] std::expected<void, std::string> send_motion(std::vector<std::uint8_t> body, std::size_t count);
    /// Where a tone goes: the phone's microphone ({"mic", "pcm"}, mono) or the mirrored screen's sound
    /// ({"mirror", "audio"}, "pcm_s16le").
    enum class Tone { Microphone, MirrorSound };
    /// How the PC answered a tone, once it has ended.
    using ToneDone = std::function<void(std::expected<std::string, std::string>)>;
    /// Starts `seconds` of a sine of `hz` on a stream of its own, in 20 ms packets at the pace of real time, beside
    /// the script: `done` gets how the PC answered once it has ended (on a runtime thread). For the microphone,
    /// the format packet says `codec` (a phone that sends what the PC must refuse) and `channels` is 1.
    [[nodiscard]] std::expected<void, std::string> play_tone(Tone kind, double hz, double seconds, std::uint32_t rate,
                                                             std::uint8_t channels, std::string codec, ToneDone done);
    /// Ends the tones playing now, each as the PC's end of its stream would, and returns once they have ended.
    void end_tones();
    /// The picture the phone answers the PC's "camera.capture.request" with from now on (none: it takes none);
    /// the PC's reply on the capture stream is reported as `capture-reply ...`.
    void capture_with(std::optional<CapturePicture> picture);
    /// Sends a capture the PC may not have asked for; the PC's reply on the stream.
    [[nodiscard]] std::expected<std::string, std::string> send_capture(std::string request_id, std::string mode,
                                                                       CapturePicture picture);
    /// How requests of `type` are answered from now on.
    void answer(std::string type, Canned canned);
    [[nodiscard]] bool live() const;

    struct State;

private:
    Link() = default;
    platform::runtime::Runtime* m_runtime = nullptr;
    std::shared_ptr<State> m_state;
};

}  // namespace vellumtide::scripted_phone
