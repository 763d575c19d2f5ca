// The Connection Doctor's object: runs the doctor on a thread of its own over the context's core host and
// publishes its rows on the GUI thread.

#include "doctor/doctor_controller.hpp"

#include "doctor/doctor.hpp"
#include "base/logging.hpp"
#include "offers/window.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/json_values.hpp"
#include "qt/thread_handle.hpp"
#include "base/threads.hpp"
#include "qt/store_value.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <utility>

namespace vellumtide::desktop::doctor {

DoctorController::DoctorController(QObject* parent) : QObject(parent) {}

DoctorController::DoctorController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
}

DoctorController* DoctorController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<DoctorController>(js, [js] { return qt::over_context<DoctorController>(js); });
}

void DoctorController::setDoctorBusy(bool busy) {
    qt::store(m_busy, busy, this, &DoctorController::doctorBusyChanged);
}

void DoctorController::setDoctorChecks(const QVariantList& checks) {
    qt::store(m_checks, checks, this, &DoctorController::doctorChecksChanged);
}

void DoctorController::runDoctor() {
    Q_EMIT doctorRequested();
    spawnDoctor(std::nullopt);
}

void DoctorController::doctorFix(const QString& fix) { spawnDoctor(fix.toStdString()); }

void DoctorController::copyRule(const QString& rule) {
    if (rule.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard != nullptr) clipboard->setText(rule);
    // The clipboard gives no result of its own: what it holds afterwards tells whether the write took.
    const bool copied = clipboard != nullptr && clipboard->text() == rule;
    logging::log("vellumtide_desktop::doctor", logging::Level::Info, "doctor rule copied",
                 {{"copied", copied ? "yes" : "no"}});
    if (auto* window = offers::window_of(qt::singleton_as<offers::Window>(this)))
        window->emitToast(QString::fromStdString(
            qt::appsupport::translate("App", copied ? "Copied to clipboard." : "Could not copy to the clipboard.")));
}

void DoctorController::spawnDoctor(std::optional<std::string> fix) {
    if (m_busy) return;  // one run at a time; a fix asked for meanwhile is dropped
    setDoctorBusy(true);
    core_host::CoreHost* host = m_context ? &m_context->host : nullptr;
    auto started = threads::spawn_named(
        "doctor", [run = m_runner ? m_runner : runner(host), fix = std::move(fix), handle = qt::QtThreadHandle(this)] {
            const QString checks = QString::fromStdString(run(fix));
            (void)handle.post(
                [checks](QObject& object) { static_cast<DoctorController&>(object).doctorFinished(checks); });
        });
    if (!started) setDoctorBusy(false);
}

void DoctorController::doctorFinished(const QString& checks_json) {
    setDoctorChecks(qt::json_list(checks_json));
    setDoctorBusy(false);
    if (std::exchange(m_again, false)) spawnDoctor(std::nullopt);
}

void DoctorController::networkChanged() {
    if (m_checks.isEmpty()) return;  // never run: nothing shown to bring up to date
    if (m_busy) {
        m_again = true;
        return;
    }
    spawnDoctor(std::nullopt);
}

}  // namespace vellumtide::desktop::doctor
