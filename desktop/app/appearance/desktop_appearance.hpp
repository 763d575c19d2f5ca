#pragma once
// The desktop's own appearance as Linux publishes it: light or dark and animations from the XDG desktop portal's
// Settings on the session bus, the power saver from the power-profiles daemon on the system bus. Read on a thread
// of its own, at start, on request, and again on each change signal or when a service comes or goes.

#include "qt/worker_thread.hpp"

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
    bool operator==(const DesktopAppearance&) const = default;
};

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
