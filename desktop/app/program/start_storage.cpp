// What keeps and shares files at start: the notification history, the phones' storage, shared folders, folder
// sync and the choices the saved settings start (login start, local API, hot keys, the updater, "Send to").

#include "program/start.hpp"

#include "core_host/core_host.hpp"
#include "files/send_files.hpp"
#include "files/send_to.hpp"
#include "folder_sync/folder_sync.hpp"
#include "hotkeys/hotkey_text.hpp"
#include "image/image_cache.hpp"
#include "base/launch.hpp"
#include "local_api/desktop_facilities.hpp"
#include "local_api/local_api.hpp"
#include "base/logging.hpp"
#include "mirror/mirror.hpp"
#include "notifications/notification_images.hpp"
#include "notifications/notification_store.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/gl_warm_up.hpp"
#include "qt/video_frames.hpp"
#include "base/quit_signals.hpp"
#include "base/settings.hpp"
#include "shell/app_controller.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "base/autostart.hpp"
#include "storage/storage_feature.hpp"
#include "storage/shared_watch.hpp"
#include "updater/install.hpp"
#include "updater/update_service.hpp"
#include "updater/update_relay.hpp"
#include "updater/updater.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/vcam_registration.hpp"
#include "webcam/webcam.hpp"
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

namespace {

/// request is logged and dropped rather than pretended to have been sent.
launch::Targets launch_targets(core_host::CoreHost& host, platform::windows::Toasts& toasts,
                               const std::shared_ptr<files::send_to::Service>& send_to) {
    launch::Targets t;
    t.show = [&host] { host.app().request_activate(); };
    t.quit = [&host] { host.app().request_quit(); };
    t.task = [&host](std::string action) { host.app().queue_launch_task(std::move(action)); };
    t.send = [&host, &toasts, send_to](std::string device, std::vector<std::string> paths) {
        send_to->send_from_launch(host, toasts, std::move(device), std::move(paths));
    };
    t.share = [&host, &toasts, send_to](std::vector<std::string> files, std::optional<std::string> url,
                                        std::optional<std::string> text) {
        send_to->share_target(host, toasts, std::move(files), std::move(url), std::move(text));
    };
    t.task_notify = [&host](std::optional<std::string> device, protocol::TaskNotify task) {
        files::send_to::task_notify(host, std::move(device), std::move(task));
    };
    return t;
}

}  // namespace

void start_storage(const Launch& given, Parts& parts, platform::windows::Toasts& toasts) {
    const auto& data_dir = given.data_dir;
    auto& live_record = parts.live_record;
    auto& host = parts.host;
    auto& context = parts.context;
    auto& phone_storage = parts.phone_storage;
    auto& shared_watch = parts.shared_watch;
    auto& folder_syncing = parts.folder_syncing;
    // The notification rules and history as the last run left them; saved again after every change.
    {
        auto& shared = (*host)->shared();
        std::lock_guard lock(shared.state_mutex);
        notification_store::load(data_dir, shared.state,
                                 std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::system_clock::now().time_since_epoch())
                                                               .count()));
        (void)notification_images::restore_icons(data_dir, shared.state);
    }
    (*host)->notify(state::mask_history | state::mask_notification_apps);
    notification_store::start(*context);
    // Connected phones whose storage may be used show as folders until they go or the program ends; a quit cut
    // short (an upload waiting on a phone that stopped taking bytes holds the unmount) still takes them down, so
    // no folder is left saying its endpoint is gone.
    quit_signals::on_cut_short([data_dir] { phone_storage::cut_mounts_short(data_dir); });
    phone_storage = phone_storage::Feature::start(
        *context, [&toasts](platform::windows::ToastRequest request) { toasts.send(std::move(request)); },
        [](std::string_view where, std::string_view text) { return qt::appsupport::translate(where, text); });
    // Changes made here in the folders shared with phones reach the phones looking at them.
    shared_watch = std::make_unique<pc_storage::SharedWatch>(
        *context, core::storage::pc_shared_roots([](const char* name) { return std::getenv(name); }),
        [live_record] { return live_record->snapshot()->share_pc_storage; });
    // The folder sync rules' passes: at once, every minute, and when either side of a rule changes.
    folder_syncing = folder_sync::Feature::start(*context);
    image_cache::start_sweep(data_dir);
    // The toasts, clipboard, media controls and the deck start here once they exist; until then the program runs
    // without them.
}

void start_choices(const Launch& given, Parts& parts, const settings::Settings& loaded) {
    const auto& options = given.options;
    const auto& registry = given.registry;
    const auto& settings_file = given.settings_file;
    const auto& updates = given.updates;
    const auto& updated_from = given.updated_from;
    auto& idle = given.idle;
    auto& pc_screen_share = parts.pc_screen_share;
    auto& camera = parts.camera;
    auto& host = parts.host;
    auto& context = parts.context;
    auto& calls_record = parts.calls_record;
    auto& foreground = parts.foreground;
    auto& media_module = parts.media_module;
    auto& mirror_module = parts.mirror_module;
    auto& webcam_module = parts.webcam_module;
    auto& login_start = parts.login_start;
    auto& api = parts.api;
    auto& hotkey_keys = parts.hotkey_keys;
    // Starting with the session follows the user's choice only for the program on its default data folder.
    login_start = std::make_shared<const startup::Management>(!options.data_dir && registry.has_value());
    if (login_start->enabled()) {
        login_start->set_enabled(*registry, startup::resolve_setting(loaded.start_with_windows, *registry));
    }

    // The first start of a new version on the default data folder offers the hive invitation again.
    if (!options.data_dir && updated_from && loaded.hive_invite_dismissed) {
        if (auto saved = settings_file->update([](settings::Settings& s) { s.hive_invite_dismissed = false; }); !saved)
            logging::log(desktop_target, Level::Warn, "can't save settings", {{"error", saved.error().message}});
    }

    // The local automation API for scripts, while its switch is on.
    api = std::make_shared<local_api::LocalApi>(
        *context, local_api::desktop_facilities(**host, media_module, foreground, camera));
    api->apply_settings(loaded);
    // The keys wait for the tray, which grabs them once it is made; the settings change them.
    hotkey_keys = std::make_shared<hotkeys::Keys>();
    hotkey_keys->configure(loaded.continuity_photo_hotkey, loaded.continuity_scan_hotkey,
                           loaded.command_palette_hotkey, loaded.shelf_hotkey);

    // The updater follows the saved channel and reads the release feed the settings name.
    updates->set_channel((options.data_dir ? updater::parse_channel(loaded.update_channel)
                                           : updater::settle_update_channel(*settings_file))
                             .value_or(updates->channel().nightly_channel() ? updater::UpdateChannel::Nightly
                                                                            : updater::UpdateChannel::Stable) ==
                         updater::UpdateChannel::Nightly);
    if (auto source = updater::source_of(loaded.update_feed_url, loaded.update_signing_key)) {
        updates->configure(std::move(*source));
    } else {
        logging::log(desktop_target, Level::Warn, "the release feed is off", {{"error", source.error().message}});
    }
    // Checks on a timer and installs at a quiet moment, in the installed copy only.
    updates->set_auto_flags(loaded.auto_update, loaded.install_updates);
    // What this PC's own checks find goes to the phones. Joined before the checks start: a build found by a
    // check that ended first would reach no phone until the next check, twelve hours later on stable.
    updates->set_hint_relay([host = *host](std::string channel, std::string version) {
        update_relay::send_hint(*host, std::move(channel), std::move(version));
    });
    // Not on a second data folder: its run shares the installed copy with the default folder's, whose choices
    // alone decide when that copy checks and updates.
    if (given.follows_updates && registry && install::running_installed_copy(*registry) && updates->feed_configured()) {
        // What an update's quit would cut off, each read from its owner; an owner already gone reads as busy.
        updater::QuietSources quiet{
            .since_last_input = [&idle] { return idle.since_last_input(); },
            .mirroring = [weak = std::weak_ptr(mirror_module)] {
                const auto mirror = weak.lock();
                return !mirror || std::ranges::any_of(mirror->windows(), [](const mirror::WindowRow& row) {
                    return row.entry.phase != mirror::Phase::Ended;
                });
            },
            .call = [weak = std::weak_ptr(calls_record)] {
                const auto calls = weak.lock();
                return !calls || calls->tables().current(std::nullopt).has_value();
            },
            .webcam = [weak = std::weak_ptr(webcam_module)] {
                const auto webcam = weak.lock();
                return !webcam || webcam->status().phase != webcam::Phase::Idle;
            },
            .screen_shared = [weak = std::weak_ptr(pc_screen_share)] {
                const auto shared = weak.lock();
                return !shared || shared->viewer().has_value();
            }};
        updates->start_update_checks(**host, std::move(quiet), updater::schedule_from_environment());
    }

}

void start_launch(const Launch& given, Parts& parts, platform::windows::Toasts& toasts, const settings::Settings& loaded,
                  std::vector<launch::Request>& waiting_at_claim, const launch::Request& request) {
    auto& host = parts.host;
    auto& send_to = parts.send_to;
    auto& targets = parts.targets;
    // The file manager's "Send to" entries follow the paired phones while the setting is on; a second data
    // folder's phones never replace the default folder's.
    send_to = std::make_shared<files::send_to::Service>();
    if (!given.options.data_dir) send_to->start(**host, loaded.send_to_menu);
    targets = launch_targets(**host, toasts, send_to);
    for (auto& waiting : waiting_at_claim) {
        // A show or quit left for an instance that is gone is not this start's business: the interface opens
        // anyway, and a quit must not end the instance that is starting now.
        if (std::holds_alternative<launch::Show>(waiting) || std::holds_alternative<launch::Quit>(waiting)) {
            logging::log("vellumtide_desktop::launch", Level::Info, "dropped a waiting launch request at start",
                         {{"kind", std::string(launch::kind_of(waiting))}});
            continue;
        }
        launch::handle_request(std::move(waiting), targets);
    }
    if (std::holds_alternative<launch::Send>(request) || std::holds_alternative<launch::Share>(request) ||
        std::holds_alternative<launch::Task>(request))
        launch::handle_request(request, targets);
}

}  // namespace vellumtide::desktop::program
