/*
 * Feeds a read-only QML list with the notifications kept in the application state's history. A
 * listener on the state runs `refresh`, which copies the rows while it holds the state lock, lets
 * the lock go and hands them to `setRows`; that syncs them into the model and then updates
 * `count`. An object built without a context registers no listener and its `refresh` returns at
 * once, so it shows just what `setRows` is given.
 */
#include "notifications/qt/notification_history.hpp"

#include "bridge/listeners.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "qt/store_value.hpp"

#include <QUrl>

#include <tuple>

namespace vellumtide::desktop::qt {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Devices (names), notifications, the history and the per-app rules.
constexpr state::ChangeMask history_mask =
    state::mask_devices | state::mask_notifications | state::mask_history | state::mask_notification_apps;

}  // namespace

NotificationHistory::NotificationHistory(QObject* parent) : RowList(parent) {}

NotificationHistory::NotificationHistory(DesktopContext context, QObject* parent)
    : RowList(parent), m_context(std::move(context)) {
    (void)bridge::listen(m_context->state(), history_mask, QtThreadHandle(this), &refresh);
}

NotificationHistory* NotificationHistory::create(QQmlEngine*, QJSEngine* js) {
    if (const auto context = part_of<const DesktopContext>(js, context_part)) return new NotificationHistory(*context);
    return new NotificationHistory(nullptr);
}

void NotificationHistory::setCount(int value) { qt::store(m_count, value, this, &NotificationHistory::countChanged); }

QVariant NotificationHistory::value(const Row& row, int role) const {
    const auto& n = row.entry.notification;
    switch (role) {
    case DeviceIdRole: return text(row.entry.device.to_string());
    case DeviceNameRole: return row.device_name;
    case AppRole: return text(n.app);
    case AppNameRole: return text(n.app_name);
    // A missing title, text or sub line becomes an empty string, so a delegate gets a string for
    // these roles either way.
    case TitleRole: return text(n.title.value_or(std::string()));
    case TextRole: return text(n.text.value_or(std::string()));
    case SubRole: return text(n.sub.value_or(std::string()));
    // Times go out as doubles, the number type of JavaScript.
    case WhenRole: return static_cast<double>(n.when);
    case RemovedAtRole: return static_cast<double>(row.entry.removed_at);
    case IconUrlRole: return row.icon_url;
    default: return {};
    }
}

QHash<int, QByteArray> NotificationHistory::roleNames() const {
    return {{DeviceIdRole, "deviceId"}, {DeviceNameRole, "deviceName"}, {AppRole, "app"},
            {AppNameRole, "appName"},   {TitleRole, "title"},           {TextRole, "text"},
            {SubRole, "sub"},           {WhenRole, "when"},             {RemovedAtRole, "removedAt"},
            {IconUrlRole, "iconUrl"}};
}

std::vector<NotificationHistory::Row> NotificationHistory::rows_of(const state::AppState& state) {
    std::vector<Row> rows;
    // Takes no lock itself: `refresh` calls it with the state mutex held, and the rows hold copies
    // that stay valid afterwards.
    for (const auto& e : state.history) {
        if (auto rule = state.app_rules.find(e.notification.app);
            rule != state.app_rules.end() && rule->second == "hidden")
            continue;
        Row row;
        row.entry = e;
        row.device_name = text(state.device_name(e.device).value_or(std::string()));
        if (auto icon = state.app_icons.find(e.notification.app); icon != state.app_icons.end())
            row.icon_url = QUrl::fromLocalFile(text(icon->second.string())).toString();
        rows.push_back(std::move(row));
    }
    return rows;
}

void NotificationHistory::setRows(std::vector<Row> rows) {
    // The removal time is part of a row's identity: one key of one phone, removed twice, gives two
    // rows that must not be taken for each other.
    sync_rows(m_rows, std::move(rows), [](const Row& r) {
        return std::make_tuple(r.entry.notification.key, r.entry.device, r.entry.removed_at);
    });
    setCount(static_cast<int>(m_rows.size()));
}

void NotificationHistory::refresh(NotificationHistory& history) {
    if (!history.m_context) return;
    std::vector<Row> rows;
    {
        auto& shared = history.m_context->state().shared();
        std::lock_guard lock(shared.state_mutex);
        rows = rows_of(shared.state);
    }
    // Called after the lock's scope has ended, since the model's signals run the views' code at
    // once and that must not happen under the state lock.
    history.setRows(std::move(rows));
}

}  // namespace vellumtide::desktop::qt
