#include "webcam/webcam_sinks.hpp"

#include "webcam/webcam.hpp"

#include "vellumtide/core/mirror/sinks.hpp"

#include <utility>

namespace vellumtide::desktop::webcam {

namespace {

class CameraSinks final : public core::mirror::WebcamSinks {
public:
    explicit CameraSinks(std::weak_ptr<Webcam> webcam) : m_webcam(std::move(webcam)) {}
    std::shared_ptr<core::session::WebcamSink> open_webcam_sink(const protocol::DeviceId& peer) override {
        if (const auto webcam = m_webcam.lock()) return webcam->open_sink(peer);
        return nullptr;
    }

private:
    std::weak_ptr<Webcam> m_webcam;
};

}  // namespace

void hand_over(std::weak_ptr<Webcam> webcam, core::session::ActionParts& parts) {
    parts.set<core::mirror::WebcamSinks>(std::make_shared<CameraSinks>(std::move(webcam)));
}

}  // namespace vellumtide::desktop::webcam
