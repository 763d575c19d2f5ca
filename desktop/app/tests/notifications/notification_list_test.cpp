// The notification list's rows: grouped by phone and app, a collapsed group showing its lead, a hidden app
// left out; and its count, which also signals when a group grows without the number of rows changing.

#include "notifications/qt/notification_list.hpp"

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "notifications/notifications.hpp"

#include "../qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

// Repeats the seed in each byte, so equal seeds give equal ids and different seeds differ. The
// tests pass the text form of such an id wherever the list asks for a phone.
protocol::DeviceId id_of(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

// Fills only what a row needs for grouping and order; text, conversation, live part and the
// ongoing flag stay at their defaults. The app id also serves as the app's name, so a test about
// names has to overwrite it. The tests list their entries by falling `when` themselves, since
// nothing here sorts.
state::NotificationEntry entry(std::uint8_t device, std::string key, std::string app, std::int64_t when) {
    state::NotificationEntry e;
    e.device = id_of(device);
    e.notification.key = std::move(key);
    // Copied and not moved, because the next line reads the same string again.
    e.notification.app = app;
    e.notification.app_name = app;
    e.notification.title = "t";
    e.notification.when = when;
    return e;
}

// Writes each row as key/index"of"count, so one comparison checks order, place in the group and
// group size. "a1/0of2" is the first of a group of two.
std::vector<std::string> keys(const std::vector<NotificationList::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.entry.notification.key + "/" + std::to_string(r.group_index) + "of" +
                      std::to_string(r.group_count));
    return out;
}

TEST(NotificationListRows, GroupByPhoneAndAppCollapseAndHide) {
    state::AppState state;
    // The two chat entries of phone 1 have mail between them, and phone 2 has chat as well, so
    // neither being neighbours nor sharing an app is enough to decide a group.
    state.notifications = {entry(1, "a1", "chat", 9), entry(1, "b1", "mail", 8), entry(1, "a2", "chat", 7),
                           entry(2, "a3", "chat", 6), entry(1, "h1", "ads", 5)};
    state.app_rules = {{"ads", "hidden"}, {"mail", "quiet"}};
    // a2 is folded under a1: it raises the group count to 2 but has no row. The rule "quiet"
    // leaves b1 in the list, while "hidden" removes h1.
    EXPECT_EQ(keys(NotificationList::rows_of(state)), (std::vector<std::string>{"a1/0of2", "b1/0of1", "a3/0of1"}));
    // A toggle names an app and no phone. Here it opens phone 1's group, so a2 gets its own row
    // straight after a1 and ahead of b1, though it comes later in the state.
    state.toggled_groups = {"chat"};
    EXPECT_EQ(keys(NotificationList::rows_of(state)),
              (std::vector<std::string>{"a1/0of2", "a2/1of2", "b1/0of1", "a3/0of1"}));
}

TEST(NotificationListRows, AGrowingCollapsedGroupSignalsTheCountForItsPhone) {
    application();
    NotificationList list{nullptr};
    // Attached before the first rows are set, so going from none to one is the first signal
    // counted.
    QSignalSpy counts(&list, &NotificationList::countChanged);
    state::AppState state;
    state.notifications = {entry(1, "a1", "chat", 9)};
    list.setRows(NotificationList::rows_of(state));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(counts.count(), 1);
    const QString phone = QString::fromStdString(id_of(1).to_string());
    EXPECT_EQ(list.countFor(phone), 1);

    state.notifications.push_back(entry(1, "a2", "chat", 8));
    // The count of rows stays 1, but the phone's count includes the folded a2 and becomes 2. The
    // signal therefore has to depend on both numbers. There is no wait here: both counts and the
    // signal must be up to date when setRows returns.
    list.setRows(NotificationList::rows_of(state));
    EXPECT_EQ(list.count(), 1) << "the group is collapsed: still one row";
    EXPECT_EQ(list.countFor(phone), 2);
    EXPECT_EQ(counts.count(), 2) << "a view reading countFor must hear of the change";

    list.setRows(NotificationList::rows_of(state));
    EXPECT_EQ(counts.count(), 2) << "nothing new, nothing signalled";
    // A phone with no rows counts as zero.
    EXPECT_EQ(list.countFor(QString::fromStdString(id_of(2).to_string())), 0);
}

TEST(NotificationListRows, ARowKeepsWhatItShowsAndNotTheChatBehindIt) {
    state::AppState state;
    auto e = entry(1, "c1", "chat", 9);
    e.notification.text = "Are you coming?";
    e.notification.actions = {{"answer", "Reply", true}};
    // A default live part with one value changed, so that the comparison below would notice a row
    // that kept only an empty one.
    e.notification.live = protocol::NotificationLive{};
    e.notification.live->progress = 5;
    e.notification.conversation = protocol::NotificationConversation{};
    e.notification.conversation->title = "Group";
    // 25 messages of 4096 characters make 102,400 characters that a row would carry along if it
    // kept the conversation.
    for (int i = 0; i < 25; ++i)
        e.notification.conversation->messages.push_back({"Bo", std::string(4096, 'm'), i, false, std::nullopt});
    state.notifications = {e};
    const auto rows = NotificationList::rows_of(state);
    ASSERT_EQ(rows.size(), 1U);
    const auto& kept = rows[0].entry.notification;
    // The conversation goes, while the text, the actions and the live part must equal those of
    // `e`, which the state only copied.
    EXPECT_FALSE(kept.conversation);
    EXPECT_EQ(kept.text, e.notification.text);
    EXPECT_EQ(kept.actions, e.notification.actions);
    EXPECT_EQ(kept.live, e.notification.live);
}

TEST(NotificationListRows, ALiveBarsColoursAreSixUpperCaseDigitsOfTheLow24Bits) {
    protocol::Notification n;
    n.live = protocol::NotificationLive{};
    // The three cases of a colour: none, one too short for six digits, and one with bits above the
    // low 24. 0xab12 is padded to #00AB12, and 0xFF00CDEF loses its top byte and gives #00CDEF.
    n.live->segments = {{10, std::nullopt}, {20, 0xab12}, {30, 0xFF00CDEFu}};
    n.live->points = {{5, 0xffffff}};
    const auto live = NotificationList::live_of(n).toMap();
    QStringList colours;
    for (const auto& s : live.value(QStringLiteral("segments")).toList())
        colours << s.toMap().value(QStringLiteral("color")).toString();
    for (const auto& p : live.value(QStringLiteral("points")).toList())
        colours << p.toMap().value(QStringLiteral("color")).toString();
    // The text begins with a comma because the segment without a colour reads as an empty string.
    EXPECT_EQ(colours.join(QLatin1Char(',')).toStdString(), ",#00AB12,#00CDEF,#FFFFFF");
}

TEST(NotificationListRows, TypedRepliesKeepTheirOrderTextAndPendingFlag) {
    state::AppState state;
    state.notifications = {entry(1, "a1", "chat", 9), entry(2, "a1", "chat", 8)};
    // Replies are filed under phone and key together. Both phones have a notification "a1", so a
    // lookup by key alone would give the second one these replies too.
    state.notification_replies[{id_of(1), "a1"}] = {{"on my way", 1, false}, {"ok", 2, true}};
    const auto rows = NotificationList::rows_of(state);
    ASSERT_EQ(rows.size(), 2U);
    QStringList shown;
    for (const auto& reply : rows[0].replies) {
        const auto map = reply.toMap();
        // Exactly the text and the pending flag reach the view; the number stored between them
        // does not.
        ASSERT_EQ(map.size(), 2);
        shown << map.value(QStringLiteral("text")).toString() + QStringLiteral("=") + map.value(QStringLiteral("pending")).toString();
    }
    EXPECT_EQ(shown.join(QLatin1Char(',')).toStdString(), "on my way=false,ok=true");
    EXPECT_TRUE(rows[1].replies.isEmpty()) << "another phone's notification of the same key has none";
}

/// What a model tells its views while notifications arrive: every change of a kept row is a move or a change
/// in place, so a view keeps that row's delegate; only a row that is new is inserted.
TEST(NotificationListRows, ArrivalsMoveAndChangeKeptRowsInPlace) {
    application();
    struct Case {
        const char* name;
        std::vector<state::NotificationEntry> after;
        std::set<std::string> expanded;
        // The number of rowsInserted signals, not of rows: a range inserted in one go would count
        // once.
        int inserted;
        std::vector<std::string> rows;
    };
    // Before each case: a chat group (a1 leading a2), then mail b1, then news n1.
    const std::vector<Case> cases{
        {"a notification joins a lower collapsed group",
         {entry(1, "n2", "news", 10), entry(1, "a1", "chat", 9), entry(1, "b1", "mail", 8), entry(1, "a2", "chat", 7),
          entry(1, "n1", "news", 6)},
         {}, 0, {"n2/0of2", "a1/0of2", "b1/0of1"}},
        {"a lower notification is updated by the phone",
         {entry(1, "b1", "mail", 10), entry(1, "a1", "chat", 9), entry(1, "a2", "chat", 7), entry(1, "n1", "news", 6)},
         {}, 0, {"b1/0of1", "a1/0of2", "n1/0of1"}},
        {"a notification joins an expanded group",
         {entry(1, "a0", "chat", 10), entry(1, "a1", "chat", 9), entry(1, "b1", "mail", 8), entry(1, "a2", "chat", 7),
          entry(1, "n1", "news", 6)},
         {"chat"}, 1, {"a0/0of3", "a1/1of3", "a2/2of3", "b1/0of1", "n1/0of1"}},
        {"a new app", 
         {entry(1, "z1", "zoo", 10), entry(1, "a1", "chat", 9), entry(1, "b1", "mail", 8), entry(1, "a2", "chat", 7),
          entry(1, "n1", "news", 6)},
         {}, 1, {"z1/0of1", "a1/0of2", "b1/0of1", "n1/0of1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each case, so no row or pending pass is carried over from the one
        // before.
        NotificationList list{nullptr};
        state::AppState state;
        state.notifications = {entry(1, "a1", "chat", 9), entry(1, "b1", "mail", 8), entry(1, "a2", "chat", 7),
                               entry(1, "n1", "news", 6)};
        // Set before the first rows, so the group is already open when the notification arrives
        // and its opening adds no insertions to the count.
        state.toggled_groups = c.expanded;
        list.setRows(NotificationList::rows_of(state));
        // Rows may reach the model over several passes. The spies are attached only after the
        // starting rows are all in, or those would be counted as arrivals.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list.publishing(); }));
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        state.notifications = c.after;
        list.setRows(NotificationList::rows_of(state));
        // A pass publishes for a few milliseconds and the rest goes a frame later: a held-up test sees it after.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list.publishing(); }));
        EXPECT_EQ(removed.count(), 0);
        EXPECT_EQ(reset.count(), 0);
        // In the first case n2 becomes the lead of the collapsed news group: the row that showed
        // n1 moves to the top and now shows n2, with nothing inserted. In the expanded chat group
        // a0 needs a row of its own, which makes one insertion.
        EXPECT_EQ(inserted.count(), c.inserted);
        std::vector<std::string> shown;
        // Reads through the model's roles, as a view would, in the same form that keys() gives.
        for (int i = 0; i < list.rowCount(); ++i) {
            const auto at = list.index(i);
            shown.push_back(list.data(at, NotificationList::KeyRole).toString().toStdString() + "/" +
                            std::to_string(list.data(at, NotificationList::GroupIndexRole).toInt()) + "of" +
                            std::to_string(list.data(at, NotificationList::GroupCountRole).toInt()));
        }
        EXPECT_EQ(shown, c.rows);
    }
}

/// The feed's dismissals on a core host of the test's own, with the program's notification module: what each
/// takes into the undo entry and the label its undo bar reads.
TEST(NotificationListActions, EachDismissalSaysWhatWentAndLeavesOngoingAndHiddenNotificationsAlone) {
    application();
    // Declared before the host, so the folder is removed only after the host that uses it is gone.
    TempDir dir;
    auto host = core_host::CoreHost::create(dir.path());
    ASSERT_TRUE(host) << host.error();
    const auto context = DesktopContext::of(**host);
    const auto module = notifications::make(context, notifications::Services{});
    const auto phone = [](std::uint8_t seed) { return QString::fromStdString(id_of(seed).to_string()); };
    struct Case {
        const char* name;
        // Takes the list as const: a dismissal shows in the host's shared state, which is where
        // the test looks for it.
        std::function<void(const NotificationList&)> act;
        std::vector<std::string> taken;  // device seed and key of each
        std::string label;
    };
    // Phone 1's chat group has three entries, but m3 is ongoing and stays, so the label says 2.
    // Dismissing all of that phone also leaves the hidden h1, which makes three. The app is named
    // for a single dismissal or a group, but not when a whole phone is cleared, even if only one
    // went.
    const std::vector<Case> cases{
        {"one without an app name", [&](auto& l) { l.dismiss(phone(1), "n1"); }, {"1/n1"}, "Notification dismissed"},
        {"one of an app", [&](auto& l) { l.dismiss(phone(1), "m1"); }, {"1/m1"}, "Dismissed from Chat"},
        {"an ongoing one", [&](auto& l) { l.dismiss(phone(1), "m3"); }, {}, ""},
        {"the second phone's of a shared key", [&](auto& l) { l.dismiss(phone(2), "m1"); }, {"2/m1"},
         "Dismissed from Chat"},
        {"a group of one", [&](auto& l) { l.dismissGroup(phone(2), "chat"); }, {"2/m1"}, "Dismissed from Chat"},
        {"a group", [&](auto& l) { l.dismissGroup(phone(1), "chat"); }, {"1/m1", "1/m2"}, "Dismissed 2 from Chat"},
        {"all of a phone", [&](auto& l) { l.dismissAll(phone(1)); }, {"1/m1", "1/m2", "1/n1"},
         "Dismissed 3 notifications"},
        {"all of a phone with one", [&](auto& l) { l.dismissAll(phone(2)); }, {"2/m1"}, "Notification dismissed"},
    };
    for (const auto& c : cases) {
        {
            auto& shared = (*host)->shared();
            // Held only for the set-up and released at the end of this block, before the list
            // acts; a dismissal that takes the same mutex would otherwise wait for this thread.
            std::lock_guard lock(shared.state_mutex);
            auto& state = shared.state;
            state.notifications = {entry(1, "m1", "chat", 9), entry(1, "m2", "chat", 8), entry(1, "m3", "chat", 7),
                                   entry(1, "h1", "ads", 6), entry(1, "n1", "x", 5), entry(2, "m1", "chat", 4)};
            for (auto& e : state.notifications)
                if (e.notification.app == "chat") e.notification.app_name = "Chat";
            // Indexes into the list above: 2 is m3 and 4 is n1. Reordering those entries changes
            // what the cases test.
            state.notifications[2].notification.ongoing = true;
            state.notifications[4].notification.app_name.clear();
            // A quiet app is only silent: its notifications go with the rest.
            state.app_rules = {{"ads", "hidden"}, {"x", "quiet"}};
            // Emptied for each case, so that one which takes nothing is seen to leave no entry and
            // no label, instead of showing those of the case before.
            state.undo_notifications.clear();
            state.undo_label.clear();
        }
        NotificationList list(context, module);
        c.act(list);
        auto& shared = (*host)->shared();
        // Read straight after the action, so a dismissal has to have filled the undo entry by the
        // time it returns.
        std::lock_guard lock(shared.state_mutex);
        std::vector<std::string> taken;
        for (const auto& e : shared.state.undo_notifications)
            taken.push_back(std::string(e.device == id_of(1) ? "1" : "2") + "/" + e.notification.key);
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(shared.state.undo_label, c.label) << c.name;
    }
}

}  // namespace
}  // namespace vellumtide::desktop::qt
