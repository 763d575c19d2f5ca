#include "vellumtide/windows/named_objects.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace vellumtide::platform::windows {
namespace {

namespace fs = std::filesystem;

NamedObjectError errno_error(std::string_view what, const fs::path& path, int err) {
    return NamedObjectError{std::string(what) + " " + path.string() + ": " +
                                std::error_code(err, std::generic_category()).message(),
                            err};
}

std::expected<fs::path, NamedObjectError> object_path(const fs::path& folder, std::string_view name,
                                                      std::string_view suffix) {
    auto file = named_object_file(name);
    if (!file) return std::unexpected(NamedObjectError{"not a valid object name: " + std::string(name), EINVAL});
    return folder / (*file + std::string(suffix));
}

constexpr std::string_view lock_suffix = ".lock";

}  // namespace

std::expected<fs::path, NamedObjectError> named_object_folder(std::optional<std::string_view> xdg_runtime_dir) {
    fs::path folder;
    if (xdg_runtime_dir && !xdg_runtime_dir->empty() && xdg_runtime_dir->front() == '/') {
        folder = fs::path(*xdg_runtime_dir) / "vellumtide";
    } else {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        folder = (ec ? fs::path("/tmp") : temp) / ("vellumtide-" + std::to_string(::geteuid()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // The runtime folder itself may be missing (a session without one); make its parents too.
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        if (ec || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
            return std::unexpected(errno_error("cannot create", folder, errno));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_error("cannot inspect", folder, errno));
    // In a shared temporary folder another user could have made ours first, to watch or steal our objects.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::unexpected(NamedObjectError{
            "the named-object folder " + folder.string() + " must be this user's own folder with mode 0700", EPERM});
    return folder;
}

std::expected<fs::path, NamedObjectError> default_named_object_folder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return named_object_folder(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
}

std::optional<std::string> named_object_file(std::string_view name) {
    for (std::string_view ns : {std::string_view("Local\\"), std::string_view("Global\\")}) {
        if (name.starts_with(ns)) {
            name.remove_prefix(ns.size());
            break;
        }
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

// --- mutex -------------------------------------------------------------------------------------------

std::expected<std::optional<NamedMutex>, NamedObjectError> NamedMutex::create_owned(const fs::path& folder,
                                                                                    std::string_view name) {
    auto path = object_path(folder, name, lock_suffix);
    if (!path) return std::unexpected(std::move(path.error()));
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_error("cannot open", *path, errno));
    // flock locks belong to the open file description: a second open in this process conflicts too, as a
    // second CreateMutex of the same name reports that it exists.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::optional<NamedMutex>{};
        return std::unexpected(errno_error("cannot lock", *path, err));
    }
    return std::optional<NamedMutex>(NamedMutex(fd));
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

NamedMutex::~NamedMutex() {
    if (m_fd >= 0) ::close(m_fd);
}

// --- event -------------------------------------------------------------------------------------------

std::expected<NamedEvent, NamedObjectError> NamedEvent::create(const fs::path& folder, std::string_view name) {
    auto path = object_path(folder, name, "");
    if (!path) return std::unexpected(std::move(path.error()));
    // A FIFO left by a holder that ended may still hold its old settings; start from a fresh one.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errno_error("cannot replace", *path, errno));
    if (::mkfifo(path->c_str(), 0600) != 0) return std::unexpected(errno_error("cannot create", *path, errno));
    // Read and write: the FIFO then never reports end of file while writers come and go, and settings made
    // before anyone waits stay in it.
    const int fd = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        ::unlink(path->c_str());
        return std::unexpected(errno_error("cannot open", *path, err));
    }
    return NamedEvent(fd, std::move(*path));
}

std::expected<void, NamedObjectError> NamedEvent::set_by_name(const fs::path& folder, std::string_view name) {
    auto path = object_path(folder, name, "");
    if (!path) return std::unexpected(std::move(path.error()));
    // Without a reader (the creator ended) this open fails with ENXIO instead of blocking.
    const int fd = ::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno_error("cannot open", *path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return std::unexpected(NamedObjectError{path->string() + " is not an event", EINVAL});
    }
    const std::uint8_t one = 1;
    ssize_t n = 0;
    do {
        n = ::write(fd, &one, 1);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    // A full FIFO is an event that is already set.
    if (n < 0 && err != EAGAIN) return std::unexpected(errno_error("cannot set", *path, err));
    return {};
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

NamedEvent::~NamedEvent() {
    if (m_fd >= 0) ::close(m_fd);
}

std::expected<void, NamedObjectError> NamedEvent::wait() const {
    pollfd p{m_fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error("cannot wait on", m_path, errno));
        }
        if ((p.revents & (POLLERR | POLLNVAL)) != 0)
            return std::unexpected(NamedObjectError{"cannot wait on " + m_path.string(), EIO});
        if ((p.revents & POLLIN) != 0) break;
    }
    // Auto-reset: every setting made so far is consumed by this one wake.
    std::array<std::uint8_t, 256> drain{};
    for (;;) {
        const ssize_t n = ::read(m_fd, drain.data(), drain.size());
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return {};
}

}  // namespace vellumtide::platform::windows
