/*
 * Turns the backup's state into the rows QML shows and passes the page's edits back to the backup.
 * A refresh, registered as a listener on the shared state, copies the phones out under the state
 * lock, asks the backup about each one, words its status line and replaces the list only when
 * something differs. An edit parses the id text and calls the backup without touching the rows, so
 * a changed switch or folder shows only after the backup's own notification has led to another
 * refresh.
 */
#include "photo_backup/qt/photo_backup_object.hpp"

#include "bridge/listeners.hpp"
#include "base/i18n.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "state/app_state.hpp"

#include <QUrl>

#include <vector>

namespace vellumtide::desktop::qt {

namespace {

using photo_backup::BackupStatus;
using protocol::DeviceId;

// Arguments go in after the lookup, so a translation can place %1 wherever its grammar needs it.
std::string tr(std::string_view text, const std::vector<std::string>& args = {}) {
    return i18n::fill_args(i18n::tr("PhotoBackup", text), args);
}

std::optional<DeviceId> parsed(const QString& device) {
    auto id = DeviceId::from_str(device.toStdString());
    if (!id) return std::nullopt;
    return *id;
}

}  // namespace

// The order of the checks decides the line: a phone switched off reads "Off" even after a failure,
// and the connection counts only once the status is UpToDate. With 12 items copied, UpToDate gives
// "Up to date, 12 backed up" online and "Waiting for" the phone offline.
BackupLine backup_line(const photo_backup::BackupFolderView& view, bool online, const std::string& name) {
    using Kind = BackupStatus::Kind;
    if (!view.enabled) return {tr("Off"), false};
    switch (view.status.kind) {
    case Kind::Scanning: return {tr("Looking for new photos…"), false};
    case Kind::Copying: return {tr("Copying, %1 left", {std::to_string(view.status.left)}), false};
    // The failure text is shown as stored, without a translation lookup here.
    case Kind::Failed: return {view.status.text, true};
    case Kind::Waiting: return {tr("Waiting for %1", {name}), false};
    case Kind::UpToDate: break;
    }
    if (!online) return {tr("Waiting for %1", {name}), false};
    if (view.backed_up == 0) return {tr("Up to date"), false};
    return {tr("Up to date, %1 backed up", {std::to_string(view.backed_up)}), false};
}

PhotoBackupObject::PhotoBackupObject(QObject* parent) : QObject(parent) {}

PhotoBackupObject::PhotoBackupObject(DesktopContext context, std::shared_ptr<photo_backup::PhotoBackup> backup,
                                     QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_backup(std::move(backup)) {
    // Without a backup nothing is registered and the list stays empty.
    if (m_backup) {
        (void)bridge::listen(m_context->state(),
                             state::mask_photo_backup | state::mask_devices | state::mask_core_status,
                             QtThreadHandle(this), &refresh_from_state);
    }
}

PhotoBackupObject* PhotoBackupObject::create(QQmlEngine*, QJSEngine* js) {
    const auto context = part_of<const DesktopContext>(js, context_part);
    auto backup = part_of<photo_backup::PhotoBackup>(js, photo_backup::qml_part);
    if (context && backup) return new PhotoBackupObject(*context, std::move(backup));
    return new PhotoBackupObject(nullptr);
}

void PhotoBackupObject::refresh_from_state(PhotoBackupObject& object) {
    // Also guards the context below, which is unset in an object made over nothing.
    if (!object.m_backup) return;
    struct Phone {
        DeviceId id;
        std::string name;
        bool online = false;
    };
    std::vector<Phone> phones;
    {
        // Held only while copying, so the calls into the backup below run without the state lock.
        auto& shared = object.m_context->state().shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& d : shared.state.devices) {
            // Only these two kinds are left out; a device of any other kind gets a row.
            if (d.info.kind == protocol::DeviceKind::Desktop || d.info.kind == protocol::DeviceKind::Laptop) continue;
            phones.push_back(Phone{d.device, d.info.name, std::holds_alternative<core::node::LinkConnected>(d.link)});
        }
    }
    QVariantList rows;
    for (const auto& phone : phones) {
        const auto view = object.m_backup->folder_of(phone.id, phone.name);
        const auto line = backup_line(view, phone.online, phone.name);
        // The count goes over as a double, the number type of JavaScript, exact up to 2^53.
        rows.push_back(QVariantMap{{"done", QVariant::fromValue<double>(static_cast<double>(view.backed_up))},
                                   {"enabled", view.enabled},
                                   {"folder", QString::fromStdString(view.folder.string())},
                                   {"id", QString::fromStdString(phone.id.to_string())},
                                   {"name", QString::fromStdString(phone.name)},
                                   {"online", phone.online},
                                   {"problem", line.problem},
                                   {"status", QString::fromStdString(line.text)},
                                   {"videos", view.videos}});
    }
    // Many wake-ups change nothing shown here; signalling anyway would make views rebuild their
    // rows.
    if (rows == object.m_phones) return;
    object.m_phones = std::move(rows);
    Q_EMIT object.phonesChanged();
}

void PhotoBackupObject::setEnabled(const QString& device, bool on) {
    if (auto id = parsed(device); id && m_backup) m_backup->set_enabled(*id, on);
}

void PhotoBackupObject::setVideos(const QString& device, bool on) {
    if (auto id = parsed(device); id && m_backup) m_backup->set_videos(*id, on);
}

void PhotoBackupObject::chooseFolder(const QString& device, const QString& url) {
    const auto id = parsed(device);
    if (!id || !m_backup) return;
    const QUrl given(url);
    QString path = given.isLocalFile() && !given.toLocalFile().isEmpty() ? given.toLocalFile() : url;
    path = path.trimmed();
    if (path.isEmpty()) return;
    m_backup->choose_folder(*id, std::filesystem::path(path.toStdString()));
}

void PhotoBackupObject::backUpNow(const QString& device) {
    if (auto id = parsed(device); id && m_backup) m_backup->request_scan(*id);
}

void PhotoBackupObject::openFolder(const QString& device) {
    if (auto id = parsed(device); id && m_backup) m_backup->open_folder(*id);
}

}  // namespace vellumtide::desktop::qt
