/*
 * Turns a send asked for on the GUI thread into a coroutine on the host's runtime. The entry
 * points first fetch the client, look up the phone's name under the state mutex and, for the live
 * clipboard, take the content out of Qt's mime data. The coroutines own their content and a share
 * of their client, but hold the AppLink by reference, so it must outlive them. Each one awaits the
 * node's answer and then chooses between a failure text and the offline notice; text, images and
 * history clips also have a "Sent to" notice.
 */
#include "clipboard/send_clipboard.hpp"

#include "bridge/app.hpp"
#include "clipboard/watcher.hpp"
#include "core_host/core_host.hpp"
#include "qt/appsupport.hpp"
#include "core_host/request_clients.hpp"

#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/core/transfer/client.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <variant>
#include <vector>

namespace vellumtide::desktop::clipboard {
namespace {

namespace fs = std::filesystem;
using Kind = core::RequestError::Kind;

// The text is translated before the name goes in, so a translation can put %1 wherever its grammar
// needs it. A text without %1 skips arg(), which would otherwise warn about a missing place
// marker.
std::string notice(std::string_view text, std::string_view name = {}) {
    QString translated = QString::fromStdString(qt::appsupport::translate("Clipboard", text));
    if (translated.contains(QStringLiteral("%1"))) translated = translated.arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    return translated.toStdString();
}

/// The copied files that still exist, in clipboard order.
std::vector<fs::path> copied_files(const QMimeData& data) {
    std::vector<fs::path> out;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const fs::path path = url.toLocalFile().toStdString();
        std::error_code error;
        // The error_code overload makes a failed lookup count as a missing file instead of
        // throwing.
        if (fs::exists(path, error)) out.push_back(path);
    }
    return out;
}

boost::asio::awaitable<void> send_task(bridge::app::AppLink& app,
                                       std::shared_ptr<const core::clipboard::Client> clipboard,
                                       protocol::DeviceId device, Content content, std::string name) {
    const bool image = content.kind == Content::Kind::Image;
    std::expected<void, core::RequestError> sent;
    if (!image) {
        auto sending = clipboard->send_clipboard_text(device, std::move(content.text), std::move(content.html),
                                                      std::move(content.rtf));
        sent = co_await std::move(sending);
    } else if (content.png.size() > max_sent_image_bytes) {
        // An image of 33,554,432 bytes is still sent; one of 33,554,433 ends here. The error made
        // locally takes the same path as one from the node, so both read "That image is too large
        // to send."
        sent = std::unexpected(core::RequestError::too_large());
    } else {
        auto sending = clipboard->send_clipboard_image(device, "image/png", content.png);
        sent = co_await std::move(sending);
    }
    if (!sent) {
        app.toast(send_failure_text(sent.error(), image, name));
        co_return;
    }
    // A phone that is away gets it queued; the offline notice with Undo says so instead.
    if (!app.notify_offline_queued(device, std::nullopt)) app.toast(notice("Sent to %1.", name));
}

// Success has no "Sent to" notice: send_to_phone has already announced the transfer when the phone
// was connected, and a phone that is away gets the offline notice.
boost::asio::awaitable<void> send_files_task(bridge::app::AppLink& app,
                                             std::shared_ptr<const core::transfer::Client> transfer,
                                             protocol::DeviceId device, std::vector<fs::path> paths) {
    auto sending = transfer->send_files(device.bytes(), std::move(paths));
    auto sent = co_await std::move(sending);
    if (!sent) {
        app.toast(bridge::request_error_text(sent.error()));
        co_return;
    }
    (void)app.notify_offline_queued(device, std::nullopt);
}

boost::asio::awaitable<void> send_history_item_task(bridge::app::AppLink& app,
                                                    std::shared_ptr<const core::clipboard::Client> clipboard,
                                                    protocol::DeviceId device, std::string id, std::string name) {
    auto sending = clipboard->send_clipboard_history_item(device, std::move(id));
    auto sent = co_await std::move(sending);
    if (!sent) {
        // Only Gone has its own words here. Other failures skip send_failure_text, so a Denied
        // reads differently than it does for the live clipboard.
        app.toast(sent.error().kind() == Kind::Gone ? notice("That clip is no longer in clipboard history.")
                                                  : bridge::request_error_text(sent.error()));
        co_return;
    }
    if (!app.notify_offline_queued(device, std::nullopt)) app.toast(notice("Sent to %1.", name));
}

}  // namespace

// Unsupported has its own notice only for an image. For text it breaks out of the switch and ends,
// like the kinds not listed, in the request's general error text.
std::string send_failure_text(const core::RequestError& error, bool image, std::string_view name) {
    switch (error.kind()) {
    case Kind::Denied: return notice("The clipboard is turned off for %1.", name);
    case Kind::Unsupported:
        if (image) return notice("Update Vellumtide on %1 to send it images.", name);
        break;
    case Kind::TooLarge:
        return image ? notice("That image is too large to send.") : notice("That's too much text to send at once.");
    default: break;
    }
    return bridge::request_error_text(error);
}

void send_to_phone(core_host::CoreHost& host, const protocol::DeviceId& device) {
    auto clipboard = client_of<core::clipboard::Client>(host);
    if (!clipboard) return;
    std::string name = "the phone";
    bool connected = false;
    {
        // The lock covers only this block, so the state mutex is free again before the clipboard
        // is read and notices are shown. An unnamed phone keeps the fallback, giving "Sent to the
        // phone."
        std::lock_guard lock(host.shared().state_mutex);
        const auto& state = host.shared().state;
        if (auto named = state.device_name(device); named && !named->empty()) name = *named;
        for (const auto& entry : state.devices) {
            if (entry.device == device) connected = std::holds_alternative<core::node::LinkConnected>(entry.link);
        }
    }
    const QClipboard* board = QGuiApplication::clipboard();
    const QMimeData* data = board != nullptr ? board->mimeData() : nullptr;
    if (data == nullptr) {
        host.app().toast(notice("There's no text, image, or file on the clipboard."));
        return;
    }
    // The mime data belongs to QClipboard and can be replaced by the next copy, so the content is
    // taken out here and the coroutine never sees the pointer.
    auto got = read(*data);
    // This comes before the file branch, so a private copy is refused before its URLs are looked
    // at.
    if (got.kind == ReadKind::Private) {
        host.app().toast(notice("What you copied is marked private by its app, so it wasn't sent."));
        return;
    }
    if (got.kind == ReadKind::Empty) {
        // Files are tried only when read() reports Empty; a copy that it reads as content goes to
        // the phone's clipboard even if it also lists files.
        auto files = copied_files(*data);
        if (files.empty()) {
            host.app().toast(notice("There's no text, image, or file on the clipboard."));
            return;
        }
        // A phone that is not connected gets no "Sending" notice, since its files are queued and
        // the coroutine reports that.
        if (connected) host.app().toast(notice("Sending copied files to %1\u2026", name));
        host.spawn(send_files_task(host.app(), client_of<core::transfer::Client>(host), device, std::move(files)));
        return;
    }
    host.spawn(send_task(host.app(), std::move(clipboard), device, std::move(got.content), std::move(name)));
}

// Only the id is passed on, not the clip. An entry that has left the history by then comes back
// from the node as Gone.
void send_history_item(core_host::CoreHost& host, const protocol::DeviceId& device, std::string id) {
    auto clipboard = client_of<core::clipboard::Client>(host);
    if (!clipboard) return;
    std::string name = "the phone";
    {
        std::lock_guard lock(host.shared().state_mutex);
        if (auto named = host.shared().state.device_name(device); named && !named->empty()) name = *named;
    }
    host.spawn(send_history_item_task(host.app(), std::move(clipboard), device, std::move(id), std::move(name)));
}

}  // namespace vellumtide::desktop::clipboard
