/*
 * Keeps at most one pending update and carries it from the feed check through download,
 * installation and restart. A check stores what it found, tells the host's listeners and sends a
 * notice. An install then takes a copy of that pending update, fetches the verified installer and
 * goes through the update task, a swap of the program's own folder, or the elevated service. In
 * each of these ways the waiter that restarts the program is started before the program is asked
 * to quit. The automatic loop runs the same steps on its own thread, so the shared fields are read
 * and written under small mutexes or as atomics. The rest turns download and setup progress into
 * texts and fractions and handles the first start after an update.
 */
#include "updater/updater.hpp"

#include "bridge/app.hpp"
#include "core_host/core_host.hpp"
#include "base/autostart.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/update_service.hpp"
#include "updater/task.hpp"
#include "win/elevate.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "state/app_state.hpp"
#include "qt/appsupport.hpp"
#include "base/threads.hpp"

#include "vellumtide/files/local_file.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <cmath>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "vellumtide_desktop::updater";

// A null host is allowed, so a check can run with no listeners to tell.
void notify_update_changed(core_host::CoreHost* host) {
    if (host != nullptr) host->notify(state::mask_update);
}

// Counts a megabyte as 1,000,000 bytes, not 1,048,576, and keeps one decimal: 12,345,678 bytes
// give "12.3 MB".
std::string megabytes(std::uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1'000'000.0);
    return text;
}

// One setup step: the text to show and the lowest value the progress bar may have once the step is
// reported.
struct StepRow {
    std::string_view text;
    double floor;
};
#ifdef __linux__
// This build's setup changes no firewall: a firewall step reads as the copy it follows.
constexpr std::string_view firewall_step = "Copying files";
#else
constexpr std::string_view firewall_step = "Allowing through Windows Firewall";
#endif
// Indexed by the number of a SetupStep, so the rows must stay in the enum's order and a new step
// needs a row here. The last row, Removing, starts again at 0.10 because it belongs to an
// uninstall and doesn't follow the shortcuts.
constexpr StepRow step_table[] = {
    {"Closing Vellumtide", 0.04}, {"Copying files", 0.10},    {firewall_step, 0.78},
    {"Setting up updates", 0.86}, {"Adding shortcuts", 0.94}, {"Removing files", 0.10},
};

}  // namespace

// Copies the relay under the lock and calls it after the lock is released. A relay that is slow,
// or that calls set_hint_relay itself, therefore can't block on this mutex.
void Updater::relay_hint(std::string channel, std::string version) {
    std::function<void(std::string, std::string)> relay;
    {
        std::lock_guard lock(m_hint_mutex);
        relay = m_hint_relay;
    }
    if (relay) relay(std::move(channel), std::move(version));
}

// Uses the same copy-then-call pattern as relay_hint. Without a receiver the notice is dropped
// before a request is built. The button carries the action "update" and is added only for a notice
// that offers an install.
void Updater::send_notice(std::string key, std::string title, std::string body, bool with_button) {
    std::function<void(platform::windows::ToastRequest)> send;
    {
        std::lock_guard lock(m_notices_mutex);
        send = m_notices;
    }
    if (!send) return;
    platform::windows::ToastRequest request;
    request.group = "update";
    request.key = std::move(key);
    request.title = std::move(title);
    request.body = std::move(body);
    request.attribution = "Vellumtide";
    if (with_button) request.buttons.push_back({"update", "Update"});
    send(std::move(request));
}

// Both values are copied under one lock, so a download works on a matching pair even if configure
// or set_restart_arguments runs meanwhile, and no lock is held during the long fetch.
std::pair<FeedSource, std::vector<std::string>> Updater::source_and_arguments() const {
    std::lock_guard lock(m_source_mutex);
    return {m_source, m_restart_arguments};
}

void Updater::configure(FeedSource source) {
    std::lock_guard lock(m_source_mutex);
    m_source = std::move(source);
}

void Updater::set_hint_relay(std::function<void(std::string channel, std::string version)> relay) {
    std::lock_guard lock(m_hint_mutex);
    m_hint_relay = std::move(relay);
}

void Updater::set_notices(std::function<void(platform::windows::ToastRequest)> send) {
    std::lock_guard lock(m_notices_mutex);
    m_notices = std::move(send);
}

// The success and the failure notice share the key "updated", while the notice of an available
// update uses the version as its key.
void Updater::show_updated_notice(std::string_view previous) {
    logging::log(log_target, logging::Level::Info, "updated",
                 {{"from", std::string(previous)}, {"to", std::string(running_version)}});
    const std::string args[] = {std::string(running_version)};
    send_notice("updated", i18n::fill_args(i18n::tr("Updater", "Vellumtide is updated to %1"), args),
                i18n::tr("Updater", "Your phone reconnects on its own."), false);
}

void Updater::show_failed_update_notice() {
    logging::log(log_target, logging::Level::Warn, "the update didn't install");
    send_notice("updated", i18n::tr("Updater", "The update didn't install"),
                i18n::tr("Updater", "Vellumtide is still on the version you had. Try again from Settings."), false);
}

// An empty origin is what "no feed" means here; check_and_notify makes the same test before it
// goes to the checker.
bool Updater::feed_configured() const {
    std::lock_guard lock(m_source_mutex);
    return !m_source.origin.empty();
}

std::optional<AvailableUpdate> Updater::pending_update() const {
    std::lock_guard lock(m_pending_mutex);
    return m_pending;
}

std::string Updater::pending_label() const {
    const auto update = pending_update();
    if (!update) return {};
    return version_label(update->version, update->name, &i18n::tr);
}

std::optional<std::string> Updater::check_and_notify(core_host::CoreHost* host, bool report) {
    // The exchange sets the flag and reads its old value in one step, so two threads can't both
    // get past it. Each way out below has to clear the flag again, or no later check would run.
    if (m_check_running.exchange(true)) return std::nullopt;  // the running check answers for both
    FeedSource source;
    {
        // The feed is copied so that the blocking check below runs without the lock and configure
        // stays free to replace the feed.
        std::lock_guard lock(m_source_mutex);
        source = m_source;
    }
    if (source.origin.empty()) {
        m_check_running = false;
        if (!report) return std::nullopt;
        return i18n::tr("Updater", "No release feed is set, so there's nothing to check.");
    }
    auto result = m_checker.check(source, m_channel.nightly_channel(), running_version,
                                  [this](std::string channel, std::string version) {
                                      relay_hint(std::move(channel), std::move(version));
                                  });
    m_check_running = false;
    // A failed check leaves the pending update alone: one found earlier can still be installed
    // while the connection is down.
    if (!result) {
        logging::log(log_target, logging::Level::Info, "couldn't check for updates", {{"error", result.error().message}});
        if (!report) return std::nullopt;
        return i18n::tr("Updater", "Couldn't check for updates. Check your internet connection.");
    }
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether it found an update. Here the check worked and found nothing, so an earlier pending
    // update is dropped, and listeners are told only if there was one.
    if (!*result) {
        bool cleared = false;
        {
            std::lock_guard lock(m_pending_mutex);
            cleared = m_pending.has_value();
            m_pending.reset();
        }
        if (cleared) notify_update_changed(host);
        if (!report) return std::nullopt;
        return i18n::tr("Updater", "Vellumtide is up to date.");
    }
    const AvailableUpdate found = **result;
    bool is_new = false;
    {
        std::lock_guard lock(m_pending_mutex);
        // True when nothing was pending or when the pending update differs. Finding the same
        // update on each cycle therefore sends one notice, not one per check, though the listeners
        // are told each time.
        is_new = m_pending != found;
        m_pending = found;
    }
    // Called after the pending lock is released, since a listener that asks for pending_update
    // needs that same mutex.
    notify_update_changed(host);
    const std::string args[] = {version_label(found.version, found.name, &i18n::tr)};
    if (is_new) {
        logging::log(log_target, logging::Level::Info, "an update is available", {{"version", found.version}});
        send_notice(found.version, i18n::fill_args(i18n::tr("Updater", "Vellumtide %1 is available"), args),
                    i18n::tr("Updater", "Update now, or later from Settings."), true);
    }
    // Reached whether or not a report was asked for: the flag silences only failures and "up to
    // date".
    return i18n::fill_args(i18n::tr("Updater", "Vellumtide %1 is available."), args);
}

std::string check_failed_text() { return i18n::tr("App", "Couldn't check for updates. Try again."); }

void Updater::set_restart_arguments(std::vector<std::string> arguments) {
    std::lock_guard lock(m_source_mutex);
    m_restart_arguments = std::move(arguments);
}

namespace {

std::string fetch_failed_text(const DownloadError& error) {
    switch (error.kind) {
    case DownloadError::Kind::Network:
        return i18n::tr("Updater", "The update couldn't be downloaded. Check your internet connection and try again.");
    case DownloadError::Kind::Checksum:
        return i18n::tr("Updater", "The download was damaged, so it wasn't installed. Try again.");
    case DownloadError::Kind::Disk:
        return i18n::tr("Updater", "The update couldn't be saved. Check that there's free space and try again.");
    }
    return {};
}

// Splits one failure in two: the technical reason goes to the log, and the user gets one general
// sentence whatever the reason was.
std::string install_failed_text(std::string_view error) {
    logging::log(log_target, logging::Level::Warn, "update failed", {{"error", std::string(error)}});
    return i18n::tr("Updater", "The update couldn't be started. Try again.");
}

/// Puts the verified installer in place of the running copy, starts the waiter that restarts the program
/// ("--updated", "--minimized" too unless `activate`) and asks the program to quit.
UpdateResult<void> install_fetched(bridge::app::AppLink& app, const AvailableUpdate& update,
                                   const fs::path& installer, bool activate, const std::vector<std::string>& extra) {
    const auto exe = running_executable();
    if (!exe) return std::unexpected(UpdateError::install("the program's own path is unknown"));
    const fs::path install_dir = exe->parent_path();
    // The order matters: the files are replaced first, so a failed install returns before a waiter
    // exists and the program simply keeps running. Quitting comes last, once the waiter is known
    // to have started.
    if (auto installed = install_tarball(installer, update.sha256, install_dir); !installed) return installed;
    std::vector<std::string> arguments;
    if (!activate) arguments.emplace_back("--minimized");
    arguments.emplace_back("--updated");
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (auto restarted = restart_after_exit(static_cast<int>(::getpid()), install_dir / program_file_name, arguments);
        !restarted)
        return restarted;
    logging::log(log_target, logging::Level::Info, "updating; quitting for the installer", {{"version", update.version}});
    app.request_quit();
    return {};
}

/// A copy this user may replace needs nobody's permission: the program swaps it itself.
bool can_replace_own_copy() {
    const auto exe = running_executable();
    if (!exe) return false;
    const fs::path dir = exe->parent_path();
    // Write permission is needed on the install folder and on its parent, because creating,
    // renaming or removing the folder itself is governed by the parent. One of the two alone isn't
    // enough.
    return ::access(dir.c_str(), W_OK) == 0 && ::access(dir.parent_path().c_str(), W_OK) == 0;
}

/// The last line of update.log beside `program`, its time cut off; empty when there is none.
std::string last_service_message(const fs::path& program) {
    std::ifstream in(program.parent_path() / service_log_file_name, std::ios::binary);
    std::string line;
    std::string last;
    // The log only grows; its tail is what this run wrote.
    in.seekg(0, std::ios::end);
    const auto size = static_cast<long long>(in.tellg());
    // Starts at most 4096 bytes before the end: a log of 10,000 bytes is read from 5,904, a
    // shorter one from 0. The first line read may be cut in the middle, which doesn't matter
    // because only the last non-empty one is kept.
    in.seekg(std::max(0LL, size - 4096));
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    // Cuts the "[<seconds>] " that service_log writes: "[1700000000] installing 1.2.3" becomes
    // "installing 1.2.3". A line without that form is returned whole.
    if (const auto close = last.find("] "); last.starts_with('[') && close != std::string::npos) return last.substr(close + 2);
    return last;
}

/// Without the task: a copy this user may replace is swapped by the program itself; any other is handed to the
/// update service run through the elevation tool, which asks the user. None once the update is going in.
std::optional<std::string> install_without_task(bridge::app::AppLink& app, const AvailableUpdate& update,
                                                const fs::path& installer, const std::vector<std::string>& extra) {
    // When the user may replace the copy, this way is final: a failed swap is reported and doesn't
    // fall through to a permission prompt.
    if (can_replace_own_copy()) {
        if (auto installed = install_fetched(app, update, installer, true, extra); !installed)
            return install_failed_text(installed.error().message);
        return std::nullopt;
    }
    const auto exe = running_executable();
    if (!exe) return install_failed_text("the program's own path is unknown");
    if (!usual_version(update.version)) return install_failed_text("unusual version");
    // The service finds the verified installer in this user's updates folder, checks it once more and installs.
    auto started = win::elevate::run_as(exe->string(), std::vector<std::string>{"--update-service"});
    if (!started) return install_failed_text("the elevation tool didn't start: " + std::to_string(started.error().code));
    // The answer is nested: empty when the service hasn't ended within the hour, an error when it
    // was refused or failed, otherwise its exit code. The checks below unwrap it in that order.
    const auto ended = win::elevate::wait(*started, std::chrono::hours(1));
    if (!ended) return install_failed_text("the update service is still running");
    if (!*ended) {
        if (ended->error().kind == win::elevate::RunAsError::Kind::Cancelled) return install_failed_text("permission refused");
        return install_failed_text("the update service failed: " + std::to_string(ended->error().code));
    }
    const std::string message = last_service_message(*exe);
    // Exit code 0 alone isn't enough, because the service also returns 0 when it found nothing
    // newer. Only a last log line naming exactly this version counts as installed; otherwise that
    // line, or the exit code if there is none, becomes the reason.
    if (**ended != 0 || message != "installing " + update.version)
        return install_failed_text("the update service: " + (message.empty() ? "exit " + std::to_string(**ended) : message));
    std::vector<std::string> arguments = restart_arguments_for(true);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The service has replaced the files by now, so only the restart is left: the waiter gets this
    // process's id and the quit follows.
    if (auto restarted = restart_after_exit(static_cast<int>(::getpid()), *exe, arguments); !restarted)
        return install_failed_text(restarted.error().message);
    logging::log(log_target, logging::Level::Info, "updating; quitting for the installer", {{"version", update.version}});
    app.request_quit();
    return std::nullopt;
}

/// Whether the PC runs on battery: a mains supply that is known and offline.
bool on_battery() {
    std::error_code ec;
    // Uses the error_code forms, so a missing or unreadable folder ends the loop instead of
    // throwing, and the PC then counts as not on battery. A desktop without a listed mains supply
    // gets the same answer.
    for (fs::directory_iterator it("/sys/class/power_supply", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream type(it->path() / "type");
        std::string kind;
        std::getline(type, kind);
        if (kind != "Mains") continue;
        std::ifstream online(it->path() / "online");
        std::string value;
        std::getline(online, value);
        if (value == "0") return true;
    }
    return false;
}

// Waiting transfers count as well as running ones, so a restart doesn't cut off one that is about
// to start. The host's state mutex is held for the whole scan.
bool transfer_moving(core_host::CoreHost& host) {
    auto& shared = host.shared();
    std::lock_guard lock(shared.state_mutex);
    return std::ranges::any_of(shared.state.transfers, [](const state::TransferEntry& t) {
        return t.transfer.state == state::TransferSnapshot::State::Waiting ||
               t.transfer.state == state::TransferSnapshot::State::Running;
    });
}

bool quiet_moment(core_host::CoreHost& host, const QuietSources& sources, const Schedule& schedule) {
    // Every condition is read before they are combined; the task is asked about only when all hold.
    if (!quiet_now(read_quiet_sources(sources, transfer_moving(host)), schedule.idle_threshold)) return false;
    // With neither the task nor a replaceable copy an install would need a permission prompt, so
    // no moment counts as quiet and the update waits for the user.
    return update_task_exists() || can_replace_own_copy();
}

}  // namespace

void Updater::install_at_quiet_moment(bridge::app::AppLink& app) {
    logging::log(log_target, logging::Level::Info, "installing the update at a quiet moment");
    const auto update = pending_update();
    if (!update) {
        logging::log(log_target, logging::Level::Warn, "the automatic update didn't start", {{"error", "no update"}});
        return;
    }
    const auto [source, extra] = source_and_arguments();
    // Passes no progress callback, as nobody is watching. On failure the pending update stays, so
    // a later quiet moment tries again.
    auto fetched = fetch_installer(*update, updates_dir(), {}, source.timeouts);
    if (!fetched) {
        logging::log(log_target, logging::Level::Info, "the automatic update couldn't be downloaded yet",
                     {{"error", fetched.error().display()}});
        return;
    }
    // Never a permission prompt here: the task, or a copy the user may replace.
    auto installed = update_task_exists() ? install(app, false) : install_fetched(app, *update, *fetched, false, extra);
    if (!installed)
        logging::log(log_target, logging::Level::Warn, "the automatic update didn't start", {{"error", installed.error().message}});
}

void Updater::auto_update(core_host::CoreHost& host, const QuietSources& sources, const Schedule& schedule) {
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(schedule.first_delay);
    while (true) {
        // Taken before the check, so the time the check needs counts towards the interval and
        // doesn't push the next cycle back.
        const auto cycle_start = Clock::now();
        if (m_auto_update_on) (void)check_and_notify(&host, false);
        auto interval = m_channel.nightly_channel() ? schedule.nightly_interval : schedule.stable_interval;
        // Battery state is read once per cycle and doubles the wait: with the defaults 12 hours
        // become 24, and on the nightly channel 2 hours become 4.
        if (on_battery()) interval *= 2;
        const auto deadline = cycle_start + interval;
        while (Clock::now() < deadline) {
            // The cheap tests come first; the quiet-moment test, which locks the host's state and
            // reads the sources, runs only when there is an update that may be installed.
            if (m_auto_update_on && m_install_updates_on && pending_update() && quiet_moment(host, sources, schedule))
                install_at_quiet_moment(host.app());
            const auto wake = std::min(deadline, Clock::now() + schedule.quiet_retest);
            if (!m_channel.wait_for_recheck(wake)) continue;
            // However many requests came, one new cycle, no sooner than the retest spacing after this one began.
            std::this_thread::sleep_until(cycle_start + schedule.quiet_retest);
            break;
        }
    }
}

// Starts from the defaults and overrides only what parses. An item without "=", with an unknown
// name or with a bad number is skipped and the rest still apply: "first=100,idle=5s" changes only
// the first delay.
Schedule schedule_from_environment() {
    Schedule schedule;
    const char* text = std::getenv("VELLUMTIDE_UPDATE_SCHEDULE");
    if (text == nullptr) return schedule;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::uint64_t ms = 0;
        const std::string_view value = item.substr(eq + 1);
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The number must fill the whole value, so trailing characters, an empty value, a minus
        // sign or an overflow rejects the item.
        if (ec != std::errc() || end != value.data() + value.size()) continue;
        const std::string_view name = item.substr(0, eq);
        // Capped at 2^40 ms, about 34.8 years. A larger value could turn negative in the signed
        // type or overflow when added to a clock time in nanoseconds.
        const std::chrono::milliseconds time{static_cast<std::int64_t>(std::min<std::uint64_t>(ms, 1ull << 40))};
        if (name == "first") schedule.first_delay = time;
        if (name == "retest") schedule.quiet_retest = time;
        if (name == "idle") schedule.idle_threshold = time;
    }
    return schedule;
}

void Updater::set_auto_flags(bool auto_update, bool install_updates) {
    m_auto_update_on = auto_update;
    m_install_updates_on = install_updates;
}

// The namespace has to be written out, because inside the class the plain name finds this member
// and hides the free function.
void Updater::set_channel(bool nightly) { updater::set_channel(m_channel, nightly); }

void Updater::start_update_checks(core_host::CoreHost& host, QuietSources sources, Schedule schedule) {
    // The shared pointer in the capture keeps this updater alive for as long as the thread runs,
    // so the updater must already be held by a shared_ptr. The host is captured by reference and
    // has to outlive the thread.
    auto started = threads::spawn_named("updates", [self = shared_from_this(), &host, sources = std::move(sources),
                                                    schedule] { self->auto_update(host, sources, schedule); });
    if (!started)
        logging::log(log_target, logging::Level::Warn, "won't check for updates", {{"error", started.error().message()}});
}

std::optional<std::string> Updater::download_and_install(bridge::app::AppLink& app, const Progress& progress) {
    const auto update = pending_update();
    if (!update) return std::string("There's no update to install.");
    const auto [source, extra] = source_and_arguments();
    // The callback must not be empty, since it is called without a test. A total of 0 reaches it
    // as a fraction of -1.
    auto fetched = fetch_installer(*update, updates_dir(), [&progress](std::uint64_t done, std::uint64_t total) {
        auto [text, fraction] = download_progress(done, total);
        progress(std::move(text), fraction);
    }, source.timeouts);
    if (!fetched) {
        logging::log(log_target, logging::Level::Warn, "update download failed", {{"error", fetched.error().display()}});
        return fetch_failed_text(fetched.error());
    }
    // The installer is fetched even when the task does the work, because the service reuses a
    // matching download. If the task can't be started, the same file serves the way that may ask
    // for permission.
    if (update_task_exists()) {
        auto through_task = install(app, true);
        if (through_task) return std::nullopt;
        logging::log(log_target, logging::Level::Warn, "the update task didn't start; asking for permission instead",
                     {{"error", through_task.error().message}});
    }
    return install_without_task(app, *update, *fetched, extra);
}

UpdateResult<void> Updater::install(bridge::app::AppLink& app, bool activate_after) {
    const auto update = pending_update();
    if (!update) return std::unexpected(UpdateError::install("no update"));
    const auto exe = running_executable();
    if (!exe) return std::unexpected(UpdateError::install("the program's own path is unknown"));
    const std::string path = exe->string();
    // Path and version are checked before anything is started, so a refusal here leaves no waiter
    // behind and the program running.
    if (path.find('\'') != std::string::npos || path.find('\n') != std::string::npos)
        return std::unexpected(UpdateError::install("unusual install path"));
    if (!usual_version(update->version)) return std::unexpected(UpdateError::install("unusual version"));
    std::vector<std::string> arguments = restart_arguments_for(activate_after);
    {
        std::lock_guard lock(m_source_mutex);
        arguments.insert(arguments.end(), m_restart_arguments.begin(), m_restart_arguments.end());
    }
    // The waiter starts before the task, so that something is already there to bring the program
    // back once the task is under way. It is given this process's id, the version expected and the
    // restart arguments.
    const auto waiter = start_update_waiter(static_cast<int>(::getpid()), *exe, update->version, arguments);
    if (!waiter) return std::unexpected(waiter.error());
    if (auto ran = run_update_task(); !ran) {
        // The way without the task brings the program back itself: one start, not two.
        cancel_update_waiter(*waiter);
        return ran;
    }
    logging::log(log_target, logging::Level::Info, "updating; quitting for the installer", {{"version", update->version}});
    app.request_quit();
    return {};
}

std::pair<std::string, double> download_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    // Covers an unknown total and also keeps the division below from dividing by zero. The
    // fraction is capped at 1 in case more bytes arrive than announced; 12,000,000 of 48,000,000
    // gives 0.25.
    if (!total || *total == 0) return {downloading_text(), -1.0};
    const double fraction = std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(*total));
    std::string text = i18n::tr("App", "Downloading the update · %1 of %2");
    // Searches for each marker by name, so a translation may put the two sizes in either order,
    // and a marker it leaves out is skipped.
    const auto fill = [&text](std::string_view marker, const std::string& value) {
        if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
    };
    fill("%1", megabytes(downloaded));
    fill("%2", megabytes(*total));
    return {text, fraction};
}

std::string downloading_text() { return i18n::tr("App", "Downloading the update…"); }
std::string installing_text() { return i18n::tr("App", "Installing. Vellumtide reopens by itself."); }

// There is no range check here or in setup_step_floor: a number from outside has to pass through
// setup_step_from_byte first.
std::string_view setup_step_text(SetupStep step) { return step_table[static_cast<std::size_t>(step)].text; }
double setup_step_floor(SetupStep step) { return step_table[static_cast<std::size_t>(step)].floor; }

std::optional<SetupStep> setup_step_from_byte(std::uint8_t kind) {
    // Removing is the highest step, so 0 to 5 are accepted and 6 gives none. A step added after it
    // has to take its place in this test.
    if (kind > static_cast<std::uint8_t>(SetupStep::Removing)) return std::nullopt;
    return static_cast<SetupStep>(kind);
}

double setup_progress_after(double current, SetupStep step) {
    const double floor = setup_step_floor(step);
    // NaN is tested by itself because every comparison with it is false and it would otherwise be
    // kept. A bar at 0.50 stays there for Copying (0.10) and jumps to 0.86 for Updates.
    return (std::isnan(current) || current < floor) ? floor : current;
}

std::string_view permission_refused_text(bool removing) {
    return removing ? "Uninstalling needs your permission. Nothing was changed."
                    : "Setup needs your permission to install. Nothing was changed.";
}

bool follows_updates(bool default_folder) {
    if (default_folder) return true;
    // The name is copied into a std::string because getenv needs a terminating null, which a
    // string_view doesn't promise. Only the exact value "1" switches this on.
    const char* asked = std::getenv(std::string(test_updates_variable).c_str());
    return asked != nullptr && std::string_view(asked) == "1";
}

std::optional<std::string> after_update(const fs::path& data_dir, std::string_view version, const fs::path& install_dir,
                                        const std::function<void(fs::path)>& reregister) {
    auto previous = note_running_version(data_dir, version);
    if (!previous) return std::nullopt;  // the same version, a first start ever, or an older one
    // The function and the folder are captured by value, since the thread may still be running
    // after this call has returned and its references have gone.
    threads::spawn([reregister, install_dir] { reregister(install_dir); });
    return previous;
}

}  // namespace vellumtide::desktop::updater
