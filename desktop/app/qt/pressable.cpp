#include "qt/pressable.hpp"

#include <QFocusEvent>
#include <QHoverEvent>
#include <QMouseEvent>

namespace vellumtide::desktop::qt {

Pressable::Pressable(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(true);
}

void Pressable::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    Q_EMIT textChanged();
}

void Pressable::setHoverEnabled(bool enabled) {
    if (enabled == m_hover_enabled) return;
    m_hover_enabled = enabled;
    setAcceptHoverEvents(enabled);
    if (!enabled) setHovered(false);
    Q_EMIT hoverEnabledChanged();
}

void Pressable::setChecked(bool checked) {
    if (checked == m_checked) return;
    m_checked = checked;
    Q_EMIT checkedChanged();
}

void Pressable::setFocusPolicy(Qt::FocusPolicy policy) {
    if (policy == m_focus_policy) return;
    m_focus_policy = policy;
    setActiveFocusOnTab((policy & Qt::TabFocus) == Qt::TabFocus);
    Q_EMIT focusPolicyChanged();
}

// Only the left button presses it. The item cannot leave the others out by the buttons it accepts: a pointer
// handler on it (the hover handler of every control) makes it accept them all, so a right click meant for a
// handler, or a middle click, reaches it too and is no click.
void Pressable::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if ((m_focus_policy & Qt::ClickFocus) == Qt::ClickFocus) forceActiveFocus(Qt::MouseFocusReason);
    setPressed(true);
    event->accept();
}

// The second press of a double click is a press like the first, so each click of the two is one.
void Pressable::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void Pressable::mouseMoveEvent(QMouseEvent* event) {
    setPressed(contains(event->position()));
    event->accept();
}

void Pressable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool was_pressed = m_pressed;
    setPressed(false);
    event->accept();
    if (was_pressed && contains(event->position())) Q_EMIT clicked();
}

void Pressable::mouseUngrabEvent() { setPressed(false); }

void Pressable::hoverEnterEvent(QHoverEvent* event) {
    setHovered(contains(event->position()));
    event->ignore();  // items below still see the pointer, as a hover handler on the control does
}

void Pressable::hoverMoveEvent(QHoverEvent* event) {
    setHovered(contains(event->position()));
    event->ignore();
}

void Pressable::hoverLeaveEvent(QHoverEvent* event) {
    setHovered(false);
    event->ignore();
}

void Pressable::focusInEvent(QFocusEvent* event) {
    setFocusReason(event->reason());
    QQuickItem::focusInEvent(event);
}

void Pressable::focusOutEvent(QFocusEvent* event) {
    setFocusReason(event->reason());
    QQuickItem::focusOutEvent(event);
}

void Pressable::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // A control that goes away or off under the pointer is neither pressed nor hovered any more.
    if ((change == ItemEnabledHasChanged || change == ItemVisibleHasChanged) && !(isEnabled() && isVisible())) {
        setPressed(false);
        setHovered(false);
    }
}

void Pressable::setPressed(bool pressed) {
    if (pressed == m_pressed) return;
    m_pressed = pressed;
    Q_EMIT pressedChanged();
}

void Pressable::setHovered(bool hovered) {
    hovered = hovered && m_hover_enabled && isEnabled();
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    Q_EMIT hoveredChanged();
}

void Pressable::setFocusReason(Qt::FocusReason reason) {
    if (reason == m_focus_reason) return;
    m_focus_reason = reason;
    Q_EMIT focusReasonChanged();
}

}  // namespace vellumtide::desktop::qt
