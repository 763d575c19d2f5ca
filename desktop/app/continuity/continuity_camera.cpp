#include "continuity/continuity_camera.hpp"

// The core's headers before Qt's, whose keyword macros would rewrite their names.
#include "core_host.hpp"
#include "i18n.hpp"
#include "logging.hpp"

#include "bridge/app.hpp"
#include "qt/appsupport.hpp"

#include <array>
#include <mutex>
#include <utility>

namespace vellumtide::desktop::continuity_camera {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::continuity_camera";
constexpr std::string_view context = "ContinuityCamera";

std::mutex prompt_mutex;
std::optional<PastePrompt> prompt;

bool connected(const state::DeviceEntry& entry) { return std::holds_alternative<core::node::LinkConnected>(entry.link); }

}  // namespace

std::optional<Mode> parse_mode(std::string_view text) {
    if (text == "photo") return Mode::Photo;
    if (text == "scan") return Mode::Scan;
    return std::nullopt;
}

std::optional<PastePrompt> paste_prompt() {
    std::lock_guard lock(prompt_mutex);
    return prompt;
}

void set_paste_prompt(PastePrompt next) {
    std::lock_guard lock(prompt_mutex);
    prompt = std::move(next);
}

bool clear_paste_prompt() {
    std::lock_guard lock(prompt_mutex);
    return std::exchange(prompt, std::nullopt).has_value();
}

void changed() {
    if (auto* host = core_host::try_get()) host->notify(state::mask_continuity);
}

std::optional<std::size_t> pick_phone(std::size_t preferred) {
    auto& shared = core_host::get().shared();
    std::lock_guard lock(shared.state_mutex);
    const auto& devices = shared.state.devices;
    if (devices.empty()) return std::nullopt;
    if (preferred < devices.size() && connected(devices[preferred])) return preferred;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (connected(devices[i])) return i;
    }
    return preferred < devices.size() ? preferred : 0;
}

void start(std::size_t preferred, Mode mode) {
    const auto index = pick_phone(preferred);
    if (!index) {
        bridge::app::toast(i18n::tr(context, "Pair your phone first to take a photo or scan a document."));
        return;
    }
    std::string name;
    {
        auto& shared = core_host::get().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& state = shared.state;
        if (*index < state.devices.size()) {
            name = state.device_name(state.devices[*index].device).value_or(state.devices[*index].info.name);
        }
    }
    // Nothing here would receive the picture: the phone is not asked, so it never takes one in vain.
    logging::log(log_target, logging::Level::Info, "continuity camera isn't part of this build",
                 {{"mode", mode == Mode::Scan ? "scan" : "photo"}});
    const std::array<std::string, 1> args = {name};
    bridge::app::toast(i18n::fill_args(
        i18n::tr(context, "Taking a photo or scan on %1 is not supported on this PC yet."), args));
}

void cancel() {
    // No capture is ever pending in this build, so there is nothing to cancel and nobody to tell.
}

bool paste(const win::foreground::Target& target) {
    logging::log(log_target, logging::Level::Info, "pasting a capture isn't part of this build",
                 {{"window", std::to_string(target.window)}});
    return false;
}

}  // namespace vellumtide::desktop::continuity_camera
