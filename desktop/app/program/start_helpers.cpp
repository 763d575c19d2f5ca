// The small desktop actions several start-up areas hand their features.

#include "program/start.hpp"

#include "clipboard/focus.hpp"
#include "clipboard/suggestion.hpp"
#include "clipboard/suggestion_notices.hpp"
#include "clipboard/take.hpp"
#include "clipboard/watcher.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/clipboard/clipboard_history.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMimeData>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <string>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

/// The system toast of a file saved on this PC: a click or "Open" opens it, the second button shows it in its folder.
platform::windows::ToastRequest saved_file_toast(std::string title, std::string body, const std::filesystem::path& file,
                                                 std::string show_label) {
    platform::windows::ToastRequest request;
    request.group = "files";
    request.key = file.string();
    request.title = std::move(title);
    request.body = std::move(body);
    request.attribution = "Vellumtide";
    request.buttons = {platform::windows::ToastButton{"open", "Open"},
                       platform::windows::ToastButton{"show", std::move(show_label)}};
    return request;
}


/// A one-time code onto the clipboard, plain text only and marked as a secret, so clipboard histories and this
/// program's own clipboard sync leave it alone; on the GUI thread, whatever thread asks.
void copy_private_text(std::string text, std::function<void()> copied) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [text = std::move(text), copied = std::move(copied)] {
            clipboard::take(
                [text] {
                    auto* data = new QMimeData;
                    data->setText(QString::fromStdString(text));
                    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
                    return data;
                },
                // The selection is this program's only once the window system gave it; otherwise nothing was
                // copied.
                [copied](bool held) {
                    if (held && copied) copied();
                });
        },
        Qt::QueuedConnection);
}

/// A received file, or its folder, opened by the desktop's handler on the GUI thread, whatever thread asks.
void open_on_desktop(std::filesystem::path path) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [url = QUrl::fromLocalFile(QString::fromStdString(path.string()))] { QDesktopServices::openUrl(url); },
        Qt::QueuedConnection);
}

/// A transfer, held offer or queued send cancelled by its id on the core runtime, as the transfer list does.
void cancel_transfer(core_host::CoreHost& host, std::string id) {
    auto node = host.try_node();
    if (!node || id.empty()) return;
    host.spawn([](std::shared_ptr<core::node::Node> node, core::requests::FeatureRecords records,
                  std::string id) -> boost::asio::awaitable<void> {
        // A live transfer and its queue row can both carry the id; the second call settles what the first left.
        if (const auto cancelled = core::node::cancel_queued_send(*node, records, id); !cancelled)
            logging::log("vellumtide_desktop::toast", logging::Level::Warn, "can't cancel a transfer",
                         {{"error", cancelled.error().message()}});
        (void)core::node::cancel_queued_send(*node, records, id);
        co_return;
    }(std::move(node), host.records(), std::move(id)));
}

}  // namespace vellumtide::desktop::program
