// The program's maintenance starts: install, removal, the setup window, registrations and the version.

#include "base/app_version.hpp"
#include "program/start.hpp"

#include "base/data_folder.hpp"
#include "files/send_files.hpp"
#include "files/send_to.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "base/mark.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/gl_warm_up.hpp"
#include "qt/video_frames.hpp"
#include "setup/install_dir.hpp"
#include "setup/package.hpp"
#include "setup/progress.hpp"
#include "setup/target.hpp"
#include "shell/app_controller.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "base/autostart.hpp"
#include "updater/install.hpp"
#include "updater/update_service.hpp"
#include "updater/update_relay.hpp"
#include "updater/updater.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/files/local_file.hpp"
#include "webcam/vcam_registration.hpp"
#include "win/desktop_notifications.hpp"
#include "win/foreground.hpp"
#include "win/jumplist.hpp"
#include "win/single_instance.hpp"
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <cstdint>
#include <cstdio>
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

}  // namespace

void error_line(const std::string& text) { std::fprintf(stderr, "vellumtide: %s\n", text.c_str()); }

/// The registry stand-in of this user; none without a configuration folder (no HOME).
std::optional<pw::Registry> user_registry() {
    auto folder = pw::default_registry_folder();
    if (!folder) return std::nullopt;
    return pw::Registry(*folder);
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
    if (registry) {
        (void)vcam_registration::unregister(*registry);
        if (auto removed = registry->delete_tree(pw::Hive::CurrentUser, win::toast::registration_key());
            !removed && removed.error().kind != pw::RegistryError::Kind::NotFound)
            logging::log("vellumtide_desktop::win::toast", Level::Warn, "can't remove the notification registration",
                         {{"error", removed.error().message}});
        (void)pw::delete_jump_list(*registry, win::app_user_model_id);
    }
    // The autostart entry goes with the Run value: the session starts the program by it.
    if (const auto exe = running_executable()) {
        for (const auto& error : startup::set_start_with_session(registry ? &*registry : nullptr, false, *exe))
            logging::log(desktop_target, Level::Warn, "can't stop starting with Windows", {{"error", error}});
    }
}

}  // namespace vellumtide::desktop::program
