#pragma once
// Qt start-up support for the program entry: the Qt message log, the UI check's message handler, fonts, the
// application icon, translators and the translation lookup. Header without Qt types except the engine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;
class QQmlEngine;

namespace vellumtide::desktop::qt::appsupport {

inline constexpr std::string_view qml_log_file_name = "qml.log";
inline constexpr std::string_view qml_previous_log_file_name = "qml.1.log";
inline constexpr int expected_font_count = 4;

/// The Qt settings that must precede the application object: an alpha channel for every Qt Quick window,
/// the basic render loop (the scene graph renders on the GUI thread), no probe of threaded GL, no redirection
/// surface and a 512 KiB JavaScript stack. It writes the environment, so it runs before the program starts any
/// thread.
void prepare_qt_environment();
/// Qt's messages go to this handler while it lives; at its end the handler it replaced is back. Qt calls a plain
/// function, which reaches the newest live handler through the one pointer this needs in the process.
class MessageHandler {
public:
    class Sink;
    explicit MessageHandler(std::unique_ptr<Sink> sink);
    ~MessageHandler();
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    /// The warnings and errors from the program's own QML it counted (the UI check's handler counts them).
    [[nodiscard]] int warnings() const;

private:
    std::unique_ptr<Sink> m_sink;
};

/// Appends every Qt or QML message except debug ones to "qml.log" in `log_folder` (made when missing), one
/// line each: UTC time to the second, the type number in brackets, the text, and the source file and line in
/// parentheses. Before a line would take the file past the program log's limit it is moved to "qml.1.log"
/// (replacing that one). One place (source file and line) writes at most five warnings or errors a minute, then one
/// line saying that more are left out. Nothing is written while the folder text is empty. Made before the
/// application exists, kept until after it is gone.
[[nodiscard]] std::unique_ptr<MessageHandler> install_qml_log_handler(std::string log_folder);
/// The UI check's handler: every message but debug ones to standard error as "[type] text (file:line)",
/// counting the warnings and errors from the program's own QML (a file under "qrc:/" or a text naming one).
[[nodiscard]] std::unique_ptr<MessageHandler> install_ui_check_handler();
void set_quit_on_last_window_closed(bool quit);
/// Reads the system's font configuration and font caches into fontconfig's process-wide state, which Qt's
/// font database takes over instead of reading them on the GUI thread. Any thread, any time, also with the
/// application object.
void read_font_configuration();
/// Adds the font files (".ttf", ".woff", ".woff2") under ":/fonts" to the font database; how many were added.
[[nodiscard]] int load_fonts();
/// Opens the plugins of the Qt modules the main window imports (`modules`, import paths such as "QtQuick/Shapes")
/// from Qt's QML folder, kept open for the run; how many opened. The QML loader's thread then finds them open
/// rather than opening them while the OpenGL driver loads, whose loading holds the dynamic loader's lock. On the
/// GUI thread, with the application object.
int open_qml_plugins(std::span<const std::string_view> modules);
/// Makes the GUI thread's animation timers, which the first animation or QML timer would make: their thread-local
/// destructors are registered under the dynamic loader's lock. Before the OpenGL driver's loading, which holds it.
void make_animation_timer();
/// Adds a size × size RGBA image to the application icon; `apply_app_icon` sets it as the window icon.
void set_app_icon(std::uint32_t size, std::span<const std::uint8_t> rgba);
void apply_app_icon();
/// Keeps a weak reference to the engine and adds it, once, to the engines retranslated on a language change. The
/// engines, the icon and the catalogues are kept by the application object and go with it.
void remember_engine(QQmlEngine* engine);
/// `remember_engine` for a window's engine; nothing for null.
void remember_window_engine(QQmlEngine* engine);

/// How long `after_first_frame` waits for a frame of a shown window that is never drawn.
inline constexpr std::chrono::seconds first_frame_limit{5};
/// Runs `job` once on the GUI thread, in the event loop's turn after the first frame of a Qt Quick window shown
/// now (the main window), or after `first_frame_limit` when none is drawn by then; without a shown window (a start
/// in the tray) once the event loop runs. For start-up work the window need not wait for. On the GUI thread.
void after_first_frame(std::function<void()> job);

/// What a drag out of the program carries: the file at `path` (its URL, and for a picture the image) when it
/// exists, else `text`; null when there is nothing to carry.
[[nodiscard]] std::unique_ptr<QMimeData> drag_data(std::string_view path, std::string_view text);
/// Drags `drag_data` out, offering copy, and waits for the end: true when it was dropped.
[[nodiscard]] bool start_drag(std::string_view path, std::string_view text);
/// Puts `files` on the clipboard as a file list (their URLs, and the copy list file managers paste). Any thread: the
/// clipboard is written on the GUI thread's next turn.
void copy_files(std::vector<std::filesystem::path> files);
/// Gives memory back: the stored video pictures of the remembered engine's frame store when no video view exists,
/// Qt's pixmap cache, the engine's garbage and component cache, the C heap's free pages, then the process's
/// working set (its clean file pages, paged out). True when the working-set trim was made.
bool trim_working_set();
/// `trim_working_set` in two halves: what only the GUI thread may release (the frames, the pixmap cache, the
/// engine's garbage and component cache), and the C heap's free pages and the working set, from any thread.
void release_gui_caches();
bool trim_heap();
/// The C heap's free pages handed back, and nothing paged out: for while a window is shown. Any thread.
void return_free_heap();

/// Makes `language` (the system's for an empty one) the default locale, replaces the installed Qt and
/// application catalogues ("vellumtide_<locale>.qm" in `folder`) and has the QML engine retranslate. True when
/// the application catalogue was installed.
[[nodiscard]] bool install_translators(std::string_view folder, std::string_view language);
/// The translation of `text` under `context`, or the text itself.
[[nodiscard]] std::string translate(std::string_view context, std::string_view text);

}  // namespace vellumtide::desktop::qt::appsupport

namespace vellumtide::desktop::i18n {

/// `text` looked up under the feature's context; the source text when no catalogue has it. Any thread.
[[nodiscard]] std::string tr(std::string_view context, std::string_view text);
/// Installs the catalogues of `language` from the executable's folder (a code outside the table follows the
/// system's language); DEBUG "translator" {language, dir, installed}. On the GUI thread.
void install(std::string_view language);

}  // namespace vellumtide::desktop::i18n
