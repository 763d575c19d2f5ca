#pragma once
// A phone's storage as a tree of files the PC's file manager can walk: folder listings from the phone (kept a
// moment, with each entry's attributes), reads streamed from the phone in order and restarted where the reader
// jumps, files written into a local copy and uploaded when closed, folders made, items renamed (replacing what
// had the name) and deleted on the phone; hidden and temporary files made here (editors' swap and lock files)
// are kept in a folder of this PC, across mounts, until given a name of their own, and so is a written file the
// phone did not take, under a name that says so, until it is sent again. No file-system types: the mount calls
// these, tests call them directly.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/storage/phone_storage.hpp"
#include "vellumtide/core/storage/wire.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace vellumtide::desktop::phone_storage {

using core::RequestError;
using core::storage::PhoneListing;
using core::storage::StorageEntry;

/// The bytes of one read of a phone's file, in order from where it started.
class PhoneReader {
public:
    virtual ~PhoneReader() = default;
    /// Up to `buffer.size()` bytes; 0 at the end; the failure when the phone or the link fails.
    [[nodiscard]] virtual std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) = 0;
};

/// What the tree asks of the phone; each call blocks until the phone answered.
class PhoneFiles {
public:
    virtual ~PhoneFiles() = default;
    /// The folder's entries, with what of it is not shown.
    [[nodiscard]] virtual std::expected<PhoneListing, RequestError> list(const std::string& path) = 0;
    [[nodiscard]] virtual std::expected<std::unique_ptr<PhoneReader>, RequestError> read(const std::string& path,
                                                                                       std::uint64_t offset) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> upload(const std::string& path,
                                                                   const std::filesystem::path& local) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> mkdir(const std::string& path) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> rename(const std::string& from, const std::string& to) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> remove(const std::string& path) = 0;
    /// Fails what waits on the phone now and every request after it, as the program quits. Any thread.
    virtual void stop() {}
};

/// The errno a failed phone request stands for in the file system.
[[nodiscard]] int errno_of(const RequestError& error);

/// The phone path of a mount path ("/DCIM/a.jpg" -> "DCIM/a.jpg", "/" -> ""); none for a path the phone
/// would refuse.
[[nodiscard]] std::optional<std::string> phone_path(std::string_view mount_path);

/// One tree per mounted phone; every method may be called from several threads at once. Results are 0 or a
/// negative errno, as the file system takes them.
class PhoneTree {
public:
    using Clock = std::chrono::steady_clock;
    /// Hears of a folder listed only in part (the phone holds more than a listing takes): the folder and how
    /// many of its entries show.
    using Cut = std::function<void(const std::string& folder, std::size_t shown)>;
    /// Hears of a written file the phone did not take: its path, the path of the copy kept on this PC, why.
    using NotSent = std::function<void(const std::string& path, const std::string& kept_as, const RequestError& why)>;
    /// What a written file the phone did not take is kept as, beside where it was written.
    static constexpr std::string_view not_sent_prefix = "~$not-sent ";
    /// Listings kept at most, in all, by count and by size.
    static constexpr std::size_t max_listings = 256;
    static constexpr std::size_t max_listing_bytes = 64u << 20;
    /// Listings asked of the phone at once: with each listing's own bound (`core::storage::max_listing_bytes`),
    /// what is on its way is bounded too.
    static constexpr std::ptrdiff_t listings_at_once = 4;
    /// A folder as one read of it from its start saw it, for the turns that read the rest.
    struct Folder;
    using FolderSnapshot = std::shared_ptr<const Folder>;
    /// Hidden and temporary files and folders kept on this PC per phone, at most.
    static constexpr std::size_t max_kept = 1024;
    /// `scratch` holds the local copies of files being written (made when needed, emptied of old copies);
    /// `kept` the hidden and temporary files made here, laid out as their paths (kept across mounts), and the
    /// written files the phone did not take.
    PhoneTree(std::shared_ptr<PhoneFiles> phone, std::filesystem::path scratch, std::filesystem::path kept,
              Cut cut = {}, NotSent not_sent = {});
    ~PhoneTree();
    PhoneTree(const PhoneTree&) = delete;
    PhoneTree& operator=(const PhoneTree&) = delete;

    /// The kernel sends a file's reads ahead side by side, and the mount's threads may take them out of order: a
    /// read a little ahead of where the file's reader stands waits this long at most (20 ms) for those before it.
    /// Longer for a test on a loaded machine, whose threads can be held up that long.
    void set_reorder_wait(std::chrono::milliseconds wait) { m_reorder_wait = wait; }

    int getattr(std::string_view path, struct stat& out);
    /// Calls `add` for each entry from the `first`th on with its attributes, until it returns false. The folder is
    /// taken afresh into an empty `snapshot`; later turns go on in the one they are given.
    int readdir(std::string_view path, std::size_t first, FolderSnapshot& snapshot,
                const std::function<bool(const std::string&, const struct stat&)>& add);
    /// Calls `add` for each entry with its attributes.
    int readdir(std::string_view path, const std::function<void(const std::string&, const struct stat&)>& add);
    /// `handle` is set for the later calls; `flags` as open(2) takes them.
    int open(std::string_view path, int flags, std::uint64_t& handle);
    int create(std::string_view path, std::uint64_t& handle);
    /// Bytes read, or a negative errno.
    long read(std::uint64_t handle, std::span<char> buffer, std::uint64_t offset);
    long write(std::uint64_t handle, std::span<const char> bytes, std::uint64_t offset);
    int truncate(std::string_view path, std::uint64_t size, std::optional<std::uint64_t> handle);
    /// Uploads a file written to since it was last uploaded; its failure reaches the program closing it. A file
    /// only emptied waits for `release`: a shell opens a file, hands it on and closes its own copy before anything
    /// is written, and the phone's file is not emptied for that.
    int flush(std::uint64_t handle);
    /// Uploads what is still not on the phone; when the phone does not take it, it is kept on this PC beside
    /// where it was written (`not_sent_prefix` and the name), and told of.
    int release(std::uint64_t handle);
    int mkdir(std::string_view path);
    /// Deletes a file (a folder: `EISDIR`).
    int unlink(std::string_view path);
    /// Deletes an empty folder (one holding anything, shown or not: `ENOTEMPTY`; a file: `ENOTDIR`).
    int rmdir(std::string_view path);
    /// Renames, replacing what has the new name unless `replace` is false (then `EEXIST`); what had the name is
    /// kept until the rename is done, so a failure loses neither. What a folder holds that is kept here moves
    /// with it.
    int rename(std::string_view from, std::string_view to, bool replace = true);
    /// Forgets the listing of the folder (empty: the top level), as when the phone says it changed.
    void forget(const std::string& folder);
    /// Bytes the kept listings take (tests).
    [[nodiscard]] std::size_t listing_bytes();
    /// Sends the files kept here because the phone did not take them (the phone is back); one whose file on the
    /// phone changed since stays. How many reached the phone.
    std::size_t send_not_sent();
    /// Fails what waits on the phone and every later request: the program quits.
    void stop();

private:
    struct Handle;
    struct Listing;
    using Entries = std::shared_ptr<const Listing>;
    /// The folder's entries: a listing a moment old is taken again unless `fresh`; the last one known while the
    /// phone is away.
    std::expected<Entries, RequestError> listing(const std::string& folder, bool fresh = false);
    /// The entry of `path` in its folder's listing.
    std::expected<StorageEntry, int> entry_of(const std::string& path);
    /// 0 when the phone's folder holds nothing, neither shown nor kept here; else `-ENOTEMPTY` or why not known.
    int empty_on_phone(const std::string& folder);
    /// Moves what is kept here below a phone folder that was renamed to `to`.
    void move_kept(const std::string& from, const std::string& to);
    std::shared_ptr<Handle> handle_of(std::uint64_t id);
    /// The local copy of a hidden or temporary file or folder kept here; none when `path` is not one.
    std::optional<std::filesystem::path> kept_item(const std::string& path);
    /// Makes the local folders above a kept item.
    int make_kept_parents(const std::string& path);
    /// Makes a kept file or folder (and the folders above it), within the count kept per phone.
    int make_kept(const std::string& path, bool folder);
    void release_kept_slot();
    /// A kept item went: its count is given back and the folders that only held it go.
    void kept_gone(const std::string& path);
    /// Removes the local folders left empty above a kept item that went.
    void prune_kept_parents(const std::string& path);
    /// Replaces `to` on the phone by `from` (after the phone refused a rename onto an existing name).
    int replace_on_phone(const std::string& from, const std::string& to);
    std::uint64_t add_handle(std::shared_ptr<Handle> handle);
    /// Uploads the handle's local copy (its lock held); the listing of its folder is taken again after.
    std::expected<void, RequestError> upload(Handle& handle);
    /// Keeps the local copy of a file the phone did not take beside where it was written, and tells of it.
    void keep_not_sent(Handle& handle, const RequestError& why);

    std::shared_ptr<PhoneFiles> m_phone;
    std::chrono::milliseconds m_reorder_wait{20};
    std::counting_semaphore<listings_at_once> m_listing_slots{listings_at_once};
    std::filesystem::path m_scratch;
    std::filesystem::path m_kept;
    Cut m_cut;
    NotSent m_not_sent;
    std::mutex m_mutex;
    std::map<std::string, Entries> m_listings;
    std::size_t m_listing_bytes = 0;
    std::map<std::uint64_t, std::shared_ptr<Handle>> m_handles;
    /// Files being written, so a file shows its size and time before it reached the phone.
    struct Writing {
        std::uint64_t size = 0;
        /// Milliseconds since 1970: when it was opened or last changed.
        std::int64_t modified_ms = 0;
    };
    std::map<std::string, Writing> m_writing;
    /// Kept files not sent because the phone's file changed since, told of once.
    std::set<std::string> m_not_sent_held;
    /// How many files and folders are kept here.
    std::size_t m_kept_count = 0;
    std::uint64_t m_next_handle = 1;
};

}  // namespace vellumtide::desktop::phone_storage
