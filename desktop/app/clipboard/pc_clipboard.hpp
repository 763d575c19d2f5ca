#pragma once
// The clipboard feature as the part that puts phones' texts and pictures on this PC's clipboard.

#include "vellumtide/core/session/clipboard_writer.hpp"

#include "base/pc_action_error.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::clipboard {

class RichCopies;

/// How long a phone's clipboard write waits for the GUI thread before it is refused.
inline constexpr std::chrono::seconds clipboard_write_limit{5};

/// Phones' texts waiting for the GUI thread to put them on the clipboard (pc_clipboard.cpp).
struct PendingClipboardTexts;
[[nodiscard]] std::shared_ptr<PendingClipboardTexts> make_pending_clipboard_texts();

class PcClipboard final : public core::session::ClipboardWriter {
public:
    /// Writes on the GUI thread of `host`'s window.
    explicit PcClipboard(core_host::CoreHost& host);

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
    /// Told every text this PC's clipboard took for a phone, so that the mirror windows do not send it back.
    void set_clipboard_written(std::function<void(std::string_view)> written);
    /// The text this object last wrote to the clipboard with formats, for the clipboard watcher.
    [[nodiscard]] const std::shared_ptr<RichCopies>& rich_copies() const { return m_rich_copies; }

private:
    // The work behind the clipboard writes, with the kind of a refusal; the overrides give the phone its words.
    [[nodiscard]] PcActionResult<void> clipboard_image(std::string_view mime, std::span<const std::uint8_t> bytes);
    [[nodiscard]] PcActionResult<void> clipboard_text(std::string text, std::optional<std::string> html,
                                                      std::optional<std::string> rtf);

    core_host::CoreHost* m_host;
    std::mutex m_mirror_mutex;
    std::function<void(std::string_view)> m_clipboard_written;  // under m_mirror_mutex
    std::shared_ptr<RichCopies> m_rich_copies;
    std::shared_ptr<PendingClipboardTexts> m_pending_texts;
};

}  // namespace vellumtide::desktop::clipboard
