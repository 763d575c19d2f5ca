/*
 * Presents the setup to QML as a singleton named Setup. QML reads the properties and calls the
 * invokable actions; the values change through setters that share one template, which signals real
 * changes. showStep and showOutcome are the way back in for a running worker. The folder choice
 * sits behind its own lock, and the record is shared with the worker so that it can outlive the
 * window.
 */
#pragma once
// The setup window's state and actions: what is installed and where, the phase of a run and its progress, the
// folder the user picks, and the run itself on a worker of its own, whose reports come back queued.

#include "qt/thread_handle.hpp"
#include "setup/install_dir.hpp"
#include "setup/target.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>
#include <mutex>
#include <optional>

namespace vellumtide::desktop::appearance {
// Declared without its definition, to keep the appearance header out of this one.
class DesktopAppearanceWatcher;
}

namespace vellumtide::desktop::qt {

// ThreadGuard is built from this object and provides the qtThread handle that workers post
// through. Fields other than the locked choice are meant for the object's own thread.
class SetupObject : public QObject, public ThreadGuard {
    Q_OBJECT
    QML_NAMED_ELEMENT(Setup)
    QML_SINGLETON
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString kind READ kind NOTIFY kindChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY installedVersionChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY iconUrlChanged)
    Q_PROPERTY(QString qrUrl READ qrUrl NOTIFY qrUrlChanged)
    Q_PROPERTY(QString androidUrl READ androidUrl NOTIFY androidUrlChanged)
    Q_PROPERTY(bool desktopShortcut MEMBER m_desktopShortcut WRITE setDesktopShortcut NOTIFY desktopShortcutChanged)
    Q_PROPERTY(bool canChooseDir READ canChooseDir NOTIFY canChooseDirChanged)
    Q_PROPERTY(QString installDir READ installDir NOTIFY installDirChanged)
    Q_PROPERTY(QString dirNote READ dirNote NOTIFY dirNoteChanged)
    Q_PROPERTY(bool dirRefused READ dirRefused NOTIFY dirRefusedChanged)

public:
    /// Works on `record`'s target; over an empty record (no target) it installs nothing.
    explicit SetupObject(std::shared_ptr<setup::SetupRecord> record, QObject* parent = nullptr);
    // Defined in the source file, where the watcher is a complete type; the unique_ptr below
    // couldn't delete it from here.
    ~SetupObject() override;
    /// Over the record the engine was handed (`setup::record_part`), else over an empty one.
    static SetupObject* create(QQmlEngine* qml, QJSEngine* js);

    // Begins the run that mode calls for and returns at once; the result shows later as a change
    // of phase.
    Q_INVOKABLE void start();
    // Takes a file address as a folder dialog gives it. The result shows in installDir, dirNote
    // and dirRefused.
    Q_INVOKABLE void chooseDir(const QString& url);
    // To be called as the removal window closes: it deletes the folder the program runs from.
    Q_INVOKABLE void finish();
    // Works after an install that ended in "done"; a missing program is logged and not shown.
    Q_INVOKABLE void openApp();
    Q_INVOKABLE void openAndroidPage();

    /// A step the running installer reported: its label and the bar raised to its floor.
    void showStep(int step);
    /// The end of a run.
    void showOutcome(int kind, const QString& text, bool removing);

    [[nodiscard]] QString mode() const { return m_mode; }
    [[nodiscard]] QString phase() const { return m_phase; }
    [[nodiscard]] QString kind() const { return m_kind; }
    [[nodiscard]] QString version() const { return m_version; }
    [[nodiscard]] QString installedVersion() const { return m_installedVersion; }
    [[nodiscard]] bool dark() const { return m_dark; }
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] QString step() const { return m_step; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString iconUrl() const { return m_iconUrl; }
    [[nodiscard]] QString qrUrl() const { return m_qrUrl; }
    [[nodiscard]] QString androidUrl() const { return m_androidUrl; }
    [[nodiscard]] bool canChooseDir() const { return m_canChooseDir; }
    [[nodiscard]] QString installDir() const { return m_installDir; }
    [[nodiscard]] QString dirNote() const { return m_dirNote; }
    [[nodiscard]] bool dirRefused() const { return m_dirRefused; }

    // Each stores its value and tells of it only when it changed.
    void setMode(const QString& value) { set(m_mode, value, &SetupObject::modeChanged); }
    // The phases are "welcome", "working", "done" and "failed". start refuses to run in "working",
    // so setting that value by hand blocks it.
    void setPhase(const QString& value) { set(m_phase, value, &SetupObject::phaseChanged); }
    void setKind(const QString& value) { set(m_kind, value, &SetupObject::kindChanged); }
    void setVersion(const QString& value) { set(m_version, value, &SetupObject::versionChanged); }
    void setInstalledVersion(const QString& value) { set(m_installedVersion, value, &SetupObject::installedVersionChanged); }
    void setDark(bool value) { set(m_dark, value, &SetupObject::darkChanged); }
    void setReduceMotion(bool value) { set(m_reduceMotion, value, &SetupObject::reduceMotionChanged); }
    void setProgress(double value) { set(m_progress, value, &SetupObject::progressChanged); }
    void setStep(const QString& value) { set(m_step, value, &SetupObject::stepChanged); }
    void setMessage(const QString& value) { set(m_message, value, &SetupObject::messageChanged); }
    void setIconUrl(const QString& value) { set(m_iconUrl, value, &SetupObject::iconUrlChanged); }
    void setQrUrl(const QString& value) { set(m_qrUrl, value, &SetupObject::qrUrlChanged); }
    void setAndroidUrl(const QString& value) { set(m_androidUrl, value, &SetupObject::androidUrlChanged); }
    // The one property QML can write. start reads it once, so a change during a run has no effect
    // on that run.
    void setDesktopShortcut(bool value) { set(m_desktopShortcut, value, &SetupObject::desktopShortcutChanged); }
    void setCanChooseDir(bool value) { set(m_canChooseDir, value, &SetupObject::canChooseDirChanged); }
    void setInstallDir(const QString& value) { set(m_installDir, value, &SetupObject::installDirChanged); }
    void setDirNote(const QString& value) { set(m_dirNote, value, &SetupObject::dirNoteChanged); }
    void setDirRefused(bool value) { set(m_dirRefused, value, &SetupObject::dirRefusedChanged); }

Q_SIGNALS:
    // Emitted from set after the field is stored, so a handler reading the property sees the new
    // value.
    void modeChanged();
    void phaseChanged();
    void kindChanged();
    void versionChanged();
    void installedVersionChanged();
    void darkChanged();
    void reduceMotionChanged();
    void progressChanged();
    void stepChanged();
    void messageChanged();
    void iconUrlChanged();
    void qrUrlChanged();
    void androidUrlChanged();
    void desktopShortcutChanged();
    void canChooseDirChanged();
    void installDirChanged();
    void dirNoteChanged();
    void dirRefusedChanged();

private:
    // The field and the value must deduce the same T: a plain literal for a QString field doesn't
    // compile, hence the QStringLiteral and QString() at the calls.
    template <typename T, typename Signal>
    void set(T& field, T value, Signal signal) {
        // Stops equal values here, which keeps bindings from running again for nothing. Progress
        // is compared exactly, as a double.
        if (field == value) return;
        field = std::move(value);
        Q_EMIT(this->*signal)();
    }

    // mode is "install" or "remove". kind is "fresh", "reinstall", "update" or "older", and stays
    // empty for a removal. installedVersion is empty when no copy was found.
    QString m_mode, m_phase, m_kind, m_version, m_installedVersion;
    bool m_dark = false;
    bool m_reduceMotion = false;
    // From 0 to 1: a run starts at 0.02 and a finished one sets 1.
    double m_progress = 0;
    QString m_step, m_message, m_iconUrl, m_qrUrl, m_androidUrl;
    bool m_desktopShortcut = false;
    // True for a fresh install alone.
    bool m_canChooseDir = false;
    // The folder shown is also the one the installer is told when no other was chosen.
    QString m_installDir, m_dirNote;
    bool m_dirRefused = false;
    // Not null once constructed. The pointer is const, but the record's installed folder still
    // changes.
    const std::shared_ptr<setup::SetupRecord> m_record;
    // Guards m_chosen alone.
    std::mutex m_chosen_lock;
    // Empty means the folder in m_installDir is used as it stands. Filled by chooseDir after its
    // check, and checked again by the worker before the installer starts.
    std::optional<setup::ChosenDir> m_chosen;
    // Last: its thread ends before anything it reports into goes.
    std::unique_ptr<appearance::DesktopAppearanceWatcher> m_desktop_watcher;
};

}  // namespace vellumtide::desktop::qt
