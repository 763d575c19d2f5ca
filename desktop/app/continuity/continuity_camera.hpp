#pragma once
// Photos and document scans taken on a phone for this PC: asking the phone (one capture pending at a time),
// cancelling, the status the interface shows, and what happens when the picture arrives: it goes on the
// clipboard and into the window the user came from, or a prompt offers to paste it when that window is gone.

#include "state/event_stage.hpp"
#include "vellumtide/core/mirror/events.hpp"
#include "win/foreground.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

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

/// The index in `host`'s device list of the phone a capture goes to, starting from the preferred index: the phone
/// there when connected, else the first connected one, else the phone there, else the first one; none without
/// phones.
[[nodiscard]] std::optional<std::size_t> pick_phone(core_host::CoreHost& host, std::size_t preferred);

/// The camera of the program: the capture in progress, the paste prompt, the request counter and the keys a
/// paste presses. One per program, made where it is put together and handed to what asks for captures, shows
/// the prompt or reacts to a received picture. Any thread, each part behind its own lock.
class ContinuityCamera {
public:
    ContinuityCamera();
    ~ContinuityCamera();
    ContinuityCamera(const ContinuityCamera&) = delete;
    ContinuityCamera& operator=(const ContinuityCamera&) = delete;
    ContinuityCamera(ContinuityCamera&&) = delete;
    ContinuityCamera& operator=(ContinuityCamera&&) = delete;

    /// The pending paste prompt.
    [[nodiscard]] std::optional<PastePrompt> paste_prompt() const;
    /// Sets the prompt (a received picture); the caller calls `changed` afterwards.
    void set_paste_prompt(PastePrompt prompt);
    /// Clears the prompt; whether one was there.
    bool clear_paste_prompt();
    [[nodiscard]] Status status() const;

    /// A request id: "cc-", the Unix time in milliseconds, "-", and this camera's counter from 1.
    [[nodiscard]] std::string next_request_id();

    /// Asks the phone picked from `preferred` for a capture through `host`'s node, replacing (and cancelling on
    /// its phone) any capture still pending; the picture goes back into `target`, the window the user came from
    /// (none: it is only copied). Toasts "Pair your phone first to take a photo or scan a document." without a
    /// phone.
    void start(core_host::CoreHost& host, std::optional<win::foreground::Target> target, std::size_t preferred,
               Mode mode);
    /// Forgets the pending capture and tells its phone through `host`'s node; nothing when none is pending.
    void cancel(core_host::CoreHost& host);

    /// How the paste presses its keys: the program's input layer (Ctrl+V as the named key "paste").
    void set_paste_keys(std::function<void()> press_paste);
    /// Starts pasting the clipboard into `target` on a thread of its own; false when the thread cannot start.
    [[nodiscard]] bool paste(const win::foreground::Target& target);

    /// What it keeps (continuity_camera.cpp); shared with the tasks and the paste thread it starts.
    struct State;

private:
    friend class CaptureStage;
    std::shared_ptr<State> m_state;
};

/// The name the camera is handed to the interface's engine under (`qt::give_part`), for the prompts and the
/// command palette.
inline constexpr const char* qml_part = "vellumtide.continuity_camera";

/// Whether the window still exists and is shown (viewable on the X server) or minimised.
[[nodiscard]] bool window_shown(std::uint64_t window);
/// The paste's body: brings the window forward when it is still shown, waits a moment and presses Ctrl+V with
/// `press_paste`. Returns early, doing nothing, when the window is gone or hidden.
void paste_into_window(std::uint64_t window, const std::function<void()>& press_paste);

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

/// The core host's reaction to a received capture and to one the phone cancelled, on the main task: it ends
/// `camera`'s pending capture.
class CaptureStage final : public core_host::EventStage, public std::enable_shared_from_this<CaptureStage> {
public:
    CaptureStage(core_host::CoreHost& host, std::shared_ptr<ContinuityCamera> camera, Services services)
        : m_host(host), m_camera(std::move(camera)), m_services(std::move(services)) {}
    void after_apply(const core::node::NodeEvent& event) override;
private:
    /// A picture the phone sent, saved by the node.
    void received(const core::node::continuity::Capture& capture);

    core_host::CoreHost& m_host;
    std::shared_ptr<ContinuityCamera> m_camera;
    Services m_services;
};

/// Adds the stage of `camera` to `host`.
std::shared_ptr<CaptureStage> add_stage(core_host::CoreHost& host, std::shared_ptr<ContinuityCamera> camera,
                                        Services services);

}  // namespace vellumtide::desktop::continuity_camera
