/*
 * Starts the installer or the uninstaller elevated and turns what it reports into one outcome. run
 * builds the command and clears the old progress file, then follow alternates between reading new
 * events and waiting on the process. Reported steps go to the callback; a "done" or "error" line
 * ends the run ahead of the exit code. It blocks for the whole run, so it belongs on a worker
 * thread.
 */
#include "setup/worker.hpp"

#include "base/i18n.hpp"

#include "win/elevate.hpp"

#include <sys/stat.h>

#include <system_error>
#include <thread>
#include <variant>

namespace vellumtide::desktop::setup {
namespace {

namespace fs = std::filesystem;
namespace elevate = win::elevate;
using Kind = SetupOutcome::Kind;

// The pause between two reads of the progress file, and so about the longest a step waits to be
// shown.
constexpr std::chrono::milliseconds poll_interval{120};
constexpr std::string_view too_long_text = "Setup is taking too long. Try again after restarting the PC.";
constexpr std::string_view uninstaller_missing_text =
    "The uninstaller is missing. Reinstall Vellumtide, then uninstall it.";

// The code is shown unsigned: -1 reads as 4294967295.
SetupOutcome stopped_with(const WorkerEnv& env, int code) {
    const std::string args[] = {std::to_string(static_cast<unsigned>(code))};
    return {Kind::Failed, i18n::fill_args(env.translate("Setup stopped with code %1."), args)};
}

// A cancelled prompt is the user's answer, not a failure, and carries no text. Other codes are
// read as errno values: 2 gives "No such file or directory".
SetupOutcome start_failed(const WorkerEnv& env, const elevate::RunAsError& error) {
    if (error.kind == elevate::RunAsError::Kind::Cancelled) return {Kind::Declined, {}};
    const std::string args[] = {std::error_code(error.code, std::generic_category()).message()};
    return {Kind::Failed, i18n::fill_args(env.translate("Couldn't start setup: %1"), args)};
}

/// Handles the new events in file order; the outcome of a "done" or "error" among them.
std::optional<SetupOutcome> handle(const std::vector<SetupEvent>& events, const std::function<void(SetupStep)>& step) {
    for (const auto& event : events) {
        if (const auto* s = std::get_if<StepEvent>(&event)) {
            step(s->step);
        } else if (std::holds_alternative<DoneEvent>(event)) {
            // Ends the run at once; events after it in the same batch are dropped.
            return SetupOutcome{Kind::Done, {}};
        } else {
            return SetupOutcome{Kind::Failed, std::get<ErrorEvent>(event).message};
        }
    }
    return std::nullopt;
}

// A file that isn't there or can't be deleted is no reason to stop.
void remove_file(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

/// Follows the started program's progress file until it reports an end, ends itself, or the time is up.
SetupOutcome follow(const WorkerEnv& env, elevate::ElevatedProcess process, const fs::path& progress, std::chrono::milliseconds limit,
                    bool removing, const std::function<void(SetupStep)>& step) {
    // The steady clock keeps a change of the system time from cutting the limit short or
    // stretching it.
    const auto started = std::chrono::steady_clock::now();
    // Lines already handled; read_progress moves it on, so no step is reported twice.
    std::size_t seen = 0;
    bool ended = false;
    // The uninstaller may hand on to another process that writes its lines later; an installer whose exit code
    // can't be read is followed the same way.
    bool follow_on = removing;
    int code = 0;
    while (true) {
        if (auto outcome = handle(read_progress(progress, seen), step)) {
            remove_file(progress);
            return *outcome;
        }
        // A failing exit code ends the wait in either mode. With code 0 a removal keeps reading,
        // since the process that took over may still write its end.
        if (ended && (!follow_on || code != 0)) break;
        // Tested after the read, so an end already in the file wins over the limit. The started
        // program is not stopped.
        if (std::chrono::steady_clock::now() - started > limit) return {Kind::Failed, env.translate(too_long_text)};
        // There is no process left to wait on, so a plain sleep keeps the loop from spinning.
        if (ended) {
            std::this_thread::sleep_for(poll_interval);
            continue;
        }
        // Waiting on the process's end is the pause between two reads.
        if (auto waited = elevate::wait(process, poll_interval)) {
            ended = true;
            if (waited->has_value()) {
                code = **waited;
            } else if (waited->error().kind == elevate::RunAsError::Kind::Cancelled) {
                return {Kind::Declined, {}};
            } else {
                // The code stays 0 here, so the loop goes on until the file tells the end or the
                // time is up.
                follow_on = true;
            }
        }
    }
    // Ended without a word so far: what it wrote last counts, else its exit code.
    if (auto outcome = handle(read_progress(progress, seen), step)) return *outcome;
    remove_file(progress);
    // Reached with 0 by an installer alone: a silent uninstaller keeps the loop going until the
    // limit.
    if (code == 0) return {Kind::Done, {}};
    return stopped_with(env, code);
}

}  // namespace

// With XDG_DATA_HOME set to "data", a relative path, it is passed over, and HOME "/home/me" gives
// the product's folder under /home/me/.local/share.
std::optional<fs::path> removable_data_folder(const EnvLookup& env) {
    if (const auto data = env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/')
        return fs::path(*data) / product_folder_name;
    if (const auto home = env("HOME"); home && !home->empty() && home->front() == '/')
        return fs::path(*home) / ".local" / "share" / product_folder_name;
    return std::nullopt;
}

// The folder comes last, and each value is a single word, so a blank in a path needs no quotes.
std::vector<std::string> installer_parameters(bool desktop_shortcut, const fs::path& progress,
                                              const std::optional<ChosenDir>& chosen) {
    std::vector<std::string> words{"/S", desktop_shortcut ? "/DESKTOP=1" : "/DESKTOP=0", "/PROGRESS=" + progress.string()};
    if (chosen) {
        words.push_back(chosen->admin_only ? "/ADMINONLY=1" : "/ADMINONLY=0");
        words.push_back("/D=" + chosen->install_dir.string());
    }
    return words;
}

// Returns a failure before anything is started when the chosen folder is refused or the
// uninstaller is missing.
SetupOutcome run(const SetupJob& job, const WorkerEnv& env, const std::function<void(SetupStep)>& step) {
    if (!job.remove) {
        std::optional<ChosenDir> chosen;
        if (job.chosen) {
            // Checked again: the folder may have changed since it was picked.
            auto checked = check_install_dir(job.chosen->install_dir);
            if (auto* refused = std::get_if<std::string>(&checked)) return {Kind::Failed, *refused};
            chosen = std::get<ChosenDir>(checked);
        }
        const fs::path progress = env.progress_path("install");
        // A "done" left from an earlier run would otherwise be read as the end of this one.
        remove_file(progress);
        std::vector<std::string> parameters{"--install-package", job.target.string()};
        for (auto& word : installer_parameters(job.desktop_shortcut, progress, chosen)) parameters.push_back(std::move(word));
        // Without a pick the shown folder is passed instead, so at most one "/D=" is given, again
        // as the last word.
        if (!chosen && !job.install_dir.empty()) parameters.push_back("/D=" + job.install_dir.string());
        auto started = elevate::run_as(env.installer_program.string(), parameters);
        if (!started) return start_failed(env, started.error());
        return follow(env, *started, progress, env.install_limit, false, step);
    }
    const fs::path uninstaller = job.target / uninstaller_file_name;
    struct stat st {};
    // A link in the uninstaller's place counts as missing, so nothing it points to is started
    // elevated.
    if (::lstat(uninstaller.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {Kind::Failed, env.translate(uninstaller_missing_text)};
    const fs::path progress = env.progress_path("remove");
    remove_file(progress);
    auto started = elevate::run_as(uninstaller.string(), std::vector<std::string>{"/S", "/PROGRESS=" + progress.string()});
    if (!started) return start_failed(env, started.error());
    auto outcome = follow(env, *started, progress, env.remove_limit, true, step);
    // The data goes only after a removal that ended well; a declined or failed one leaves it. An
    // error here becomes a warning and the outcome stays Done.
    if (outcome.kind == Kind::Done && env.data_folder) {
        std::error_code ec;
        fs::remove_all(*env.data_folder, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) outcome.warning = ec.message();
    }
    return outcome;
}

}  // namespace vellumtide::desktop::setup
