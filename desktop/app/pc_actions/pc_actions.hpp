#pragma once
// The desktop's side of what phones ask of this PC. What it does not do yet keeps the interface's refusal, so
// a phone is never told "ok" for something that did not happen.

#include "vellumtide/core/media/pc_media.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/deck_actions.hpp"
#include "vellumtide/core/mirror/sinks.hpp"
#include "vellumtide/core/pc_screen/screen_actions.hpp"
#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/core/storage/storage_opener.hpp"
#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/core/storage/shared_folders.hpp"

#include "pc_actions/pc_action_error.hpp"
#include "remote_control/pc_input.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vellumtide::desktop {

namespace audio {
class Sound;
}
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

class DesktopPcActions final : public core::session::Ringer,
                               public core::session::ClipboardWriter,
                               public core::remote::InputSink,
                               public core::pc_screen::ScreenActions,
                               public core::mirror::MirrorSinks,
                               public core::mirror::WebcamSinks,
                               public core::mirror::MicSinks,
                               public core::storage::StorageOpener,
                               public core::session::DeckPcActions,
                               public core::storage::SharedStorage,
                               public core::media::PcMedia {
public:
    /// `sharing` says whether the user shares this PC's folders with phones now ("sharePcStorage"); none or
    /// false refuses every storage request with "access denied". Phones view this PC's screen through
    /// `pc_mirror` (none: never). Phones' tile presses run on `deck` (none: "deck not initialized").
    explicit DesktopPcActions(std::function<bool()> sharing = {},
                              std::shared_ptr<remote_control::PcInput> input = nullptr,
                              std::shared_ptr<pc_mirror::PcMirror> pc_mirror = nullptr,
                              std::shared_ptr<deck::DeckStore> deck = nullptr);

    // The user's Downloads, Documents, Desktop and Pictures folders, seen by phones (pc_storage.cpp).
    [[nodiscard]] std::expected<core::session::StorageFile, core::session::StorageError> open_storage_file(
        std::string_view path) override;
    [[nodiscard]] std::expected<std::vector<core::storage::StorageEntry>, core::session::StorageError> storage_list(
        std::string_view path) override;
    [[nodiscard]] std::expected<void, core::session::StorageError> storage_mkdir(std::string_view path) override;
    [[nodiscard]] std::expected<void, core::session::StorageError> storage_rename(std::string_view from,
                                                                                std::string_view to) override;
    [[nodiscard]] std::expected<void, core::session::StorageError> storage_delete(std::string_view path,
                                                                                bool confirmed) override;
    [[nodiscard]] std::expected<core::storage::StorageWriteDone, core::session::StorageError> storage_commit(
        std::string_view path, const std::filesystem::path& staged, std::optional<std::int64_t> modified) override;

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

    using MediaCommand = std::function<std::expected<void, core::media::CommandFailure>(
        const std::string& player, core::media::Action action, std::optional<std::uint64_t> position)>;
    /// A phone's command to one of this PC's players, through what `set_media_command` gave; refused before.
    [[nodiscard]] std::expected<void, core::media::CommandFailure> media_command(
        const std::string& player, core::media::Action action, std::optional<std::uint64_t> position) override;
    /// Where phones' media commands go once the media feature runs (none: refused again).
    void set_media_command(MediaCommand command);

    using MirrorSinks = std::function<std::shared_ptr<core::session::MirrorSink>(const protocol::DeviceId& peer,
                                                                                std::uint32_t session)>;
    /// The sink of a phone's mirror stream, from the mirror windows once they run; none refuses the stream.
    [[nodiscard]] std::shared_ptr<core::session::MirrorSink> mirror_sink(const protocol::DeviceId& peer,
                                                                        std::uint32_t session) override;
    /// Where phones' mirror streams go (none: refused again).
    void set_mirror_sinks(MirrorSinks sinks);
    /// Told every text this PC's clipboard took for a phone, so that the mirror windows do not send it back.
    void set_clipboard_written(std::function<void(std::string_view)> written);
    using WebcamSinks = std::function<std::shared_ptr<core::session::WebcamSink>(const protocol::DeviceId& peer)>;
    /// The sink of a phone's webcam stream, from the webcam feature once it runs; none refuses the stream.
    [[nodiscard]] std::shared_ptr<core::session::WebcamSink> open_webcam_sink(const protocol::DeviceId& peer) override;
    /// Where phones' webcam streams go (none: refused again).
    void set_webcam_sinks(WebcamSinks sinks);
    /// Rings this PC through the sound feature; refused while it does not run.
    [[nodiscard]] std::expected<void, std::string> ring() override;
    [[nodiscard]] std::expected<void, std::string> stop_ring() override;
    /// The output's volume and mute, or this PC's sound streamed to the asking phone.
    [[nodiscard]] std::expected<void, std::string> set_pc_audio(const protocol::DeviceId& peer,
                                                              std::optional<std::uint8_t> volume,
                                                              std::optional<bool> muted) override;
    /// The phone's microphone played into the virtual microphone; none while the sound feature does not run.
    [[nodiscard]] std::shared_ptr<core::session::MicSink> open_mic_sink(const protocol::DeviceId& peer) override;
    /// The sound feature phones' sound requests go to (held weakly; none: refused again).
    void set_sound(std::weak_ptr<audio::Sound> sound);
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

    core::storage::SharedFolders m_shared;
    std::shared_ptr<remote_control::PcInput> m_input;
    std::shared_ptr<pc_mirror::PcMirror> m_pc_mirror;
    std::shared_ptr<deck::DeckStore> m_deck;
    std::mutex m_media_mutex;
    MediaCommand m_media_command;
    std::mutex m_mirror_mutex;
    MirrorSinks m_mirror_sinks;
    WebcamSinks m_webcam_sinks;  // under m_mirror_mutex
    std::function<void(std::string_view)> m_clipboard_written;  // under m_mirror_mutex
    std::weak_ptr<audio::Sound> m_sound;  // under m_media_mutex
    std::atomic<core_host::CoreHost*> m_host{nullptr};
    std::shared_ptr<clipboard::RichCopies> m_rich_copies;
    std::shared_ptr<PendingClipboardTexts> m_pending_texts;
};

/// Hands `actions` over as every part of this PC it plays.
void hand_over(const std::shared_ptr<DesktopPcActions>& actions, core::session::ActionParts& parts);

}  // namespace vellumtide::desktop
