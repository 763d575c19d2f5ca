#pragma once
// System toasts, in place of the Windows notification centre: this platform has none, so the stand-in keeps
// what would be on screen (one toast per group and key, a newer one replacing it), records every request in
// order and writes one log line per toast shown or removed, where tests and users can see them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::platform::windows {

struct ToastButton {
    std::string id;
    std::string label;
    bool operator==(const ToastButton&) const = default;
};

/// A typed reply: `action` is sent back with the text, `placeholder` is shown in the empty box.
struct ToastReply {
    std::string action;
    std::string placeholder;
    bool operator==(const ToastReply&) const = default;
};

/// A progress bar: `value` from 0 to 1, none for an indeterminate bar; `label` beside it, `status` above it.
struct ToastProgress {
    std::optional<double> value;
    std::string label;
    std::string status;
    bool operator==(const ToastProgress&) const = default;
};

struct ToastRequest {
    std::string group;
    std::string key;
    std::string title;
    std::string body;
    std::string attribution;
    std::vector<ToastButton> buttons;
    std::optional<std::filesystem::path> image;
    std::optional<std::filesystem::path> icon;
    std::optional<ToastReply> reply;
    std::optional<ToastProgress> progress;
    bool silent = false;
    bool call = false;  // incoming-call style
    bool private_texts = false;  // the texts stay out of the log (another person's messages, one-time codes)
    bool operator==(const ToastRequest&) const = default;
};

/// What the user did with a toast, with the group and key of the request that showed it.
struct ToastActivation {
    enum class Kind : std::uint8_t { Open, Action, Reply, Dismissed };
    Kind kind = Kind::Open;
    std::string group;
    std::string key;
    std::string action;  // the button's id (Action, Reply)
    std::string text;    // the reply (Reply)
    bool operator==(const ToastActivation&) const = default;
};

/// The Windows form of a toast, for the notification centre that has one: its identity, its XML document and
/// the values its progress bar is bound to. Pure functions; the texts go in escaped, never as markup.

/// The tag Windows knows a toast by: the 64-bit FNV-1a hash of the key's bytes as 16 lower-case hex digits.
[[nodiscard]] std::string tag_for_key(std::string_view key);
/// The group Windows knows a toast by: the first 16 characters (not bytes) of `group`.
[[nodiscard]] std::string windows_group(std::string_view group);
/// `text` safe inside XML text and attribute values: the five markup characters as entities, control
/// characters other than tab, line feed and carriage return left out.
[[nodiscard]] std::string escape_xml(std::string_view text);
/// The file URL of a local path, as toasts and QML take it: slashes for backslashes, nothing percent-encoded
/// ("C:\a\b.png" gives "file:///C:/a/b.png", a UNC path "\\server\share" gives "file://server/share").
[[nodiscard]] std::string file_url(const std::filesystem::path& path);
/// The data a progress bar is bound to, in this order: "progressValue" (the value clamped to 0..1 with three
/// decimals, or "indeterminate"), "progressStatus", "progressLabel".
[[nodiscard]] std::vector<std::pair<std::string, std::string>> progress_data(const ToastProgress& progress);
/// The toast's XML document, in one line.
[[nodiscard]] std::string toast_xml(const ToastRequest& request);
/// Whether the toast goes straight to the notification centre: a silent one, unless it is a call or can end one.
[[nodiscard]] bool suppress_popup(const ToastRequest& request);

/// Where shown toasts go beyond this record: the desktop's notification server. Called outside the record's
/// lock, in the order the commands came.
class ToastSink {
public:
    virtual ~ToastSink() = default;
    virtual void show(const ToastRequest& request) = 0;
    virtual void remove(const std::string& group, const std::string& key) = 0;
    virtual void remove_group(const std::string& group) = 0;
    virtual void update_progress(const std::string& group, const std::string& key, const ToastProgress& progress) = 0;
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

    /// Removes every toast of the group. Any thread.
    void remove_group(std::string_view group);
    /// Changes the progress bar of the toast shown with that group and key; nothing when none is. Any thread.
    void update_progress(std::string_view group, std::string_view key, ToastProgress progress);
    /// From now on every command also goes to `sink`; none stops that.
    void set_sink(std::shared_ptr<ToastSink> sink);

    /// What is on screen now, in the order first shown; the oldest goes when a toast beyond `max_shown` comes.
    [[nodiscard]] std::vector<ToastRequest> shown() const;
    /// The last `max_sent` requests, in order.
    [[nodiscard]] std::vector<ToastRequest> sent() const;

private:
    std::function<void(std::string_view)> m_log;
    [[nodiscard]] std::shared_ptr<ToastSink> sink() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<ToastSink> m_sink;
    std::vector<ToastRequest> m_shown;
    std::deque<ToastRequest> m_sent;
};

}  // namespace vellumtide::platform::windows
