#pragma once
// The PC's own call audio over a Bluetooth hands-free link to a phone, through BlueZ's D-Bus interfaces on the
// system bus: whether the phone is paired with this PC and offers call audio, whether that link is up, and
// connecting it. Every answer comes back asynchronously on the GUI thread; a PC without BlueZ or without an
// adapter has nothing to say, which hides the calls page's banner.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace vellumtide::desktop::calls {

/// The audio gateway side of the hands-free profile: what a phone offers for its calls.
inline constexpr char hands_free_gateway_uuid[] = "0000111f-0000-1000-8000-00805f9b34fb";

/// The part of BlueZ's object tree the link is read from.
struct BluetoothAdapter {
    QString path;
    bool powered = false;
};
struct BluetoothDevice {
    QString path;
    QString adapter;
    QString name;
    QString alias;
    bool paired = false;
    bool connected = false;
    QStringList uuids;
};
struct BluetoothTree {
    std::vector<BluetoothAdapter> adapters;
    std::vector<BluetoothDevice> devices;
};

/// What the calls page shows of the link to one phone.
struct HandsFreeStatus {
    bool available = false;  // it can be connected now
    bool connected = false;
    QString detail;          // one line; empty hides the banner
    QString device_path;     // the phone's BlueZ object, empty when none was found
    bool operator==(const HandsFreeStatus&) const = default;
};

/// The phone's device in the tree: paired, on an adapter that is there, its alias or name the phone's (either of
/// `names`, compared without case or outer spaces). Null when there is none.
[[nodiscard]] const BluetoothDevice* find_phone(const BluetoothTree& tree, const QStringList& names);

/// The status of the link to the phone called `name` (also known as the other `names`), from the tree.
[[nodiscard]] HandsFreeStatus read_status(const BluetoothTree& tree, const QString& name, const QStringList& names);

/// Watches BlueZ for one phone at a time and connects its call audio.
class HandsFree : public QObject {
    Q_OBJECT

public:
    explicit HandsFree(QObject* parent = nullptr);
    ~HandsFree() override;

    /// Follows the phone shown as `name` (and also known as `names`) from now on: reads the tree at once and
    /// again whenever BlueZ changes.
    void follow(const QString& name, const QStringList& names);
    /// Connects the followed phone's call audio; the outcome comes as `changed`.
    void connect_audio();
    [[nodiscard]] const HandsFreeStatus& status() const { return m_status; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void tree_changed();

private:
    void probe();
    void settle(HandsFreeStatus status);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    HandsFreeStatus m_status;
    QString m_name;
    QStringList m_names;
    quint64 m_generation = 0;  // of `follow`: answers about an earlier phone are dropped
    bool m_connecting = false;
    QString m_failure;  // the last connection's error, shown until the link changes
};

}  // namespace vellumtide::desktop::calls
