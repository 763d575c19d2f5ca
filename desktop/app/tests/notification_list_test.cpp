// The notification list's rows: grouped by phone and app, a collapsed group showing its lead, a hidden app
// left out; and its count, which also signals when a group grows without the number of rows changing.

#include "qt/notification_list.hpp"

#include "qt_app.hpp"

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

// The app string serves as both package and display name, and the title is fixed, so rows built
// here differ just in phone, key, app and time.
state::NotificationEntry entry(std::uint8_t device, std::string key, std::string app, std::int64_t when) {
    state::NotificationEntry e;
    e.device = id_of(device);
    e.notification.key = std::move(key);
    e.notification.app = app;
    e.notification.app_name = app;
    e.notification.title = "t";
    e.notification.when = when;
    return e;
}

// Writes each row as key/indexofcount: "a1/0of2" is the first row of a group of two, so one string
// comparison checks order, position and group size together.
std::vector<std::string> keys(const std::vector<NotificationList::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.entry.notification.key + "/" + std::to_string(r.group_index) + "of" +
                      std::to_string(r.group_count));
    return out;
}

TEST(NotificationListRows, GroupByPhoneAndAppCollapseAndHide) {
    state::AppState state;
    // The two "chat" entries of phone 1 form one group even though "b1" lies between them, while
    // "a3" has the same app on phone 2 and so gets a group of its own.
    state.notifications = {entry(1, "a1", "chat", 9), entry(1, "b1", "mail", 8), entry(1, "a2", "chat", 7),
                           entry(2, "a3", "chat", 6), entry(1, "h1", "ads", 5)};
    state.app_rules = {{"ads", "hidden"}, {"mail", "quiet"}};
    EXPECT_EQ(keys(NotificationList::rows_of(state)), (std::vector<std::string>{"a1/0of2", "b1/0of1", "a3/0of1"}));
    // The toggle names the app alone. Phone 1's group opens and "a2" follows its lead ahead of
    // "b1"; phone 2's group has one entry, so its row stays the same.
    state.toggled_groups = {"chat"};
    EXPECT_EQ(keys(NotificationList::rows_of(state)),
              (std::vector<std::string>{"a1/0of2", "a2/1of2", "b1/0of1", "a3/0of1"}));
}

TEST(NotificationListRows, AGrowingCollapsedGroupSignalsTheCountForItsPhone) {
    application();
    NotificationList list;
    QSignalSpy counts(&list, &NotificationList::countChanged);
    state::AppState state;
    state.notifications = {entry(1, "a1", "chat", 9)};
    list.setRows(NotificationList::rows_of(state));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(counts.count(), 1);
    const QString phone = QString::fromStdString(id_of(1).to_string());
    EXPECT_EQ(list.countFor(phone), 1);

    // The second entry joins the collapsed group: the row still counts as 1 in count(), but
    // countFor rises from 1 to 2, which is what the second signal announces.
    state.notifications.push_back(entry(1, "a2", "chat", 8));
    list.setRows(NotificationList::rows_of(state));
    EXPECT_EQ(list.count(), 1) << "the group is collapsed: still one row";
    EXPECT_EQ(list.countFor(phone), 2);
    EXPECT_EQ(counts.count(), 2) << "a view reading countFor must hear of the change";

    // Passing equal rows again must leave the spy at 2, otherwise every refresh would make bound
    // views read their counts again.
    list.setRows(NotificationList::rows_of(state));
    EXPECT_EQ(counts.count(), 2) << "nothing new, nothing signalled";
    EXPECT_EQ(list.countFor(QString::fromStdString(id_of(2).to_string())), 0);
}

}  // namespace
}  // namespace vellumtide::desktop::qt
