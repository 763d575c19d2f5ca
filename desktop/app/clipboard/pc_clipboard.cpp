#include "clipboard/pc_clipboard.hpp"

#include "bridge/app.hpp"
#include "clipboard/take.hpp"
#include "clipboard/watcher.hpp"
#include "core_host/core_host.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QString>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <tuple>
#include <utility>

namespace vellumtide::desktop::clipboard {

struct PendingClipboardTexts {
    struct Text {
        std::string text;
        std::optional<std::string> html;
        std::optional<std::string> rtf;
    };
    /// The GUI thread's turn: writes the newest text. Dropped unrun (the interface going away), it tells the
    /// waiting writers so.
    class Job {
    public:
        explicit Job(std::shared_ptr<PendingClipboardTexts> texts) : m_texts(std::move(texts)) {}
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        ~Job() {
            if (m_ran) return;
            std::lock_guard lock(m_texts->mutex);
            m_texts->queued = false;
            m_texts->dropped = m_texts->asked;
            m_texts->settled.notify_all();
        }
        void run() {
            m_ran = true;
            std::optional<Text> text;
            std::uint64_t newest = 0;
            {
                std::lock_guard lock(m_texts->mutex);
                text = std::exchange(m_texts->text, std::nullopt);
                newest = m_texts->asked;
                m_texts->queued = false;
            }
            if (!text) return;
            clipboard::take(
                [text = std::move(*text)] {
                    auto* mime = new QMimeData;  // the clipboard owns it from here
                    mime->setText(QString::fromStdString(text.text));
                    if (text.html) mime->setHtml(QString::fromStdString(*text.html));
                    if (text.rtf) mime->setData(QStringLiteral("text/rtf"), QByteArray::fromStdString(*text.rtf));
                    return mime;
                },
                [texts = m_texts, newest](bool) {
                    std::lock_guard lock(texts->mutex);
                    texts->written = std::max(texts->written, newest);
                    texts->settled.notify_all();
                });
        }

    private:
        std::shared_ptr<PendingClipboardTexts> m_texts;
        bool m_ran = false;
    };

    std::mutex mutex;
    std::condition_variable settled;
    /// Numbers of the texts handed in, of the newest the clipboard holds (or a newer one replaced), and of the
    /// newest whose job was dropped.
    std::uint64_t asked = 0;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    /// The newest text not yet taken by the GUI thread, and whether a job to take it is queued.
    std::optional<Text> text;
    bool queued = false;
};

std::shared_ptr<PendingClipboardTexts> make_pending_clipboard_texts() {
    return std::make_shared<PendingClipboardTexts>();
}

namespace {

PcActionError clipboard_unavailable() { return PcActionError::unavailable("the clipboard isn't available"); }

/// Runs `write` on the GUI thread of `host`'s window and waits for it at most `clipboard_write_limit`; refused
/// without a host.
PcActionResult<void> on_gui_thread(core_host::CoreHost* host, std::function<void()> write) {
    const auto gui = host != nullptr ? host->app().controller_thread() : std::nullopt;
    if (!gui) return std::unexpected(clipboard_unavailable());
    auto written = std::make_shared<std::promise<void>>();
    auto done = written->get_future();
    const bool queued = gui->queue([written, write = std::move(write)] {
        write();
        written->set_value();
    });
    // A job dropped unrun (the interface going away) breaks its promise: that is a refusal too.
    if (!queued || done.wait_for(clipboard_write_limit) != std::future_status::ready)
        return std::unexpected(clipboard_unavailable());
    try {
        done.get();
    } catch (const std::future_error&) {
        return std::unexpected(clipboard_unavailable());
    }
    return {};
}

}  // namespace

std::expected<void, std::string> PcClipboard::write_clipboard_image(std::string_view mime,
                                                                        std::span<const std::uint8_t> bytes) {
    return on_wire(clipboard_image(mime, bytes));
}

PcActionResult<void> PcClipboard::clipboard_image(std::string_view mime, std::span<const std::uint8_t> bytes) {
    const char* format = mime == "image/png" ? "PNG" : mime == "image/jpeg" ? "JPEG" : nullptr;
    if (format == nullptr) return std::unexpected(PcActionError::unsupported("not a PNG or JPEG image"));
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // Decoded here, off the GUI thread: a picture that does not decode is refused before the clipboard changes.
    QImage image;
    if (!image.loadFromData(raw, format))
        return std::unexpected(PcActionError::bad_image("the image can't be decoded"));
    QByteArray png;
    if (mime != "image/png") {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return std::unexpected(PcActionError::bad_image("the image can't be converted"));
    }
    return on_gui_thread(m_host, [type = QString::fromUtf8(mime.data(), static_cast<qsizetype>(mime.size())),
                          raw = std::move(raw), png = std::move(png)] {
        clipboard::take([type, raw, png] {
            auto* data = new QMimeData;  // the clipboard owns it from here
            data->setData(type, raw);
            if (!png.isEmpty()) data->setData(QStringLiteral("image/png"), png);
            return data;
        });
    });
}

std::expected<void, std::string> PcClipboard::write_clipboard_text(std::string text,
                                                                       std::optional<std::string> html,
                                                                       std::optional<std::string> rtf) {
    return on_wire(clipboard_text(std::move(text), std::move(html), std::move(rtf)));
}

PcActionResult<void> PcClipboard::clipboard_text(std::string text, std::optional<std::string> html,
                                                      std::optional<std::string> rtf) {
    auto* host = m_host;
    const auto gui = host != nullptr ? host->app().controller_thread() : std::nullopt;
    if (!gui) return std::unexpected(clipboard_unavailable());
    const std::string text_written = text;
    // Blank formats count as none; text written plainly again soon after a rich write keeps its formats.
    const auto blank = [](const std::optional<std::string>& t) {
        return !t || t->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    };
    if (blank(html)) html.reset();
    if (blank(rtf)) rtf.reset();
    if (!html && !rtf) {
        if (auto kept = m_rich_copies->rich_copy_of(text)) std::tie(html, rtf) = std::move(*kept);
    }
    m_rich_copies->remember_rich_copy(text, html, rtf);
    const auto& pending = m_pending_texts;
    std::uint64_t mine = 0;
    bool queue = false;
    {
        std::lock_guard lock(pending->mutex);
        mine = ++pending->asked;
        pending->text = PendingClipboardTexts::Text{std::move(text), std::move(html), std::move(rtf)};
        queue = !std::exchange(pending->queued, true);
    }
    if (queue) {
        auto job = std::make_shared<PendingClipboardTexts::Job>(pending);
        if (!gui->queue([job] { job->run(); })) return std::unexpected(clipboard_unavailable());
    }
    {
        std::unique_lock lock(pending->mutex);
        const bool settled = pending->settled.wait_for(lock, clipboard_write_limit, [&] {
            return pending->written >= mine || pending->dropped >= mine;
        });
        // A job dropped unrun (the interface going away) is a refusal too.
        if (!settled || pending->written < mine) return std::unexpected(clipboard_unavailable());
    }
    std::function<void(std::string_view)> tell;
    {
        std::lock_guard lock(m_mirror_mutex);
        tell = m_clipboard_written;
    }
    if (tell) tell(text_written);
    return {};
}

void PcClipboard::set_clipboard_written(std::function<void(std::string_view)> written) {
    std::lock_guard lock(m_mirror_mutex);
    m_clipboard_written = std::move(written);
}

PcClipboard::PcClipboard(core_host::CoreHost& host)
    : m_host(&host), m_rich_copies(std::make_shared<RichCopies>()), m_pending_texts(make_pending_clipboard_texts()) {}

}  // namespace vellumtide::desktop::clipboard
