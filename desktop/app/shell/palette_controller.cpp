// The command palette: its open state, results and commands, over the program's context.

#include "shell/palette_controller.hpp"

#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "mirror/mirror.hpp"
#include "palette/palette_commands.hpp"
#include "palette/palette_run.hpp"
#include "palette/program_palette.hpp"
#include "shell/palette_rows.hpp"
#include "shell/program_registry.hpp"
#include "webcam/webcam.hpp"
#include "qt/appsupport.hpp"
#include "qt/store_value.hpp"

#include "shelf/shelf_controller.hpp"
#include "doctor/doctor_controller.hpp"
#include "bridge/listeners.hpp"
#include "offers/window.hpp"
#include "qt/engine_parts.hpp"
#include "qt/json_values.hpp"

#include <QQmlEngine>
#include <QMetaMethod>
#include <QPointer>
#include <QThread>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumtide::desktop::shell {

using palette::Outcome;
using palette::PaletteRun;
using palette::not_supported;
namespace {

namespace cp = command_palette;
using protocol::DeviceId;
using qt::QtThreadHandle;
using qt::part_of;
constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

using qt::store;

/// What only the user interface knows of the catalogue's sources: the palette's texts in the user's language
/// and whether the shelf is open. The copied-link and copied-number rows need features this build does not
/// have, so those sources keep answering "nothing".
class InterfaceSources : public cp::ProgramSources {
public:
    // The controller builds this object while it is itself being constructed, so the pointer is
    // only stored here and first followed when a source is asked for something.
    explicit InterfaceSources(PaletteController* controller) : m_controller(controller) {}

    // Needs no controller and no thread check, unlike the sources below that read the controller
    // or its engine.
    [[nodiscard]] std::string translate(std::string_view text) override { return i18n::tr("CommandPalette", text); }
    [[nodiscard]] bool shelf_open() override {
        // The shelf's flag is the GUI thread's; elsewhere (never in this build) it reads as closed.
        PaletteController* c = m_controller.data();
        // The null test comes first because c->thread() would follow the pointer. The thread test
        // matters because shelf() goes through app(), which may write the cached m_app.
        if (c == nullptr || QThread::currentThread() != c->thread()) return false;
        const auto* panel = c->shelf();
        return panel != nullptr && panel->shelfOpen();
    }

    [[nodiscard]] bool typing_on(const std::string& device_id) override {
        // An id that does not parse leaves phone empty, and the && chain then answers false before
        // the optional is dereferenced.
        const auto phone = DeviceId::from_str(device_id);
        const auto mirror = feature();
        return phone && mirror && mirror->keyboard_device() == *phone;
    }
    [[nodiscard]] std::vector<std::string> recent_apps(const std::string& device_id) override {
        const auto phone = DeviceId::from_str(device_id);
        const auto mirror = feature();
        if (!phone || !mirror) return {};
        return mirror->recent_apps(*phone);
    }
    [[nodiscard]] std::optional<cp::AppListState> app_list(const std::string& device_id) override {
        const auto phone = DeviceId::from_str(device_id);
        const auto mirror = feature();
        // Two kinds of "no apps yet" are kept apart. No phone, no mirror feature or no state at
        // all gives nullopt, while a state other than AppsLoaded gives a value with loaded false
        // and an empty list.
        if (!phone || !mirror) return std::nullopt;
        const auto state = mirror->apps_state(*phone);
        if (!state) return std::nullopt;
        cp::AppListState out;
        if (const auto* loaded = std::get_if<mirror::AppsLoaded>(&*state)) {
            out.loaded = true;
            for (const auto& app : loaded->apps) out.apps.push_back({app.pkg, app.label});
        }
        return out;
    }
    void refresh_apps(const std::string& device_id) override {
        const auto phone = DeviceId::from_str(device_id);
        if (const auto mirror = feature(); phone && mirror) mirror->refresh_apps(*phone);
    }
    [[nodiscard]] std::vector<cp::OfferedRow> offered_rows() override {
        return shell::palette_rows(shell::program_registry());
    }
    // Uses the same lookup by stem as runCommandPalette, so a command reported as offered here is
    // one the registry will also find when it is run.
    [[nodiscard]] bool offers(std::string_view command_stem) override {
        return shell::program_registry().palette_command(command_stem) != nullptr;
    }
    [[nodiscard]] bool webcam_active() override {
        const PaletteController* c = m_controller.data();
        if (c == nullptr || QThread::currentThread() != c->thread()) return false;
        const auto webcam = part_of<webcam::Webcam>(qmlEngine(c), webcam::qml_part);
        return webcam && webcam->active();
    }

private:
    /// The mirror windows' feature, read on the controller's thread only (through its engine).
    [[nodiscard]] std::shared_ptr<mirror::Mirror> feature() const {
        // Other threads and a destroyed controller get a null pointer, which each caller above
        // treats as having no mirror feature. A new caller must make the same check.
        PaletteController* c = m_controller.data();
        if (c == nullptr || QThread::currentThread() != c->thread()) return nullptr;
        return part_of<mirror::Mirror>(qmlEngine(c), mirror::qml_part);
    }

    // Clears itself when the controller is destroyed. The sources are handed on in a shared_ptr,
    // so nothing here guarantees that they go before the controller does.
    QPointer<PaletteController> m_controller;
};

}  // namespace

PaletteController::PaletteController(QObject* parent) : QObject(parent) { initPalette(); }

// The context must be in place before initPalette, which takes the host from it. With m_context
// still empty the palette would be set up without a host and without change notices.
PaletteController::PaletteController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    initPalette();
}

PaletteController* PaletteController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<PaletteController>(js, [js] { return qt::over_context<PaletteController>(js); });
}

// Looked up on first use and cached. A failed lookup leaves m_app null and is tried again on the
// next call, and so is a window that has since been destroyed, because QPointer drops back to
// null.
offers::Window* PaletteController::app() {
    if (!m_app) m_app = qt::singleton_as<offers::Window>(this);
    return offers::window_of(m_app.data());
}

shelf::ShelfController* PaletteController::shelf() {
    auto* window = app();
    return window != nullptr ? window->shelf() : nullptr;
}

void PaletteController::initPalette() {
    m_palette.install_sources(std::make_shared<InterfaceSources>(this), contextHost());
    // Without a host there are no notices to follow, and the open flag then changes only through
    // this controller's own methods.
    if (auto* host = contextHost())
        (void)bridge::listen(*host, state::mask_palette, QtThreadHandle(this), &refreshPalette);
}

void PaletteController::refreshPalette(PaletteController& c) {
    const auto now = c.m_palette.palette().state();
    // Must be computed before setCommandPaletteOpen below overwrites m_open. Only a change from
    // closed to open loads the empty query's rows; a notice that comes while m_open is already
    // true must not replace the rows of what the user has typed.
    const bool opened = now.open && !c.m_open;
    if (opened) c.setCommandPaletteResults(QString::fromStdString(c.m_palette.search("")));
    c.setCommandPaletteOpen(now.open);
    c.setCommandPaletteOpenMs(now.open_ms);
}

void PaletteController::openCommandPalette() {
    // The rows are set before the open flag, so whatever reacts to the flag already finds the new
    // rows.
    setCommandPaletteResults(QString::fromStdString(m_palette.open()));
    setCommandPaletteOpen(true);
    if (auto* window = app()) window->activate();
}

void PaletteController::closeCommandPalette() {
    m_palette.close();
    setCommandPaletteOpen(false);
}

void PaletteController::searchCommandPalette(const QString& query) {
    setCommandPaletteResults(QString::fromStdString(m_palette.search(query.toStdString())));
}

void PaletteController::noteCommandPaletteShown() { setCommandPaletteOpenMs(m_palette.note_shown()); }

void PaletteController::runCommandPalette(const QString& id) {
    const std::string trimmed = id.trimmed().toStdString();
    // The engine's palette is closed before the command runs, but the published flag only drops
    // after the handler returns.
    m_palette.close();
    // The handler gets this by reference and records what should be shown afterwards. If the id
    // does not parse, it stays empty and the follow-up steps below are all skipped.
    Outcome outcome;
    if (const auto command = cp::parse(trimmed)) {
        // A command no feature of this build offers says so rather than pretending it ran.
        const auto* offered = shell::program_registry().palette_command(cp::stem(*command));
        if (offered != nullptr && offered->run != nullptr)
            offered->run(PaletteRun{*this, contextHost(), m_context ? m_context->node() : nullptr, *command, outcome,
                                    contextApp()});
        else
            not_supported(contextApp(), cp::stem(*command));
    }
    setCommandPaletteOpen(false);
    // The kind of command only: the rest of an id may name a contact, a number or a file.
    const auto kind = trimmed.starts_with("action:") ? trimmed.substr(0, trimmed.find(':', 7))
                                                     : trimmed.substr(0, trimmed.find(':'));
    // An id "action:x:y" is logged as "action:x", since the search for the second colon starts at
    // index 7, just past the prefix. An id "x:y" without that prefix is logged as "x". If the
    // colon is not found, substr gets npos and keeps the whole text.
    logging::log(log_target, logging::Level::Info, "command palette ran",
                 {{"command", kind}, {"page", outcome.page ? outcome.page->toStdString() : std::string()}});

    if (outcome.doctor) {
        if (auto* checks = qt::singleton_of<doctor::DoctorController>(this)) checks->runDoctor();
    }
    auto* window = app();
    // The phone is selected before the page changes, so a page that depends on the current phone
    // opens on the right one.
    if (outcome.device && window != nullptr) window->setCurrentDevice(*outcome.device);
    // The window is brought forward only when a page was asked for; a command that only selects a
    // phone leaves it where it is.
    if (outcome.page && window != nullptr) {
        window->setCurrentPage(*outcome.page);
        window->activate();
    }
    if (outcome.handoff) {
        // The home page shown asks for the file; without one (no window) say so instead of doing nothing.
        if (isSignalConnected(QMetaMethod::fromSignal(&PaletteController::handoffFilePickerRequested)))
            Q_EMIT handoffFilePickerRequested();
        else
            not_supported(contextApp(), "document hand-off");
    }
}

void PaletteController::setCommandPaletteOpen(bool open) {
    if (store(m_open, open)) Q_EMIT commandPaletteOpenChanged();
}

// The engine returns its rows as JSON text. They are turned into a list before the comparison, so
// a difference in the text alone does not count as a change.
void PaletteController::setCommandPaletteResults(const QString& json) {
    if (store(m_results, qt::json_list(json))) Q_EMIT commandPaletteResultsChanged();
}

void PaletteController::setCommandPaletteResults(const QVariantList& rows) {
    if (store(m_results, rows)) Q_EMIT commandPaletteResultsChanged();
}

void PaletteController::setCommandPaletteOpenMs(double ms) {
    // A NaN never equals itself, so it is always stored and signalled.
    if (m_open_ms == ms) return;
    m_open_ms = ms;
    Q_EMIT commandPaletteOpenMsChanged();
}

}  // namespace vellumtide::desktop::shell
