// The storage settings' figures and clean-ups over the program's context: the figures and the clean-ups block
// (the store and the cache folders), so they run off the GUI thread and come back through the object's handle.

#include "retention/retention_controller.hpp"

#include "messages/conversation_store.hpp"
#include "photos/photo_browser.hpp"
#include "qt/engine_parts.hpp"
#include "qt/store_writes.hpp"
#include "qt/thread_handle.hpp"
#include "retention/data_retention.hpp"
#include "qt/store_value.hpp"

#include <boost/asio/post.hpp>

#include <string>
#include <utility>

namespace vellumtide::desktop::retention {
namespace {

using qt::QtThreadHandle;

/// Runs one clean-up off the GUI thread with the context's host (nothing without a context), then `then` with
/// what it did on the object's thread.
template <typename Clear, typename Then>
void clean_up(RetentionController& controller, const std::optional<DesktopContext>& context, Clear clear, Then then) {
    if (!context) return;
    core_host::CoreHost* host = &context->host;
    qt::write_off_gui<RetentionController>(*host, QtThreadHandle(&controller),
                                           [host, clear = std::move(clear)] { return clear(*host); }, std::move(then));
}

QString q(const std::string& text) { return QString::fromStdString(text); }

void toast_failure(RetentionController& controller, const Cleared& cleared) {
    if (cleared.failure) Q_EMIT controller.toast(q(*cleared.failure));
}

}  // namespace

RetentionController::RetentionController(QObject* parent) : QObject(parent) {}

RetentionController::RetentionController(DesktopContext context, std::shared_ptr<messages::Conversations> conversations,
                                         QObject* parent)
    : QObject(parent), m_conversations(std::move(conversations)) {
    m_context.emplace(std::move(context));
    const QtThreadHandle handle(this);
    const core_host::Post post = [handle](std::function<void()> job) { return handle.queue(std::move(job)); };
    m_context->state().listen(state::mask_retention, post, [this] { refreshDataRetention(); });
}

RetentionController* RetentionController::create(QQmlEngine*, QJSEngine* js) {
    const auto context = qt::part_of<const DesktopContext>(js, qt::context_part);
    if (!context) return new RetentionController(nullptr);
    auto conversations = qt::part_of<messages::Conversations>(js, messages::qml_part);
    if (!conversations) conversations = std::make_shared<messages::Conversations>();
    auto* controller = new RetentionController(*context, std::move(conversations));
    controller->m_photos = qt::part_of<photos::PhotoBrowser>(js, photos::qml_part);
    return controller;
}

void RetentionController::setDataRetentionSummary(const QVariantMap& summary) {
    qt::store(m_summary, summary, this, &RetentionController::dataRetentionSummaryChanged);
}

void RetentionController::refreshDataRetention() {
    if (!m_context) return;
    core_host::CoreHost* host = &m_context->host;
    auto read = [host, conversations = m_conversations, handle = QtThreadHandle(this)] {
        const QVariantMap summary = to_map(compute(*host, *conversations));
        (void)handle.post([summary](QObject& object) {
            static_cast<RetentionController&>(object).setDataRetentionSummary(summary);
        });
    };
    boost::asio::post(host->runtime().blocking_executor(), std::move(read));
}

void RetentionController::clearNotificationHistory() {
    clean_up(*this, m_context, clear_notification_history,
             [](RetentionController& c, const Cleared&) { c.refreshDataRetention(); });
}

void RetentionController::clearMessageCache() {
    clean_up(
        *this, m_context,
        [conversations = m_conversations](core_host::CoreHost& host) {
            auto cleared = clear_message_cache(host);
            conversations->clear_cache(host);
            return cleared;
        },
        [](RetentionController& c, const Cleared& cleared) {
            toast_failure(c, cleared);
            c.refreshDataRetention();
        });
}

void RetentionController::clearPhotoThumbnails() {
    // The files go first; then the page forgets them and asks the phone again.
    clean_up(*this, m_context, clear_photo_thumbnails, [photos = m_photos](RetentionController& c, const Cleared&) {
        if (photos) photos->cache_cleared();
        c.refreshDataRetention();
    });
}

void RetentionController::clearReceivedFileHistory() {
    clean_up(*this, m_context, clear_received_file_history, [](RetentionController& c, const Cleared& cleared) {
        toast_failure(c, cleared);
        c.refreshDataRetention();
    });
}

void RetentionController::clearEverything() {
    clean_up(*this, m_context, clear_everything, [photos = m_photos](RetentionController& c, const Cleared& cleared) {
        if (photos) photos->cache_cleared();
        c.refreshDataRetention();
        Q_EMIT c.toast(cleared.failure ? q(*cleared.failure) : QStringLiteral("Cleared all local history and caches"));
    });
}

}  // namespace vellumtide::desktop::retention
