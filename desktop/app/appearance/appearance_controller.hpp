#pragma once
// `Appearance` as QML sees it: the system's light or dark choice, animations, battery saver and whether this
// program may show toasts, the wallpaper's colours and the paired phones' colour choices, which the theme reads.

#include "appearance/desktop_appearance.hpp"
#include "core_host/context.hpp"
#include "wallpaper/wallpaper_colors.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::appearance {

class AppearanceController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Appearance)
    QML_SINGLETON
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool powerSaver READ powerSaver NOTIFY powerSaverChanged)
    Q_PROPERTY(QVariantMap wallpaperColors READ wallpaperColors NOTIFY wallpaperColorsChanged)
    Q_PROPERTY(QVariantList phoneColors READ phoneColors NOTIFY phoneColorsChanged)
    Q_PROPERTY(bool toastsEnabled READ toastsEnabled NOTIFY toastsEnabledChanged)

public:
    /// An object over nothing: the system's settings, but no paired phones to follow.
    explicit AppearanceController(QObject* parent);
    /// Reads the system's settings and follows the paired phones from now on.
    explicit AppearanceController(DesktopContext context, QObject* parent = nullptr);
    static AppearanceController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool systemDark() const { return m_system_dark; }
    [[nodiscard]] bool reduceMotion() const { return m_reduce_motion; }
    [[nodiscard]] bool powerSaver() const { return m_power_saver; }
    /// The wallpaper's colour scheme; empty until known.
    [[nodiscard]] QVariantMap wallpaperColors() const { return m_wallpaper_colors; }
    /// The paired phones' colour choices, one map each; empty when none.
    [[nodiscard]] QVariantList phoneColors() const { return m_phone_colors; }
    [[nodiscard]] bool toastsEnabled() const { return m_toasts_enabled; }

    // Setters for the readers that feed these values; each signals only a real change.
    void setSystemDark(bool dark);
    void setReduceMotion(bool reduce);
    void setPowerSaver(bool on);
    void setWallpaperColors(const QString& json);
    void setWallpaperColors(const QVariantMap& colors);
    void setPhoneColors(const QString& json);
    void setPhoneColors(const QVariantList& colors);
    void setToastsEnabled(bool enabled);
    /// What the desktop says now, shown over the stand-in's values; GUI thread.
    void setDesktopAppearance(const DesktopAppearance& desktop);

    /// Re-reads the system's light or dark choice, animations and battery saver, and the wallpaper's colours: the
    /// desktop's own settings where it answers, the stand-in's for what it leaves unanswered.
    Q_INVOKABLE void refreshSystemAppearance();
    /// Re-reads whether the system lets this program show toasts, and the battery saver.
    Q_INVOKABLE void refreshToastsEnabled();
    /// Stores the wallpaper's colours when `generation` is still the newest reader's.
    void publishWallpaperColors(std::uint64_t generation, const QString& json);

Q_SIGNALS:
    void systemDarkChanged();
    void reduceMotionChanged();
    void powerSaverChanged();
    void wallpaperColorsChanged();
    void phoneColorsChanged();
    void toastsEnabledChanged();

private:
    void refreshPowerAndToasts();
    /// Reads the wallpaper's colours on a thread of its own, the desktop's accent as the fallback seed.
    void readWallpaperColors();
    /// Shows the desktop's values over the stand-in's.
    void showAppearance();
    void refreshPhoneColors();

    std::optional<DesktopContext> m_context;
    bool m_system_dark = false;
    bool m_reduce_motion = false;
    bool m_power_saver = false;
    QVariantMap m_wallpaper_colors;
    QVariantList m_phone_colors;
    bool m_toasts_enabled = true;
    // The stand-in's values, read on each refresh, and the desktop's, which win where it gave one.
    DesktopAppearance m_stand_in;
    DesktopAppearance m_desktop;
    std::unique_ptr<DesktopAppearanceWatcher> m_desktop_watcher;
    /// Only the newest wallpaper reader may publish; its threads hold this object's count, not the object.
    std::shared_ptr<std::atomic<std::uint64_t>> m_wallpaper_generation =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // Keeps the last picture's seed between readings; shared with the reading thread.
    std::shared_ptr<wallpaper::ColorReader> m_wallpaper_reader = std::make_shared<wallpaper::ColorReader>();
};

}  // namespace vellumtide::desktop::appearance
