#include "devices/device_list.hpp"

#include "bridge/listeners.hpp"
#include "core_host/core_host.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "base/settings.hpp"
#include "qt/store_value.hpp"

#include <QStringView>
#include <QVariantList>

#include <climits>
#include <cmath>
#include <utility>

namespace vellumtide::desktop::qt {
namespace {

/// A 32-bit float as QML reads it: a non-finite value becomes null.
QVariant number(float value) {
    if (!std::isfinite(value)) return QVariant::fromValue(nullptr);
    return static_cast<double>(value);
}

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

DeviceList::DeviceList(QObject* parent) : RowList(parent) {}

DeviceList::DeviceList(DesktopContext context, QObject* parent) : RowList(parent) {
    m_context.emplace(std::move(context));
    // Nicknames live in the settings file, so a settings change can rename a row; link state, battery and
    // power level come with the device-status bit.
    (void)bridge::listen(m_context->state(), state::mask_devices | state::mask_device_status | state::mask_settings,
                         QtThreadHandle(this), &refresh);
}

DeviceList* DeviceList::create(QQmlEngine*, QJSEngine* js) {
    if (const auto context = part_of<const DesktopContext>(js, context_part)) return new DeviceList(*context);
    return new DeviceList(nullptr);
}

void DeviceList::setCount(int value) { qt::store(m_count, value, this, &DeviceList::countChanged); }

int DeviceList::rowOf(const QString& device_id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (text(m_rows[i].entry.device.to_string()) == device_id) return static_cast<int>(i);
    return -1;
}

QString DeviceList::deviceIdAt(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.size()
               ? text(m_rows[static_cast<std::size_t>(row)].entry.device.to_string())
               : QString();
}

QString DeviceList::deviceNameAt(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.size() ? m_rows[static_cast<std::size_t>(row)].name
                                                                      : QString();
}

QVariant DeviceList::value(const Row& row, int role) const {
    const auto& e = row.entry;
    const auto* online = std::get_if<core::node::LinkConnected>(&e.link);
    const auto& st = e.status;
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case DeviceIdRole: return text(e.device.to_string());
    case RawNameRole: return text(e.info.name);
    case HasNicknameRole: return row.has_nickname;
    case KindRole: return text(std::string(protocol::to_string(e.info.kind)));
    case OsRole: return text(e.info.os);
    case OsVersionRole: return text(e.info.os_ver);
    case ModelRole: return text(e.info.model.value_or(std::string()));
    case OnlineRole: return online != nullptr;
    case PathRole:
        if (online != nullptr) return text(std::string(core::node::to_string(online->path)));
        return std::holds_alternative<core::node::LinkPending>(e.link) ? QStringLiteral("connecting")
                                                                       : QStringLiteral("offline");
    case RttMsRole: return online != nullptr ? static_cast<int>(std::min<std::uint32_t>(online->rtt_ms, INT_MAX)) : -1;
    case BatteryRole: return st ? static_cast<int>(st->level) : -1;
    case ChargingRole: return st ? st->charging : false;
    case BatteryPluggedRole: return st && st->plugged ? text(*st->plugged) : QString();
    case BatteryFullInRole: return st && st->full_in ? static_cast<int>(*st->full_in) : -1;
    case CellBarsRole: return st && st->cell_bars ? static_cast<int>(*st->cell_bars) : -1;
    case CellTypeRole: return st && st->cell_type ? text(*st->cell_type) : QString();
    case WifiBarsRole: return st && st->wifi_bars ? static_cast<int>(*st->wifi_bars) : -1;
    case PowerRole: return text(std::string(protocol::to_string(e.power)));
    case LastSeenRole: {
        const auto* offline = std::get_if<core::node::LinkOffline>(&e.link);
        return offline != nullptr && offline->last_seen ? static_cast<double>(*offline->last_seen) : 0.0;
    }
    case PairedAtRole: return static_cast<double>(e.paired_at);
    case AccentRole:
        return e.info.accent ? QStringLiteral("#%1").arg(*e.info.accent & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper()
                             : QString();
    case ScreenRole: return row.screen.isEmpty() ? QVariant() : QVariant(row.screen);
    case ReconnectRole: return e.reconnect;
    default: return {};
    }
}

QHash<int, QByteArray> DeviceList::roleNames() const {
    static const char* const names[] = {"deviceId",  "name",       "rawName",        "hasNickname",   "kind",
                                        "os",        "osVersion",  "model",          "online",        "path",
                                        "rttMs",     "battery",    "charging",       "batteryPlugged", "batteryFullIn",
                                        "cellBars",  "cellType",   "wifiBars",       "power",         "lastSeen",
                                        "pairedAt",  "accent",     "screen",         "reconnect"};
    QHash<int, QByteArray> roles;
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) roles.insert(Qt::UserRole + i, names[i]);
    return roles;
}

QVariantMap DeviceList::screen_map(const protocol::ScreenShape& shape) {
    QVariantMap m{{QStringLiteral("v"), shape.v}, {QStringLiteral("aspect"), number(shape.aspect)}};
    if (shape.corners)
        m.insert(QStringLiteral("corners"), QVariantMap{{QStringLiteral("tl"), number(shape.corners->tl)},
                                                        {QStringLiteral("tr"), number(shape.corners->tr)},
                                                        {QStringLiteral("br"), number(shape.corners->br)},
                                                        {QStringLiteral("bl"), number(shape.corners->bl)}});
    if (!shape.cutouts.empty()) {
        QVariantList cutouts;
        for (const auto& c : shape.cutouts)
            cutouts.append(QVariantMap{{QStringLiteral("x"), number(c.x)},
                                       {QStringLiteral("y"), number(c.y)},
                                       {QStringLiteral("w"), number(c.w)},
                                       {QStringLiteral("h"), number(c.h)}});
        m.insert(QStringLiteral("cutouts"), cutouts);
    }
    // The path text is the phone's: bytes that are not UTF-8 become replacement characters.
    if (shape.cutout_path) m.insert(QStringLiteral("cutout_path"), text(*shape.cutout_path));
    return m;
}

DeviceList::Row DeviceList::row_of(const state::DeviceEntry& entry,
                                   const std::map<std::string, std::string>& nicknames) {
    Row row;
    row.entry = entry;
    const auto nick = nicknames.find(entry.device.to_string());
    row.has_nickname = nick != nicknames.end() && !QString::fromStdString(nick->second).trimmed().isEmpty();
    row.name = row.has_nickname ? text(nick->second) : text(entry.info.name);
    if (row.name.trimmed().isEmpty()) row.name = text(entry.device.short_form());
    if (entry.info.screen) row.screen = screen_map(*entry.info.screen);
    return row;
}

void DeviceList::setRows(std::vector<Row> rows) {
    bool renamed = false;
    for (const auto& r : rows) {
        const int at = rowOf(text(r.entry.device.to_string()));
        if (at >= 0 && m_rows[static_cast<std::size_t>(at)].name != r.name) renamed = true;
    }
    sync_rows(m_rows, std::move(rows), [](const Row& r) { return r.entry.device; });
    const int before = m_count;
    setCount(static_cast<int>(m_rows.size()));
    if (renamed && before == m_count) Q_EMIT countChanged();
}

void DeviceList::refresh(DeviceList& list) {
    if (!list.m_context) return;
    auto* host = &list.m_context->host;
    const auto nicknames = host->settings().load().device_nicknames;
    std::vector<Row> rows;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        rows.reserve(shared.state.devices.size());
        for (const auto& d : shared.state.devices) rows.push_back(row_of(d, nicknames));
    }
    list.setRows(std::move(rows));
}

}  // namespace vellumtide::desktop::qt
