/*
 * Turns SVG path text into a QPainterPath and strokes it into a transparent image. A cursor hands
 * out command letters, numbers and arc flags; the parser's loop takes one command with its
 * arguments per turn, tracking the current point, the subpath's start and the last control point,
 * and has arcs rewritten as cubic curves. One malformed piece gives up the whole path, and the
 * drawing then returns its blank image. Nothing is kept between calls.
 */
#include "qt/stroke_icon.hpp"

#include <QPainter>
#include <QPen>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumtide::desktop::qt {

namespace {

// A cursor over the path text, held as a view, so the text must outlive it. A read that finds
// nothing of its kind moves past separators only, so another kind can be tried at the same place.
class PathReader {
public:
    explicit PathReader(QStringView data) : m_data(data) {}

    void skip_separators() {
        while (m_at < m_data.size() && (m_data[m_at].isSpace() || m_data[m_at] == u',')) ++m_at;
    }

    [[nodiscard]] bool at_end() {
        skip_separators();
        return m_at >= m_data.size();
    }

    /// The next command letter, if one is next.
    [[nodiscard]] std::optional<char16_t> command() {
        skip_separators();
        if (m_at >= m_data.size()) return std::nullopt;
        const char16_t c = m_data[m_at].unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            ++m_at;
            return c;
        }
        return std::nullopt;
    }

    /// Whether a number starts next, so a command's arguments repeat.
    [[nodiscard]] bool number_next() {
        skip_separators();
        if (m_at >= m_data.size()) return false;
        const QChar c = m_data[m_at];
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }

    // Takes the longest number at the cursor, which splits unseparated ones: 1.5.5-2 reads as 1.5,
    // .5 and -2, since a second point or a sign ends the number before it.
    [[nodiscard]] std::optional<double> number() {
        skip_separators();
        const qsizetype start = m_at;
        auto digits = [&] {
            const qsizetype from = m_at;
            while (m_at < m_data.size() && m_data[m_at].isDigit()) ++m_at;
            return m_at > from;
        };
        if (m_at < m_data.size() && (m_data[m_at] == u'-' || m_data[m_at] == u'+')) ++m_at;
        bool any = digits();
        if (m_at < m_data.size() && m_data[m_at] == u'.') {
            ++m_at;
            // digits() stands first because it moves the cursor; after a whole part, `any ||
            // digits()` would leave the fraction unread.
            any = digits() || any;
        }
        if (!any) {
            m_at = start;
            return std::nullopt;
        }
        if (m_at < m_data.size() && (m_data[m_at] == u'e' || m_data[m_at] == u'E')) {
            // Looked at ahead of the cursor: an e with no digits after it is not part of the
            // number and stays unread.
            qsizetype exponent = m_at + 1;
            if (exponent < m_data.size() && (m_data[exponent] == u'-' || m_data[exponent] == u'+')) ++exponent;
            if (exponent < m_data.size() && m_data[exponent].isDigit()) {
                m_at = exponent;
                digits();
            }
        }
        bool ok = false;
        const double value = m_data.sliced(start, m_at - start).toDouble(&ok);
        // A number too large for a double, such as 1e999, fails with the cursor already past it;
        // the parser stops at the first failure, so it is not put back.
        if (!ok || !std::isfinite(value)) return std::nullopt;
        return value;
    }

    /// An arc's flag: one character, 0 or 1, which may run straight into the next number.
    [[nodiscard]] std::optional<bool> flag() {
        skip_separators();
        if (m_at >= m_data.size()) return std::nullopt;
        const QChar c = m_data[m_at];
        if (c != u'0' && c != u'1') return std::nullopt;
        ++m_at;
        return c == u'1';
    }

private:
    QStringView m_data;
    qsizetype m_at = 0;
};

/// An elliptical arc from `from` to `to` as cubic pieces of at most a quarter turn each.
void arc_to(QPainterPath& path, QPointF from, double rx, double ry, double degrees, bool large, bool sweep,
            QPointF to) {
    // Equal ends draw nothing, and would make `den` below zero.
    if (from == to) return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = degrees * std::numbers::pi / 180.0;
    const double cos_phi = std::cos(phi);
    const double sin_phi = std::sin(phi);
    // Half the chord, then turned into the ellipse's own axes, where the two ends are (x1, y1) and
    // (-x1, -y1).
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    const double x1 = cos_phi * dx + sin_phi * dy;
    const double y1 = -sin_phi * dx + cos_phi * dy;
    // Radii too small to reach the end point grow until they just do.
    const double reach = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // From (0, 0) to (10, 0) with radii 3, `reach` is 25/9, so both radii become 5 and the centre
    // falls on the middle, (5, 0).
    if (reach > 1) {
        rx *= std::sqrt(reach);
        ry *= std::sqrt(reach);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Two ellipses pass through both ends; the sign picks the one the flags ask for. Grown radii
    // make `num` zero in theory and slightly negative through rounding, hence the max before the
    // root.
    const double coef = (large == sweep ? -1.0 : 1.0) * std::sqrt(std::max(0.0, num / den));
    const double cx1 = coef * rx * y1 / ry;
    const double cy1 = -coef * ry * x1 / rx;
    const double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y() + to.y()) / 2;
    const double start = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
    double delta = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - start;
    // The sweep flag fixes the direction of the turn: -90 degrees with sweep set becomes 270.
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;

    // The 1e-9 absorbs rounding: a half turn that comes out just above 2 quarters still gets 2
    // pieces, not 3.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // Length of the control points' tangents on a unit circle, about 0.552 for a quarter turn; it
    // is negative for a negative step, so the same formulas serve both directions.
    const double handle = 4.0 / 3.0 * std::tan(step / 4);
    auto place = [&](double ux, double uy) {
        return QPointF(cx + rx * cos_phi * ux - ry * sin_phi * uy, cy + rx * sin_phi * ux + ry * cos_phi * uy);
    };
    double angle = start;
    for (int i = 0; i < pieces; ++i) {
        const double next = angle + step;
        const QPointF c1 = place(std::cos(angle) - handle * std::sin(angle), std::sin(angle) + handle * std::cos(angle));
        const QPointF c2 = place(std::cos(next) + handle * std::sin(next), std::sin(next) - handle * std::cos(next));
        // The last piece ends on `to` itself, so rounding leaves no gap to the point the parser
        // goes on from.
        const QPointF end = i + 1 == pieces ? to : place(std::cos(next), std::sin(next));
        path.cubicTo(c1, c2, end);
        angle = next;
    }
}

}  // namespace

std::optional<QPainterPath> parse_svg_path(QStringView data) {
    PathReader reader(data);
    QPainterPath path;
    QPointF current;
    QPointF start;
    // The second control point of the last cubic or the control point of the last quadratic, for the smooth
    // forms that mirror it.
    QPointF last_control;
    // `last` is the kind just handled, in upper case, and `command` is what a bare number repeats;
    // after a move they differ, M and L.
    char16_t last = 0;
    char16_t command = 0;
    bool first = true;
    while (!reader.at_end()) {
        if (const auto next = reader.command()) {
            command = *next;
        } else if (command == 0 || command == u'z' || command == u'Z' || !reader.number_next()) {
            // A bare number cannot follow a close: closing reads nothing, so repeating it would
            // never move the cursor and the loop would not end.
            return std::nullopt;
        }
        // The data must begin with a move.
        if (first && command != u'M' && command != u'm') return std::nullopt;
        first = false;
        const bool relative = command >= u'a';
        // Fixed for the whole command: all three pairs of a `c` count from the point where the
        // curve starts.
        const QPointF origin = relative ? current : QPointF();
        auto point = [&]() -> std::optional<QPointF> {
            const auto x = reader.number();
            if (!x) return std::nullopt;
            const auto y = reader.number();
            if (!y) return std::nullopt;
            return origin + QPointF(*x, *y);
        };
        const char16_t kind = relative ? static_cast<char16_t>(command - u'a' + u'A') : command;
        switch (kind) {
        case u'M': {
            const auto to = point();
            if (!to) return std::nullopt;
            path.moveTo(*to);
            current = start = *to;
            // Pairs after a move are lines.
            command = relative ? u'l' : u'L';
            last = u'M';
            continue;
        }
        case u'L': {
            const auto to = point();
            if (!to) return std::nullopt;
            path.lineTo(*to);
            current = *to;
            break;
        }
        case u'H': {
            const auto x = reader.number();
            if (!x) return std::nullopt;
            current.setX((relative ? current.x() : 0) + *x);
            path.lineTo(current);
            break;
        }
        case u'V': {
            const auto y = reader.number();
            if (!y) return std::nullopt;
            current.setY((relative ? current.y() : 0) + *y);
            path.lineTo(current);
            break;
        }
        case u'C': {
            const auto c1 = point();
            // Each read waits for the one before it, so checking `to` covers all three.
            const auto c2 = c1 ? point() : std::nullopt;
            const auto to = c2 ? point() : std::nullopt;
            if (!to) return std::nullopt;
            path.cubicTo(*c1, *c2, *to);
            last_control = *c2;
            current = *to;
            break;
        }
        case u'S': {
            // With the current point at (10, 10) and the last control at (8, 6), the mirrored one
            // is (12, 14).
            const QPointF c1 = last == u'C' || last == u'S' ? 2 * current - last_control : current;
            const auto c2 = point();
            const auto to = c2 ? point() : std::nullopt;
            if (!to) return std::nullopt;
            path.cubicTo(c1, *c2, *to);
            last_control = *c2;
            current = *to;
            break;
        }
        case u'Q': {
            const auto c = point();
            const auto to = c ? point() : std::nullopt;
            if (!to) return std::nullopt;
            path.quadTo(*c, *to);
            last_control = *c;
            current = *to;
            break;
        }
        case u'T': {
            const QPointF c = last == u'Q' || last == u'T' ? 2 * current - last_control : current;
            const auto to = point();
            if (!to) return std::nullopt;
            path.quadTo(c, *to);
            // The mirrored point is stored, so a run of T commands keeps mirroring from one to the
            // next.
            last_control = c;
            current = *to;
            break;
        }
        case u'A': {
            const auto rx = reader.number();
            const auto ry = rx ? reader.number() : std::nullopt;
            const auto rotation = ry ? reader.number() : std::nullopt;
            // Flags are read as single characters: in 0110 they are 0 and 1, and x is 10.
            const auto large = rotation ? reader.flag() : std::nullopt;
            const auto sweep = large ? reader.flag() : std::nullopt;
            const auto to = sweep ? point() : std::nullopt;
            if (!to) return std::nullopt;
            arc_to(path, current, *rx, *ry, *rotation, *large, *sweep, *to);
            current = *to;
            break;
        }
        case u'Z':
            path.closeSubpath();
            // A relative command after a close counts from the subpath's start.
            current = start;
            break;
        default:
            return std::nullopt;
        }
        last = kind;
    }
    // Blank data never enters the loop and gives an empty path, not a failure.
    return path;
}

QImage stroke_icon(QStringView data, const QColor& color, double stroke, QSize size) {
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, and this blank picture is also the answer when
    // parsing fails.
    image.fill(Qt::transparent);
    const auto path = parse_svg_path(data);
    if (!path) return image;
    const double scale = std::min(size.width(), size.height()) / 24.0;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved before scaling, so the offsets are in pixels: 32 x 48 gives a scale of 4/3 and offsets
    // 0 and 8.
    painter.translate((size.width() - 24 * scale) / 2, (size.height() - 24 * scale) / 2);
    painter.scale(scale, scale);
    // The width scales with the grid: a stroke of 2 in a 48 x 48 picture is 4 pixels wide.
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(*path);
    return image;
}

}  // namespace vellumtide::desktop::qt
