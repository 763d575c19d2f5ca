#pragma once
// Which encoder this PC's screen goes out with: the codecs the viewing phone decodes, best first, each tried in
// turn until one opens; what was not tried yet stays for a replacement when the running encoder fails.

#include "pc_screen/encoder.hpp"

#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop::pc_screen {

class EncoderChoice {
public:
    /// `codecs`: the phone's video codecs, best first ("h265", "h264"); an empty list means "h264".
    EncoderChoice(std::vector<std::string> codecs, Size size, std::uint32_t fps, std::uint32_t bitrate);
    /// The next candidate that opens, or why none did (every candidate's reason, "; " between them).
    [[nodiscard]] ScreenResult<std::unique_ptr<VideoEncoder>> next();
    /// Candidates not tried yet.
    [[nodiscard]] std::size_t remaining() const { return m_codecs.size(); }

private:
    std::deque<std::string> m_codecs;
    Size m_size;
    std::uint32_t m_fps;
    std::uint32_t m_bitrate;
};

}  // namespace vellumtide::desktop::pc_screen
