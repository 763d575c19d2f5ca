#pragma once
// `Commands` as QML sees it: the command palette overlay is shown while `commandPaletteOpen` holds; the
// catalogue, its ranking and the results are the palette engine's; the command an entry's id names is carried
// out by the handler the feature offering it registered, and the page, phone, checks or file it asks for after
// are shown here.

#include "core_host/context.hpp"
#include "palette/program_palette.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::offers {
class Window;
}
namespace vellumtide::desktop::shelf {
class ShelfController;
}

namespace vellumtide::desktop::shell {

class PaletteController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Commands)
    QML_SINGLETON
    Q_PROPERTY(bool commandPaletteOpen READ commandPaletteOpen NOTIFY commandPaletteOpenChanged)
    Q_PROPERTY(QVariantList commandPaletteResults READ commandPaletteResults
                   NOTIFY commandPaletteResultsChanged)
    Q_PROPERTY(double commandPaletteOpenMs READ commandPaletteOpenMs NOTIFY commandPaletteOpenMsChanged)

public:
    /// A palette over nothing: the engine's rows without phones, and commands that need the core do nothing.
    explicit PaletteController(QObject* parent);
    explicit PaletteController(DesktopContext context, QObject* parent = nullptr);
    static PaletteController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool commandPaletteOpen() const { return m_open; }
    /// The ranked rows for the current query, one map each; empty when none.
    [[nodiscard]] QVariantList commandPaletteResults() const { return m_results; }
    /// Milliseconds from the last opening until the overlay reported itself shown; 0 before the first.
    [[nodiscard]] double commandPaletteOpenMs() const { return m_open_ms; }

    /// Builds the rows of the empty query, opens the overlay and brings the main window forward.
    Q_INVOKABLE void openCommandPalette();
    /// Drops the palette's entries and closes the overlay.
    Q_INVOKABLE void closeCommandPalette();
    Q_INVOKABLE void searchCommandPalette(const QString& query);
    /// Closes the palette and carries out the command `id` names; an id it does not know only closes it.
    Q_INVOKABLE void runCommandPalette(const QString& id);
    /// Measures how long the palette took to appear since it was opened, and publishes it.
    Q_INVOKABLE void noteCommandPaletteShown();

    void setCommandPaletteOpen(bool open);
    void setCommandPaletteResults(const QString& json);
    void setCommandPaletteResults(const QVariantList& rows);
    void setCommandPaletteOpenMs(double ms);
    /// On the palette's change notice: follows the engine's open flag and timing; a palette opened elsewhere
    /// gets the rows of the empty query.
    static void refreshPalette(PaletteController& controller);
    /// The palette this controller shows and runs; the home page names its phone here.
    [[nodiscard]] command_palette::ProgramPalette& programPalette() { return m_palette; }

    /// The window whose page, phone and activation the commands change: the engine's `AppController`; none
    /// outside an engine.
    [[nodiscard]] offers::Window* app();
    /// The shelf the palette toggles and reads: the window controller's; none outside an engine.
    [[nodiscard]] shelf::ShelfController* shelf();

Q_SIGNALS:
    void commandPaletteOpenChanged();
    void commandPaletteResultsChanged();
    void commandPaletteOpenMsChanged();
    /// The user asked to hand a document off to the selected phone: QML asks for the file.
    void handoffFilePickerRequested();

private:
    /// Installs this palette's interface sources and follows the engine's change notices.
    void initPalette();
    /// The context's core host; none for a palette over nothing.
    [[nodiscard]] core_host::CoreHost* contextHost() const { return m_context ? &m_context->host : nullptr; }
    [[nodiscard]] bridge::app::AppLink* contextApp() const { return m_context ? &m_context->app() : nullptr; }

    std::optional<DesktopContext> m_context;
    command_palette::ProgramPalette m_palette;
    bool m_open = false;
    QVariantList m_results;
    double m_open_ms = 0;
    QPointer<QObject> m_app;  // the window, as `offers::window_of` reads it
};

}  // namespace vellumtide::desktop::shell
