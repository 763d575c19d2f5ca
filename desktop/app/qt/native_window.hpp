#pragma once
// `NativeWindow`: the top-level window of the interface. It has no system title bar: QML draws the caption,
// its buttons and the backdrop, while the window maps the caption band, the resize borders and the drawn
// maximise button to the window system's move, resize and maximise (the hit-test table below). A close
// request becomes a signal; QML decides whether the window goes.

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

class NativeWindow : public QQuickWindow, private QAbstractNativeEventFilter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    Q_PROPERTY(bool acrylic READ acrylic WRITE setAcrylic NOTIFY acrylicChanged)
    Q_PROPERTY(bool darkFrame READ darkFrame WRITE setDarkFrame NOTIFY darkFrameChanged)
    Q_PROPERTY(double captionHeight READ captionHeight WRITE setCaptionHeight NOTIFY captionHeightChanged)
    Q_PROPERTY(QQuickItem* maximizeButton READ maximizeButton WRITE setMaximizeButton NOTIFY maximizeButtonChanged)
    Q_PROPERTY(bool maximizeHovered READ maximizeHovered NOTIFY maximizeStateChanged)
    Q_PROPERTY(bool maximizePressed READ maximizePressed NOTIFY maximizeStateChanged)
    Q_PROPERTY(bool systemBackdropSupported READ systemBackdropSupported CONSTANT)

public:
    /// The window system's hit codes (their Windows values), as the table answers them.
    enum class Hit {
        Client = 1,
        Caption = 2,
        MaxButton = 9,
        Left = 10,
        Right = 11,
        Top = 12,
        TopLeft = 13,
        TopRight = 14,
        Bottom = 15,
        BottomLeft = 16,
        BottomRight = 17,
    };
    /// Width of the resize borders in device-independent pixels (padded border plus frame at 96 DPI).
    static constexpr double resize_band = 8.0;

    explicit NativeWindow(QWindow* parent = nullptr);
    ~NativeWindow() override;

    [[nodiscard]] bool backdrop() const { return m_backdrop; }
    [[nodiscard]] bool acrylic() const { return m_acrylic; }
    [[nodiscard]] bool darkFrame() const { return m_dark_frame; }
    [[nodiscard]] double captionHeight() const { return m_caption_height; }
    [[nodiscard]] QQuickItem* maximizeButton() const { return m_maximize_button.data(); }
    [[nodiscard]] bool maximizeHovered() const { return m_maximize_hovered; }
    [[nodiscard]] bool maximizePressed() const { return m_maximize_pressed; }
    /// System backdrops (Mica, Acrylic) are a Windows 11 feature: never on Linux.
    [[nodiscard]] bool systemBackdropSupported() const { return false; }

    void setBackdrop(bool on);
    void setAcrylic(bool on);
    void setDarkFrame(bool on);
    void setCaptionHeight(double height);
    void setMaximizeButton(QQuickItem* button);

    /// The hit code of a point in window coordinates (device-independent pixels).
    [[nodiscard]] Hit hitTest(QPointF point) const;

    Q_INVOKABLE void addCaptionHole(QQuickItem* item);
    Q_INVOKABLE void removeCaptionHole(QQuickItem* item);
    Q_INVOKABLE void toggleMaximized();
    Q_INVOKABLE void bringToFront();
    Q_INVOKABLE void flash();
    Q_INVOKABLE void releaseAndTeardown();
    Q_INVOKABLE bool grabToFile(const QString& path);

Q_SIGNALS:
    void backdropChanged();
    void acrylicChanged();
    void darkFrameChanged();
    void captionHeightChanged();
    void maximizeButtonChanged();
    void maximizeStateChanged();
    void windowVisibilityChanged();
    void closeRequested();
    /// The window system reported the window's place or size, also when it equals the last report: when a
    /// report answering this window's own request is merged into a later one that restates the last place,
    /// no property (x, width...) changes, yet the window is no longer where it asked to be.
    void geometryReported();

protected:
    bool event(QEvent* event) override;

private:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    /// Mouse events the window handles itself (caption, borders, the maximise button); true when consumed.
    bool handleMouse(QEvent* event);
    void setMaximizeState(bool hovered, bool pressed);
    [[nodiscard]] bool resizable() const;

    bool m_backdrop = true;
    bool m_acrylic = false;
    bool m_dark_frame = false;
    double m_caption_height = 48.0;
    QPointer<QQuickItem> m_maximize_button;
    bool m_maximize_hovered = false;
    bool m_maximize_pressed = false;
    QList<QPointer<QQuickItem>> m_caption_holes;
};

}  // namespace vellumtide::desktop::qt
