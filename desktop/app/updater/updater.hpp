#pragma once
// Updates as the controller reaches them: the check the user asks for, the download and installation, the
// texts of their progress, the test of a release feed's file entry, the steps of a setup run, and the package
// re-registration on the first start after an update.
//
// This build has no release feed to ask and no installer to start: the check answers that it is not
// supported here, and a download answers that there is nothing to install. Neither ever reports success.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::updater {

/// The secure address of the release server; the download prefix is this followed by `release_path`.
inline constexpr std::string_view release_host = "https://github.com";
inline constexpr std::string_view release_path = "/wrenfold/vellumtide/releases/download/";

/// One downloadable file of the update feed.
struct FeedFile {
    std::string name;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;

    /// True only for a plain file name (1..128 bytes of ASCII letters, digits, "-", "." and "_", without ".."),
    /// an address under the release download prefix without ".." after it, and 64 hexadecimal digits.
    [[nodiscard]] bool is_valid() const;
};

/// A manual check: the message for the user. Blocking; runs on a thread of its own.
[[nodiscard]] std::optional<std::string> check_and_notify(bool user_asked);
/// The message when the check itself stopped abnormally.
[[nodiscard]] std::string check_failed_text();

/// How a download reports progress: (status text, progress 0..1 or -1).
using Progress = std::function<void(std::string, double)>;
/// Downloads, verifies and starts the announced update. None: the installer was started (the program is about
/// to be replaced); else the failure for the user. Blocking.
[[nodiscard]] std::optional<std::string> download_and_install(const Progress& progress);

/// The download's progress line: "Downloading the update · 12.0 MB of 48.0 MB" with the fraction (at most 1),
/// or "Downloading the update…" with -1 while the total is unknown (none or 0).
[[nodiscard]] std::pair<std::string, double> download_progress(std::uint64_t downloaded,
                                                               std::optional<std::uint64_t> total);
[[nodiscard]] std::string downloading_text();
[[nodiscard]] std::string installing_text();

// ---- setup steps ----

/// The steps a setup run reports, in the order of their numbers.
enum class SetupStep : std::uint8_t { Closing, Copying, Firewall, Updates, Shortcuts, Removing };
[[nodiscard]] std::string_view setup_step_text(SetupStep step);
[[nodiscard]] double setup_step_floor(SetupStep step);
/// The step's number as the worker sends it; none outside the six.
[[nodiscard]] std::optional<SetupStep> setup_step_from_byte(std::uint8_t kind);
/// The bar after `step`: never lower than before, at least the step's floor (a NaN counts as nothing).
[[nodiscard]] double setup_progress_after(double current, SetupStep step);
/// The note when elevation was refused.
[[nodiscard]] std::string_view permission_refused_text(bool removing);

// ---- the first start after an update ----

/// The file in the data folder that holds the version that ran last.
inline constexpr std::string_view last_version_file_name = "last-run-version";
/// Re-registers the installed program's package with the system: `reregister` is run (on a thread of its own)
/// with `install_dir` when `version` differs from the version recorded in the data folder, that is on the
/// first start after an update; a first start ever records the version and runs nothing. True when it ran.
bool after_update(const std::filesystem::path& data_dir, std::string_view version,
                  const std::filesystem::path& install_dir,
                  const std::function<void(std::filesystem::path)>& reregister);

}  // namespace vellumtide::desktop::updater
