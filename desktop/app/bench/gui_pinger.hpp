#pragma once
// What a flood costs the running program, as the flood benchmarks measure it: the window pinged
// (_NET_WM_PING, which Qt answers on its GUI thread) every 20 ms from an X connection of its own, each round
// trip being the GUI thread's latency, and the program's resident memory.

#include "process_status.hpp"
#include "program.hpp"
// Qt's headers before Xlib's, whose macros they would trip over.
#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellumtide::desktop::bench {

using namespace std::chrono_literals;

inline constexpr auto ping_every = 20ms;
inline constexpr auto ping_limit = 30s;

/// The resident memory of process `pid`, in MB.
inline double rss_mb(pid_t pid) { return static_cast<double>(status_kib(pid, "VmRSS")) / 1024.0; }

/// Pings the window from a connection of its own until stopped; every round trip is kept, with the highest
/// resident memory seen between pings.
class GuiPinger {
public:
    GuiPinger(const std::string& display, Window window, pid_t pid) : m_pid(pid) {
        m_x = XOpenDisplay(display.c_str());
        if (m_x == nullptr) return;
        m_window = window;
        m_protocols = XInternAtom(m_x, "WM_PROTOCOLS", False);
        m_ping = XInternAtom(m_x, "_NET_WM_PING", False);
        // Qt sends the answer to the root window.
        XSelectInput(m_x, DefaultRootWindow(m_x), StructureNotifyMask);
        XSync(m_x, False);
        m_thread = std::thread([this] { run(); });
    }
    GuiPinger(const GuiPinger&) = delete;
    GuiPinger& operator=(const GuiPinger&) = delete;
    ~GuiPinger() {
        stop();
        if (m_x != nullptr) XCloseDisplay(m_x);
    }
    [[nodiscard]] bool started() const { return m_x != nullptr; }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void record(bool on) { m_recording = on; }
    [[nodiscard]] std::vector<double> samples() {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    [[nodiscard]] double peak_mb() const { return m_peak_mb.load(); }

private:
    std::optional<double> ping_once(long stamp) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = m_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(m_ping);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = static_cast<long>(m_window);
        const auto sent = std::chrono::steady_clock::now();
        XSendEvent(m_x, m_window, False, NoEventMask, &event);
        XFlush(m_x);
        const auto deadline = sent + ping_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(m_x) > 0) {
                XEvent answer;
                XNextEvent(m_x, &answer);
                if (answer.type == ClientMessage && answer.xclient.message_type == m_protocols &&
                    static_cast<Atom>(answer.xclient.data.l[0]) == m_ping && answer.xclient.data.l[1] == stamp)
                    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
            }
            pollfd fd{ConnectionNumber(m_x), POLLIN, 0};
            (void)::poll(&fd, 1, 50);
        }
        return std::nullopt;
    }
    void run() {
        long stamp = 1000;
        while (!m_stop) {
            const auto took = ping_once(++stamp);
            if (m_recording) {
                m_peak_mb = std::max(m_peak_mb.load(), rss_mb(m_pid));
                std::lock_guard lock(m_mutex);
                m_samples.push_back(took.value_or(std::chrono::duration<double, std::milli>(ping_limit).count()));
            }
            std::this_thread::sleep_for(ping_every);
        }
    }

    Display* m_x = nullptr;
    Window m_window = 0;
    Atom m_protocols = 0;
    Atom m_ping = 0;
    pid_t m_pid = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_recording{false};
    std::atomic<double> m_peak_mb{0};
    std::mutex m_mutex;
    std::vector<double> m_samples;
    std::thread m_thread;
};

/// The value below which a share `p` of `values` lies.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace vellumtide::desktop::bench
