#pragma once
// The window the user worked in before this program came forward, kept so a picture from the phone can be
// pasted back into it. Sampling asks the session's windows (the X11 reader, hotkeys/x11_windows.hpp, where an
// X display is) for the window in front, else the first eligible one in stacking order; without a reader the
// target is only what was remembered.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::desktop::win::foreground {

struct Target {
    std::uint64_t window = 0;
    std::string title;
    bool operator==(const Target&) const = default;
};

/// A window that may be remembered: another program's, shown, taking the focus, titled, not the desktop's own.
struct Candidate {
    Target target;
    /// It stays above other windows.
    bool topmost = false;
};

/// How the session's windows are read; each call may block on the display briefly. Any thread.
class WindowReader {
public:
    virtual ~WindowReader() = default;
    /// The window that has the focus, when it is a candidate.
    [[nodiscard]] virtual std::optional<Candidate> front() = 0;
    /// The first candidate in stacking order from the top, within the first 256 windows.
    [[nodiscard]] virtual std::optional<Candidate> first_stacked() = 0;
    /// Whether `window` still exists and is shown.
    [[nodiscard]] virtual bool shown(std::uint64_t window) = 0;
    /// Its title now, trimmed; empty when it has none or is gone.
    [[nodiscard]] virtual std::string title(std::uint64_t window) = 0;
    /// A descriptor that turns readable when the window in front may have changed, for the owner to watch in
    /// place of looking on a timer; -1 when the reader gives none.
    [[nodiscard]] virtual int change_fd() { return -1; }
    /// Reads what made `change_fd` readable: whether the window in front may have changed.
    [[nodiscard]] virtual bool take_changes() { return true; }
};

/// The window the user came from, as the session's windows were last sampled. The program's entry makes one: the
/// tray gives it its reader and samples it, the phone camera's requests and pastes read it.
class Foreground {
public:
    /// The reader sampling uses from now on (none: only what was remembered counts). Any thread.
    void set_reader(std::shared_ptr<WindowReader> reader);
    /// Records the window that had the focus (none: forget it). Any thread.
    void remember(std::optional<Target> target);
    /// One look at the windows: the window in front when it is a candidate; else the first stacked candidate,
    /// unless a remembered window is still shown and that candidate is not topmost. Any thread.
    void sample();
    /// Samples, then the remembered window with its current title (the remembered one when it has none now);
    /// none when nothing is remembered or the window is gone or hidden. Any thread.
    [[nodiscard]] std::optional<Target> remembered_target();

private:
    [[nodiscard]] std::shared_ptr<WindowReader> reader() const;

    mutable std::mutex m_reader_mutex;
    std::shared_ptr<WindowReader> m_current_reader;
    std::mutex m_target_mutex;
    std::optional<Target> m_remembered;
};

/// The name the program's `Foreground` is handed to the engine under.
inline constexpr const char* qml_part = "vellumtide.foreground";

}  // namespace vellumtide::desktop::win::foreground
