#pragma once
// The desktop's side of what phones ask of this PC. What it does not do yet keeps the interface's refusal, so
// a phone is never told "ok" for something that did not happen.

#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/deck_actions.hpp"
#include "vellumtide/core/pc_screen/screen_actions.hpp"
#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"

#include "pc_actions/pc_action_error.hpp"
#include "remote_control/pc_input.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vellumtide::desktop {

namespace clipboard {
class RichCopies;
}
namespace core_host {
class CoreHost;
}
namespace deck {
class DeckStore;
}
namespace pc_mirror {
class PcMirror;
}

/// How long a phone's clipboard write waits for the GUI thread before it is refused.
inline constexpr std::chrono::seconds clipboard_write_limit{5};

/// Phones' texts waiting for the GUI thread to put them on the clipboard (pc_actions.cpp).
struct PendingClipboardTexts;
[[nodiscard]] std::shared_ptr<PendingClipboardTexts> make_pending_clipboard_texts();

class DesktopPcActions final : public core::session::ClipboardWriter,
                               public core::remote::InputSink,
                               public core::pc_screen::ScreenActions,
                               public core::session::DeckPcActions {
public:
    /// Phones view this PC's screen through `pc_mirror` (none: never). Phones' tile presses run on `deck` (none:
    /// "deck not initialized").
    explicit DesktopPcActions(std::shared_ptr<remote_control::PcInput> input = nullptr,
                              std::shared_ptr<pc_mirror::PcMirror> pc_mirror = nullptr,
                              std::shared_ptr<deck::DeckStore> deck = nullptr);

    /// Puts the text, with its HTML and RTF forms when given, on the PC clipboard on the GUI thread; refused
    /// while the interface is not running or does not take the job within `clipboard_write_limit`. Texts that
    /// come faster than the GUI thread takes them wait as one: the newest is written, and those it replaced
    /// count as written (the clipboard would have moved on to it a moment later).
    [[nodiscard]] std::expected<void, std::string> write_clipboard_text(std::string text,
                                                                      std::optional<std::string> html,
                                                                      std::optional<std::string> rtf) override;
    /// Puts a phone's PNG or JPEG picture on the PC clipboard on the GUI thread: its own bytes under its own type
    /// (read back unchanged), and for a JPEG also as PNG for programs that take only that. Refused as the text
    /// is, and for bytes that do not decode as the type says.
    [[nodiscard]] std::expected<void, std::string> write_clipboard_image(std::string_view mime,
                                                                       std::span<const std::uint8_t> bytes) override;
    /// Applies a phone's remote input: pointer, buttons, wheel, text, keys and slides through the injection
    /// layer, the laser as the dot over the screen. Always succeeds: input is best effort.
    [[nodiscard]] std::expected<void, std::string> remote_input(const protocol::DeviceId& peer,
                                                              protocol::RemoteInput event) override;
    /// Releases the buttons phone input left pressed.
    void remote_input_stopped(const protocol::DeviceId& peer) override;
    /// Shares this PC's whole screen with the phone (its session 0 only).
    [[nodiscard]] std::expected<void, std::string> start_mirror(const protocol::DeviceId& peer,
                                                              protocol::MirrorStart options) override;
    /// The phone stopped viewing this PC's screen.
    void stop_mirror(const protocol::DeviceId& peer, std::uint32_t session) override;
    /// Input from the view of the phone that watches this PC's whole screen; anyone else's is dropped.
    void mirror_input(const protocol::DeviceId& peer, std::uint32_t session, protocol::MirrorInput input) override;
    void request_key_frame(const protocol::DeviceId& peer, std::uint32_t session) override;
    /// A phone no longer allowed to view this PC's screen (its switch went off) stops viewing it.
    void pc_screen_allowed(const protocol::DeviceId& peer, bool allowed) override;
    /// Keeps the request for the user's answer and brings the window forward with it.
    void pc_screen_requested(const protocol::DeviceId& peer, protocol::MirrorStart options) override;
    /// Locks the session ("loginctl lock-session") or suspends the PC ("systemctl suspend").
    [[nodiscard]] std::expected<void, std::string> lock_or_sleep(core::session::PowerAction action) override;
    /// Opens the link with the desktop's opener ("xdg-open"), checked again here.
    [[nodiscard]] std::expected<void, std::string> open_link(const protocol::DeviceId& peer, std::string url) override;
    /// Runs the tile of the user's own deck file that has this id; the phone's copy of the layout only names it.
    [[nodiscard]] std::expected<void, std::string> run_deck_tile(const protocol::DeviceId& peer,
                                                               std::string tile, std::string kind) override;

    /// Told every text this PC's clipboard took for a phone, so that the mirror windows do not send it back.
    void set_clipboard_written(std::function<void(std::string_view)> written);
    /// The core host whose application state phones' remote input, laser and screen requests show in; made
    /// before the host it is handed to, it is told the host once that has started (none: they show nowhere).
    void set_host(core_host::CoreHost* host);
    /// The text this object last wrote to the clipboard with formats, for the clipboard watcher.
    [[nodiscard]] const std::shared_ptr<clipboard::RichCopies>& rich_copies() const { return m_rich_copies; }

private:
    // The work behind the clipboard writes, with the kind of a refusal; the overrides give the phone its words.
    [[nodiscard]] PcActionResult<void> clipboard_image(std::string_view mime, std::span<const std::uint8_t> bytes);
    [[nodiscard]] PcActionResult<void> clipboard_text(std::string text, std::optional<std::string> html,
                                                      std::optional<std::string> rtf);

    std::shared_ptr<remote_control::PcInput> m_input;
    std::shared_ptr<pc_mirror::PcMirror> m_pc_mirror;
    std::shared_ptr<deck::DeckStore> m_deck;
    std::mutex m_mirror_mutex;
    std::function<void(std::string_view)> m_clipboard_written;  // under m_mirror_mutex
    std::atomic<core_host::CoreHost*> m_host{nullptr};
    std::shared_ptr<clipboard::RichCopies> m_rich_copies;
    std::shared_ptr<PendingClipboardTexts> m_pending_texts;
};

/// Hands `actions` over as every part of this PC it plays.
void hand_over(const std::shared_ptr<DesktopPcActions>& actions, core::session::ActionParts& parts);

}  // namespace vellumtide::desktop
