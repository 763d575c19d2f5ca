/*
 * Fills a flat Qt list model with the devices held in the application state. The constructor
 * subscribes `refresh` to device and settings changes; `refresh` builds a complete new set of rows
 * and passes it to `setRows`, which swaps it in under a model reset. Views and the invokables read
 * only those stored rows, so they take no lock.
 */
#include "qt/device_list.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "core_host.hpp"
#include "qt/thread_handle.hpp"
#include "settings.hpp"

#include <utility>
#include <variant>

namespace vellumtide::desktop::qt {

DeviceList::DeviceList(QObject* parent) : QAbstractListModel(parent) {
    // Nicknames live in the settings file, so a settings change can rename a row.
    if (auto* host = bridge::app::host())
        (void)bridge::listen(*host, state::mask_devices | state::mask_settings, QtThreadHandle(this), &refresh);
}

QString DeviceList::deviceIdAt(int row) const {
    return row >= 0 && row < count() ? m_rows[static_cast<std::size_t>(row)].id : QString();
}

QString DeviceList::deviceNameAt(int row) const {
    return row >= 0 && row < count() ? m_rows[static_cast<std::size_t>(row)].name : QString();
}

// A valid parent is itself a row, and rows in a flat list have no children.
int DeviceList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant DeviceList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const auto& row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == DeviceIdRole) return row.id;
    if (role == NameRole || role == Qt::DisplayRole) return row.name;
    if (role == OnlineRole) return row.online;
    return {};
}

QHash<int, QByteArray> DeviceList::roleNames() const { return {{DeviceIdRole, "deviceId"}, {NameRole, "name"}, {OnlineRole, "online"}}; }

void DeviceList::setRows(std::vector<Row> rows) {
    // A settings change that renames nothing stops here, so views keep their delegates and
    // position.
    if (rows == m_rows) return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    Q_EMIT countChanged();
}

void DeviceList::refresh(DeviceList& list) {
    auto* host = bridge::app::host();
    if (host == nullptr) return;
    // Loaded before the lock is taken, so the state mutex is not held during the settings load.
    const auto nicknames = settings::Writer(host->data_dir()).load().device_nicknames;
    std::vector<Row> rows;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& s = shared.state;
        rows.reserve(s.devices.size());
        for (const auto& d : s.devices) {
            rows.push_back({QString::fromStdString(d.device.to_string()),
                            QString::fromStdString(s.device_name(d.device, nicknames).value_or(d.device.short_form())),
                            std::holds_alternative<core::node::LinkConnected>(d.link)});
        }
    }
    // Called after the lock's scope ends, because the model's signals run directly connected slots
    // at once.
    list.setRows(std::move(rows));
}

}  // namespace vellumtide::desktop::qt
