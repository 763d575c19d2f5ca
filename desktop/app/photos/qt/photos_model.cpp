/*
 * Keeps a Qt list model in step with the photo browser's record and hands QML's actions to that
 * browser. Data comes in through refresh_from_state, which copies the record into a Snapshot,
 * checks files once the lock is free, then updates properties and rows and emits their signals.
 * Actions such as selectAlbum or saveItems leave the model's own fields alone, so their effect
 * shows when a refresh finds the record changed. A model without a browser keeps its initial
 * values.
 */
#include "photos/qt/photos_model.hpp"

#include "bridge/listeners.hpp"
#include "base/logging.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "state/app_state.hpp"

#include <QDrag>
#include <QEventLoop>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace vellumtide::desktop::qt {

namespace {

QString file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
}

// The error_code overload does not throw: a missing file, a directory or an unreadable path all
// come back as false.
bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

/// What one refresh takes of the record, copied under its lock.
struct Snapshot {
    std::vector<Photos::Row> rows;
    QVariantList albums;
    QString device;
    QString status;
    QString album;
    bool more = false;
    bool loading_older = false;
    bool saving = false;
    QString busy_item;
    QStringList fetching;
    // Unset when no folder is remembered; refresh_from_state then shows the default label instead.
    std::optional<std::filesystem::path> save_folder;
    std::vector<std::filesystem::path> full_checks;
};

}  // namespace

Photos::Photos(QObject* parent) : RowList(parent) {}

Photos::Photos(DesktopContext context, std::shared_ptr<photos::PhotoBrowser> browser, QObject* parent)
    : RowList(parent), m_context(std::move(context)), m_browser(std::move(browser)) {
    // Without a browser there is nothing to listen for, since refresh_from_state would return at
    // once.
    if (m_browser)
        (void)bridge::listen(m_context->state(), state::mask_photos, QtThreadHandle(this), &refresh_from_state);
}

Photos* Photos::create(QQmlEngine*, QJSEngine* js) {
    // Both parts are needed: if either is missing, the engine gets the empty model rather than
    // none. The object has no parent because the QML engine takes ownership of a singleton its
    // factory returns.
    const auto context = part_of<const DesktopContext>(js, context_part);
    auto browser = part_of<photos::PhotoBrowser>(js, photos::qml_part);
    if (context && browser) return new Photos(*context, std::move(browser));
    return new Photos(nullptr);
}

void Photos::refresh_from_state(Photos& model) {
    if (!model.m_browser) return;
    // The lambda returns values only. A reference into `s` must not leave it, because the lock no
    // longer guards the record after with_state returns.
    Snapshot snap = model.m_browser->with_state([](const photos::PhotoViewState& s) {
        Snapshot out;
        out.rows.reserve(s.items.size());
        // Each row also carries the date of the row before it, and the first carries 0. Dates 300,
        // 200, 200 give prev_date 0, 300, 200. A changed date therefore alters the following row
        // too, and both compare as different in publish_rows.
        qint64 previous = 0;
        for (const auto& item : s.items) {
            Row row;
            row.item_id = QString::fromStdString(item.id);
            row.name = QString::fromStdString(item.name);
            row.album = item.album ? QString::fromStdString(*item.album) : QString();
            if (const auto found = s.thumbs.find(item.id); found != s.thumbs.end()) row.thumb = file_url(found->second);
            // For now full_url holds a plain path, not a URL; the pass after the lock converts or
            // clears it.
            if (const auto found = s.full_files.find(item.id); found != s.full_files.end()) {
                // Checked for existence below, outside the lock.
                row.full_url = QString::fromStdString(found->second.string());
            }
            row.date = item.date;
            row.prev_date = previous;
            previous = item.date;
            row.size = item.size;
            row.width = item.width;
            row.height = item.height;
            row.duration = item.duration.value_or(0);
            // The id prefix counts as well as the duration, so a video whose length is unknown is
            // still a video, with duration 0.
            row.is_video = item.duration.has_value() || item.id.starts_with("video:");
            out.rows.push_back(std::move(row));
        }
        out.albums.reserve(static_cast<qsizetype>(s.albums.size()));
        for (const auto& album : s.albums) {
            // Stays empty when the album has no cover or the cover's thumbnail has no file in the
            // record.
            QString thumb;
            if (album.cover) {
                if (const auto found = s.thumbs.find(*album.cover); found != s.thumbs.end()) thumb = file_url(found->second);
            }
            out.albums.push_back(QVariantMap{{QStringLiteral("count"), static_cast<qint64>(album.count)},
                                             {QStringLiteral("cover"), QString::fromStdString(album.cover.value_or(""))},
                                             {QStringLiteral("id"), QString::fromStdString(album.id)},
                                             {QStringLiteral("name"), QString::fromStdString(album.name)},
                                             {QStringLiteral("thumb"), thumb}});
        }
        out.device = s.device ? QString::fromStdString(s.device->to_string()) : QString();
        // The length goes along with the pointer, so the word does not have to end in a null
        // character.
        out.status = QString::fromLatin1(photos::status_word(s.status).data(),
                                         static_cast<qsizetype>(photos::status_word(s.status).size()));
        out.album = QString::fromStdString(s.album);
        out.more = s.more;
        out.loading_older = s.loading_older;
        out.saving = s.saving;
        out.busy_item = s.busy_item ? QString::fromStdString(*s.busy_item) : QString();
        for (const auto& [number, fetch] : s.fetches) {
            // Only fetches marked `page` make an item busy here. An item in several of them is
            // listed once: {a, b} and {b, c} give a, b, c.
            if (!fetch.page) continue;
            for (const auto& item : fetch.items) {
                const auto id = QString::fromStdString(item);
                if (!out.fetching.contains(id)) out.fetching.push_back(id);
            }
        }
        out.save_folder = s.save_folder;
        return out;
    });
    for (auto& row : snap.rows) {
        if (!row.full_url.isEmpty()) {
            const std::filesystem::path path(row.full_url.toStdString());
            row.full_url = file_exists(path) ? file_url(path) : QString();
        }
    }
    // Equal values emit nothing, which keeps QML bindings from running on every refresh. The field
    // is assigned before the signal, so a handler reading the getter sees the new value;
    // properties set further down still hold their old ones at that moment.
    const auto set = [&model](auto& field, auto value, void (Photos::*signal)()) {
        if (field == value) return;
        field = std::move(value);
        Q_EMIT(model.*signal)();
    };
    set(model.m_device, snap.device, &Photos::deviceChanged);
    set(model.m_status, snap.status, &Photos::statusChanged);
    set(model.m_albums, snap.albums, &Photos::albumsChanged);
    set(model.m_album, snap.album, &Photos::albumChanged);
    set(model.m_more, snap.more, &Photos::moreChanged);
    set(model.m_loadingOlder, snap.loading_older, &Photos::loadingOlderChanged);
    set(model.m_saving, snap.saving, &Photos::savingChanged);
    set(model.m_busyItem, snap.busy_item, &Photos::busyItemChanged);
    set(model.m_fetching, snap.fetching, &Photos::fetchingChanged);
    // The fallback is the same text m_saveFolder starts with, so a first refresh without a
    // remembered folder emits no change.
    const QString folder = snap.save_folder
                               ? QString::fromStdString(photos::display_folder(*snap.save_folder, model.m_browser->home()))
                               : QStringLiteral("Downloads/Vellumtide");
    set(model.m_saveFolder, folder, &Photos::saveFolderChanged);
    // The row signals do not notify the `count` property, so its change is found by comparing
    // sizes. Swapping one item for another leaves the count, and countChanged, alone.
    const int before = model.count();
    model.publish_rows(std::move(snap.rows));
    if (model.count() != before) Q_EMIT model.countChanged();
    // Comes last, after fields and rows are in place: bindings that call itemAt or idAt run again
    // on this signal and must read the new rows.
    ++model.m_revision;
    Q_EMIT model.revisionChanged();
}

// Takes the cheapest path that fits: clear, first fill, update with append, or a general sync by
// id. Every direct insertion or removal in m_rows must sit between its begin and end call, or
// attached views lose track of the rows.
void Photos::publish_rows(std::vector<Row> wanted) {
    if (wanted.empty()) {
        if (m_rows.empty()) return;
        // The last index is inclusive, so three rows are 0 to 2. The check above keeps an empty
        // model from announcing a range that ends at -1.
        beginRemoveRows({}, 0, static_cast<int>(m_rows.size()) - 1);
        m_rows.clear();
        endRemoveRows();
        return;
    }
    if (m_rows.empty()) {
        beginInsertRows({}, 0, static_cast<int>(wanted.size()) - 1);
        m_rows = std::move(wanted);
        endInsertRows();
        return;
    }
    // Compares ids only, so a row with a new thumbnail still matches. Shown a, b against wanted a,
    // b, c passes; wanted b, a or just a does not. The size test also keeps wanted[i] within
    // range.
    bool prefix = wanted.size() >= m_rows.size();
    for (std::size_t i = 0; prefix && i < m_rows.size(); ++i) prefix = m_rows[i].item_id == wanted[i].item_id;
    // Removals, reorderings and items that arrive in front of the shown ones end up here, matched
    // by item id.
    if (!prefix) {
        (void)sync_rows(m_rows, std::move(wanted), [](const Row& r) { return r.item_id; });
        return;
    }
    // Older pages come behind what is shown: the shown rows change in place, the new ones go in as one block.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // The comparison covers every field of Row, so untouched rows cause no view updates.
        if (m_rows[i] == wanted[i]) continue;
        m_rows[i] = std::move(wanted[i]);
        Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    if (wanted.size() > m_rows.size()) {
        // Taken before the loop because m_rows grows inside it. With 20 rows shown and 50 wanted,
        // rows 20 to 49 go in.
        const auto first = m_rows.size();
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(wanted.size()) - 1);
        for (std::size_t i = first; i < wanted.size(); ++i) m_rows.push_back(std::move(wanted[i]));
        endInsertRows();
    }
}

QVariant Photos::value(const Row& row, int role) const {
    switch (role) {
    case ItemIdRole: return row.item_id;
    case NameRole: return row.name;
    // JavaScript numbers are doubles, so 64-bit values are handed over as such; whole numbers stay
    // exact up to 2^53.
    case DateRole: return static_cast<double>(row.date);
    case PrevDateRole: return static_cast<double>(row.prev_date);
    case SizeRole: return static_cast<double>(row.size);
    case ItemWidthRole: return static_cast<int>(row.width);
    case ItemHeightRole: return static_cast<int>(row.height);
    case DurationRole: return static_cast<int>(row.duration);
    case IsVideoRole: return row.is_video;
    case AlbumRole: return row.album;
    case ThumbRole: return row.thumb;
    case FullUrlRole: return row.full_url;
    default: return {};
    }
}

// QML delegates bind to these names. A new role needs an entry here as well as a case in value().
QHash<int, QByteArray> Photos::roleNames() const {
    return {{ItemIdRole, "itemId"},   {NameRole, "name"},           {DateRole, "date"},
            {PrevDateRole, "prevDate"}, {SizeRole, "size"},         {ItemWidthRole, "itemWidth"},
            {ItemHeightRole, "itemHeight"}, {DurationRole, "duration"}, {IsVideoRole, "isVideo"},
            {AlbumRole, "album"},     {ThumbRole, "thumb"},         {FullUrlRole, "fullUrl"}};
}

void Photos::open(const QString& device) {
    if (!m_browser) return;
    if (auto id = protocol::DeviceId::from_str(device.toStdString())) m_browser->open(*id);
}

void Photos::selectAlbum(const QString& album) {
    if (m_browser) m_browser->select_album(album.toStdString());
}
void Photos::loadOlder() {
    if (m_browser) m_browser->load_older();
}
void Photos::refresh() {
    if (m_browser) m_browser->refresh();
}
void Photos::needThumb(const QString& id) {
    if (m_browser) m_browser->need_thumb(id.toStdString());
}
void Photos::dropThumb(const QString& id) {
    if (m_browser) m_browser->drop_thumb(id.toStdString());
}

namespace {
std::optional<std::filesystem::path> folder_of(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QUrl url(trimmed);
    const QString local = url.isLocalFile() ? url.toLocalFile() : trimmed;
    if (local.isEmpty()) return std::nullopt;
    return std::filesystem::path(local.toStdString());
}
// Drops empty ids and keeps the order and any duplicates of the rest.
std::vector<std::string> ids_of(const QStringList& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids)
        if (!id.isEmpty()) out.push_back(id.toStdString());
    return out;
}
}  // namespace

void Photos::ensureFull(const QString& id) {
    if (m_browser) m_browser->ensure_full(id.toStdString());
}
bool Photos::startDrag(const QString& id) {
    if (!m_browser || id.isEmpty()) return false;
    const auto item = id.toStdString();
    if (m_browser->drag_waits_for_full(item)) {
        // The press already asked for it; the button is still down while the file comes.
        m_browser->ensure_full(item);
        // The nested loop keeps timers and other events running while this call waits. It ends
        // when a check, made every 25 ms, finds the file no longer awaited, or after 2.5 s; either
        // way drag_file then decides what can be dragged.
        QEventLoop waiting;
        QTimer look;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout, &waiting, [&] {
            if (!m_browser->drag_waits_for_full(item)) waiting.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &waiting, &QEventLoop::quit);
        look.start(25);
        limit.start(2500);
        // Mouse and key events are held back during the wait, so they cannot start another action
        // in the middle of this one.
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const auto file = m_browser->drag_file(item);
    if (!file) return false;
    // setMimeData passes ownership to the drag, so the data is not deleted here.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file->string()))});
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // A file Qt cannot read as an image, such as a video, gives a null preview and the drag goes
    // on without a picture. A 4000x3000 photo shrinks to 96x72.
    QImage preview(QString::fromStdString(file->string()));
    if (!preview.isNull()) drag->setPixmap(QPixmap::fromImage(preview.scaled(96, 96, Qt::KeepAspectRatio)));
    logging::log("vellumtide_desktop::photos", logging::Level::Info, "photo drag started",
                 {{"file", file->filename().string()}});
    // Returns only when the drag is over. Copy is the sole action offered, so a target is not
    // invited to move the file away. A cancelled drag is logged as not dropped, yet the method
    // still returns true.
    const auto action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    logging::log("vellumtide_desktop::photos", logging::Level::Info, "photo drag ended",
                 {{"dropped", action == Qt::IgnoreAction ? "no" : "yes"}});
    return true;
}
void Photos::openItem(const QString& id) {
    if (m_browser) m_browser->open_item(id.toStdString());
}
void Photos::copyItem(const QString& id) {
    if (m_browser) m_browser->copy_item(id.toStdString());
}
void Photos::saveItems(const QStringList& ids, const QString& folder) {
    if (m_browser) m_browser->save_items(ids_of(ids), folder_of(folder));
}
void Photos::chooseSaveFolder(const QString& folder) {
    if (!m_browser) return;
    if (auto path = folder_of(folder)) m_browser->choose_save_folder(std::move(*path));
}
void Photos::cancelFetch(const QString& id) {
    if (m_browser) m_browser->cancel_fetch(id.toStdString());
}
void Photos::deleteItems(const QStringList& ids) {
    if (m_browser) m_browser->delete_items(ids_of(ids));
}

// The keys differ from the role names in places: "id", "width" and "height" here are itemId,
// itemWidth and itemHeight in roleNames().
QVariantMap Photos::itemAt(int row) const {
    if (row < 0 || row >= count()) return {};
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    return {{"id", r.item_id},
            {"name", r.name},
            {"date", static_cast<double>(r.date)},
            {"prevDate", static_cast<double>(r.prev_date)},
            {"size", static_cast<double>(r.size)},
            {"width", static_cast<int>(r.width)},
            {"height", static_cast<int>(r.height)},
            {"duration", static_cast<int>(r.duration)},
            {"isVideo", r.is_video},
            {"album", r.album},
            {"thumb", r.thumb},
            {"fullUrl", r.full_url}};
}

QString Photos::idAt(int row) const {
    return row >= 0 && row < count() ? m_rows[static_cast<std::size_t>(row)].item_id : QString();
}

// Gives 0 outside the rows, the same value as a row dated 0; callers that must tell them apart
// check the index against count.
double Photos::dateAt(int row) const {
    return row >= 0 && row < count() ? static_cast<double>(m_rows[static_cast<std::size_t>(row)].date) : 0.0;
}

}  // namespace vellumtide::desktop::qt
