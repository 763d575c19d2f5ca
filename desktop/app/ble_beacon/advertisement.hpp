#pragma once
// The advertisement object the beacon exports for BlueZ to read (org.bluez.LEAdvertisement1); Qt headers only,
// for the meta-object compiler.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusVariant>

#include <cstdint>
#include <utility>

using ManufacturerData = QMap<quint16, QDBusVariant>;
Q_DECLARE_METATYPE(ManufacturerData)

namespace vellumtide::desktop::ble_beacon {

/// Logs that BlueZ gave the advertisement up.
void released();
/// Logs the one warning of a beacon that could not be set up.
void cannot_broadcast(const QString& error);

/// The advertisement as BlueZ reads it: one manufacturer-data section and nothing else.
class Advertisement : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.LEAdvertisement1")
    Q_PROPERTY(QString Type READ type)
    Q_PROPERTY(ManufacturerData ManufacturerData READ manufacturerData)
public:
    Advertisement(QObject* owner, quint16 company, QByteArray data)
        : QDBusAbstractAdaptor(owner), m_company(company), m_data(std::move(data)) {}
    [[nodiscard]] QString type() const { return QStringLiteral("broadcast"); }
    [[nodiscard]] ManufacturerData manufacturerData() const {
        return {{m_company, QDBusVariant(QVariant::fromValue(m_data))}};
    }

public Q_SLOTS:
    // BlueZ gave the advertisement up (the adapter went, or it was taken off): nothing starts it again.
    Q_NOREPLY void Release() { released(); }

private:
    quint16 m_company;
    QByteArray m_data;
};

}  // namespace vellumtide::desktop::ble_beacon
