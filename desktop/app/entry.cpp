#include "entry.hpp"

#include "ble_beacon/ble_beacon.hpp"
#include "hotkeys/hotkey_text.hpp"

#include "automations/automations.hpp"
#include "bridge/app.hpp"
#include "bridge/home_summary.hpp"
#include "bridge/shelf.hpp"
#include "clipboard/focus.hpp"
#include "clipboard/suggestion.hpp"
#include "clipboard/suggestion_notices.hpp"
#include "clipboard/take.hpp"
#include "continuity/continuity_camera.hpp"
#include "core_host.hpp"
#include "data_folder.hpp"
#include "deck/deck_store.hpp"
#include "deck/peer_decks.hpp"
#include "image/image_cache.hpp"
#include "launch.hpp"
#include "presence/local_device.hpp"
#include "logging.hpp"
#include "mark.hpp"
#include "media/media.hpp"
#include "mirror/mirror.hpp"
#include "mirroring/pc_mirror.hpp"
#include "recordings/received_recordings.hpp"
#include "qt/video_frames.hpp"
#include "notifications/notification_images.hpp"
#include "notifications/notification_store.hpp"
#include "notifications/notifications.hpp"
#include "options.hpp"
#include "pc_actions/pc_actions.hpp"
#include "audio/sound.hpp"
#include "audio/volume.hpp"
#include "presence/pc_presence.hpp"
#include "presence/pc_sources.hpp"
#include "quit_signals.hpp"
#include "bridge/prefs.hpp"
#include "context.hpp"
#include "qt/engine_parts.hpp"
#include "qt/appsupport.hpp"
#include "qt/gl_warm_up.hpp"
#include "qt/preferences.hpp"
#include "qt/tray.hpp"
#include "qt/app_controller.hpp"
#include "doctor/doctor_controller.hpp"
#include "clipboard/watcher.hpp"
#include "files/send_files.hpp"
#include "files/send_to.hpp"
#include "reactions.hpp"
#include "settings.hpp"
#include "shell/program_offers.hpp"
#include "shortened_wait.hpp"
#include "setup/install_dir.hpp"
#include "setup/package.hpp"
#include "setup/progress.hpp"
#include "setup/target.hpp"
#include "storage/phone_storage.hpp"
#include "folder_sync/folder_sync.hpp"
#include "storage/shared_watch.hpp"
#include "startup.hpp"
#include "text.hpp"
#include "threads.hpp"
#include "updater/install.hpp"
#include "updater/service.hpp"
#include "updater/update_relay.hpp"
#include "updater/updater.hpp"
#include "local_api/desktop_facilities.hpp"
#include "local_api/local_api.hpp"
#include "obs/obs_settings.hpp"
#include "webcam/vcam_registration.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/webcam.hpp"
#include "calls/call_notices.hpp"
#include "calls/calls.hpp"
#include "photo_backup/photo_backup.hpp"
#include "photos/photo_browser.hpp"
#include "photos/photo_notices.hpp"
#include "calls/media_pause.hpp"
#include "messages/conversations.hpp"
#include "remote_control/pc_shell.hpp"
#include "remote_control/x11_input.hpp"
#include "win/desktop_notifications.hpp"
#include "win/foreground.hpp"
#include "win/jumplist.hpp"
#include "win/single_instance.hpp"

#include "vellumtide/vcam/shm.hpp"
#include "vellumtide/adb/usb/link.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/core/clipboard/clipboard_history.hpp"
#include "vellumtide/core/node/startup.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/p2p/types.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"

#include <QCoreApplication>
#include <QApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMimeData>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QDBusConnection>
#include <QStandardPaths>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

Q_IMPORT_QML_PLUGIN(app_vellumtidePlugin)

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

constexpr const char* root_qml = "qrc:/qt/qml/app/vellumtide/qml/App.qml";
constexpr std::uint32_t icon_sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
constexpr std::chrono::seconds ui_check_time{8};

void error_line(const std::string& text) { std::fprintf(stderr, "vellumtide: %s\n", text.c_str()); }

/// What comes from outside holds connections only within bounds well below the system's, but the soft limit
/// a session often starts with (1,024) is not: the program takes the hard one, so that a flood at those
/// bounds still leaves it descriptors for its own files.
void take_the_descriptor_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    const auto soft = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
        logging::log(desktop_target, Level::Warn, "can't raise the open files limit",
                     {{"soft", std::to_string(soft)}, {"hard", std::to_string(files.rlim_max)}});
}

/// The registry stand-in of this user; none without a configuration folder (no HOME).
std::optional<pw::Registry> user_registry() {
    auto folder = pw::default_registry_folder();
    if (!folder) return std::nullopt;
    return pw::Registry(*folder);
}

/// Writes the file manager's "Send to" entries for `exe` of the phones paired in `data_dir`.
std::expected<void, files::send_to::EntriesError> write_send_to(const fs::path& data_dir, const fs::path& exe) {
    using files::send_to::EntriesError;
    const auto folder = files::send_to::applications_folder();
    if (!folder) return std::unexpected(EntriesError{EntriesError::Kind::NoFolder, "no applications folder"});
    auto store = core::store::Store::open(data_dir);
    if (!store) return std::unexpected(EntriesError{EntriesError::Kind::NoPhones, store.error().message()});
    auto peers = store->peers();
    if (!peers) return std::unexpected(EntriesError{EntriesError::Kind::NoPhones, peers.error().message()});
    std::vector<files::send_to::Device> devices;
    for (const auto& p : *peers) devices.emplace_back(p.id, p.name);
    auto written = files::send_to::apply_entries(*folder, devices, exe);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

/// Writes the file manager's "Send to" entries of the phones paired in the data folder (the installer's step).
int register_send_to(const StartOptions& options) {
    const fs::path data_dir = options.data_dir ? fs::path(*options.data_dir) : default_data_dir();
    const auto exe = running_executable();
    if (!exe) {
        error_line("register-send-to failed: no applications folder or executable path");
        return 1;
    }
    if (auto written = write_send_to(data_dir, *exe); !written) {
        error_line("register-send-to failed: " + written.error().message);
        return 1;
    }
    return 0;
}

void uninstall_cleanup(const std::optional<pw::Registry>& registry);

/// What the installer and the uninstaller borrow from the program.
setup::package::Hooks package_hooks() {
    return {.write_send_to =
                [](const fs::path& exe) -> std::expected<void, files::send_to::EntriesError> {
                    // Only phones paired before: a first install has no data folder and makes none.
                    const fs::path data_dir = default_data_dir();
                    if (std::error_code ec; !fs::is_directory(data_dir, ec)) return {};
                    return write_send_to(data_dir, exe);
                },
            .forget_registrations = [] { uninstall_cleanup(user_registry()); }};
}

/// The plain words after the options, as the installer and the uninstaller take their parameters.
std::vector<std::string> slash_words(std::span<const std::string> args) {
    std::vector<std::string> words;
    for (const auto& arg : args)
        if (arg.starts_with("/")) words.push_back(arg);
    return words;
}

/// A removal started from the install folder runs its window from a copy in the temporary folder, so that the
/// folder can go; the copy starts with the folder named.
int hand_removal_to_copy(const fs::path& exe, const fs::path& install_dir) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        error_line("can't prepare removal: " + ec.message());
        return 1;
    }
    const fs::path copy = temp / ("Vellumtide-uninstall-" + std::to_string(::getpid()));
    if (const auto copied = setup::copy_dir(install_dir, copy)) {
        error_line("can't prepare removal: " + copied.message());
        return 1;
    }
    const fs::path program = copy / "vellumtide-uninstall";
    fs::rename(copy / exe.filename(), program, ec);
    if (ec) {
        error_line("can't prepare removal: " + ec.message());
        return 1;
    }
    if (auto started = updater::restart_after_exit(static_cast<int>(::getpid()), program, {"--remove", "--installed", install_dir.string()}); !started) {
        error_line(started.error().message);
        return 1;
    }
    return 0;
}

/// The setup window in place of the program's interface, on `target`.
int run_setup_window(int argc, char** argv, setup::SetupTarget target) {
    const auto record = std::make_shared<setup::SetupRecord>(std::move(target));
    qt::appsupport::prepare_qt_environment();
    // Setup leaves nothing of its own in the user's folders, a cache of its interface included.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    // The setup window draws in software: on a plain X server its OpenGL frames stay black, and the window
    // is small and mostly still.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    int qt_argc = argc;
    QGuiApplication app(qt_argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vellumtide Setup"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(app_version));
    i18n::install("");
    qt::appsupport::read_font_configuration();
    (void)qt::appsupport::load_fonts();
    for (const auto size : icon_sizes) qt::appsupport::set_app_icon(size, mark::drawn(size));
    qt::appsupport::apply_app_icon();
    QQmlApplicationEngine engine;
    qt::give_part(engine, setup::record_part, record);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/app/vellumtide/qml/setup/SetupWindow.qml")));
    if (engine.rootObjects().isEmpty()) {
        error_line("the setup window didn't load");
        return 1;
    }
    std::fprintf(stderr, "setup window loaded\n");
    const int code = QGuiApplication::exec();
    return code >= 256 ? 1 : code;
}

int run_maintenance(MaintenanceMode mode, const StartOptions& options, int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    switch (mode) {
    case MaintenanceMode::InstallPackage:
        return setup::package::install(fs::path(*options.install_package),
                                       setup::package::parse_parameters(slash_words(args)), app_version, package_hooks());
    case MaintenanceMode::UninstallPackage: {
        const auto exe = running_executable();
        if (!exe) {
            error_line("can't find the installed copy");
            return 1;
        }
        return setup::package::uninstall(exe->parent_path(), setup::package::parse_parameters(slash_words(args)),
                                         package_hooks());
    }
    case MaintenanceMode::Version:
        std::printf("vellumtide-desktop %s\n", app_version);
        return 0;
    case MaintenanceMode::SetupWindow:
        return run_setup_window(argc, argv, {.remove = false, .path = fs::path(*options.installer)});
    case MaintenanceMode::RemovalWindow: {
        const auto exe = running_executable();
        if (options.installed && !options.installed->empty())
            return run_setup_window(argc, argv, {.remove = true, .path = fs::path(*options.installed)});
        if (!exe) {
            error_line("can't find the installed copy");
            return 1;
        }
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        if (!ec && exe->parent_path().parent_path() == temp)
            return run_setup_window(argc, argv, {.remove = true, .path = exe->parent_path()});
        return hand_removal_to_copy(*exe, exe->parent_path());
    }
    case MaintenanceMode::UpdateService:
        return updater::run_service(running_executable());
    case MaintenanceMode::RegisterVcam: {
        const auto registry = user_registry();
        const auto exe = running_executable();
        if (!registry || !exe) {
            error_line("register-vcam failed: cannot resolve " + std::string(vcam_registration::library_file_name) +
                       " path");
            return 1;
        }
        auto registered = vcam_registration::register_library(
            *registry, *exe, install::is_installed_copy(*exe, *registry, [](std::string_view name) {
                const char* value = std::getenv(std::string(name).c_str());
                return value == nullptr ? std::nullopt : std::optional<std::string>(value);
            }));
        if (!registered) {
            error_line("register-vcam failed: " + registered.error().message);
            return 1;
        }
        return 0;
    }
    case MaintenanceMode::UnregisterVcam: {
        const auto registry = user_registry();
        using vcam_registration::VcamError;
        auto removed = registry ? vcam_registration::unregister(*registry)
                                : std::unexpected(VcamError{VcamError::Kind::Unresolved, "no registry folder"});
        if (!removed) {
            error_line("unregister-vcam failed: " + removed.error().message);
            return 1;
        }
        return 0;
    }
    case MaintenanceMode::RegisterSendTo: return register_send_to(options);
    case MaintenanceMode::None:
        break;
    }
    return 0;
}

/// What an uninstall start removes before it asks a running instance to quit.
void uninstall_cleanup(const std::optional<pw::Registry>& registry) {
    logging::log(desktop_target, Level::Info, "uninstalling");
    // The file manager's "Send to" entries go with the program; a folder that was never made stays unmade.
    std::error_code no_folder;
    if (const auto folder = files::send_to::applications_folder(); folder && fs::is_directory(*folder, no_folder)) {
        if (const auto exe = running_executable()) {
            if (auto removed = files::send_to::apply_entries(*folder, {}, *exe); !removed)
                logging::log(desktop_target, Level::Warn, "can't remove the Send to entries",
                             {{"error", removed.error().message}});
        }
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        // Removed only when empty: files the user left there stay.
        std::error_code ec;
        const fs::path folder = fs::path(home) / data_folder_name;
        if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
    }
    if (!registry) return;
    (void)vcam_registration::unregister(*registry);
    if (auto removed = registry->delete_tree(pw::Hive::CurrentUser, win::toast::registration_key());
        !removed && removed.error().kind != pw::RegistryError::Kind::NotFound)
        logging::log("vellumtide_desktop::win::toast", Level::Warn, "can't remove the notification registration",
                     {{"error", removed.error().message}});
    (void)pw::delete_jump_list(*registry, win::app_user_model_id);
    if (const auto exe = running_executable()) {
        if (auto removed = startup::set_run_value(*registry, false, *exe); !removed)
            logging::log(desktop_target, Level::Warn, "can't stop starting with Windows",
                         {{"error", removed.error().message}});
    }
}

/// The system toast of a file saved on this PC: a click or "Open" opens it, the second button shows it in its folder.
platform::windows::ToastRequest saved_file_toast(std::string title, std::string body, const std::filesystem::path& file,
                                                 std::string show_label) {
    platform::windows::ToastRequest request;
    request.group = "files";
    request.key = file.string();
    request.title = std::move(title);
    request.body = std::move(body);
    request.attribution = "Vellumtide";
    request.buttons = {platform::windows::ToastButton{"open", "Open"},
                       platform::windows::ToastButton{"show", std::move(show_label)}};
    return request;
}

/// Where launch requests go in this build. Files are sent; the feature behind sharing is not here yet: such a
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

int exit_code_of(int loop_result) { return loop_result >= 0 && loop_result <= 255 ? loop_result : 1; }

/// A one-time code onto the clipboard, plain text only and marked as a secret, so clipboard histories and this
/// program's own clipboard sync leave it alone; on the GUI thread, whatever thread asks.
void copy_private_text(std::string text, std::function<void()> copied) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [text = std::move(text), copied = std::move(copied)] {
            clipboard::take(
                [text] {
                    auto* data = new QMimeData;
                    data->setText(QString::fromStdString(text));
                    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
                    return data;
                },
                // The selection is this program's only once the window system gave it; otherwise nothing was
                // copied.
                [copied](bool held) {
                    if (held && copied) copied();
                });
        },
        Qt::QueuedConnection);
}

/// A received file, or its folder, opened by the desktop's handler on the GUI thread, whatever thread asks.
void open_on_desktop(std::filesystem::path path) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [url = QUrl::fromLocalFile(QString::fromStdString(path.string()))] { QDesktopServices::openUrl(url); },
        Qt::QueuedConnection);
}

/// A transfer, held offer or queued send cancelled by its id on the core runtime, as the transfer list does.
void cancel_transfer(core_host::CoreHost& host, std::string id) {
    auto node = host.try_node();
    if (!node || id.empty()) return;
    host.spawn([](std::shared_ptr<core::node::Node> node, core::requests::FeatureRecords records,
                  std::string id) -> boost::asio::awaitable<void> {
        // A live transfer and its queue row can both carry the id; the second call settles what the first left.
        if (const auto cancelled = core::node::cancel_queued_send(*node, records, id); !cancelled)
            logging::log("vellumtide_desktop::toast", logging::Level::Warn, "can't cancel a transfer",
                         {{"error", cancelled.error().message()}});
        (void)core::node::cancel_queued_send(*node, records, id);
        co_return;
    }(std::move(node), host.records(), std::move(id)));
}

/// Hands a photo a phone has just taken to everything that shows or keeps it. Held weakly: the stage outlives
/// the interface's objects.
class NewPhotoStage final : public core_host::EventStage {
public:
    NewPhotoStage(core_host::CoreHost& host, const std::shared_ptr<photos::PhotoNotices>& notices,
                  const std::shared_ptr<photos::PhotoBrowser>& browser,
                  const std::shared_ptr<photo_backup::PhotoBackup>& backup,
                  std::shared_ptr<const bridge::app::ShelfOpenFlag> shelf_open)
        : m_host(host), m_notices(notices), m_browser(browser), m_backup(backup), m_shelf_open(std::move(shelf_open)) {}
    void after_apply(const core::node::NodeEvent& event) override {
        const auto* added = std::get_if<core::node::event::PhotoAdded>(&event);
        if (added == nullptr) return;
        const auto& photo = added->item;
        if (const auto notices = m_notices.lock()) notices->announced(photo);
        bridge::app::photo_announced(m_host, photo, m_shelf_open->shelf_open_flag());
        if (const auto page = m_browser.lock()) page->photo_taken(photo.peer);
        if (const auto kept = m_backup.lock()) kept->photo_taken(photo.peer);
    }

private:
    core_host::CoreHost& m_host;
    std::weak_ptr<photos::PhotoNotices> m_notices;
    std::weak_ptr<photos::PhotoBrowser> m_browser;
    std::weak_ptr<photo_backup::PhotoBackup> m_backup;
    std::shared_ptr<const bridge::app::ShelfOpenFlag> m_shelf_open;
};

}  // namespace

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const StartOptions options = parse_options(args);

    if (const auto mode = maintenance_mode(options); mode != MaintenanceMode::None) return run_maintenance(mode, options, argc, argv);
    if (options.ui_check && !options.data_dir) {
        error_line("--ui-check needs --data-dir");
        return 1;
    }

    // Before any thread exists: setting the environment while another thread reads it (SQLite's start does) can
    // crash that thread.
    qt::appsupport::prepare_qt_environment();

    // The folder is taken as given: not made absolute, so two spellings are two data folders.
    const fs::path data_dir = options.data_dir ? fs::path(*options.data_dir) : default_data_dir();
    // Messages, contacts and keys live here: the folder is the user's alone, also when it was made beforehand.
    const std::error_code made_private = platform::files::make_private_folder(data_dir);
    if (std::error_code ec; made_private && !fs::is_directory(data_dir, ec)) {
        error_line("can't create " + path_text(data_dir) + ": " + made_private.message());
        return 1;
    }
    // The webcam's frame mapping is this user's and this data folder's: another instance never reads it.
    vcam::shm::use_instance(data_dir);
    logging::init_logging(data_dir);
    logging::install_panic_hook();
    take_the_descriptor_limit();
    // A logout or a service manager's stop ends the program as the tray's Quit does; one that comes before the
    // program can quit in order waits for it.
    if (const auto installed = quit_signals::install())
        logging::log(desktop_target, Level::Warn, "can't take the system's quit signals", {{"error", installed.message()}});
    if (made_private)
        logging::log(desktop_target, Level::Warn, "can't make the data folder private",
                     {{"folder", path_text(data_dir)}, {"error", made_private.message()}});

    if (options.ui_check) {
        if (auto added = core::node::ui_check::add_pretend_phone(data_dir); !added) {
            std::fprintf(stderr, "%s%s\n", std::string(core::node::ui_check::add_failure_prefix).c_str(),
                         added.error().message().c_str());
            return 1;
        }
    }
    if (options.widget_provider) return 0;

    logging::log(desktop_target, Level::Info, "starting",
                 {{"version", app_version}, {"minimized", options.minimized ? "true" : "false"}});
    const auto registry = user_registry();
    if (options.uninstall) uninstall_cleanup(registry);

    // This platform has no share sheet: a start is never a share-target activation.
    const launch::Request request = launch::start_request(options, std::nullopt);

    auto claim = win::single_instance::claim(data_dir);
    std::shared_ptr<const pw::NamedEvent> activation;
    if (std::holds_alternative<win::single_instance::AlreadyRunning>(claim)) {
        if (auto written = launch::write_request(data_dir, request); !written)
            logging::log(desktop_target, Level::Warn, "can't pass the request on",
                         {{"error", written.error().message}});
        win::single_instance::signal_running(data_dir);
        logging::log(desktop_target, Level::Info, "already running; passed the request on");
        return 0;
    }
    if (const auto* failed = std::get_if<win::single_instance::Failed>(&claim)) {
        logging::log(desktop_target, Level::Warn, "single-instance check failed; continuing", {{"error", failed->error}});
    } else {
        if (std::holds_alternative<launch::Quit>(request)) return 0;  // nothing runs that could be asked to quit
        activation = std::get<win::single_instance::Claimed>(claim).event;
    }
    // The claim is kept for the life of the process: it is never released while the program runs.
    static auto kept_claim = std::move(claim);
    // What waits now was left before this instance claimed the folder; what comes later is for this instance and
    // waits, with the event set, for the watcher. Taken at the claim, so a quit sent during start-up still counts.
    auto handled = std::make_shared<launch::HandledFiles>();
    auto waiting_at_claim = launch::take_requests(data_dir, *handled);
    // The main window's first native window waits on the OpenGL driver's loading; a worker loads it meanwhile. A
    // start in the tray draws nothing yet and leaves it for later.
    auto gl_warm_up = options.minimized ? nullptr : qt::GlWarmUp::start();

    if (registry) {
        win::toast::set_app_id(*registry);
        win::jumplist::update(*registry, options.data_dir ? std::optional(to_text(*options.data_dir)) : std::nullopt);
    }
    // The updater of this run: its feed, its pending update, its channel; handed to what checks, installs and
    // follows the settings.
    const auto updates = std::make_shared<updater::Updater>();
    std::optional<std::string> updated_from;
    {
        // The first start after an update registers the installed package again, once, and lets the copy it
        // replaced go.
        std::error_code no_exe;
        const fs::path install_dir = fs::read_symlink("/proc/self/exe", no_exe).parent_path();
        updated_from = updater::after_update(data_dir, app_version, install_dir, [registry](fs::path dir) {
            if (!registry) return;
            if (auto done = pw::reregister_package(*registry, dir); !done) {
                logging::log(desktop_target, Level::Warn, "can't register the package again", {{"error", done.error().message}});
                return;
            }
            logging::log(desktop_target, Level::Info, "package registered again", {{"folder", dir.string()}});
        });
        if (updated_from && !no_exe) updater::remove_previous_copy(install_dir);
        // A restart after an update keeps the data folder this run was told.
        if (options.data_dir) updates->set_restart_arguments({"--data-dir", to_text(*options.data_dir)});
    }

    // The window icon's eight sizes and the tray icon's six (drawn when the program was built) are copied out on
    // workers while the core starts: the GUI thread only hands them to Qt.
    const auto draw = [](std::span<const std::uint32_t> sizes) {
        std::vector<std::vector<std::uint8_t>> pixels;
        for (const auto size : sizes) pixels.push_back(mark::drawn(size));
        return pixels;
    };
    auto icon_pixels = std::async(std::launch::async, draw, std::span<const std::uint32_t>(icon_sizes));
    // The font configuration too: the fonts are added to the font database only after the application object.
    auto font_configuration = std::async(std::launch::async, qt::appsupport::read_font_configuration);
    auto tray_pixels = std::async(std::launch::async, draw, std::span<const std::uint32_t>(qt::tray_icon_sizes));

    // The one writer of the data folder's settings file, whose saves the live records below follow; the core
    // host holds it for the features.
    const auto settings_file = std::make_shared<settings::Store>(data_dir);
    // What this PC offers phones, whether somebody uses it and how to wake it: announced at start and followed
    // once the node runs.
    static XIdleSource idle;
    // This PC's screen shared with a phone: one session at a time, read by the capabilities, the PC actions, the
    // media feature and the interface.
    const auto pc_screen_share = std::make_shared<pc_mirror::PcMirror>();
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
    config.local.extra_capabilities = core_host::start_capabilities(pc_sources);
    auto announced = config.local.extra_capabilities;
    const auto receive_folder = config.receive_folder;
    // The stages read the settings from the record in memory, which every save of this process keeps current;
    // a phone's storage request reads the sharing switch there each time.
    const auto live_record = std::make_shared<const settings::Live>(settings_file);
    // Phones drive the keyboard and mouse through the X server's test extension; "lock" locks the session.
    auto pc_input = std::make_shared<remote_control::PcInput>(std::make_shared<remote_control::X11InputSink>(), [] {
        if (auto locked = remote_control::pc_shell::lock_workstation(); !locked) {
            logging::log(desktop_target, Level::Warn, "can't lock the session", {{"error", locked.error().message}});
        }
    });
    // A photo from the phone is pasted with the same keys.
    const auto camera = std::make_shared<continuity_camera::ContinuityCamera>();
    camera->set_paste_keys([input = std::weak_ptr(pc_input)] {
        if (const auto keys = input.lock()) keys->send_named_key("paste", {});
    });
    // The deck file as this run holds it: phones' presses, the automations' tiles, the deck page and the PC's
    // sound read and change it; loaded once the core host exists.
    const auto deck_store = std::make_shared<deck::DeckStore>();
    auto pc_actions = std::make_shared<DesktopPcActions>(
        [live_record] { return live_record->snapshot()->share_pc_storage; }, std::move(pc_input), pc_screen_share,
        deck_store);
    // This PC's notifications that automations post to phones, kept for the phones' snapshots too.
    const auto pc_notifications = std::make_shared<core::notifications::NotificationService>();
    config.services.notifications = pc_notifications;
    // Events wait for the reactions added below: a phone that connects at once may report its battery first.
    auto started = core_host::CoreHost::start(std::move(config), pc_actions, {}, true, settings_file);
    if (!started) {
        logging::log(desktop_target, Level::Error, "can't start the core runtime",
                     {{"error", started.error().message()}});
        return 1;
    }
    // The program's core host lives until the process ends: its runtime is never stopped.
    const std::optional<core_host::CoreHost*> host = started->release();
    // What the features ask of the window goes through the host's link to the application controller.
    bridge::app::AppLink* const app_link = &(*host)->app();
    quit_signals::on_quit([app_link] { app_link->request_quit(); });
    pc_actions->set_host(*host);
    // Set once the media feature is made below; tiles may be pressed from the node's threads before then.
    struct MediaSlot {
        std::mutex mutex;
        std::weak_ptr<media::Media> media;
    };
    const auto media_for_deck = std::make_shared<MediaSlot>();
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
                if (auto* c = qobject_cast<qt::AppController*>(&object)) {
                    if (auto* doctor = c->doctor()) doctor->networkChanged();
                }
            });
    });
    // The reactions to node events; system toasts go to the stand-in, which keeps and logs them here. A phone
    // can post without end, so a toast shown or removed is routine traffic, logged at debug.
    static platform::windows::Toasts toasts(
        [](std::string_view line) { logging::log("vellumtide_desktop::toast", Level::Debug, line); });
    // What the features are made with; it lives to the end of the process, the interface's engine included.
    auto context = std::make_shared<DesktopContext>(DesktopContext::of(**host));
    context->settings = live_record;
    // The preferences' saves of the data folder, waited for at the end.
    context->settings_folder = std::make_shared<qt::SettingsFolder>(
        settings_file, live_record, std::make_shared<bridge::prefs::Saver>(settings_file));
    context->gui = [app_link](std::function<void()> job) {
        const auto gui = app_link->controller_thread();
        return gui && gui->queue(std::move(job));
    };
    // The phone's name in the virtual camera's card, kept current while no phone streams.
    const auto idle_card = webcam::IdleCard::start(*context);
    // The photos page's record, which follows the phones' links and library changes.
    const auto photo_browser = photos::make(
        *context, photos::Services{
                      .toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                      .error_text = [](const core::RequestError& error) { return bridge::request_error_text(error); },
                      .open_file = [](std::filesystem::path file) { open_on_desktop(std::move(file)); },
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
    const auto photo_backup = photo_backup::make(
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
    std::shared_ptr<calls::CallNotices> call_notices;
    // Runs and drops the clipboard notice's pending suggestion: the toast's action and the preferences use it.
    std::shared_ptr<const clip_suggestion::Actions> clip_actions;
    // The calls page's record: its lists follow the phones' events and the page shows them.
    const auto calls_record = std::make_shared<calls::CallsRecord>((*host)->data_dir());
    // What the messages page, the palette and the phones' message events share of the conversations.
    const auto conversations = std::make_shared<messages::Conversations>();
    // The window the user came from: the tray samples it, the phone camera's requests and pastes go back to it.
    const auto foreground = std::make_shared<win::foreground::Foreground>();
    // Set by the shelf's controller while its window is open; the home digest and a new photo's stage read it.
    const auto shelf_open = std::make_shared<bridge::app::ShelfOpenFlag>();
    // Kept for the run: the node's new-photo listener holds it weakly.
    std::shared_ptr<photos::PhotoNotices> photo_notices;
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
            app_link->toast_with_action(std::move(text), std::move(label));
        };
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
                    auto ran = deck_store->run_tile(tile);
                    if (ran) return {};
                    using Kind = deck::TileError::Kind;
                    auto& why = ran.error();
                    if (why.kind == Kind::Unavailable) return std::unexpected(automations::ActionError::unavailable(why.message));
                    if (why.kind == Kind::Failed) return std::unexpected(automations::ActionError::failed(why.message));
                    return std::unexpected(automations::ActionError::refused(why.message));
                },
                .pause_media = [pause = calls::media_pause_on_bus(media_pause)] { pause(true); },
            }),
            .post =
                [pc_notifications, host = *host](protocol::Notification notice) {
                    if (auto node = host->try_node())
                        host->spawn(
                            automations::post_to_phones(std::move(node), pc_notifications, std::move(notice)));
                },
            .translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); },
            .now_ms =
                [] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                        .count();
                },
            .offered = &shell::program_registry(),
        });
        facilities.automation = [runner](std::string_view trigger) { runner->run_trigger(trigger); };
        facilities.pause_media = calls::media_pause_on_bus(media_pause);
        // The calls events below keep the record, so its tables last as long as the stage that keeps calls there.
        facilities.call_tables = &calls_record->tables();
        facilities.call_events = [host = *host, calls_record](const core::node::NodeEvent& event) {
            calls_record->follow_event(*host, event);
        };
        facilities.translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); };
        facilities.cache_images_dir = data_dir / "cache" / "images";
        facilities.checked_preview = [](std::span<const std::uint8_t> bytes) { return photos::checked_thumbnail(bytes); };
        facilities.settings = reactions::live_settings(live_record);
        facilities.quiet_transfer = [photo_browser, photo_backup](const core::transfer::Transfer& t) {
            return photo_browser->is_quiet_transfer(t.id) || photo_backup->already_handled(t);
        };
        facilities.open_file = [](const std::filesystem::path& file) { open_on_desktop(file); };
        facilities.copy_files = [](std::vector<std::filesystem::path> files) { qt::appsupport::copy_files(std::move(files)); };
        const auto stages = reactions::add_stages(**host, std::move(facilities));
        call_notices = stages.calls;
        // The clipboard notice's action runs through the desktop's opener, or fills the calls page.
        clip_actions = std::make_shared<const clip_suggestion::Actions>(
            stages.clipboard, &toasts,
            clip_suggestion::desktop_shell([app_link](const protocol::DeviceId& device, std::string number) {
                app_link->request_dial(device, std::move(number));
            }));
        (*host)->add_stage(bridge::app::home_summary_stage(**host, shelf_open));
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
                        if (app == nullptr) {
                            done(std::string("no clipboard"));
                            return;
                        }
                        QMetaObject::invokeMethod(
                            app,
                            [bytes = std::move(bytes), mime = std::move(mime), done = std::move(done)] {
                                const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<qsizetype>(bytes.size()));
                                clipboard::take(
                                    [data, mime] {
                                        auto* copy = new QMimeData;
                                        copy->setData(QString::fromStdString(mime), data);
                                        return copy;
                                    },
                                    [done](bool held) {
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
    // A phone notification's app opened in a window of its own, once the mirror windows exist.
    auto phone_app_opener =
        std::make_shared<std::function<void(const protocol::DeviceId&, const std::string&, const std::string&)>>();
    // Phones' notifications become toasts; what the user does with a toast goes back to the phone.
    const auto notices = notifications::make(*context, notifications::Services{
                                       .toasts = &toasts,
                                       .translate = [](std::string_view context,
                                                       std::string_view text) { return i18n::tr(context, text); },
                                       .in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                                       .show_main_window = [app_link] { app_link->request_activate(); },
                                       .error_text = [](const core::RequestError& error) {
                                           return bridge::request_error_text(error);
                                       },
                                       .copy_private = copy_private_text,
                                       .ask_reply = {},
                                       .open_file = [](std::filesystem::path file) { open_on_desktop(std::move(file)); },
                                       .show_in_folder =
                                           [](std::filesystem::path file) { open_on_desktop(file.parent_path()); },
                                       .accept_offer =
                                           [host = *host](std::string offer) {
                                               // Answering never waits: the offer's own task takes it.
                                               if (host->try_node()) core::node::accept_offer(host->records(), offer);
                                           },
                                       .cancel_transfer =
                                           [host = *host](std::string id) { cancel_transfer(*host, std::move(id)); },
                                       .call_action =
                                           [host = *host, call_notices](std::string key, std::string button) {
                                               calls::act_from_toast(
                                                   *host, key, button,
                                                   {.silenced =
                                                        [call_notices](const protocol::DeviceId& phone,
                                                                       const std::string& id) {
                                                            if (call_notices) call_notices->reshow_silenced(phone, id);
                                                        },
                                                    .changed =
                                                        [call_notices](const protocol::DeviceId& phone,
                                                                       const std::string& id) {
                                                            if (call_notices) call_notices->reshow_active(phone, id);
                                                        }});
                                           },
                                       .start_update_install = {},
                                       .photo_action =
                                           [photo_browser](std::string key, std::optional<std::string> button) {
                                               photo_browser->item_action(key, button);
                                           },
                                       .run_clip_suggestion = [clip_actions] { clip_actions->run_pending(); },
                                       // The mirror windows are made below; a toast clicked before then opens nothing.
                                       .open_phone_app =
                                           [opener = phone_app_opener](protocol::DeviceId device, std::string app,
                                                                       std::string label) {
                                               if (*opener) (*opener)(device, app, label);
                                           },
                                   });
    // The phones' players and their artwork, and the commands the user gives them from here.
    const auto media_module = media::make(*context, media::Services{
                                                        .translate = [](std::string_view context, std::string_view text) {
                                                            return i18n::tr(context, text);
                                                        },
                                                        .in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                                                        .error_text = [](const core::RequestError& error) {
                                                            return bridge::request_error_text(error);
                                                        },
                                                        .watching = [pc_screen_share] {
                                                            return pc_screen_share->player_viewer();
                                                        },
                                                        .stop_watching =
                                                            [pc_screen_share](const protocol::DeviceId& phone) {
                                                                pc_screen_share->stop_for_device(phone);
                                                            },
                                                        .pc_sound = [host = &**host, deck_store](std::optional<unsigned> level)
                                                            -> audio::SoundResult<void> {
                                                            if (level) {
                                                                if (auto set = audio::volume::set_level(*level); !set)
                                                                    return std::unexpected(std::move(set.error()));
                                                            } else if (auto muted = audio::volume::toggle_mute(); !muted) {
                                                                return std::unexpected(std::move(muted.error()));
                                                            }
                                                            // The deck page and the phones' decks see it now, not
                                                            // at the next reading.
                                                            const auto now = audio::volume::state();
                                                            if (!now) return {};
                                                            auto state = deck_store->pc_audio();
                                                            state.volume = now->level;
                                                            state.muted = now->muted;
                                                            state = protocol::PcAudioState::sanitize(std::move(state));
                                                            if (deck_store->set_pc_audio(state))
                                                                if (auto node = host->try_node())
                                                                    host->spawn(core::requests::set_pc_audio(
                                                                        std::move(node), host->records(),
                                                                        std::move(state)));
                                                            return {};
                                                        },
                                                    });
    {
        std::lock_guard lock(media_for_deck->mutex);
        media_for_deck->media = media_module;
    }
    // Phones' commands to this PC's players go to the players the media feature follows.
    pc_actions->set_media_command([weak = std::weak_ptr(media_module)](const std::string& player,
                                                                      core::media::Action action,
                                                                      std::optional<std::uint64_t> position) {
        if (const auto module = weak.lock()) return module->pc_command(player, action, position);
        return std::expected<void, core::media::CommandFailure>(
            std::unexpect, core::media::CommandFailure{core::media::CommandFailure::Kind::NoSuchPlayer, {}});
    });
    // The newest pictures of the mirror and webcam streams, which the video views read.
    const auto frames = std::make_shared<qt::videoframes::FrameStore>();
    // A phone's screen in a window: its streams feed the windows' decoding threads, whose pictures go to the frame
    // store the windows' views read.
    const auto mirror_module = mirror::make(
        *context, mirror::Services{
                      .translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); },
                      .error_text = [](const core::RequestError& error) { return bridge::request_error_text(error); },
                      .show =
                          [frames](const std::string& stream, const mirror::BgraPicture& picture) {
                              frames->push_frame(stream, picture.width, picture.height, picture.pixels);
                          },
                      .drop = [frames](const std::string& stream) { frames->drop_stream(stream); },
                      .open_decoder = {},
                      .in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                      .file_toast =
                          [](std::string title, std::string body, std::filesystem::path file) {
                              auto request = saved_file_toast(std::move(title), std::move(body), file,
                                                              i18n::tr("Mirror", "Show in folder"));
                              if (file.extension() == ".png") request.image = file;
                              toasts.send(std::move(request));
                          },
                      .received_dir = [data_dir] { return core::transfer::default_receive_folder(data_dir); },
                      .gamepad = mirror::evdev_gamepads(),
                      .clipboard_text = [](bool private_too) -> std::optional<mirror::ClipboardText> {
                          const QClipboard* board = QGuiApplication::clipboard();
                          const QMimeData* data = board != nullptr ? board->mimeData() : nullptr;
                          if (data == nullptr || (!private_too && clipboard::is_private(*data)) || !data->hasText())
                              return std::nullopt;
                          mirror::ClipboardText clip{data->text().toStdString(), std::nullopt, std::nullopt};
                          if (clip.text.empty()) return std::nullopt;
                          if (data->hasHtml()) clip.html = data->html().toStdString();
                          if (data->hasFormat(QStringLiteral("text/rtf")))
                              clip.rtf = data->data(QStringLiteral("text/rtf")).toStdString();
                          return clip;
                      },
                      .follow_clipboard = [live_record] { return live_record->snapshot()->flow_follow_clipboard; },
                      .send_files =
                          [host = *host](const protocol::DeviceId& device, std::vector<std::filesystem::path> paths) {
                              files::send_files(*host, device, std::move(paths), false,
                                                "files dropped on a mirror window sent");
                          },
                      .take_clipboard =
                          [](std::function<QMimeData*()> make, std::function<void(bool)> done) {
                              clipboard::take(std::move(make), std::move(done));
                          },
                  });
    pc_actions->set_clipboard_written([weak = std::weak_ptr(mirror_module)](std::string_view text) {
        if (const auto module = weak.lock()) module->clipboard_written(text);
    });
    *phone_app_opener = [weak = std::weak_ptr(mirror_module)](const protocol::DeviceId& device,
                                                              const std::string& app, const std::string& label) {
        if (const auto module = weak.lock()) module->start_app(device, app, label);
    };
    pc_actions->set_mirror_sinks([weak = std::weak_ptr(mirror_module)](const protocol::DeviceId& peer,
                                                                       std::uint32_t session)
                                     -> std::shared_ptr<core::session::MirrorSink> {
        if (const auto module = weak.lock()) return module->sink(peer, session);
        return nullptr;
    });
    // The phone's camera as this PC's webcam: its streams feed a decoding thread each, whose pictures go to the
    // virtual camera's mapping and, while a screen shows a preview, to the frame store.
    const auto webcam_module = webcam::make(
        *context,
        webcam::Services{
            .translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); },
            .error_text = [](const core::RequestError& error) { return bridge::request_error_text(error); },
            .show =
                [frames](const std::string& stream, const mirror::BgraPicture& picture) {
                    frames->push_frame(stream, picture.width, picture.height, picture.pixels);
                },
            .drop = [frames](const std::string& stream) { frames->drop_stream(stream); },
            .open_decoder = {},
            .registered = [registry] { return registry && vcam_registration::registered_path(*registry); },
            .program = running_executable().value_or(fs::path()).string(),
        },
        idle_card);
    pc_actions->set_webcam_sinks([weak = std::weak_ptr(webcam_module)](const protocol::DeviceId& peer)
                                     -> std::shared_ptr<core::session::WebcamSink> {
        if (const auto module = weak.lock()) return module->open_sink(peer);
        return nullptr;
    });
    // Ringing this PC, its volume as phones set it, its sound on a phone and a phone as its microphone.
    const auto sound = audio::make(*context, audio::Services{
                                                 .toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                                                 .translate = [](std::string_view context, std::string_view text) {
                                                     return i18n::tr(context, text);
                                                 },
                                                 .error_text = [](const core::RequestError& error) {
                                                     return bridge::request_error_text(error);
                                                 },
                                                 // The deck page and the phones' decks show this PC's sound.
                                                 .deck_audio =
                                                     [host = &**host, deck_store](protocol::PcAudioState state) {
                                                         (void)deck_store->set_pc_audio(state);
                                                         if (auto node = host->try_node())
                                                             host->spawn(core::requests::set_pc_audio(
                                                                 std::move(node), host->records(), std::move(state)));
                                                     },
                                                 .media_playing =
                                                     [weak = std::weak_ptr(media_module)] {
                                                         const auto module = weak.lock();
                                                         return module && module->pc_playing();
                                                     },
                                             });
    pc_actions->set_sound(sound);
    // A phone that watches a player here: the player's window is found through its process, this PC's sound
    // goes to that phone, and the speakers are muted when the switch says so.
    pc_screen_share->set_player_services(std::make_shared<const pc_mirror::PlayerServices>(pc_mirror::PlayerServices{
        .player_process = [weak = std::weak_ptr(media_module)](const std::string& player) -> std::optional<std::uint32_t> {
            if (const auto module = weak.lock()) return module->player_process(player);
            return std::nullopt;
        },
        .pc_audio = [weak = std::weak_ptr(sound)] {
            pc_mirror::PlayerServices::AudioRoute route;
            if (const auto s = weak.lock()) {
                const auto target = s->stream_target();
                route = {s->stream_enabled(), target.pinned ? std::optional(target.device) : std::nullopt};
            }
            return route;
        },
        .set_pc_audio = [weak = std::weak_ptr(sound)](pc_mirror::PlayerServices::AudioRoute route) {
            if (const auto s = weak.lock()) {
                s->set_stream_target(audio::PcAudioTarget{route.target.has_value(), route.target.value_or(protocol::DeviceId{})});
                s->set_stream_enabled(route.enabled);
            }
        },
        .muted = []() -> std::optional<bool> {
            const auto now = audio::volume::state();
            return now ? std::optional(now->muted) : std::nullopt;
        },
        .set_muted = [](bool muted) { return audio::volume::set_muted(muted).has_value(); },
        .mute_while_watched = [live_record] { return live_record->snapshot()->mute_while_watched; },
        .toast = [app_link](std::string_view text) { app_link->toast(i18n::tr("PcMirror", text)); },
    }));
    // Voice recordings the phones send go to the recordings folder, in the chosen format.
    const auto recording_choices = std::make_shared<recordings::Choices>();
    recording_choices->configure(settings_file->load());
    recordings::start(*context, recording_choices, recordings::Services{
                                    .toast =
                                        [](std::string title, std::string body, std::filesystem::path file) {
                                            toasts.send(saved_file_toast(std::move(title), std::move(body), file,
                                                                         "Show in folder"));
                                        },
                                    .translate = [](std::string_view context, std::string_view text) {
                                        return i18n::tr(context, text);
                                    },
                                });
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
    const auto phone_storage = phone_storage::Feature::start(
        *context, [](platform::windows::ToastRequest request) { toasts.send(std::move(request)); },
        [](std::string_view where, std::string_view text) { return qt::appsupport::translate(where, text); });
    // Changes made here in the folders shared with phones reach the phones looking at them.
    const auto shared_watch = std::make_unique<pc_storage::SharedWatch>(
        *context, core::storage::pc_shared_roots([](const char* name) { return std::getenv(name); }),
        [live_record] { return live_record->snapshot()->share_pc_storage; });
    // The folder sync rules' passes: at once, every minute, and when either side of a rule changes.
    const auto folder_syncing = folder_sync::Feature::start(*context);
    image_cache::start_sweep(data_dir);
    // The toasts, clipboard, media controls and the deck start here once they exist; until then the program runs
    // without them.

    const settings::Settings loaded = settings_file->load();
    // Starting with the session follows the user's choice only for the program on its default data folder.
    const auto login_start = std::make_shared<const startup::Management>(!options.data_dir && registry.has_value());
    if (login_start->enabled()) {
        login_start->set_enabled(*registry, startup::resolve_setting(loaded.start_with_windows, *registry));
    }

    // The first start of a new version on the default data folder offers the hive invitation again.
    if (!options.data_dir && updated_from && loaded.hive_invite_dismissed) {
        if (auto saved = settings_file->update([](settings::Settings& s) { s.hive_invite_dismissed = false; }); !saved)
            logging::log(desktop_target, Level::Warn, "can't save settings", {{"error", saved.error().message}});
    }

    // The local automation API for scripts, while its switch is on.
    const auto api = std::make_shared<local_api::LocalApi>(
        *context, local_api::desktop_facilities(**host, media_module, foreground, camera));
    api->apply_settings(loaded);
    // The keys wait for the tray, which grabs them once it is made; the settings change them.
    const auto hotkey_keys = std::make_shared<hotkeys::Keys>();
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
    if (registry && install::running_installed_copy(*registry) && updates->feed_configured()) {
        // What an update's quit would cut off, each read from its owner; an owner already gone reads as busy.
        updater::QuietSources quiet{
            .since_last_input = [] { return idle.since_last_input(); },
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

    // The file manager's "Send to" entries follow the paired phones while the setting is on; a second data
    // folder's phones never replace the default folder's.
    const auto send_to = std::make_shared<files::send_to::Service>();
    if (!options.data_dir) send_to->start(**host, loaded.send_to_menu);
    const launch::Targets targets = launch_targets(**host, toasts, send_to);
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

    // Messages come until after the application is gone, so the handler outlives it.
    const auto messages = options.ui_check
                              ? qt::appsupport::install_ui_check_handler()
                              : qt::appsupport::install_qml_log_handler(path_text(data_dir / logging::log_folder_name));
    int qt_argc = argc;
    // A widget application: the tray icon and its menu are widgets.
    auto app = std::make_unique<QApplication>(qt_argc, argv);
    if (gl_warm_up) {
        const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
        gl_warm_up->prepare(x11 != nullptr ? x11->display() : nullptr);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(app_version));
    i18n::install(settings_file->load().language);
    qt::appsupport::set_quit_on_last_window_closed(false);
    // The accessibility bridge connects to the session bus while the window is first laid out, and this thread
    // would wait there for the connection; asked for now, it is made meanwhile.
    std::thread session_bus_early([] { (void)QDBusConnection::sessionBus(); });
    // The interface's types load on the QML loader's thread while this one starts the rest; the window is made
    // from them below.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    qt::give_part(*engine, qt::context_part, std::shared_ptr<const DesktopContext>(context));
    qt::give_part(*engine, deck::qml_part, deck_store);
    // The clipboard history's switch, set below from the settings and by the preferences on every change.
    const auto history_switch = std::make_shared<clipboard::HistorySwitch>();
    qt::give_part(*engine, clipboard::history_switch_part, history_switch);
    qt::give_part(*engine, clip_suggestion::qml_part, clip_actions);
    // The phones' message changes refresh the messages page; a code that has just arrived is copied through the
    // notifications module when its setting asks for that.
    (*host)->add_stage(messages::messages_stage(**host, conversations, notices));
    qt::give_part(*engine, notifications::qml_part, notices);
    qt::give_part(*engine, local_api::qml_part, api);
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
    qt::give_part(*engine, bridge::app::shelf_open_part, shelf_open);
    qt::give_part(*engine, win::foreground::qml_part, foreground);
    qt::give_part(*engine, pc_mirror::qml_part, pc_screen_share);
    qt::give_part(*engine, continuity_camera::qml_part, camera);
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    auto preload = std::make_unique<QQmlComponent>(engine.get(), QUrl(QString::fromLatin1(root_qml)),
                                                   QQmlComponent::Asynchronous);
    // PC copies go to the connected phones while automatic sending is on, as this process last saved it.
    clipboard::start_watcher(**host, pc_actions->rich_copies(),
                             [live_record] { return live_record->snapshot()->auto_clipboard; });
    // The PC clipboard follows the user to the phone they work with, read on the GUI thread when it moves there.
    (**host).clipboard_focus().install(
        {.follow_clipboard = [live_record] { return live_record->snapshot()->flow_follow_clipboard; },
         .send_clipboard =
             [host = *host](const protocol::DeviceId& device) {
                 if (auto gui = host->app().controller_thread())
                     (void)gui->queue([host, device] { clipboard::send_current_to(*host, device); });
             }});
    (**host).add_stage(flow::focus_stage((**host).clipboard_focus_share()));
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
    if (activation) win::single_instance::spawn_watcher(activation, data_dir, handled, targets);
    // Toasts reach the desktop's notification server from here on; what came before stays in the record.
    const auto desktop_toasts = win::toast::DesktopNotifications::start({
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
    updates->set_notices([](platform::windows::ToastRequest request) { toasts.send(std::move(request)); });
    if (updated_from) {
        updates->show_updated_notice(*updated_from);
    } else if (options.updated) {
        updates->show_failed_update_notice();
    }

    const auto preference_saves = context->settings_folder->saver();
    // The beacon goes up once the node runs, and stays until shutdown.
    auto beacon = std::make_unique<ble_beacon::Beacon>();
    beacon->start(*context);
    qt::appsupport::remember_engine(engine.get());
    qt::give_part(*engine, qt::tray_part,
                  std::make_shared<qt::TrayParts>(qt::TrayParts{tray_pixels.get(), hotkey_keys, foreground}));
    engine->load(QUrl(QString::fromLatin1(root_qml)));
    preload.reset();
    gl_warm_up.reset();
    // The first reading of this PC's sound opens the sound server's libraries and connects to it: the window is
    // on screen first, and the deck page and the phones' decks have the reading a moment later.
    qt::appsupport::after_first_frame([weak = std::weak_ptr(sound)] {
        if (const auto s = weak.lock()) s->start_deck_sync();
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
    if (options.ui_check) {
        threads::spawn([app_link] {
            std::this_thread::sleep_for(ui_check_time);
            app_link->request_quit();
        });
    }

    const int loop_result = app_link->quitting() ? 0 : QGuiApplication::exec();
    // From here the process ends in a bounded time, whatever below waits on a phone or a file system.
    quit_signals::quit_began();
    logging::log(desktop_target, Level::Info, "shutting down", {{"code", std::to_string(loop_result)}});
    // Running recordings are finished first: a quit cut short by its bound still leaves them playable.
    mirror_module->finish_recordings();
    engine.reset();
    media_module->stop_pc_players();
    // A change made just before quitting is still being written; it lands before the process ends.
    preference_saves->wait_for_saves();
    // The phones' storage folders are unmounted while the node still answers what a file manager asks of them.
    phone_storage->stop();
    // A pass under way stops waiting on the phone: what it fetched so far stays for the next run.
    folder_syncing->stop();
    shared_watch->stop();
    // Its token file stays for the next start.
    api->stop();
    // The virtual camera is left showing its card without a phone's name; this PC's sound to a phone and a ring
    // stop, and the virtual microphone goes, while the node still runs; screen sharing stops and the beacon's
    // advertisement leaves the bus. The network watch ends with the process.
    webcam_module->close();
    beacon.reset();
    idle_card->stop();
    sound->shutdown();
    pc_screen_share->shutdown();
    pc_screen_share->set_player_services(nullptr);
    // A check still running tells no phone once the core is going.
    updates->set_hint_relay({});
    pc_actions->set_host(nullptr);
    (*host)->shutdown();
    pc_actions->set_mirror_sinks({});
    pc_actions->set_clipboard_written({});
    pc_actions->set_webcam_sinks({});
    updates->set_notices({});
    toasts.set_sink(nullptr);
    desktop_toasts->stop();
    app.reset();

    if (options.ui_check) {
        const int warnings = messages->warnings();
        if (warnings == 0) {
            error_line("--ui-check: no QML warnings");
            return exit_code_of(loop_result);
        }
        error_line("--ui-check: " + std::to_string(warnings) + " QML warning(s) or error(s), see above");
        return 1;
    }
    return exit_code_of(loop_result);
}

}  // namespace vellumtide::desktop
