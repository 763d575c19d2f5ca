#pragma once
// A phone's storage as a tree of files the PC's file manager can walk: folder listings from the phone (kept a
// moment), reads streamed from the phone in order and restarted where the reader jumps, files written into a
// local copy and uploaded when closed, folders made, items renamed and deleted on the phone; hidden and
// temporary files made here (editors' swap and lock files) stay here until given a name of their own. No
// file-system types: the mount calls these, tests call them directly.

#include "vellumtide/core/request_error.hpp"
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
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace vellumtide::desktop::phone_storage {

using core::RequestError;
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
    [[nodiscard]] virtual std::expected<std::vector<StorageEntry>, RequestError> list(const std::string& path) = 0;
    [[nodiscard]] virtual std::expected<std::unique_ptr<PhoneReader>, RequestError> read(const std::string& path,
                                                                                       std::uint64_t offset) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> upload(const std::string& path,
                                                                   const std::filesystem::path& local) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> mkdir(const std::string& path) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> rename(const std::string& from, const std::string& to) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> remove(const std::string& path) = 0;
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
    /// `scratch` holds the local copies of files being written (made when needed, emptied of old copies).
    PhoneTree(std::shared_ptr<PhoneFiles> phone, std::filesystem::path scratch);
    ~PhoneTree();
    PhoneTree(const PhoneTree&) = delete;
    PhoneTree& operator=(const PhoneTree&) = delete;

    int getattr(std::string_view path, struct stat& out);
    /// Calls `add` for each entry with its attributes.
    int readdir(std::string_view path, const std::function<void(const std::string&, const struct stat&)>& add);
    /// `handle` is set for the later calls; `flags` as open(2) takes them.
    int open(std::string_view path, int flags, std::uint64_t& handle);
    int create(std::string_view path, std::uint64_t& handle);
    /// Bytes read, or a negative errno.
    long read(std::uint64_t handle, std::span<char> buffer, std::uint64_t offset);
    long write(std::uint64_t handle, std::span<const char> bytes, std::uint64_t offset);
    int truncate(std::string_view path, std::uint64_t size, std::optional<std::uint64_t> handle);
    /// Uploads a written file; its failure reaches the program closing it.
    int flush(std::uint64_t handle);
    int release(std::uint64_t handle);
    int mkdir(std::string_view path);
    int remove(std::string_view path);
    int rename(std::string_view from, std::string_view to);
    /// Forgets the listing of the folder (empty: the top level), as when the phone says it changed.
    void forget(const std::string& folder);

private:
    struct Handle;
    struct Listing {
        std::vector<StorageEntry> entries;
        Clock::time_point at;
    };
    /// The folder's entries: a listing a moment old is taken again unless `fresh`; the last one known while the
    /// phone is away.
    std::expected<std::vector<StorageEntry>, RequestError> listing(const std::string& folder, bool fresh = false);
    std::shared_ptr<Handle> handle_of(std::uint64_t id);
    /// The local copy of a hidden or temporary file made here.
    std::optional<std::filesystem::path> here_file(const std::string& path);
    std::uint64_t add_handle(std::shared_ptr<Handle> handle);

    std::shared_ptr<PhoneFiles> m_phone;
    std::filesystem::path m_scratch;
    std::mutex m_mutex;
    std::map<std::string, Listing> m_listings;
    std::map<std::uint64_t, std::shared_ptr<Handle>> m_handles;
    /// Sizes of files being written, so a file shows its size before it reached the phone.
    std::map<std::string, std::uint64_t> m_writing;
    /// Hidden and temporary files made here, which never go to the phone: their local copies by path.
    std::map<std::string, std::filesystem::path> m_here;
    std::uint64_t m_next_handle = 1;
};

}  // namespace vellumtide::desktop::phone_storage
