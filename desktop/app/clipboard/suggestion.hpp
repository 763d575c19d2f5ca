#pragma once
// The action offered for a clip received from a phone: open a link, show an address in a maps app (else the web
// map search), ask the calls page to dial a number, search a tracking number, or write an e-mail. The pending
// suggestion is the one the clipboard notice offered last; running it leaves it pending, so a second click runs
// it again. Nothing here is dialled or sent without the user: a number only fills the calls page.

#include "clipboard/suggestion_notices.hpp"

#include "vellumtide/windows/registry.hpp"
#include "vellumtide/windows/toast.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vellumtide::desktop::clip_suggestion {

/// The maps protocols tried for an address, in order.
inline constexpr std::string_view maps_protocols[] = {"bingmaps", "ms-maps"};

/// Why a suggestion's action did not happen; the words are for the log (the clip's own text never is).
struct SuggestionError {
    enum class Kind {
        Empty,      // the address or e-mail address is blank
        Unknown,    // a suggestion of a kind this program doesn't know
        NotOpened,  // the desktop's opener failed
    };
    Kind kind = Kind::NotOpened;
    std::string message;
    bool operator==(const SuggestionError&) const = default;
};

/// What an action reaches outside the program.
struct Shell {
    /// Opens an address with the desktop's opener; `NotOpened` with the failure's text.
    std::function<std::expected<void, SuggestionError>(const std::string& target)> open;
    /// Whether a URL protocol has a handler registered.
    std::function<bool(std::string_view protocol)> protocol_registered;
    /// Shows the calls page of that phone with the number ready.
    std::function<void(const protocol::DeviceId& device, std::string number)> dial;
};

/// Runs the suggestion's action: `Empty`, "empty address" or "empty email address", or the opener's failure.
[[nodiscard]] std::expected<void, SuggestionError> run(const reactions::ClipSuggestion& suggestion, const Shell& shell);

/// Whether `protocol` is registered as a URL protocol in the registry (the per-user classes first, then the
/// machine's), or has a user's choice of a handler whose class exists. A name holding a backslash never is.
[[nodiscard]] bool protocol_registered(const platform::windows::Registry& registry, std::string_view protocol);

/// The shell of this desktop: "xdg-open" on PATH and the user's registry; `dial` is the caller's.
[[nodiscard]] Shell desktop_shell(std::function<void(const protocol::DeviceId&, std::string)> dial);

/// The name the program's `Actions` are handed to the QML engine under (`qt::give_part`).
inline constexpr const char* qml_part = "vellumtide.clip_suggestion";

/// What runs and drops the pending suggestion: where it lives (the clipboard notice's stage, which this does not
/// keep alive), the toasts its notice went to (which outlive this) and the shell its action runs in. The
/// program's start-up makes one and hands it to the toast's action and the preferences. Any thread.
class Actions {
public:
    Actions(std::shared_ptr<clipboard::ClipboardSuggestions> stage, platform::windows::Toasts* toasts, Shell shell)
        : m_stage(std::move(stage)), m_toasts(toasts), m_shell(std::move(shell)) {}

    /// Runs the pending suggestion once more, after taking its system toast away; nothing when there is none.
    /// A failure is a debug line "clipboard suggestion action failed"; the user sees nothing.
    void run_pending() const;
    /// Suggestions switched on or off; off drops the pending one and takes the clipboard toasts away.
    void set_suggest_actions(bool on) const;

private:
    std::weak_ptr<clipboard::ClipboardSuggestions> m_stage;
    platform::windows::Toasts* m_toasts = nullptr;
    Shell m_shell;
};

}  // namespace vellumtide::desktop::clip_suggestion
