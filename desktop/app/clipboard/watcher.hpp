#pragma once
// The PC clipboard followed on this platform through Qt's clipboard (the X11 CLIPBOARD selection): while
// automatic sending is on and a connected phone takes clipboard content from the PC, a copy made by another
// program is read on the GUI thread and sent to those phones (a picture offered only as pixels is encoded off that
// thread); otherwise it is not read at all. The program's own writes (a clip from a phone, a history entry copied
// back) are never sent, and are remembered: the same content taken over by another program (a clipboard manager)
// is not sent back either. A copy equal to the one passed on before is sent once.

#include "state/app_state.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMimeData;

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::clipboard {

/// What a copy holds once read: text (with the HTML and RTF forms the copying program offered), or an image as
/// PNG bytes.
struct Content {
    enum class Kind { Text, Image };
    Kind kind = Kind::Text;
    std::string text;
    std::vector<std::uint8_t> png;
    std::optional<std::string> html = std::nullopt;
    std::optional<std::string> rtf = std::nullopt;
    bool operator==(const Content&) const = default;
};

/// The largest HTML or RTF form read from a copy; a larger one is left out and the text goes alone.
inline constexpr std::size_t max_rich_form_bytes = 524'288;

/// The outcome of reading the clipboard.
enum class ReadKind { Content, Private, Empty };

struct Read {
    ReadKind kind = ReadKind::Empty;
    Content content;
};

/// The marks by which a copying program keeps its copy (a password) out of clipboard followers.
[[nodiscard]] bool is_private(const QMimeData& data);

/// Reads clipboard data: private content first, then copied files (local paths only: empty, as files are sent
/// only on request), then a text that is not blank, then an image encoded as PNG (PNG bytes offered as they are), else
/// empty. GUI thread.
[[nodiscard]] Read read(const QMimeData& data);

/// The 64-bit FNV-1a hash of the content's kind and bytes: equal copies in a row are sent once.
[[nodiscard]] std::uint64_t fingerprint(const Content& content);

/// The phones a PC copy goes to, in the list's order: connected, and "clipboard.pc_to_phone" available.
[[nodiscard]] std::vector<protocol::DeviceId> pc_to_phone_targets(const state::AppState& state);

/// How long text the program put on the clipboard with HTML or RTF gets those formats back when another program
/// (a clipboard manager) takes the same text over as plain text.
inline constexpr std::chrono::seconds rich_copy_hold{2};

/// The text the program itself last put on the clipboard with HTML or RTF. The PC actions, which write such
/// text, hold one; the watcher is handed theirs, to put the formats back.
class RichCopies {
public:
    /// Remembers text the program itself just put on the clipboard with HTML or RTF, or forgets (neither given);
    /// blank formats count as none. Any thread.
    void remember_rich_copy(const std::string& text, const std::optional<std::string>& html,
                            const std::optional<std::string>& rtf);
    /// The formats remembered for `text` when it was put there with them less than `rich_copy_hold` ago.
    [[nodiscard]] std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> rich_copy_of(
        const std::string& text) const;
    /// Whether any text was put there with formats less than `rich_copy_hold` ago. Any thread.
    [[nodiscard]] bool fresh() const;

private:
    struct RichCopy {
        std::string text;
        std::optional<std::string> html;
        std::optional<std::string> rtf;
        std::chrono::steady_clock::time_point stored;
    };
    mutable std::mutex m_rich_mutex;
    std::optional<RichCopy> m_rich_copy;
};

/// Starts following the clipboard; `auto_send` tells whether automatic sending is on at the moment of a copy, and
/// `rich` holds what the program wrote with formats. Once per application object, which owns the watcher, on the
/// GUI thread after it exists; a second call does nothing.
void start_watcher(core_host::CoreHost& host, std::shared_ptr<const RichCopies> rich, std::function<bool()> auto_send);

/// The clipboard history's recording switch as the program sets it. The program's start-up makes one and hands
/// it to what switches the history (`history_switch_part`); switches made through it in quick succession run as
/// tasks in any order, each applying the latest wish, one at a time, so the store ends on the last value asked
/// for. Any thread.
class HistorySwitch {
public:
    /// Recording into the clipboard history switched on or off, at start-up and on every change of the setting:
    /// the history's own switch (kept in its sealed file) takes the value on `host`'s runtime, before the next
    /// clip; then "clipboard history switched" is logged and the interface lists the history again.
    void set(core_host::CoreHost& host, bool on);

private:
    struct State {
        std::atomic<bool> wanted{true};
        std::mutex applying;
    };
    /// Shared with the tasks, which may run after the switch is gone.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

/// The name the program's history switch is handed to the QML engine under (`qt::give_part`).
inline constexpr const char* history_switch_part = "vellumtide.clipboard_history_switch";

/// Sends what the PC clipboard holds now (text or an image, never private content or files) to `device`; a
/// refusal is logged, as for the automatic send. GUI thread; the sending runs on the core's runtime.
void send_current_to(core_host::CoreHost& host, const protocol::DeviceId& device);

}  // namespace vellumtide::desktop::clipboard
