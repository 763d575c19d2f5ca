#pragma once
// Named kernel objects of one sign-in, in place of the Windows `Local\` mutexes and events: a mutex is a lock
// file held with flock, an auto-reset event a FIFO beside it. Both live in this user's runtime folder, so two
// users never see each other's objects, and both vanish with the process that holds them (a crashed holder
// releases its lock; its FIFO is replaced by the next holder).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::platform::windows {

/// A failure of the system behind a named object; `code` is the errno value, 0 when there is none.
struct NamedObjectError {
    std::string message;
    int code = 0;
    bool operator==(const NamedObjectError&) const = default;
};

/// This user's folder of named objects: "<XDG_RUNTIME_DIR>/vellumtide" when that variable holds an absolute
/// path, else "<temporary folder>/vellumtide-<uid>". Created with mode 0700 when missing; an error when it
/// belongs to another user or others may enter it.
[[nodiscard]] std::expected<std::filesystem::path, NamedObjectError> named_object_folder(
    std::optional<std::string_view> xdg_runtime_dir);
/// `named_object_folder` of this process's environment.
[[nodiscard]] std::expected<std::filesystem::path, NamedObjectError> default_named_object_folder();

/// The file name an object name maps to: the name without a leading "Local\" or "Global\" namespace; none
/// when what remains is empty, "." or "..", or holds a slash or a NUL.
[[nodiscard]] std::optional<std::string> named_object_file(std::string_view name);

/// A mutex created initially owned; this process holds it until the object is destroyed or the process ends.
class NamedMutex {
public:
    /// The mutex `name`, owned by this process; none when it exists already (another holder, this process
    /// included: its existence is the whole test); an error when its lock file cannot be made or locked.
    [[nodiscard]] static std::expected<std::optional<NamedMutex>, NamedObjectError> create_owned(
        const std::filesystem::path& folder, std::string_view name);

    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    /// Releases the mutex. The lock file stays: removing it would let two holders lock two different files.
    ~NamedMutex();

private:
    explicit NamedMutex(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

/// An auto-reset event: one wait consumes every setting made before it; a setting made while nobody waits
/// stays until the next wait.
class NamedEvent {
public:
    /// Creates the event `name`, not set, replacing what a holder that ended left behind. Only the holder of the
    /// matching mutex calls it.
    [[nodiscard]] static std::expected<NamedEvent, NamedObjectError> create(const std::filesystem::path& folder,
                                                                          std::string_view name);
    /// Sets the event that another process created; an error when none exists or nobody holds it open (the
    /// creator ended).
    [[nodiscard]] static std::expected<void, NamedObjectError> set_by_name(const std::filesystem::path& folder,
                                                                         std::string_view name);

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    ~NamedEvent();

    /// Blocks until the event is set, then resets it. One thread waits at a time; an error means waiting is over.
    [[nodiscard]] std::expected<void, NamedObjectError> wait() const;

private:
    NamedEvent(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    std::filesystem::path m_path;
};

}  // namespace vellumtide::platform::windows
