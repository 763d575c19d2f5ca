#pragma once
// `Doctor` as QML sees it: the Connection Doctor's last rows, whether a run goes on, the run and the fixes the
// doctor sheet offers, and the run again after this PC's network changed. One run at a time, on a thread of
// its own; its rows come back on the GUI thread.

#include "core_host/context.hpp"
#include "doctor/doctor.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>
#include <utility>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::doctor {

class DoctorController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Doctor)
    QML_SINGLETON
    Q_PROPERTY(bool doctorBusy READ doctorBusy NOTIFY doctorBusyChanged)
    Q_PROPERTY(QVariantList doctorChecks READ doctorChecks NOTIFY doctorChecksChanged)

public:
    /// A doctor over nothing: its runs look at this PC's adapters only, and a reconnect does nothing.
    explicit DoctorController(QObject* parent);
    explicit DoctorController(DesktopContext context, QObject* parent = nullptr);
    static DoctorController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool doctorBusy() const { return m_busy; }
    /// The last run's checks, one map each.
    [[nodiscard]] QVariantList doctorChecks() const { return m_checks; }
    void setDoctorBusy(bool busy);
    // The rows shown until the next run; a fix goes by its name to the doctor, which knows its own.
    void setDoctorChecks(const QVariantList& checks);

    /// Asks for the doctor's sheet, and runs the checks unless a run goes on.
    Q_INVOKABLE void runDoctor();
    /// Applies the fix `fix` names, then runs the checks; dropped while a run goes on.
    Q_INVOKABLE void doctorFix(const QString& fix);
    /// Puts a row's rule (the commands that mend it) on the clipboard, and says whether that took.
    Q_INVOKABLE void copyRule(const QString& rule);

    /// A run's rows (a JSON array) are in; a network change that came meanwhile starts the next run.
    void doctorFinished(const QString& checks_json);
    /// After a change of this PC's network: the rows, once shown, are worked out again.
    void networkChanged();
    /// What the next runs run instead of the doctor over the context's host (none: that doctor again).
    void setRunner(Runner runner) { m_runner = std::move(runner); }

Q_SIGNALS:
    void doctorBusyChanged();
    void doctorChecksChanged();
    /// The doctor's sheet is to open.
    void doctorRequested();

private:
    void spawnDoctor(std::optional<std::string> fix);

    std::optional<DesktopContext> m_context;
    Runner m_runner;
    bool m_busy = false;
    bool m_again = false;  // a network change came during a run
    QVariantList m_checks;
};

}  // namespace vellumtide::desktop::doctor
