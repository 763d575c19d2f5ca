#pragma once
// `Wake` as QML sees it: whether a phone can wake this PC: its best Wake-on-LAN adapter, whether its driver
// wakes on a magic packet, and whether it is wired.

#include "core_host/context.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::network {

class WakeController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Wake)
    QML_SINGLETON
    Q_PROPERTY(QString wakeAdapter READ wakeAdapter NOTIFY wakeAdapterChanged)
    Q_PROPERTY(QString wakeState READ wakeState NOTIFY wakeStateChanged)
    Q_PROPERTY(bool wakeWired READ wakeWired NOTIFY wakeWiredChanged)

public:
    /// An object over nothing: no adapter, and a state that is not known yet (empty).
    explicit WakeController(QObject* parent);
    /// Follows the adapters in the application state from now on.
    explicit WakeController(DesktopContext context, QObject* parent = nullptr);
    static WakeController* create(QQmlEngine* qml, QJSEngine* js);

    /// The best adapter's label; empty when there is none.
    [[nodiscard]] QString wakeAdapter() const { return m_adapter; }
    /// "enabled", "disabled" or "unknown" for the best adapter, "none" without one.
    [[nodiscard]] QString wakeState() const { return m_state; }
    [[nodiscard]] bool wakeWired() const { return m_wired; }
    // Each signals only a real change.
    void setWakeAdapter(const QString& value);
    void setWakeState(const QString& value);
    void setWakeWired(bool value);

Q_SIGNALS:
    void wakeAdapterChanged();
    void wakeStateChanged();
    void wakeWiredChanged();

private:
    /// Copies the best adapter from the application state; on the GUI thread.
    static void refresh(WakeController& controller);

    std::optional<DesktopContext> m_context;
    QString m_adapter;
    QString m_state;
    bool m_wired = false;
};

}  // namespace vellumtide::desktop::network
