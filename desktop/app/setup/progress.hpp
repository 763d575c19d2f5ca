#pragma once
// The installer's and uninstaller's progress file, read while they run (one event per complete line), and the
// copy of the program's folder made before the uninstaller runs from that copy.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace vellumtide::desktop::setup {

enum class SetupStep { Closing, Files, Firewall, Updates, Shortcuts, Cleanup };
struct StepEvent {
    SetupStep step;
    bool operator==(const StepEvent&) const = default;
};
struct DoneEvent {
    bool operator==(const DoneEvent&) const = default;
};
struct ErrorEvent {
    std::string message;
    bool operator==(const ErrorEvent&) const = default;
};
using SetupEvent = std::variant<StepEvent, DoneEvent, ErrorEvent>;

/// "step <name>", "done" or "error <message>", trimmed; anything else means nothing.
[[nodiscard]] std::optional<SetupEvent> parse_progress_line(std::string_view line);

/// "vellumtide-<name>-<pid>.progress" in the user's temporary folder.
[[nodiscard]] std::filesystem::path progress_file(std::string_view name);

/// The events of the complete lines after the first `consumed`; `consumed` becomes the number of complete
/// lines. An unreadable or non-UTF-8 file gives nothing and leaves `consumed` as it was.
[[nodiscard]] std::vector<SetupEvent> read_progress(const std::filesystem::path& path, std::size_t& consumed);

/// Copies `source` into `target` (created as needed), files overwritten; links are never followed nor
/// copied. The first error stops the copy and what was copied stays.
[[nodiscard]] std::error_code copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vellumtide::desktop::setup
