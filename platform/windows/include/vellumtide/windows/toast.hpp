#pragma once
// System toasts, in place of the Windows notification centre: this platform has none, so the stand-in keeps
// what would be on screen (one toast per group and key, a newer one replacing it), records every request in
// order and writes one log line per toast shown or removed, where tests and users can see them.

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
    /// `log` receives one line per toast shown or removed ("toast shown group=... key=... title=...");
    /// none logs nothing.
    explicit Toasts(std::function<void(std::string_view)> log = {});

    /// Shows `request`, replacing the toast shown with the same group and key. Any thread.
    void send(ToastRequest request);
    /// Removes the toast of that group and key; nothing when none is shown. Any thread.
    void remove(std::string_view group, std::string_view key);

    /// What is on screen now, in the order first shown.
    [[nodiscard]] std::vector<ToastRequest> shown() const;
    /// Every request sent so far, in order.
    [[nodiscard]] std::vector<ToastRequest> sent() const;

private:
    std::function<void(std::string_view)> m_log;
    mutable std::mutex m_mutex;
    std::vector<ToastRequest> m_shown;
    std::vector<ToastRequest> m_sent;
};

}  // namespace vellumtide::platform::windows
