// The calls page's rows as `PhoneCall` hands them to QML: whose name and photo a call-log row shows, and the
// times, lengths, hues and number keys written into each row.

#include "calls/phone_call.hpp"

#include "calls/call_tables.hpp"
#include "qt/format.hpp"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUrl>

namespace vellumtide::desktop::qt {
namespace {

namespace requests = core::requests;
namespace telephony = core::telephony;

// The wall-clock time is read in the machine's own time zone and returned as milliseconds since
// the epoch. Fixed dates passed for both the calls and `now` keep the "Today" and "Yesterday"
// checks independent of the day the tests run.
qint64 at(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch(); }

QString url(const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)).toString(); }

telephony::ContactRecord contact(std::string id, std::string name, std::vector<telephony::ContactNumber> numbers) {
    telephony::ContactRecord c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.numbers = std::move(numbers);
    return c;
}

// Each call is incoming and dated 9:00 on 12 March 2026 unless the test overwrites those fields.
// `name` stays optional, so a call without a name and one with a blank name remain separate
// inputs.
requests::CallLogEntry call(std::string id, std::string number, std::optional<std::string> name) {
    requests::CallLogEntry e;
    e.id = std::move(id);
    e.direction = "incoming";
    e.number = std::move(number);
    e.name = std::move(name);
    e.date = at(2026, 3, 12, 9, 0);
    return e;
}

// One call and the row expected from it. An empty `want_name` or `want_photo` means the row shows
// none, and an empty `want_name` also decides the hue the test expects.
struct MatchCase {
    const char* name;
    std::string number;
    std::optional<std::string> own_name;
    bool own_photo;
    QString want_name;
    QString want_photo;
};
// GoogleTest prints a failing parameter through this operator, so the report names the case.
std::ostream& operator<<(std::ostream& o, const MatchCase& c) { return o << c.name; }

// Two contacts list the same last nine digits: the first one names the row.
const MatchCase match_cases[] = {
    {"ItsOwnNameAndPhoto", "+1 555 010 0000", "Dr. Ann", true, "Dr. Ann", url("/p/row.png")},
    {"TheFirstContactsNameAndPhoto", "(555) 010-0000", std::nullopt, false, "Ann", url("/p/ann.png")},
    {"ABlankNameIsTheContacts", "5550100000", "  ", false, "Ann", url("/p/ann.png")},
    {"ItsOwnPhotoOverTheContacts", "5550100000", std::nullopt, true, "Ann", url("/p/row.png")},
    {"TheContactsPhotoUnderItsOwnName", "5550100000", "Dr. Ann", false, "Dr. Ann", url("/p/ann.png")},
    {"ABlankContactNamesNothing", "555 0199", std::nullopt, false, "", ""},
    {"NoContact", "555 7777", std::nullopt, false, "", ""},
    {"NoDigitsMatchNoOne", "unknown", std::nullopt, false, "", ""},
};

class CallRowMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(CallRowMatch, NamesAndPicturesTheRow) {
    const auto& c = GetParam();
    calls::CallsState state;
    // Ann must stay ahead of Bob: "+1 555 010 0000" and "555-010-0000" both end in 550100000, and
    // the cases expect the first match to win. The third contact matches "555 0199" but has no
    // name to give, and the fourth has no numbers at all.
    state.contacts = {contact("a", "Ann", {{"+1 555 010 0000", "Mobile"}}), contact("b", "Bob", {{"555-010-0000", {}}}),
                      contact("c", "", {{"555 0199", {}}}), contact("d", "Nobody", {})};
    state.contact_photos = {{"a", "/p/ann.png"}, {"b", "/p/bob.png"}};
    state.log = {call("r", c.number, c.own_name)};
    // Call photos are keyed by the call's id and contact photos by the contact's id, so "r" here
    // can't be mistaken for a contact's picture.
    if (c.own_photo) state.log_photos = {{"r", "/p/row.png"}};
    const auto rows = calls_rows(state, at(2026, 3, 12, 10, 30));
    ASSERT_EQ(rows.log.size(), 1);
    const auto row = rows.log.front().toMap();
    EXPECT_EQ(row["name"].toString(), c.want_name);
    EXPECT_EQ(row["photo"].toString(), c.want_photo);
    // A nameless row carries the hue -1; otherwise the hue comes from the name shown, which may be
    // the contact's.
    EXPECT_EQ(row["hue"].toDouble(), c.want_name.isEmpty() ? -1.0 : name_hue(c.want_name));
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CallRowMatch, testing::ValuesIn(match_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CallRows, EachRowCarriesItsTimesLengthAndDayAndEachContactItsHueAndNumberKeys) {
    const qint64 now = at(2026, 3, 12, 10, 30);
    calls::CallsState state;
    auto today = call("t", "+44 20 7946 0000", "Ada");
    today.direction = "missed";
    today.duration = 65;
    today.date = at(2026, 3, 12, 8, 5);
    auto yesterday = call("y", "555", std::nullopt);
    // Only 10 hours 31 minutes before `now`, yet on the previous date: the label has to follow the
    // calendar day, not 24 elapsed hours.
    yesterday.date = at(2026, 3, 11, 23, 59);
    state.log = {today, yesterday};
    auto kim = contact("k", "Kim", {{"+1 555 010 0000", "Mobile"}, {"12", {}}});
    kim.starred = true;
    state.contacts = {kim};

    const auto rows = calls_rows(state, now);
    ASSERT_EQ(rows.log.size(), 2);
    const auto first = rows.log[0].toMap();
    const auto second = rows.log[1].toMap();
    EXPECT_EQ(first["id"].toString(), "t");
    EXPECT_EQ(first["number"].toString(), "+44 20 7946 0000");
    EXPECT_EQ(first["direction"].toString(), "missed");
    EXPECT_EQ(first["date"].toLongLong(), today.date);
    EXPECT_EQ(first["duration"].toLongLong(), 65);
    // 65 seconds is one minute and five seconds, with the seconds padded to two digits.
    EXPECT_EQ(first["durationText"].toString(), "1:05");
    EXPECT_EQ(first["time"].toString(), short_time(today.date, now));
    EXPECT_EQ(first["day"].toString(), "Today");
    EXPECT_EQ(first["hue"].toDouble(), name_hue("Ada"));
    EXPECT_EQ(second["durationText"].toString(), "");
    EXPECT_EQ(second["time"].toString(), "Yesterday");
    EXPECT_EQ(second["day"].toString(), "Yesterday");
    // The numbers of neighbouring days differ by exactly one, even for calls less than nine hours
    // apart.
    EXPECT_EQ(second["dayNumber"].toLongLong() + 1, first["dayNumber"].toLongLong());

    ASSERT_EQ(rows.contacts.size(), 1);
    const auto k = rows.contacts[0].toMap();
    EXPECT_EQ(k["id"].toString(), "k");
    EXPECT_EQ(k["name"].toString(), "Kim");
    EXPECT_TRUE(k["starred"].toBool());
    EXPECT_EQ(k["photo"].toString(), "");
    EXPECT_EQ(k["hue"].toDouble(), name_hue("Kim"));
    const auto numbers = k["numbers"].toList();
    ASSERT_EQ(numbers.size(), 2);
    // The key is the last nine digits: 15550100000 loses its leading 15. Comparing whole maps also
    // fails on an extra or missing entry.
    EXPECT_EQ(numbers[0].toMap(), (QVariantMap{{"number", "+1 555 010 0000"}, {"label", "Mobile"}, {"key", "550100000"}}));
    // A number shorter than nine digits is its own key, and a missing label becomes empty text.
    EXPECT_EQ(numbers[1].toMap(), (QVariantMap{{"number", "12"}, {"label", ""}, {"key", "12"}}));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
