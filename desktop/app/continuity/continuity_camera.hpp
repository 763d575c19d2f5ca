#pragma once
// Photos and document scans taken on a phone for this PC: asking the phone (one capture pending at a time),
// cancelling, the status the interface shows, and what happens when the picture arrives: it goes on the
// clipboard and into the window the user came from, or a prompt offers to paste it when that window is gone.

#include "core_host.hpp"
#include "vellumtide/core/node/capture.hpp"
#include "win/foreground.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::continuity_camera {

enum class Mode { Photo, Scan };

/// "photo" or "scan", trimmed and in any case; none for anything else.
[[nodiscard]] std::optional<Mode> parse_mode(std::string_view text);

/// The prompt that offers to paste a received picture.
struct PastePrompt {
    std::string title;
    std::string body;
    std::string target_name;
    bool operator==(const PastePrompt&) const = default;
};

/// The pending paste prompt, process-wide behind its own lock; any thread.
[[nodiscard]] std::optional<PastePrompt> paste_prompt();
/// Sets the prompt (a received picture); the caller calls `changed` afterwards.
void set_paste_prompt(PastePrompt prompt);
/// Clears the prompt; whether one was there.
bool clear_paste_prompt();
/// Tells `host`'s listeners that the continuity state changed (change mask 0x400000).
void changed(core_host::CoreHost& host);

/// What the interface shows of a capture in progress; empty while none is pending or it only waits in the
/// phone's send queue.
struct Status {
    bool busy = false;
    std::string mode;    // "photo", "scan" or empty
    std::string status;  // "Take a photo on %1…" / "Scan a document on %1…"
    bool operator==(const Status&) const = default;
};
[[nodiscard]] Status status();

/// The index in `host`'s device list of the phone a capture goes to, starting from the preferred index: the phone
/// there when connected, else the first connected one, else the phone there, else the first one; none without
/// phones.
[[nodiscard]] std::optional<std::size_t> pick_phone(core_host::CoreHost& host, std::size_t preferred);

/// A request id: "cc-", the Unix time in milliseconds, "-", and a process-wide counter from 1.
[[nodiscard]] std::string next_request_id();

/// Asks the phone picked from `preferred` for a capture through `host`'s node, replacing (and cancelling on its
/// phone) any capture still pending; the picture goes back into `target`, the window the user came from (none:
/// it is only copied). Toasts "Pair your phone first to take a photo or scan a document." without a phone.
void start(core_host::CoreHost& host, std::optional<win::foreground::Target> target, std::size_t preferred,
           Mode mode);
/// Forgets the pending capture and tells its phone through `host`'s node; nothing when none is pending.
void cancel(core_host::CoreHost& host);

/// How the paste presses its keys: the program's input layer (Ctrl+V as the named key "paste"). Any thread.
void set_paste_keys(std::function<void()> press_paste);
/// Starts pasting the clipboard into `target` on a thread of its own; false when the thread cannot start.
[[nodiscard]] bool paste(const win::foreground::Target& target);
/// Whether the window still exists and is shown (viewable on the X server) or minimised.
[[nodiscard]] bool window_shown(std::uint64_t window);
/// The paste's body: brings the window forward when it is still shown, waits a moment and presses Ctrl+V.
/// Returns early, doing nothing, when the window is gone or hidden.
void paste_into_window(std::uint64_t window);

/// What the arrival of a picture ends in; each may be called from the core host's event task.
struct Services {
    /// Puts the picture on the clipboard (on the GUI thread), then calls `done` with an error text, or none.
    std::function<void(std::vector<std::uint8_t> bytes, std::string mime,
                       std::function<void(std::optional<std::string> error)> done)>
        copy_image;
    std::function<void(std::string text)> in_app_toast;
    /// Whether the window still exists and is shown.
    std::function<bool(std::uint64_t window)> window_shown;
    /// Starts the paste into the window.
    std::function<void(const win::foreground::Target& target)> paste;
    /// Brings the main window forward (the paste prompt shows there).
    std::function<void()> request_activate;
};

/// The core host's reaction to a received capture and to one the phone cancelled, on the main task.
class CaptureStage final : public core_host::EventStage, public std::enable_shared_from_this<CaptureStage> {
public:
    CaptureStage(core_host::CoreHost& host, Services services) : m_host(host), m_services(std::move(services)) {}
    void after_apply(const core::node::NodeEvent& event) override;
private:
    /// A picture the phone sent, saved by the node.
    void received(const core::node::continuity::Capture& capture);

    core_host::CoreHost& m_host;
    Services m_services;
};

/// Adds the stage to `host`.
std::shared_ptr<CaptureStage> add_stage(core_host::CoreHost& host, Services services);

}  // namespace vellumtide::desktop::continuity_camera
