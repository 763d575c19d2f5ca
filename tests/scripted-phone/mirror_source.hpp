#pragma once
// The phone's screen as the PC asks for it: on "mirror.start" the phone opens a mirror stream and sends a
// synthetic screen, encoded with x264 (baseline, a key frame every two seconds, no delay), paced by the PC's
// acknowledgements when the phone lists "mirror.pace". The picture is four coloured quarters, a white bar that
// moves across a grey band in the middle, and the frame number in sixteen black or white blocks along the
// bottom (most significant first). "mirror.keyframe" makes the next picture a key frame; "mirror.stop" ends the
// stream. `mirror-size W H` and `mirror-fps N` set what the next stream sends; `mirror-corrupt N` garbles the
// N-th picture after the next key frame once; `mirror-hold on` makes running streams send no pictures (the
// stream stays open) until `mirror-hold off`; `mirror-oversize W H` makes the next stream announce its usual size
// while every picture is a key frame whose own headers claim W × H (a phone lying about its pictures).
//
// Events: `mirror-started W H SESSION`, `mirror-keyframe N` (a key frame sent on request), `mirror-corrupted N`,
// `mirror-oversized W H` (the first such picture went), `mirror-held N` and `mirror-released N` (a running stream stopped or went on sending at picture N),
// `mirror-stopped FRAMES` (the stream ended, with the number of pictures sent), `mirror-sound here` or
// `mirror-sound phone` ("mirror.sound" with `on` true asks for the phone's sound on the PC, false keeps it on the
// phone).

#include "files.hpp"

#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <future>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::scripted_phone {

/// Runs `mirror-size`, `mirror-fps`, `mirror-corrupt`, `mirror-hold` and `mirror-oversize`; nothing for any other verb.
[[nodiscard]] std::optional<std::expected<void, std::string>> mirror_command(std::string_view verb,
                                                                            std::string_view rest);

class MirrorSources {
public:
    MirrorSources(platform::runtime::Runtime& runtime, Emit emit, bool paced);
    ~MirrorSources();
    MirrorSources(const MirrorSources&) = delete;
    MirrorSources& operator=(const MirrorSources&) = delete;

    /// A mirroring message of the PC, after it was answered: starts, stops or refreshes a stream.
    [[nodiscard]] boost::asio::awaitable<void> on_message(platform::p2p::Connection& connection,
                                                          protocol::Message message);
    /// Stops every stream and waits for their threads.
    void stop_all();

    struct Source;

private:
    platform::runtime::Runtime& m_runtime;
    Emit m_emit;
    bool m_paced;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Source>> m_sources;
};

}  // namespace vellumtide::scripted_phone
