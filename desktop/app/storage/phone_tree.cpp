#include "storage/phone_tree.hpp"

#include "vellumtide/core/storage/phone_storage.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vellumtide::desktop::phone_storage {

namespace fs = std::filesystem;
using Kind = RequestError::Kind;

namespace {

/// A listing is trusted this long; the phone's change notices end it sooner.
constexpr auto listing_life = std::chrono::seconds(2);
constexpr std::size_t max_listings = 256;
/// Hidden and temporary files kept on this PC per phone, at most.
constexpr std::size_t max_here_files = 1024;
/// A reader a little behind is read forward rather than started again.
constexpr std::uint64_t skip_forward_bytes = 1'048'576;

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Hidden and temporary files made here (a name starting with "." or "~$": editors' swap, lock and save files)
/// stay on this PC: the phone never sees them, and they go when the mount does.
bool stays_here(const std::string& path) {
    const std::string name = name_of(path);
    return name.starts_with('.') || name.starts_with("~$");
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

}  // namespace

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
    bool dirty = false;
    /// A file that stays on this PC: its local copy outlives the handle.
    bool here = false;
    int fd = -1;
    fs::path local;
    std::unique_ptr<PhoneReader> reader;
    std::uint64_t position = 0;
    ~Handle() {
        if (fd >= 0) ::close(fd);
        if (!local.empty() && !here) {
            std::error_code ignored;
            fs::remove(local, ignored);
        }
    }
};

PhoneTree::PhoneTree(std::shared_ptr<PhoneFiles> phone, fs::path scratch)
    : m_phone(std::move(phone)), m_scratch(std::move(scratch)) {
    // Copies a killed run left behind are of no use to anyone.
    std::error_code ignored;
    fs::remove_all(m_scratch, ignored);
}

PhoneTree::~PhoneTree() {
    std::error_code ignored;
    fs::remove_all(m_scratch / "here", ignored);
}

std::optional<fs::path> PhoneTree::here_file(const std::string& path) {
    std::lock_guard lock(m_mutex);
    const auto found = m_here.find(path);
    if (found == m_here.end()) return std::nullopt;
    return found->second;
}

std::expected<std::vector<StorageEntry>, RequestError> PhoneTree::listing(const std::string& folder, bool fresh) {
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_listings.find(folder);
            !fresh && found != m_listings.end() && Clock::now() - found->second.at < listing_life) {
            return found->second.entries;
        }
    }
    auto listed = m_phone->list(folder);
    std::lock_guard lock(m_mutex);
    if (!listed) {
        // While the phone is away the folders it listed before still show, as they were; their files cannot be
        // read until it is back.
        if (auto found = m_listings.find(folder); found != m_listings.end() && listed.error().kind() == Kind::Offline) {
            return found->second.entries;
        }
        return listed;
    }
    if (m_listings.size() >= max_listings && !m_listings.contains(folder)) {
        const auto oldest = std::ranges::min_element(m_listings, {}, [](const auto& item) { return item.second.at; });
        m_listings.erase(oldest);
    }
    m_listings[folder] = Listing{*listed, Clock::now()};
    return listed;
}

void PhoneTree::forget(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    m_listings.erase(folder);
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
    if (const auto here = here_file(*path)) {
        struct stat local {};
        if (::stat(here->c_str(), &local) != 0) return -errno;
        fill(out, false, static_cast<std::uint64_t>(local.st_size), static_cast<std::int64_t>(local.st_mtim.tv_sec) * 1000);
        return 0;
    }
    {
        std::lock_guard lock(m_mutex);
        if (auto writing = m_writing.find(*path); writing != m_writing.end()) {
            fill(out, false, writing->second, 0);
            return 0;
        }
    }
    auto entries = listing(parent_of(*path));
    if (!entries) return -errno_of(entries.error());
    const std::string name = name_of(*path);
    const auto found = std::ranges::find(*entries, name, &StorageEntry::name);
    if (found == entries->end()) return -ENOENT;
    fill(out, found->is_dir, found->size, found->modified);
    return 0;
}

int PhoneTree::readdir(std::string_view mount_path,
                       const std::function<void(const std::string&, const struct stat&)>& add) {
    const auto path = phone_path(mount_path);
    if (!path) return -ENOENT;
    auto entries = listing(*path, true);
    if (!entries) return -errno_of(entries.error());
    for (const auto& entry : *entries) {
        struct stat attributes {};
        fill(attributes, entry.is_dir, entry.size, entry.modified);
        add(entry.name, attributes);
    }
    std::vector<std::string> here;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [item, local] : m_here)
            if (parent_of(item) == *path) here.push_back(item);
    }
    for (const auto& item : here) {
        const std::string name = name_of(item);
        if (std::ranges::find(*entries, name, &StorageEntry::name) != entries->end()) continue;
        struct stat attributes {};
        if (getattr("/" + item, attributes) == 0) add(name, attributes);
    }
    return 0;
}

int PhoneTree::open(std::string_view mount_path, int flags, std::uint64_t& handle) {
    const auto path = phone_path(mount_path);
    if (!path || path->empty()) return -EINVAL;
    auto opened = std::make_shared<Handle>();
    opened->path = *path;
    if (const auto here = here_file(*path)) {
        opened->fd = ::open(here->c_str(), O_RDWR | O_CLOEXEC | (flags & O_TRUNC));
        if (opened->fd < 0) return -errno;
        opened->local = *here;
        opened->writing = true;
        opened->here = true;
        handle = add_handle(std::move(opened));
        return 0;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        handle = add_handle(std::move(opened));
        return 0;
    }
    std::error_code error;
    fs::create_directories(m_scratch, error);
    opened->local = m_scratch / (core::storage::random_id() + ".part");
    opened->fd = ::open(opened->local.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (opened->fd < 0) return -errno;
    opened->writing = true;
    std::uint64_t size = 0;
    if ((flags & O_TRUNC) != 0) {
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
            if (::pwrite(opened->fd, buffer.data(), *got, static_cast<off_t>(size)) != static_cast<ssize_t>(*got)) {
                return -EIO;
            }
            size += *got;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_writing[*path] = size;
    }
    handle = add_handle(std::move(opened));
    return 0;
}

int PhoneTree::create(std::string_view mount_path, std::uint64_t& handle) {
    const auto path = phone_path(mount_path);
    if (path && !path->empty() && stays_here(*path) && !here_file(*path)) {
        std::error_code error;
        fs::create_directories(m_scratch / "here", error);
        const fs::path local = m_scratch / "here" / (core::storage::random_id() + ".here");
        const int fd = ::open(local.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return -errno;
        ::close(fd);
        std::lock_guard lock(m_mutex);
        if (m_here.size() >= max_here_files) {
            fs::remove(local, error);
            return -ENOSPC;
        }
        m_here.emplace(*path, local);
    }
    return open(mount_path, O_WRONLY | O_CREAT | O_TRUNC, handle);
}

long PhoneTree::read(std::uint64_t id, std::span<char> buffer, std::uint64_t offset) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    std::lock_guard lock(handle->mutex);
    if (handle->writing) {
        const ssize_t got = ::pread(handle->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        return got < 0 ? -errno : got;
    }
    // Reads in order go on on the same stream; a jump back or far ahead starts a new one where it lands.
    if (handle->reader && offset > handle->position && offset - handle->position <= skip_forward_bytes) {
        std::vector<std::uint8_t> skipped(static_cast<std::size_t>(offset - handle->position));
        std::size_t done = 0;
        while (done < skipped.size()) {
            auto got = handle->reader->read(std::span(skipped).subspan(done));
            if (!got || *got == 0) break;
            done += *got;
        }
        if (done == skipped.size()) handle->position = offset;
    }
    if (!handle->reader || offset != handle->position) {
        handle->reader.reset();
        auto started = m_phone->read(handle->path, offset);
        if (!started) return -errno_of(started.error());
        handle->reader = std::move(*started);
        handle->position = offset;
    }
    std::size_t done = 0;
    auto bytes = std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
    while (done < bytes.size()) {
        auto got = handle->reader->read(bytes.subspan(done));
        if (!got) {
            handle->reader.reset();
            return -errno_of(got.error());
        }
        if (*got == 0) break;
        done += *got;
    }
    handle->position += done;
    return static_cast<long>(done);
}

long PhoneTree::write(std::uint64_t id, std::span<const char> bytes, std::uint64_t offset) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    std::lock_guard lock(handle->mutex);
    if (!handle->writing) return -EBADF;
    const ssize_t put = ::pwrite(handle->fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0) return -errno;
    handle->dirty = true;
    if (handle->here) return put;
    std::lock_guard tree(m_mutex);
    auto& size = m_writing[handle->path];
    size = std::max<std::uint64_t>(size, offset + static_cast<std::uint64_t>(put));
    return put;
}

int PhoneTree::truncate(std::string_view mount_path, std::uint64_t size, std::optional<std::uint64_t> id) {
    if (id) {
        const auto handle = handle_of(*id);
        if (!handle || !handle->writing) return -EBADF;
        std::lock_guard lock(handle->mutex);
        if (::ftruncate(handle->fd, static_cast<off_t>(size)) != 0) return -errno;
        handle->dirty = true;
        if (handle->here) return 0;
        std::lock_guard tree(m_mutex);
        m_writing[handle->path] = size;
        return 0;
    }
    if (const auto path = phone_path(mount_path); path) {
        if (const auto here = here_file(*path)) {
            std::error_code error;
            fs::resize_file(*here, size, error);
            return error ? -error.value() : 0;
        }
    }
    // Without an open file only emptying one is taken: it becomes the upload of an empty file.
    if (size != 0) return -EOPNOTSUPP;
    std::uint64_t handle = 0;
    if (const int opened = open(mount_path, O_WRONLY | O_TRUNC, handle); opened != 0) return opened;
    const int flushed = flush(handle);
    (void)release(handle);
    return flushed;
}

int PhoneTree::flush(std::uint64_t id) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    std::lock_guard lock(handle->mutex);
    if (!handle->writing || !handle->dirty || handle->here) return 0;
    if (::fsync(handle->fd) != 0) return -errno;
    auto uploaded = m_phone->upload(handle->path, handle->local);
    if (!uploaded) return -errno_of(uploaded.error());
    handle->dirty = false;
    forget(parent_of(handle->path));
    return 0;
}

int PhoneTree::release(std::uint64_t id) {
    const auto handle = handle_of(id);
    if (!handle) return -EBADF;
    // A file closed without a flush (or whose flush failed) still gets one more try.
    (void)flush(id);
    std::lock_guard lock(m_mutex);
    if (handle->writing) m_writing.erase(handle->path);
    m_handles.erase(id);
    return 0;
}

int PhoneTree::mkdir(std::string_view mount_path) {
    const auto path = phone_path(mount_path);
    if (!path || path->empty()) return -EINVAL;
    auto made = m_phone->mkdir(*path);
    if (!made) return -errno_of(made.error());
    forget(parent_of(*path));
    return 0;
}

int PhoneTree::remove(std::string_view mount_path) {
    const auto path = phone_path(mount_path);
    if (!path || path->empty()) return -EACCES;
    if (const auto here = here_file(*path)) {
        std::error_code ignored;
        fs::remove(*here, ignored);
        std::lock_guard lock(m_mutex);
        m_here.erase(*path);
        return 0;
    }
    auto removed = m_phone->remove(*path);
    // What the phone no longer has is as good as deleted.
    if (!removed && removed.error().kind() != Kind::Gone) return -errno_of(removed.error());
    forget(parent_of(*path));
    forget(*path);
    return 0;
}

int PhoneTree::rename(std::string_view from_path, std::string_view to_path) {
    const auto from = phone_path(from_path);
    const auto to = phone_path(to_path);
    if (!from || !to || from->empty() || to->empty()) return -EACCES;
    if (*from == *to) return 0;
    if (const auto here = here_file(*from)) {
        if (stays_here(*to)) {
            std::lock_guard lock(m_mutex);
            m_here.erase(*from);
            if (auto replaced = m_here.find(*to); replaced != m_here.end()) {
                std::error_code ignored;
                fs::remove(replaced->second, ignored);
                m_here.erase(replaced);
            }
            m_here.emplace(*to, *here);
            return 0;
        }
        // A file saved under a temporary name and then given its own one reaches the phone under that name.
        auto uploaded = m_phone->upload(*to, *here);
        if (!uploaded) return -errno_of(uploaded.error());
        std::error_code ignored;
        fs::remove(*here, ignored);
        {
            std::lock_guard lock(m_mutex);
            m_here.erase(*from);
        }
        forget(parent_of(*to));
        return 0;
    }
    auto renamed = m_phone->rename(*from, *to);
    if (!renamed) return -errno_of(renamed.error());
    forget(parent_of(*from));
    forget(parent_of(*to));
    forget(*from);
    return 0;
}

}  // namespace vellumtide::desktop::phone_storage
