// A small window that plays a file manager for another program: a press inside it starts a drag of the file (a web
// link, or plain text after "text:") named on the command line, and it takes what is dropped on it. It prints "ready" once shown,
// "dropped <action>" when its own drag ends, "over" when a drag enters it, "accepted" once it moves on from there
// and "received <urls>" for a drop, so a test waits on its output rather than on time. A new position comes only
// once the dragging program has the answer to the one before: after "accepted", letting go there drops.

#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>

namespace {

class Source : public QRasterWindow {
public:
    explicit Source(QString file) : m_file(std::move(file)) {
        setTitle(QStringLiteral("Drag source"));
        setGeometry(40, 40, 240, 160);
    }

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
            std::printf("over\n");
            std::fflush(stdout);
            m_moved = false;
            m_entered_at = static_cast<QDragMoveEvent*>(event)->position().toPoint();
            [[fallthrough]];
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            // A position apart from the entry's: the dragging program sent it after it had the entry's answer.
            if (!m_moved && move->position().toPoint() != m_entered_at) {
                m_moved = true;
                std::printf("accepted\n");
                std::fflush(stdout);
            }
            move->setDropAction(Qt::CopyAction);
            move->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList urls;
            for (const QUrl& url : drop->mimeData()->urls()) urls << url.toString();
            std::printf("received %s (%s)\n", qPrintable(urls.join(QLatin1Char(' '))),
                        qPrintable(drop->mimeData()->formats().join(QLatin1Char(','))));
            std::fflush(stdout);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        default:
            return QRasterWindow::event(event);
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x30, 0x60, 0x90));
        painter.setPen(Qt::white);
        painter.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter, url().fileName());
    }
    void exposeEvent(QExposeEvent* event) override {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !m_announced) {
            m_announced = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        if (m_file.startsWith(text_prefix))
            data->setText(m_file.mid(text_prefix.size()));
        else
            data->setUrls({url()});
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("dropped %s\n", action == Qt::CopyAction ? "copy" : action == Qt::IgnoreAction ? "none" : "other");
        std::fflush(stdout);
    }

private:
    /// What is dragged: plain text after this prefix, a web link as it is given, anything else as a local file.
    static inline const QString text_prefix = QStringLiteral("text:");
    [[nodiscard]] QUrl url() const {
        return m_file.contains(QStringLiteral("://")) ? QUrl(m_file) : QUrl::fromLocalFile(m_file);
    }

    QString m_file;
    bool m_announced = false;
    bool m_moved = false;
    QPoint m_entered_at;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: drag_source FILE\n");
        return 2;
    }
    Source source(QString::fromLocal8Bit(argv[1]));
    source.show();
    return QGuiApplication::exec();
}
