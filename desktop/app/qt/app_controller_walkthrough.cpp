// The welcome page, the walkthrough and the features guide: the controller's part.

#include "qt/app_controller.hpp"
#include "qt/appsupport.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace vellumtide::desktop::qt {

void AppController::copyText(const QString& text) {
    if (text.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard != nullptr) clipboard->setText(text);
    // The clipboard gives no result of its own: what it holds afterwards tells whether the write took.
    const bool copied = clipboard != nullptr && clipboard->text() == text;
    Q_EMIT toast(QString::fromStdString(
        appsupport::translate("App", copied ? "Copied to clipboard." : "Could not copy to the clipboard.")));
}

}  // namespace vellumtide::desktop::qt
