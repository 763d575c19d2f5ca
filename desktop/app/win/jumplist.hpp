#pragma once
// The program's application id and the five tasks of its Jump List, each starting the program again with
// `--task`. Recorded through the shell stand-in.

#include "vellumtide/windows/registry.hpp"
#include "vellumtide/windows/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::win {

inline constexpr std::string_view app_user_model_id = "Vellumtide.Desktop";

namespace jumplist {

struct TaskText {
    std::string_view id;
    std::string_view title;
    std::string_view description;
};

/// The tasks, in order; fixed English, not translated.
inline constexpr TaskText tasks[] = {
    {"send-files", "Send files", "Choose files to send to your phone"},
    {"send-clipboard", "Send clipboard", "Send what's copied on this PC to your phone"},
    {"find-phone", "Find my phone", "Make your phone ring, even on silent"},
    {"take-photo", "Take photo with phone", "Take a photo with your phone's camera and paste it here"},
    {"open-timeline", "Open Timeline", "Open your cross-device Timeline"},
};

/// The task links for `executable`: arguments "--task <id>", or with a data folder given on the command line
/// `--data-dir "<folder>" --task <id>`.
[[nodiscard]] std::vector<platform::windows::ShellLink> links(const std::filesystem::path& executable,
                                                              const std::optional<std::string>& data_dir_text);
/// Replaces the program's Jump List; DEBUG "couldn't update the taskbar Jump List" on failure.
void update(const platform::windows::Registry& registry, const std::optional<std::string>& data_dir_text);

}  // namespace jumplist

namespace toast {

/// Sets the process's application id "Vellumtide.Desktop" and records its registration (display name
/// "Vellumtide") for the current user; WARN "can't set the app's ID" when it cannot be recorded.
void set_app_id(const platform::windows::Registry& registry);
/// The key the registration is recorded under.
[[nodiscard]] std::string registration_key();

}  // namespace toast

}  // namespace vellumtide::desktop::win
