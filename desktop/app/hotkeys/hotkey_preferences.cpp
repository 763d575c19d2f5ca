/*
 * Carries four hotkey texts between the settings, the page and the shared `Keys`. Settings come in
 * through `fill`, which sets the texts and configures the keys; a later change of any text
 * configures the keys again and saves.
 */
#include "hotkeys/hotkey_preferences.hpp"

#include "hotkeys/hotkey_text.hpp"
#include "qt/engine_parts.hpp"

#include <utility>

namespace vellumtide::desktop::hotkeys {

HotkeyPreferences::HotkeyPreferences(bridge::prefs::SectionSource source, QObject* parent, std::shared_ptr<Keys> keys)
    : PreferencesSection(std::move(source), parent), m_keys(std::move(keys)) {
    // Called here rather than in the base constructor, where `m_keys` is not yet set and virtual
    // calls would not reach this class.
    begin();
}

HotkeyPreferences* HotkeyPreferences::create(QQmlEngine*, QJSEngine* js) {
    const auto context = qt::part_of<const DesktopContext>(js, qt::context_part);
    // Without a context the section gets no `Keys`: texts are still held, but `configureHotkeys`
    // does nothing.
    if (!context) return new HotkeyPreferences(handedFolder(js));
    return new HotkeyPreferences(*context, nullptr, qt::part_of<Keys>(js, qml_part));
}

void HotkeyPreferences::configureHotkeys() const {
    if (!m_keys) return;
    m_keys->configure(m_photo.toStdString(), m_scan.toStdString(), m_palette.toStdString(), m_shelf.toStdString());
}

void HotkeyPreferences::fill(const settings::Settings& s) {
    setContinuityPhotoHotkey(QString::fromStdString(s.continuity_photo_hotkey));
    setContinuityScanHotkey(QString::fromStdString(s.continuity_scan_hotkey));
    setCommandPaletteHotkey(QString::fromStdString(s.command_palette_hotkey));
    setShelfHotkey(QString::fromStdString(s.shelf_hotkey));
    // Runs after all four texts are set, so the last configuration holds the complete set.
    configureHotkeys();
}

void HotkeyPreferences::write(settings::Settings& s) const {
    s.continuity_photo_hotkey = m_photo.toStdString();
    s.continuity_scan_hotkey = m_scan.toStdString();
    s.command_palette_hotkey = m_palette.toStdString();
    s.shelf_hotkey = m_shelf.toStdString();
}

void HotkeyPreferences::connectReactions() {
    for (auto signal : {&HotkeyPreferences::continuityPhotoHotkeyChanged, &HotkeyPreferences::continuityScanHotkeyChanged,
                        &HotkeyPreferences::commandPaletteHotkeyChanged, &HotkeyPreferences::shelfHotkeyChanged})
        on(signal, [this] {
            // All four texts are passed again whichever one changed.
            configureHotkeys();
            save();
        });
}

// The palette writes its hotkey itself.
void HotkeyPreferences::takeUp(const settings::Settings& s) {
    setCommandPaletteHotkey(QString::fromStdString(s.command_palette_hotkey));
}

}  // namespace vellumtide::desktop::hotkeys
