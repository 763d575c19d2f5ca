#pragma once
// The interface's stroke icons drawn as pictures: SVG path data on a 24 x 24 grid, stroked with round caps and
// joins. A picture is shared by every item that shows the same icon in the same colour and size, where an item
// that stroked its own path into a layer of its own held a render target each.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSize>
#include <QStringView>

#include <optional>

namespace vellumtide::desktop::qt {

/// SVG path data (every command, absolute and relative, with implicit repeats and unseparated numbers and arc
/// flags) as a painter path; none when it is malformed.
[[nodiscard]] std::optional<QPainterPath> parse_svg_path(QStringView data);

/// `data` stroked `stroke` grid units wide in `color`, scaled by min(width, height) / 24 and centred in a
/// transparent picture of `size`; transparent throughout when `data` does not parse or `size` is empty.
[[nodiscard]] QImage stroke_icon(QStringView data, const QColor& color, double stroke, QSize size);

}  // namespace vellumtide::desktop::qt
