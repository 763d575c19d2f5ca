/*
 * Opens video encoders from an ordered codec list, using up a codec with every attempt, so a later
 * call goes on behind the one that opened last.
 */
#include "pc_screen/selection.hpp"

namespace vellumtide::desktop::pc_screen {

EncoderChoice::EncoderChoice(std::vector<std::string> codecs, Size size, std::uint32_t fps, std::uint32_t bitrate)
    : m_codecs(codecs.begin(), codecs.end()), m_size(size), m_fps(fps), m_bitrate(bitrate) {
    if (m_codecs.empty()) m_codecs.emplace_back("h264");
}

ScreenResult<std::unique_ptr<VideoEncoder>> EncoderChoice::next() {
    // Unsupported only when no codec left had an encoder here; any encoder that refused makes it refused.
    ScreenError why = ScreenError::unsupported("no encoder left to try");
    std::string reasons;
    while (!m_codecs.empty()) {
        const auto codec = std::move(m_codecs.front());
        m_codecs.pop_front();
        auto opened = VideoEncoder::open(codec, m_size, m_fps, m_bitrate);
        if (opened) return opened;
        reasons += (reasons.empty() ? "" : "; ") + codec + ": " + opened.error().message;
        // The last kind other than Unsupported wins, so a later missing codec doesn't hide a
        // refusal.
        if (opened.error().kind != ScreenError::Kind::Unsupported) why.kind = opened.error().kind;
    }
    // A call with no codecs left keeps the message set at the top.
    if (!reasons.empty()) why.message = std::move(reasons);
    return std::unexpected(std::move(why));
}

}  // namespace vellumtide::desktop::pc_screen
