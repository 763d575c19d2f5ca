#pragma once
// Updates as the controller reaches them: the program's updater with the check against the release feed, the one
// pending update and its download and installation; the texts of their progress, the steps of a setup run, and
// the package re-registration on the first start after an update.

#include "updater/feed.hpp"
#include "updater/quiet_moment.hpp"
#include "updater/version.hpp"

#include "vellumtide/windows/toast.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;
}
namespace vellumtide::desktop::bridge::app {
class AppLink;
}

namespace vellumtide::desktop::updater {

/// How a download reports progress: (status text, progress 0..1 or -1).
using Progress = std::function<void(std::string, double)>;

/// The automatic loop's times.
struct Schedule {
    std::chrono::milliseconds first_delay{30'000};
    std::chrono::milliseconds stable_interval{43'200'000};
    std::chrono::milliseconds nightly_interval{7'200'000};
    /// The longest wait between two quiet-moment tests, and the shortest spacing of cycles after a re-check.
    std::chrono::milliseconds quiet_retest{300'000};
    /// The user must have been away longer than this.
    std::chrono::milliseconds idle_threshold{600'000};
};
/// The schedule, with the times a test names in VELLUMTIDE_UPDATE_SCHEDULE ("first=ms,retest=ms,idle=ms").
[[nodiscard]] Schedule schedule_from_environment();

/// The name the program's updater is handed to its QML engine under.
inline constexpr const char* qml_part = "vellumtide.updater";

/// The program's updater: the release feed it reads, the one pending update, where its notices and hints go,
/// the automatic loop's two switches and the channel it follows. The program's entry makes one (held by a
/// shared_ptr, which the loop's thread keeps) and hands it to the update controller, the settings and the hint
/// stage; a test makes its own. Every member may be called from any thread.
class Updater : public std::enable_shared_from_this<Updater> {
public:
    /// The release feed read from now on: set at start from the settings (`updateFeedUrl`, `updateSigningKey`).
    void configure(FeedSource source);

    /// Where update notices go (the system's notifications); without one they are dropped. Set at start.
    void set_notices(std::function<void(platform::windows::ToastRequest)> send);
    /// The first start after an update from `previous`: the notice "Vellumtide is updated to <version>".
    void show_updated_notice(std::string_view previous);
    /// A start told it follows an update whose version did not change: the notice that it didn't install.
    void show_failed_update_notice();

    /// Where a build the check reads first, or newer than the last told, goes: (channel, version) to the phones.
    void set_hint_relay(std::function<void(std::string channel, std::string version)> relay);

    /// Whether a release feed is set: without one there is nothing to check, and the update rows stay away.
    [[nodiscard]] bool feed_configured() const;

    /// A copy of the update the last check found, none before and after a check that found nothing.
    [[nodiscard]] std::optional<AvailableUpdate> pending_update() const;

    /// One check of the feed: keeps what it finds as the pending update (telling `host`'s listeners, change
    /// 0x800, when there is a host) and returns the sentence for the user; with `report` false only an update
    /// found is told. None at once while another check runs. Blocking; runs on a thread of its own.
    [[nodiscard]] std::optional<std::string> check_and_notify(core_host::CoreHost* host, bool report);
    /// The label the interface shows for the pending update; empty when none.
    [[nodiscard]] std::string pending_label() const;

    /// What the program's restart after an update adds to "--updated" (the data folder it was told).
    void set_restart_arguments(std::vector<std::string> arguments);

    /// Fetches and verifies the pending update's installer (resuming a part file), installs it in place of the
    /// running copy and asks the program to quit through `app`, a waiter starting the new one. None on that
    /// success; else the sentence for the user (the reason goes to the log). Blocking.
    [[nodiscard]] std::optional<std::string> download_and_install(bridge::app::AppLink& app, const Progress& progress);

    /// Installs the pending update through the update task: starts the waiter that brings the program back
    /// ("--updated", after "--minimized" unless `activate_after`), runs the task and asks the program to quit
    /// through `app`. An install error with the technical reason when a step failed: "no update", "unusual
    /// install path", "unusual version", "relauncher: ...", "update task: ...". Blocking.
    [[nodiscard]] UpdateResult<void> install(bridge::app::AppLink& app, bool activate_after);

    // ---- checks on a timer, installs at a quiet moment ----

    /// Mirrors the settings `autoUpdate` and `installUpdates`; read at the loop's next step.
    void set_auto_flags(bool auto_update, bool install_updates);
    /// Starts the thread "updates" that checks on the schedule while `autoUpdate` is on and, with
    /// `installUpdates` on too, installs a pending update at a quiet moment (restarting in the tray): no transfer
    /// of `host` moves then. Only for the installed copy; `host` lives to the end of the process, and the thread
    /// keeps this updater.
    void start_update_checks(core_host::CoreHost& host, QuietSources sources, Schedule schedule);

    /// The channel followed and the re-check signal the loop waits on.
    [[nodiscard]] ChannelChoice& channel() { return m_channel; }
    /// Follows the user's choice: the channel file, the choice, a re-check when it changed (`set_channel`).
    void set_channel(bool nightly);

private:
    void relay_hint(std::string channel, std::string version);
    void send_notice(std::string key, std::string title, std::string body, bool with_button);
    /// The feed and the restart's extra arguments, read together.
    [[nodiscard]] std::pair<FeedSource, std::vector<std::string>> source_and_arguments() const;
    void install_at_quiet_moment(bridge::app::AppLink& app);
    [[noreturn]] void auto_update(core_host::CoreHost& host, const QuietSources& sources, const Schedule& schedule);

    mutable std::mutex m_source_mutex;
    FeedSource m_source;
    std::vector<std::string> m_restart_arguments;

    mutable std::mutex m_pending_mutex;
    std::optional<AvailableUpdate> m_pending;

    /// Set while a check runs: a second one answers nothing and leaves it to the first.
    std::atomic<bool> m_check_running{false};
    /// Its cache and the versions already hinted last as long as the updater.
    FeedChecker m_checker;

    std::mutex m_notices_mutex;
    std::function<void(platform::windows::ToastRequest)> m_notices;

    std::mutex m_hint_mutex;
    std::function<void(std::string, std::string)> m_hint_relay;

    std::atomic<bool> m_auto_update_on{true};
    std::atomic<bool> m_install_updates_on{true};

    ChannelChoice m_channel;
};

/// The message when the check itself stopped abnormally.
[[nodiscard]] std::string check_failed_text();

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

/// The variable the test suites set ("1") so that a run on a data folder of their own keeps the version file,
/// shows the update notices and checks on a schedule, as only a run on the default data folder does otherwise.
/// Test-only: nothing a person uses sets it, and a second data folder never updates the program it shares.
inline constexpr std::string_view test_updates_variable = "VELLUMTIDE_TEST_UPDATES_ON_DATA_DIR";

/// Whether this run keeps the version file, shows the update notices and checks on a schedule: on the default
/// data folder (`default_folder`), or on another one when the test suites' variable asks for it.
[[nodiscard]] bool follows_updates(bool default_folder);

/// On each start: when the running version is newer than the one that ran before (the first start after an
/// update), runs `reregister` with `install_dir` on a thread of its own and returns the version before; none
/// otherwise (the same version, a first start ever, a downgrade). The data folder notes the running version.
[[nodiscard]] std::optional<std::string> after_update(const std::filesystem::path& data_dir, std::string_view version,
                                                      const std::filesystem::path& install_dir,
                                                      const std::function<void(std::filesystem::path)>& reregister);

}  // namespace vellumtide::desktop::updater
