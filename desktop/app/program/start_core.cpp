// The core host and what it starts with: this PC's screen share and input, the deck file and the notifications
// automations post.

#include "base/app_version.hpp"
#include "clipboard/focus.hpp"
#include "program/start.hpp"

#include "clipboard/pc_clipboard.hpp"
#include "continuity/continuity_camera.hpp"
#include "core_host/core_host.hpp"
#include "deck/deck_store.hpp"
#include "deck/pc_deck.hpp"
#include "deck/peer_decks.hpp"
#include "doctor/doctor_controller.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "media/media.hpp"
#include "mirror/mirror.hpp"
#include "pc_screen/pc_mirror.hpp"
#include "pc_screen/screen_share.hpp"
#include "notifications/notification_images.hpp"
#include "notifications/notification_store.hpp"
#include "notifications/notifications.hpp"
#include "obs/obs_settings.hpp"
#include "presence/local_device.hpp"
#include "remote_control/remote_input.hpp"
#include "shell/app_controller.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/gl_warm_up.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "qt/video_frames.hpp"
#include "base/quit_signals.hpp"
#include "remote_control/pc_remote_input.hpp"
#include "remote_control/pc_shell.hpp"
#include "remote_control/x11_input.hpp"
#include "base/settings.hpp"
#include "program/program_offers.hpp"
#include "base/shortened_wait.hpp"
#include "storage/pc_storage.hpp"
#include "vellumtide/adb/usb/link.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/clipboard/clipboard_history.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/p2p/types.hpp"
#include "vellumtide/windows/shell.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/vcam_registration.hpp"
#include "webcam/webcam.hpp"
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

namespace {

core::node::StartConfig node_config(const fs::path& data_dir, const settings::Settings& settings) {
    core::node::StartConfig config;
    config.data_dir = data_dir;
    config.local.app_version = app_version;
    config.local.device = local_device_info();
    config.away_mode = settings.away_mode;
    // Phones are found on the local network: nearby pairing lists them, and a paired one is dialled as it shows up.
    config.lan_discovery = true;
    config.tuning = platform::p2p::TransportTuning::from_env();
    config.receive_folder = core::transfer::default_receive_folder(data_dir);
    // The LocalSend peer runs on its port (the environment may move it); its switch is stored with its identity.
    const char* port = std::getenv("VELLUMTIDE_LOCALSEND_PORT");
    core::node::LocalSendSettings localsend;
    localsend.port = core_host::localsend_port(port != nullptr ? std::optional<std::string_view>(port) : std::nullopt);
    config.localsend = localsend;
    // Phones on a USB cable are reached through the local ADB server unless the environment turns it off.
    if (auto server = adb::usb::adb_server_from_environment()) {
        config.usb = adb::usb::UsbLink::create({.adb_server = *server, .tunnel_port = std::nullopt});
    }
    return config;
}

}  // namespace

bool start_core(const Launch& given, Parts& parts) {
    const auto& data_dir = given.data_dir;
    const auto& registry = given.registry;
    const auto& settings_file = given.settings_file;
    auto& idle = given.idle;
    auto& pc_screen_share = parts.pc_screen_share;
    auto& receive_folder = parts.receive_folder;
    auto& live_record = parts.live_record;
    auto& camera = parts.camera;
    auto& deck_store = parts.deck_store;
    auto& pc_clipboard = parts.pc_clipboard;
    auto& pc_notifications = parts.pc_notifications;
    auto& host = parts.host;
    auto& app_link = parts.app_link;
    auto& media_for_deck = parts.media_for_deck;
    auto& clipboard_focus = parts.clipboard_focus;
    auto& remote_input_times = parts.remote_input_times;
    clipboard_focus = std::make_shared<flow::ClipboardFocus>();
    remote_input_times = std::make_shared<remote_input::Times>();
    // This PC's screen shared with a phone: one session at a time, read by the capabilities, the PC actions, the
    // media feature and the interface.
    pc_screen_share = std::make_shared<pc_mirror::PcMirror>(clipboard_focus);
    core_host::PcSources pc_sources;
    pc_sources.idle = &idle;
    pc_sources.wake_info = wake_adapters;
    pc_sources.vcam_registered = [registry] { return registry && vcam_registration::registered_path(*registry); };
    pc_sources.pc_screen_shared = [pc_screen_share] { return pc_screen_share->viewer().has_value(); };
    pc_sources.hevc_decoder = webcam::probe_hevc;
    auto config = node_config(data_dir, settings_file->load());
    // A phone has a minute to deliver a picture it was asked for; tests that await the refusal shorten it.
    const char* capture_limit = std::getenv("VELLUMTIDE_CAPTURE_LIMIT_MS");
    config.capture_limit =
        shortened_wait(capture_limit != nullptr ? std::optional<std::string_view>(capture_limit) : std::nullopt,
                       core::node::capture_limit_default);
    // The connected phones are written as seen once a minute; the test of a killed run shortens it.
    const char* seen_refresh = std::getenv("VELLUMTIDE_SEEN_REFRESH_MS");
    config.seen_refresh = std::max(
        std::chrono::milliseconds(100),
        shortened_wait(seen_refresh != nullptr ? std::optional<std::string_view>(seen_refresh) : std::nullopt,
                       core::node::seen_refresh_default));
    config.local.extra_capabilities = core_host::start_capabilities(pc_sources);
    auto announced = config.local.extra_capabilities;
    receive_folder = config.receive_folder;
    // The stages read the settings from the record in memory, which every save of this process keeps current;
    // a phone's storage request reads the sharing switch there each time.
    live_record = std::make_shared<const settings::Live>(settings_file);
    // Phones drive the keyboard and mouse through the X server's test extension; "lock" locks the session.
    auto pc_input = std::make_shared<remote_control::PcInput>(std::make_shared<remote_control::X11InputSink>(), [] {
        if (auto locked = remote_control::pc_shell::lock_workstation(); !locked) {
            logging::log(desktop_target, Level::Warn, "can't lock the session", {{"error", locked.error().message}});
        }
    });
    // A photo from the phone is pasted with the same keys.
    camera = std::make_shared<continuity_camera::ContinuityCamera>();
    camera->set_paste_keys([input = std::weak_ptr(pc_input)] {
        if (const auto keys = input.lock()) keys->send_named_key("paste", {});
    });
    // The deck file as this run holds it: phones' presses, the automations' tiles, the deck page and the PC's
    // sound read and change it; loaded once the core host exists.
    deck_store = std::make_shared<deck::DeckStore>();
    // This PC's notifications that automations post to phones, kept for the phones' snapshots too.
    pc_notifications = std::make_shared<core::notifications::NotificationService>();
    config.services.notifications = pc_notifications;
    // Events wait for the reactions added below: a phone that connects at once may report its battery first.
    // What phones ask of this PC goes to the features that do it: these parts from the start, the streams' and
    // the sound's as those features are made.
    auto action_parts = std::make_shared<core::session::ActionParts>();
    action_parts->set<core::session::DeckPcActions>(std::make_shared<deck::PcDeck>(deck_store));
    action_parts->set_as<core::storage::StorageOpener, core::storage::SharedStorage>(
        std::make_shared<phone_storage::PcStorage>([live_record] { return live_record->snapshot()->share_pc_storage; }));
    auto started = core_host::CoreHost::start(std::move(config), action_parts, {}, true, settings_file);
    if (!started) {
        logging::log(desktop_target, Level::Error, "can't start the core runtime",
                     {{"error", started.error().message()}});
        return false;
    }
    // The program's core host lives until the process ends: its runtime is never stopped.
    host = started->release();
    // What the features ask of the window goes through the host's link to the application controller, made here
    // while the host's events are still held.
    app_link = &bridge::app::link_app(**host);
    quit_signals::on_quit([app_link] { app_link->request_quit(); });
    // Those that show in the host's state come once it runs.
    pc_clipboard = std::make_shared<clipboard::PcClipboard>(**host);
    (*host)->action_parts().set<core::session::ClipboardWriter>(pc_clipboard);
    (*host)->action_parts().set<core::remote::InputSink>(
        std::make_shared<remote_control::PcRemoteInput>(**host, pc_input, remote_input_times, clipboard_focus));
    (*host)->action_parts().set<core::pc_screen::ScreenActions>(std::make_shared<pc_mirror::ScreenShare>(
        **host, pc_input, pc_screen_share, remote_input_times, clipboard_focus));
    media_for_deck = std::make_shared<MediaSlot>();
    {
        const char* home = std::getenv("HOME");
        deck::RunContext run_context{receive_folder.value_or(fs::path()), home != nullptr ? fs::path(home) : fs::path(), {}, {}};
        // "obs:" tiles drive OBS through its WebSocket server, with the connection the settings hold at each tap.
        // Whatever OBS answered, a tile that reached it failed as a tile: the toast and the phone get OBS's words.
        run_context.obs = [data_dir](std::string_view action) -> deck::TileResult<void> {
            auto done = obs::request_with_settings(data_dir, action, [](std::string_view context, std::string_view text) {
                return i18n::tr(context, text);
            });
            if (!done) return std::unexpected(deck::TileError::failed(std::move(done.error().message)));
            return {};
        };
        // Media tiles play on this PC's player once the media feature is made below; until then they do nothing.
        run_context.media = [slot = media_for_deck](deck::MediaKey key) -> deck::TileResult<void> {
            const auto module = [&] {
                std::lock_guard lock(slot->mutex);
                return slot->media.lock();
            }();
            if (!module) return std::unexpected(deck::TileError::failed("no player on this PC"));
            using core::media::Action;
            auto pressed = module->pc_media_key(key == deck::MediaKey::Next       ? Action::Next
                                                : key == deck::MediaKey::Previous ? Action::Previous
                                                                                  : Action::Play);
            if (!pressed) return std::unexpected(deck::TileError::failed(std::move(pressed.error().message)));
            return {};
        };
        deck_store->load(*host, data_dir, std::move(run_context));
    }
    core_host::join_node(**host, std::move(pc_sources), std::move(announced));
    watch_network_changes(**host, [app_link] {
        // An open doctor sheet shows the network as it is now.
        if (auto controller = app_link->controller_thread())
            (void)controller->post([](QObject& object) {
                if (auto* c = qobject_cast<shell::AppController*>(&object)) {
                    if (auto* doctor = c->doctor()) doctor->networkChanged();
                }
            });
    });
    return true;
}

}  // namespace vellumtide::desktop::program
