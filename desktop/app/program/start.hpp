#pragma once
// The program's start-up, split by area: each `start_*` makes one area's parts from what the areas before it
// made, in the order `run` calls them. What they make is kept in `Parts`, whose members are declared in the
// order they are made, so they go in the reverse order at the end of `run`, as they did when all of this was
// one function.

#include "bridge/app.hpp"
#include "calls/call_tables.hpp"
#include "calls/call_notices.hpp"
#include "clipboard/pc_clipboard.hpp"
#include "clipboard/suggestion.hpp"
#include "clipboard/watcher.hpp"
#include "core_host/context.hpp"
#include "continuity/continuity_camera.hpp"
#include "core_host/core_host.hpp"
#include "deck/deck_store.hpp"
#include "files/send_to.hpp"
#include "folder_sync/folder_sync.hpp"
#include "home/home_summary.hpp"
#include "hotkeys/hotkey_text.hpp"
#include "base/launch.hpp"
#include "local_api/local_api.hpp"
#include "media/media.hpp"
#include "messages/conversation_store.hpp"
#include "mirror/mirror.hpp"
#include "pc_screen/pc_mirror.hpp"
#include "notifications/notifications.hpp"
#include "base/options.hpp"
#include "photo_backup/photo_backup.hpp"
#include "photos/photo_browser.hpp"
#include "photos/photo_notices.hpp"
#include "presence/pc_sources.hpp"
#include "qt/video_frames.hpp"
#include "recordings/received_recordings.hpp"
#include "audio/sound.hpp"
#include "base/settings.hpp"
#include "base/autostart.hpp"
#include "storage/storage_feature.hpp"
#include "storage/shared_watch.hpp"
#include "updater/updater.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/webcam.hpp"
#include "win/foreground.hpp"

#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/windows/registry.hpp"
#include "vellumtide/windows/toast.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::desktop::program {

inline constexpr std::uint32_t icon_sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

void error_line(const std::string& text);

/// The registry stand-in of this user; none without a configuration folder (no HOME).
std::optional<platform::windows::Registry> user_registry();
/// What an uninstall start removes before it asks a running instance to quit.
void uninstall_cleanup(const std::optional<platform::windows::Registry>& registry);
/// A maintenance start (install, removal, setup window, version, registrations): its exit code.
int run_maintenance(MaintenanceMode mode, const StartOptions& options, int argc, char** argv);

/// The system toast of a file saved on this PC: a click or "Open" opens it, the second button shows it in its folder.
platform::windows::ToastRequest saved_file_toast(std::string title, std::string body, const std::filesystem::path& file,
                                                 std::string show_label);
/// A one-time code onto the clipboard, marked as a secret; on the GUI thread, whatever thread asks.
void copy_private_text(std::string text, std::function<void()> copied);
/// A received file, or its folder, opened by the desktop's handler on the GUI thread, whatever thread asks.
void open_on_desktop(std::filesystem::path path);
/// A transfer, held offer or queued send cancelled by its id on the core runtime, as the transfer list does.
void cancel_transfer(core_host::CoreHost& host, std::string id);

/// What `run` made before the core: the command line's choices and the process's own records.
struct Launch {
    const StartOptions& options;
    const std::filesystem::path& data_dir;
    const std::optional<platform::windows::Registry>& registry;
    const std::shared_ptr<settings::Store>& settings_file;
    const std::shared_ptr<updater::Updater>& updates;
    const std::optional<std::string>& updated_from;
    XIdleSource& idle;
    /// Whether this run keeps the version file, shows update notices and checks on a schedule
    /// (`updater::follows_updates`).
    bool follows_updates;
};

/// Set once the media feature is made; tiles may be pressed from the node's threads before then.
struct MediaSlot {
    std::mutex mutex;
    std::weak_ptr<media::Media> media;
};

/// What the areas make, in the order they make it.
struct Parts {
    // start_core
    /// The phone the user works with now and when phones' input last came: one each for the program, shared
    /// by the parts that take a phone's input, the screen share and the features' context.
    std::shared_ptr<flow::ClipboardFocus> clipboard_focus;
    std::shared_ptr<remote_input::Times> remote_input_times;
    std::shared_ptr<pc_mirror::PcMirror> pc_screen_share;
    std::optional<std::filesystem::path> receive_folder;
    std::shared_ptr<const settings::Live> live_record;
    std::shared_ptr<continuity_camera::ContinuityCamera> camera;
    std::shared_ptr<deck::DeckStore> deck_store;
    std::shared_ptr<clipboard::PcClipboard> pc_clipboard;
    std::shared_ptr<core::notifications::NotificationService> pc_notifications;
    std::optional<core_host::CoreHost*> host;
    bridge::app::AppLink* app_link = nullptr;
    std::shared_ptr<MediaSlot> media_for_deck;
    // start_pages
    std::shared_ptr<DesktopContext> context;
    std::shared_ptr<webcam::IdleCard> idle_card;
    std::shared_ptr<photos::PhotoBrowser> photo_browser;
    std::shared_ptr<photo_backup::PhotoBackup> photo_backup;
    std::shared_ptr<calls::CallNotices> call_notices;
    std::shared_ptr<const clip_suggestion::Actions> clip_actions;
    std::shared_ptr<calls::CallsRecord> calls_record;
    std::shared_ptr<messages::Conversations> conversations;
    std::shared_ptr<win::foreground::Foreground> foreground;
    std::shared_ptr<home::ShelfOpenFlag> shelf_open;
    std::shared_ptr<photos::PhotoNotices> photo_notices;
    // start_notices
    std::shared_ptr<std::function<void(const protocol::DeviceId&, const std::string&, const std::string&)>>
        phone_app_opener;
    std::shared_ptr<notifications::Notifications> notices;
    std::shared_ptr<media::Media> media_module;
    // start_streams
    std::shared_ptr<qt::videoframes::FrameStore> frames;
    std::shared_ptr<mirror::Mirror> mirror_module;
    std::shared_ptr<webcam::Webcam> webcam_module;
    std::shared_ptr<audio::Sound> sound;
    std::shared_ptr<recordings::Choices> recording_choices;
    // start_storage
    std::shared_ptr<phone_storage::Feature> phone_storage;
    std::unique_ptr<pc_storage::SharedWatch> shared_watch;
    std::shared_ptr<folder_sync::Feature> folder_syncing;
    // start_choices
    std::shared_ptr<const startup::Management> login_start;
    std::shared_ptr<local_api::LocalApi> api;
    std::shared_ptr<hotkeys::Keys> hotkey_keys;
    // start_launch
    std::shared_ptr<files::send_to::Service> send_to;
    launch::Targets targets;
};

/// The core host and what it is started with: this PC's screen share, input, deck and notifications. False when
/// the core runtime can't start.
[[nodiscard]] bool start_core(const Launch& launch, Parts& parts);
/// The features' context and the pages' records, with the reactions to node events.
void start_pages(const Launch& launch, Parts& parts, platform::windows::Toasts& toasts);
/// The stages that end in toasts and notices (called from `start_pages`).
void start_reactions(const Launch& launch, Parts& parts, platform::windows::Toasts& toasts);
/// The phones' notifications and players.
void start_notices(const Launch& launch, Parts& parts, platform::windows::Toasts& toasts);
/// Mirror windows, webcam, sound and voice recordings, each handing its part over to the core host.
void start_streams(const Launch& launch, Parts& parts, platform::windows::Toasts& toasts);
/// The notification history, the phones' storage folders, the shared folders' watch and folder sync.
void start_storage(const Launch& launch, Parts& parts, platform::windows::Toasts& toasts);
/// What the saved settings start: login start, the local API, hot keys and the updater.
void start_choices(const Launch& launch, Parts& parts, const settings::Settings& loaded);
/// The "Send to" entries and the launch requests that waited for this start or came with it.
void start_launch(const Launch& launch, Parts& parts, platform::windows::Toasts& toasts, const settings::Settings& loaded,
                  std::vector<launch::Request>& waiting_at_claim, const launch::Request& request);

}  // namespace vellumtide::desktop::program
