#pragma once
// Launch requests: what a later start asks of the instance already running on the same data folder. The
// later start writes one small JSON file into the data folder's "requests" folder; the running instance
// takes the waiting files in name order, deletes them and carries each out.

#include "base/options.hpp"

#include "vellumtide/protocol/messages/request_checks.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace vellumtide::desktop::launch {

inline constexpr std::string_view requests_folder_name = "requests";
/// A request file older than this at a scan is dropped.
inline constexpr std::chrono::seconds fresh_for{120};

struct Show {
    bool operator==(const Show&) const = default;
};
struct Send {
    std::string device;
    std::vector<std::string> paths;  // the raw arguments; written only when they are UTF-8
    bool operator==(const Send&) const = default;
};
struct Share {
    std::vector<std::string> files;
    std::optional<std::string> url;
    std::optional<std::string> text;
    bool operator==(const Share&) const = default;
};
struct TaskNotify {
    std::optional<std::string> device;
    protocol::TaskNotify task;
    bool operator==(const TaskNotify&) const = default;
};
struct Task {
    std::string action;
    bool operator==(const Task&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};

/// Tagged by "kind", in this order.
using Request = std::variant<Show, Send, Share, TaskNotify, Task, Quit>;

/// Why a request could not be written or read.
struct LaunchError {
    enum class Kind {
        Unrepresentable,  // a path or text that is not UTF-8: a request file cannot hold it
        Malformed,        // the file is not one JSON value, or a member occurs twice
        Invalid,          // not a request: not an object, no known "kind", a member missing, mistyped or out of range
        Unreadable,       // the file could not be read: gone, not a regular file, or too large
        Unwritable,       // the requests folder could not be made, or the file written or renamed
    };
    Kind kind = Kind::Invalid;
    std::string message;
    bool operator==(const LaunchError&) const = default;
    /// The words, as a failing check prints them.
    friend std::ostream& operator<<(std::ostream& os, const LaunchError& error) { return os << error.message; }
};

template <typename T>
using LaunchResult = std::expected<T, LaunchError>;

/// The one request a start stands for: quit (`--quit` or `--uninstall`), else send (`--send-to` with the
/// plain arguments), else share (the command line's or `activation`, the share-target content, when the command
/// line has none), else task (`--task`), else show.
[[nodiscard]] Request start_request(const StartOptions& options, std::optional<Share> activation);

/// The "kind" tag of the request: "show", "send", "share", "taskNotify", "task" or "quit".
[[nodiscard]] std::string_view kind_of(const Request& request);

/// The compact JSON text of a request file ("kind" first, members in their order, absent texts as null, an
/// absent exit code left out); `Unrepresentable`, "path contains invalid UTF-8 characters", when a path is not
/// UTF-8, and with the encoder's words for another text that is not.
[[nodiscard]] LaunchResult<std::string> to_json(const Request& request);
/// A request file's content, or why it is unreadable: `Malformed` when it is not one JSON value (only white
/// space may follow) or has a member twice; `Invalid` when it is not an object, has no known "kind", or a
/// required member is missing, of the wrong type or out of range.
[[nodiscard]] LaunchResult<Request> parse_request(std::string_view text);

/// The stem of a request file: the time as nanoseconds since 1970 in 24 zero-padded digits, "-", the pid.
[[nodiscard]] std::string file_stem(std::chrono::system_clock::time_point now, long pid);

/// Writes the request as "<stem>.json" in the data folder's "requests" folder (made when missing) through a
/// ".tmp" file that is flushed and renamed. The first failure: `Unrepresentable` as `to_json` gives it, else
/// `Unwritable` with the system's words; a ".tmp" left by it stays.
[[nodiscard]] LaunchResult<void> write_request(const std::filesystem::path& data_dir, const Request& request);

/// What one process remembers between scans: request files it has carried out but could not delete. A later
/// scan tries to delete such a file again and never carries it out a second time. Thread-safe.
class HandledFiles {
public:
    using Remove = std::function<std::error_code(const std::filesystem::path&)>;
    /// `remove` deletes one file (the real deletion unless a test hands in another).
    explicit HandledFiles(Remove remove = {});

    [[nodiscard]] std::error_code remove(const std::filesystem::path& file) const;
    void remember(const std::filesystem::path& file, std::filesystem::file_time_type written);
    [[nodiscard]] bool handled(const std::filesystem::path& file, std::filesystem::file_time_type written) const;
    void forget(const std::filesystem::path& file);

private:
    Remove m_remove;
    mutable std::mutex m_mutex;
    std::set<std::pair<std::string, std::filesystem::file_time_type>> m_files;
};

/// Takes the waiting requests: every ".json" file of the folder in name order is read, deleted and returned
/// when it is at most 120 s old at `now` and readable. Unreadable files are logged and dropped, stale ones
/// too; a file that cannot be deleted is logged, carried out this once and remembered in `handled`.
[[nodiscard]] std::vector<Request> take_requests(const std::filesystem::path& data_dir, HandledFiles& handled,
                                                 std::chrono::system_clock::time_point now =
                                                     std::chrono::system_clock::now());

/// Where each kind of request goes; every target returns at once (it queues work or spawns a task).
struct Targets {
    std::function<void()> show;
    std::function<void()> quit;
    /// A trimmed, non-empty action.
    std::function<void(std::string)> task;
    std::function<void(std::string, std::vector<std::string>)> send;
    std::function<void(std::vector<std::string>, std::optional<std::string>, std::optional<std::string>)> share;
    std::function<void(std::optional<std::string>, protocol::TaskNotify)> task_notify;
};

/// Carries out one request through `targets`, logging it with its kind. A task whose action is only white
/// space does nothing.
void handle_request(Request request, const Targets& targets);

}  // namespace vellumtide::desktop::launch
