#include "storage/phone_tree.hpp"

#include "base/logging.hpp"

#include "vellumtide/core/storage/phone_storage.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace vellumtide::desktop::phone_storage {

namespace fs = std::filesystem;
using Kind = RequestError::Kind;

namespace {

/// A listing is trusted this long for what a folder holds; the phone's change notices end it sooner.
constexpr auto listing_life = std::chrono::seconds(2);
/// Its entries' attributes, handed to the kernel with the listing, are trusted a while longer: a program that
/// lists a big folder and then looks at each entry (`ls -l`) is not sent back to the phone for every one.
constexpr auto attributes_life = std::chrono::seconds(10);
/// A reader a little behind is read forward rather than started again.
constexpr std::uint64_t skip_forward_bytes = 1'048'576;
/// After a listing this big the memory its pages took on the way is given back to the system: the threads'
/// heaps keep what they freed otherwise, and a phone with big folders would leave the program big.
constexpr std::size_t trim_after_bytes = 1u << 20;
/// What an item moved aside while its name is replaced is called: "~$" + its name + "." + an id + ".replaced",
/// the name cut (on a character's edge) so the whole stays a file name.
std::string aside_name(std::string_view name, std::string_view id) {
    constexpr std::string_view prefix = "~$";
    constexpr std::string_view suffix = ".replaced";
    const std::size_t room = protocol::messages::max_file_name_bytes - prefix.size() - 1 - id.size() - suffix.size();
    std::string aside(prefix);
    aside += platform::encoding::utf8::cut_bytes(name, room);
    aside += '.';
    aside += id;
    aside += suffix;
    return aside;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hidden_name(std::string_view name) { return name.starts_with('.') || name.starts_with("~$"); }

/// Hidden and temporary files and folders made here (a name in the path starting with "." or "~$": editors'
/// swap, lock and save files, a tool's ".git") stay on this PC: the phone never sees them.
bool stays_here(std::string_view path) {
    while (!path.empty()) {
        const auto slash = path.find('/');
        if (hidden_name(path.substr(0, slash))) return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Longest name a file system takes, in bytes.
constexpr std::size_t max_name_bytes = 255;

/// The name a written file the phone did not take is kept under: the `n`th of that name in its folder. A name too
/// long to take the mark loses its beginning and gets a mark of its own, which is never sent by itself (the
/// name it would go under is not known any more).
std::string not_sent_name(std::string_view name, int n) {
    std::string mark(PhoneTree::not_sent_prefix.substr(0, PhoneTree::not_sent_prefix.size() - 1));
    if (n > 1) {
        mark += '(';
        mark += std::to_string(n);
        mark += ')';
    }
    mark += ' ';
    if (mark.size() + name.size() <= max_name_bytes) return mark + std::string(name);
    std::string renamed("~$not-sent-renamed");
    renamed.append(mark, PhoneTree::not_sent_prefix.size() - 1);
    mark = std::move(renamed);
    std::size_t cut = mark.size() + name.size() - max_name_bytes;
    // Cut at a character's start, never inside one.
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
    return mark + std::string(name.substr(cut));
}

/// The name a kept file of `not_sent_name` goes to the phone under, and its number; none for any other name.
std::optional<std::pair<std::string, int>> not_sent_original(std::string_view kept) {
    const auto mark = PhoneTree::not_sent_prefix.substr(0, PhoneTree::not_sent_prefix.size() - 1);
    if (!kept.starts_with(mark)) return std::nullopt;
    kept.remove_prefix(mark.size());
    int n = 1;
    if (kept.starts_with('(')) {
        const auto close = kept.find(')');
        if (close == std::string_view::npos || close < 2 || close > 4) return std::nullopt;
        n = 0;
        for (const char digit : kept.substr(1, close - 1)) {
            if (digit < '0' || digit > '9') return std::nullopt;
            n = n * 10 + (digit - '0');
        }
        kept.remove_prefix(close + 1);
    }
    if (!kept.starts_with(' ') || kept.size() < 2) return std::nullopt;
    return std::pair{std::string(kept.substr(1)), n};
}

/// Moves `from` to `to` unless `to` exists; 0, or the errno (`EEXIST` when `to` is taken).
int move_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EXDEV) return errno;
    // Across file systems (a data folder whose cache lies elsewhere) it is copied, then the copy made here goes.
    std::error_code error;
    if (!fs::copy_file(from, to, fs::copy_options::none, error)) return error ? error.value() : EEXIST;
    fs::remove(from, error);
    return 0;
}

void fill(struct stat& out, bool dir, std::uint64_t size, std::int64_t modified_ms) {
    out = {};
    out.st_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    out.st_nlink = dir ? 2 : 1;
    out.st_size = static_cast<off_t>(size);
    out.st_uid = ::getuid();
    out.st_gid = ::getgid();
    out.st_mtim.tv_sec = static_cast<time_t>(modified_ms / 1000);
    out.st_mtim.tv_nsec = static_cast<long>((modified_ms % 1000) * 1'000'000);
    out.st_atim = out.st_mtim;
    out.st_ctim = out.st_mtim;
    out.st_blksize = 131'072;
    out.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
}

/// A kept file or folder's attributes, as the phone's would show; false for anything else (a link, a device).
bool fill_local(struct stat& out, const fs::path& local) {
    struct stat status {};
    if (::lstat(local.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
    fill(out, S_ISDIR(status.st_mode), S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0,
         static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000);
    return true;
}

/// The kept files and folders below `root`, counted; links and other kinds are not ours and not counted.
std::size_t count_kept(const fs::path& root) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        // The folders above a kept item only hold it.
        if (stays_here(it->path().lexically_relative(root).generic_string())) ++count;
    }
    return count;
}

}  // namespace

struct PhoneTree::Listing {
    std::vector<StorageEntry> entries;
    /// Items the phone holds here under names this PC does not show.
    std::size_t hidden = 0;
    /// Indexes of `entries` in name order, for lookups in big folders.
    std::vector<std::uint32_t> by_name;
    Clock::time_point at;
    std::size_t bytes = 0;

    Listing(PhoneListing listed, Clock::time_point when)
        : entries(std::move(listed.entries)), hidden(listed.hidden), at(when) {
        by_name.resize(entries.size());
        for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
        std::ranges::sort(by_name, {}, [this](std::uint32_t i) -> const std::string& { return entries[i].name; });
        bytes = sizeof(Listing) + entries.size() * (sizeof(StorageEntry) + sizeof(std::uint32_t));
        for (const auto& entry : entries) bytes += entry.name.capacity();
    }
    [[nodiscard]] const StorageEntry* find(std::string_view name) const {
        const auto found = std::ranges::lower_bound(
            by_name, name, {}, [this](std::uint32_t i) -> std::string_view { return entries[i].name; });
        if (found == by_name.end() || entries[*found].name != name) return nullptr;
        return &entries[*found];
    }
};

int errno_of(const RequestError& error) {
    switch (error.kind()) {
        case Kind::Gone: return ENOENT;
        // A phone that does not let this PC in (its switch off, its app without access to all files, no
        // writing offered) refuses the same way to the programs reading the folder.
        case Kind::Denied:
        case Kind::Unsupported:
        case Kind::NotPaired: return EACCES;
        case Kind::TimedOut: return ETIMEDOUT;
        // The folder stays while the phone is away; what needs the phone says it is not there.
        case Kind::Offline: return EHOSTDOWN;
        case Kind::Protocol: {
            const auto text = error.message();
            if (text.find("already exists") != std::string::npos) return EEXIST;
            if (text.find("invalid storage") != std::string::npos) return EINVAL;
            return EIO;
        }
        default: return EIO;
    }
}

std::optional<std::string> phone_path(std::string_view mount_path) {
    while (!mount_path.empty() && mount_path.front() == '/') mount_path.remove_prefix(1);
    if (mount_path.empty()) return std::string();
    if (!protocol::messages::is_valid_storage_path(mount_path)) return std::nullopt;
    return std::string(mount_path);
}

struct PhoneTree::Handle {
    std::mutex mutex;
    std::string path;
    bool writing = false;
    /// The local copy holds what the phone has not: it goes at `release` at the latest.
    bool dirty = false;
    /// Bytes were written since the last upload: a flush sends them.
    bool written = false;
    /// A file that stays on this PC: its local copy outlives the handle.
    bool here = false;
    /// A read of this open file waited its whole limit for the phone.
    bool silent = false;
    platform::files::UniqueFd fd;
    fs::path local;
    std::unique_ptr<PhoneReader> reader;
    std::uint64_t position = 0;
    /// Told whenever `position` moves.
    std::condition_variable moved;
    // Besides closing, a copy that does not stay on this PC goes with its handle.
    ~Handle() {
        fd.close();
        if (!local.empty() && !here) {
            std::error_code ignored;
            fs::remove(local, ignored);
        }
    }
};

PhoneTree::PhoneTree(std::shared_ptr<PhoneFiles> phone, fs::path scratch, fs::path kept, Cut cut, NotSent not_sent)
    : m_phone(std::move(phone)), m_scratch(std::move(scratch)), m_kept(std::move(kept)), m_cut(std::move(cut)),
      m_not_sent(std::move(not_sent)) {
    // Copies a killed run left behind are of no use to anyone; kept files are the user's and stay.
    std::error_code ignored;
    fs::remove_all(m_scratch, ignored);
    m_kept_count = count_kept(m_kept);
}

PhoneTree::~PhoneTree() = default;

struct PhoneTree::Folder {
    /// None for a folder kept here.
    Entries listing;
    /// The kept items shown beside the phone's, with their attributes.
    std::vector<std::pair<std::string, struct stat>> kept;
};

std::optional<fs::path> PhoneTree::kept_item(const std::string& path) {
    if (path.empty() || !stays_here(path)) return std::nullopt;
    fs::path local = m_kept / path;
    struct stat status {};
    if (::lstat(local.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        return std::nullopt;
    }
    return local;
}

int PhoneTree::make_kept_parents(const std::string& path) {
    // Made one level at a time without following links: the folder is ours, and only ours is written.
    fs::path at = m_kept;
    if (const auto error = platform::files::make_private_folder(m_kept)) return -error.value();
    const auto parent = parent_of(path);
    if (parent.empty()) return 0;
    for (const auto& part : fs::path(parent)) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0) return -errno;
        if (!S_ISDIR(status.st_mode)) return -ENOTDIR;
    }
    return 0;
}

int PhoneTree::make_kept(const std::string& path, bool folder) {
    {
        std::lock_guard lock(m_mutex);
        if (m_kept_count >= max_kept) return -ENOSPC;
        ++m_kept_count;
    }
    int made = make_kept_parents(path);
    const fs::path local = m_kept / path;
    if (made == 0 && folder && ::mkdir(local.c_str(), 0700) != 0) made = -errno;
    if (made == 0 && !folder) {
        const int fd = ::open(local.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) made = -errno;
        else ::close(fd);
    }
    if (made != 0) release_kept_slot();
    return made;
}

void PhoneTree::release_kept_slot() {
    std::lock_guard lock(m_mutex);
    if (m_kept_count > 0) --m_kept_count;
}

void PhoneTree::kept_gone(const std::string& path) {
    release_kept_slot();
    prune_kept_parents(path);
}

void PhoneTree::prune_kept_parents(const std::string& path) {
    for (auto folder = parent_of(path); !folder.empty(); folder = parent_of(folder)) {
        // A folder kept here for its own sake stays; the ones that only held a kept item go with it.
        if (stays_here(folder)) break;
        if (::rmdir((m_kept / folder).c_str()) != 0) break;
    }
}

std::expected<PhoneTree::Entries, RequestError> PhoneTree::listing(const std::string& folder, bool fresh) {
    const auto now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_listings.find(folder);
            !fresh && found != m_listings.end() && now - found->second->at < listing_life) {
            return found->second;
        }
    }
    std::expected<PhoneListing, RequestError> listed;
    {
        m_listing_slots.acquire();
        struct Slot {
            std::counting_semaphore<listings_at_once>& slots;
            ~Slot() { slots.release(); }
        } slot{m_listing_slots};
        listed = m_phone->list(folder);
    }
    // Indexed before the lock is taken: a big folder's sort holds up no other request.
    std::shared_ptr<const Listing> made;
    if (listed) {
        if (listed->cut && m_cut) m_cut(folder, listed->entries.size());
        made = std::make_shared<const Listing>(std::move(*listed), Clock::now());
        if (made->bytes >= trim_after_bytes) ::malloc_trim(0);
    }
    std::lock_guard lock(m_mutex);
    if (!listed) {
        // While the phone is away the folders it listed before still show, as they were; their files cannot be
        // read until it is back.
        if (auto found = m_listings.find(folder); found != m_listings.end() && listed.error().kind() == Kind::Offline) {
            return found->second;
        }
        return std::unexpected(std::move(listed.error()));
    }
    if (auto found = m_listings.find(folder); found != m_listings.end()) {
        m_listing_bytes -= found->second->bytes;
        m_listings.erase(found);
    }
    // Bounded by count and by size: a phone with many big folders costs no more than the bound.
    while (!m_listings.empty() &&
           (m_listings.size() >= max_listings || m_listing_bytes + made->bytes > max_listing_bytes)) {
        const auto oldest = std::ranges::min_element(m_listings, {}, [](const auto& item) { return item.second->at; });
        m_listing_bytes -= oldest->second->bytes;
        m_listings.erase(oldest);
    }
    m_listing_bytes += made->bytes;
    m_listings.emplace(folder, made);
    return made;
}

std::expected<StorageEntry, int> PhoneTree::entry_of(const std::string& path) {
    const auto folder = parent_of(path);
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_listings.find(folder);
            found != m_listings.end() && Clock::now() - found->second->at < attributes_life) {
            if (const auto* entry = found->second->find(name_of(path))) return *entry;
        }
    }
    auto entries = listing(folder);
    if (!entries) return std::unexpected(errno_of(entries.error()));
    const auto* entry = (*entries)->find(name_of(path));
    if (entry == nullptr) return std::unexpected(ENOENT);
    return *entry;
}

void PhoneTree::forget(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_listings.find(folder); found != m_listings.end()) {
        m_listing_bytes -= found->second->bytes;
        m_listings.erase(found);
    }
}

std::size_t PhoneTree::listing_bytes() {
    std::lock_guard lock(m_mutex);
    return m_listing_bytes;
}

void PhoneTree::stop() { m_phone->stop(); }

std::size_t PhoneTree::send_not_sent() {
    struct Waiting {
        std::string kept;
        std::string path;
        int n;
    };
    std::vector<Waiting> waiting;
    std::error_code error;
    for (fs::recursive_directory_iterator it(m_kept, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code unread;
        if (it->is_symlink(unread) || !it->is_regular_file(unread)) continue;
        const auto original = not_sent_original(it->path().filename().string());
        if (!original) continue;
        const auto kept = it->path().lexically_relative(m_kept).generic_string();
        const auto folder = parent_of(kept);
        auto path = folder.empty() ? original->first : folder + "/" + original->first;
        // One moved into a hidden folder is the person's own now.
        if (stays_here(path) || !phone_path(path)) continue;
        waiting.push_back({kept, std::move(path), original->second});
    }
    // The older copies of a file first, so the last written is the one the phone ends with.
    std::ranges::sort(waiting, {}, [](const Waiting& w) { return std::tie(w.path, w.n); });
    std::size_t sent = 0;
    for (const auto& item : waiting) {
        const fs::path local = m_kept / item.kept;
        struct stat status {};
        if (::lstat(local.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        const std::int64_t local_ms =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
        forget(parent_of(item.path));
        const auto entry = entry_of(item.path);
        if (!entry && entry.error() == EHOSTDOWN) break;
        if (!entry && entry.error() != ENOENT) continue;
        // The phone's file changed after this copy was written: which one is wanted is the person's choice.
        if (entry && (entry->is_dir || entry->modified > local_ms)) {
            bool first = false;
            {
                std::lock_guard lock(m_mutex);
                first = m_not_sent_held.insert(item.kept).second;
            }
            if (first) {
                logging::log("vellumtide_desktop::storage", logging::Level::Info,
                             "a file kept on this PC stays: the phone's file changed since",
                             {{"path", item.path}, {"kept", item.kept}});
            }
            continue;
        }
        auto uploaded = m_phone->upload(item.path, local);
        if (!uploaded) {
            if (uploaded.error().kind() == Kind::Offline) break;
            continue;
        }
        ::unlink(local.c_str());
        kept_gone(item.kept);
        forget(parent_of(item.path));
        ++sent;
        logging::log("vellumtide_desktop::storage", logging::Level::Info, "a file kept on this PC reached the phone",
                     {{"path", item.path}});
    }
    return sent;
}

std::shared_ptr<PhoneTree::Handle> PhoneTree::handle_of(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_handles.find(id);
    return found == m_handles.end() ? nullptr : found->second;
}

std::uint64_t PhoneTree::add_handle(std::shared_ptr<Handle> handle) {
    std::lock_guard lock(m_mutex);
    const auto id = m_next_handle++;
    m_handles.emplace(id, std::move(handle));
    return id;
}

int PhoneTree::getattr(std::string_view mount_path, struct stat& out) {
    const auto path = phone_path(mount_path);
    if (!path) return -ENOENT;
    if (path->empty()) {
        fill(out, true, 0, 0);
        return 0;
    }
    if (const auto kept = kept_item(*path)) return fill_local(out, *kept) ? 0 : -ENOENT;
    {
        std::lock_guard lock(m_mutex);
        if (auto writing = m_writing.find(*path); writing != m_writing.end()) {
            fill(out, false, writing->second.size, writing->second.modified_ms);
            return 0;
        }
    }
    const auto entry = entry_of(*path);
    if (!entry) return -entry.error();
    fill(out, entry->is_dir, entry->size, entry->modified);
    return 0;
}

int PhoneTree::readdir(std::string_view mount_path, std::size_t first, FolderSnapshot& snapshot,
                       const std::function<bool(const std::string&, const struct stat&)>& add) {
    const auto path = phone_path(mount_path);
    if (!path) return -ENOENT;
    if (!snapshot) {
        auto taken = std::make_shared<Folder>();
        // Below a phone folder only what is kept for its own sake shows; the rest only holds it.
        const auto add_kept = [&](const std::function<bool(const std::string&)>& skip) {
            std::error_code error;
            for (fs::directory_iterator it(m_kept / *path, error), end; !error && it != end; it.increment(error)) {
                std::string name = it->path().filename().string();
                const std::string item = path->empty() ? name : *path + "/" + name;
                struct stat attributes {};
                if (!stays_here(item) || skip(name) || !fill_local(attributes, it->path())) continue;
                taken->kept.emplace_back(std::move(name), attributes);
            }
        };
        if (kept_item(*path)) {
            add_kept([](const std::string&) { return false; });
        } else {
            auto entries = listing(*path, true);
            if (!entries) return -errno_of(entries.error());
            taken->listing = *entries;
            add_kept([&](const std::string& name) { return (*entries)->find(name) != nullptr; });
        }
        snapshot = std::move(taken);
    }
    const auto& folder = *snapshot;
    const std::size_t listed = folder.listing ? folder.listing->entries.size() : 0;
    for (std::size_t i = first; i < listed + folder.kept.size(); ++i) {
        if (i < listed) {
            const auto& entry = folder.listing->entries[i];
            struct stat attributes {};
            fill(attributes, entry.is_dir, entry.size, entry.modified);
            if (!add(entry.name, attributes)) break;
        } else if (const auto& [name, attributes] = folder.kept[i - listed]; !add(name, attributes)) {
            break;
        }
    }
    return 0;
}

int PhoneTree::readdir(std::string_view mount_path,
                       const std::function<void(const std::string&, const struct stat&)>& add) {
    FolderSnapshot snapshot;
    return readdir(mount_path, 0, snapshot, [&](const std::string& name, const struct stat& attributes) {
        add(name, attributes);
        return true;
    });
}

int PhoneTree::open(std::string_view mount_path, int flags, std::uint64_t& handle) {
    const auto path = phone_path(mount_path);
    if (!path || path->empty()) return -EINVAL;
    auto opened = std::make_shared<Handle>();
    opened->path = *path;
    if (const auto kept = kept_item(*path)) {
        opened->fd = platform::files::UniqueFd(::open(kept->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (flags & O_TRUNC)));
        if (!opened->fd) return -errno;
        opened->local = *kept;
        opened->writing = true;
        opened->here = true;
        handle = add_handle(std::move(opened));
        return 0;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        handle = add_handle(std::move(opened));
        return 0;
    }
    if (const auto error = platform::files::make_private_folder(m_scratch)) return -error.value();
    opened->local = m_scratch / (core::storage::random_id() + ".part");
    opened->fd = platform::files::UniqueFd(::open(opened->local.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!opened->fd) return -errno;
    opened->writing = true;
    std::uint64_t size = 0;
    if ((flags & O_TRUNC) != 0) {
        // Emptied: the phone's file is replaced once the file is closed, with what was written by then.
        opened->dirty = true;
    } else {
        // Changing a file in place: its bytes come first, then the changes go back whole.
        auto reader = m_phone->read(*path, 0);
        if (!reader) return -errno_of(reader.error());
        std::vector<std::uint8_t> buffer(262'144);
        while (true) {
            auto got = (*reader)->read(buffer);
            if (!got) return -errno_of(got.error());
            if (*got == 0) break;
            if (::pwrite(opened->fd.get(), buffer.data(), *got, static_cast<off_t>(size)) != static_cast<ssize_t>(*got)) {
                return -EIO;
            }
            size += *got;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_writing[*path] = Writing{size, now_ms()};
    }
    handle = add_handle(std::move(opened));
    return 0;
}

int PhoneTree::create(std::string_view mount_path, std::uint64_t& handle) {
    const auto path = phone_path(mount_path);
    if (path && !path->empty() && stays_here(*path) && !kept_item(*path)) {
        if (const int made = make_kept(*path, false); made != 0) return made;
    }
    return open(mount_path, O_WRONLY | O_CREAT | O_TRUNC, handle);
}

long PhoneTree::read(std::uint64_t id, std::span<char> buffer, std::uint64_t offset) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    std::unique_lock lock(handle->mutex);
    if (handle->writing) {
        const ssize_t got = ::pread(handle->fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        return got < 0 ? -errno : got;
    }
    // A phone that sent nothing for a read's whole limit is not asked again through this open file: the kernel
    // tries a failed read once more, and reads ahead side by side, and each try would wait the limit again.
    // Opening the file again asks the phone again.
    if (handle->silent) return -ETIMEDOUT;
    const auto failed = [&](const RequestError& error) {
        if (error.kind() == Kind::TimedOut) handle->silent = true;
        return -errno_of(error);
    };
    // A read taken before the ones ahead of it would skip their bytes, and send the stream back for them.
    if (handle->reader && offset > handle->position && offset - handle->position <= skip_forward_bytes)
        handle->moved.wait_for(lock, m_reorder_wait, [&] { return !handle->reader || handle->position >= offset; });
    // Reads in order go on on the same stream; a jump back or far ahead starts a new one where it lands.
    if (handle->reader && offset > handle->position && offset - handle->position <= skip_forward_bytes) {
        std::vector<std::uint8_t> skipped(static_cast<std::size_t>(offset - handle->position));
        std::size_t done = 0;
        while (done < skipped.size()) {
            auto got = handle->reader->read(std::span(skipped).subspan(done));
            if (!got) {
                handle->reader.reset();
                handle->moved.notify_all();
                if (got.error().kind() == Kind::TimedOut) return failed(got.error());
                break;
            }
            if (*got == 0) break;
            done += *got;
        }
        if (done == skipped.size()) handle->position = offset;
    }
    if (!handle->reader || offset != handle->position) {
        handle->reader.reset();
        auto started = m_phone->read(handle->path, offset);
        if (!started) return failed(started.error());
        handle->reader = std::move(*started);
        handle->position = offset;
    }
    std::size_t done = 0;
    auto bytes = std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
    while (done < bytes.size()) {
        auto got = handle->reader->read(bytes.subspan(done));
        if (!got) {
            handle->reader.reset();
            handle->moved.notify_all();
            return failed(got.error());
        }
        if (*got == 0) break;
        done += *got;
    }
    handle->position += done;
    handle->moved.notify_all();
    return static_cast<long>(done);
}

long PhoneTree::write(std::uint64_t id, std::span<const char> bytes, std::uint64_t offset) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    std::lock_guard lock(handle->mutex);
    if (!handle->writing) return -EBADF;
    const ssize_t put = ::pwrite(handle->fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0) return -errno;
    handle->dirty = true;
    handle->written = true;
    if (handle->here) return put;
    std::lock_guard tree(m_mutex);
    auto& writing = m_writing[handle->path];
    writing.size = std::max<std::uint64_t>(writing.size, offset + static_cast<std::uint64_t>(put));
    writing.modified_ms = now_ms();
    return put;
}

int PhoneTree::truncate(std::string_view mount_path, std::uint64_t size, std::optional<std::uint64_t> id) {
    if (id) {
        const auto handle = handle_of(*id);
        if (!handle || !handle->writing) return -EBADF;
        std::lock_guard lock(handle->mutex);
        if (::ftruncate(handle->fd.get(), static_cast<off_t>(size)) != 0) return -errno;
        // Only sized, not written: it goes at `release`, with what is written by then.
        handle->dirty = true;
        if (handle->here) return 0;
        std::lock_guard tree(m_mutex);
        m_writing[handle->path] = Writing{size, now_ms()};
        return 0;
    }
    if (const auto path = phone_path(mount_path); path) {
        if (const auto kept = kept_item(*path)) {
            if (fs::is_directory(*kept)) return -EISDIR;
            std::error_code error;
            fs::resize_file(*kept, size, error);
            return error ? -error.value() : 0;
        }
    }
    // Without an open file only emptying one is taken: it becomes the upload of an empty file.
    if (size != 0) return -EOPNOTSUPP;
    std::uint64_t handle = 0;
    if (const int opened = open(mount_path, O_WRONLY | O_TRUNC, handle); opened != 0) return opened;
    int sent = 0;
    if (const auto emptied = handle_of(handle)) {
        std::lock_guard lock(emptied->mutex);
        if (auto uploaded = upload(*emptied); !uploaded) {
            sent = -errno_of(uploaded.error());
            // The caller hears it failed: nothing is kept to empty the phone's file later.
            emptied->dirty = false;
        }
    }
    (void)release(handle);
    return sent;
}

std::expected<void, RequestError> PhoneTree::upload(Handle& handle) {
    if (::fsync(handle.fd.get()) != 0) return std::unexpected(RequestError::io(std::strerror(errno)));
    auto uploaded = m_phone->upload(handle.path, handle.local);
    if (!uploaded) return uploaded;
    handle.dirty = false;
    handle.written = false;
    forget(parent_of(handle.path));
    return {};
}

void PhoneTree::keep_not_sent(Handle& handle, const RequestError& why) {
    const auto folder = parent_of(handle.path);
    const auto within = [&](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
    // Beside where it was written, among the files kept here: it shows in the phone's folder, and goes to the
    // phone when the phone is back. An earlier copy of the same file is not replaced.
    std::string kept;
    int error = make_kept_parents(within(std::string(not_sent_prefix)));
    for (int n = 1; error == 0 && n <= 99 && kept.empty(); ++n) {
        const auto candidate = within(not_sent_name(name_of(handle.path), n));
        error = move_no_replace(handle.local, m_kept / candidate);
        if (error == 0) kept = candidate;
        else if (error == EEXIST) error = 0;
    }
    if (kept.empty()) {
        logging::log("vellumtide_desktop::storage", logging::Level::Warn,
                     "can't keep a file the phone didn't take; it is lost",
                     {{"path", handle.path}, {"error", std::strerror(error != 0 ? error : EEXIST)}});
        return;
    }
    // Now one of the files kept here: the handle no longer removes it.
    handle.local.clear();
    handle.dirty = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_kept_count;
    }
    logging::log("vellumtide_desktop::storage", logging::Level::Warn, "a file written in the phone's folder didn't reach the phone",
                 {{"path", handle.path}, {"kept", kept}, {"error", why.message()}});
    if (m_not_sent) m_not_sent(handle.path, kept, why);
}

int PhoneTree::flush(std::uint64_t id) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    std::lock_guard lock(handle->mutex);
    // The kernel flushes at every close of every copy of the file: only bytes written since the last upload go.
    if (!handle->writing || handle->here || !handle->dirty || !handle->written) return 0;
    auto uploaded = upload(*handle);
    return uploaded ? 0 : -errno_of(uploaded.error());
}

int PhoneTree::release(std::uint64_t id) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    {
        // A file closed without a flush, only emptied, or whose flush failed gets one more try; what the phone
        // still does not take stays on this PC (the program that wrote it may have heard nothing of the failure:
        // a shell's redirection closes its file where no error is looked at).
        std::lock_guard lock(handle->mutex);
        if (handle->writing && !handle->here && handle->dirty) {
            if (auto uploaded = upload(*handle); !uploaded) keep_not_sent(*handle, uploaded.error());
        }
    }
    std::lock_guard lock(m_mutex);
    if (handle->writing) m_writing.erase(handle->path);
    m_handles.erase(id);
    return 0;
}

int PhoneTree::mkdir(std::string_view mount_path) {
    const auto path = phone_path(mount_path);
    if (!path || path->empty()) return -EINVAL;
    if (stays_here(*path)) {
        if (kept_item(*path)) return -EEXIST;
        return make_kept(*path, true);
    }
    auto made = m_phone->mkdir(*path);
    if (!made) return -errno_of(made.error());
    forget(parent_of(*path));
    return 0;
}

int PhoneTree::unlink(std::string_view mount_path) {
    const auto path = phone_path(mount_path);
    if (!path || path->empty()) return -EACCES;
    if (const auto kept = kept_item(*path)) {
        if (::unlink(kept->c_str()) != 0) return -errno;
        kept_gone(*path);
        return 0;
    }
    const auto entry = entry_of(*path);
    if (entry && entry->is_dir) return -EISDIR;
    auto removed = m_phone->remove(*path);
    // What the phone no longer has is as good as deleted.
    if (!removed && removed.error().kind() != Kind::Gone) return -errno_of(removed.error());
    forget(parent_of(*path));
    return 0;
}

int PhoneTree::rmdir(std::string_view mount_path) {
    const auto path = phone_path(mount_path);
    if (!path || path->empty()) return -EACCES;
    if (const auto kept = kept_item(*path)) {
        if (::rmdir(kept->c_str()) != 0) return -errno;
        kept_gone(*path);
        return 0;
    }
    const auto entry = entry_of(*path);
    if (!entry) return -entry.error();
    if (!entry->is_dir) return -ENOTDIR;
    // The phone deletes a folder with all it holds: only an empty one is asked for, as rmdir(2) promises.
    if (const int empty = empty_on_phone(*path); empty != 0) return empty;
    auto removed = m_phone->remove(*path);
    if (!removed && removed.error().kind() != Kind::Gone) return -errno_of(removed.error());
    forget(parent_of(*path));
    forget(*path);
    return 0;
}

int PhoneTree::empty_on_phone(const std::string& folder) {
    auto entries = listing(folder, true);
    if (!entries) return -errno_of(entries.error());
    // A name this PC does not show is still on the phone, and would go with the folder.
    if (!(*entries)->entries.empty() || (*entries)->hidden > 0) return -ENOTEMPTY;
    std::error_code error;
    if (fs::directory_iterator(m_kept / folder, error) != fs::directory_iterator()) return -ENOTEMPTY;
    return 0;
}

void PhoneTree::move_kept(const std::string& from, const std::string& to) {
    const fs::path old_place = m_kept / from;
    struct stat status {};
    if (::lstat(old_place.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    const fs::path new_place = m_kept / to;
    // What a replaced folder left here only held nothing (it had to be empty to be replaced).
    ::rmdir(new_place.c_str());
    int moved = make_kept_parents(to);
    if (moved == 0 && ::rename(old_place.c_str(), new_place.c_str()) != 0) moved = -errno;
    if (moved != 0) {
        logging::log("vellumtide_desktop::storage", logging::Level::Warn,
                     "can't move the hidden files kept on this PC with their folder",
                     {{"from", from}, {"to", to}, {"error", std::strerror(-moved)}});
        return;
    }
    prune_kept_parents(from);
}

int PhoneTree::replace_on_phone(const std::string& from, const std::string& to) {
    forget(parent_of(from));
    forget(parent_of(to));
    const auto source = entry_of(from);
    if (!source) return -source.error();
    const auto target = entry_of(to);
    if (!target) return target.error() == ENOENT ? -EEXIST : -target.error();
    if (!source->is_dir && target->is_dir) return -EISDIR;
    if (source->is_dir && !target->is_dir) return -ENOTDIR;
    // Replaced, the folder goes on the phone with all it holds: only an empty one is, as rename(2) promises.
    if (target->is_dir) {
        if (const int empty = empty_on_phone(to); empty != 0) return empty;
    }
    // The old item moves aside first and goes only once the new one has its name: a failure on the way puts it
    // back, so neither is lost.
    const std::string aside =
        (parent_of(to).empty() ? "" : parent_of(to) + "/") + aside_name(name_of(to), core::storage::random_id());
    if (auto moved = m_phone->rename(to, aside); !moved) return -errno_of(moved.error());
    forget(parent_of(to));
    if (auto renamed = m_phone->rename(from, to); !renamed) {
        if (auto back = m_phone->rename(aside, to); !back) {
            logging::log("vellumtide_desktop::storage", logging::Level::Warn,
                         "can't give a replaced item its name back", {{"path", to}, {"aside", aside}});
        }
        forget(parent_of(to));
        return -errno_of(renamed.error());
    }
    if (auto removed = m_phone->remove(aside); !removed && removed.error().kind() != Kind::Gone) {
        logging::log("vellumtide_desktop::storage", logging::Level::Warn, "can't delete a replaced item",
                     {{"path", aside}, {"error", removed.error().message()}});
    }
    return 0;
}

int PhoneTree::rename(std::string_view from_path, std::string_view to_path, bool replace) {
    const auto from = phone_path(from_path);
    const auto to = phone_path(to_path);
    if (!from || !to || from->empty() || to->empty()) return -EACCES;
    if (*from == *to) return 0;
    if (const auto kept = kept_item(*from)) {
        if (stays_here(*to)) {
            const auto replaced = kept_item(*to);
            if (replaced && !replace) return -EEXIST;
            if (const int made = make_kept_parents(*to); made != 0) return made;
            // Within this PC the file system's own rename keeps its rules (a folder onto a file, a full folder).
            if (::rename(kept->c_str(), (m_kept / *to).c_str()) != 0) return -errno;
            // The replaced item is gone; the moved one keeps its count.
            if (replaced) release_kept_slot();
            prune_kept_parents(*from);
            return 0;
        }
        // A folder kept here cannot move to the phone in one step: tools copy it over instead.
        if (fs::is_directory(*kept)) return -EXDEV;
        if (!replace) {
            const auto existing = entry_of(*to);
            if (existing) return -EEXIST;
            if (existing.error() != ENOENT) return -existing.error();
        }
        // A file saved under a temporary name and then given its own one reaches the phone under that name.
        auto uploaded = m_phone->upload(*to, *kept);
        if (!uploaded) return -errno_of(uploaded.error());
        ::unlink(kept->c_str());
        kept_gone(*from);
        forget(parent_of(*to));
        return 0;
    }
    auto renamed = m_phone->rename(*from, *to);
    int result = 0;
    if (!renamed) {
        result = -errno_of(renamed.error());
        if (result == -EEXIST && replace) result = replace_on_phone(*from, *to);
    }
    if (result == 0) move_kept(*from, *to);
    forget(parent_of(*from));
    forget(parent_of(*to));
    forget(*from);
    return result;
}

}  // namespace vellumtide::desktop::phone_storage
