#include "setup/package.hpp"

#include "files/send_to.hpp"
#include "setup/install_dir.hpp"
#include "base/autostart.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/task.hpp"

#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/windows/registry.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <cstdio>
#include <fstream>
#include <vector>

namespace vellumtide::desktop::setup::package {
namespace {

namespace fs = std::filesystem;
namespace win = platform::windows;

constexpr std::string_view menu_entry_name = "vellumtide.desktop";
constexpr std::string_view install_key = "Software\\Vellumtide";
// The uninstaller runs the installed program itself, from the folder it lies in.
constexpr std::string_view uninstaller_script =
    "#!/bin/sh\nexec \"$(dirname \"$0\")/vellumtide-desktop\" --remove-package \"$@\"\n";

/// The progress file the setup window reads: one line per step, ended by "done" or "error <text>".
class Progress {
public:
    explicit Progress(const std::optional<fs::path>& path) {
        if (path) m_out.open(*path, std::ios::binary | std::ios::app);
    }
    void line(std::string_view text) {
        if (!m_out.is_open()) return;
        m_out << text << '\n';
        m_out.flush();
    }
    void step(std::string_view name) { line("step " + std::string(name)); }
    int fail(std::string_view text) {
        std::fprintf(stderr, "vellumtide: %.*s\n", static_cast<int>(text.size()), text.data());
        // One line: a line break in a system's text would end the record early.
        std::string flat(text);
        for (auto& c : flat)
            if (c == '\n' || c == '\r') c = ' ';
        line("error " + flat);
        return 1;
    }

private:
    std::ofstream m_out;
};

std::expected<void, startup::EntryError> write_entry(const fs::path& path, const fs::path& executable) {
    using Kind = startup::EntryError::Kind;
    const auto text = startup::program_entry(executable);
    if (!text)
        return std::unexpected(
            startup::EntryError{Kind::Unrepresentable, "the program's path can't be written into a desktop entry"});
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(
            startup::EntryError{Kind::Unwritable, "can't create " + path.parent_path().string() + ": " + ec.message()});
    if (!platform::files::save_atomically(path, *text, platform::files::SaveOptions(0644)))
        return std::unexpected(startup::EntryError{Kind::Unwritable, "can't write " + path.string()});
    return {};
}

void remove_entry(const std::optional<fs::path>& path) {
    std::error_code ignored;
    if (path) fs::remove(*path, ignored);
}

bool regular_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// The user the elevation tool ran this for, from the system's user list: pkexec(1) gives the program root's
/// home and none of the user's folders, so the user's entries must be found from the user's passwd entry.
struct AskingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

std::optional<AskingUser> asking_user() {
    // The tool names the user only to a process it made root; set by anybody else it changes nothing.
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr || ::getuid() != 0 || ::geteuid() != 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long long uid = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || uid == 0 || uid >= 0xffffffffULL) return std::nullopt;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16'384);
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return AskingUser{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir};
}

/// Runs `step` for the asking user: in a child process with the user's own ids (so that nothing it writes is
/// root's and no link the user laid can lead root's writes elsewhere) and the user's home, with root's XDG
/// folders gone. Without an asking user, here as this process. The step's exit code; 1 when the child could not
/// become the user.
int for_user(const std::optional<AskingUser>& user, Progress& progress, const std::function<int()>& step) {
    if (!user) return step();
    const pid_t child = ::fork();
    if (child < 0) return progress.fail(std::string("can't start the user's part: ") + std::strerror(errno));
    if (child == 0) {
        if (::initgroups(user->name.c_str(), user->gid) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
            ::setresuid(user->uid, user->uid, user->uid) != 0 || ::geteuid() != user->uid)
            ::_exit(progress.fail("can't act as " + user->name));
        ::setenv("HOME", user->home.c_str(), 1);
        ::setenv("USER", user->name.c_str(), 1);
        ::setenv("LOGNAME", user->name.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DESKTOP_DIR",
                                 "XDG_RUNTIME_DIR", "ProgramData"})
            ::unsetenv(name);
        ::_exit(step());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : progress.fail("the user's part of setup ended early");
}

}  // namespace

Parameters parse_parameters(std::span<const std::string> words) {
    Parameters p;
    for (const auto& word : words) {
        if (word == "/DESKTOP=1") p.desktop_shortcut = true;
        if (word == "/DESKTOP=0") p.desktop_shortcut = false;
        if (word.starts_with("/PROGRESS=") && word.size() > 10) p.progress = fs::path(word.substr(10));
        if (word.starts_with("/D=") && word.size() > 3) p.install_dir = fs::path(word.substr(3));
    }
    return p;
}

std::optional<fs::path> menu_entry_path() {
    const auto folder = files::send_to::applications_folder();
    if (!folder) return std::nullopt;
    return *folder / menu_entry_name;
}

int install(const fs::path& package, const Parameters& parameters, std::string_view version, const Hooks& hooks) {
    Progress progress(parameters.progress);
    const fs::path dir = parameters.install_dir ? *parameters.install_dir : default_install_dir(process_env());
    if (!dir.is_absolute()) return progress.fail("the install folder isn't a full path: " + dir.string());
    // The update task is known to be unable to run a copy there: said before anything is unpacked.
    const auto units = updater::task_unit_folder();
    if (units) {
        if (const auto hidden = updater::hidden_from_task(dir)) return progress.fail(*hidden);
    }

    progress.step("files");
    const auto sum = updater::file_sha256(package);
    if (!sum) return progress.fail("can't read the package " + package.string() + ": " + sum.error().message());
    std::error_code ec;
    // A fresh install (no folder, or an empty one) leaves nothing behind when it fails.
    const bool fresh = !fs::exists(dir, ec) || fs::is_empty(dir, ec);
    const fs::path program = dir / program_file_name;
    bool registered_task = false;
    const auto undone = [&](int code) {
        if (code == 0 || !fresh) return code;
        if (registered_task) updater::unregister_update_task(*units, program);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return code;
    };
    // A fresh install has nothing to swap aside: an empty folder stands in for the copy before.
    fs::create_directories(dir, ec);
    if (ec) return undone(progress.fail("can't create " + dir.string() + ": " + ec.message()));
    if (auto unpacked = updater::install_tarball(package, *sum, dir); !unpacked)
        return undone(progress.fail(unpacked.error().message));
    updater::remove_previous_copy(dir);
    const fs::path uninstaller = dir / uninstaller_file_name;
    if (!platform::files::save_atomically(uninstaller, uninstaller_script, platform::files::SaveOptions(0755)))
        return undone(progress.fail("can't write " + uninstaller.string()));

    progress.step("updates");
    // The update task: only a copy installed for the whole system has a service to replace it.
    if (units) {
        if (auto registered = updater::register_update_task(*units, program); !registered)
            return undone(progress.fail(registered.error().message));
        registered_task = true;
    }
    // The registration and the entries are the asking user's, in that user's folders.
    return undone(for_user(asking_user(), progress, [&]() -> int {
        const auto registry_folder = win::default_registry_folder();
        if (!registry_folder) return progress.fail("no configuration folder to register the copy in");
        const win::Registry registry(*registry_folder);
        const std::vector<win::RegistryValue> registration{{"InstallLocation", dir.string()},
                                                           {"DisplayVersion", std::string(version)},
                                                           {"UninstallString", uninstaller.string()}};
        if (auto set = registry.set_values(win::Hive::LocalMachine, uninstall_key, registration); !set)
            return progress.fail("can't register the copy: " + set.error().message);
        const std::vector<win::RegistryValue> folder{{"InstallDir", dir.string()}};
        if (auto set = registry.set_values(win::Hive::LocalMachine, install_key, folder); !set)
            return progress.fail("can't register the copy: " + set.error().message);

        progress.step("shortcuts");
        const auto menu = menu_entry_path();
        if (!menu) return progress.fail("no applications folder for the program's entry");
        if (auto written = write_entry(*menu, program); !written) return progress.fail(written.error().message);
        const auto shortcut = desktop_shortcut_path();
        if (parameters.desktop_shortcut && shortcut) {
            if (auto written = write_entry(*shortcut, program); !written) return progress.fail(written.error().message);
        } else {
            remove_entry(shortcut);
        }
        if (const auto autostart = startup::autostart_entry_path()) {
            if (auto written = startup::set_autostart_entry(*autostart, true, program); !written)
                return progress.fail(written.error().message);
        }
        if (hooks.write_send_to) {
            if (auto written = hooks.write_send_to(program); !written) return progress.fail(written.error().message);
        }
        progress.line("done");
        return 0;
    }));
}

int uninstall(const fs::path& install_dir, const Parameters& parameters, const Hooks& hooks) {
    Progress progress(parameters.progress);
    // Only a folder that holds this program and its uninstaller is taken away.
    if (!regular_file(install_dir / program_file_name) || !regular_file(install_dir / uninstaller_file_name))
        return progress.fail(install_dir.string() + " doesn't hold an installed copy");
    progress.step("cleanup");
    if (const auto units = updater::task_unit_folder())
        updater::unregister_update_task(*units, install_dir / program_file_name);
    // What the installer wrote for the asking user, from that user's folders.
    if (const int code = for_user(asking_user(), progress, [&] {
            remove_entry(menu_entry_path());
            remove_entry(desktop_shortcut_path());
            if (const auto autostart = startup::autostart_entry_path())
                (void)startup::set_autostart_entry(*autostart, false, install_dir / program_file_name);
            if (const auto folder = files::send_to::applications_folder())
                (void)files::send_to::apply_entries(*folder, {}, install_dir / program_file_name);
            if (hooks.forget_registrations) hooks.forget_registrations();
            if (const auto registry_folder = win::default_registry_folder()) {
                const win::Registry registry(*registry_folder);
                (void)registry.delete_tree(win::Hive::LocalMachine, uninstall_key);
                (void)registry.delete_tree(win::Hive::LocalMachine, install_key);
            }
            return 0;
        });
        code != 0)
        return code;
    std::error_code ec;
    fs::remove_all(install_dir, ec);
    if (ec) return progress.fail("can't remove " + install_dir.string() + ": " + ec.message());
    progress.line("done");
    return 0;
}

}  // namespace vellumtide::desktop::setup::package
