/*
 * Turns timestamps, call lengths and names into the text and hues that lists show. The date
 * functions first convert milliseconds to local calendar days and compare those, so "Yesterday"
 * means the previous date and not 24 hours ago. Wording comes from the translation catalogues, and
 * date patterns from the default locale.
 */
#include "qt/format.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace vellumtide::desktop::qt {

namespace {

constexpr qint64 six_days_ms = 6LL * 24 * 3600 * 1000;

QDate local_day(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).date(); }

QString tr(const char* text) { return QCoreApplication::translate("Format", text); }

}  // namespace

double name_hue(const QString& name) {
    qint64 h = 0;
    // Reducing at each step keeps `h` below 360, so long names cannot overflow. "Ab" gives 65,
    // then (65 * 31 + 98) % 360 = 313, a hue of about 0.87.
    for (const QChar unit : name) h = (h * 31 + unit.unicode()) % 360;
    return static_cast<double>(h) / 360.0;
}

QString day_label(qint64 ms, qint64 now_ms) {
    const QDate date = local_day(ms);
    const QDate today = local_day(now_ms);
    if (date == today) return tr("Today");
    if (date == today.addDays(-1)) return tr("Yesterday");
    const QLocale locale;
    if (date.year() != today.year()) return locale.toString(date, QLocale::LongFormat);
    return locale.toString(date, yearless(locale.dateFormat(QLocale::LongFormat)));
}

// The 年 alternative comes first: for " yyyy年" the second would also match and leave the 年 behind.
// "dddd, MMMM d, yyyy" becomes "dddd, MMMM d".
QString yearless(const QString& pattern) {
    // The white space written out (U+00A0 and U+202F among it, as long date patterns use them) rather than left to
    // the expression library's own class; the word boundary stays the ASCII one.
    static const QRegularExpression year(
        QStringLiteral("[%1]*yyyy[%1]*(?:'年'|年)[%1]*|[,%1]+yyyy\\b|\\byyyy[,%1]+")
            .arg(QStringLiteral("\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
                                "\\x{205F}\\x{3000}\\x{FEFF}")));
    return QString(pattern).replace(year, QString());
}

QString short_time(qint64 ms, qint64 now_ms) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    const QDate today = local_day(now_ms);
    const QLocale locale;
    if (when.date() == today) return locale.toString(when.time(), QLocale::ShortFormat);
    if (when.date() == today.addDays(-1)) return tr("Yesterday");
    // Elapsed time under six days cannot reach back to today's own weekday, so the name is
    // unambiguous.
    if (now_ms - ms < six_days_ms) return locale.toString(when.date(), QStringLiteral("ddd"));
    return locale.toString(when.date(), QLocale::ShortFormat);
}

qint64 day_number(qint64 ms) { return local_day(ms).toJulianDay(); }

QString call_duration(qint64 seconds) {
    if (seconds <= 0) return {};
    // 3725 seconds split into 1, 2 and 5, shown as "1:02:05"; the leading unit is not padded.
    const qint64 h = seconds / 3600;
    const qint64 m = seconds % 3600 / 60;
    const qint64 s = seconds % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(two(m), two(s));
    if (m > 0) return QStringLiteral("%1:%2").arg(m).arg(two(s));
    return tr("%1s").arg(s);
}

}  // namespace vellumtide::desktop::qt
