/*
 * Fills the window's first state from the registry entry and the record's target, then drives one
 * run at a time. The constructor settles mode, kind and folder. chooseDir stores a checked folder
 * in m_chosen, and start copies it with the other choices into a job. A worker thread runs that
 * job and posts showStep and showOutcome back to the object, so the shown state changes on the
 * object's own thread. The record carries the installed folder from the worker to openApp.
 */
#include "setup/qt/setup_object.hpp"

#include "base/app_version.hpp"
#include "appearance/desktop_appearance.hpp"
#include "base/i18n.hpp"
#include "qt/appsupport.hpp"
#include "base/logging.hpp"
#include "base/mark.hpp"
#include "pairing/qr_path.hpp"
#include "qt/engine_parts.hpp"
#include "setup/package.hpp"
#include "setup/target.hpp"
#include "setup/worker.hpp"
#include "base/autostart.hpp"
#include "base/threads.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"


#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

#include <cmath>

namespace vellumtide::desktop::qt {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::windows;

// The target that the log lines written here carry.
constexpr std::string_view log_target = "vellumtide_desktop::setup";
/// The catalogues' context of the setup's own sentences.
constexpr std::string_view context = "Setup";
// Feeds both the link and the QR code, so the two lead to the same page.
constexpr const char* android_page = "https://github.com/wrenfold/vellumtide/releases/latest";

// Takes the path's bytes as UTF-8, which is what fromStdString expects.
QString text_of(const fs::path& path) { return QString::fromStdString(path.string()); }

// Gives the mark as a PNG data address, or an empty string when encoding fails.
QString icon_url() {
    const auto pixels = mark::drawn(192);
    // The image borrows the pixels without copying them, so they must live until the save below. A
    // row is 192 pixels of 4 bytes, 768 bytes.
    const QImage image(pixels.data(), 192, 192, 192 * 4, QImage::Format_RGBA8888);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Wraps the code's path in an SVG with a white margin of two units on each side. A width of 25
// gives a span of 29, so the view box runs from -2 to 27. Text that can't be rendered gives an
// empty address.
QString qr_url(std::string_view text) {
    const auto qr = qr::render_path(text);
    if (!qr) return {};
    const std::string span = std::to_string(qr->width + 4);
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-2 -2 " + span + " " + span +
                            "\" shape-rendering=\"crispEdges\"><rect x=\"-2\" y=\"-2\" width=\"" + span + "\" height=\"" +
                            span + "\" fill=\"#FFFFFF\"/><path d=\"" + qr->path + "\" fill=\"#2C1600\"/></svg>";
    // "#" would end the address: the colours' hashes are written escaped.
    return QStringLiteral("data:image/svg+xml;utf8,") + QString::fromStdString(svg).replace(QLatin1Char('#'), QStringLiteral("%23"));
}

/// A sentence of the setup in the user's language.
QString shown_text(std::string_view text) { return QString::fromStdString(i18n::tr(context, text)); }

// Uses lstat, so a symbolic link counts as no regular file even when it leads to one. No path and
// a missing file give false too.
bool regular_file(const std::optional<fs::path>& path) {
    struct stat st {};
    return path && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A null record is replaced by an empty one, so the methods can use m_record without a check. The
// fields are assigned directly, without change signals, since nothing can be connected to the
// object yet.
SetupObject::SetupObject(std::shared_ptr<setup::SetupRecord> record, QObject* parent)
    : QObject(parent), ThreadGuard(this), m_record(record ? std::move(record) : std::make_shared<setup::SetupRecord>()) {
    // Without a registry folder or an entry in it, installed stays empty and the window treats the
    // setup as a fresh one.
    const auto registry_folder = pw::default_registry_folder();
    std::optional<setup::InstalledApp> installed;
    if (registry_folder) installed = setup::installed_app(pw::Registry(*registry_folder));
    m_version = QString::fromLatin1(app_version);
    m_installedVersion = installed ? QString::fromStdString(installed->version) : QString();
    // Dark mode and animations as the program's own window shows them: the desktop's, over the stand-in's.
    const auto stand_in = appearance::stand_in_appearance();
    const auto shown = appearance::shown_appearance({}, stand_in);
    m_dark = shown.dark;
    m_reduceMotion = shown.reduce_motion;
    // The callback posts through a handle instead of touching the object, because the fields
    // belong to the object's thread.
    m_desktop_watcher = appearance::DesktopAppearanceWatcher::start(
        [handle = QtThreadHandle(this), stand_in](const appearance::DesktopAppearance& desktop) {
            (void)handle.post([now = appearance::shown_appearance(desktop, stand_in)](QObject& object) {
                auto& self = static_cast<SetupObject&>(object);
                self.setDark(now.dark);
                self.setReduceMotion(now.reduce_motion);
            });
        });
    m_phase = QStringLiteral("welcome");
    m_iconUrl = icon_url();
    m_androidUrl = QString::fromLatin1(android_page);
    m_qrUrl = qr_url(android_page);
    const auto& target = m_record->target();
    // A removal needs none of the install choices: the kind and the shown folder stay empty and
    // choosing a folder stays off.
    if (target && target->remove) {
        m_record->set_installed_dir(target->path);
        m_mode = QStringLiteral("remove");
        return;
    }
    if (!installed) {
        m_kind = QStringLiteral("fresh");
        m_desktopShortcut = true;
        m_installDir = text_of(setup::default_install_dir(setup::process_env()));
        m_canChooseDir = true;
    } else {
        // Compares this program with the installed copy: 2.1 over 2.0 is "update", 2.0 over 2.1 is
        // "older". Versions that can't be compared count as "reinstall".
        const auto order = updater::compare_versions(app_version, installed->version);
        m_kind = !order || *order == std::strong_ordering::equal ? QStringLiteral("reinstall")
                 : *order == std::strong_ordering::greater       ? QStringLiteral("update")
                                                                 : QStringLiteral("older");
        // Over an installed copy the choice starts from what is there, so a shortcut the user
        // deleted isn't ticked again.
        m_desktopShortcut = regular_file(setup::package::desktop_shortcut_path());
        m_installDir = text_of(installed->folder);
        // The installed copy is replaced where it stands; chooseDir returns early on this flag.
        m_canChooseDir = false;
    }
    m_mode = QStringLiteral("install");
}

SetupObject::~SetupObject() = default;

// The QML engine takes ownership of the singleton returned here, so it gets no parent.
SetupObject* SetupObject::create(QQmlEngine*, QJSEngine* js) {
    return new SetupObject(part_of<setup::SetupRecord>(js, setup::record_part));
}

// Does nothing while a run is going, so a second click can't start another installer. From
// "failed" or "welcome" it may run again, which is why the message and the bar are reset first.
void SetupObject::start() {
    const auto& target = m_record->target();
    if (m_phase == QStringLiteral("working") || !target) return;
    set(m_phase, QStringLiteral("working"), &SetupObject::phaseChanged);
    set(m_message, QString(), &SetupObject::messageChanged);
    set(m_progress, 0.02, &SetupObject::progressChanged);
    set(m_step, shown_text("Waiting for permission"), &SetupObject::stepChanged);
    // The job is a snapshot taken on the object's thread; what the user changes afterwards doesn't
    // reach the running worker.
    setup::SetupJob job{.remove = target->remove, .target = target->path, .chosen = {}, .desktop_shortcut = m_desktopShortcut,
                        .install_dir = fs::path(m_installDir.toStdString())};
    {
        std::lock_guard lock(m_chosen_lock);
        job.chosen = m_chosen;
    }
    setup::WorkerEnv env;
    env.translate = [](std::string_view text) { return i18n::tr(context, text); };
    // Stays an empty path when the program's own file can't be found.
    env.installer_program = running_executable().value_or(fs::path());
    // Set for a removal alone, so an install carries no folder to delete.
    if (job.remove) env.data_folder = setup::removable_data_folder(setup::process_env());
    // The worker owns its job and environment and shares the record, so none of them depends on
    // the window staying open. It reaches the object through the handle alone.
    threads::spawn([job = std::move(job), env = std::move(env), handle = qtThread(), record = m_record] {
        const auto outcome = setup::run(job, env, [&handle](setup::SetupStep step) {
            (void)handle.post([step](QObject& self) { static_cast<SetupObject&>(self).showStep(static_cast<int>(step)); });
        });
        // The folder is read back from the registry after an install, not taken from the job. It
        // must be in the record before the outcome is posted, since openApp may be used as soon as
        // the phase is "done".
        if (outcome.kind == setup::SetupOutcome::Kind::Done && !job.remove) {
            const auto registry_folder = pw::default_registry_folder();
            const auto installed =
                registry_folder ? setup::installed_app(pw::Registry(*registry_folder)) : std::nullopt;
            record->set_installed_dir(installed ? std::optional(installed->folder) : std::nullopt);
        }
        // A leftover data folder goes to the log; the removal still counts as done.
        if (!outcome.warning.empty())
            logging::log(log_target, logging::Level::Warn, "can't remove all of Vellumtide's data",
                         {{"error", outcome.warning}});
        (void)handle.post([kind = static_cast<int>(outcome.kind), text = QString::fromStdString(outcome.text),
                           removing = job.remove](QObject& self) {
            static_cast<SetupObject&>(self).showOutcome(kind, text, removing);
        });
    });
}

// The step crosses over as a number, so both enumerations must give a step the same one. The range
// is checked before narrowing: 257 would otherwise become 1 and pass for a different step.
void SetupObject::showStep(int step) {
    // Any number outside the six counts as closing.
    const auto shown = updater::setup_step_from_byte(step >= 0 && step < 256 ? static_cast<std::uint8_t>(step) : 0)
                           .value_or(updater::SetupStep::Closing);
    set(m_step, shown_text(updater::setup_step_text(shown)), &SetupObject::stepChanged);
    set(m_progress, updater::setup_progress_after(m_progress, shown), &SetupObject::progressChanged);
}

// Runs on the object's thread, posted by the worker after its last step.
void SetupObject::showOutcome(int kind, const QString& text, bool removing) {
    switch (static_cast<setup::SetupOutcome::Kind>(kind)) {
    case setup::SetupOutcome::Kind::Done:
        set(m_progress, 1.0, &SetupObject::progressChanged);
        set(m_phase, QStringLiteral("done"), &SetupObject::phaseChanged);
        break;
    // Refusing permission is no failure: the window returns to the start page with a note, and
    // start can be called again.
    case setup::SetupOutcome::Kind::Declined:
        set(m_phase, QStringLiteral("welcome"), &SetupObject::phaseChanged);
        set(m_message, shown_text(updater::permission_refused_text(removing)), &SetupObject::messageChanged);
        break;
    // The text is shown as it arrives, with no translation here.
    case setup::SetupOutcome::Kind::Failed:
        logging::log(log_target, logging::Level::Warn, "setup failed", {{"reason", text.toStdString()}});
        set(m_phase, QStringLiteral("failed"), &SetupObject::phaseChanged);
        set(m_message, text, &SetupObject::messageChanged);
        break;
    }
}

// Ignored when the folder is fixed by an installed copy or the address isn't a local file.
void SetupObject::chooseDir(const QString& url) {
    const QUrl picked(url);
    if (!m_canChooseDir || !picked.isLocalFile()) return;
    const fs::path folder = picked.toLocalFile().toStdString();
    const fs::path fallback = setup::default_install_dir(setup::process_env());
    // Compares the folder the install would end up in, not the one picked. Landing on the default
    // drops an earlier pick, so the job goes without a chosen folder and passes the shown one.
    if (setup::same_folder(setup::install_dir_for(folder), fallback)) {
        set(m_installDir, text_of(fallback), &SetupObject::installDirChanged);
        set(m_dirNote, QString(), &SetupObject::dirNoteChanged);
        set(m_dirRefused, false, &SetupObject::dirRefusedChanged);
        std::lock_guard lock(m_chosen_lock);
        m_chosen.reset();
        return;
    }
    auto checked = setup::check_install_dir(folder, [](std::string_view text) { return i18n::tr(context, text); });
    // Only the note and the flag change: the shown folder and an earlier accepted pick stay as
    // they were.
    if (const auto* refused = std::get_if<std::string>(&checked)) {
        set(m_dirRefused, true, &SetupObject::dirRefusedChanged);
        set(m_dirNote, QString::fromStdString(*refused), &SetupObject::dirNoteChanged);
        return;
    }
    const auto chosen = std::get<setup::ChosenDir>(checked);
    set(m_installDir, text_of(chosen.install_dir), &SetupObject::installDirChanged);
    set(m_dirRefused, false, &SetupObject::dirRefusedChanged);
    set(m_dirNote, chosen.admin_only ? QString() : shown_text("Updates here will ask for your permission each time."),
        &SetupObject::dirNoteChanged);
    std::lock_guard lock(m_chosen_lock);
    m_chosen = chosen;
}

// Deletes the uninstaller's temporary copy, and acts in a removal alone.
void SetupObject::finish() {
    const auto& target = m_record->target();
    const auto exe = running_executable();
    if (!target || !target->remove || !exe) return;
    // The removal window runs from a copy in the temporary folder: it goes with the window. A running program's
    // file may be unlinked here.
    std::error_code ec;
    // For /tmp/Vellumtide-uninstall-7/app the copy is /tmp/Vellumtide-uninstall-7. It must lie
    // directly in the temporary folder and carry the prefix; without both tests a program started
    // elsewhere would delete its own folder.
    const fs::path copy = exe->parent_path();
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec || copy.parent_path() != temp || !copy.filename().string().starts_with("Vellumtide-uninstall-")) return;
    fs::remove_all(copy, ec);
}

// Needs the folder that a finished install or the removal target put in the record; without one it
// does nothing.
void SetupObject::openApp() {
    const auto folder = m_record->installed_dir();
    if (!folder) return;
    const fs::path program = *folder / setup::program_file_name;
    if (!regular_file(program)) {
        logging::log(log_target, logging::Level::Warn, "can't open Vellumtide", {{"error", program.string() + " is missing"}});
        return;
    }
    // Started detached, so the program goes on after the setup window closes.
    if (!QProcess::startDetached(text_of(program), {}))
        logging::log(log_target, logging::Level::Warn, "can't open Vellumtide", {{"error", "the program didn't start"}});
}

void SetupObject::openAndroidPage() { (void)QDesktopServices::openUrl(QUrl(m_androidUrl)); }

}  // namespace vellumtide::desktop::qt
