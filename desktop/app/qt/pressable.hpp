#pragma once
// `Pressable`: what the program's buttons, switches and segments share, as one item: the press a click makes
// and a release inside ends in `clicked`, the pointer's hover, and the reason focus last came or went, so a
// control draws its focus ring only when it was reached by Tab. A click takes focus only when `focusPolicy`
// asks for it. Keys and the accessible role are each control's own.

#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

class Pressable : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(bool hovered READ hovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool hoverEnabled READ hoverEnabled WRITE setHoverEnabled NOTIFY hoverEnabledChanged)
    Q_PROPERTY(bool checked READ checked WRITE setChecked NOTIFY checkedChanged)
    Q_PROPERTY(Qt::FocusPolicy focusPolicy READ focusPolicy WRITE setFocusPolicy NOTIFY focusPolicyChanged)
    Q_PROPERTY(Qt::FocusReason focusReason READ focusReason NOTIFY focusReasonChanged)

public:
    explicit Pressable(QQuickItem* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] bool pressed() const { return m_pressed; }
    [[nodiscard]] bool hovered() const { return m_hovered; }
    [[nodiscard]] bool hoverEnabled() const { return m_hover_enabled; }
    [[nodiscard]] bool checked() const { return m_checked; }
    [[nodiscard]] Qt::FocusPolicy focusPolicy() const { return m_focus_policy; }
    [[nodiscard]] Qt::FocusReason focusReason() const { return m_focus_reason; }

    void setText(const QString& text);
    void setHoverEnabled(bool enabled);
    void setChecked(bool checked);
    void setFocusPolicy(Qt::FocusPolicy policy);

Q_SIGNALS:
    void textChanged();
    void pressedChanged();
    void hoveredChanged();
    void hoverEnabledChanged();
    void checkedChanged();
    void focusPolicyChanged();
    void focusReasonChanged();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void setPressed(bool pressed);
    void setHovered(bool hovered);
    void setFocusReason(Qt::FocusReason reason);

    QString m_text;
    bool m_pressed = false;
    bool m_hovered = false;
    bool m_hover_enabled = true;
    bool m_checked = false;
    Qt::FocusPolicy m_focus_policy = Qt::StrongFocus;
    Qt::FocusReason m_focus_reason = Qt::OtherFocusReason;
};

}  // namespace vellumtide::desktop::qt
