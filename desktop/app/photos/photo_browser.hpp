#pragma once
// The photos page's record: the phone whose library is shown, its albums, the items of the chosen album
// merged page by page (newest first), and the thumbnails kept for them in the data folder's cache. Every
// request to the phone runs on the core runtime and writes back only while the phone and the record's
// generation are still the ones it started with; thumbnails are checked and decoded on the pool for blocking
// work before anything keeps them.

#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "image/image_coding.hpp"
#include "photos/photo_files.hpp"

#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::photos {

using core::photos::PhotoAlbum;
using core::photos::PhotoCursor;
using core::photos::PhotoItem;

/// How the item list stands; the words are what the page reads.
enum class PhotosStatus : std::uint8_t { Idle, Loading, Ready, Offline, Off, Unsupported, Failed };
[[nodiscard]] std::string_view status_word(PhotosStatus status);
/// What a failed page request shows.
[[nodiscard]] PhotosStatus failure_status(const core::RequestError& error);

/// One fetch of whole photos from the phone.
struct PhotoFetch {
    std::vector<std::string> items;
    /// The transfer the phone named; none until it replied.
    std::optional<std::string> transfer;
    /// The phone began sending: the transfer's own limits hold from then on.
    bool started = false;
    /// A fetch of the page's buttons (the viewer's own fetch of the full-size file is not one).
    bool page = true;
    /// The viewer's fetch: given up without a word (the viewer keeps its thumbnail).
    bool quiet = false;
};

/// How long the phone may take to begin sending a photo it was asked for.
inline constexpr std::chrono::milliseconds fetch_limit{30'000};

struct PhotoViewState {
    std::vector<PhotoAlbum> albums;
    /// The album shown; empty for all photos.
    std::string album;
    std::vector<PhotoItem> items;
    /// Ids waiting for a thumbnail request, oldest first, each once.
    std::deque<std::string> thumb_queue;
    /// The item whose full-size file the viewer waits for.
    std::optional<std::string> busy_item;
    std::optional<std::filesystem::path> save_folder;
    std::map<std::string, std::filesystem::path> thumbs;
    std::set<std::string> thumb_failed;
    std::map<std::string, std::filesystem::path> full_files;
    /// Raised whenever results asked for earlier must be thrown away.
    std::uint64_t generation = 0;
    std::optional<protocol::DeviceId> device;
    /// The last page was full: older items may exist.
    bool more = false;
    bool loading_older = false;
    bool thumb_fetch_running = false;
    /// Some page fetch (save, copy, open) is waiting for the phone.
    bool saving = false;
    PhotosStatus status = PhotosStatus::Idle;
    /// Fetches of whole photos waiting for the phone, by number: each ends when its transfer does, when it is
    /// cancelled, or when the phone has not begun sending within `fetch_limit`.
    std::map<std::uint64_t, PhotoFetch> fetches;
    std::uint64_t next_fetch = 1;
};

/// Items asked for per page; a page this long says more may follow.
inline constexpr std::uint32_t page_size = 80;
/// The most items held: a phone that pages without end stops being asked once this many are held.
inline constexpr std::size_t max_held_items = 20'000;
/// The pause before each thumbnail batch, so that tiles made together go in one request.
inline constexpr std::chrono::milliseconds thumb_pause{25};
/// The most ids waiting for a thumbnail; the oldest wishes go first (their tiles are long gone).
inline constexpr std::size_t max_thumb_queue = 1'000;
/// A thumbnail decodes only when it claims at most this many pixels a side, and is kept at most this large.
inline constexpr int max_thumb_source_side = 4'096;
inline constexpr int max_thumb_side = 512;

/// The 64-bit FNV-1a hash of the id's bytes, as 16 lower-case hexadecimal digits.
[[nodiscard]] std::string id_hash(std::string_view id);
/// "cache/photos-thumbs" in the data folder; a folder per phone (its id) below it.
[[nodiscard]] std::filesystem::path cache_root(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path device_cache_dir(const std::filesystem::path& data_dir,
                                                     const protocol::DeviceId& device);
/// "cache/photos/drag" in the data folder: the file a drag out of the page carries.
[[nodiscard]] std::filesystem::path drag_dir(const std::filesystem::path& data_dir);
/// "thumb-<hash>.jpg" in the phone's folder.
[[nodiscard]] std::filesystem::path thumb_file(const std::filesystem::path& data_dir, const protocol::DeviceId& device,
                                               std::string_view id);

/// The cache's bounds: files older than 30 days go, the 500 newest files of the whole cache stay, and each
/// phone keeps its newest thumbnails up to 64 MiB and its newest full-size files up to 512 MiB.
inline constexpr std::chrono::seconds max_cache_age{2'592'000};
inline constexpr std::size_t max_cache_files = 500;
inline constexpr std::uintmax_t thumbs_budget = 64ULL * 1024 * 1024;
inline constexpr std::uintmax_t full_budget = 512ULL * 1024 * 1024;
/// Holds the cache under `root` to its bounds; links are neither followed nor counted. Blocking; errors are
/// passed over.
void prune_cache(const std::filesystem::path& root, std::filesystem::file_time_type now);

/// A phone's thumbnail as this PC keeps it: the bytes must be at most the protocol's 98,304, a JPEG, PNG, WebP
/// or GIF image of a sane size that decodes; what is kept is that picture, made to fit `max_thumb_side`, encoded
/// here as JPEG. Blocking; never on the GUI thread. Why it was refused otherwise: `TooLarge` for too many bytes
/// or a picture that claims too many pixels, `Unreadable` for none, another format or one that does not decode,
/// `Unwritable` when the JPEG encoder refuses.
[[nodiscard]] image::ImageResult<std::vector<std::uint8_t>> checked_thumbnail(std::span<const std::uint8_t> bytes);

/// Merges a page into the held items: the newest page (`older` false) replaces what it covers and keeps older
/// held items only while more may follow; an older page adds the items not held yet. Sets `more`.
void merge_page(PhotoViewState& state, std::vector<PhotoItem> page, bool older);

/// The name the browser is handed to the interface's engine under (`qt::give_part`).
inline constexpr const char* qml_part = "vellumtide.photos";

/// What the feature needs of the rest of the program; a missing part leaves its effect out.
struct Services {
    /// A short message inside the program's window; any thread.
    std::function<void(std::string)> toast;
    /// How a failed request reads to the user.
    std::function<std::string(const core::RequestError&)> error_text;
    /// Opens a file in the PC's program for it; any thread.
    std::function<void(std::filesystem::path)> open_file;
    /// Withdraws the toast of that group and key (a received file's notice); any thread.
    std::function<void(std::string_view, const std::string&)> remove_toast;
    /// The folder received files land in, and the user's home (folders below it are named from there).
    std::filesystem::path receive_folder;
    std::filesystem::path home;
};

/// The toast group of received files' notices, each keyed by its first file's path.
inline constexpr std::string_view received_files_group = "files";
/// The phone's feature that the page shows.
inline constexpr std::string_view recent_photos_feature = "files.recent_photos";

/// The most ids one delete request carries, and how long it waits for the phone.
inline constexpr std::size_t delete_chunk = 24;
/// The largest picture put on the clipboard, a side.
inline constexpr int max_clipboard_side = 16'384;

class PhotoBrowser : public core_host::EventStage, public std::enable_shared_from_this<PhotoBrowser> {
public:
    /// `limit`: how long the phone may take to begin sending a photo it was asked for.
    PhotoBrowser(DesktopContext context, Services services = {}, std::chrono::milliseconds limit = fetch_limit);

    /// Shows the phone's library: another phone than the shown one starts afresh (the save folder stays).
    void open(const protocol::DeviceId& device);
    /// Asks for the albums and the newest page again; what is held stays until the page comes.
    void refresh();
    /// The phone announced a photo it has just taken: the page, when it shows that phone, loads again.
    void photo_taken(const protocol::DeviceId& device);
    /// Shows the album (empty: all photos); the same album with items held changes nothing.
    void select_album(std::string album);
    /// Asks for the page after the oldest held item, once at a time, while more may follow.
    void load_older();
    /// A tile wants the item's thumbnail: found in the cache, or queued for the phone.
    void need_thumb(const std::string& id);
    /// The tile went before its thumbnail came: the id leaves the queue.
    void drop_thumb(const std::string& id);
    /// The item's full-size file for the viewer: found in the cache, or asked of the phone (never for a video);
    /// `busy_item` names it meanwhile.
    void ensure_full(const std::string& id);
    /// Opens the item in the PC's program for it, asking the phone first when it has no file here.
    void open_item(const std::string& id);
    /// Opens the phone's newest photo or video in the PC's program for it (the palette's "Open last photo").
    void open_latest(const protocol::DeviceId& device);
    /// A photo toast's or the shelf's action on "<phone id> <item id>": none opens the photo, "save" has it
    /// sent as an ordinary received file, "copy" puts it on the clipboard without a word; anything else, or a
    /// target that names no phone, does nothing.
    void item_action(std::string_view target, std::optional<std::string_view> action);
    /// Puts the still image on the clipboard, asking the phone first when it has no file here.
    void copy_item(const std::string& id);
    /// Whether the item may be waited for before a drag: a still image without its full-size file here.
    [[nodiscard]] bool drag_waits_for_full(const std::string& id);
    /// The file a drag of the item carries out: its full-size file here, else its thumbnail named as a preview,
    /// linked (else copied) into the drag folder under a safe name. The folder holds only the latest drag's
    /// file. None when neither file is here or the drag file cannot be made.
    [[nodiscard]] std::optional<std::filesystem::path> drag_file(const std::string& id);
    /// `drag_file` for a photo of any phone: the page's own phone as there, another's from its cached whole photo
    /// or preview.
    [[nodiscard]] std::optional<std::filesystem::path> drag_file_of(const protocol::DeviceId& device,
                                                                    const std::string& id);
    /// Asks the phone for the items and moves them into `folder` (none: the default save folder, else they stay
    /// in the receive folder) under free names; a folder given becomes the default.
    void save_items(std::vector<std::string> ids, std::optional<std::filesystem::path> folder);
    void choose_save_folder(std::filesystem::path folder);
    /// Deletes the items on the phone, 24 at a time, says when not all went, and loads the page again.
    void delete_items(std::vector<std::string> ids);
    /// Whether an incoming transfer is one of the page's own (no received-file notice for it).
    [[nodiscard]] bool is_quiet_transfer(const std::string& id) const { return m_transfers.is_quiet(id); }
    [[nodiscard]] bool is_hidden_transfer(const std::string& id) const { return m_transfers.is_hidden(id); }
    [[nodiscard]] const std::filesystem::path& home() const { return m_services.home; }
    /// Ends the page's fetches of the item (empty: all of them): the buttons are free again, and a transfer
    /// already named is cancelled.
    void cancel_fetch(const std::string& item);
    /// The file the page shows for the item, when it is on this PC.
    [[nodiscard]] std::optional<std::filesystem::path> local_file(const std::string& id);

    /// The photo cache was cleared: the record forgets the files it named (a running thumbnail fetch ends at
    /// its next batch) and the shown albums' covers are asked for again; tiles ask for theirs as they lose them.
    void cache_cleared();
    /// The program let go of its windows: the record goes back to its defaults unless files are being fetched.
    void trim();

    /// Runs `read` on the record under its lock; GUI thread or any.
    template <typename F>
    auto with_state(F&& read) const {
        std::lock_guard lock(m_mutex);
        return read(m_state);
    }

    /// Runs `write` on the record under its lock, then tells the page; for the parts of the feature that keep
    /// members of their own in it (files being fetched, the save folder).
    template <typename F>
    void change(F&& write) {
        {
            std::lock_guard lock(m_mutex);
            write(m_state);
        }
        notify();
    }

    /// Unpairing, the shown phone going offline or coming back, and its library changing.
    void after_apply(const core::node::NodeEvent& event) override;

private:
    void fetch_albums();
    void fetch_items(std::optional<PhotoCursor> cursor);
    // Each task holds `self`, so the browser outlives it.
    boost::asio::awaitable<void> list_items(std::shared_ptr<PhotoBrowser> self, protocol::DeviceId device, std::optional<std::string> album,
                                            std::optional<PhotoCursor> cursor, std::uint64_t generation);
    boost::asio::awaitable<void> list_albums(std::shared_ptr<PhotoBrowser> self, protocol::DeviceId device, std::uint64_t generation);
    boost::asio::awaitable<void> fetch_thumbnails(std::shared_ptr<PhotoBrowser> self, protocol::DeviceId device, std::uint64_t generation);
    /// The items' thumbnails already in the cache, put in the record while the phone is the same.
    void find_cached_thumbs(const protocol::DeviceId& device, const std::vector<std::string>& ids);
    void reset_for(std::optional<protocol::DeviceId> device);
    /// Asks the phone for one item and registers what to do with it; the fetch ends on failure.
    void request_item(const protocol::DeviceId& device, std::string item, PhotoFileAction action, bool page_request);
    /// A new fetch of the items, watched for `m_limit`; its number.
    std::uint64_t start_fetch(std::vector<std::string> items, bool page, bool quiet = false);
    /// The phone named the fetch's transfer: what to do with it is registered, unless the fetch ended meanwhile
    /// (then the transfer is cancelled).
    void fetch_named(std::uint64_t fetch, const std::string& transfer, PhotoFileAction action);
    /// Ends the fetch (or the fetch of the transfer); whether one was running.
    bool end_fetch(std::uint64_t fetch);
    bool end_fetch_of(const std::string& transfer);
    void cancel_transfer(const std::string& transfer);
    /// `from` linked (else copied) into the drag folder as the only file there, named after `name`.
    std::optional<std::filesystem::path> drag_copy(const std::filesystem::path& from, const std::string& name,
                                                   bool preview);
    /// `announced`: the files arrived before the transfer was named and were shown as received files.
    void run_file_action(const std::string& transfer, PhotoFileAction action, std::vector<std::filesystem::path> files,
                         bool announced = false);
    void save_files(const std::string& transfer, const action::SaveTo& save,
                    const std::vector<std::filesystem::path>& files);
    void retarget_timeline(const protocol::DeviceId& device, const std::string& transfer,
                           const std::vector<std::filesystem::path>& files);
    void copy_to_clipboard(std::filesystem::path file, bool remove_after, bool announce);
    void show_request_error(const core::RequestError& error);
    void toast(std::string text) const;
    std::int64_t now_ms() const { return m_context.unix_ms(); }
    void notify();

    DesktopContext m_context;
    Services m_services;
    mutable std::mutex m_mutex;  // the record; held only for in-memory steps
    PhotoViewState m_state;
    PhotoTransfers m_transfers;
    std::chrono::milliseconds m_limit;
};

/// The browser over the context, registered with its core host for the events it follows.
[[nodiscard]] std::shared_ptr<PhotoBrowser> make(DesktopContext context, Services services = {},
                                                std::chrono::milliseconds limit = fetch_limit);

}  // namespace vellumtide::desktop::photos
