#pragma once
// `LocalSend` as QML sees it: the switch, whether this PC receives, the nearby LocalSend devices, and the
// refresh that asks the network again.

#include "core_host/context.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QVariantList>

#include <chrono>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::localsend {

/// Changes of the nearby list are read off the GUI thread and shown at most once in this time, so a network
/// that keeps announcing made-up devices costs the window a few refreshes a second.
inline constexpr std::chrono::milliseconds peers_batch{250};

class LocalSendController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(LocalSend)
    QML_SINGLETON
    Q_PROPERTY(bool localsendEnabled READ localsendEnabled NOTIFY localsendEnabledChanged)
    Q_PROPERTY(bool localsendReceiving READ localsendReceiving NOTIFY localsendReceivingChanged)
    Q_PROPERTY(QVariantList localsendPeers READ localsendPeers NOTIFY localsendPeersChanged)

public:
    /// An object over nothing: off, not receiving, no devices, and actions that do nothing.
    explicit LocalSendController(QObject* parent);
    explicit LocalSendController(DesktopContext context, QObject* parent = nullptr);
    static LocalSendController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool localsendEnabled();
    [[nodiscard]] bool localsendReceiving();
    /// The nearby LocalSend devices: maps {alias, deviceModel, deviceType, fingerprint, id, ip, port, protocol}.
    [[nodiscard]] QVariantList localsendPeers();
    // The devices shown until the next discovery; a send goes by id to the node's own list.
    void setLocalsendPeers(const QVariantList& rows);
    Q_INVOKABLE void toggleLocalsend(bool enabled);
    Q_INVOKABLE void refreshLocalsend();

Q_SIGNALS:
    void localsendEnabledChanged();
    void localsendReceivingChanged();
    void localsendPeersChanged();

private:
    /// The node's switch, receiving flag and nearby devices as the properties show them.
    struct Snapshot {
        bool enabled = false;
        bool receiving = false;
        QVariantList rows;
    };
    /// Reads the snapshot and copies the devices into the shared state; any thread.
    [[nodiscard]] static Snapshot read(const DesktopContext& context);
    /// Shows a snapshot; GUI thread.
    void apply(Snapshot snapshot);
    /// `read` and `apply` at once, for the user's own actions; GUI thread.
    void sync();
    void listen();

    std::optional<DesktopContext> m_context;
    bool m_enabled = false;
    bool m_receiving = false;
    QVariantList m_peers;
    bool m_listening = false;
};

}  // namespace vellumtide::desktop::localsend
