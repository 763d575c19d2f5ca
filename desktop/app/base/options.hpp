#pragma once
// The program's command line: options, the maintenance modes they ask for, and the plain arguments sorted
// into things to send or share.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop {

/// What a start shares: files (paths as text), a link, a text; at least one of them when it exists.
struct SharePayload {
    std::vector<std::string> files;
    std::optional<std::string> link;
    std::optional<std::string> text;
    bool operator==(const SharePayload&) const = default;
};

/// The parsed command line. Raw fields keep the argument's bytes as the system gave them; text fields are
/// UTF-8 with invalid sequences replaced. A later occurrence of an option replaces an earlier one.
struct StartOptions {
    std::optional<std::string> data_dir;           // raw, `--data-dir`
    std::optional<std::string> send_to;            // text, `--send-to`
    std::vector<std::string> send_to_paths;        // raw, the plain arguments when `send_to` is set
    std::optional<std::string> task;               // text, `--task`
    std::optional<std::string> installer;          // raw, `--installer`; `--setup` makes it empty
    std::optional<std::string> installed;          // raw, `--installed`
    std::optional<std::string> install_package;    // raw, `--install-package`: the installer's own run
    bool uninstall_package = false;                // `--remove-package`: the uninstaller's own run
    std::vector<std::string> share_items;          // text
    std::optional<SharePayload> share;
    bool minimized = false;
    bool updated = false;
    bool quit = false;
    bool uninstall = false;
    bool register_vcam = false;
    bool unregister_vcam = false;
    bool register_send_to = false;
    bool widget_provider = false;
    bool update_service = false;
    bool remove = false;
    bool ui_check = false;
    bool version = false;
    bool operator==(const StartOptions&) const = default;
};

/// The maintenance modes in their order of precedence; `None` for a start that goes on (UI check and widget
/// provider starts go on: they need the data folder).
enum class MaintenanceMode {
    None, Version, InstallPackage, UninstallPackage, SetupWindow, RemovalWindow, UpdateService, RegisterVcam,
    UnregisterVcam, RegisterSendTo
};

/// Parses the argument list (`args[0]` is the program path and is skipped). Never fails: an unknown argument
/// that begins with "-" is ignored, any other is a plain argument.
[[nodiscard]] StartOptions parse_options(std::span<const std::string> args);

/// Sorts share items into a payload: the first link, existing or path-like items as files, the rest joined
/// into one text. Reads only whether an item names something that exists.
[[nodiscard]] SharePayload classify_share_items(std::span<const std::string> items);

/// The first maintenance mode that applies.
[[nodiscard]] MaintenanceMode maintenance_mode(const StartOptions& options);

}  // namespace vellumtide::desktop
