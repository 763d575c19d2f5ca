#pragma once
// Qt start-up support for the program entry: the Qt message log, the UI check's message handler, fonts, the
// application icon, translators and the translation lookup. Header without Qt types except the engine.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class QQmlApplicationEngine;

namespace vellumtide::desktop::qt::appsupport {

inline constexpr std::string_view qml_log_file_name = "qml.log";
inline constexpr int expected_font_count = 4;

/// Appends every Qt or QML message except debug ones to "qml.log" in `log_folder` (made when missing), one
/// line each: UTC time, the type number in brackets, the text, and the source file and line in parentheses.
/// Nothing is written while the folder text is empty. Called once, before the application exists.
void install_qml_log_handler(std::string log_folder);
/// The UI check's handler: every message to standard error as "[type] text (file:line)", counting the
/// warnings and errors from the program's own QML (files under "qrc:/").
void install_ui_check_handler();
[[nodiscard]] int ui_check_warning_count();

void set_quit_on_last_window_closed(bool quit);
/// Adds the ".ttf" resources under ":/fonts" to the font database; how many were added.
[[nodiscard]] int load_fonts();
/// Adds a size × size RGBA image to the application icon; `apply_app_icon` sets it as the window icon.
void set_app_icon(std::uint32_t size, std::span<const std::uint8_t> rgba);
void apply_app_icon();
/// Keeps a weak reference to the engine.
void remember_engine(QQmlApplicationEngine* engine);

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
