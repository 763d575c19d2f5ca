#include "vellumtide/core/transfer/files.hpp"

#include "transfer/claim_hook.hpp"
#include "transfer/log.hpp"
#include "transfer/names.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/files/no_replace.hpp"
#include "vellumtide/files/staging_sweep.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <algorithm>
#include <atomic>
#include <array>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vellumtide::core::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hash_piece = 65'536;
constexpr std::size_t copy_piece = 1'048'576;
// Names a mover tries when each chosen one is taken before it is claimed: a few races with other sessions or
// programs, never a search of its own (each try scans the names from the first again).
constexpr int max_name_attempts = 100;

class TransferIoCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "transfer"; }
    std::string message(int value) const override {
        if (value == static_cast<int>(TransferIoErrc::ShortFile)) return "part file shorter than expected";
        if (value == static_cast<int>(TransferIoErrc::FileShrank)) return "file got shorter while it was read";
        return "unknown transfer error";
    }
};

const TransferIoCategory& io_category() {
    static const TransferIoCategory category;
    return category;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Copies `from` into a new hidden file beside `to`, flushed, and gives it the name `to` only when that is still
// free; the hidden copy goes again on every failure, so nothing is ever left under `to` but the whole file.
std::expected<void, IoError> copy_new_file(const fs::path& from, const fs::path& to) {
    // A name taken already is refused before anything is copied (the rename at the end refuses a later one).
    if (struct stat info {}; ::lstat(to.c_str(), &info) == 0)
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    platform::files::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(last_error());
    std::string staged =
        (to.parent_path() / (std::string(move_copy_prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    platform::files::UniqueFd out(::mkostemp(staged.data(), O_CLOEXEC));
    if (!out) return std::unexpected(last_error());
    auto failed = [&](std::error_code ec) -> std::expected<void, IoError> {
        ::unlink(staged.c_str());
        return std::unexpected(ec);
    };
    std::vector<char> buffer(copy_piece);
    while (true) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(last_error());
        }
        if (got == 0) break;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return failed(last_error());
            }
            done += put;
        }
    }
    if (::fsync(out.get()) != 0 || out.close() != 0) return failed(last_error());
    if (auto placed = platform::files::rename_no_replace(staged, to); !placed) return failed(placed.error());
    return {};
}

std::optional<pid_t> move_copier(std::string_view name) {
    name.remove_prefix(std::min(name.size(), name.starts_with(move_copy_prefix) ? move_copy_prefix.size()
                                                                                 : colon_move_copy_prefix.size()));
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-')
        return std::nullopt;
    return pid;
}

// Fills `buffer` from `offset` with positioned reads (the descriptor's offset stays); a file that ends first
// has shrunk since its size was taken.
std::expected<void, IoError> read_exactly(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) return std::unexpected(make_error_code(TransferIoErrc::FileShrank));
        done += static_cast<std::size_t>(got);
    }
    return {};
}

bool is_stale(const fs::directory_entry& entry, fs::file_time_type now) {
    std::error_code ec;
    const auto modified = entry.last_write_time(ec);
    if (ec || modified > now) return false;
    return now - modified > stale_after;
}

void remove_if_empty(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

std::mutex& finalise_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Starts writing every part file out before the first is waited for, so that the flushes before the moves
// mostly find their bytes on the disk already and many small files share the disk's commits.
void start_flushes(std::span<const fs::path> parts) {
    for (const fs::path& part : parts) {
        if (platform::files::UniqueFd fd(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); fd) {
            (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    }
}

std::mutex& before_claim_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const fs::path&)>& before_claim_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

void before_claim(const fs::path& chosen) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(before_claim_mutex());
        hook = before_claim_hook();
    }
    if (hook) hook(chosen);
}

}  // namespace

std::error_code make_error_code(TransferIoErrc errc) { return {static_cast<int>(errc), io_category()}; }

void detail::set_before_claim(std::function<void(const fs::path&)> hook) {
    std::lock_guard lock(before_claim_mutex());
    before_claim_hook() = std::move(hook);
}

std::expected<fs::path, IoError> create_new_folder(const fs::path& parent, std::string_view name) {
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        const fs::path candidate = unique_path(parent, name);
        before_claim(candidate);
        if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, IoError> flush_part(const fs::path& part) {
    // Never waiting for a writer: something other than a file there (a pipe) has no bytes of its own to flush.
    platform::files::UniqueFd fd(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode)) return {};
    if (::fdatasync(fd.get()) != 0) return std::unexpected(last_error());
    return {};
}

void flush_folders(const fs::path& receive_folder, std::span<const fs::path> placed) {
    std::set<fs::path> folders{receive_folder, receive_folder.parent_path()};
    for (const fs::path& file : placed) {
        for (fs::path folder = file.parent_path(); folder != receive_folder && folder != folder.parent_path();
             folder = folder.parent_path()) {
            if (!folders.insert(folder).second) break;
        }
    }
    for (const fs::path& folder : folders) {
        if (platform::files::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
            (void)::fsync(dir.get());
        }
    }
}

std::expected<fs::path, IoError> move_to_free_name(const fs::path& part, const fs::path& folder, std::string_view name) {
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        const fs::path candidate = unique_path(folder, name);
        before_claim(candidate);
        auto moved = move_file(part, candidate);
        if (moved) return candidate;
        if (moved.error() != std::errc::file_exists) return std::unexpected(moved.error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::optional<fs::path> download_receive_folder(const std::function<const char*(const char*)>& getenv) {
    const char* home = getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    const fs::path home_dir(home);
    const char* config_home = getenv("XDG_CONFIG_HOME");
    const fs::path config =
        (config_home != nullptr && *config_home == '/' ? fs::path(config_home) : home_dir / ".config") / "user-dirs.dirs";
    fs::path downloads = home_dir / "Downloads";
    std::ifstream in(config);
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) {
            downloads = home_dir / fs::path(value.substr(5)).relative_path();
        } else if (value.starts_with('/')) {
            downloads = fs::path(value);
        }
    }
    return downloads / "Vellumtide";
}

fs::path default_receive_folder(const fs::path& data_dir) {
    if (auto folder = download_receive_folder([](const char* name) { return std::getenv(name); })) return *folder;
    return data_dir / "received" / "Vellumtide";
}

std::expected<void, IoError> move_file(const fs::path& from, const fs::path& to) {
    auto moved = platform::files::rename_no_replace(from, to);
    if (moved) return {};
    if (moved.error() == std::errc::file_exists) return std::unexpected(std::make_error_code(std::errc::file_exists));
    // Another file system, or one that can neither rename nor link without replacing: a copy into a new file.
    auto copied = copy_new_file(from, to);
    if (!copied) return copied;
    if (::unlink(from.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

void write_zone_identifier(const fs::path& path) {
    if (::setxattr(path.c_str(), zone_attribute, zone_mark.data(), zone_mark.size(), 0) != 0) {
        detail::log().debug("can't mark a received file as from elsewhere error={}", last_error().message());
    }
}

std::optional<std::uint64_t> free_space(const fs::path& folder) {
    // A folder not created yet (the receive folder before the first finalising) will be created on the volume
    // of its nearest existing parent: ask there, or the check would pass whatever the space.
    struct statvfs info {};
    fs::path probe = folder;
    while (::statvfs(probe.c_str(), &info) != 0) {
        if (errno != ENOENT || !probe.has_relative_path()) return std::nullopt;
        probe = probe.parent_path();
    }
    const std::uint64_t blocks = info.f_bavail;
    const std::uint64_t size = info.f_frsize;
    if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * size;
}

std::expected<std::vector<fs::path>, IoError> finalise_received(const fs::path& receive_folder,
                                                                std::span<const OfferFile> files,
                                                                std::span<const fs::path> part_paths,
                                                                const fs::path& staging) {
    assert(files.size() == part_paths.size());
    start_flushes(part_paths);
    std::vector<fs::path> placed_files;
    auto placed = [&]() -> std::expected<std::vector<fs::path>, IoError> {
        std::lock_guard lock(finalise_mutex());
        std::error_code ec;
        fs::create_directories(receive_folder, ec);
        if (ec) return std::unexpected(ec);

        std::map<std::string, fs::path> top_folders;
        std::vector<fs::path> created_tops;
        std::vector<std::pair<fs::path, fs::path>> moves;  // saved, part
        std::vector<fs::path> saved_paths;

        auto undo = [&](IoError error) -> std::expected<std::vector<fs::path>, IoError> {
            for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
                if (auto back = move_file(it->first, it->second); !back) {
                    detail::log().warn("can't put a received file back error={}", back.error().message());
                }
            }
            for (const fs::path& folder : created_tops) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
            return std::unexpected(error);
        };

        for (std::size_t i = 0; i < files.size(); ++i) {
            const OfferFile& file = files[i];
            fs::path folder = receive_folder;
            if (file.folder) {
                const std::string_view relative = *file.folder;
                const auto slash = relative.find('/');
                const std::string top = sanitize_file_name(relative.substr(0, slash));
                auto known = top_folders.find(top);
                if (known == top_folders.end()) {
                    auto created = create_new_folder(receive_folder, top);
                    if (!created) return undo(created.error());
                    created_tops.push_back(*created);
                    saved_paths.push_back(*created);
                    known = top_folders.emplace(top, *created).first;
                }
                folder = known->second;
                if (slash != std::string_view::npos) {
                    std::string_view rest = relative.substr(slash + 1);
                    while (!rest.empty()) {
                        const auto next = rest.find('/');
                        folder /= sanitize_file_name(rest.substr(0, next));
                        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
                    }
                    fs::create_directories(folder, ec);
                    if (ec) return undo(ec);
                }
            }
            if (auto flushed = flush_part(part_paths[i]); !flushed) return undo(flushed.error());
            auto saved = move_to_free_name(part_paths[i], folder, sanitize_file_name(file.name));
            if (!saved) return undo(saved.error());
            // Private while it waited in the data folder; among the user's files it is one of theirs.
            if (::chmod(saved->c_str(), platform::files::usual_file_mode()) != 0)
                detail::log().debug("can't give a received file the user's mode error={}", last_error().message());
            write_zone_identifier(*saved);
            moves.emplace_back(*saved, part_paths[i]);
            placed_files.push_back(*saved);
            if (!file.folder) saved_paths.push_back(*saved);
        }
        return saved_paths;
    }();
    // The staging goes once the lock is released.
    if (placed) {
        flush_folders(receive_folder, placed_files);
        remove_staging_folder(staging);
    }
    return placed;
}

std::string digest_hex(const platform::crypto::Blake3Digest& digest) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.size() != 64) return false;
    return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::expected<FileDigest, IoError> hash_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Exactly the bytes the metadata counted: the size and digest go into one offer, and a file that grew
    // meanwhile must not give a digest of more bytes than the offer announces.
    auto digest = hash_file_range(fd, size, hash_threads());
    if (!digest) return std::unexpected(digest.error());
    return FileDigest{size, std::move(*digest)};
}

std::expected<std::string, IoError> hash_file_range(int fd, std::uint64_t size, unsigned threads) {
    auto state = hash_state(fd, size, threads);
    if (!state) return std::unexpected(state.error());
    return digest_hex(state->finalize());
}

namespace {

// Hashes segments `first` .. `first + subtrees.size()` of `fd` into `subtrees`, on up to `threads` threads (the
// caller's among them).
std::expected<void, IoError> hash_segments(int fd, const platform::crypto::Blake3Hasher& mode, std::uint64_t first,
                                           std::span<platform::crypto::Blake3Subtree> subtrees, unsigned threads) {
    constexpr std::uint64_t chunks_per_segment = hash_segment_bytes / platform::crypto::Blake3Hasher::chunk_bytes;
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::optional<IoError> failure;
    std::atomic<bool> failed{false};
    auto work = [&] {
        // Left unfilled: every byte is read over before it is hashed, and zeroing a buffer per thread per file
        // cost a quarter of the hashing time.
        std::unique_ptr<std::uint8_t[]> storage;
        std::span<std::uint8_t> buffer;
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1);
            if (index >= subtrees.size()) return;
            if (!storage) {
                storage = std::make_unique_for_overwrite<std::uint8_t[]>(hash_segment_bytes);
                buffer = {storage.get(), hash_segment_bytes};
            }
            const std::uint64_t segment = first + index;
            if (auto read = read_exactly(fd, buffer, segment * hash_segment_bytes); !read) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = read.error();
                failed = true;
                return;
            }
            subtrees[index] = mode.subtree(buffer, segment * chunks_per_segment);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the work
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace

std::expected<platform::crypto::Blake3Hasher, IoError> hash_state(int fd, std::uint64_t size, unsigned threads) {
    const platform::crypto::Blake3Hasher mode;
    platform::crypto::Blake3Hasher hasher = mode;
    // Whole segments with input after them are subtrees of the hash tree, hashed on any thread a window at a
    // time and appended in order, so a huge (or sparse) file needs no more memory than a 1 GiB one; the last
    // segment (which may hold the root) is fed in order afterwards.
    const std::uint64_t segments = size == 0 ? 0 : (size - 1) / hash_segment_bytes;
    std::vector<platform::crypto::Blake3Subtree> subtrees(
        static_cast<std::size_t>(std::min<std::uint64_t>(segments, hash_window_segments)));
    for (std::uint64_t first = 0; first < segments; first += subtrees.size()) {
        const auto window = std::span(subtrees).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(segments - first, subtrees.size())));
        // Starting a thread costs about half what hashing a segment does: each is given a mebibyte at least.
        const auto used = static_cast<unsigned>(
            std::clamp<std::uint64_t>(window.size() / hash_segments_per_thread, 1, std::max(threads, 1u)));
        if (auto hashed = hash_segments(fd, mode, first, window, used); !hashed) {
            return std::unexpected(hashed.error());
        }
        for (const auto& subtree : window) hasher.append(subtree);
    }
    std::vector<std::uint8_t> buffer(hash_piece);
    for (std::uint64_t offset = segments * hash_segment_bytes; offset < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, buffer.size()));
        auto piece = std::span<std::uint8_t>(buffer).first(want);
        if (auto read = read_exactly(fd, piece, offset); !read) return std::unexpected(read.error());
        hasher.update(piece);
        offset += want;
    }
    // The tail was fed last, so the state may be finalised or fed on.
    return hasher;
}

unsigned hash_threads() {
    // The processors this process may run on, not all the machine has: threads beyond those only take turns
    // on them, and the switches cost more than they hash.
    unsigned count = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::clamp(count, 1u, max_hash_threads);
}

namespace {

// What makes a remembered digest still the file's: a write changes the change time even when a tool
// puts the modification time back.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& info) {
    auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

class DigestMemory {
public:
    std::optional<std::string> find(const FileIdentity& key) {
        std::lock_guard lock(m_mutex);
        auto it = m_digests.find(key);
        if (it == m_digests.end()) return std::nullopt;
        return it->second;
    }
    void keep(const FileIdentity& key, std::string digest) {
        std::lock_guard lock(m_mutex);
        if (m_digests.insert_or_assign(key, std::move(digest)).second) m_order.push_back(key);
        while (m_order.size() > remembered_digests) {
            m_digests.erase(m_order.front());
            m_order.pop_front();
        }
    }

private:
    std::mutex m_mutex;
    std::map<FileIdentity, std::string> m_digests;
    std::deque<FileIdentity> m_order;
};

DigestMemory& digest_memory() {
    static DigestMemory memory;
    return memory;
}

}  // namespace

std::expected<FileDigest, IoError> hash_file_remembered(int fd) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) return std::unexpected(last_error());
    const FileIdentity key = identity_of(before);
    if (auto known = digest_memory().find(key)) return FileDigest{key.size, std::move(*known)};
    auto digest = hash_file_range(fd, key.size, hash_threads());
    if (!digest) return std::unexpected(digest.error());
    // Remembered only when nothing wrote to the file while it was read.
    struct stat after {};
    if (::fstat(fd, &after) == 0 && identity_of(after) == key) digest_memory().keep(key, *digest);
    return FileDigest{key.size, std::move(*digest)};
}

void prehash_file(const fs::path& path) {
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) (void)hash_file_remembered(fd.get());
}

std::expected<platform::crypto::Blake3Hasher, IoError> hash_prefix(const fs::path& path, std::uint64_t n) {
    if (n == 0) return platform::crypto::Blake3Hasher();
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    auto state = hash_state(fd.get(), n, hash_threads());
    if (!state && state.error() == make_error_code(TransferIoErrc::FileShrank)) {
        return std::unexpected(make_error_code(TransferIoErrc::ShortFile));
    }
    return state;
}

std::expected<std::string, IoError> part_file_digest(const fs::path& path, std::uint64_t n) {
    auto state = hash_prefix(path, n);
    if (!state) return std::unexpected(state.error());
    return digest_hex(state->finalize());
}

std::int64_t mtime_ms(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

std::optional<std::string> check_unchanged(const fs::path& path, std::string_view name, std::uint64_t size,
                                           std::int64_t recorded_mtime_ms) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "File was deleted before sending: " + std::string(name);
    if (static_cast<std::uint64_t>(info.st_size) != size || mtime_ms(info) != recorded_mtime_ms) {
        return "File was modified before sending: " + std::string(name);
    }
    return std::nullopt;
}

fs::path incoming_dir(const fs::path& data_dir) { return data_dir / "incoming"; }

void clean_incoming(const fs::path& incoming, fs::file_time_type now) {
    std::error_code ec;
    fs::directory_iterator top(incoming, ec);
    if (ec) return;
    for (const fs::directory_entry& entry : top) {
        const std::string name = entry.path().filename().string();
        std::error_code type_ec;
        const bool is_folder = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
        if (name == "storage") {
            if (!is_folder) continue;
            std::error_code list_ec;
            for (const fs::directory_entry& device : fs::directory_iterator(entry.path(), list_ec)) {
                std::error_code inner_ec;
                if (!device.is_directory(inner_ec) || device.is_symlink(inner_ec)) continue;
                for (const fs::directory_entry& file : fs::directory_iterator(device.path(), inner_ec)) {
                    std::error_code file_ec;
                    if (!file.is_directory(file_ec) && is_stale(file, now)) fs::remove(file.path(), file_ec);
                }
                remove_if_empty(device.path());
            }
            remove_if_empty(entry.path());
        } else if (protocol::DeviceId::from_str(name)) {
            if (!is_folder) continue;
            std::error_code list_ec;
            for (const fs::directory_entry& transfer : fs::directory_iterator(entry.path(), list_ec)) {
                std::error_code inner_ec;
                if (transfer.is_directory(inner_ec) && !transfer.is_symlink(inner_ec) && is_stale(transfer, now)) {
                    fs::remove_all(transfer.path(), inner_ec);
                }
            }
            remove_if_empty(entry.path());
        } else if (is_folder && is_stale(entry, now)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

std::size_t sweep_move_copies(const fs::path& folder) {
    // A copy whose process runs is never taken: a huge file's copy to a slow disk may take hours.
    std::size_t swept = 0;
    for (const std::string_view prefix : {move_copy_prefix, colon_move_copy_prefix})
        swept += platform::files::sweep_staging(folder, {.prefix = prefix,
                                                         .suffix = "",
                                                         .longest_write = std::chrono::seconds::max(),
                                                         .writer = move_copier});
    return swept;
}

void remove_staging_folder(const fs::path& staging) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (staging.has_parent_path()) remove_if_empty(staging.parent_path());
}

void remove_empty_staging_folder(const fs::path& staging) {
    remove_if_empty(staging);
    if (staging.has_parent_path()) remove_if_empty(staging.parent_path());
}

}  // namespace vellumtide::core::transfer
