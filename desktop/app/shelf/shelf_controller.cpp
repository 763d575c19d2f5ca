// The shelf edge panel's behaviour: opening and closing, its items, and what its cards and drops do, over the
// program's context.

#include "shelf/shelf_controller.hpp"

#include "core_host/core_host.hpp"
#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/files.hpp"

#include "clipboard/clipboard_controller.hpp"
#include "clipboard/send_clipboard.hpp"
#include "devices/phone_links.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "home/home_summary.hpp"
#include "shelf/shelf_items.hpp"
#include "bridge/utilities.hpp"
#include "files/send_files.hpp"
#include "base/logging.hpp"
#include "offers/window.hpp"
#include "photos/photo_browser.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/json_values.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/files/local_file.hpp"
#include "qt/store_value.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vellumtide::desktop::shelf {

namespace {

using qt::QtThreadHandle;

namespace fs = std::filesystem;
constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

/// The window titles the styling looks for; the QML windows bear them untranslated.
constexpr const char* shelf_title = "Vellumtide Shelf";
constexpr const char* island_title = "Vellum Island";

/// What the shelf shows follows clipboard history, timeline, core status, devices, photos, transfers and the
/// phones' link state.
constexpr core_host::ChangeMask shelf_mask = state::mask_clipboard_history | state::mask_timeline |
                                             state::mask_core_status | state::mask_devices | state::mask_photos |
                                             state::mask_transfers | state::mask_device_status;

/// Clipboard-image drag files older than this are removed before a new one is written.
constexpr std::chrono::seconds drag_file_age{3600};

// Texts are looked up under the "App" context, not under this class's name as QObject's own tr
// would do.
QString tr_app(std::string_view text) { return QString::fromStdString(qt::appsupport::translate("App", text)); }

// Without a host the message is dropped, so callers may pass a null host.
void toast(core_host::CoreHost* host, const QString& text) {
    if (host != nullptr) host->app().toast(text.toStdString());
}

// Tells a path on this disk from an id or plain text. A folder counts too. A check that fails
// counts as missing, since this overload of exists reports errors instead of throwing.
std::optional<fs::path> existing(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    fs::path p(path.toStdString());
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    return p;
}

// Gathers what the items builder reads. Without a host only the clipboard reader is set, so items
// can still be built; the builder calls that reader only when the clipboard history gives no
// entry.
shelf::ShelfSources sources(core_host::CoreHost* host) {
    shelf::ShelfSources s;
    s.host = host;
    if (host != nullptr) s.received_dir = core::transfer::default_receive_folder(host->data_dir());
    s.pc_clipboard_text = []() -> std::optional<std::string> {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return std::nullopt;
        const QMimeData* data = clipboard->mimeData();
        if (data == nullptr || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    };
    return s;
}

/// Puts the picture file on the clipboard as an image of its type.
void copy_image_file(core_host::CoreHost* host, const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    QImage image;
    const bool png = QString::fromStdString(path.extension().string()).compare(QStringLiteral(".png"), Qt::CaseInsensitive) == 0;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Tested left to right: the bytes are read only once the file is open and a clipboard exists.
    // One message covers all three failures.
    if (!file.open(QIODevice::ReadOnly) || clipboard == nullptr ||
        !image.loadFromData(file.readAll(), png ? "PNG" : "JPEG")) {
        toast(host, tr_app("The photo couldn't be copied to the clipboard."));
        return;
    }
    clipboard->setImage(image);
    toast(host, tr_app("Copied to clipboard."));
}

void open_path(const fs::path& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

/// This platform's file managers have no common way to select one file, so its folder is opened.
void reveal_path(const fs::path& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
}

/// A clipboard image written as a drag file in `folder`; none when it could not be written.
std::optional<fs::path> write_drag_file(const fs::path& folder, const std::vector<std::uint8_t>& bytes) {
    // A failure here is not acted on by itself: listing the folder sets the code again, and the
    // result of the write decides what is returned.
    std::error_code ec = platform::files::make_private_folder(folder);
    const auto now = fs::file_time_type::clock::now();
    // Stepping with increment(ec) reports an error where ++ would throw. An error ends the sweep
    // early, but the new file is still written.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Only names with this prefix are touched, as the folder may hold other files. The name
        // built below must keep starting with it, or old drag files would never be removed.
        if (!it->path().filename().string().starts_with("shelf-clip")) continue;
        std::error_code time_ec;
        // A file written two hours ago is 7200 s old, over the limit of 3600, and goes. One from
        // half an hour ago stays, so a program it was dropped on can still read it.
        const auto written = it->last_write_time(time_ec);
        // A file dated in the future stays.
        if (!time_ec && written < now && now - written > drag_file_age) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
    // Nanoseconds since the epoch give each drag its own file name, so a new image does not
    // replace one that is still being read.
    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const fs::path file = folder / ("shelf-clip-" + std::to_string(stamp) + ".png");
    if (!platform::files::write_private(file, bytes)) return std::nullopt;
    return file;
}

}  // namespace

ShelfController::ShelfController(QObject* parent)
    : QObject(parent), m_open_flag(std::make_shared<home::ShelfOpenFlag>()) {}

ShelfController::ShelfController(DesktopContext context, QObject* parent,
                                 std::shared_ptr<home::ShelfOpenFlag> open_flag)
    : QObject(parent),
      m_open_flag(open_flag ? std::move(open_flag) : std::make_shared<home::ShelfOpenFlag>()) {
    m_context.emplace(std::move(context));
}

ShelfController* ShelfController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<ShelfController>(js, [js] {
        const auto context = qt::part_of<const DesktopContext>(js, qt::context_part);
        // Without a context the engine still gets an object, so QML that names the shelf keeps
        // working, only with no host behind it.
        if (!context) return new ShelfController(nullptr);
        auto* controller = new ShelfController(*context, nullptr,
                                               qt::part_of<home::ShelfOpenFlag>(js, home::shelf_open_part));
        // Set after construction because no constructor takes it. While it is null, a photo that
        // is still on the phone is answered with a message.
        controller->m_photos = qt::part_of<photos::PhotoBrowser>(js, photos::qml_part);
        return controller;
    });
}

// The cast crosses from the window interface to the QObject side of the same object, because
// QPointer needs a QObject and clears itself when that object dies. A null frame, or one that is
// no QObject, leaves nothing followed.
void ShelfController::followFrame(offers::Window* frame) { m_frame = dynamic_cast<QObject*>(frame); }

int ShelfController::selectedDevice() const {
    // Read afresh at each use, so a new choice in the main window counts from the next rebuild or
    // action on. Index 0 stands for the first phone when no window is followed.
    const auto* frame = offers::window_of(m_frame.data());
    return frame != nullptr ? frame->currentDevice() : 0;
}

void ShelfController::setShelfOpen(bool open) { qt::store(m_open, open, this, &ShelfController::shelfOpenChanged); }

void ShelfController::setShelfItems(const QVariantMap& items) {
    qt::store(m_items, items, this, &ShelfController::shelfItemsChanged);
}

void ShelfController::setShelfItems(const QString& json) {
    QVariantMap items = qt::json_map(json);
    // Compared as maps, so JSON that differs only in spacing or key order emits nothing.
    if (m_items == items) return;
    m_items = std::move(items);
    Q_EMIT shelfItemsChanged();
}

void ShelfController::rebuildShelfItems() {
    setShelfItems(QString::fromStdString(shelf::shelf_items_json(selectedDevice(), sources(host()))));
}

void ShelfController::refreshItems(ShelfController& controller) {
    // The listener stays registered after the shelf closes, so this check is what keeps later
    // changes from filling the items of a closed shelf.
    if (controller.shelfOpen()) controller.rebuildShelfItems();
}

void ShelfController::openShelf() {
    // The order matters: the items are built before shelfOpen changes, so QML that reacts to it
    // finds fresh content. Styling follows, as it can only act on a window that already exists.
    m_open_flag->set_shelf_open_flag(true);
    rebuildShelfItems();
    setShelfOpen(true);
    styleShelfWindow();
    // Registered on the first opening and kept for the later ones; registering again each time
    // would rebuild the items several times for one change.
    if (!m_listening && m_context)
        m_listening = bridge::listen(m_context->state(), shelf_mask, QtThreadHandle(this), &refreshItems);
}

void ShelfController::toggleShelf() {
    if (shelfOpen())
        closeShelf();
    else
        openShelf();
}

void ShelfController::closeShelf() {
    m_open_flag->set_shelf_open_flag(false);
    // Closed before the items are emptied, so whatever QML does about the empty map happens with
    // the shelf already marked as closed.
    setShelfOpen(false);
    setShelfItems(QString());
}

void ShelfController::refreshShelf() {
    if (!shelfOpen()) return;
    // The phone is asked for its newest photo again, which a later rebuild shows; the rest is read afresh here.
    auto* host = this->host();
    // The rebuild asks for photos only while none are loaded, so it would not look for a newer one
    // by itself. Hence this request, made with true where the rebuild passes false.
    if (const auto phone = shelf::shelf_phone(host, selectedDevice()); phone && phone->connected && host != nullptr)
        home::request_recent_photos(*host, phone->device, true);
    rebuildShelfItems();
}

void ShelfController::styleShelfWindow() {
    for (const char* title : {shelf_title, island_title}) {
        const auto windows = QGuiApplication::topLevelWindows();
        const auto found = std::ranges::find_if(
            windows, [&](const QWindow* w) { return w->title() == QLatin1String(title); });
        // A window that QML has not made yet is skipped, and the other title is still handled.
        if (found == windows.end()) continue;
        QWindow* window = *found;
        const Qt::WindowFlags wanted = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
        // The whole mask is compared because Qt::Tool is several bits and shares one with an
        // ordinary window, which a mere non-zero test would accept. Flags are added to those the
        // window has, and set only when one is missing.
        if ((window->flags() & wanted) != wanted) window->setFlags(window->flags() | wanted);
        // Raised to the top of its band without being activated, moved or resized.
        window->raise();
    }
}

// Sources are tried in order and the first that yields a file is dragged: the reference as a local
// path, the phone photo's file, a history image written to disk. When none does, the text is
// dragged.
bool ShelfController::startShelfDrag(const QString& kind, const QString& id_or_path, const QString& text) {
    const QString reference = id_or_path.trimmed();
    if (const auto path = existing(reference)) return qt::appsupport::start_drag(path->string(), text.toStdString());
    // A phone photo is dragged as its file here: the whole photo when fetched, else its preview.
    if ((kind == QLatin1String("photo") || kind == QLatin1String("screenshot")) && !reference.isEmpty() && m_photos) {
        if (const auto phone = shelf::shelf_phone(host(), selectedDevice())) {
            if (auto file = m_photos->drag_file_of(phone->device, reference.toStdString()))
                return qt::appsupport::start_drag(file->string(), "");
        }
    }
    // Only a clip without text is looked up as an image; one with text goes to the last line and
    // is dragged as text. A failed lookup or write ends there too, with the text empty.
    if (kind == QLatin1String("clip") && !reference.isEmpty() && text.isEmpty()) {
        auto clipboard = m_context ? m_context->client<core::clipboard::Client>() : nullptr;
        if (clipboard) {
            auto image = clipboard->clipboard_history()->image(reference.toStdString());
            if (image) {
                if (auto file = write_drag_file(m_context->host.data_dir() / "cache", image->bytes))
                    return qt::appsupport::start_drag(file->string(), "");
            }
        }
    }
    return qt::appsupport::start_drag("", text.toStdString());
}

void ShelfController::dropToShelf(const QVariantList& urls, const QString& text) {
    auto* host = this->host();
    const auto phone = shelf::shelf_phone(host, selectedDevice());
    if (!phone) {
        toast(host, tr_app("No phone is paired yet."));
        return;
    }
    std::vector<fs::path> files;
    QString remembered;
    for (const QVariant& element : urls) {
        QString item;
        // Strings and URLs are both brought to text here; a value of another type is passed over
        // without failing the drop.
        if (element.typeId() == QMetaType::QString)
            item = element.toString();
        else if (element.typeId() == QMetaType::QUrl)
            item = element.toUrl().toString();
        else
            continue;
        item = item.trimmed();
        if (item.isEmpty()) continue;
        QString candidate;
        const QUrl url(item);
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            candidate = url.toLocalFile();
        else if (item.startsWith(QLatin1String("file://")))
            // What follows the scheme is already this platform's absolute path.
            candidate = item.mid(7);
        // A plain path leaves the candidate empty, which never exists, so the item is then tried
        // as it stands. Of the items that are no files, the first is remembered as text to send.
        if (const auto path = existing(candidate)) {
            files.push_back(*path);
        } else if (const auto named = existing(item)) {
            files.push_back(*named);
        } else if (remembered.isEmpty()) {
            remembered = item;
        }
    }
    // The client also shows whether the node runs, which is why the file branch tests it without
    // using it. When it is set there is a context, so the later uses of m_context are valid.
    auto clipboard = m_context ? m_context->client<core::clipboard::Client>() : nullptr;
    const QString phone_name = QString::fromStdString(phone->name);
    // One existing file is enough to take this branch: a drop of a file, a web link and some text
    // sends the file alone.
    if (!files.empty()) {
        if (!clipboard) {
            logging::log(log_target, logging::Level::Warn, "shelf drop not sent: the node is not running");
            return;
        }
        logging::log(log_target, logging::Level::Info, "shelf drop", {{"files", std::to_string(files.size())}});
        if (phone->connected) toast(host, tr_app("Sending to %1…").arg(phone_name));
        desktop::files::send_files(m_context->host, phone->device, std::move(files), false, "shelf drop sent");
        return;
    }
    QString send = text.trimmed();
    // The drop's own text goes first; the remembered item stands in only when that text is blank.
    if (send.isEmpty()) send = remembered;
    if (send.isEmpty()) return;
    // A link, or a street address the phone opens as a map link; any other text goes to its clipboard.
    if (devices::is_handoff_text(send.toStdString())) {
        // Opening needs only the host, so it is settled before the clipboard client is required.
        if (m_context) devices::open_on_phone(m_context->host, phone->device, send.toStdString());
        return;
    }
    if (!clipboard) return;
    m_context->spawn(bridge::app::send_clipboard_task(
        m_context->app(), std::move(clipboard), phone->device, send.toStdString(),
        tr_app("Sent text to %1.").arg(QString::fromStdString(phone->name)).toStdString()));
}

void ShelfController::activateShelfItem(const QString& kind, const QString& action, const QString& id_or_path) {
    const QString reference = id_or_path.trimmed();
    if (kind == QLatin1String("clip")) {
        // An empty id marks the card made from the PC clipboard itself, so there is nothing to
        // copy.
        if (reference.isEmpty()) {
            toast(host(), tr_app("Already on clipboard."));
            return;
        }
        // The history's own copy: a picture goes on the clipboard as a picture.
        if (m_context) clipboard::copy_history_entry(m_context->host, this, reference);
        return;
    }
    if (kind == QLatin1String("file")) {
        // Checked again at the click, because the file may have been moved or deleted since the
        // items were built.
        const auto path = existing(reference);
        if (!path) {
            toast(host(), tr_app("That file is no longer in its saved location."));
            return;
        }
        // Only these two actions lead to the folder; every other one opens the file.
        if (action == QLatin1String("folder") || action == QLatin1String("reveal"))
            reveal_path(*path);
        else
            open_path(*path);
        return;
    }
    // Past this line the item is a picture with a reference. The steps below sort it: a path that
    // exists, an absolute path that is gone, and otherwise the phone's id of a photo.
    if ((kind != QLatin1String("photo") && kind != QLatin1String("screenshot")) || reference.isEmpty()) return;
    if (const auto path = existing(reference)) {
        // The picture is already on this PC, so "save" has nothing to fetch and shows its folder.
        if (action == QLatin1String("save") || action == QLatin1String("folder") || action == QLatin1String("reveal"))
            reveal_path(*path);
        else if (action == QLatin1String("copy"))
            copy_image_file(host(), *path);
        else
            open_path(*path);
        return;
    }
    // A received picture that went since the card was made (a photo copied to the clipboard is deleted).
    if (fs::path(reference.toStdString()).is_absolute()) {
        toast(host(), tr_app("That file is no longer in its saved location."));
        // The builder takes only pictures that exist, so the rebuild removes the stale card.
        rebuildShelfItems();
        return;
    }
    // A photo still on the phone: asked for, then opened, kept or copied as the card's button says.
    const auto phone = shelf::shelf_phone(host(), selectedDevice());
    if (!phone) return;
    if (!m_photos) {
        logging::log(log_target, logging::Level::Info, "feature isn't part of this build", {{"feature", "phone photo"}});
        toast(host(), tr_app("Not supported on this PC yet."));
        return;
    }
    // Stays empty for "open", "reveal" and unknown actions; only copying and keeping are passed on
    // as a wish.
    std::optional<std::string_view> wanted;
    if (action == QLatin1String("copy")) wanted = "copy";
    else if (action == QLatin1String("save") || action == QLatin1String("folder")) wanted = "save";
    // The key is the device id, one space, then the photo id.
    m_photos->item_action(phone->device.to_string() + " " + reference.toStdString(), wanted);
}

void ShelfController::sendClipboardHistory(const QString& device, const QString& id) {
    const auto parsed = protocol::DeviceId::from_str(device.toStdString());
    const QString entry = id.trimmed();
    // The device is the one given, not the one selected in the main window. An id that does not
    // parse, or a blank entry, ends the call without a message.
    if (!parsed || entry.isEmpty()) return;
    if (auto* h = host()) clipboard::send_history_item(*h, *parsed, entry.toStdString());
}

}  // namespace vellumtide::desktop::shelf
