#pragma once
// The desktop's own appearance as Linux publishes it: light or dark and animations from the XDG desktop portal's
// Settings on the session bus, the power saver from the power-profiles daemon on the system bus. Read on a thread
// of its own, at start, on request, and again on each change signal or when a service comes or goes.

#include "qt/worker_thread.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QVariant;

namespace vellumtide::desktop::appearance {

/// What the desktop said; none for a value no service on this PC answers.
struct DesktopAppearance {
    std::optional<bool> dark;
    std::optional<bool> reduce_motion;
    std::optional<bool> power_saver;
    /// The desktop's accent colour, 0xRRGGBB: the wallpaper colours' seed when the wallpaper gives none.
    std::optional<std::uint32_t> accent;
    bool operator==(const DesktopAppearance&) const = default;
};

/// The portal's `accent-color` ((ddd), each 0 to 1) as 0xRRGGBB; none for another type or a value out of range,
/// which the portal sends for no accent.
[[nodiscard]] std::optional<std::uint32_t> accent_of_color(const QVariant& value);

/// The registry stand-in's dark app mode, animations and battery saver; all off without a registry.
[[nodiscard]] DesktopAppearance stand_in_appearance();

/// What a window shows of the system's appearance.
struct ShownAppearance {
    bool dark = false;
    bool reduce_motion = false;
    bool power_saver = false;
};
/// The desktop's value where it gave one, else the stand-in's, else off: the one rule every window follows.
[[nodiscard]] ShownAppearance shown_appearance(const DesktopAppearance& desktop, const DesktopAppearance& stand_in);

/// The portal's `color-scheme` as dark or not (1 prefers dark; 0, no preference, and 2 are light); none for a
/// value that is not a number.
[[nodiscard]] std::optional<bool> dark_of_color_scheme(const QVariant& value);

class DesktopAppearanceWatcher {
public:
    /// Called on the watcher's thread with everything known after each change.
    using Changed = std::function<void(const DesktopAppearance&)>;

    /// Starts the thread, connects to the buses the environment names and reads once.
    [[nodiscard]] static std::unique_ptr<DesktopAppearanceWatcher> start(Changed changed);
    ~DesktopAppearanceWatcher();
    DesktopAppearanceWatcher(const DesktopAppearanceWatcher&) = delete;
    DesktopAppearanceWatcher& operator=(const DesktopAppearanceWatcher&) = delete;

    /// Reads everything again; any thread.
    void refresh();

    class Worker;

private:
    DesktopAppearanceWatcher() = default;
    qt::WorkerThread<Worker> m_thread;
};

}  // namespace vellumtide::desktop::appearance
