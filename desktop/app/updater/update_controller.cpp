// The updates object: the release feed's check and the pending update's download and installation, each on a
// thread of its own, answered on the GUI thread through the object's handle.

#include "updater/update_controller.hpp"

#include "bridge/app.hpp"
#include "base/app_version.hpp"
#include "base/logging.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "base/autostart.hpp"
#include "state/app_state.hpp"
#include "base/threads.hpp"
#include "updater/updater.hpp"

#include "vellumtide/windows/registry.hpp"
#include "qt/store_value.hpp"

#include <string>
#include <utility>

namespace vellumtide::desktop::updater {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

QString q(const std::string& text) { return QString::fromStdString(text); }

/// Queues `job` with the object onto its thread; false when it is gone.
template <typename Job>
bool post_to(const qt::QtThreadHandle& handle, Job job) {
    // The cast is unchecked, so `handle` must have been made from an UpdateController. The job is
    // moved along because it runs later, after this call has returned.
    return handle.post([job = std::move(job)](QObject& object) mutable {
               job(static_cast<UpdateController&>(object));
           }) == qt::QueueStatus::Posted;
}

/// Whether this is the installed copy and a release feed is set.
bool can_update_here(const Updater& updater) {
    // Without a registry folder there is no record of an installed copy to compare with, so the
    // answer is no.
    const auto folder = platform::windows::default_registry_folder();
    if (!folder) return false;
    return desktop::install::running_installed_copy(platform::windows::Registry(*folder)) && updater.feed_configured();
}

}  // namespace

// The initializers run in the members' declaration order: m_updater is filled before
// can_update_here reads it, and the parameter is already empty by then. The answer is taken once
// here; later changes come only through setCanUpdate.
UpdateController::UpdateController(std::shared_ptr<Updater> updater, QObject* parent)
    : QObject(parent),
      m_updater(std::move(updater)),
      m_can_update(can_update_here(*m_updater)),
      m_running_version(QString::fromLatin1(app_version)) {
    // Shows an update that was already pending before this object existed, without waiting for a
    // check.
    refreshUpdateVersion();
}

UpdateController::UpdateController(std::shared_ptr<Updater> updater, DesktopContext context, QObject* parent)
    : UpdateController(std::move(updater), parent) {
    m_context.emplace(std::move(context));
    const qt::QtThreadHandle handle(this);
    // The refresh is queued through the handle because it changes a property and signals QML,
    // which belongs on this object's thread and not on the one that changed the state.
    m_context->state().listen(
        state::mask_update, [handle](std::function<void()> job) { return handle.queue(std::move(job)); },
        [this] { refreshUpdateVersion(); });
}

// The object gets no parent: the QML engine takes ownership of what a singleton's factory returns.
UpdateController* UpdateController::create(QQmlEngine*, QJSEngine* js) {
    auto updater = qt::part_of<Updater>(js, qml_part);
    if (!updater) updater = std::make_shared<Updater>();
    if (const auto context = qt::part_of<const DesktopContext>(js, qt::context_part))
        return new UpdateController(std::move(updater), *context);
    return new UpdateController(std::move(updater));
}

void UpdateController::setCanUpdate(bool can) {
    qt::store(m_can_update, can, this, &UpdateController::canUpdateChanged);
}

void UpdateController::setUpdateBusy(bool busy) {
    qt::store(m_busy, busy, this, &UpdateController::updateBusyChanged);
}

void UpdateController::setUpdateProgress(double progress) {
    // NaN differs from every value, itself included, so it gets past this test even when NaN is
    // already stored; 0.5 after 0.5 returns without a signal.
    if (!(m_progress != progress)) return;
    m_progress = progress;
    Q_EMIT updateProgressChanged();
}

void UpdateController::setUpdateStatus(const QString& status) {
    qt::store(m_status, status, this, &UpdateController::updateStatusChanged);
}

void UpdateController::setVersion(const QString& version) {
    qt::store(m_running_version, version, this, &UpdateController::versionChanged);
}

void UpdateController::setUpdateVersion(const QString& version) {
    qt::store(m_version, version, this, &UpdateController::updateVersionChanged);
}

void UpdateController::refreshUpdateVersion() { setUpdateVersion(q(m_updater->pending_label())); }

void UpdateController::checkForUpdates() {
    if (m_busy) return;  // one check at a time
    setUpdateBusy(true);
    // A plain pointer goes to the thread, so the host must outlive the check; it is null without a
    // context.
    core_host::CoreHost* host = m_context ? &m_context->host : nullptr;
    // The thread shares the updater and holds a handle instead of `this`, so this object may be
    // destroyed while the check runs; the answer is then dropped.
    threads::spawn([updater = m_updater, host, handle = qt::QtThreadHandle(this)] {
        std::optional<std::string> message;
        try {
            message = updater->check_and_notify(host, true);
        } catch (...) {
            // A throw becomes a message so that the post below still happens; otherwise updateBusy
            // would stay set and block later checks and updates.
            message = check_failed_text();
        }
        std::optional<QString> text;
        if (message) text = q(*message);
        post_to(handle, [text](UpdateController& c) { c.updateCheckFinished(text); });
    });
}

void UpdateController::updateCheckFinished(const std::optional<QString>& message) {
    setUpdateBusy(false);
    // No message means nothing to tell the user; without a context the message is dropped, but
    // busy is cleared either way.
    if (message && m_context) m_context->app().toast(message->toStdString());
}

void UpdateController::installUpdate() {
    // Installing ends with the window's quit: without a context there is no window to quit.
    if (!m_context || m_context->app().quitting()) return;
    // Queued rather than called, so the QML handler that asked returns before the download's state
    // changes.
    if (!post_to(qt::QtThreadHandle(this), [](UpdateController& c) { c.beginUpdateDownload(); })) {
        logging::log(log_target, logging::Level::Warn, "can't start the update");
    }
}

void UpdateController::beginUpdateDownload() {
    // The test belongs here and not in installUpdate: two quick presses can queue two starts
    // before either has run, and the first to run sets busy and turns the second away.
    if (m_busy || !m_context) return;  // a second press while an update runs starts nothing
    setUpdateBusy(true);
    setUpdateProgress(-1);
    setUpdateStatus(q(downloading_text()));
    threads::spawn([updater = m_updater, app = &m_context->app(), handle = qt::QtThreadHandle(this)] {
        // The callback borrows the thread's handle by reference, so it must not be kept after
        // download_and_install returns. It runs off the GUI thread, which is why it posts the
        // progress instead of setting it.
        const auto failure = updater->download_and_install(*app, [&handle](std::string status, double progress) {
            post_to(handle, [s = q(status), progress](UpdateController& c) { c.updateDownloadProgress(s, progress); });
        });
        std::optional<QString> text;
        if (failure) text = q(*failure);
        post_to(handle, [text](UpdateController& c) { c.updateInstallOutcome(text); });
    });
}

void UpdateController::updateDownloadProgress(const QString& status, double progress) {
    setUpdateProgress(progress);
    setUpdateStatus(status);
}

void UpdateController::updateInstallOutcome(const std::optional<QString>& failure) {
    // Returning with m_busy still set also makes further checks and installs do nothing while the
    // installer works.
    if (!failure) {
        // The installer runs and replaces this program: the bar stays busy until then.
        setUpdateProgress(-1);
        setUpdateStatus(q(installing_text()));
        return;
    }
    // Clearing busy lets the user try again; updateVersion isn't touched here, so the pending
    // update's label stays as it was.
    setUpdateBusy(false);
    setUpdateProgress(-1);
    setUpdateStatus(QString());
    if (m_context) m_context->app().toast(failure->toStdString());
}

}  // namespace vellumtide::desktop::updater
