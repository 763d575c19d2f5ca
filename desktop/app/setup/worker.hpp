#pragma once
// One run of the setup window's primary button: the installer (this program in its package mode, unpacking the
// chosen package) or the uninstaller left in the install folder, started elevated, followed through the progress
// file it writes, and the outcome. Runs on a thread of its own; reports go through the callback.

#include "setup/install_dir.hpp"
#include "setup/progress.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellumtide::desktop::setup {

struct SetupJob {
    bool remove = false;
    /// The package to install, or the install folder to remove.
    std::filesystem::path target;
    /// A folder the user picked instead of the default.
    std::optional<ChosenDir> chosen;
    bool desktop_shortcut = true;
    /// The folder the window shows otherwise (the default, or the installed copy's): the installer is told it,
    /// since the environment it runs in under the elevation tool is not the window's.
    std::filesystem::path install_dir;
};

struct SetupOutcome {
    enum class Kind { Done, Declined, Failed };
    SetupOutcome(Kind k = Kind::Failed, std::string t = {}) : kind(k), text(std::move(t)) {}
    Kind kind = Kind::Failed;
    /// The sentence shown for a failure.
    std::string text;
    /// Done, but the data folder could not all be removed: the error, for the log.
    std::string warning;
    bool operator==(const SetupOutcome&) const = default;
};

/// What the worker needs beyond the job.
struct WorkerEnv {
    /// The program that installs a package (this program's file).
    std::filesystem::path installer_program;
    /// The progress file of this run's action.
    std::function<std::filesystem::path(std::string_view action)> progress_path = progress_file;
    std::chrono::milliseconds install_limit{600'000};
    std::chrono::milliseconds remove_limit{300'000};
    /// The user's data folder, deleted after a removal; none leaves it.
    std::optional<std::filesystem::path> data_folder;
    /// The sentences of failures in the user's language (context "Setup"); as they are without one.
    std::function<std::string(std::string_view)> translate = [](std::string_view text) { return std::string(text); };
};

/// The user's data folder as a removal deletes it: "Vellumtide" in $XDG_DATA_HOME or in $HOME/.local/share when
/// either is an absolute path; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> removable_data_folder(const EnvLookup& env);

/// Runs the job to its end. `step` is called for every step the program reports, in file order.
[[nodiscard]] SetupOutcome run(const SetupJob& job, const WorkerEnv& env,
                               const std::function<void(SetupStep)>& step);

/// The parameters the installer is started with: "/S", "/DESKTOP=0|1", "/PROGRESS=<file>", and for a chosen
/// folder "/ADMINONLY=0|1" and "/D=<folder>" last; each value one word, blanks kept.
[[nodiscard]] std::vector<std::string> installer_parameters(bool desktop_shortcut, const std::filesystem::path& progress,
                                                            const std::optional<ChosenDir>& chosen);

}  // namespace vellumtide::desktop::setup
