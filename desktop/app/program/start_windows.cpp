// The Qt application, the interface's engine and its parts, and the window's load.

#include "base/app_version.hpp"
#include "program/start_windows.hpp"
#include "program/settled_heap.hpp"

#include "audio/sound.hpp"
#include "audio/volume.hpp"
#include "ble_beacon/ble_beacon.hpp"
#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "bridge/preferences_section.hpp"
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
#include "deck/deck_store.hpp"
#include "deck/peer_decks.hpp"
#include "files/send_files.hpp"
#include "files/send_to.hpp"
#include "folder_sync/folder_sync.hpp"
#include "hotkeys/hotkey_text.hpp"
#include "base/i18n.hpp"
#include "local_api/desktop_facilities.hpp"
#include "local_api/local_api.hpp"
#include "base/logging.hpp"
#include "media/media.hpp"
#include "messages/conversation_store.hpp"
#include "mirror/mirror.hpp"
#include "pc_screen/pc_mirror.hpp"
#include "notifications/notification_images.hpp"
#include "notifications/notification_store.hpp"
#include "notifications/notifications.hpp"
#include "photo_backup/photo_backup.hpp"
#include "photos/photo_browser.hpp"
#include "photos/photo_notices.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/gl_warm_up.hpp"
#include "qt/video_frames.hpp"
#include "recordings/received_recordings.hpp"
#include "shell/app_controller.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "base/autostart.hpp"
#include "base/os_text.hpp"
#include "base/threads.hpp"
#include "updater/install.hpp"
#include "updater/update_service.hpp"
#include "updater/update_relay.hpp"
#include "updater/updater.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/vcam_registration.hpp"
#include "webcam/webcam.hpp"
#include "win/desktop_notifications.hpp"
#include "win/foreground.hpp"
#include "win/jumplist.hpp"
#include "win/single_instance.hpp"
#include <QCoreApplication>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QDBusConnection>
#include <QUrl>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

namespace {

constexpr const char* root_qml = "qrc:/qt/qml/app/vellumtide/qml/App.qml";
constexpr const char* main_window_qml = "qrc:/qt/qml/app/vellumtide/qml/MainWindow.qml";
// The Qt modules with plugins of their own that the main window imports.
constexpr std::array<std::string_view, 2> window_modules{"QtQml/WorkerScript", "QtQuick/Shapes"};

// The page the window opens on. Its files load on the engine's loader thread while the window's first picture is
// drawn, so that the page, made once that picture is out, is only built.
constexpr const char* first_page_qml = "qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml";
constexpr std::chrono::seconds ui_check_time{8};

}  // namespace

void start_windows(const Launch& given, Parts& parts, Windows& windows, platform::windows::Toasts& toasts, Early& early) {
    auto& icon_pixels = early.icon_pixels;
    auto& font_configuration = early.font_configuration;
    auto& tray_pixels = early.tray_pixels;
    auto& activation = early.activation;
    auto& handled = early.handled;
    auto& argc = early.argc;
    auto& argv = early.argv;
    const auto& options = given.options;
    const auto& data_dir = given.data_dir;
    const auto& settings_file = given.settings_file;
    const auto& updates = given.updates;
    const auto& updated_from = given.updated_from;
    auto& pc_screen_share = parts.pc_screen_share;
    auto& live_record = parts.live_record;
    auto& camera = parts.camera;
    auto& deck_store = parts.deck_store;
    auto& pc_clipboard = parts.pc_clipboard;
    auto& host = parts.host;
    auto& app_link = parts.app_link;
    auto& context = parts.context;
    auto& photo_browser = parts.photo_browser;
    auto& photo_backup = parts.photo_backup;
    auto& clip_actions = parts.clip_actions;
    auto& calls_record = parts.calls_record;
    auto& conversations = parts.conversations;
    auto& foreground = parts.foreground;
    auto& shelf_open = parts.shelf_open;
    auto& notices = parts.notices;
    auto& media_module = parts.media_module;
    auto& frames = parts.frames;
    auto& mirror_module = parts.mirror_module;
    auto& webcam_module = parts.webcam_module;
    auto& sound = parts.sound;
    auto& recording_choices = parts.recording_choices;
    auto& folder_syncing = parts.folder_syncing;
    auto& login_start = parts.login_start;
    auto& api = parts.api;
    auto& hotkey_keys = parts.hotkey_keys;
    auto& send_to = parts.send_to;
    auto& targets = parts.targets;
    auto& messages = windows.messages;
    auto& qt_argc = windows.qt_argc;
    auto& app = windows.app;
    auto& engine = windows.engine;
    auto& history_switch = windows.history_switch;
    auto& desktop_toasts = windows.desktop_toasts;
    auto& preference_saves = windows.preference_saves;
    auto& beacon = windows.beacon;
    // Messages come until after the application is gone, so the handler outlives it.
    messages = options.ui_check
                              ? qt::appsupport::install_ui_check_handler()
                              : qt::appsupport::install_qml_log_handler(path_text(data_dir / logging::log_folder_name));
    qt_argc = argc;
    // A widget application: the tray icon and its menu are widgets.
    app = std::make_unique<QApplication>(qt_argc, argv);
    // The OpenGL driver's loading (below) holds the dynamic loader's lock throughout, and every thread made, library
    // opened or thread-local first used meanwhile waits for it: what the window's start needs of those comes first,
    // the window's QML plugins, the animation timers, the bus's and the notifications' threads.
    // A start in the tray loads no driver on a worker (below), so nothing of its waits for one.
    if (!options.minimized) {
        (void)qt::appsupport::open_qml_plugins(window_modules);
        qt::appsupport::make_animation_timer();
    }
    // The accessibility bridge connects to the session bus while the window is first laid out, and this thread
    // would wait there for the connection; asked for now, it is made meanwhile.
    std::thread session_bus_early([] { (void)QDBusConnection::sessionBus(); });
    // Toasts reach the desktop's notification server from here on; what came before stays in the record.
    desktop_toasts = win::toast::DesktopNotifications::start({
        .activated =
            [notices](platform::windows::ToastActivation activation) {
                notices->on_toast_activated(std::move(activation));
            },
        .ask_reply =
            [notices](std::string group, std::string key, std::string action) {
                notices->ask_reply(group, std::move(key), std::move(action));
            },
        .log = [](std::string_view line) { logging::log("vellumtide_desktop::toast", Level::Warn, line); },
    });
    toasts.set_sink(desktop_toasts);
    // Update notices go to the same notifications; the one after a restart says how the update went.
    updates->set_notices([&toasts](platform::windows::ToastRequest request) { toasts.send(std::move(request)); });
    if (updated_from) {
        updates->show_updated_notice(*updated_from);
    } else if (options.updated && given.follows_updates) {
        updates->show_failed_update_notice();
    }
    // The main window's first native window waits on the OpenGL driver's loading; a worker loads it meanwhile. A
    // start in the tray draws nothing yet and leaves it for later.
    std::unique_ptr<qt::GlWarmUp> gl_warm_up;
    if (!options.minimized) {
        const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
        gl_warm_up = qt::GlWarmUp::start(x11 != nullptr ? x11->display() : nullptr);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(app_version));
    i18n::install(settings_file->load().language);
    qt::appsupport::set_quit_on_last_window_closed(false);
    // The interface's types load on the QML loader's thread while this one starts the rest; the window is made
    // from them below.
    engine = std::make_unique<QQmlApplicationEngine>();
    qt::give_part(*engine, qt::context_part, std::shared_ptr<const DesktopContext>(context));
    qt::give_part(*engine, deck::qml_part, deck_store);
    // The clipboard history's switch, set below from the settings and by the preferences on every change.
    history_switch = std::make_shared<clipboard::HistorySwitch>();
    qt::give_part(*engine, clipboard::history_switch_part, history_switch);
    qt::give_part(*engine, clip_suggestion::qml_part, clip_actions);
    // The phones' message changes refresh the messages page; a code that has just arrived is copied through the
    // notifications module when its setting asks for that.
    (*host)->add_stage(messages::messages_stage(**host, conversations, notices));
    qt::give_part(*engine, notifications::qml_part, notices);
    qt::give_part(*engine, local_api::qml_part, api);
    // The server follows the saved switch and port, and writes its token file again when it went missing.
    qt::give_part(*engine, bridge::prefs::settings_saved_part,
                  std::make_shared<bridge::prefs::SettingsSaved>([api] {
                      if (api) api->refresh_soon();
                  }));
    qt::give_part(*engine, photos::qml_part, photo_browser);
    qt::give_part(*engine, photo_backup::qml_part, photo_backup);
    qt::give_part(*engine, media::qml_part, media_module);
    qt::give_part(*engine, mirror::qml_part, mirror_module);
    qt::give_part(*engine, webcam::qml_part, webcam_module);
    qt::give_part(*engine, audio::qml_part, sound);
    qt::give_part(*engine, startup::qml_part, login_start);
    qt::give_part(*engine, folder_sync::qml_part, folder_syncing);
    qt::give_part(*engine, updater::qml_part, updates);
    qt::give_part(*engine, calls::qml_part, calls_record);
    qt::give_part(*engine, messages::qml_part, conversations);
    qt::give_part(*engine, files::send_to::qml_part, send_to);
    qt::give_part(*engine, recordings::qml_part, recording_choices);
    qt::give_part(*engine, qt::videoframes::qml_part, frames);
    qt::give_part(*engine, hotkeys::qml_part, hotkey_keys);
    qt::give_part(*engine, home::shelf_open_part, shelf_open);
    qt::give_part(*engine, win::foreground::qml_part, foreground);
    qt::give_part(*engine, pc_mirror::qml_part, pc_screen_share);
    qt::give_part(*engine, continuity_camera::qml_part, camera);
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    auto preload = std::make_unique<QQmlComponent>(engine.get(), QUrl(QString::fromLatin1(root_qml)),
                                                   QQmlComponent::Asynchronous);
    // The root makes the main window from its own file when it shows it: that file's types load beside the root's
    // rather than once the root asks, with the GUI thread waiting.
    std::unique_ptr<QQmlComponent> preload_window;
    if (!options.minimized)
        preload_window = std::make_unique<QQmlComponent>(engine.get(), QUrl(QString::fromLatin1(main_window_qml)),
                                                         QQmlComponent::Asynchronous);
    // PC copies go to the connected phones while automatic sending is on, as this process last saved it.
    clipboard::start_watcher(**host, pc_clipboard->rich_copies(),
                             [live_record] { return live_record->snapshot()->auto_clipboard; });
    // The PC clipboard follows the user to the phone they work with, read on the GUI thread when it moves there.
    parts.clipboard_focus->install(
        {.follow_clipboard = [live_record] { return live_record->snapshot()->flow_follow_clipboard; },
         .send_clipboard =
             [host = *host](const protocol::DeviceId& device) {
                 if (auto gui = host->app().controller_thread())
                     (void)gui->queue([host, device] { clipboard::send_current_to(*host, device); });
             }});
    (**host).add_stage(flow::focus_stage(parts.clipboard_focus));
    // A phone's hint of a newer build makes the updater look again soon.
    (**host).add_stage(update_relay::hint_stage(app_version, updates));
    (**host).release_events();
    // The history records clips only while its setting is on; the store keeps the switch in its sealed file.
    history_switch->set(**host, live_record->snapshot()->clipboard_history);
    font_configuration.wait();
    if (const int loaded_fonts = qt::appsupport::load_fonts(); loaded_fonts < qt::appsupport::expected_font_count)
        logging::log(desktop_target, Level::Warn, "some bundled fonts didn't load",
                     {{"loaded", std::to_string(loaded_fonts)},
                      {"expected", std::to_string(qt::appsupport::expected_font_count)}});
    preference_saves = context->settings_folder->saver();
    qt::appsupport::remember_engine(engine.get());
    qt::give_part(*engine, shell::tray_part,
                  std::make_shared<shell::TrayParts>(shell::TrayParts{tray_pixels.get(), hotkey_keys, foreground}));
    engine->load(QUrl(QString::fromLatin1(root_qml)));
    // Asked for once the window is made: the page's files then load on the loader's thread while the window's first
    // picture is drawn. Asked for before the window, they went ahead of the window's own files there, and the
    // window showed some 15 ms later. A start in the tray shows no page, and loads none until the window opens.
    preload.reset();
    preload_window.reset();
    if (!options.minimized) {
        std::shared_ptr<QQmlComponent> preload_page = std::make_unique<QQmlComponent>(
            engine.get(), QUrl(QString::fromLatin1(first_page_qml)), QQmlComponent::Asynchronous);
        qt::appsupport::after_first_frame([kept = std::move(preload_page)] {});
    }
    gl_warm_up.reset();
    // Requests of other launches wait for the watcher, which starts once the driver has loaded: its thread would
    // have waited for that meanwhile, and the GUI thread with it.
    if (activation) win::single_instance::spawn_watcher(activation, data_dir, handled, targets);
    // The first reading of this PC's sound opens the sound server's libraries and connects to it: the window is
    // on screen first, and the deck page and the phones' decks have the reading a moment later.
    qt::appsupport::after_first_frame([weak = std::weak_ptr(sound)] {
        if (const auto s = weak.lock()) {
            s->start_deck_sync();
            s->watch_server();
        }
    });
    // The beacon goes up once the node runs, and stays until shutdown. It connects to the system bus, on this
    // thread: once the window is on screen.
    qt::appsupport::after_first_frame([&beacon, context] {
        beacon = std::make_unique<ble_beacon::Beacon>();
        beacon->start(*context);
    });
    // The PipeWire camera likewise: its libraries load under the dynamic loader's lock, which the OpenGL driver's
    // loading on the warm-up worker may hold still.
    qt::appsupport::after_first_frame([weak = std::weak_ptr(webcam_module)] {
        if (const auto camera = weak.lock()) camera->open_camera();
    });
    session_bus_early.join();
    // This PC's players, followed on the session bus from here on, once the interface's own connection is made.
    media_module->start_pc_players();
    // The icon goes on once drawn; the window system updates a window already shown, so the window need not wait.
    const auto drawn_icons = icon_pixels.get();
    for (std::size_t i = 0; i < std::size(icon_sizes); ++i) qt::appsupport::set_app_icon(icon_sizes[i], drawn_icons[i]);
    qt::appsupport::apply_app_icon();
    if (engine->rootObjects().isEmpty())
        logging::log(desktop_target, Level::Error, "the interface didn't load", {{"file", root_qml}});
    else
        logging::log(desktop_target, Level::Info, "interface loaded");
    SettledHeap::start(**host);
    if (options.ui_check) {
        threads::spawn([app_link] {
            std::this_thread::sleep_for(ui_check_time);
            app_link->request_quit();
        });
    }
}

}  // namespace vellumtide::desktop::program
