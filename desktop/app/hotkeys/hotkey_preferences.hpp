#pragma once
// `HotkeyPreferences`: the texts of the system-wide shortcuts (continuity photo and scan, the command palette,
// the shelf), handed to the shortcuts as they change.

#include "bridge/preferences_section.hpp"

#include <QtQml/qqml.h>

#include <QString>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::hotkeys {

class Keys;

class HotkeyPreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString continuityPhotoHotkey READ continuityPhotoHotkey WRITE setContinuityPhotoHotkey NOTIFY
                   continuityPhotoHotkeyChanged)
    Q_PROPERTY(QString continuityScanHotkey READ continuityScanHotkey WRITE setContinuityScanHotkey NOTIFY
                   continuityScanHotkeyChanged)
    Q_PROPERTY(QString commandPaletteHotkey READ commandPaletteHotkey WRITE setCommandPaletteHotkey NOTIFY
                   commandPaletteHotkeyChanged)
    Q_PROPERTY(QString shelfHotkey READ shelfHotkey WRITE setShelfHotkey NOTIFY shelfHotkeyChanged)

public:
    /// The shortcuts of the data folder's settings, over no core host. Over the program's context: taking up the
    /// palette's hotkey when another part of the program writes it. Over the context, registering its keys with
    /// `keys` (none: the texts are kept, nothing is registered).
    explicit HotkeyPreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr,
                               std::shared_ptr<Keys> keys = nullptr);
    static HotkeyPreferences* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QString continuityPhotoHotkey() const { return m_photo; }
    [[nodiscard]] QString continuityScanHotkey() const { return m_scan; }
    [[nodiscard]] QString commandPaletteHotkey() const { return m_palette; }
    [[nodiscard]] QString shelfHotkey() const { return m_shelf; }

public Q_SLOTS:
    void setContinuityPhotoHotkey(QString value) {
        assign(m_photo, std::move(value), &HotkeyPreferences::continuityPhotoHotkeyChanged);
    }
    void setContinuityScanHotkey(QString value) {
        assign(m_scan, std::move(value), &HotkeyPreferences::continuityScanHotkeyChanged);
    }
    void setCommandPaletteHotkey(QString value) {
        assign(m_palette, std::move(value), &HotkeyPreferences::commandPaletteHotkeyChanged);
    }
    void setShelfHotkey(QString value) { assign(m_shelf, std::move(value), &HotkeyPreferences::shelfHotkeyChanged); }

Q_SIGNALS:
    void continuityPhotoHotkeyChanged();
    void continuityScanHotkeyChanged();
    void commandPaletteHotkeyChanged();
    void shelfHotkeyChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;
    void takeUp(const settings::Settings& record) override;
    /// Hands the four texts to the system-wide shortcuts.
    void configureHotkeys() const;

    // The shortcut texts the tray's keys register; none in a test that gives none.
    std::shared_ptr<Keys> m_keys;
    QString m_photo = QStringLiteral("Ctrl+Alt+C");
    QString m_scan = QStringLiteral("Ctrl+Alt+D");
    QString m_palette = QStringLiteral("Ctrl+Alt+Space");
    QString m_shelf = QStringLiteral("Ctrl+Alt+S");
};

}  // namespace vellumtide::desktop::hotkeys
