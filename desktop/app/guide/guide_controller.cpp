// The features guide's reader, the window's highlight and the walkthrough's copy.

#include "guide/guide_controller.hpp"

#include "guide/guide_docs.hpp"
#include "offers/window.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/store_value.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <string_view>

namespace vellumtide::desktop::guide {
namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

using qt::store;

}  // namespace

GuideController::GuideController(QObject* parent) : QObject(parent) {}

GuideController* GuideController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<GuideController>(js, [] { return new GuideController(nullptr); });
}

void GuideController::openGuideDoc(const QString& name) {
    const GuideDoc& doc = find(name.toStdString());
    const QString title = q(i18n::tr("Guide", doc.title));
    const QString body = q(i18n::tr("Guide", doc.body));
    if (store(m_doc_title, title)) Q_EMIT guideDocTitleChanged();
    if (store(m_doc_body, body)) Q_EMIT guideDocBodyChanged();
    if (store(m_doc_open, true)) Q_EMIT guideDocOpenChanged();
}

void GuideController::closeGuideDoc() {
    if (store(m_doc_open, false)) Q_EMIT guideDocOpenChanged();
}

void GuideController::setGuideDocOpen(bool open) {
    if (store(m_doc_open, open)) Q_EMIT guideDocOpenChanged();
}

void GuideController::setGuideDocTitle(const QString& title) {
    if (store(m_doc_title, title)) Q_EMIT guideDocTitleChanged();
}

void GuideController::setGuideDocBody(const QString& body) {
    if (store(m_doc_body, body)) Q_EMIT guideDocBodyChanged();
}

void GuideController::setHighlightTarget(const QString& target) {
    if (target.isEmpty()) {
        clearHighlight();
    } else {
        triggerHighlight(target);
    }
}

void GuideController::triggerHighlight(const QString& target) {
    // Targets starting with "__" would be the main window's own commands (a size, a picture saved to a path):
    // a task or page could then have the program write a file wherever it names. Never set from here.
    if (target.startsWith(QStringLiteral("__"))) return;
    if (store(m_highlight_target, target)) Q_EMIT highlightTargetChanged();
}

void GuideController::clearHighlight() {
    if (store(m_highlight_target, QString())) Q_EMIT highlightTargetChanged();
}

void GuideController::copyText(const QString& text) {
    if (text.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard != nullptr) clipboard->setText(text);
    // The clipboard gives no result of its own: what it holds afterwards tells whether the write took.
    const bool copied = clipboard != nullptr && clipboard->text() == text;
    if (auto* window = offers::window_of(qt::singleton_as<offers::Window>(this)))
        window->emitToast(QString::fromStdString(
            qt::appsupport::translate("App", copied ? "Copied to clipboard." : "Could not copy to the clipboard.")));
}

}  // namespace vellumtide::desktop::guide
