#pragma once
// Start-up leaves freed heap behind (the interface's compilation, the fonts, the icons, the first phone's
// burst of state): once start-up settles it is handed back to the system.

#include <QObject>
#include <QTimer>

#include <chrono>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::program {

/// How long the state stays unchanged before start-up counts as settled.
inline constexpr std::chrono::seconds settle_quiet{2};
/// How long a step waits for that quiet at most: a phone that reports something every second or so would
/// otherwise keep the heap from ever being handed back.
inline constexpr std::chrono::seconds settle_longest{20};

/// Hands the free heap back, off the GUI thread, once the main window's first frame is out (or a start in the
/// tray runs its loop) and the state was quiet for `settle_quiet`; again once a phone has connected and the
/// state its connection brought was quiet as long (once only when the phone was in by then); a step whose quiet
/// does not come within `settle_longest` is taken as settled then. Each logs
/// "start-up heap handed back" with the step; after the phone's it goes. GUI thread.
class SettledHeap final : public QObject {
public:
    /// Follows `host`'s state from now on.
    static void start(core_host::CoreHost& host);

private:
    explicit SettledHeap(QObject* parent);
    static void refresh(SettledHeap& self);
    void settled();

    core_host::CoreHost* m_host = nullptr;
    QTimer m_quiet;
    QTimer m_longest;
    bool m_drawn = false;
    bool m_interface_done = false;
    bool m_phone_seen = false;
    bool m_done = false;
};

}  // namespace vellumtide::desktop::program
