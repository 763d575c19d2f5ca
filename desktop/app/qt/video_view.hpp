#pragma once
// `VideoView`: a QML item that shows the newest picture of one stream of the frame store as a scene-graph
// texture, scaled to fit and centred. It also hands finished input-method text to its window's owner and
// gives its window an icon.

#include <QQuickItem>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>

namespace vellumtide::desktop::qt {

namespace videoframes {
class FrameStore;
}

class VideoView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString stream READ stream WRITE setStream NOTIFY streamChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
    Q_PROPERTY(quint64 frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(QString windowIcon READ windowIcon WRITE setWindowIcon NOTIFY windowIconChanged)
    Q_PROPERTY(QString windowAppId READ windowAppId WRITE setWindowAppId NOTIFY windowAppIdChanged)
    Q_PROPERTY(bool acceptsText READ acceptsText WRITE setAcceptsText NOTIFY acceptsTextChanged)

public:
    /// A view made by an engine: it reads the frame store the engine was handed (none: it shows nothing).
    explicit VideoView(QQuickItem* parent = nullptr);
    /// A view of `store`, made outside an engine.
    explicit VideoView(std::shared_ptr<videoframes::FrameStore> store, QQuickItem* parent = nullptr);
    ~VideoView() override;

    [[nodiscard]] const QString& stream() const { return m_stream; }
    [[nodiscard]] QSize frameSize() const { return m_frame_size; }
    [[nodiscard]] quint64 frames() const { return m_frames; }
    [[nodiscard]] const QString& windowIcon() const { return m_window_icon; }
    [[nodiscard]] const QString& windowAppId() const { return m_window_app_id; }
    [[nodiscard]] bool acceptsText() const { return m_accepts_text; }

    void setStream(const QString& stream);
    void setWindowIcon(const QString& icon);
    void setWindowAppId(const QString& id);
    void setAcceptsText(bool accepts);

    /// Where the picture lies in the item: its size fitted inside the item's, centred; empty without one.
    Q_INVOKABLE QRectF pictureRect() const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    void streamChanged();
    void frameSizeChanged();
    void framesChanged();
    void windowIconChanged();
    void windowAppIdChanged();
    void acceptsTextChanged();
    void textCommitted(const QString& text);

public Q_SLOTS:
    /// Refreshes from the store; the store queues it for each push to the stream.
    void frameArrived();

protected:
    void classBegin() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void applyWindowIdentity();

    void useStore(std::shared_ptr<videoframes::FrameStore> store);

    std::shared_ptr<videoframes::FrameStore> m_store;
    QString m_stream;
    QSize m_frame_size{-1, -1};
    quint64 m_frames = 0;
    std::uint64_t m_shown_serial = 0;  // serial of the picture on the node's texture; 0: none
    QString m_window_icon;
    QString m_window_app_id;
    bool m_accepts_text = false;
};

}  // namespace vellumtide::desktop::qt
