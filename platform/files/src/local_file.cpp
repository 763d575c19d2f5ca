/*
 * Reads the program's own files within a size bound and creates its folders and files with
 * owner-only access. read_kept builds on read_regular and turns its error into a log line, a
 * set-aside copy or silence, so callers see either the content or nothing. Writing goes through
 * save_atomically, while open_private hands out a bare descriptor for callers that write by
 * themselves. Log lines share one named logger, and the values in them pass through field.
 */
#include "vellumtide/files/local_file.hpp"

#include "vellumtide/files/atomic_file.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>

namespace vellumtide::platform::files {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

/// The log's target for these events; made from the default logger's sinks, which the program sets up before it
/// reads any of its files.
std::shared_ptr<spdlog::logger> files_log() {
    static constexpr const char* name = "vellumtide_files";
    // The first call creates the logger and later ones find it by name. It copies the default
    // logger's sinks at that moment, so sinks added afterwards do not reach it.
    if (auto existing = spdlog::get(name)) return existing;
    auto created = std::make_shared<spdlog::logger>(name, spdlog::default_logger()->sinks().begin(),
                                                    spdlog::default_logger()->sinks().end());
    // Applies spdlog's global level and format and, with automatic registration on as by default,
    // enters the logger under its name for the next lookup.
    spdlog::initialize_logger(created);
    return created;
}

/// A value as the log writes it: quoted when it holds a space, a quote or an equals sign, control bytes escaped
/// so a file name cannot forge a line.
std::string field(std::string_view value) {
    // An empty value is quoted too, so its key is still followed by something visible. A name such
    // as a b"c is written as "a b\"c", and a line feed becomes \x0a.
    const bool quote = value.empty() || value.find_first_of(" \"=") != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (const char c : value) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative, count
        // as below 0x20 and have UTF-8 names escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            if (quote && (c == '"' || c == '\\')) out += '\\';
            out += c;
        }
    }
    if (quote) out += '"';
    return out;
}

std::string_view what_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

/// Makes the missing folders of `folder` with mode 0700; folders that exist are left as they are.
std::error_code make_missing(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    const auto parent = folder.parent_path();
    // mkdir makes one level at a time, so parents come first. The recursion ends at a folder that
    // exists, at the empty parent of a relative path, or at the root, which is its own parent.
    if (!parent.empty() && parent != folder) {
        if (auto made = make_missing(parent)) return made;
    }
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return last_error();
    // Made meanwhile by someone else, or something else is in its place.
    if (!fs::is_directory(folder, ec)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace

std::expected<std::string, ReadError> read_regular(const fs::path& path, std::uint64_t max_bytes) {
    using Kind = ReadError::Kind;
    // Without O_NONBLOCK the open of a pipe with no writer would hang before its kind could be
    // checked. O_NOCTTY keeps a terminal in the file's place from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT) return std::unexpected(ReadError{Kind::Missing, "no such file"});
        // A socket cannot be opened at all.
        if (err == ENXIO) return std::unexpected(ReadError{Kind::NotRegular, "a socket"});
        return std::unexpected(ReadError{Kind::Unreadable, std::error_code(err, std::generic_category()).message()});
    }
    struct stat status {};
    // Asks the open descriptor and not the path, so kind and size belong to the file being read
    // even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(ReadError{Kind::Unreadable, last_error().message()});
    if (!S_ISREG(status.st_mode))
        return std::unexpected(ReadError{Kind::NotRegular, std::string(what_kind(status.st_mode))});
    const auto too_large = [&] {
        return std::unexpected(ReadError{Kind::TooLarge, "larger than " + std::to_string(max_bytes) + " bytes"});
    };
    // Comes before the reserve, so an oversized file costs no memory. A file of exactly max_bytes
    // passes.
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return too_large();
    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    // Reads until the end of the file instead of trusting st_size, which is only a snapshot.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(ReadError{Kind::Unreadable, last_error().message()});
        if (n == 0) break;
        // The file may grow while it is read: the bound holds for what is read, not only for what was there.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<std::string> read_kept(const fs::path& path, const FileKind& kind) {
    auto text = read_regular(path, kind.max_bytes);
    if (text) return std::move(*text);
    switch (text.error().kind) {
    case ReadError::Kind::Missing: break;
    case ReadError::Kind::NotRegular:
    case ReadError::Kind::TooLarge: set_aside(path, kind, text.error().message); break;
    // A refused open or read says nothing about the content, so the file stays for a later try.
    case ReadError::Kind::Unreadable:
        files_log()->warn("can't read a file file={} error={}", field(path.string()), field(text.error().message));
        break;
    }
    return std::nullopt;
}

void set_aside(const fs::path& path, const FileKind& kind, std::string_view reason) {
    if (kind.keep_in_place) {
        files_log()->warn("refused a file that can't be used file={} reason={}", field(path.string()), field(reason));
        return;
    }
    fs::path copy = path;
    // Appends to the name itself without a slash, so the copy stays in the same folder as long as
    // the suffix holds none.
    copy += kind.aside_suffix;
    // An earlier copy is replaced; a folder left there by someone else stays, and this file stays in place.
    if (::rename(path.c_str(), copy.c_str()) != 0) {
        files_log()->warn("refused a file that can't be used file={} reason={} error={}", field(path.string()),
                          field(reason), field("can't move it aside: " + last_error().message()));
        return;
    }
    files_log()->warn("set aside a file that can't be used file={} reason={} copy={}", field(path.string()),
                      field(reason), field(copy.string()));
}

std::error_code make_private_folder(const fs::path& folder) {
    if (auto made = make_missing(folder)) return made;
    // Needed after a fresh mkdir as well, since the umask may have taken bits from the owner.
    if (::chmod(folder.c_str(), 0700) != 0) return last_error();
    return {};
}

// On success the caller owns the descriptor and has to close it.
std::expected<int, std::error_code> open_private(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0) return std::unexpected(last_error());
    // The mode given to open counts only when the file is created; an existing one keeps its old
    // mode until this call.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first, because close may overwrite errno.
        const auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

mode_t usual_file_mode() {
    constexpr mode_t fallback = 0644;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view key = "Umask:";
        if (!line.starts_with(key)) continue;
        std::string_view digits(line);
        digits.remove_prefix(key.size());
        while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
        unsigned mask = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8);
        // The rest of the line must be one octal number: no digits, trailing characters or a value
        // above 0777 give the fallback.
        if (ec != std::errc() || end != digits.data() + digits.size() || mask > 0777) return fallback;
        // "Umask: 0022" gives 0666 without 0022, which is 0644.
        return static_cast<mode_t>(0666 & ~mask);
    }
    return fallback;
}

std::expected<void, std::error_code> write_private(const fs::path& path, std::string_view bytes) {
    // keep_mode stays off, so a target that had a wider mode is replaced by a file with at most
    // 0600.
    auto saved = save_atomically(path, bytes, SaveOptions(0600));
    // Only the system's error is passed on; the step and the path are dropped.
    if (!saved) return std::unexpected(saved.error().error);
    return {};
}

std::expected<void, std::error_code> write_private(const fs::path& path, std::span<const std::uint8_t> bytes) {
    return write_private(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vellumtide::platform::files
