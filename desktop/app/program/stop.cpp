// The program's shutdown in order, once the event loop has ended.

#include "program/start_windows.hpp"

#include "base/logging.hpp"
#include "base/quit_signals.hpp"
#include "vellumtide/core/pc_screen/screen_actions.hpp"
#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

void shut_down(const Launch& given, int loop_result, Parts& parts, Windows& windows, platform::windows::Toasts& toasts) {
    const auto& updates = given.updates;
    auto& pc_screen_share = parts.pc_screen_share;
    auto& pc_clipboard = parts.pc_clipboard;
    auto& host = parts.host;
    auto& idle_card = parts.idle_card;
    auto& media_module = parts.media_module;
    auto& mirror_module = parts.mirror_module;
    auto& webcam_module = parts.webcam_module;
    auto& sound = parts.sound;
    auto& phone_storage = parts.phone_storage;
    auto& shared_watch = parts.shared_watch;
    auto& folder_syncing = parts.folder_syncing;
    auto& api = parts.api;
    auto& app = windows.app;
    auto& engine = windows.engine;
    auto& desktop_toasts = windows.desktop_toasts;
    auto& preference_saves = windows.preference_saves;
    auto& beacon = windows.beacon;
    quit_signals::quit_began();
    logging::log(desktop_target, Level::Info, "shutting down", {{"code", std::to_string(loop_result)}});
    // Each step is named as it starts: a quit its bound cuts short says where it was held.
    const auto step = [](std::string_view name) { quit_signals::quit_step(name); };
    step("phone folder requests");
    // What the phones' folders wait on from the phones fails now: an upload a phone holds would hold the unmount,
    // and so the rest of the quit, until the quit's bound cut it all off; a copy cut short by the quit is lost
    // anyway, and a file already closed is kept on this PC for the next time the phone is there.
    phone_storage->stop_requests();
    // Running recordings are finished first: a quit cut short by its bound still leaves them playable.
    step("recordings");
    mirror_module->finish_recordings();
    step("windows");
    engine.reset();
    step("players");
    media_module->stop_pc_players();
    step("settings saves");
    // A change made just before quitting is still being written; it lands before the process ends.
    preference_saves->wait_for_saves();
    // The phones' storage folders are unmounted while the node still answers what a file manager asks of them.
    step("phone folders");
    phone_storage->stop();
    // A pass under way stops waiting on the phone: what it fetched so far stays for the next run.
    step("folder sync");
    folder_syncing->stop();
    step("shared folder watch");
    shared_watch->stop();
    // Its token file stays for the next start.
    step("local API");
    api->stop();
    // The virtual camera is left showing its card without a phone's name; this PC's sound to a phone and a ring
    // stop, and the virtual microphone goes, while the node still runs; screen sharing stops and the beacon's
    // advertisement leaves the bus. The network watch ends with the process.
    step("webcam");
    webcam_module->close();
    step("beacon");
    beacon.reset();
    step("idle card");
    idle_card->stop();
    step("sound");
    sound->shutdown();
    step("screen share");
    pc_screen_share->shutdown();
    pc_screen_share->set_player_services(nullptr);
    // A check still running tells no phone once the core is going.
    updates->set_hint_relay({});
    // Phones' requests that would show in the window are refused from here.
    auto& action_parts = (*host)->action_parts();
    action_parts.set<core::session::ClipboardWriter>(nullptr);
    action_parts.set<core::remote::InputSink>(nullptr);
    action_parts.set<core::pc_screen::ScreenActions>(nullptr);
    step("core");
    (*host)->shutdown();
    pc_clipboard->set_clipboard_written({});
    updates->set_notices({});
    toasts.set_sink(nullptr);
    step("toasts");
    desktop_toasts->stop();
    step("application");
    app.reset();
}

}  // namespace vellumtide::desktop::program
