/*
 * Turns the raw argument list into one StartOptions record, then picks the maintenance mode that
 * record asks for. The parser walks the arguments once, looking each up by exact name, and keeps
 * the ones that are neither options nor option values in a side list. What that list means is
 * settled only after the walk, since `--send-to` may come after the paths it applies to. Items to
 * share then go through the classifier, which splits them into files, a link and text.
 */
#include "base/options.hpp"

#include "base/links.hpp"
#include "base/os_text.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <filesystem>

namespace vellumtide::desktop {
namespace {

namespace utf8 = platform::encoding::utf8;

enum class Option {
    Version, Quit, Task, Setup, Share, Remove, Updated, SendTo, DataDir, UiCheck, Minimized, Uninstall,
    Installer, Installed, RegisterVcam, UnregisterVcam, UpdateService, WidgetProvider, RegisterSendTo,
    InstallPackage, UninstallPackage,
};

struct OptionName {
    std::string_view name;
    Option option;
};

// Two spellings lead to Version; the other options have one each. The longest name,
// `--register-send-to`, has 18 bytes, which is the upper bound `option_of` tests: a longer name
// added here is not found until that bound grows too.
constexpr OptionName option_names[] = {
    {"-V", Option::Version},
    {"--version", Option::Version},
    {"--quit", Option::Quit},
    {"--task", Option::Task},
    {"--setup", Option::Setup},
    {"--share", Option::Share},
    {"--remove", Option::Remove},
    {"--updated", Option::Updated},
    {"--send-to", Option::SendTo},
    {"--data-dir", Option::DataDir},
    {"--ui-check", Option::UiCheck},
    {"--minimized", Option::Minimized},
    {"--uninstall", Option::Uninstall},
    {"--installer", Option::Installer},
    {"--installed", Option::Installed},
    {"--register-vcam", Option::RegisterVcam},
    {"--unregister-vcam", Option::UnregisterVcam},
    {"--update-service", Option::UpdateService},
    {"--widget-provider", Option::WidgetProvider},
    {"--register-send-to", Option::RegisterSendTo},
    {"--install-package", Option::InstallPackage},
    {"--remove-package", Option::UninstallPackage},
};

// The match is exact and case-sensitive, and a value joined by an equals sign is not split off:
// `--data-dir=x` is no option here, and `parse_options` then drops it for its leading dash.
std::optional<Option> option_of(std::string_view arg) {
    // Only valid text of 2 to 18 bytes can be an option; anything else skips the table.
    if (arg.size() < 2 || arg.size() > 18 || !utf8::is_valid(arg)) return std::nullopt;
    for (const auto& o : option_names)
        if (o.name == arg) return o.option;
    return std::nullopt;
}

bool is_drive_like(std::string_view item) {
    // At least two characters, an ASCII letter, then a colon.
    if (utf8::count_scalars(item) < 2) return false;
    // Two scalars mean at least two bytes, so reading `item[1]` below stays in range. A single
    // two-byte letter such as "é" has already been turned away.
    const char c = item[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && item[1] == ':';
}

bool exists(std::string_view item) {
    // The overload with an error code keeps a failed lookup from throwing. A relative name is
    // looked up from the process's current folder.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(item), ec);
}

}  // namespace

SharePayload classify_share_items(std::span<const std::string> items) {
    SharePayload payload;
    std::string text;
    bool any_text = false;
    for (const auto& raw : items) {
        const std::string_view item = utf8::trim(raw);
        if (item.empty()) continue;
        // The link test comes before the path test because a link usually holds slashes and would
        // otherwise be filed as a path.
        if (!payload.link && links::is_link(item)) {
            payload.link = std::string(item);
            continue;
        }
        // A bare name such as "notes.txt" counts as a file only if it exists; with a slash, a
        // backslash or a drive prefix it counts as one even when nothing is there.
        if (exists(item) || item.find('\\') != std::string_view::npos || item.find('/') != std::string_view::npos ||
            is_drive_like(item)) {
            payload.files.emplace_back(item);
            continue;
        }
        // Items are already trimmed, so "hello" and " world " become "hello world" with a single
        // space between them.
        if (any_text) text += ' ';
        text += item;
        any_text = true;
    }
    if (any_text) payload.text = std::move(text);
    return payload;
}

StartOptions parse_options(std::span<const std::string> args) {
    StartOptions o;
    std::vector<std::string> plain;
    bool share_mode = false;
    // An option with a value takes the next argument whatever it is; none at the end of the line.
    auto next = [&](std::size_t& i) -> std::optional<std::string> {
        if (i + 1 >= args.size()) return std::nullopt;
        // The index belongs to the main loop: moving it here keeps the value from being read again
        // as an argument. `--data-dir --quit` therefore sets the folder to "--quit" and asks for
        // no quit.
        return args[++i];
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (const auto option = option_of(arg)) {
            // Every recognised option ends the run of share items; Share itself switches it back
            // on in the switch below, so this reset has to come first.
            share_mode = false;
            switch (*option) {
            case Option::Version: o.version = true; break;
            case Option::Quit: o.quit = true; break;
            case Option::Task: {
                auto value = next(i);
                // With nothing after it, `--task` stores no value and so also clears one given
                // earlier on the line.
                o.task = value ? std::optional(to_text(*value)) : std::nullopt;
                break;
            }
            // Present but empty differs from absent: `maintenance_mode` opens the setup window
            // only for a value that is not empty.
            case Option::Setup: o.installer = std::string(); break;
            case Option::Share: share_mode = true; break;
            case Option::Remove: o.remove = true; break;
            case Option::Updated: o.updated = true; break;
            case Option::SendTo: {
                auto value = next(i);
                o.send_to = value ? std::optional(to_text(*value)) : std::nullopt;
                break;
            }
            case Option::DataDir: o.data_dir = next(i); break;
            case Option::UiCheck: o.ui_check = true; break;
            case Option::Minimized: o.minimized = true; break;
            case Option::Uninstall: o.uninstall = true; break;
            case Option::Installer: o.installer = next(i); break;
            case Option::Installed: o.installed = next(i); break;
            case Option::RegisterVcam: o.register_vcam = true; break;
            case Option::UnregisterVcam: o.unregister_vcam = true; break;
            case Option::UpdateService: o.update_service = true; break;
            case Option::WidgetProvider: o.widget_provider = true; break;
            case Option::RegisterSendTo: o.register_send_to = true; break;
            case Option::InstallPackage: o.install_package = next(i); break;
            case Option::UninstallPackage: o.uninstall_package = true; break;
            }
            continue;
        }
        if (share_mode && (arg.empty() || arg.front() != '-')) {
            o.share_items.push_back(to_text(arg));
            continue;
        }
        // An unknown option ends the share run as well: in `--share a --other b`, "a" is a share
        // item and "b" a plain argument.
        share_mode = false;
        if (!arg.empty() && arg.front() == '-') continue;
        plain.push_back(arg);
    }

    // Plain arguments go to one place: with `--send-to` they stay raw paths, else they become
    // share items, but only if `--share` collected none.
    if (o.send_to) {
        o.send_to_paths = std::move(plain);
        o.minimized = true;
    } else if (o.share_items.empty()) {
        for (const auto& p : plain) o.share_items.push_back(to_text(p));
    }
    if (o.task && (*o.task == "find-phone" || *o.task == "take-photo" || *o.task == "send-clipboard"))
        o.minimized = true;
    if (!o.share_items.empty()) {
        auto payload = classify_share_items(o.share_items);
        // Blank items leave the payload empty. `--share " "` then fills `share_items` but sets
        // neither `share` nor `minimized`.
        if (!payload.files.empty() || payload.link || payload.text) {
            o.share = std::move(payload);
            o.minimized = true;
        }
    }
    return o;
}

// The order of the tests decides when several options are given: `--remove --version` yields
// Version. An empty package or installer value counts as not given.
MaintenanceMode maintenance_mode(const StartOptions& o) {
    if (o.version) return MaintenanceMode::Version;
    if (o.install_package && !o.install_package->empty()) return MaintenanceMode::InstallPackage;
    if (o.uninstall_package) return MaintenanceMode::UninstallPackage;
    if (o.installer && !o.installer->empty()) return MaintenanceMode::SetupWindow;
    if (o.remove) return MaintenanceMode::RemovalWindow;
    if (o.update_service) return MaintenanceMode::UpdateService;
    if (o.register_vcam) return MaintenanceMode::RegisterVcam;
    if (o.unregister_vcam) return MaintenanceMode::UnregisterVcam;
    if (o.register_send_to) return MaintenanceMode::RegisterSendTo;
    return MaintenanceMode::None;
}

}  // namespace vellumtide::desktop
