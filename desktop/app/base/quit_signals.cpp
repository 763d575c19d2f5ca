#include "base/quit_signals.hpp"

#include "base/logging.hpp"
#include "base/threads.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vellumtide::desktop::quit_signals {
namespace {

using Clock = std::chrono::steady_clock;
using logging::Level;

constexpr std::string_view log_target = "vellumtide_desktop::quit";
constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};
/// What `quit_began` writes to make the reader look at the bound again; no signal has the number 0.
constexpr unsigned char wake_byte = 0;

// Set once before the handlers exist and never changed after, so the handler reads them without a lock.
int g_read_end = -1;
int g_write_end = -1;

void on_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds signals the reader has yet to take: one more adds nothing.
    (void)!::write(g_write_end, &byte, 1);
    errno = saved;
}

// One per process, as the signals' handlers are: what the reading thread and the program share.
struct State {
    std::mutex mutex;
    bool reading = false;
    std::function<void()> quit;
    std::function<void()> cut_short;
    bool signalled = false;
    bool quit_ran = false;
    bool began = false;
    std::optional<Clock::time_point> deadline;
    std::string step;

    /// The bound moves only nearer.
    void bound_at(Clock::time_point when) {
        if (!deadline || when < *deadline) deadline = when;
    }
};

State& state() {
    static State s;
    return s;
}

std::string signal_name(int number) {
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return std::to_string(number);
    }
}

/// What a quit cut short still does and says: the program's own last step and the quit's step it was held in.
struct Ending {
    std::function<void()> last;
    std::string step;
};

/// Ends the process where it stands: what still waits is given up, the log keeps why and where the quit was held.
[[noreturn]] void end_now(std::string_view message, int code, std::optional<logging::Field> field,
                          const Ending& ending) {
    // An end without a field comes before any quit began, so before any step was named.
    if (!field) logging::log(log_target, Level::Warn, message);
    else if (ending.step.empty()) logging::log(log_target, Level::Warn, message, {*field});
    else logging::log(log_target, Level::Warn, message, {*field, {"step", ending.step}});
    if (ending.last) ending.last();
    logging::flush();
    std::_Exit(code);
}

Ending ending() {
    std::lock_guard lock(state().mutex);
    return {state().cut_short, state().step};
}

void signalled(int number) {
    std::function<void()> quit;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.signalled)
            end_now("a second signal while quitting; ending now", 128 + number,
                    logging::Field{"signal", signal_name(number)}, Ending{s.cut_short, s.step});
        s.signalled = true;
        s.bound_at(Clock::now() + quit_bound);
        if (s.quit) {
            quit = s.quit;
            s.quit_ran = true;
        }
    }
    logging::log(log_target, Level::Info, "quitting on a signal", {{"signal", signal_name(number)}});
    if (quit) quit();
}

void read_signals() {
    auto& s = state();
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(s.mutex);
            if (s.deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*s.deadline - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, INT_MAX));
            }
        }
        pollfd readable{g_read_end, POLLIN, 0};
        const int ready = ::poll(&readable, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            logging::log(log_target, Level::Warn, "can't wait for signals any more",
                         {{"error", std::error_code(errno, std::generic_category()).message()}});
            return;
        }
        if (ready == 0)
            end_now("the quit took too long; ending now", 1,
                    logging::Field{"seconds", std::to_string(quit_bound.count())}, ending());
        std::array<unsigned char, 16> bytes{};
        const ssize_t got = ::read(g_read_end, bytes.data(), bytes.size());
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i)
            if (bytes[static_cast<std::size_t>(i)] != wake_byte) signalled(bytes[static_cast<std::size_t>(i)]);
    }
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code start() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return last_error();
    g_read_end = ends[0];
    g_write_end = ends[1];
    if (auto started = threads::spawn_named("quit-signals", read_signals); !started) {
        ::close(ends[0]);
        ::close(ends[1]);
        g_read_end = g_write_end = -1;
        return started.error();
    }
    {
        std::lock_guard lock(state().mutex);
        state().reading = true;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    // Any thread may take the signal: what it was doing goes on as if nothing had come.
    action.sa_flags = SA_RESTART;
    sigset_t unblocked;
    ::sigemptyset(&unblocked);
    for (const int number : handled) {
        if (::sigaction(number, &action, nullptr) != 0) return last_error();
        ::sigaddset(&unblocked, number);
    }
    // A starter that blocked them would leave the program deaf to them; threads made later take this mask.
    (void)::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    return {};
}

}  // namespace

std::error_code install() {
    static std::once_flag once;
    static std::error_code result;
    std::call_once(once, [] { result = start(); });
    return result;
}

void on_quit(std::function<void()> quit) {
    std::function<void()> now;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.quit = std::move(quit);
        if (s.signalled && !s.quit_ran && s.quit) {
            now = s.quit;
            s.quit_ran = true;
        }
    }
    if (now) now();
}

void on_cut_short(std::function<void()> last) {
    std::lock_guard lock(state().mutex);
    state().cut_short = std::move(last);
}

void quit_step(std::string_view step) {
    std::lock_guard lock(state().mutex);
    state().step = step;
}

void quit_began() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.began = true;
        if (!s.reading) return;
        s.bound_at(Clock::now() + quit_bound);
    }
    const unsigned char wake = wake_byte;
    (void)!::write(g_write_end, &wake, 1);
}

void end_unplanned_exits() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Handlers run before the destructors of the statics made before them: registered this late, before those
        // of nearly every static the threads use.
        (void)std::atexit([] {
            bool began = false;
            {
                std::lock_guard lock(state().mutex);
                began = state().began;
            }
            if (!began) end_now("ended from inside the event loop, without a quit; ending now", 1, std::nullopt,
                                    ending());
        });
    });
}

}  // namespace vellumtide::desktop::quit_signals
