/*
 * Carries the server's status into QML properties: the listener copies each new status and posts
 * it to this object's thread, where `show` stores the fields and signals one change for all of
 * them.
 */
#include "local_api/qt/local_api_status.hpp"

#include "local_api/local_api.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

namespace vellumtide::desktop::qt {

LocalApiStatus::LocalApiStatus(std::shared_ptr<local_api::LocalApi> api, QObject* parent)
    : QObject(parent), m_api(std::move(api)) {
    if (!m_api) return;
    // The server changes on the core runtime; the row follows on this object's thread.
    m_api->on_status([handle = QtThreadHandle(this)](const local_api::Status& status) {
        (void)handle.post([status](QObject& self) { static_cast<LocalApiStatus&>(self).show(status); });
    });
    // Read after the listener is set, so a change between the two steps is still posted and not
    // missed.
    show(m_api->status());
}

LocalApiStatus::~LocalApiStatus() {
    // The server is shared and can outlive this object, so its listener is emptied here.
    if (m_api) m_api->on_status({});
}

LocalApiStatus* LocalApiStatus::create(QQmlEngine*, QJSEngine* js) {
    return new LocalApiStatus(part_of<local_api::LocalApi>(js, local_api::qml_part));
}

void LocalApiStatus::show(const local_api::Status& status) {
    m_listening = status.listening.has_value();
    m_port = status.listening.value_or(0);
    m_failed_port = status.failed_port;
    m_error = QString::fromStdString(status.error);
    Q_EMIT changed();
}

}  // namespace vellumtide::desktop::qt
