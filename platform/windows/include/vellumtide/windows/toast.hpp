#pragma once
// System toasts, in place of the Windows notification centre: this platform has none, so the stand-in keeps
// what would be on screen (one toast per group and key, a newer one replacing it), records every request in
// order and writes one log line per toast shown or removed, where tests and users can see them.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::windows {

struct ToastButton {
    std::string id;
    std::string label;
    bool operator==(const ToastButton&) const = default;
};

struct ToastRequest {
    std::string group;
    std::string key;
    std::string title;
    std::string body;
    std::string attribution;
    std::vector<ToastButton> buttons;
    std::optional<std::filesystem::path> image;
    bool silent = false;
    bool call = false;  // incoming-call style
    bool operator==(const ToastRequest&) const = default;
};

class Toasts {
public:
    /// Toasts come from phones' events for as long as the program runs: the stand-in keeps only the most
    /// recent, as a notification centre keeps only so many of an app's.
    static constexpr std::size_t max_shown = 64;
    static constexpr std::size_t max_sent = 256;

    /// `log` receives one line per toast shown or removed ("toast shown group=... key=... title=...");
    /// none logs nothing.
    explicit Toasts(std::function<void(std::string_view)> log = {});

    /// Shows `request`, replacing the toast shown with the same group and key. Any thread.
    void send(ToastRequest request);
    /// Removes the toast of that group and key; nothing when none is shown. Any thread.
    void remove(std::string_view group, std::string_view key);

    /// What is on screen now, in the order first shown; the oldest goes when a toast beyond `max_shown` comes.
    [[nodiscard]] std::vector<ToastRequest> shown() const;
    /// The last `max_sent` requests, in order.
    [[nodiscard]] std::vector<ToastRequest> sent() const;

private:
    std::function<void(std::string_view)> m_log;
    mutable std::mutex m_mutex;
    std::vector<ToastRequest> m_shown;
    std::deque<ToastRequest> m_sent;
};

}  // namespace vellumtide::platform::windows
