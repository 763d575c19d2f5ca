/*
 * Feeds hand-built transfer and queued-send snapshots to the list model through sync(), then
 * checks what views get back: roles, counts and change signals. gtest builds a fresh fixture for
 * each test, so no rows or signal counts carry over from one test to the next. Within a test the
 * order of sync() calls and spies matters, because a spy hears just the signals sent after it was
 * made. The static helpers queue_rows and local_paths need no model and are called directly.
 */
#include "files/transfer_list.hpp"

#include "../qt_app.hpp"

#include <QVariant>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

using State = state::TransferSnapshot::State;

// The defaults make an incoming transfer of one file with 0 of 100 bytes done, so a call spells
// out just what its test is about.
state::TransferEntry entry(std::string id, State s, std::uint64_t done = 0, std::uint64_t total = 100,
                           std::vector<std::string> names = {"a.txt"}, double rate = 0) {
    state::TransferEntry e;
    e.transfer.id = std::move(id);
    e.transfer.state = s;
    e.transfer.bytes_done = done;
    e.transfer.bytes_total = total;
    e.transfer.names = std::move(names);
    e.transfer.incoming = true;
    e.rate = rate;
    return e;
}

// Sends made here differ in nothing but their state. The tests that count them therefore expect
// one per send, not one per distinct id.
core::store::QueuedSendInfo queued(core::store::SendStatus::State s) {
    core::store::QueuedSendInfo info;
    info.status.state = s;
    return info;
}

// An invalid QVariant converts to an empty string or to 0, so where absence itself matters the
// tests ask isValid() instead.
QVariant role(const TransferList& list, int row, TransferList::Role r) { return list.data(list.index(row), r); }

class TransferListRows : public testing::Test {
protected:
    // gtest constructs the fixture, list included, before it calls SetUp, so the list's
    // constructor can't count on this call having run for its own test.
    void SetUp() override { application(); }
    TransferList list{nullptr};
};

// A view keeps one delegate per transfer while its status and progress change: the row is changed in place,
// never removed and put back, and only then does the active count move.
TEST_F(TransferListRows, ChangeInPlaceThenCount) {
    list.sync({entry("t1", State::Running, 10)}, {});
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.active(), 1);

    // Made after the first sync, so the insertion of t1 is not counted and any insert or remove
    // seen below comes from an update.
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    std::vector<std::string> order;
    // Both handlers append to the same vector and run directly as the signals are emitted, which
    // records the order between two different signals; separate spies would give only counts.
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { order.push_back("row"); });
    QObject::connect(&list, &TransferList::activeChanged, [&] { order.push_back("active"); });

    // State and bytes change together under the same id, yet one dataChanged is expected, not one
    // per value. Running to Done takes the active count from 1 to 0.
    list.sync({entry("t1", State::Done, 100)}, {});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(role(list, 0, TransferList::StatusRole).toString(), "done");
    EXPECT_EQ(list.active(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"row", "active"}));

    // The same values again change nothing.
    list.sync({entry("t1", State::Done, 100)}, {});
    // The spy adds up over the whole test, so 1 here means the repeated sync sent nothing.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TransferListRows, NewTransfersGoInFrontAndGoneOnesLeave) {
    list.sync({entry("old", State::Done, 100)}, {});
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy count(&list, &TransferList::countChanged);
    // The known id "old" moves from row 0 to row 1 because "new" is put before it. It must not be
    // removed on the way, and countChanged comes once for the step from 1 to 2.
    list.sync({entry("new", State::Running), entry("old", State::Done, 100)}, {});
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(role(list, 0, TransferList::TransferIdRole).toString(), "new");
    EXPECT_EQ(role(list, 1, TransferList::TransferIdRole).toString(), "old");
    EXPECT_EQ(count.count(), 1);

    list.sync({entry("new", State::Running)}, {});
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(role(list, 0, TransferList::TransferIdRole).toString(), "new");

    // A reordered list ends in the order given.
    list.sync({entry("a", State::Waiting), entry("b", State::Paused), entry("c", State::Requested)}, {});
    // From a, b, c to c, a, b: the last row comes to the front. Only the final order is checked,
    // not the signals that lead to it.
    list.sync({entry("c", State::Requested), entry("a", State::Waiting), entry("b", State::Paused)}, {});
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(role(list, 0, TransferList::TransferIdRole).toString(), "c");
    EXPECT_EQ(role(list, 1, TransferList::TransferIdRole).toString(), "a");
    EXPECT_EQ(role(list, 2, TransferList::TransferIdRole).toString(), "b");
    // Waiting, Paused and Requested count as active too, not just Running.
    EXPECT_EQ(list.active(), 3);
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores. Progress is a share from 0 to 1, not a percentage.
struct RowCase {
    std::string name;
    state::TransferEntry entry;
    QString title;
    double progress;
    QString status;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TransferListValues : public TransferListRows, public testing::WithParamInterface<RowCase> {};

TEST_P(TransferListValues, AsTheViewsReadThem) {
    list.sync({GetParam().entry}, {});
    EXPECT_EQ(role(list, 0, TransferList::TitleRole).toString(), GetParam().title);
    EXPECT_DOUBLE_EQ(role(list, 0, TransferList::ProgressRole).toDouble(), GetParam().progress);
    EXPECT_EQ(role(list, 0, TransferList::StatusRole).toString(), GetParam().status);
    EXPECT_DOUBLE_EQ(role(list, 0, TransferList::RateRole).toDouble(), GetParam().entry.rate);
    // With one entry synced, row 1 does not exist and must give an invalid value.
    EXPECT_FALSE(list.data(list.index(1), TransferList::TitleRole).isValid());
    // The standard display role gives nothing even for a row that exists, so views have to ask for
    // the model's own roles.
    EXPECT_FALSE(list.data(list.index(0), Qt::DisplayRole).isValid());
}

// 25 of 100 bytes gives 0.25 and 5 of 10 gives 0.5. A total of 0 reads as 1, even for a failed
// transfer, so nothing is divided by zero. Three names show the first and "2 more"; no names give
// an empty title.
INSTANTIATE_TEST_SUITE_P(
    Rows, TransferListValues,
    testing::Values(RowCase{"one_file", entry("t", State::Running, 25, 100, {"a.txt"}, 1048576), "a.txt", 0.25, "running"},
                    RowCase{"three_files", entry("t", State::Paused, 0, 100, {"a", "b", "c"}), "a and 2 more", 0, "paused"},
                    RowCase{"no_files", entry("t", State::Requested, 0, 100, {}), "", 0, "requested"},
                    RowCase{"empty_total_is_whole", entry("t", State::Failed, 0, 0), "a.txt", 1, "failed"},
                    RowCase{"cancelled", entry("t", State::Cancelled, 5, 10), "a.txt", 0.5, "cancelled"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TransferListRows, QueuedSendsCountWhileWaitingOrSending) {
    using Q = core::store::SendStatus::State;
    QSignalSpy waiting(&list, &TransferList::waitingCountChanged);
    // Two waiting and one sending make 3; the expired and the failed send count only towards the
    // queue's 5. The step from 0 to 3 is signalled once, not once per send.
    list.sync({}, {queued(Q::Waiting), queued(Q::Waiting), queued(Q::Sending), queued(Q::Expired), queued(Q::Failed)});
    EXPECT_EQ(list.waitingCount(), 3);
    EXPECT_EQ(list.queueCount(), 5);
    EXPECT_EQ(waiting.count(), 1);
    list.sync({}, {});
    EXPECT_EQ(list.waitingCount(), 0);
    EXPECT_EQ(list.queueCount(), 0);
}

}  // namespace
}  // namespace vellumtide::desktop::qt

namespace vellumtide::desktop::qt {
namespace {

// Every byte is the seed, so equal seeds give equal ids.
protocol::DeviceId peer(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

TEST_F(TransferListRows, OutcomeRolesOnlyForTheirStatus) {
    auto failed = entry("f", State::Failed);
    // The failed and the running transfer carry values that their status must hide, so an empty
    // role below shows that the model filters by state rather than that nothing was set.
    failed.transfer.reason = "other";
    failed.transfer.saved_path = "/x";
    auto done = entry("d", State::Done, 100);
    done.transfer.saved_path = "/home/u/Downloads/a.txt";
    auto running = entry("r", State::Running);
    running.transfer.reason = "denied";
    running.transfer.saved_path = "/y";
    list.sync({failed, done, running}, {});
    EXPECT_EQ(role(list, 0, TransferList::ReasonRole).toString(), "other");
    EXPECT_EQ(role(list, 0, TransferList::SavedPathRole).toString(), "");
    EXPECT_EQ(role(list, 1, TransferList::SavedPathRole).toString(), "/home/u/Downloads/a.txt");
    EXPECT_EQ(role(list, 2, TransferList::ReasonRole).toString(), "");
    EXPECT_EQ(role(list, 2, TransferList::SavedPathRole).toString(), "");
    // 256 is Qt::UserRole, the first number free for a model's own roles, and savedPath sits 13
    // above it. A role inserted between them or a changed order fails here.
    EXPECT_EQ(list.roleNames().value(256), "transferId");
    EXPECT_EQ(list.roleNames().value(269), "savedPath");
}

TEST_F(TransferListRows, QueueFlagsAndEmptyQueue) {
    using Q = core::store::SendStatus::State;
    EXPECT_TRUE(list.sendQueue().isEmpty());
    QSignalSpy flag(&list, &TransferList::hasFailedOrExpiredQueueChanged);
    // One expired send is enough to raise the flag, with no failed one present.
    list.sync({}, {queued(Q::Waiting), queued(Q::Waiting), queued(Q::Sending), queued(Q::Expired)});
    EXPECT_EQ(list.waitingCount(), 3);
    EXPECT_EQ(list.queueCount(), 4);
    EXPECT_TRUE(list.hasFailedOrExpiredQueue());
    list.sync({}, {});
    EXPECT_FALSE(list.hasFailedOrExpiredQueue());
    // One signal as the flag rises and one as it falls.
    EXPECT_EQ(flag.count(), 2);
}

// state_name is what the name lookup answers for the send's peer, and key picks the single entry
// of the resulting map that is compared with expected.
struct QueueCase {
    std::string name;
    core::store::QueuedSendInfo send;
    std::optional<std::string> state_name;
    std::string key;
    QVariant expected;
};

class TransferListQueue : public TransferListRows, public testing::WithParamInterface<QueueCase> {};

TEST_P(TransferListQueue, RowsAsTheQueueCardReadsThem) {
    // The one running transfer has the id "live-id", so a send counts as live only when a case
    // gives it that id.
    const std::vector<TransferList::Row> rows{{entry("live-id", State::Running), {}}};
    const auto listed = TransferList::queue_rows({GetParam().send}, rows, [&](const protocol::DeviceId&) {
        return GetParam().state_name;
    });
    // Stops the test before listed[0] is read from an empty list.
    ASSERT_EQ(listed.size(), 1);
    const auto value = listed[0].toMap().value(QString::fromStdString(GetParam().key));
    EXPECT_EQ(value, GetParam().expected) << value.toString().toStdString();
}

// The change runs last and can override any preset. Left alone, the send has the id "q1", which
// matches no running transfer.
core::store::QueuedSendInfo send_with(auto change) {
    core::store::QueuedSendInfo s;
    s.id = "q1";
    s.peer = peer(7);
    s.peer_name = "Stored";
    s.bytes_total = 100;
    change(s);
    return s;
}

// The device name falls back from the looked-up name to the stored one to "your phone", and a name
// of spaces counts as missing. 250 of 100 bytes is capped at 1.0. A zero total gives 0.0 here,
// unlike a transfer row, where it gives 1. A reason left on a waiting send is not shown.
INSTANTIATE_TEST_SUITE_P(
    Sends, TransferListQueue,
    testing::Values(
        QueueCase{"state_name_first", send_with([](auto&) {}), "Pixel", "deviceName", QString("Pixel")},
        QueueCase{"stored_name_next", send_with([](auto&) {}), "  ", "deviceName", QString("Stored")},
        QueueCase{"your_phone_last", send_with([](auto& s) { s.peer_name = " "; }), std::nullopt, "deviceName",
                  QString("your phone")},
        QueueCase{"progress_capped", send_with([](auto& s) { s.bytes_done = 250; }), std::nullopt, "progress", 1.0},
        QueueCase{"progress_zero_total", send_with([](auto& s) { s.bytes_total = 0; }), std::nullopt, "progress", 0.0},
        QueueCase{"live", send_with([](auto& s) { s.id = "live-id"; }), std::nullopt, "live", true},
        QueueCase{"not_live", send_with([](auto&) {}), std::nullopt, "live", false},
        QueueCase{"folder_icon", send_with([](auto& s) { s.kind = core::store::QueueKind::Folder; }), std::nullopt,
                  "icon", QString("folder")},
        QueueCase{"camera_icon", send_with([](auto& s) { s.kind = core::store::QueueKind::CameraRequest; }),
                  std::nullopt, "icon", QString("camera")},
        QueueCase{"reason_of_failed",
                  send_with([](auto& s) { s.status = {core::store::SendStatus::State::Failed, "gone"}; }), std::nullopt,
                  "reason", QString("gone")},
        QueueCase{"no_reason_while_waiting",
                  send_with([](auto& s) { s.status = {core::store::SendStatus::State::Waiting, "old"}; }), std::nullopt,
                  "reason", QString("")},
        QueueCase{"sending_status",
                  send_with([](auto& s) { s.status = {core::store::SendStatus::State::Sending, ""}; }), std::nullopt,
                  "status", QString("sending")}),
    [](const auto& info) { return info.param.name; });

// The store hears of a send's progress at most once a second, the live transfer at every step: a queued send
// whose transfer runs shows what has reached the phone, never the store's 0 of a moment ago.
TEST_F(TransferListRows, AQueuedSendShowsTheShareItsLiveTransferHasSent) {
    const auto send = send_with([](auto& s) {
        s.id = "live-id";
        s.bytes_total = 300;
        s.bytes_done = 0;
        s.status = {core::store::SendStatus::State::Sending, ""};
    });
    // Pairs the same send, still at 0 of 300, with a running transfer of its id at the given byte
    // count.
    const auto listed = [&](std::uint64_t live_done) {
        const std::vector<TransferList::Row> rows{{entry("live-id", State::Running, live_done, 300), {}}};
        return TransferList::queue_rows({send}, rows, [](const protocol::DeviceId&) { return std::nullopt; })[0].toMap();
    };
    // 100 of 300 gives a third, and doneBytes must follow the live figure as well, so the two
    // agree.
    const auto third = listed(100);
    EXPECT_DOUBLE_EQ(third.value("progress").toDouble(), 1.0 / 3.0);
    EXPECT_EQ(third.value("doneBytes").toULongLong(), 100u);
    // Without a live transfer, the store's figure.
    const auto stored = TransferList::queue_rows({send}, {}, [](const protocol::DeviceId&) { return std::nullopt; });
    EXPECT_EQ(stored[0].toMap().value("progress").toDouble(), 0.0);
}

// The test creates none of these paths, so the choice rests on the file scheme and not on what is
// on disk. The web address and the relative path without a scheme drop out, and the results are
// plain paths with the scheme removed.
TEST(TransferListPaths, LocalFilesAndFoldersOnlyInOrder) {
    const auto paths = TransferList::local_paths(
        {QStringLiteral("file:///tmp/a.txt"), QStringLiteral("https://example.org/b"), QStringLiteral("file:///tmp/dir"),
         QStringLiteral("relative/c.txt")});
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/tmp/a.txt");
    EXPECT_EQ(paths[1], "/tmp/dir");
}

}  // namespace
}  // namespace vellumtide::desktop::qt
