#include "program/entry.hpp"

#include "program/start.hpp"
#include "program/start_windows.hpp"

#include "base/data_folder.hpp"
#include "base/launch.hpp"
#include "base/logging.hpp"
#include "base/mark.hpp"
#include "base/options.hpp"
#include "presence/pc_sources.hpp"
#include "qt/appsupport.hpp"
#include "shell/tray.hpp"
#include "base/quit_signals.hpp"
#include "base/settings.hpp"
#include "base/os_text.hpp"
#include "updater/install.hpp"
#include "updater/updater.hpp"
#include "win/jumplist.hpp"
#include "win/single_instance.hpp"
#include "win/desktop_notifications.hpp"

#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/vcam/shm.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "qml_modules.hpp"

#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;
using program::error_line;
using program::icon_sizes;
using program::uninstall_cleanup;
using program::user_registry;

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

int exit_code_of(int loop_result) { return loop_result >= 0 && loop_result <= 255 ? loop_result : 1; }

}  // namespace

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const StartOptions options = parse_options(args);

    if (const auto mode = maintenance_mode(options); mode != MaintenanceMode::None) return program::run_maintenance(mode, options, argc, argv);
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
    // A killed run's texture ring and mappings stay in shared memory until someone removes them.
    (void)vcam::shm::sweep_leftovers();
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
    if (registry) {
        win::toast::set_app_id(*registry);
        win::jumplist::update(*registry, options.data_dir ? std::optional(to_text(*options.data_dir)) : std::nullopt);
    }
    // The updater of this run: its feed, its pending update, its channel; handed to what checks, installs and
    // follows the settings.
    const auto updates = std::make_shared<updater::Updater>();
    std::optional<std::string> updated_from;
    // A second data folder is a separate instance (a test's, a second profile): it never notes the version nor
    // says the program was updated, which is the default folder's to tell.
    const bool follows_updates = updater::follows_updates(!options.data_dir);
    if (follows_updates) {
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
    }
    // A restart after an update keeps the data folder this run was told.
    if (options.data_dir) updates->set_restart_arguments({"--data-dir", to_text(*options.data_dir)});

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
    auto tray_pixels = std::async(std::launch::async, draw, std::span<const std::uint32_t>(shell::tray_icon_sizes));

    // The one writer of the data folder's settings file, whose saves the live records below follow; the core
    // host holds it for the features.
    const auto settings_file = std::make_shared<settings::Store>(data_dir);
    // What this PC offers phones, whether somebody uses it and how to wake it: announced at start and followed
    // once the node runs.
    static XIdleSource idle;
    const program::Launch given{options, data_dir, registry, settings_file, updates, updated_from, idle, follows_updates};
    // What the areas below make, kept to the end of the run.
    program::Parts parts;
    if (!program::start_core(given, parts)) return 1;
    // The reactions to node events; system toasts go to the stand-in, which keeps and logs them here. A phone
    // can post without end, so a toast shown or removed is routine traffic, logged at debug.
    static platform::windows::Toasts toasts(
        [](std::string_view line) { logging::log("vellumtide_desktop::toast", Level::Debug, line); });
    program::start_pages(given, parts, toasts);
    program::start_notices(given, parts, toasts);
    program::start_streams(given, parts, toasts);
    program::start_storage(given, parts, toasts);

    const settings::Settings loaded = settings_file->load();
    program::start_choices(given, parts, loaded);
    program::start_launch(given, parts, toasts, loaded, waiting_at_claim, request);

    program::Early early{argc, argv, icon_pixels, font_configuration, tray_pixels, activation, handled};
    program::Windows windows;
    program::start_windows(given, parts, windows, toasts, early);

    quit_signals::end_unplanned_exits();
    const int loop_result = parts.app_link->quitting() ? 0 : QGuiApplication::exec();
    program::shut_down(given, loop_result, parts, windows, toasts);

    if (options.ui_check) {
        const int warnings = windows.messages->warnings();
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
