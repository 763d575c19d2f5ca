// The controller's clipboard part: the clipboard history the home page shows and its actions.

#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "clip_previews.hpp"
#include "core_host.hpp"
#include "qt/appsupport.hpp"
#include "qt/image_preview.hpp"

#include "vellumtide/core/node/clipboard_history.hpp"
#include "vellumtide/core/node/history.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/store/store.hpp"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <limits>

namespace vellumtide::desktop::qt {
namespace {

namespace clip = core::clipboard;

QString tr_clipboard(std::string_view text) {
    return QString::fromStdString(appsupport::translate("Clipboard", text));
}

std::shared_ptr<clip::ClipboardHistory> store_of(const std::shared_ptr<core::node::Node>& node) {
    return node ? core::node::clipboard_store(*node) : nullptr;
}

clip_previews::Sources preview_sources(std::shared_ptr<clip::ClipboardHistory> store) {
    clip_previews::Sources sources;
    sources.read_image = [store](const std::string& id) -> std::expected<std::vector<std::uint8_t>, std::string> {
        auto image = store->image(id);
        if (!image) return std::unexpected(std::string("the clip's picture can't be read"));
        return std::move(image->bytes);
    };
    sources.make_png = [](const std::vector<std::uint8_t>& image) {
        return png_preview(image, clip_previews::preview_side);
    };
    return sources;
}

/// The history as the interface lists it; previews still missing are asked of the loader.
QString history_json(const std::shared_ptr<clip::ClipboardHistory>& store, core_host::CoreHost* host) {
    if (!store || !store->enabled()) return QStringLiteral("[]");
    const auto entries = store->search();
    auto& cache = clip_previews::cache();
    std::vector<std::string> missing;
    QJsonArray out;
    for (const auto& e : entries) {
        QString preview;
        if (e.kind == clip::ClipEntryKind::Image) {
            if (auto cached = cache.get(e.id)) preview = QString::fromStdString(*cached);
            else missing.push_back(e.id);
        }
        out.append(QJsonObject{
            {QStringLiteral("id"), QString::fromStdString(e.id)},
            {QStringLiteral("kind"), e.kind == clip::ClipEntryKind::Image ? QStringLiteral("image") : QStringLiteral("text")},
            {QStringLiteral("text"), QString::fromStdString(e.text)},
            {QStringLiteral("imageDataUrl"), preview},
            {QStringLiteral("deviceName"), QString::fromStdString(e.device_name)},
            {QStringLiteral("incoming"), e.incoming},
            {QStringLiteral("timestamp"), static_cast<qint64>(e.timestamp)},
            {QStringLiteral("pinned"), e.pinned},
        });
    }
    if (!missing.empty() && host != nullptr)
        (void)cache.request(std::move(missing), preview_sources(store), [host](state::ChangeMask mask) { host->notify(mask); });
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

}  // namespace

QString AppController::clipboardHistory() {
    if (!m_clipboard.listening) {
        if (auto* host = bridge::app::host()) {
            m_clipboard.listening = bridge::listen(*host, state::mask_clipboard_history | state::mask_core_status,
                                                   QtThreadHandle(this), &refreshClipboardHistory);
            m_clipboard.history = history_json(store_of(core_host::try_node()), host);
        }
    }
    return m_clipboard.history;
}

void AppController::refreshClipboardHistory(AppController& controller) {
    const auto json = history_json(store_of(core_host::try_node()), bridge::app::host());
    if (json == controller.m_clipboard.history) return;
    controller.m_clipboard.history = json;
    Q_EMIT controller.clipboardHistoryChanged();
}

void AppController::copyClipboardHistory(const QString& id) {
    const auto store = store_of(core_host::try_node());
    if (!store) return;
    const auto entry = store->entry(id.toStdString());
    QClipboard* board = QGuiApplication::clipboard();
    bool copied = false;
    if (entry && board != nullptr) {
        auto* data = new QMimeData;
        if (entry->kind == clip::ClipEntryKind::Text) {
            data->setText(QString::fromStdString(entry->text));
            copied = true;
        } else if (auto image = store->image(entry->id)) {
            const QByteArray raw(reinterpret_cast<const char*>(image->bytes.data()),
                                 static_cast<qsizetype>(image->bytes.size()));
            data->setData(QString::fromStdString(image->mime), raw);
            if (image->mime != "image/png") {
                const auto png = png_preview(image->bytes, std::numeric_limits<int>::max());
                if (png) data->setData(QStringLiteral("image/png"), QByteArray(reinterpret_cast<const char*>(png->data()),
                                                                               static_cast<qsizetype>(png->size())));
            }
            copied = true;
        }
        // Written by the program itself: the clipboard watcher does not send it back to phones.
        if (copied) board->setMimeData(data);
        else delete data;
    }
    bridge::app::toast((copied ? tr_clipboard("Copied to clipboard")
                               : QString::fromStdString(bridge::request_error_text(core::RequestError::gone())))
                           .toStdString());
}

void AppController::pinClipboardHistory(const QString& id, bool pinned) {
    auto node = core_host::try_node();
    const auto store = store_of(node);
    if (!store) return;
    if (store->set_pinned(id.toStdString(), pinned)) node->emit_event(core::node::event::ClipboardHistoryChanged{});
}

void AppController::deleteClipboardHistory(const QString& id) {
    auto node = core_host::try_node();
    const auto store = store_of(node);
    if (!store) return;
    const auto key = id.toStdString();
    const bool removed = store->remove(key);
    const auto rows = node->store().delete_timeline_by_ref(key);
    if (removed) node->emit_event(core::node::event::ClipboardHistoryChanged{});
    if (rows && *rows) node->emit_event(core::node::event::TimelineChanged{});
}

void AppController::clearClipboardHistory() {
    auto node = core_host::try_node();
    if (!node) return;
    (void)core::node::history::clear_clipboard_history(*node);
}

}  // namespace vellumtide::desktop::qt
