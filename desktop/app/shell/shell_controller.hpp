#pragma once
// `Shell` as QML sees it: what the program's windows take from the desktop around them: the primary screen's
// work area, the folders they open, and the dot of a phone's laser pointer drawn over the screen.

#include "core_host/context.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QString>
#include <QVariantMap>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::shell {

class ShellController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON
    Q_PROPERTY(bool laserActive READ laserActive NOTIFY laserActiveChanged)
    Q_PROPERTY(float laserX READ laserX NOTIFY laserXChanged)
    Q_PROPERTY(float laserY READ laserY NOTIFY laserYChanged)

public:
    /// An object over nothing: no laser, no logs folder.
    explicit ShellController(QObject* parent);
    /// Follows the phones' laser pointer in the application state from now on.
    explicit ShellController(DesktopContext context, QObject* parent = nullptr);
    static ShellController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool laserActive() const { return m_laser_active; }
    /// The laser's place as fractions of the screen's width and height; kept when the laser goes off.
    [[nodiscard]] float laserX() const { return m_laser_x; }
    [[nodiscard]] float laserY() const { return m_laser_y; }
    // Each signals only a real change.
    void setLaserActive(bool active);
    void setLaserX(float x);
    void setLaserY(float y);

    /// The primary screen's area without panels: {x, y, width, height}, or an empty map.
    Q_INVOKABLE QVariantMap workArea() const;
    /// The file URL of the logs folder in the data folder.
    Q_INVOKABLE QString logsUrl() const;
    /// The file URL of the user's home folder, where file pickers open.
    Q_INVOKABLE QString homeFolderUrl() const;

Q_SIGNALS:
    void laserActiveChanged();
    void laserXChanged();
    void laserYChanged();

private:
    /// Copies the laser pointer from the application state; on the GUI thread.
    static void refresh(ShellController& controller);

    std::optional<DesktopContext> m_context;
    bool m_laser_active = false;
    float m_laser_x = 0;
    float m_laser_y = 0;
};

}  // namespace vellumtide::desktop::shell
