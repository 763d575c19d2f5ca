#pragma once
// Times, days, call lengths and name hues as the pages show them, made in one place so every list reads the
// same. Times are milliseconds since the epoch shown in the machine's time zone and the default locale; each
// function takes the "now" it is seen from, so a list formats all its rows against one moment.

#include <QString>
#include <QtGlobal>

namespace vellumtide::desktop::qt {

/// A name's avatar hue in [0, 1): its UTF-16 units folded as h = (h * 31 + unit) mod 360, over 360.
[[nodiscard]] double name_hue(const QString& name);

/// The day separator over `ms`: "Today", "Yesterday", the long date without its year within `now_ms`'s year,
/// and the long date with it in any other.
[[nodiscard]] QString day_label(qint64 ms, qint64 now_ms);

/// A long date pattern without its four-letter year and the separators or 年 that go with it; a pattern with
/// no "yyyy" comes back as it is.
[[nodiscard]] QString yearless(const QString& pattern);

/// A list row's time: the short time of day on `now_ms`'s day, "Yesterday" the day before, the short weekday
/// name within six days (and for a time later than `now_ms` on another day), else the short date.
[[nodiscard]] QString short_time(qint64 ms, qint64 now_ms);

/// The local day of `ms`: the same number for two times on one day, one more for the next day.
[[nodiscard]] qint64 day_number(qint64 ms);

/// A call's length: nothing for none (or a negative one), "59s" under a minute, then "1:00" and "1:00:00".
[[nodiscard]] QString call_duration(qint64 seconds);

}  // namespace vellumtide::desktop::qt
