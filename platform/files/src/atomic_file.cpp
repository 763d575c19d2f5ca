/*
 * Puts a complete file in place in a fixed order: flush its data, rename it over the target, flush
 * the folder. Both save_atomically overloads end in the text one, which builds the temporary file;
 * put_in_place applies the same closing steps to a file already written. Failures come back as a
 * SaveError with the step, the path and the system's error, which describe turns into text.
 */
#include "vellumtide/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vellumtide::platform::files {
namespace {

namespace fs = std::filesystem;

// Has to run straight after the failing call, before another one overwrites errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The rename itself made durable; a failure here leaves a whole file, so it is not reported.
void flush_folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    // A bare file name has an empty parent, which open would refuse.
    if (folder.empty()) folder = ".";
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)::fsync(dir.get());
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor and keep -1.
    if (this != &other) {
        (void)close();
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

int UniqueFd::close() {
    if (m_fd < 0) return 0;
    // m_fd becomes -1 before the close runs, so the destructor cannot close the same number again
    // after it has been reused elsewhere.
    return ::close(std::exchange(m_fd, -1));
}

int UniqueFd::release() { return std::exchange(m_fd, -1); }

std::string describe(const SaveError& error) {
    const char* what = "can't replace ";
    switch (error.step) {
    case SaveStep::Create: what = "can't create "; break;
    case SaveStep::Write: what = "can't write "; break;
    case SaveStep::Flush: what = "can't flush "; break;
    case SaveStep::Rename: break;
    }
    return what + error.path.string() + ": " + error.error.message();
}

std::expected<void, SaveError> save_atomically(const fs::path& path, std::string_view bytes,
                                               const SaveOptions& options) {
    fs::path temporary = options.temporary;
    if (temporary.empty()) {
        temporary = path;
        temporary += ".tmp";
    }
    mode_t mode = options.mode;
    // The mask drops the file type bits. With no target yet, stat fails and options.mode stands.
    if (struct stat kept {}; options.keep_mode && ::stat(path.c_str(), &kept) == 0) mode = kept.st_mode & 07777;
    // Callers' last_error() is evaluated before this body runs, so the unlink cannot disturb the
    // reported errno.
    const auto fail = [&](SaveStep step, std::error_code error, const fs::path& on) -> std::expected<void, SaveError> {
        ::unlink(temporary.c_str());
        return std::unexpected(SaveError{step, on, error});
    };
    // What an earlier crash left goes first: O_EXCL then proves this file is the one being written.
    ::unlink(temporary.c_str());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return std::unexpected(SaveError{SaveStep::Create, temporary, last_error()});
    // open applies the umask, so the kept mode is set again: 0664 under umask 022 would otherwise
    // turn into 0644.
    if (options.keep_mode && ::fchmod(fd.get(), mode) != 0) return fail(SaveStep::Create, last_error(), temporary);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno and would loop forever, so it is reported as
        // io_error.
        if (n <= 0) return fail(SaveStep::Write, n < 0 ? last_error() : std::make_error_code(std::errc::io_error), temporary);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Must come before the rename, or a power cut could leave the target's name on data that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) return fail(SaveStep::Flush, last_error(), temporary);
    // Closed by hand because the destructor discards the result, and some file systems report a
    // late write error only here.
    if (fd.close() != 0) return fail(SaveStep::Flush, last_error(), temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(SaveStep::Rename, last_error(), path);
    flush_folder_of(path);
    return {};
}

std::expected<void, SaveError> put_in_place(const fs::path& written, const fs::path& path) {
    {
        // Opened for reading: fsync flushes a file whatever way it was opened, and a read-only file opens too.
        UniqueFd fd(::open(written.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return std::unexpected(SaveError{SaveStep::Flush, written, last_error()});
        if (::fsync(fd.get()) != 0) return std::unexpected(SaveError{SaveStep::Flush, written, last_error()});
    }
    if (::rename(written.c_str(), path.c_str()) != 0) return std::unexpected(SaveError{SaveStep::Rename, path, last_error()});
    flush_folder_of(path);
    return {};
}

std::expected<void, SaveError> save_atomically(const fs::path& path, std::span<const std::uint8_t> bytes,
                                               const SaveOptions& options) {
    return save_atomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

}  // namespace vellumtide::platform::files
