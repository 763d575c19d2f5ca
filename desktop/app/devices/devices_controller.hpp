#pragma once
// `Devices` as QML sees it: what a paired phone can do and its switches, its quick settings, actions on one phone,
// links and addresses opened on a phone, this PC's Wi-Fi networks and the phones' hotspots, over the program's
// context. `device` arguments are a device id's text; one that does not parse does nothing.

#include "core_host/context.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::bridge::devices {
class Hotspots;
}

namespace vellumtide::desktop::devices {

class DevicesController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Devices)
    QML_SINGLETON
    Q_PROPERTY(int togglesRevision READ togglesRevision NOTIFY togglesRevisionChanged)

public:
    /// An object over nothing: every feature unknown, no toggles, and actions that do nothing.
    explicit DevicesController(QObject* parent);
    explicit DevicesController(DesktopContext context, QObject* parent = nullptr);
    static DevicesController* create(QQmlEngine* qml, QJSEngine* js);

    /// Rises by one (wrapping) after every device-toggle change, refused ones too: QML reads the toggles again.
    [[nodiscard]] int togglesRevision() const { return m_toggles_revision; }
    void setTogglesRevision(int revision);
    void bumpTogglesRevision();

    /// {"state": "available" | "partial" | "locked" | "unsupported" | "unknown", ...} for one feature key.
    Q_INVOKABLE QVariantMap featureState(const QString& device, const QString& feature) const;
    /// [{"name", "on"}] in the node's order; empty without a node or for a device that is not paired.
    Q_INVOKABLE QVariantList deviceToggles(const QString& device) const;
    Q_INVOKABLE void setDeviceToggle(const QString& device, const QString& name, bool on);
    /// The phone's last reported quick settings {dnd, ringer, volume, brightness, wifi, bluetooth, and flashlight
    /// when it has one}; empty when none is known.
    Q_INVOKABLE QVariantMap phoneToggles(const QString& device) const;
    /// Shows the change at once and sends it; a refusal puts the phone's last report back and emits
    /// `phoneToggleFailed`.
    Q_INVOKABLE void setPhoneToggle(const QString& device, const QString& id, const QString& value);
    Q_INVOKABLE void setReconnect(const QString& device, bool on);
    /// Whether the paired phone `device` (id text) is connected now; false for any other text.
    Q_INVOKABLE bool deviceOnline(const QString& device) const;

    Q_INVOKABLE void ring(const QString& device, bool on);
    Q_INVOKABLE void stopRinging();
    /// How many times this object was asked to stop this PC ringing.
    [[nodiscard]] std::uint64_t ringStops() const { return m_ring_stops.load(); }
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void unpair(const QString& device);
    Q_INVOKABLE void openLinkOnPhone(const QString& device, const QString& text);
    /// Whether the text holds a link, or is a street address, that a phone can open.
    Q_INVOKABLE bool isHandoffText(const QString& text) const;
    /// Opens the link or address on the PC clipboard on a phone; every outcome is a notice.
    Q_INVOKABLE void openCopiedLink();
    Q_INVOKABLE void openPhoneStorage(const QString& device);
    /// Asks for the Wi-Fi network names saved on this PC, listed off the GUI thread: `wifiNetworksListed` gives
    /// their names; a listing that fails gives none and a notice.
    Q_INVOKABLE void listWifiNetworks();
    Q_INVOKABLE QString hotspotNetwork(const QString& device) const;
    /// Remembers the network the phone's hotspot broadcasts; a blank name forgets it.
    Q_INVOKABLE void setHotspotNetwork(const QString& device, const QString& network);

Q_SIGNALS:
    void togglesRevisionChanged();
    void phoneToggleFailed(const QString& device, const QString& id);
    void wifiNetworksListed(const QStringList& networks);

private:
    std::optional<DesktopContext> m_context;
    /// The phones' hotspot networks in the context's data folder and their joins; none over nothing.
    std::shared_ptr<bridge::devices::Hotspots> m_hotspots;
    int m_toggles_revision = 0;
    std::atomic<std::uint64_t> m_ring_stops{0};
};

}  // namespace vellumtide::desktop::devices
