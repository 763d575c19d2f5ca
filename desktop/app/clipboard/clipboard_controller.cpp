// The clipboard history the home page shows and its actions, over the program's context.

#include "clipboard/clipboard_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "clipboard/clip_previews.hpp"
#include "clipboard/preview_request.hpp"
#include "clipboard/take.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/image_preview.hpp"
#include "qt/store_writes.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/requests/history.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <utility>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::clipboard {
namespace {

using qt::QtThreadHandle;

namespace clip = core::clipboard;

constexpr std::string_view log_target = "vellumtide_desktop::clipboard";
/// A burst: this many changes of the listed history, each less than `burst_quiet_ms` after the one before.
constexpr int burst_changes = 8;
constexpr int burst_quiet_ms = 1500;

QString tr_clipboard(std::string_view text) {
    return QString::fromStdString(qt::appsupport::translate("Clipboard", text));
}

/// The clipboard history once the node has started; none before or when it failed.
std::shared_ptr<clip::ClipboardHistory> store_of(const core_host::CoreHost& host) {
    return host.try_node() ? host.clipboard()->store() : nullptr;
}

/// The most of a clip's text a history row is given, in UTF-16 units: the card shows a line or two of it, and a
/// phone may send clips of 512 KiB, fifty of which would make the interface parse and lay out megabytes on the
/// GUI thread at every change. Copy and send take the whole clip from the history by its id.
constexpr qsizetype shown_text_units = 1000;

QString shown_text(const std::string& text, bool cut) {
    // Cut on the UTF-8 side first, at four bytes a character, so a long clip is never converted whole.
    const auto head = std::string_view(text).substr(0, static_cast<std::size_t>(shown_text_units) * 4);
    QString out = QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size()));
    // A clip the history keeps apart is listed by its first lines: it goes on.
    if (out.size() <= shown_text_units && head.size() == text.size() && !cut) return out;
    qsizetype keep = std::min(out.size(), shown_text_units);
    if (keep > 0 && out.at(keep - 1).isHighSurrogate()) --keep;
    out.truncate(keep);
    out.append(QChar(0x2026));
    return out;
}

/// The history's entries as listed (a long clip's first lines), or none while it is off. Any thread: it waits on
/// the history's lock, which a clip's save holds, so the GUI thread never calls it.
std::optional<std::vector<clip::ClipEntry>> listed_entries(const std::shared_ptr<clip::ClipboardHistory>& store) {
    if (!store || !store->enabled()) return std::nullopt;
    return store->search();
}

/// The history as the interface lists it; previews still missing are asked of the loader. GUI thread.
QVariantList history_rows(const std::shared_ptr<clip::ClipboardHistory>& store,
                          const std::optional<std::vector<clip::ClipEntry>>& listed, core_host::CoreHost* host) {
    if (!store || !listed) return {};
    const auto& entries = *listed;
    auto& cache = clip_previews::cache();
    std::vector<std::string> missing;
    QVariantList out;
    out.reserve(static_cast<qsizetype>(entries.size()));
    for (const auto& e : entries) {
        QString preview;
        if (e.kind == clip::ClipEntryKind::Image) {
            if (auto cached = cache.get(e.id)) preview = QString::fromStdString(*cached);
            else missing.push_back(e.id);
        }
        out.append(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(e.id)},
            {QStringLiteral("kind"), e.kind == clip::ClipEntryKind::Image ? QStringLiteral("image") : QStringLiteral("text")},
            {QStringLiteral("text"), shown_text(e.text, e.cut)},
            {QStringLiteral("imageDataUrl"), preview},
            {QStringLiteral("deviceName"), QString::fromStdString(e.device_name)},
            {QStringLiteral("incoming"), e.incoming},
            {QStringLiteral("timestamp"), static_cast<qint64>(e.timestamp)},
            {QStringLiteral("pinned"), e.pinned},
        });
    }
    if (host != nullptr) ask_previews(store, std::move(missing), *host);
    return out;
}

/// A history entry as it goes on the clipboard: its text, or its picture as stored and as PNG.
struct ClipCopy {
    bool found = false;
    std::optional<QString> text;
    QString mime;
    QByteArray raw;
    QByteArray png;
};

/// Reads the entry and makes what the clipboard takes of it. Blocking pool.
ClipCopy clip_copy_of(clip::ClipboardHistory& store, const std::string& id) {
    ClipCopy copy;
    const auto entry = store.entry(id);
    if (!entry) return copy;
    if (entry->kind == clip::ClipEntryKind::Text) {
        copy.found = true;
        copy.text = QString::fromStdString(entry->text);
        return copy;
    }
    auto image = store.image(entry->id);
    if (!image) return copy;
    copy.found = true;
    copy.mime = QString::fromStdString(image->mime);
    copy.raw = QByteArray(reinterpret_cast<const char*>(image->bytes.data()), static_cast<qsizetype>(image->bytes.size()));
    if (image->mime != "image/png") {
        if (const auto png = qt::png_preview(image->bytes, std::numeric_limits<int>::max()))
            copy.png = QByteArray(reinterpret_cast<const char*>(png->data()), static_cast<qsizetype>(png->size()));
    }
    return copy;
}

/// Writes the copy on the clipboard and says so. GUI thread.
void put_on_clipboard(bridge::app::AppLink& app, ClipCopy copy) {
    QClipboard* board = QGuiApplication::clipboard();
    if (!copy.found || board == nullptr) {
        app.toast(bridge::request_error_text(core::RequestError::gone()));
        return;
    }
    // Written by the program itself: the clipboard watcher does not send it back to phones.
    clipboard::take([copy] {
        auto* data = new QMimeData;
        if (copy.text) {
            data->setText(*copy.text);
        } else {
            data->setData(copy.mime, copy.raw);
            if (!copy.png.isEmpty()) data->setData(QStringLiteral("image/png"), copy.png);
        }
        return data;
    });
    app.toast(tr_clipboard("Copied to clipboard").toStdString());
}

}  // namespace

void copy_history_entry(core_host::CoreHost& host, QObject* owner, const QString& id) {
    auto store = store_of(host);
    if (!store) return;
    // Unsealed (up to 16 MiB) and converted on the blocking pool; only the clipboard write is the GUI's.
    host.spawn([](core_host::CoreHost& host, std::shared_ptr<clip::ClipboardHistory> store, std::string id,
                  QtThreadHandle gui) -> boost::asio::awaitable<void> {
        // Awaited as a named task: g++ 12 mishandles temporaries made inside a co_await expression.
        auto reading = host.runtime().run_blocking([store = std::move(store), id = std::move(id)] {
            return clip_copy_of(*store, id);
        });
        auto copy = co_await std::move(reading);
        (void)gui.post([&host, copy = std::move(copy)](QObject&) mutable {
            put_on_clipboard(host.app(), std::move(copy));
        });
    }(host, std::move(store), id.toStdString(), QtThreadHandle(owner)));
}

ClipboardController::ClipboardController(QObject* parent) : QObject(parent) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(burst_quiet_ms);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        const auto changes = std::exchange(m_burst_changes, 0);
        if (changes < burst_changes) return;
        const bool freed = qt::appsupport::trim_working_set();
        logging::log(log_target, logging::Level::Info, "memory handed back after a clipboard burst",
                     {{"rows", std::to_string(m_history.size())},
                      {"changes", std::to_string(changes)},
                      {"freed", freed ? "yes" : "no"}});
    });
}

ClipboardController::ClipboardController(DesktopContext context, QObject* parent) : ClipboardController(parent) {
    m_context.emplace(std::move(context));
}

ClipboardController* ClipboardController::create(QQmlEngine*, QJSEngine* js) {
    return qt::over_context<ClipboardController>(js);
}

QVariantList ClipboardController::clipboardHistory() {
    // The first read, like every later one, is made off the GUI thread: the rows follow through the signal.
    if (!m_listening && m_context)
        m_listening = bridge::listen(m_context->state(), state::mask_clipboard_history | state::mask_core_status,
                                     QtThreadHandle(this), &refresh);
    return m_history;
}

void ClipboardController::setClipboardHistory(const QVariantList& rows) {
    // Read first, so the history's first load does not replace what is written here.
    (void)clipboardHistory();
    if (m_history == rows) return;
    m_history = rows;
    Q_EMIT clipboardHistoryChanged();
}

void ClipboardController::refresh(ClipboardController& controller) {
    if (!controller.m_context) return;
    // One read at a time; changes while it runs are taken by one more read after it.
    if (controller.m_reading) {
        controller.m_read_again = true;
        return;
    }
    controller.m_reading = true;
    auto& host = controller.m_context->host;
    host.spawn([](core_host::CoreHost& host, std::shared_ptr<clip::ClipboardHistory> store,
                  QtThreadHandle gui) -> boost::asio::awaitable<void> {
        auto reading = host.runtime().run_blocking([store] { return listed_entries(store); });
        auto listed = co_await std::move(reading);
        (void)gui.post([&host, store = std::move(store), listed = std::move(listed)](QObject& object) {
            auto& c = static_cast<ClipboardController&>(object);
            c.m_reading = false;
            c.show_rows(history_rows(store, listed, &host));
            if (c.m_read_again) {
                c.m_read_again = false;
                refresh(c);
            }
        });
    }(host, store_of(host), QtThreadHandle(&controller)));
}

void ClipboardController::show_rows(QVariantList rows) {
    if (rows == m_history) return;
    m_history = std::move(rows);
    Q_EMIT clipboardHistoryChanged();
    // A run of changes (a phone sending clip after clip) leaves freed heap behind: handed back once it settles.
    ++m_burst_changes;
    m_settle.start();
}

void ClipboardController::copyClipboardHistory(const QString& id) {
    if (m_context) copy_history_entry(m_context->host, this, id);
}

// Pins, deletions and the clean-up write the sealed history and the store: off the GUI thread, as the copy.

void ClipboardController::pinClipboardHistory(const QString& id, bool pinned) {
    if (!m_context) return;
    auto& host = m_context->host;
    if (!store_of(host)) return;
    qt::write_off_gui<ClipboardController>(
        host, QtThreadHandle(this),
        [&host, id = id.toStdString(), pinned] {
            const auto store = store_of(host);
            if (store && store->set_pinned(id, pinned))
                host.emit_event(core::node::event::ClipboardHistoryChanged{});
        },
        [](ClipboardController&) {});
}

void ClipboardController::deleteClipboardHistory(const QString& id) {
    if (!m_context) return;
    auto& host = m_context->host;
    if (!store_of(host)) return;
    qt::write_off_gui<ClipboardController>(
        host, QtThreadHandle(this),
        [&host, key = id.toStdString()] {
            const auto store = store_of(host);
            const bool removed = store && store->remove(key);
            const auto rows = host.store().delete_timeline_by_ref(key);
            if (removed) host.emit_event(core::node::event::ClipboardHistoryChanged{});
            if (rows && *rows) host.emit_event(core::node::event::TimelineChanged{});
        },
        [](ClipboardController&) {});
}

void ClipboardController::clearClipboardHistory() {
    if (!m_context) return;
    auto node = m_context->node();
    if (!node) return;
    qt::write_off_gui<ClipboardController>(
        m_context->host, QtThreadHandle(this),
        [node = std::move(node), records = m_context->host.records()] {
            (void)core::requests::history::clear_clipboard_history(*node, records);
        },
        // The storage summary is read again once the clips are gone, not while the clear is under way: its
        // readers follow the retention change.
        [](ClipboardController& c) { c.m_context->state().notify(state::mask_retention); });
}

}  // namespace vellumtide::desktop::clipboard
