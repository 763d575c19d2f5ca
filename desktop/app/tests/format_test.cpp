/*
 * Checks the text and numbers the pages show for names, days, times, date patterns and call
 * lengths, mostly through tables of cases. Each table feeds a parameterised suite whose single
 * test compares one function's result with the row's wanted value. The row's name becomes part of
 * the test's name, so it must be unique in its table and hold only letters, digits or underscores.
 * Day and time rows build their moments with the same local-time helper and pass "now" in, so no
 * result depends on the real clock.
 */
#include "qt/format.hpp"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <ostream>

// The pages' formatting against a fixed "now" (Thursday 12 March 2026, 10:30) in the machine's time zone and
// locale: what each case wants is what that locale writes for the day or time.
namespace vellumtide::desktop::qt {
namespace {

qint64 at(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch(); }

const qint64 now = at(2026, 3, 12, 10, 30);
// Elapsed time, not calendar days: the limit the short-time rows probe from both sides.
constexpr qint64 six_days = 6LL * 24 * 3600 * 1000;

QString long_date(int y, int m, int d) { return QLocale().toString(QDate(y, m, d), QLocale::LongFormat); }

struct HueCase {
    const char* name;
    QString text;
    // A fraction of the full colour circle, from 0 up to but not including 1.
    double hue;
};
// GoogleTest prints a failing parameter with this; without it the row would show as raw bytes.
std::ostream& operator<<(std::ostream& o, const HueCase& c) { return o << c.name; }

// The wanted hues come from multiplying the running value by 31, adding each UTF-16 unit, and
// taking the result modulo 360. For "Bo" that is 66 * 31 + 111 = 2157, which leaves 357. Case
// counts, so "Anna" and "anna" differ.
const HueCase hue_cases[] = {
    {"Empty", "", 0},
    {"A", "A", 65.0 / 360},
    {"Bo", "Bo", 357.0 / 360},
    {"Anna", "Anna", 112.0 / 360},
    {"LowerCaseAnna", "anna", 144.0 / 360},
};

class NameHue : public testing::TestWithParam<HueCase> {};
TEST_P(NameHue, FoldsTheUnits) { EXPECT_DOUBLE_EQ(name_hue(GetParam().text), GetParam().hue); }
INSTANTIATE_TEST_SUITE_P(Cases, NameHue, testing::ValuesIn(hue_cases), [](const auto& i) { return std::string(i.param.name); });

struct TimeCase {
    const char* name;
    qint64 ms;
    qint64 now_ms;
    QString want;
};
std::ostream& operator<<(std::ostream& o, const TimeCase& c) { return o << c.name; }

// Labels go by calendar day, not by hours: 23:59 on the 11th is only 10 h 31 min before now, yet
// it is "Yesterday". That word also wins over the change of year, while 30 December seen from 1
// January gets the full date with its year.
std::vector<TimeCase> day_cases() {
    const QLocale locale;
    return {
        {"MidnightToday", at(2026, 3, 12, 0, 0), now, "Today"},
        {"LateYesterday", at(2026, 3, 11, 23, 59), now, "Yesterday"},
        {"EarlierThisYear", at(2026, 1, 5, 9, 0), now,
         locale.toString(QDate(2026, 1, 5), yearless(locale.dateFormat(QLocale::LongFormat)))},
        {"AnotherYear", at(2025, 12, 30, 9, 0), now, long_date(2025, 12, 30)},
        {"YesterdayAcrossTheNewYear", at(2026, 12, 31, 22, 0), at(2027, 1, 1, 8, 0), "Yesterday"},
        {"LastYearSeenOnNewYearsDay", at(2026, 12, 30, 22, 0), at(2027, 1, 1, 8, 0), long_date(2026, 12, 30)},
    };
}

class DayLabel : public testing::TestWithParam<TimeCase> {};
TEST_P(DayLabel, NamesTheDay) { EXPECT_EQ(day_label(GetParam().ms, GetParam().now_ms), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, DayLabel, testing::ValuesIn(day_cases()), [](const auto& i) { return std::string(i.param.name); });

// Yesterday goes by the calendar, then anything under six days old shows its weekday and anything
// older the short date. The two computed rows stand one hour inside that limit and one millisecond
// past it. A later day, here two days ahead, shows its weekday too.
std::vector<TimeCase> short_time_cases() {
    const QLocale locale;
    const qint64 five_days_23_hours = now - six_days + 3600 * 1000;
    const qint64 six_days_and_a_ms = now - six_days - 1;
    return {
        {"Today", at(2026, 3, 12, 8, 5), now, locale.toString(QTime(8, 5), QLocale::ShortFormat)},
        {"Yesterday", at(2026, 3, 11, 8, 5), now, "Yesterday"},
        {"FiveDays23Hours", five_days_23_hours, now,
         locale.toString(QDateTime::fromMSecsSinceEpoch(five_days_23_hours).date(), QStringLiteral("ddd"))},
        {"SixDaysAndAMillisecond", six_days_and_a_ms, now,
         locale.toString(QDateTime::fromMSecsSinceEpoch(six_days_and_a_ms).date(), QLocale::ShortFormat)},
        {"LaterButNotToday", at(2026, 3, 14, 9, 0), now, locale.toString(QDate(2026, 3, 14), QStringLiteral("ddd"))},
    };
}

class ShortTime : public testing::TestWithParam<TimeCase> {};
TEST_P(ShortTime, FollowsHowLongAgo) { EXPECT_EQ(short_time(GetParam().ms, GetParam().now_ms), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, ShortTime, testing::ValuesIn(short_time_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

struct TextCase {
    const char* name;
    QString in;
    QString want;
};
std::ostream& operator<<(std::ostream& o, const TextCase& c) { return o << c.name; }

// The four-letter year goes together with the separator that tied it to the rest: a comma, a
// space, a no-break space or 年, quoted or not. This holds whether the year comes first or last.
const TextCase yearless_cases[] = {
    {"Us", "dddd, MMMM d, yyyy", "dddd, MMMM d"},
    {"Eu", "dddd d MMMM yyyy", "dddd d MMMM"},
    {"YearFirst", "yyyy MMMM d, dddd", "MMMM d, dddd"},
    {"Cjk", "yyyy年M月d日dddd", "M月d日dddd"},
    {"CjkQuoted", "yyyy'年'M'月'd'日'", "M'月'd'日'"},
    {"NoBreakSpace", "d\u00A0MMMM\u00A0yyyy", "d\u00A0MMMM"},
    {"TwoLetterYearKept", "d MMM yy", "d MMM yy"},
};

class Yearless : public testing::TestWithParam<TextCase> {};
TEST_P(Yearless, DropsTheYear) { EXPECT_EQ(yearless(GetParam().in), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, Yearless, testing::ValuesIn(yearless_cases), [](const auto& i) { return std::string(i.param.name); });

struct DurationCase {
    const char* name;
    qint64 seconds;
    QString want;
};
std::ostream& operator<<(std::ostream& o, const DurationCase& c) { return o << c.name; }

// Zero and below give no text, and under a minute the seconds stand alone. Minutes are padded only
// once there are hours: 36,061 s is 10 h, 1 min and 1 s, so 10:01:01.
const DurationCase duration_cases[] = {
    {"Negative", -5, ""}, {"None", 0, ""},        {"FiftyNine", 59, "59s"},
    {"Sixty", 60, "1:00"}, {"JustUnderAnHour", 3599, "59:59"}, {"OneHour", 3600, "1:00:00"},
    {"Long", 36'061, "10:01:01"},
};

class CallDuration : public testing::TestWithParam<DurationCase> {};
TEST_P(CallDuration, ReadsAsAClock) { EXPECT_EQ(call_duration(GetParam().seconds), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, CallDuration, testing::ValuesIn(duration_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DayNumber, TwoTimesOnOneDayShareItAndTheNextDayIsOneMore) {
    EXPECT_EQ(day_number(at(2026, 3, 12, 0, 0)), day_number(at(2026, 3, 12, 23, 59)));
    EXPECT_EQ(day_number(at(2026, 3, 13, 0, 0)), day_number(at(2026, 3, 12, 23, 59)) + 1);
    // A day-of-year count would fall back to 1 here, so the number has to run on across years.
    EXPECT_EQ(day_number(at(2027, 1, 1, 0, 0)), day_number(at(2026, 12, 31, 12, 0)) + 1);
}

}  // namespace
}  // namespace vellumtide::desktop::qt
