/*
 * Keeps the record behind the photos page in step with a phone's library and with the thumbnail
 * cache on disk. Calls from the interface and node events change the record under one mutex, then
 * start coroutines that ask the phone for items, albums or thumbnails. A reply is matched against
 * the phone and generation noted when it was asked for, so an answer for an earlier view leaves
 * the current one alone. Thumbnails go through a bounded queue emptied by a batch loop, which
 * stores the checked pictures under hashed names. Disk access, requests and notifications happen
 * with the mutex released.
 */
#include "photos/photo_browser.hpp"
#include "vellumtide/core/photos/events.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "state/app_state.hpp"

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/photos/client.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

namespace vellumtide::desktop::photos {

namespace fs = std::filesystem;
using protocol::DeviceId;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::photos";

// The error_code form does not throw, so a path that can't be examined counts as having no file.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

std::string_view status_word(PhotosStatus status) {
    switch (status) {
    case PhotosStatus::Idle: return "idle";
    case PhotosStatus::Loading: return "loading";
    case PhotosStatus::Ready: return "ready";
    case PhotosStatus::Offline: return "offline";
    case PhotosStatus::Off: return "off";
    case PhotosStatus::Unsupported: return "unsupported";
    case PhotosStatus::Failed: return "failed";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new status is left out.
    return "failed";
}

// An unpaired phone, an unreachable one and a timeout read the same to the page. None of the
// results is Loading or Ready, so after_apply asks again when the phone's link connects.
PhotosStatus failure_status(const core::RequestError& error) {
    using Kind = core::RequestError::Kind;
    switch (error.kind()) {
    case Kind::NotPaired:
    case Kind::Offline:
    case Kind::TimedOut: return PhotosStatus::Offline;
    case Kind::Denied: return PhotosStatus::Off;
    case Kind::Unsupported: return PhotosStatus::Unsupported;
    default: return PhotosStatus::Failed;
    }
}

// Ids come from the phone and may hold any characters; hashing gives a file name of fixed length
// with no separators in it. The name can't be turned back into the id, so lookups go from id to
// file, not the other way.
std::string id_hash(std::string_view id) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : id) {
        // Without the cast a byte above 127 would be sign-extended where char is signed, and the
        // same id would get another file name there.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen digits and the terminating zero; the zero padding in the format keeps small hashes
    // at full width.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

fs::path cache_root(const fs::path& data_dir) { return data_dir / "cache" / "photos-thumbs"; }

// This folder lies outside cache_root, so prune_cache does not reach it.
fs::path drag_dir(const fs::path& data_dir) { return data_dir / "cache" / "photos" / "drag"; }

fs::path device_cache_dir(const fs::path& data_dir, const DeviceId& device) {
    return cache_root(data_dir) / device.to_string();
}

// prune_cache tells thumbnails from full-size files by the "thumb-" prefix, so the two must change
// together.
fs::path thumb_file(const fs::path& data_dir, const DeviceId& device, std::string_view id) {
    return device_cache_dir(data_dir, device) / ("thumb-" + id_hash(id) + ".jpg");
}

// The checks run from cheap to costly: byte count, format, claimed size, and only then the
// decoding. The result is encoded anew from pixels, so none of the incoming bytes are stored as
// they came.
image::ImageResult<std::vector<std::uint8_t>> checked_thumbnail(std::span<const std::uint8_t> bytes) {
    using image::ImageError;
    const auto refused = [](ImageError::Kind kind, std::string message) {
        return std::unexpected(ImageError{kind, std::move(message)});
    };
    if (bytes.empty()) return refused(ImageError::Kind::Unreadable, "no thumbnail");
    if (bytes.size() > core::photos::max_thumbnail_bytes) {
        return refused(ImageError::Kind::TooLarge, "a thumbnail of " + std::to_string(bytes.size()) +
                                                       " bytes (the most is " +
                                                       std::to_string(core::photos::max_thumbnail_bytes) + ")");
    }
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is judged by the leading bytes of the data, which is what the list of accepted
    // formats below is compared with.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png" && format != "webp" && format != "gif") {
        return refused(ImageError::Kind::Unreadable, "a thumbnail that is no JPEG, PNG, WebP or GIF picture");
    }
    // The size a picture claims is read before any pixel: a small file may claim a huge picture.
    const QSize claimed = reader.size();
    // A side of exactly 4,096 still passes. An unreadable size is an invalid QSize, whose sides
    // print as -1x-1 in the message.
    if (!claimed.isValid() || claimed.width() > max_thumb_source_side || claimed.height() > max_thumb_source_side) {
        // A size that cannot be read says the picture is damaged; one past the bound, that it is too large.
        return refused(claimed.isValid() ? ImageError::Kind::TooLarge : ImageError::Kind::Unreadable,
                       "a thumbnail of " + std::to_string(claimed.width()) + "x" + std::to_string(claimed.height()) +
                           " pixels");
    }
    // Scaling is set before read() so that the reader delivers the small picture directly. A
    // claimed 4000x3000 becomes 512x384; a picture already within 512 a side is not enlarged.
    if (claimed.width() > max_thumb_side || claimed.height() > max_thumb_side) {
        reader.setScaledSize(claimed.scaled(max_thumb_side, max_thumb_side, Qt::KeepAspectRatio));
    }
    // The orientation stored in the picture is applied to the pixels, since the new JPEG is made
    // from the pixels alone. A quarter turn only swaps the sides, so the 512 bound still holds.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return refused(ImageError::Kind::Unreadable,
                       "a thumbnail that does not decode: " + reader.errorString().toStdString());
    // JPEG has no alpha channel, so the picture is brought to an opaque format before it is
    // encoded.
    if (image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    QBuffer written(&out);
    written.open(QIODevice::WriteOnly);
    if (!image.save(&written, "JPEG", 88)) return refused(ImageError::Kind::Unwritable, "can't encode the thumbnail");
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

namespace {

struct CacheEntry {
    fs::file_time_type modified;
    std::uintmax_t size = 0;
    fs::path path;
};

/// Every regular file under `folder`, depth first; links are neither entered nor listed.
void list_files(const fs::path& folder, std::vector<CacheEntry>& out, bool deep) {
    std::error_code ec;
    // A missing or unreadable folder sets the error and the loop does not run, leaving the list as
    // it was.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // symlink_status looks at the link itself. A link is therefore neither a directory nor a
        // regular file here, and pruning can't wander out of the cache through one.
        const auto status = it->symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (fs::is_directory(status)) {
            if (deep) list_files(it->path(), out, true);
        } else if (fs::is_regular_file(status)) {
            CacheEntry entry{it->last_write_time(ec), it->file_size(ec), it->path()};
            if (!ec) out.push_back(std::move(entry));
            ec.clear();
        }
    }
}

// Files with equal times keep the order in which they were listed.
void newest_first(std::vector<CacheEntry>& entries) {
    std::ranges::stable_sort(entries, [](const CacheEntry& a, const CacheEntry& b) { return a.modified > b.modified; });
}

}  // namespace

// Three bounds are applied in turn: age over the whole tree, then the number of files over the
// whole tree, then bytes for each phone folder. Removal errors are ignored, so a file that can't
// be deleted waits for a later run.
void prune_cache(const fs::path& root, fs::file_time_type now) {
    std::error_code ec;
    std::vector<CacheEntry> entries;
    list_files(root, entries, true);
    std::erase_if(entries, [&](const CacheEntry& e) {
        // A file dated after now has no age and passes this step. One exactly 30 days old stays
        // too, because the comparison is strict.
        if (e.modified < now && now - e.modified > max_cache_age) {
            fs::remove(e.path, ec);
            return true;
        }
        return false;
    });
    // The count spans all phones and both kinds of file: with 620 left after the age step, the 120
    // oldest go, whichever phone they belong to.
    if (entries.size() > max_cache_files) {
        newest_first(entries);
        for (std::size_t i = max_cache_files; i < entries.size(); ++i) fs::remove(entries[i].path, ec);
    }
    // The folders are read again from disk, so files removed by the first two steps no longer use
    // up a budget. Files lying directly in the root are skipped here.
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec || !fs::is_directory(status)) {
            ec.clear();
            continue;
        }
        std::vector<CacheEntry> files;
        list_files(it->path(), files, false);
        std::vector<CacheEntry> thumbs;
        std::vector<CacheEntry> full;
        // A name without the thumbnail prefix counts against the full-size budget, whatever the
        // file holds.
        for (auto& f : files) (f.path.filename().string().starts_with("thumb-") ? thumbs : full).push_back(std::move(f));
        for (auto* list : {&thumbs, &full}) {
            const auto budget = list == &thumbs ? thumbs_budget : full_budget;
            newest_first(*list);
            std::uintmax_t total = 0;
            for (const auto& f : *list) {
                // The total also counts files that are removed, so once the budget is passed all
                // older ones go as well. With 64 MiB allowed and files of 40, 30 and 1 MiB, newest
                // first, only the first stays: the sums are 40, 70 and 71.
                total += f.size;
                if (total > budget) fs::remove(f.path, ec);
            }
        }
    }
}

void merge_page(PhotoViewState& state, std::vector<PhotoItem> page, bool older) {
    // With 80 items asked for, 80 back means more may follow and 79 means the end was reached.
    state.more = page.size() >= page_size;
    if (!older) {
        // Pages come newest first, so the last item has the oldest date the page covers. The value
        // for an empty page is a placeholder: such a page also clears `more`, and no held item is
        // then looked at.
        const std::int64_t cutoff = page.empty() ? std::numeric_limits<std::int64_t>::max() : page.back().date;
        std::set<std::string> ids;
        for (const auto& item : page) ids.insert(item.id);
        std::vector<PhotoItem> merged = std::move(page);
        // A short newest page is the whole list, so whatever was held beyond it is gone. After a
        // full page ending at date 500, a held item of date 700 that is not in it is dropped as
        // deleted, while one of date 500 or less stays. Equality counts as older because the page
        // may end in the middle of items sharing a date.
        if (state.more) {
            for (auto& held : state.items) {
                if (held.date <= cutoff && !ids.contains(held.id)) merged.push_back(std::move(held));
            }
        }
        state.items = std::move(merged);
    } else {
        std::set<std::string> held;
        for (const auto& item : state.items) held.insert(item.id);
        const auto before = state.items.size();
        for (auto& item : page) {
            // Inserting into the set also catches an id that appears twice within the page itself.
            if (held.insert(item.id).second) state.items.push_back(std::move(item));
        }
        // A full older page of nothing new would be asked for again and again as the grid reaches its end.
        if (state.items.size() == before) state.more = false;
    }
    // Reaching the limit exactly already ends paging. The cut falls at the end of the list, where
    // the oldest items are.
    if (state.items.size() >= max_held_items) {
        state.items.resize(max_held_items);
        state.more = false;
    }
}

PhotoBrowser::PhotoBrowser(DesktopContext context, Services services, std::chrono::milliseconds limit)
    : m_context(std::move(context)), m_services(std::move(services)), m_limit(limit) {}

// Call this with m_mutex released: the mutex is not recursive, and a listener that reads the
// record through with_state during the call would lock it again.
void PhotoBrowser::notify() { m_context.state().notify(state::mask_photos); }

// The caller must hold m_mutex. The generation goes on counting instead of returning to 0, because
// a reply still on its way could otherwise match the new record.
void PhotoBrowser::reset_for(std::optional<DeviceId> device) {
    auto save_folder = std::move(m_state.save_folder);
    const auto generation = m_state.generation + 1;
    // Fetch numbers never repeat: a watch on an ended fetch must not end a new one.
    const auto next_fetch = m_state.next_fetch;
    m_state = PhotoViewState{};
    m_state.save_folder = std::move(save_folder);
    m_state.generation = generation;
    m_state.next_fetch = next_fetch;
    m_state.device = std::move(device);
}

void PhotoBrowser::open(const DeviceId& device) {
    bool other = false;
    {
        std::lock_guard lock(m_mutex);
        // For the phone already shown nothing is reset; open then only asks for the albums and the
        // newest page again.
        if (m_state.device != device) {
            reset_for(device);
            other = true;
        }
    }
    if (other) {
        notify();
        // Each phone shown anew holds the cache to its bounds first.
        m_context.spawn([](DesktopContext context) -> boost::asio::awaitable<void> {
            // The context reaches the coroutine as a parameter, which its frame keeps. A lambda
            // capture would be destroyed with the temporary lambda while the coroutine could still
            // be suspended.
            auto prune = [root = cache_root(context.data_dir)] { prune_cache(root, fs::file_time_type::clock::now()); };
            auto pruning = context.host.runtime().run_blocking(std::move(prune));
            co_await std::move(pruning);
        }(m_context));
    }
    fetch_albums();
    fetch_items(std::nullopt);
}

void PhotoBrowser::refresh() {
    fetch_albums();
    fetch_items(std::nullopt);
}

void PhotoBrowser::select_album(std::string album) {
    {
        std::lock_guard lock(m_mutex);
        // An album whose list is still empty is asked for again, so choosing it once more serves
        // as a retry.
        if (m_state.album == album && !m_state.items.empty()) return;
        m_state.album = std::move(album);
        m_state.items.clear();
        m_state.more = false;
        m_state.loading_older = false;
        m_state.thumb_queue.clear();
        // A page of the previous album that arrives late no longer matches and is dropped in
        // list_items. The known thumbnails stay, since they are held by item id and not by album.
        ++m_state.generation;
    }
    notify();
    fetch_items(std::nullopt);
}

void PhotoBrowser::load_older() {
    PhotoCursor cursor;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.loading_older || !m_state.more || m_state.items.empty()) return;
        // Set under the same lock as the test above, so two calls arriving together can't both ask
        // for the same page.
        m_state.loading_older = true;
        // The cursor is the last held item, which is why merge_page has to keep the list newest
        // first.
        cursor = PhotoCursor{m_state.items.back().date, m_state.items.back().id};
    }
    notify();
    fetch_items(cursor);
}

void PhotoBrowser::cache_cleared() {
    std::vector<std::string> covers;
    {
        std::lock_guard lock(m_mutex);
        // Thumbnails being stored at this moment must not be entered in the emptied maps as if
        // they belonged to the new state.
        ++m_state.generation;
        m_state.thumbs.clear();
        m_state.thumb_failed.clear();
        m_state.full_files.clear();
        m_state.thumb_queue.clear();
        for (const auto& album : m_state.albums)
            if (album.cover && !album.cover->empty()) covers.push_back(*album.cover);
    }
    notify();
    // need_thumb locks m_mutex itself, so the covers are copied out above and asked for only after
    // the lock is gone.
    for (const auto& cover : covers) need_thumb(cover);
}

void PhotoBrowser::trim() {
    {
        std::lock_guard lock(m_mutex);
        // A reset would discard the list of running fetches and with it what the page is waiting
        // for.
        if (m_state.saving || !m_state.fetches.empty()) return;
        // An already empty record is left alone, which spares the page a notification without a
        // change.
        if (!m_state.device && m_state.items.empty() && m_state.albums.empty()) return;
        reset_for(std::nullopt);
    }
    notify();
}

void PhotoBrowser::fetch_items(std::optional<PhotoCursor> cursor) {
    std::optional<DeviceId> device;
    std::optional<std::string> album;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.device) return;
        // Loading is shown only when there is nothing to show; a refresh over held items keeps its
        // earlier status until the reply.
        if (!cursor && m_state.items.empty()) m_state.status = PhotosStatus::Loading;
        device = m_state.device;
        if (!m_state.album.empty()) album = m_state.album;
        // Phone, album and generation are read under one lock so that they describe the same view;
        // list_items compares two of them when the page arrives.
        generation = m_state.generation;
    }
    notify();
    m_context.spawn(list_items(shared_from_this(), *device, std::move(album), std::move(cursor), generation));
}

void PhotoBrowser::fetch_albums() {
    std::optional<DeviceId> device;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.device) return;
        device = m_state.device;
        generation = m_state.generation;
    }
    m_context.spawn(list_albums(shared_from_this(), *device, generation));
}

// Works in three steps so that no disk access happens under the lock: pick the ids without a known
// file, look for their files, then enter the ones found.
void PhotoBrowser::find_cached_thumbs(const DeviceId& device, const std::vector<std::string>& ids) {
    std::vector<std::string> unknown;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& id : ids) {
            if (!m_state.thumbs.contains(id)) unknown.push_back(id);
        }
    }
    std::vector<std::pair<std::string, fs::path>> found;
    for (auto& id : unknown) {
        auto path = thumb_file(m_context.data_dir, device, id);
        if (file_exists(path)) found.emplace_back(std::move(id), std::move(path));
    }
    if (found.empty()) return;
    std::lock_guard lock(m_mutex);
    // The shown phone may have changed while the disk was searched, and these paths belong to the
    // earlier one.
    if (m_state.device != device) return;
    for (auto& [id, path] : found) m_state.thumbs.insert_or_assign(std::move(id), std::move(path));
}

boost::asio::awaitable<void> PhotoBrowser::list_items(std::shared_ptr<PhotoBrowser> self, DeviceId device, std::optional<std::string> album,
                                                      std::optional<PhotoCursor> cursor, std::uint64_t generation) {
    (void)self;  // keeps the browser while the task runs
    // Stands as the result when no photos client is available, so that case takes the same path as
    // a phone that can't be reached.
    std::expected<std::vector<PhotoItem>, core::RequestError> page = std::unexpected(core::RequestError::offline());
    if (auto photos = m_context.client<core::photos::Client>()) {
        auto asking = photos->photo_items(device, std::move(album), cursor, page_size);
        page = co_await std::move(asking);
    }
    if (page) {
        std::vector<std::string> ids;
        ids.reserve(page->size());
        for (const auto& item : *page) ids.push_back(item.id);
        // Cached thumbnails are entered before the items appear, so tiles made for the new items
        // find them without queueing a request.
        find_cached_thumbs(device, ids);
    }
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the generation is compared: cache_cleared raises the generation without
        // touching this flag, and a page dropped for that reason would otherwise block load_older.
        m_state.loading_older = false;
        if (m_state.device == device && m_state.generation == generation) {
            if (page) {
                merge_page(m_state, std::move(*page), cursor.has_value());
                m_state.status = PhotosStatus::Ready;
            } else {
                // Only the status changes on failure; items from earlier pages remain in the
                // record.
                m_state.status = failure_status(page.error());
                logging::log(log_target, logging::Level::Debug, "can't list photos", {{"error", page.error().message()}});
            }
        }
    }
    notify();
}

boost::asio::awaitable<void> PhotoBrowser::list_albums(std::shared_ptr<PhotoBrowser> self, DeviceId device, std::uint64_t generation) {
    (void)self;  // keeps the browser while the task runs
    auto photos = m_context.client<core::photos::Client>();
    if (!photos) co_return;
    auto asking = photos->photo_albums(device);
    auto albums = co_await std::move(asking);
    // Albums fail without a word and the held ones stay; the page's status follows the item list
    // alone.
    if (!albums) co_return;
    std::vector<std::string> covers;
    for (const auto& album : *albums) {
        if (album.cover && !album.cover->empty()) covers.push_back(*album.cover);
    }
    find_cached_thumbs(device, covers);
    {
        std::lock_guard lock(m_mutex);
        if (m_state.device == device && m_state.generation == generation) m_state.albums = std::move(*albums);
    }
    notify();
    for (const auto& cover : covers) need_thumb(cover);
}

// Looks in the record, then on disk, and only then queues the id for the phone. An id marked as
// failed is not tried again until the failed set is emptied, as reset_for and cache_cleared do, so
// a tile that keeps asking does not cause a request each time.
void PhotoBrowser::need_thumb(const std::string& id) {
    if (id.empty()) return;
    std::optional<DeviceId> device;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.device || m_state.thumbs.contains(id) || m_state.thumb_failed.contains(id)) return;
        device = m_state.device;
    }
    auto path = thumb_file(m_context.data_dir, *device, id);
    if (file_exists(path)) {
        {
            std::lock_guard lock(m_mutex);
            if (m_state.device == device) m_state.thumbs.insert_or_assign(id, std::move(path));
        }
        notify();
        return;
    }
    std::optional<std::uint64_t> start;
    {
        std::lock_guard lock(m_mutex);
        // The lock was released for the disk check, so the phone has to be compared again before
        // its id enters the queue.
        if (m_state.device != device) return;
        if (std::ranges::find(m_state.thumb_queue, id) == m_state.thumb_queue.end()) {
            m_state.thumb_queue.push_back(id);
            // The 1,001st waiting id pushes out the oldest one. That id is not marked as failed,
            // so a tile can ask for it again.
            if (m_state.thumb_queue.size() > max_thumb_queue) m_state.thumb_queue.pop_front();
        }
        // The flag allows one batch loop at a time; while it is set, adding to the queue is
        // enough, as the running loop will come to the id.
        if (!m_state.thumb_fetch_running) {
            m_state.thumb_fetch_running = true;
            start = m_state.generation;
        }
    }
    if (start) m_context.spawn(fetch_thumbnails(shared_from_this(), *device, *start));
}

// Has no effect on an id already taken into a batch: its thumbnail is still fetched and stored.
void PhotoBrowser::drop_thumb(const std::string& id) {
    if (id.empty()) return;
    std::lock_guard lock(m_mutex);
    std::erase(m_state.thumb_queue, id);
}

// Runs until the queue is empty, the phone changes or a request fails. A round waits briefly,
// takes a batch under the lock, asks the phone, stores the pictures on the blocking pool and
// enters the results under the lock.
boost::asio::awaitable<void> PhotoBrowser::fetch_thumbnails(std::shared_ptr<PhotoBrowser> self, DeviceId device, std::uint64_t generation) {
    (void)self;  // keeps the browser while the task runs
    const fs::path folder = device_cache_dir(m_context.data_dir, device);
    while (true) {
        auto pause = m_context.clock.sleep_for(thumb_pause);
        (void)co_await std::move(pause);
        std::vector<std::string> batch;
        {
            std::lock_guard lock(m_mutex);
            // The empty queue is seen and the flag cleared under one lock. need_thumb therefore
            // either adds its id in time for this loop or finds the flag down and starts another;
            // between the two an id could be left waiting.
            if (m_state.device != device || m_state.thumb_queue.empty()) {
                m_state.thumb_fetch_running = false;
                co_return;
            }
            // The record started afresh for the same phone (another album, a cleared cache): what it asks for
            // now is asked under its new generation, or ids queued since would wait for a fetch that ended.
            generation = m_state.generation;
            // With 1,000 ids waiting, only the first max_thumbnail_ids are taken, and the rest
            // stay in order for the next round.
            const auto take = std::min(core::photos::max_thumbnail_ids, m_state.thumb_queue.size());
            batch.assign(m_state.thumb_queue.begin(), m_state.thumb_queue.begin() + static_cast<std::ptrdiff_t>(take));
            m_state.thumb_queue.erase(m_state.thumb_queue.begin(),
                                      m_state.thumb_queue.begin() + static_cast<std::ptrdiff_t>(take));
        }
        std::expected<std::vector<core::photos::PhotoThumb>, core::RequestError> got =
            std::unexpected(core::RequestError::offline());
        if (auto photos = m_context.client<core::photos::Client>()) {
            auto asking = photos->photo_thumbnails(device, batch);
            got = co_await std::move(asking);
        }
        // One failed request marks the whole batch as failed and ends the loop. Ids still queued
        // stay there until a later need_thumb starts it again.
        if (!got) {
            logging::log(log_target, logging::Level::Debug, "can't fetch photo thumbnails",
                         {{"error", got.error().message()}});
            std::lock_guard lock(m_mutex);
            for (auto& id : batch) m_state.thumb_failed.insert(std::move(id));
            m_state.thumb_fetch_running = false;
            co_return;
        }
        // Checked, decoded and written on the pool for blocking work: the phone's bytes are never shown as
        // they came, and a runtime thread never decodes.
        std::set<std::string> asked(batch.begin(), batch.end());
        auto thumbs = std::move(*got);
        const fs::path data_dir = m_context.data_dir;
        // Capturing by reference works because this coroutine awaits the job below; its frame,
        // with these locals in it, lives until the job is done.
        auto store = [&thumbs, &asked, &folder, &data_dir, &device]() {
            std::map<std::string, fs::path> written;
            (void)platform::files::make_private_folder(folder);
            for (const auto& thumb : thumbs) {
                // Only what was asked for, once: a phone's extras would grow the cache.
                if (!asked.contains(thumb.id) || written.contains(thumb.id)) continue;
                auto checked = checked_thumbnail(thumb.data);
                if (!checked) {
                    logging::log(log_target, logging::Level::Debug, "a thumbnail was refused",
                                 {{"reason", checked.error().message}});
                    continue;
                }
                auto path = thumb_file(data_dir, device, thumb.id);
                // The temporary file sits beside its target, so an interrupted write does not
                // leave half a picture under the final name. A leftover keeps the "thumb-" prefix
                // and so falls under the thumbnail budget.
                auto temporary = path;
                temporary += ".part";
                if (platform::files::save_atomically(path, *checked, platform::files::SaveOptions(0600, temporary)))
                    written.emplace(thumb.id, std::move(path));
            }
            return written;
        };
        auto storing = m_context.host.runtime().run_blocking(std::move(store));
        auto written = co_await std::move(storing);
        {
            std::lock_guard lock(m_mutex);
            // When the generation moved on, the files stay in the cache but the record is not
            // touched; need_thumb finds them on disk when a tile asks.
            if (m_state.device == device && m_state.generation == generation) {
                for (auto& id : batch) {
                    // Covers ids the phone left out as well as pictures that were refused or could
                    // not be saved.
                    if (!written.contains(id)) m_state.thumb_failed.insert(std::move(id));
                }
                for (auto& [id, path] : written) m_state.thumbs.insert_or_assign(id, std::move(path));
            }
        }
        notify();
    }
}

// Follows one event at a time and returns once its kind is handled. Decisions are taken under the
// lock, while refresh and notify run after it is released, as refresh locks again.
void PhotoBrowser::after_apply(const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    if (const auto* removed = std::get_if<ev::PeerRemoved>(&event)) {
        bool shown = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_state.device == removed->peer) {
                reset_for(std::nullopt);
                shown = true;
            }
        }
        if (shown) notify();
        // The phone's cached pictures go with it.
        m_context.spawn([](DesktopContext context, DeviceId phone) -> boost::asio::awaitable<void> {
            // The folder is removed whether or not that phone is the one shown, and on the
            // blocking pool since deleting many files takes time.
            auto forget = [folder = device_cache_dir(context.data_dir, phone)] {
                std::error_code ec;
                fs::remove_all(folder, ec);
            };
            auto forgetting = context.host.runtime().run_blocking(std::move(forget));
            co_await std::move(forgetting);
        }(m_context, removed->peer));
        return;
    }
    if (const auto* link = std::get_if<ev::PeerLink>(&event)) {
        bool reload = false;
        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_state.device != link->peer) return;
            if (std::holds_alternative<core::node::LinkOffline>(link->state)) {
                // The held items stay, so the library can still be looked at while the phone is
                // away.
                m_state.status = PhotosStatus::Offline;
                m_state.loading_older = false;
                changed = true;
            } else if (std::holds_alternative<core::node::LinkConnected>(link->state)) {
                // A list that is loading or ready needs no new request; any other status, such as
                // Offline or Failed, is worth another try.
                reload = m_state.status != PhotosStatus::Loading && m_state.status != PhotosStatus::Ready;
            }
        }
        if (changed) notify();
        if (reload) refresh();
        return;
    }
    if (const auto* caps = std::get_if<ev::PeerCapabilities>(&event)) {
        // The phone let the library be read again, or stopped: the page that shows it follows.
        const auto feature = caps->features.find(std::string(recent_photos_feature));
        if (feature == caps->features.end()) return;
        using Kind = core::identity::FeatureState::Kind;
        const auto kind = feature->second.kind;
        const bool reload = with_state([&](const PhotoViewState& s) {
            if (s.device != caps->peer) return false;
            if (kind == Kind::Available) return s.status != PhotosStatus::Loading && s.status != PhotosStatus::Ready;
            // When access is withdrawn from a ready page, the list is asked for again so that the
            // phone's refusal sets the status through failure_status.
            if (kind == Kind::Locked || kind == Kind::Unsupported) return s.status == PhotosStatus::Ready;
            return false;
        });
        if (reload) refresh();
        return;
    }
    if (const auto* updated = core::node::event_as<core::transfer::TransferUpdated>(event)) {
        const auto& t = updated->transfer;
        // Outgoing transfers are not the page's concern; it only waits for files the phone sends.
        if (!t.incoming) return;
        using Kind = core::transfer::TransferState::Kind;
        const bool ended = t.state.kind == Kind::Done || t.state.kind == Kind::Failed || t.state.kind == Kind::Cancelled;
        if (!ended) {
            // A transfer the page gave up on goes when it shows; one it waits for is sending now, under the
            // transfer's own limits.
            if (m_transfers.take_abandoned(t.id)) {
                cancel_transfer(t.id);
                return;
            }
            std::lock_guard lock(m_mutex);
            for (auto& [number, fetch] : m_state.fetches)
                if (fetch.transfer == t.id) fetch.started = true;
        } else if (t.state.kind == Kind::Done) {
            // Files are acted on only when the transfer table hands back an action for this
            // transfer.
            if (auto run = m_transfers.completed(t.id, t.state.saved, now_ms())) {
                run_file_action(t.id, std::move(run->action), std::move(run->files));
            }
        } else {
            (void)m_transfers.dropped(t.id);
            end_fetch_of(t.id);
        }
        return;
    }
    if (const auto* changed = core::node::event_as<core::photos::PhotosChanged>(event)) {
        const bool shown = with_state([&](const PhotoViewState& s) { return s.device == changed->peer; });
        // A change in the library of a phone that is not shown needs nothing here, as open loads
        // the page anew.
        if (shown) refresh();
    }
}

void PhotoBrowser::photo_taken(const DeviceId& device) {
    const bool shown = with_state([&](const PhotoViewState& s) { return s.device == device; });
    if (shown) refresh();
}

// The browser has to be owned by a shared_ptr, because its tasks call shared_from_this, which
// throws otherwise. The context is copied into it, not moved, since its host is used on the next
// line.
std::shared_ptr<PhotoBrowser> make(DesktopContext context, Services services, std::chrono::milliseconds limit) {
    auto browser = std::make_shared<PhotoBrowser>(context, std::move(services), limit);
    context.host.add_stage(browser);
    return browser;
}

}  // namespace vellumtide::desktop::photos
