/*
 * Turns a slash-separated relative path into a link-resolved absolute path under a shared root,
 * and opens regular files there for reading. Resolution has a fixed order: the text is checked,
 * the root is canonicalised and tested, the components are walked for dangling links, and the
 * canonical result is tested once more. Opening builds on that and then examines the descriptor
 * itself, because the tree can change between resolving and opening. File system failures are
 * returned as `StorageError` values.
 */
#include "storage/shared_path.hpp"

#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::core::storage {

namespace fs = std::filesystem;
using session::StorageError;

namespace {

StorageError error_of(StorageError::Kind kind, std::string text) { return StorageError{kind, std::move(text)}; }

StorageError access_denied() { return error_of(StorageError::Kind::AccessDenied, "access denied"); }

// Serves both `errno` values and filesystem errors. A file used as a folder ("a.txt/b") reads as
// "not found", like a missing name.
StorageError from_system(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return error_of(StorageError::Kind::NotFound, "not found");
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return access_denied();
    }
    if (error == std::errc::no_space_on_device) return error_of(StorageError::Kind::NoSpace, "not enough space");
    return error_of(StorageError::Kind::Other, error.message());
}

// `canonical` needs an existing folder, so a missing or unreachable root becomes `Unavailable`,
// kept apart from `NotFound` for a path below it.
std::expected<fs::path, StorageError> real_root_of(const fs::path& root) {
    std::error_code error;
    fs::path real = fs::canonical(root, error);
    if (error) return std::unexpected(error_of(StorageError::Kind::Unavailable, "storage not available"));
    return real;
}

// Component-wise, so "/shared/photos-old" is not taken as inside "/shared/photos".
bool is_within(const fs::path& inner, const fs::path& outer) {
    // Both paths advance in step: "/srv" against "/srv/a" runs out first and fails, while equal
    // paths count as within. Names are only compared, so ".." must be resolved beforehand.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

class FileSource final : public session::StorageSource {
public:
    // Takes over the stream, which must not be null because the destructor hands it to `fclose`.
    explicit FileSource(std::FILE* file) : m_file(file) {}
    ~FileSource() override { std::fclose(m_file); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::expected<void, std::string> seek(std::uint64_t offset) override {
        // `off_t` is signed, so a larger offset would change its value in the cast; it is refused
        // before the seek. Seeking past the end succeeds, and the next read then returns 0.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
            fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            return std::unexpected(std::string("can't seek in the file"));
        }
        return {};
    }
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        // The stream's error mark stays set: an interrupted read read again must not fail at the file's end.
        std::clearerr(m_file);
        // Bytes that arrived before an error are still returned. Zero without an error means the
        // end of the file, or an empty buffer.
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), m_file);
        if (got == 0 && std::ferror(m_file)) return std::unexpected(std::string("can't read the file"));
        return got;
    }

private:
    std::FILE* m_file;
};

/// "/data" itself, or a place under one of the policy's refused prefixes.
bool is_refused(const fs::path& real, const StoragePolicy& policy) {
    // Matched exactly: "/data/media" passes this line and is refused only if a prefix covers it.
    if (real == fs::path("/data")) return true;
    for (const auto& prefix : policy.refused)
        if (is_within(real, prefix)) return true;
    return false;
}

}  // namespace

StoragePolicy StoragePolicy::for_root(fs::path root) {
    StoragePolicy policy;
    policy.root = std::move(root);
    for (const auto prefix : refused_prefixes) policy.refused.emplace_back(prefix);
    return policy;
}

bool is_valid_shared_segment(std::string_view segment) {
    if (!protocol::messages::is_valid_file_name(segment)) return false;
    // `back()` needs a non-empty segment, so this relies on the name check having refused an empty
    // one.
    const char last = segment.back();
    return last != '.' && last != ' ';
}

bool is_safe_storage_path(std::string_view path) {
    if (!protocol::messages::is_valid_storage_path(path)) return false;
    while (true) {
        const std::size_t slash = path.find('/');
        // For "a/b.txt" the first turn checks "a" and drops two characters; the second finds no
        // slash, and `substr` with `npos` takes the whole rest.
        if (!is_valid_shared_segment(path.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::expected<fs::path, StorageError> resolve_shared_path(const fs::path& root, std::string_view path,
                                                          SharedTarget target) {
    return resolve_shared_path(StoragePolicy::for_root(root), path, target);
}

std::expected<fs::path, StorageError> resolve_shared_path(const StoragePolicy& policy, std::string_view path,
                                                          SharedTarget target) {
    // An empty path names the root itself, so it skips a check that would refuse it.
    if (!path.empty() && !is_safe_storage_path(path)) {
        return std::unexpected(error_of(StorageError::Kind::Invalid, "invalid storage path"));
    }
    auto real_root = real_root_of(policy.root);
    if (!real_root) return std::unexpected(std::move(real_root.error()));
    // Tested after canonicalising, so a root that is a link into a refused folder is refused too.
    if (is_refused(*real_root, policy)) return std::unexpected(access_denied());
    if (path.empty()) return std::move(*real_root);
    fs::path relative;
    while (true) {
        const std::size_t slash = path.find('/');
        // `char8_t` makes the path read the bytes as UTF-8. No segment holds a slash, so `/=`
        // can't meet an absolute path, which would replace everything gathered so far.
        relative /= fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()),
                                           slash == std::string_view::npos ? path.size() : slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    // A dangling link would not be followed by the resolution below, but a later create or write would follow
    // it wherever it points.
    std::error_code error;
    // Looks at each component without following it, and stops at the first missing one since
    // nothing can exist below it. A link that resolves is left to the containment test; one
    // without a target, or in a loop, is refused here.
    fs::path walked = *real_root;
    for (const auto& part : relative) {
        walked /= part;
        const auto status = fs::symlink_status(walked, error);
        if (error || !fs::exists(status)) break;
        if (fs::is_symlink(status) && !fs::exists(walked, error)) return std::unexpected(access_denied());
    }
    error.clear();
    // Links in the existing part are followed, only where they end counts; what does not exist yet is kept as
    // named.
    const fs::path real = fs::weakly_canonical(*real_root / relative, error);
    if (error) return std::unexpected(from_system(error));
    // The refused prefixes matter inside the root as well: with root "/", "data/app/x" is within
    // it but still refused.
    if (!is_within(real, *real_root) || is_refused(real, policy)) return std::unexpected(access_denied());
    if (target == SharedTarget::Existing) {
        const bool found = fs::exists(real, error);
        if (error) return std::unexpected(from_system(error));
        if (!found) return std::unexpected(error_of(StorageError::Kind::NotFound, "not found"));
    }
    return real;
}

std::expected<session::StorageFile, StorageError> open_shared_file(const fs::path& root, std::string_view path) {
    return open_shared_file(StoragePolicy::for_root(root), path);
}

std::expected<session::StorageFile, StorageError> open_shared_file(const StoragePolicy& policy, std::string_view path) {
    // The root is a folder, which could not be opened as a regular file anyway.
    if (path.empty()) return std::unexpected(access_denied());
    auto real = resolve_shared_path(policy, path, SharedTarget::Existing);
    if (!real) return std::unexpected(std::move(real.error()));
    // Needed again to compare with the opened file's location, as the resolver returns only the
    // file's own path.
    auto real_root = real_root_of(policy.root);
    if (!real_root) return std::unexpected(std::move(real_root.error()));
    // Not blocking, so a pipe put in the file's place cannot hold the open; not following a last link.
    platform::files::UniqueFd owned(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!owned) {
        // The resolved path holds no links, so a link met here appeared afterwards and counts as a
        // refusal, not as an I/O error.
        if (errno == ELOOP) return std::unexpected(access_denied());
        return std::unexpected(from_system(std::error_code(errno, std::generic_category())));
    }
    const int fd = owned.get();
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(from_system(std::error_code(errno, std::generic_category())));
    }
    // The type, size and time come from the descriptor, not the name, so they describe the very
    // file that will be read.
    if (!S_ISREG(status.st_mode)) return std::unexpected(access_denied());
    // Where the opened file really is: a folder on the way may have been swapped for a link since the path was
    // resolved.
    std::error_code where_error;
    const fs::path where = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), where_error);
    if (where_error || !is_within(where, *real_root)) return std::unexpected(access_denied());
    // `fdopen` takes the descriptor over only on success. Until then `owned` closes it on a
    // return; afterwards it must let go, or the descriptor would be closed twice.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) return std::unexpected(from_system(std::error_code(errno, std::generic_category())));
    (void)owned.release();
    // Milliseconds since 1970: 5 s and 250,000,000 ns give 5,250. An earlier time is negative and
    // becomes 0 below, as the unsigned cast would make it huge.
    const std::int64_t modified_ms = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 +
                                     static_cast<std::int64_t>(status.st_mtim.tv_nsec / 1'000'000);
    session::StorageFile opened;
    opened.source = std::make_unique<FileSource>(file);
    opened.size = static_cast<std::uint64_t>(status.st_size);
    opened.modified_ms = modified_ms > 0 ? static_cast<std::uint64_t>(modified_ms) : 0;
    return opened;
}

}  // namespace vellumtide::core::storage
