// The features' context, the pages' records and the reactions to node events that end in toasts and notices.

#include "program/start.hpp"

#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "bridge/prefs.hpp"
#include "calls/call_notices.hpp"
#include "calls/call_tables.hpp"
#include "calls/media_pause.hpp"
#include "base/logging.hpp"
#include "messages/conversation_store.hpp"
#include "photo_backup/photo_backup.hpp"
#include "photos/photo_browser.hpp"
#include "photos/photo_notices.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/gl_warm_up.hpp"
#include "qt/video_frames.hpp"
#include "shell/app_controller.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "base/shortened_wait.hpp"
#include "base/os_text.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/vcam_registration.hpp"
#include "webcam/webcam.hpp"
#include "win/desktop_notifications.hpp"
#include "win/foreground.hpp"
#include "win/jumplist.hpp"
#include "win/single_instance.hpp"
#include <QStandardPaths>
#include <cstdint>
#include <optional>
#include <string>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

void start_pages(const Launch& given, Parts& parts, platform::windows::Toasts& toasts) {
    const auto& settings_file = given.settings_file;
    auto& receive_folder = parts.receive_folder;
    auto& live_record = parts.live_record;
    auto& host = parts.host;
    auto& app_link = parts.app_link;
    auto& context = parts.context;
    auto& idle_card = parts.idle_card;
    auto& photo_browser = parts.photo_browser;
    auto& photo_backup = parts.photo_backup;
    auto& calls_record = parts.calls_record;
    auto& conversations = parts.conversations;
    auto& foreground = parts.foreground;
    auto& shelf_open = parts.shelf_open;
    context = std::make_shared<DesktopContext>(DesktopContext::of(**host));
    context->settings = live_record;
    context->clipboard_focus = parts.clipboard_focus;
    context->remote_input_times = parts.remote_input_times;
    // The preferences' saves of the data folder, waited for at the end.
    context->settings_folder = std::make_shared<bridge::prefs::SettingsFolder>(
        settings_file, live_record, std::make_shared<bridge::prefs::Saver>(settings_file));
    context->gui = [app_link](std::function<void()> job) {
        const auto gui = app_link->controller_thread();
        return gui && gui->queue(std::move(job));
    };
    // The phone's name in the virtual camera's card, kept current while no phone streams.
    idle_card = webcam::IdleCard::start(*context);
    // The photos page's record, which follows the phones' links and library changes.
    photo_browser = photos::make(
        *context, photos::Services{
                      .toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                      .error_text = [](const core::RequestError& error) { return bridge::request_error_text(error); },
                      .open_file = [](std::filesystem::path file) { open_on_desktop(std::move(file)); },
                      .remove_toast = [&toasts](std::string_view group,
                                                const std::string& key) { toasts.remove(group, key); },
                      .receive_folder = receive_folder.value_or(fs::path()),
                      .home = [] {
                          const char* home = std::getenv("HOME");
                          return home != nullptr ? fs::path(home) : fs::path();
                      }(),
                  },
        // Tests that await a photo the phone never sends shorten the wait.
        [] {
            const char* limit = std::getenv("VELLUMTIDE_PHOTO_FETCH_LIMIT_MS");
            return shortened_wait(limit != nullptr ? std::optional<std::string_view>(limit) : std::nullopt,
                                  photos::fetch_limit);
        }());
    // New phone photos copied into a folder on this PC, by year and month, for each phone that has it on.
    photo_backup = photo_backup::make(
        *context, photo_backup::Services{
                      .pictures = [pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                                                  .toStdString()]() -> std::optional<std::filesystem::path> {
                          if (pictures.empty()) return std::nullopt;
                          return std::filesystem::path(pictures);
                      },
                      .open_folder = [](std::filesystem::path folder) { open_on_desktop(std::move(folder)); },
                      .free_bytes = {},
                  });
    photo_backup->start();
    // Runs and drops the clipboard notice's pending suggestion: the toast's action and the preferences use it.
    // The calls page's record: its lists follow the phones' events and the page shows them.
    calls_record = std::make_shared<calls::CallsRecord>((*host)->data_dir());
    // What the messages page, the palette and the phones' message events share of the conversations.
    conversations = std::make_shared<messages::Conversations>();
    // The window the user came from: the tray samples it, the phone camera's requests and pastes go back to it.
    foreground = std::make_shared<win::foreground::Foreground>();
    // Set by the shelf's controller while its window is open; the home digest and a new photo's stage read it.
    shelf_open = std::make_shared<home::ShelfOpenFlag>();
    // Kept for the run: the node's new-photo listener holds it weakly.
    start_reactions(given, parts, toasts);
}

}  // namespace vellumtide::desktop::program
