// The notification history's rows: the state's history in its order without hidden apps, named by phone and
// with the app's icon; its roles; and the changes a refresh publishes (count only when it differs, a renamed
// phone's rows changed in place).

#include "notifications/qt/notification_history.hpp"

#include "../qt_app.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

protocol::DeviceId id_of(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

// The two times are kept 1000 apart, so a role that returns the wrong one shows: removed at 5
// gives a posting time of 1005. The app's name also differs from its id, "chat app" against
// "chat", for the same reason.
state::HistoryEntry gone(std::uint8_t device, std::string key, std::string app, std::int64_t removed_at) {
    state::HistoryEntry e;
    e.device = id_of(device);
    e.notification.key = std::move(key);
    e.notification.app = app;
    e.notification.app_name = app + " app";
    e.notification.when = 1000 + removed_at;
    e.removed_at = removed_at;
    return e;
}

// Joins the key and the phone's name with "@". A row whose phone has no name ends in the bare
// sign, as in "a@".
std::vector<std::string> keys(const std::vector<NotificationHistory::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.entry.notification.key + "@" + r.device_name.toStdString());
    return out;
}

state::DeviceEntry paired(std::uint8_t device, std::string name) {
    state::DeviceEntry d;
    d.device = id_of(device);
    d.info.name = std::move(name);
    return d;
}

TEST(NotificationHistoryRows, TheHistoryInOrderWithoutHiddenAppsNamedByPhone) {
    state::AppState state;
    // Phone 1 is the sole known device, so the row from phone 2 has to survive without a name
    // instead of being dropped.
    state.devices = {paired(1, "Pixel")};
    state.history = {gone(1, "a", "chat", 9), gone(2, "a", "chat", 8), gone(1, "q", "news", 7), gone(1, "h", "ads", 6)};
    state.app_rules = {{"ads", "hidden"}, {"news", "quiet"}};
    state.app_icons = {{"chat", "/data/cache/icons/chat.png"}};
    const auto rows = NotificationHistory::rows_of(state);
    EXPECT_EQ(keys(rows), (std::vector<std::string>{"a@Pixel", "a@", "q@Pixel"}))
        << "the same key from two phones is two rows; quiet stays; hidden goes; an unknown phone has no name";
    ASSERT_EQ(rows.size(), 3u);
    // The stored path becomes a file URL; the third slash is the start of the absolute path.
    // "news" has no entry in the icon table, so its row's URL is empty.
    EXPECT_EQ(rows[0].icon_url, QStringLiteral("file:///data/cache/icons/chat.png"));
    EXPECT_TRUE(rows[2].icon_url.isEmpty());
    // The rule filters the rows when they are built and removes nothing from the history, so
    // erasing it brings "h" back and makes four rows.
    state.app_rules.erase("ads");
    EXPECT_EQ(NotificationHistory::rows_of(state).size(), 4u) << "shown again, its rows come back";
}

TEST(NotificationHistoryRows, RolesAndTheChangesARefreshPublishes) {
    application();
    NotificationHistory history{nullptr};
    QSignalSpy counts(&history, &NotificationHistory::countChanged);
    QSignalSpy changed(&history, &QAbstractItemModel::dataChanged);
    history.setRows({});
    EXPECT_EQ(counts.count(), 0) << "empty and already 0: no signal";

    state::AppState state;
    state.devices = {paired(1, "Pixel")};
    auto e = gone(1, "k", "chat", 5);
    e.notification.title = "Hi";
    state.history = {e, gone(1, "k2", "chat", 4)};
    history.setRows(NotificationHistory::rows_of(state));
    EXPECT_EQ(history.count(), 2);
    EXPECT_EQ(counts.count(), 1);
    const auto names = history.roleNames();
    const std::vector<QByteArray> expected{"deviceId", "deviceName", "app",  "appName",   "title",
                                           "text",     "sub",        "when", "removedAt", "iconUrl"};
    // Role numbers start at 256, which is Qt::UserRole, and follow this order. The bare numbers
    // below rest on it: 259 is appName, 261 text, 263 when and 264 removedAt. A role inserted in
    // the middle would shift them.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(names.value(256 + static_cast<int>(i)), expected[i]);
    const auto first = history.index(0);
    EXPECT_EQ(history.data(first, 256).toString().toStdString(), id_of(1).to_string());
    EXPECT_EQ(history.data(first, 259).toString(), QStringLiteral("chat app"));
    EXPECT_EQ(history.data(first, 260).toString(), QStringLiteral("Hi"));
    EXPECT_EQ(history.data(first, 261).toString(), QString()) << "no text: empty";
    EXPECT_EQ(history.data(first, 263).toDouble(), 1005.0);
    EXPECT_EQ(history.data(first, 264).toDouble(), 5.0);

    // The phone renamed: each of its rows changes in place, nothing is inserted.
    state.devices = {paired(1, "Pixel 9")};
    // This spy starts after the first fill, so it would see just the rows inserted by the rename.
    QSignalSpy inserted(&history, &QAbstractItemModel::rowsInserted);
    history.setRows(NotificationHistory::rows_of(state));
    // One change signal for each of the two rows. The spy has run since before the first fill, so
    // this also shows that filling the list published no data change.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(inserted.count(), 0);
    // The index taken before the refresh can still be used because the rows were changed in place;
    // an insertion or a reset would have made it unreliable.
    EXPECT_EQ(history.data(first, 257).toString(), QStringLiteral("Pixel 9"));
    EXPECT_EQ(counts.count(), 1);
}

}  // namespace
}  // namespace vellumtide::desktop::qt
