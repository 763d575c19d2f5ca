#pragma once
// The update service: the program started with --update-service by the system's update task, with the
// rights to replace the installed copy. It reads its release feed and signing key from a settings file beside
// the program that only the administrator (or the service's own user) can change, follows the channel its
// owner chose (that file, else the owner's shared updates folder; never another user's), checks the feed, takes a verified installer into a
// private folder of its own (reusing the one the program fetched when it still matches), installs it and
// records each run as one line of update.log beside the program.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::updater {

/// The service's settings beside the program: {"updateFeedUrl": "https://...", "updateSigningKey": "...",
/// "updateChannel": "stable" or "nightly" (optional)}.
inline constexpr std::string_view service_settings_file_name = "update-service.json";
inline constexpr std::string_view service_log_file_name = "update.log";
/// The channel file in the shared updates folder: "stable" or "nightly".
inline constexpr std::string_view channel_file_name = "update-channel";
/// Beside the program: the latest run each user asked for, and the lock that keeps to one run at a time.
inline constexpr std::string_view run_state_file_name = "update-runs";
/// The shortest time between two runs one user (other than the service's own) asks for.
inline constexpr std::chrono::seconds asked_run_pause{300};
/// The service's private download folders in the temporary folder: this and 16 hexadecimal digits. A run
/// removes its own when it ends and holds it locked until then; the next run sweeps those nobody holds.
inline constexpr std::string_view private_folder_prefix = "vellumtide-update-";

/// Why `path` may not be trusted by a process running as `uid`: none when it and every folder above it are
/// real (no links), owned by root or `uid`, and writable by nobody else. A folder that others may write is
/// accepted only when it is root's and sticky (as /tmp is), since nobody else can then rename what lies in
/// it. A missing `path` gives the text "missing".
[[nodiscard]] std::optional<std::string> untrusted_reason(const std::filesystem::path& path, uid_t uid);

/// One service message: to the program's log, and when `log_file` is known as "[<seconds>] <message>\n"
/// appended to it (failures ignored).
void service_log(const std::optional<std::filesystem::path>& log_file, std::string_view message);

class ChannelChoice;

/// Keeps the channel file in step with the user's choice (written only when it says otherwise; a failed write
/// is logged), stores the choice in `choice` and raises its re-check signal when the choice changed.
void set_channel(ChannelChoice& choice, bool nightly);

/// The body of --update-service for the program file `program`: check, fetch, verify, install. 0 when it
/// installed or found nothing newer, 1 otherwise; each run's outcome is the last line of update.log.
[[nodiscard]] int run_service(const std::optional<std::filesystem::path>& program);

}  // namespace vellumtide::desktop::updater
