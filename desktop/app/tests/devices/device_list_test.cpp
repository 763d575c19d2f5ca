/*
 * These tests check a Qt list model of paired devices from two sides: the value each role returns
 * for a given device entry, and the signals the model sends when its rows are replaced. Small
 * builders make entries, `DeviceList::row_of` turns an entry and a nickname map into a row, and
 * `setRows` hands the model the complete new list. The signal tests call `setRows` once to set a
 * baseline, attach their spies, then call it again, so the spies record just the difference
 * between the two lists.
 */
#include "devices/device_list.hpp"

#include "../qt_app.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

// Fills the whole id with one byte, so equal seeds give equal ids and different seeds give
// different ones. That is how rows built in separate calls stand for the same device.
protocol::DeviceId id_of(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

// Sets identity fields and the pairing time but leaves link, status, accent and screen at their
// defaults. The "never_seen" and "no_" cases below depend on that, so a new default here would
// change what they test.
state::DeviceEntry device(std::uint8_t seed, std::string name = "Pixel") {
    state::DeviceEntry e;
    e.device = id_of(seed);
    e.info.name = std::move(name);
    e.info.kind = protocol::DeviceKind::Phone;
    e.info.os = "Android";
    e.info.os_ver = "14";
    e.paired_at = 1'700'000'000;
    return e;
}

protocol::PhoneStatus status(std::uint8_t level, bool charging) {
    protocol::PhoneStatus s;
    s.level = level;
    s.charging = charging;
    return s;
}

protocol::ScreenShape shape(std::uint32_t v, float aspect) {
    protocol::ScreenShape s;
    s.v = v;
    s.aspect = aspect;
    return s;
}

QVariant role(const DeviceList& list, int row, DeviceList::Role r) { return list.data(list.index(row), r); }

class DeviceListRows : public testing::Test {
protected:
    void SetUp() override { application(); }
    DeviceList list{nullptr};
};

TEST_F(DeviceListRows, RoleNamesAreNumberedFromTheFirstUserRoleInTableOrder) {
    const auto names = list.roleNames();
    // The roles are contiguous: 24 names starting at `Qt::UserRole`, which is 256, end at 256 + 23
    // = 279. The checks below therefore probe 280 and 255, one step outside each end.
    ASSERT_EQ(names.size(), 24);
    EXPECT_EQ(names.value(256), "deviceId");
    EXPECT_EQ(names.value(265), "path");
    EXPECT_EQ(names.value(267), "battery");
    EXPECT_EQ(names.value(279), "reconnect");
    list.setRows({DeviceList::row_of(device(1), {})});
    EXPECT_FALSE(list.data(list.index(0), 280).isValid());
    EXPECT_FALSE(list.data(list.index(0), 255).isValid());
    // The list holds one row, so `index(1)` yields an invalid index and `data` has to answer it
    // with an invalid QVariant.
    EXPECT_FALSE(list.data(list.index(1), 256).isValid());
}

// One row of the table: the entry and nicknames go through `row_of`, and `expected` is compared
// with what `role` returns. `name` becomes the test's suffix, so it must be unique and use just
// letters, digits and underscores.
struct ValueCase {
    std::string name;
    state::DeviceEntry entry;
    std::map<std::string, std::string> nicknames;
    DeviceList::Role role;
    QVariant expected;
};

class DeviceListValues : public DeviceListRows, public testing::WithParamInterface<ValueCase> {};

TEST_P(DeviceListValues, AsTheHomePageReadsThem) {
    list.setRows({DeviceList::row_of(GetParam().entry, GetParam().nicknames)});
    EXPECT_EQ(role(list, 0, GetParam().role), GetParam().expected);
}

// Takes the entry by value and returns the changed copy, which lets a case adjust one field inside
// a single expression.
state::DeviceEntry with(state::DeviceEntry e, auto change) {
    change(e);
    return e;
}

// Nicknames are looked up by the id's text form, so this key matches `device(1)` and no other
// seed.
const std::string id1 = id_of(1).to_string();

// Missing integer readings are expected as -1, missing text as an empty string, and a missing
// last-seen time as 0.0. The round trip is a signed int, so 4294967295 has to be capped at
// 2147483647; a wrapped value would read as -1, the same as no reading. Accents keep the low 24
// bits as six uppercase digits: 0xFF12ab34 gives #12AB34 and 0x5 gives #000005.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceListValues,
    testing::Values(
        ValueCase{"blank_nickname_shows_own_name", device(1), {{id1, "   "}}, DeviceList::NameRole, QString("Pixel")},
        ValueCase{"blank_nickname_is_none", device(1), {{id1, "   "}}, DeviceList::HasNicknameRole, false},
        ValueCase{"nickname_shown", device(1), {{id1, "Work"}}, DeviceList::NameRole, QString("Work")},
        ValueCase{"raw_name_kept", device(1), {{id1, "Work"}}, DeviceList::RawNameRole, QString("Pixel")},
        ValueCase{"rtt_capped",
                  with(device(1), [](auto& e) { e.link = core::node::LinkConnected{4294967295u, core::node::PathKind::Usb}; }),
                  {}, DeviceList::RttMsRole, 2147483647},
        ValueCase{"online_path",
                  with(device(1), [](auto& e) { e.link = core::node::LinkConnected{12, core::node::PathKind::Relay}; }),
                  {}, DeviceList::PathRole, QString("relay")},
        ValueCase{"connecting_path", with(device(1), [](auto& e) { e.link = core::node::LinkPending{}; }), {},
                  DeviceList::PathRole, QString("connecting")},
        ValueCase{"connecting_not_online", with(device(1), [](auto& e) { e.link = core::node::LinkPending{}; }), {},
                  DeviceList::OnlineRole, false},
        ValueCase{"connecting_rtt", with(device(1), [](auto& e) { e.link = core::node::LinkPending{}; }), {},
                  DeviceList::RttMsRole, -1},
        ValueCase{"never_seen_last_seen", device(1), {}, DeviceList::LastSeenRole, 0.0},
        ValueCase{"never_seen_path", device(1), {}, DeviceList::PathRole, QString("offline")},
        ValueCase{"last_seen", with(device(1), [](auto& e) { e.link = core::node::LinkOffline{1'700'000'500}; }), {},
                  DeviceList::LastSeenRole, 1'700'000'500.0},
        ValueCase{"no_status_battery", device(1), {}, DeviceList::BatteryRole, -1},
        ValueCase{"no_status_charging", device(1), {}, DeviceList::ChargingRole, false},
        ValueCase{"no_status_full_in", device(1), {}, DeviceList::BatteryFullInRole, -1},
        ValueCase{"no_status_cell", device(1), {}, DeviceList::CellBarsRole, -1},
        ValueCase{"no_status_cell_type", device(1), {}, DeviceList::CellTypeRole, QString()},
        ValueCase{"level_without_signal",
                  with(device(1), [](auto& e) { e.status = status(64, true); }), {},
                  DeviceList::BatteryRole, 64},
        ValueCase{"level_without_signal_wifi",
                  with(device(1), [](auto& e) { e.status = status(64, true); }), {},
                  DeviceList::WifiBarsRole, -1},
        ValueCase{"accent_low_bits", with(device(1), [](auto& e) { e.info.accent = 0xFF12ab34u; }), {},
                  DeviceList::AccentRole, QString("#12AB34")},
        ValueCase{"accent_padded", with(device(1), [](auto& e) { e.info.accent = 0x5u; }), {}, DeviceList::AccentRole,
                  QString("#000005")},
        ValueCase{"no_accent", device(1), {}, DeviceList::AccentRole, QString()},
        ValueCase{"no_screen", device(1), {}, DeviceList::ScreenRole, QVariant()},
        ValueCase{"screen_plain",
                  with(device(1), [](auto& e) { e.info.screen = shape(1, 0.5f); }), {},
                  DeviceList::ScreenRole, QVariantMap{{"v", 1u}, {"aspect", 0.5}}},
        ValueCase{"screen_infinite_aspect",
                  with(device(1),
                       [](auto& e) {
                           // A non-finite aspect must come out as a null value with its key still
                           // present, and `v` must survive beside it. The plain case uses 0.5
                           // because float and double both hold it exactly.
                           e.info.screen = shape(2, std::numeric_limits<float>::infinity());
                       }),
                  {}, DeviceList::ScreenRole, QVariantMap{{"v", 2u}, {"aspect", QVariant::fromValue(nullptr)}}},
        ValueCase{"power", with(device(1), [](auto& e) { e.power = protocol::PowerLevel::Elevated; }), {},
                  DeviceList::PowerRole, QString("elevated")},
        ValueCase{"kind", device(1), {}, DeviceList::KindRole, QString("phone")}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceListRows, ABatteryChangeUpdatesOnlyThatRow) {
    list.setRows({DeviceList::row_of(device(1), {}), DeviceList::row_of(device(2), {})});
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy count(&list, &DeviceList::countChanged);
    // Same id as the second baseline row, so the model should see a changed row and not a removal
    // plus an insertion.
    auto charged = device(2);
    charged.status = status(80, false);
    list.setRows({DeviceList::row_of(device(1), {}), DeviceList::row_of(charged, {})});
    // Counts can't be negative, so a zero sum means none of the three signals fired.
    EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    // The first `at` picks the emission, the second its argument; argument 0 of `dataChanged` is
    // the top-left index.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(role(list, 1, DeviceList::BatteryRole), 80);
    // The same rows again: nothing at all.
    list.setRows({DeviceList::row_of(device(1), {}), DeviceList::row_of(charged, {})});
    // The spy keeps counting across calls, so a total still at 1 means the repeated list sent
    // nothing.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DeviceListRows, UnpairingTheMiddleOneRemovesExactlyThatRow) {
    list.setRows({DeviceList::row_of(device(1, "A"), {}), DeviceList::row_of(device(2, "B"), {}), DeviceList::row_of(device(3, "C"), {})});
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy count(&list, &DeviceList::countChanged);
    list.setRows({DeviceList::row_of(device(1, "A"), {}), DeviceList::row_of(device(3, "C"), {})});
    ASSERT_EQ(removed.count(), 1);
    // Argument 1 of `rowsRemoved` is the first removed row, after the parent index; B sat at row
    // 1.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(count.count(), 1);
}

TEST_F(DeviceListRows, LookupsAreExactAndEmptyOutsideTheList) {
    list.setRows({DeviceList::row_of(device(1), {}), DeviceList::row_of(device(2, "Tab"), {})});
    const QString second = QString::fromStdString(id_of(2).to_string());
    EXPECT_EQ(list.rowOf(second), 1);
    // Lookup neither folds case nor trims: an uppercased id or one with a leading space is a miss,
    // reported as -1.
    EXPECT_EQ(list.rowOf(second.toUpper()), -1);
    EXPECT_EQ(list.rowOf(QStringLiteral(" ") + second), -1);
    EXPECT_EQ(list.rowOf(QStringLiteral("nonsense")), -1);
    EXPECT_EQ(list.deviceIdAt(1), second);
    EXPECT_EQ(list.deviceNameAt(1), "Tab");
    // Row -1 and row `count()` are the nearest positions outside the list, and both must give
    // empty text.
    EXPECT_EQ(list.deviceIdAt(-1), "");
    EXPECT_EQ(list.deviceIdAt(list.count()), "");
    EXPECT_EQ(list.deviceNameAt(list.count()), "");
}

// The main window's title reads the name through `deviceNameAt`: a rename must wake it though no row came or went.
TEST_F(DeviceListRows, ARenameSignalsTheCount) {
    list.setRows({DeviceList::row_of(device(1), {})});
    QSignalSpy count(&list, &DeviceList::countChanged);
    list.setRows({DeviceList::row_of(device(1), {{id1, "Work"}})});
    // There is one row before and after, so this signal comes from the changed name alone. The
    // battery test expects the opposite for a status change, which must leave `countChanged`
    // silent.
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(list.deviceNameAt(0), "Work");
}

}  // namespace
}  // namespace vellumtide::desktop::qt
