#pragma once
// The Bluetooth LE beacon: while the program runs, the PC advertises a short form of its device id in one
// manufacturer-data section, so a phone nearby can tell this PC is in range without connecting. BlueZ does the
// broadcasting: the program exports an advertisement object on the system bus and registers it with the first
// adapter's advertising manager. Without BlueZ, an adapter or a free advertising slot it logs one warning and
// goes on without a beacon.

#include <QObject>

#include <array>
#include <cstdint>
#include <memory>

namespace vellumtide::protocol {
class DeviceId;
}
namespace vellumtide::desktop {
struct DesktopContext;
}

namespace vellumtide::desktop::ble_beacon {

inline constexpr std::uint16_t company_id = 0xFFFF;
inline constexpr std::size_t data_size = 13;

/// "VLLM", format version 1, then the first 8 bytes of the device id as the id stores them.
[[nodiscard]] std::array<std::uint8_t, data_size> beacon_data(const protocol::DeviceId& id);

/// The beacon of this process; GUI thread. Destroying it takes the advertisement off the bus.
class Beacon : public QObject {
    Q_OBJECT
public:
    explicit Beacon(QObject* parent = nullptr);
    ~Beacon() override;
    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

    /// Waits for the node on the core runtime, then advertises its id; a core that failed to start gives no
    /// beacon and no log line.
    void start(DesktopContext& context);
    /// Exports the advertisement with `data` and registers it with BlueZ.
    void publish(const std::array<std::uint8_t, data_size>& data);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::desktop::ble_beacon
