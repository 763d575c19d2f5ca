/*
 * Turns a root folder and a relative path from a request into a file opened for reading, or a
 * StorageError. The path text is checked first, then joined to the canonical root and resolved
 * through its links, and the result must still lie under that root. Only then is the file examined
 * and opened. The caller gets its size, its modification time and a source that owns the open
 * handle. No state is kept between calls, so the root is resolved again each time.
 */
#include "vellumtide/core/node/storage_path.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include <cerrno>
#include <chrono>
#include <limits>
#include <cstdio>
#include <memory>
#include <system_error>

namespace vellumtide::core::node::storage {

namespace fs = std::filesystem;
using session::StorageError;

namespace {

StorageError error_of(StorageError::Kind kind, std::string text) { return StorageError{kind, std::move(text)}; }

// Comparing with std::errc matches by meaning, so codes from the filesystem library and those
// built from errno go through the same mapping. The known kinds get fixed texts; anything else
// keeps the system's own message.
StorageError from_system(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return error_of(StorageError::Kind::NotFound, "not found");
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return error_of(StorageError::Kind::AccessDenied, "access denied");
    }
    if (error == std::errc::no_space_on_device) return error_of(StorageError::Kind::NoSpace, "not enough space");
    return error_of(StorageError::Kind::Other, error.message());
}

// Component-wise, so "/shared/photos-old" is not taken as inside "/shared/photos".
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        // Running out of inner parts first means inner lies above outer: "/shared" is not within
        // "/shared/photos". Equal paths pass, which lets an empty request resolve to the root
        // itself.
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Owns the FILE it is given, which must not be null, and closes it on destruction. Copying is
// deleted because two owners would close the same handle twice.
class FileSource final : public session::StorageSource {
public:
    explicit FileSource(std::FILE* file) : m_file(file) {}
    ~FileSource() override { std::fclose(m_file); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::expected<void, std::string> seek(std::uint64_t offset) override {
        // The range is tested before the cast, since an offset above the largest off_t would turn
        // into a negative position.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
            fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            return std::unexpected(std::string("can't seek in the file"));
        }
        return {};
    }
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), m_file);
        // Zero bytes without the error flag is the end of the file, not a failure. Bytes read
        // before an error are still returned; the flag stays set, so a later call that gets
        // nothing reports it.
        if (got == 0 && std::ferror(m_file)) return std::unexpected(std::string("can't read the file"));
        return got;
    }

private:
    std::FILE* m_file;
};

}  // namespace

// Adds one rule to the protocol's own check: no segment may end in a dot or a space, which also
// rules out "." and "..". For "docs/notes." the segment "docs" passes, then "notes." is refused.
bool is_safe_storage_path(std::string_view path) {
    if (!protocol::messages::is_valid_storage_path(path)) return false;
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // back() needs a non-empty segment, so this relies on the protocol check having run first.
        if (segment.back() == '.' || segment.back() == ' ') return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// An empty rest stands for the root and skips the text check. On success the path is canonical:
// absolute, with no links or dot parts left in it.
std::expected<fs::path, StorageError> resolve_shared_path(const fs::path& root, std::string_view rest) {
    if (!rest.empty() && !is_safe_storage_path(rest)) {
        return std::unexpected(error_of(StorageError::Kind::Invalid, "invalid path"));
    }
    std::error_code error;
    const fs::path real_root = fs::canonical(root, error);
    // A root that can't be resolved is reported as Unavailable, apart from a missing item below
    // it, which becomes NotFound.
    if (error) return std::unexpected(error_of(StorageError::Kind::Unavailable, "storage not available"));
    fs::path joined = real_root;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        // The bytes go in as char8_t so that the path library reads them as UTF-8 whatever the
        // platform's narrow encoding is. Each segment is appended on its own: "a/b" adds "a", then
        // "b".
        joined /= fs::path(std::u8string(reinterpret_cast<const char8_t*>(rest.data()),
                                         slash == std::string_view::npos ? rest.size() : slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Every link on the way is followed; only where it ends counts.
    const fs::path real = fs::canonical(joined, error);
    // canonical() needs every part to exist, so a missing file or folder ends here.
    if (error) return std::unexpected(from_system(error));
    if (!is_within(real, real_root)) return std::unexpected(error_of(StorageError::Kind::AccessDenied, "access denied"));
    return real;
}

std::expected<session::StorageFile, StorageError> open_shared_file(const fs::path& root, std::string_view rest) {
    // An empty rest would name the root, which is a folder and can't be opened as a file.
    if (rest.empty()) return std::unexpected(error_of(StorageError::Kind::AccessDenied, "access denied"));
    auto real = resolve_shared_path(root, rest);
    if (!real) return std::unexpected(std::move(real.error()));
    std::error_code error;
    const auto status = fs::status(*real, error);
    if (error) return std::unexpected(from_system(error));
    // Folders, devices and pipes are refused before fopen, which could otherwise block on a pipe
    // with no writer.
    if (!fs::is_regular_file(status)) return std::unexpected(error_of(StorageError::Kind::AccessDenied, "access denied"));
    const auto size = fs::file_size(*real, error);
    if (error) return std::unexpected(from_system(error));
    const auto written = fs::last_write_time(*real, error);
    if (error) return std::unexpected(from_system(error));
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is taken as Unix milliseconds.
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    std::FILE* file = std::fopen(real->c_str(), "rb");
    if (file == nullptr) return std::unexpected(from_system(std::error_code(errno, std::generic_category())));
    session::StorageFile opened;
    opened.source = std::make_unique<FileSource>(file);
    opened.size = size;
    // A time before 1970 is negative and would wrap to a huge unsigned value, so it is sent as 0.
    opened.modified_ms = since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
    return opened;
}

}  // namespace vellumtide::core::node::storage
