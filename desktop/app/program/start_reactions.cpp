// The stages that end the node's events in toasts, notices, automations and the pages.

#include "program/start.hpp"
#include "vellumtide/core/photos/events.hpp"
#include "program/reaction_stages.hpp"

#include "automations/automations.hpp"
#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "bridge/prefs.hpp"
#include "calls/call_notices.hpp"
#include "calls/call_tables.hpp"
#include "calls/media_pause.hpp"
#include "clipboard/focus.hpp"
#include "clipboard/suggestion.hpp"
#include "clipboard/suggestion_notices.hpp"
#include "clipboard/take.hpp"
#include "clipboard/watcher.hpp"
#include "continuity/continuity_camera.hpp"
#include "core_host/core_host.hpp"
#include "deck/deck_store.hpp"
#include "deck/peer_decks.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "photo_backup/photo_backup.hpp"
#include "photos/photo_browser.hpp"
#include "photos/photo_notices.hpp"
#include "shell/app_controller.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/gl_warm_up.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "qt/video_frames.hpp"
#include "core_host/reactions.hpp"
#include "program/program_offers.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/clipboard/clipboard_history.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include "win/desktop_notifications.hpp"
#include "win/foreground.hpp"
#include "win/jumplist.hpp"
#include "win/single_instance.hpp"
#include <QCoreApplication>
#include <QMimeData>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

namespace {

/// Hands a photo a phone has just taken to everything that shows or keeps it. Held weakly: the stage outlives
/// the interface's objects.
class NewPhotoStage final : public core_host::EventStage {
public:
    // The notices, browser and backup arrive as shared pointers and are stored as weak ones, so
    // this stage doesn't keep them alive. The shelf flag is the exception: it is kept as a shared
    // pointer and read without a check, so it must not be null.
    NewPhotoStage(core_host::CoreHost& host, const std::shared_ptr<photos::PhotoNotices>& notices,
                  const std::shared_ptr<photos::PhotoBrowser>& browser,
                  const std::shared_ptr<photo_backup::PhotoBackup>& backup,
                  std::shared_ptr<const home::ShelfOpenFlag> shelf_open)
        : m_host(host), m_notices(notices), m_browser(browser), m_backup(backup), m_shelf_open(std::move(shelf_open)) {}
    void after_apply(const core::node::NodeEvent& event) override {
        // A stage is handed the node's events whatever their kind, so the cast doubles as the
        // filter: it gives null for anything but an added photo and the method ends there.
        const auto* added = core::node::event_as<core::photos::PhotoAdded>(event);
        if (added == nullptr) return;
        const auto& photo = added->item;
        // Each receiver is locked by itself, so one that is already gone is skipped and the others
        // still hear of the photo.
        if (const auto notices = m_notices.lock()) notices->announced(photo);
        // The home digest is reached through the host rather than a weak pointer, so this step
        // runs for every added photo. The shelf flag is read now, not when the stage was made, so
        // the digest gets its present value.
        home::photo_announced(m_host, photo, m_shelf_open->shelf_open_flag());
        // The page and the backup are given only the phone's id, not the photo itself.
        if (const auto page = m_browser.lock()) page->photo_taken(photo.peer);
        if (const auto kept = m_backup.lock()) kept->photo_taken(photo.peer);
    }

private:
    // A plain reference: the host must outlive this stage.
    core_host::CoreHost& m_host;
    std::weak_ptr<photos::PhotoNotices> m_notices;
    std::weak_ptr<photos::PhotoBrowser> m_browser;
    std::weak_ptr<photo_backup::PhotoBackup> m_backup;
    std::shared_ptr<const home::ShelfOpenFlag> m_shelf_open;
};

}  // namespace

// Gathers the callbacks the reactions need into one Facilities value, hands it to add_stages, then
// adds the stages for the home digest, the peer decks, new photos and the continuity camera to the
// same host. Handles that come back from add_stages are stored in parts for later users. The host
// in parts is dereferenced without a check, so it must be made first. The toasts are kept by
// address inside the stages, so they must outlive them.
void start_reactions(const Launch& given, Parts& parts, platform::windows::Toasts& toasts) {
    const auto& data_dir = given.data_dir;
    auto& live_record = parts.live_record;
    auto& camera = parts.camera;
    auto& deck_store = parts.deck_store;
    auto& pc_notifications = parts.pc_notifications;
    auto& host = parts.host;
    auto& app_link = parts.app_link;
    auto& photo_browser = parts.photo_browser;
    auto& photo_backup = parts.photo_backup;
    // These names are references into parts, so assigning call_notices, clip_actions and
    // photo_notices further down fills the program's own fields. A copy here would leave those
    // fields empty for the code that runs after this function.
    auto& call_notices = parts.call_notices;
    auto& clip_actions = parts.clip_actions;
    auto& calls_record = parts.calls_record;
    auto& shelf_open = parts.shelf_open;
    auto& photo_notices = parts.photo_notices;
    {
        // Calls and automations pause PC media through one record: the latest pass asked for by either wins, and a
        // call's resume also plays what an automation paused.
        const auto media_pause = std::make_shared<calls::MediaPause>();
        reactions::Facilities facilities;
        facilities.toasts = &toasts;
        facilities.in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); };
        facilities.in_app_private_toast = [app_link](std::string text) { app_link->private_toast(std::move(text)); };
        facilities.in_app_toast_with_action = [app_link](std::string text, std::string label) {
            // The core host's notices with an action offer the clipboard suggestion.
            app_link->set_pending_toast_action(bridge::app::ToastAction{});
            // The pending action is set before the toast is asked for, so the button finds it in
            // place. The other way round, a quick press could meet whatever action an earlier
            // toast left behind.
            app_link->toast_with_action(std::move(text), std::move(label));
        };
        // Without a running node there is nothing to suggest, and the host's clipboard is
        // dereferenced only once a node was found.
        facilities.clip_suggestion = [host = *host]() -> std::optional<reactions::ClipSuggestion> {
            const auto node = host->try_node();
            return node ? clipboard::node_clip_suggestion(*host->clipboard()) : std::nullopt;
        };
        // Rules and the forwarding switch as this process last saved them; notices go to the phones on the runtime.
        auto runner = std::make_shared<automations::Runner>(automations::RunnerParts{
            .rules = [live_record] { return live_record->snapshot()->automation_rules; },
            .forward_notices = [live_record] { return live_record->snapshot()->forward_pc_notifications_to_phone; },
            .actions = std::make_shared<automations::SystemActions>(automations::SystemActionParts{
                .deck_tile = [deck_store](std::string_view tile) -> automations::ActionResult {
                    // The deck reports its own error type, and automations have another, so the
                    // kinds are mapped one by one with the message kept. A tile that fails with
                    // Kind::Unavailable and the text "no player" becomes
                    // ActionError::unavailable("no player").
                    auto ran = deck_store->run_tile(tile);
                    if (ran) return {};
                    using Kind = deck::TileError::Kind;
                    auto& why = ran.error();
                    if (why.kind == Kind::Unavailable) return std::unexpected(automations::ActionError::unavailable(why.message));
                    if (why.kind == Kind::Failed) return std::unexpected(automations::ActionError::failed(why.message));
                    // Whatever is neither Unavailable nor Failed ends here as a refusal, and so
                    // would a kind added to TileError later unless it gets a line of its own
                    // above.
                    return std::unexpected(automations::ActionError::refused(why.message));
                },
                .pause_media = [pause = calls::media_pause_on_bus(media_pause)] { pause(true); },
            }),
            .post =
                [pc_notifications, host = *host](protocol::Notification notice) {
                    // A notice that comes while no node is running is dropped, not queued. With a
                    // node, the posting is spawned on the host, so the caller doesn't wait for the
                    // phones.
                    if (auto node = host->try_node())
                        host->spawn(
                            automations::post_to_phones(std::move(node), pc_notifications, std::move(notice)));
                },
            .translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); },
            .now_ms =
                [] {
                    // Wall-clock time in whole milliseconds since the Unix epoch, with the rest
                    // cut off: 1.2345 seconds after it gives 1234. It follows changes to the PC's
                    // clock, so a later call can return a smaller number.
                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                        .count();
                },
            .offered = &shell::program_registry(),
        });
        // The lambda shares ownership of the runner, which is a local here and would otherwise end
        // with this block.
        facilities.automation = [runner](std::string_view trigger) { runner->run_trigger(trigger); };
        // Built from the same record as the pause action given to the runner above. A second
        // MediaPause here would split the two, and a call's resume would no longer know what an
        // automation paused.
        facilities.pause_media = calls::media_pause_on_bus(media_pause);
        // The calls events below keep the record, so its tables last as long as the stage that keeps calls there.
        facilities.call_tables = &calls_record->tables();
        // The lambda owns a share of the calls record, which keeps the tables behind the raw
        // pointer above valid for as long as this callback is held.
        facilities.call_events = [host = *host, calls_record](const core::node::NodeEvent& event) {
            calls_record->follow_event(*host, event);
        };
        facilities.translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); };
        facilities.cache_images_dir = data_dir / "cache" / "images";
        facilities.checked_preview = [](std::span<const std::uint8_t> bytes) -> std::optional<std::vector<std::uint8_t>> {
            // A picture that doesn't pass the check gives no preview at all; the unchecked bytes
            // are not passed on in its place.
            auto checked = photos::checked_thumbnail(bytes);
            if (!checked) return std::nullopt;
            return std::move(*checked);
        };
        facilities.settings = reactions::live_settings(live_record);
        // A transfer is quiet when either side claims it: the photo browser knows it by its id, or
        // the backup has already handled it. The backup is asked only when the browser says no, so
        // a transfer the browser knows never reaches already_handled.
        facilities.quiet_transfer = [photo_browser, photo_backup](const core::transfer::Transfer& t) {
            return photo_browser->is_quiet_transfer(t.id) || photo_backup->already_handled(t);
        };
        facilities.open_file = [](const std::filesystem::path& file) { open_on_desktop(file); };
        facilities.copy_files = [](std::vector<std::filesystem::path> files) { qt::appsupport::copy_files(std::move(files)); };
        // The facilities are moved away here, so every field has to be set above this line. The
        // returned value holds the call, clipboard and photo handles that the lines below pass on.
        const auto stages = reactions::add_stages(**host, std::move(facilities));
        call_notices = stages.calls;
        // The clipboard notice's action runs through the desktop's opener, or fills the calls page.
        clip_actions = std::make_shared<const clip_suggestion::Actions>(
            stages.clipboard, &toasts,
            clip_suggestion::desktop_shell([app_link](const protocol::DeviceId& device, std::string number) {
                // The number is moved along with the phone it is meant for; the request goes
                // through the app link, like the in-app toasts.
                app_link->request_dial(device, std::move(number));
            }));
        (*host)->add_stage(home::home_summary_stage(**host, shelf_open));
        (*host)->add_stage(deck::peer_decks_stage());
        // A photo a phone has just taken: its toast, the home digest, the photos page and the photo backup hear
        // of it.
        photo_notices = stages.photos;
        (*host)->add_stage(
            std::make_shared<NewPhotoStage>(**host, photo_notices, photo_browser, photo_backup, shelf_open));
        // A photo or scan the phone took for this PC: onto the clipboard and into the window the user came from.
        (void)continuity_camera::add_stage(
            **host, camera,
            continuity_camera::Services{
                .copy_image =
                    [](std::vector<std::uint8_t> bytes, std::string mime,
                       std::function<void(std::optional<std::string>)> done) {
                        auto* app = QCoreApplication::instance();
                        // With no application object there is no event loop to post to, so the
                        // caller gets its error at once instead of waiting for an answer that
                        // can't come.
                        if (app == nullptr) {
                            done(std::string("no clipboard"));
                            return;
                        }
                        // Qt's clipboard belongs to the application's thread, and the request may
                        // come from another one. The queued call returns at once and the work runs
                        // later in the application's event loop, so done is called after this
                        // lambda has ended.
                        QMetaObject::invokeMethod(
                            app,
                            [bytes = std::move(bytes), mime = std::move(mime), done = std::move(done)] {
                                // This constructor copies the bytes, so the array no longer
                                // depends on the vector. Later copies of the array share its data,
                                // which makes capturing it below cheap even for a large photo.
                                const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<qsizetype>(bytes.size()));
                                clipboard::take(
                                    [data, mime] {
                                        // A new object is made for every call, because Qt's
                                        // clipboard takes ownership of the data it is given. The
                                        // lambda keeps no pointer to it and can therefore be
                                        // called again.
                                        auto* copy = new QMimeData;
                                        copy->setData(QString::fromStdString(mime), data);
                                        return copy;
                                    },
                                    [done](bool held) {
                                        // The optional carries the error, so an empty one means
                                        // success: held true gives nullopt, held false gives the
                                        // refusal text.
                                        done(held ? std::nullopt
                                                  : std::optional<std::string>("the clipboard refused it"));
                                    });
                            },
                            Qt::QueuedConnection);
                    },
                .in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                .window_shown = [](std::uint64_t window) { return continuity_camera::window_shown(window); },
                .paste = [camera](const win::foreground::Target& target) { (void)camera->paste(target); },
                .request_activate = [app_link] { app_link->request_activate(); },
            });
    }
}

}  // namespace vellumtide::desktop::program
