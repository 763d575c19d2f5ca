#pragma once
// Shell integration of a program, in place of the Windows taskbar: the process's application id and the
// Tasks section of its Jump List. This platform has no taskbar to show them; they are recorded in the
// registry stand-in, where tests and tools can read what the program asked for.

#include "vellumtide/windows/registry.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::platform::windows {

/// One task of a Jump List: a shell link that starts `target` with `arguments`.
struct ShellLink {
    std::filesystem::path target;
    std::string arguments;
    std::string description;
    std::string title;
    std::filesystem::path icon;
    int icon_index = 0;
    bool operator==(const ShellLink&) const = default;
};

/// Where the Jump List of `app_id` is recorded: this key of the current user, one subkey per task ("0", "1",
/// ...) with the values "Path", "Arguments", "Description", "Title" and "IconLocation" ("<icon>,<index>").
[[nodiscard]] std::string jump_list_key(std::string_view app_id);

/// Replaces the Tasks of `app_id`'s Jump List with `tasks`, in order. On failure the previous list stays.
[[nodiscard]] std::expected<void, RegistryError> commit_jump_list(const Registry& registry, std::string_view app_id,
                                                                 std::span<const ShellLink> tasks);
/// The recorded Tasks of `app_id`, in order; empty when there is no list.
[[nodiscard]] std::expected<std::vector<ShellLink>, RegistryError> read_jump_list(const Registry& registry,
                                                                                std::string_view app_id);
/// Removes `app_id`'s Jump List; removing a missing one succeeds.
[[nodiscard]] std::expected<void, RegistryError> delete_jump_list(const Registry& registry, std::string_view app_id);

/// The process's explicit application id, as SetCurrentProcessExplicitAppUserModelID keeps it: for the life
/// of the process, nowhere else. Thread-safe.
void set_process_app_id(std::string app_id);
[[nodiscard]] std::optional<std::string> process_app_id();

}  // namespace vellumtide::platform::windows
