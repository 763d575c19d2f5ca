/*
 * Feeds one output list a two-row listing, the same listing again, a shorter one and an empty one,
 * checking after each what set() returns along with the reset count or the rows left.
 */
#include "audio/qt/output_list.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace vellumtide::desktop::qt {
namespace {

using Row = OutputList::Row;

TEST(OutputList, ShowsEachOutputByItsRolesAndIsMadeAgainOnlyWhenTheListingChanges) {
    OutputList list;
    // Attached before the first set(), so every later change is also checked against Qt's model
    // rules; Fatal aborts the test program on a breach.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    const std::vector<Row> listing{{"alsa.speakers", "Speakers"}, {"vellumtide.cable", "Vellumtide Cable"}};

    EXPECT_TRUE(list.set(listing));
    ASSERT_EQ(list.rowCount(), 2);
    const auto roles = list.roleNames();
    EXPECT_EQ(roles.value(OutputList::OutputIdRole), "outputId");
    EXPECT_EQ(roles.value(OutputList::NameRole), "name");
    EXPECT_EQ(list.data(list.index(1, 0), OutputList::OutputIdRole).toString(), "vellumtide.cable");
    EXPECT_EQ(list.data(list.index(0, 0), OutputList::NameRole).toString(), "Speakers");
    // Text is reached through the two named roles alone, so a view relying on the default display
    // role gets nothing.
    EXPECT_FALSE(list.data(list.index(0, 0), Qt::DisplayRole).isValid());

    // The same listing read again leaves the rows (and the sheet's buttons) as they are.
    EXPECT_FALSE(list.set(listing));
    // Still the one reset from the first set().
    EXPECT_EQ(resets.count(), 1);
    // An output unplugged: the rows follow.
    EXPECT_TRUE(list.set({listing.front()}));
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(list.rowCount(), 1);
    EXPECT_TRUE(list.set({}));
    EXPECT_EQ(list.rowCount(), 0);
}

}  // namespace
}  // namespace vellumtide::desktop::qt
