/*
 * Feeds hand-built snapshots to a TransferList through sync() and reads back what a view would
 * see: rows by role, model signals and the counts. Each sync() call passes the whole new state,
 * transfers first and queued sends second, and the list works out what differs from the call
 * before. Most checks therefore depend on the order of the calls, and on whether a signal spy was
 * attached before or after the one that filled the list.
 */
#include "qt/transfer_list.hpp"

#include "qt_app.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

using State = state::TransferSnapshot::State;

// The default total of 100 lets `done` read as a percentage; `incoming` is true in every entry
// made here.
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

core::store::QueuedSendInfo queued(core::store::SendStatus::State s) {
    core::store::QueuedSendInfo info;
    info.status.state = s;
    return info;
}

QVariant role(const TransferList& list, int row, TransferList::Role r) { return list.data(list.index(row), r); }

class TransferListRows : public testing::Test {
protected:
    // GoogleTest constructs the fixture, and `list` with it, before SetUp runs, so the list's
    // construction can't count on this call.
    void SetUp() override { application(); }
    TransferList list;
};

// A view keeps one delegate per transfer while its status and progress change: the row is changed in place,
// never removed and put back, and only then does the active count move.
TEST_F(TransferListRows, ChangeInPlaceThenCount) {
    list.sync({entry("t1", State::Running, 10)}, {});
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.active(), 1);

    // The spies are attached after the first sync, so the insertion of "t1" isn't counted and zero
    // insertions can be expected below.
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    // Both lambdas hold this local by reference while `list` outlives it, so nothing may make the
    // list emit these signals after the test body ends.
    std::vector<std::string> order;
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { order.push_back("row"); });
    QObject::connect(&list, &TransferList::activeChanged, [&] { order.push_back("active"); });

    list.sync({entry("t1", State::Done, 100)}, {});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(role(list, 0, TransferList::StatusRole).toString(), "done");
    EXPECT_EQ(list.active(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"row", "active"}));

    // The same values again change nothing.
    list.sync({entry("t1", State::Done, 100)}, {});
    // Spies accumulate: still 1 means the repeated sync added no signal.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TransferListRows, NewTransfersGoInFrontAndGoneOnesLeave) {
    list.sync({entry("old", State::Done, 100)}, {});
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy count(&list, &TransferList::countChanged);
    list.sync({entry("new", State::Running), entry("old", State::Done, 100)}, {});
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(role(list, 0, TransferList::TransferIdRole).toString(), "new");
    EXPECT_EQ(role(list, 1, TransferList::TransferIdRole).toString(), "old");
    // Growing from one row to two is announced once.
    EXPECT_EQ(count.count(), 1);

    list.sync({entry("new", State::Running)}, {});
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(role(list, 0, TransferList::TransferIdRole).toString(), "new");

    // A reordered list ends in the order given.
    list.sync({entry("a", State::Waiting), entry("b", State::Paused), entry("c", State::Requested)}, {});
    // "c" goes from last to first. Only the final order is checked, not which model signals lead
    // to it.
    list.sync({entry("c", State::Requested), entry("a", State::Waiting), entry("b", State::Paused)}, {});
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(role(list, 0, TransferList::TransferIdRole).toString(), "c");
    EXPECT_EQ(role(list, 1, TransferList::TransferIdRole).toString(), "a");
    EXPECT_EQ(role(list, 2, TransferList::TransferIdRole).toString(), "b");
    // Waiting, paused and requested transfers count as active, as a running one does; a done one
    // doesn't.
    EXPECT_EQ(list.active(), 3);
}

// `entry` is the input and the later fields are the expected role values. `name` becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct RowCase {
    std::string name;
    state::TransferEntry entry;
    QString title;
    double progress;
    QString status;
};

// TransferListRows already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TransferListValues : public TransferListRows, public testing::WithParamInterface<RowCase> {};

TEST_P(TransferListValues, AsTheViewsReadThem) {
    list.sync({GetParam().entry}, {});
    EXPECT_EQ(role(list, 0, TransferList::TitleRole).toString(), GetParam().title);
    EXPECT_DOUBLE_EQ(role(list, 0, TransferList::ProgressRole).toDouble(), GetParam().progress);
    EXPECT_EQ(role(list, 0, TransferList::StatusRole).toString(), GetParam().status);
    EXPECT_DOUBLE_EQ(role(list, 0, TransferList::RateRole).toDouble(), GetParam().entry.rate);
    // With one row, index(1) is out of range and must yield an invalid QVariant. The next check
    // shows that the standard display role isn't served either.
    EXPECT_FALSE(list.data(list.index(1), TransferList::TitleRole).isValid());
    EXPECT_FALSE(list.data(list.index(0), Qt::DisplayRole).isValid());
}

// Progress is done over total, so 25 of 100 gives 0.25, but a total of 0 gives 1 instead of a
// division by zero, even for a failed transfer. The title is the first name plus the number of
// others: three names give "a and 2 more", none gives an empty title.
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
    // Two waiting and one sending make 3; the expired and failed sends count only towards the
    // queue's 5. The waiting count is announced once for the whole sync, not once per send.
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
