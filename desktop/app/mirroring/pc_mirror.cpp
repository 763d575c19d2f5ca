#include "mirroring/pc_mirror.hpp"

#include "logging.hpp"
#include "vellumtide/core/session/pc_actions.hpp"

#include "bridge/app.hpp"
#include "qt/appsupport.hpp"

namespace vellumtide::desktop::pc_mirror {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::pc_mirror";

}  // namespace

void start_session(const state::PcMirrorPrompt& request) {
    logging::log(log_target, logging::Level::Warn, "can't start sharing this PC's screen",
                 {{"error", std::string(core::session::pc_action_not_supported)},
                  {"device", request.device.short_form()}});
    bridge::app::toast(i18n::tr("App", "Sharing this PC's screen is not supported on this PC yet."));
}

void stop() {
    // No session shares the screen in this build: there is nothing to end and no phone to tell.
}

std::optional<protocol::DeviceId> viewer() { return std::nullopt; }

}  // namespace vellumtide::desktop::pc_mirror
