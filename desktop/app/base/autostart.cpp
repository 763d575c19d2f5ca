/*
 * Works out where the program runs from, whether that place is an installed copy, and turns
 * starting with the session on or off. Two records are kept in step for that: a Run value in the
 * registry and a desktop entry in the user's autostart folder, both passing "--minimized".
 * Management finds the executable and hands it to set_start_with_session, which tries both records
 * and collects the error texts. The installed-copy check supplies the default when the user has
 * stored no choice.
 */
#include "base/autostart.hpp"

#include "base/logging.hpp"
#include "base/os_text.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <cstdlib>
#include <fstream>

namespace vellumtide::desktop {
namespace {

namespace win = platform::windows;

constexpr std::string_view install_key = "Software\\Vellumtide";
constexpr std::string_view install_dir_value = "InstallDir";

/// The folder as the prefix an executable inside it starts with: lower-cased, one separator at the end.
std::string folder_prefix(std::string_view folder) {
    // "/opt/Vellumtide//" becomes "/opt/vellumtide/". The closing separator keeps a sibling such
    // as "/opt/vellumtide2/app" from matching.
    std::string text = lower(folder);
    while (!text.empty() && text.back() == '/') text.pop_back();
    text += '/';
    return text;
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

namespace install {

bool is_installed_copy(const std::filesystem::path& executable, const win::Registry& registry, const EnvLookup& env) {
    auto install_dir = win::read_hklm_string(registry, install_key, install_dir_value);
    const std::string exe = lower(path_text(executable));
    for (std::string_view name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const auto value = env(name);
        if (value && platform::encoding::utf8::is_valid(*value) && exe.starts_with(folder_prefix(*value))) return true;
    }
    // Without those folders the installer's default, /opt/Vellumtide, is the program folder.
    if (!env("ProgramFiles") && !env("ProgramW6432") && exe.starts_with(folder_prefix("/opt/Vellumtide"))) return true;
    // A blank recorded folder counts as none: its prefix would be "/", which every absolute path
    // starts with.
    if (install_dir && !platform::encoding::utf8::trim(*install_dir).empty())
        return exe.starts_with(folder_prefix(*install_dir));
    return false;
}

bool running_installed_copy(const win::Registry& registry) {
    const auto exe = running_executable();
    if (!exe) return false;
    // The name is copied into a string because getenv needs a terminated one, which a string_view
    // does not promise.
    return is_installed_copy(*exe, registry, [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    });
}

}  // namespace install

namespace startup {

std::string run_command(const std::filesystem::path& executable) {
    return "\"" + path_text(executable) + "\" --minimized";
}

std::expected<void, win::RegistryError> set_run_value(const win::Registry& registry, bool write,
                                                      const std::filesystem::path& executable) {
    if (write) {
        const win::RegistryValue value[] = {{std::string(run_value_name), run_command(executable)}};
        return registry.set_values(win::Hive::CurrentUser, win::run_key, value, false);
    }
    // NotFound can mean that the value or the whole Run key is absent. Only an absent value in an
    // existing key counts as success; an absent key is still returned as an error.
    auto removed = registry.delete_value(win::Hive::CurrentUser, win::run_key, run_value_name);
    if (!removed && removed.error().kind == win::RegistryError::Kind::NotFound &&
        registry.key_exists(win::Hive::CurrentUser, win::run_key))
        return {};
    return removed;
}

std::optional<std::filesystem::path> autostart_entry_path() {
    const std::filesystem::path relative = std::filesystem::path("autostart") / autostart_file_name;
    // A relative value is passed over, not resolved: with XDG_CONFIG_HOME=conf and HOME=/home/u
    // the entry lies under /home/u/.config/autostart.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::filesystem::path(config) / relative;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".config" / relative;
    return std::nullopt;
}

std::optional<std::string> exec_field(const std::filesystem::path& executable) {
    const std::string path = path_text(executable);
    if (path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    // Inside the Exec quotes a backslash guards ", `, $ and \; the value's own escaping then doubles every
    // backslash, and a literal % is written %%.
    std::string quoted;
    // First pass, for the quoting rules: /a$b%c becomes /a\$b%%c.
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    std::string exec;
    // Second pass, which must come after the first so that it also doubles the backslashes added
    // there: /a\$b%%c becomes /a\\$b%%c, and one backslash in the path ends up as four.
    for (char c : quoted) {
        if (c == '\\') exec += '\\';
        exec += c;
    }
    return "\"" + exec + "\"";
}

std::optional<std::string> autostart_entry(const std::filesystem::path& executable) {
    const auto exec = exec_field(executable);
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=Vellumtide\nComment=Starts Vellumtide in the tray\nExec=" + *exec +
           " --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> program_entry(const std::filesystem::path& executable) {
    const auto exec = exec_field(executable);
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=Vellumtide\nComment=Your phone on this PC\nExec=" + *exec +
           "\nTerminal=false\nCategories=Network;Utility;\n";
}

std::expected<void, EntryError> set_autostart_entry(const std::filesystem::path& entry, bool write,
                                                    const std::filesystem::path& executable) {
    using Kind = EntryError::Kind;
    std::error_code ec;
    if (!write) {
        // remove() reports no error for a file that does not exist, so switching off twice
        // succeeds.
        std::filesystem::remove(entry, ec);
        if (ec)
            return std::unexpected(EntryError{Kind::Unremovable, "can't remove " + path_text(entry) + ": " + ec.message()});
        return {};
    }
    // Built before the disk is touched, so a path that cannot be represented leaves no new folder
    // and any earlier entry as it was.
    const auto text = autostart_entry(executable);
    if (!text)
        return std::unexpected(
            EntryError{Kind::Unrepresentable, "the program's path can't be written into an autostart entry"});
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec)
        return std::unexpected(
            EntryError{Kind::Unwritable, "can't create " + path_text(entry.parent_path()) + ": " + ec.message()});
    // Readable by all, as the desktop's other autostart entries are.
    auto saved = platform::files::save_atomically(entry, *text, platform::files::SaveOptions(0644));
    if (!saved) return std::unexpected(EntryError{Kind::Unwritable, "can't write " + path_text(entry)});
    return {};
}

// The steps are independent: a failure in the registry does not stop the desktop entry from being
// changed. Without a place for the entry, that step is skipped and adds no error.
std::vector<std::string> set_start_with_session(const win::Registry* registry, bool write,
                                                const std::filesystem::path& executable) {
    std::vector<std::string> failed;
    if (registry) {
        if (auto set = set_run_value(*registry, write, executable); !set) failed.push_back(set.error().message);
    }
    if (const auto entry = autostart_entry_path()) {
        if (auto set = set_autostart_entry(*entry, write, executable); !set) failed.push_back(set.error().message);
    }
    return failed;
}

void Management::set_enabled(const win::Registry& registry, bool enabled) const {
    if (!m_enabled) return;
    const auto exe = running_executable();
    if (!exe) return;
    for (const auto& error : set_start_with_session(&registry, enabled, *exe))
        logging::log("vellumtide_desktop::startup", logging::Level::Warn, "can't change starting with Windows",
                     {{"error", error}});
}

bool resolve_setting(std::optional<bool> stored, const win::Registry& registry) {
    // Tests whether a choice exists, not what it is, so a stored false wins over the
    // installed-copy default.
    if (stored) return *stored;
    return install::running_installed_copy(registry);
}

}  // namespace startup

}  // namespace vellumtide::desktop
