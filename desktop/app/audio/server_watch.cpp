#include "audio/server_watch.hpp"

#include "audio/pulse.hpp"
#include "audio/pulse_lib.hpp"

#include <sys/inotify.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::audio {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::optional<std::string> server_socket(const char* pulse_server, const char* runtime_path, const char* xdg_runtime) {
    if (pulse_server != nullptr && *pulse_server != '\0') {
        // The first of its addresses, without the "{machine}" it may be limited to.
        std::string_view first(pulse_server);
        first = first.substr(first.find_first_not_of(" \t"));
        first = first.substr(0, first.find_first_of(" \t"));
        if (first.starts_with('{')) {
            const auto closing = first.find('}');
            if (closing == std::string_view::npos) return std::nullopt;
            first.remove_prefix(closing + 1);
        }
        if (first.starts_with("unix:")) first.remove_prefix(5);
        if (first.starts_with('/')) return std::string(first);
        return std::nullopt;
    }
    if (runtime_path != nullptr && *runtime_path == '/') return (fs::path(runtime_path) / "native").string();
    if (xdg_runtime != nullptr && *xdg_runtime == '/') return (fs::path(xdg_runtime) / "pulse" / "native").string();
    return std::nullopt;
}

struct ServerWatch::State {
    const pulse_lib::EntryPoints* pa = nullptr;
    std::function<void(bool)> running;
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    std::vector<pa_context*> dropped;  // failed connections, let go outside their own callbacks
    int inotify = -1;
    std::vector<int> watched;
    fs::path watched_folder;  // the deepest of them
    pa_io_event* io = nullptr;
    pa_time_event* timer = nullptr;
    bool timer_is_retry = false;
    std::optional<std::string> socket;
    std::optional<bool> said;
    milliseconds retry{250};
    std::atomic<std::uint64_t> wakes{0};

    ~State() {
        if (loop != nullptr) pa->threaded_mainloop_stop(loop);
        if (timer != nullptr) api->time_free(timer);
        if (io != nullptr) api->io_free(io);
        if (context != nullptr) dropped.push_back(context);
        drop();
        if (inotify >= 0) ::close(inotify);
        if (loop != nullptr) pa->threaded_mainloop_free(loop);
    }

    void drop() {
        for (auto* c : std::exchange(dropped, {})) {
            pa->context_set_state_callback(c, nullptr, nullptr);
            pa->context_disconnect(c);
            pa->context_unref(c);
        }
    }

    void say(bool now) {
        if (said == now) return;
        said = now;
        running(now);
    }

    void arm_timer(milliseconds after, bool is_retry) {
        timeval when{};
        ::gettimeofday(&when, nullptr);
        const auto usec = static_cast<long long>(when.tv_usec) + after.count() * 1000;
        when.tv_sec += static_cast<time_t>(usec / 1'000'000);
        when.tv_usec = static_cast<suseconds_t>(usec % 1'000'000);
        timer_is_retry = is_retry;
        if (timer != nullptr) {
            api->time_restart(timer, &when);
            return;
        }
        timer = api->time_new(api, &when, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            static_cast<State*>(data)->on_timer();
        }, this);
    }
    void cancel_timer() {
        if (timer != nullptr) api->time_free(std::exchange(timer, nullptr));
    }

    void connect() {
        if (context != nullptr) dropped.push_back(std::exchange(context, nullptr));
        drop();
        context = pa->context_new(api, "Vellumtide");
        if (context == nullptr) return failed();
        pa->context_set_state_callback(
            context, [](pa_context* c, void* data) { static_cast<State*>(data)->on_state(c); }, this);
        // Never a server of our own, as every other connection of the program.
        if (pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return failed();
        // A server that took the connection but does not answer counts as none until it does.
        arm_timer(server_limit(), false);
    }

    [[nodiscard]] bool connecting() const {
        return context != nullptr && PA_CONTEXT_IS_GOOD(pa->context_get_state(context));
    }

    void on_state(pa_context* from) {
        // A connection already given up may still say it ended.
        if (from != context) return;
        const auto now = pa->context_get_state(context);
        if (now == PA_CONTEXT_READY) {
            cancel_timer();
            retry = milliseconds(250);
            say(true);
        } else if (!PA_CONTEXT_IS_GOOD(now)) {
            failed();
        }
    }

    void failed() {
        if (context != nullptr) dropped.push_back(std::exchange(context, nullptr));
        cancel_timer();
        watch_folders();
        // Said once the folder is watched: a socket made from then on is seen.
        say(false);
        // A socket that is there but refused: a server between making its socket and listening on it, or one
        // that died and left it. Tried again, less often each time; a socket yet to appear is waited for.
        std::error_code ec;
        if (!socket || fs::exists(*socket, ec)) {
            arm_timer(retry, true);
            retry = std::min(retry * 2, milliseconds(10'000));
        }
    }

    void on_timer() {
        if (timer_is_retry) {
            cancel_timer();
            if (!connecting()) connect();
            return;
        }
        cancel_timer();
        say(false);
    }

    /// Watches the socket's folder, or the nearest of its parents that exists while the folder does not.
    /// A watch that stands is kept: replaced, a change between its removal and the new one would go unseen.
    void watch_folders() {
        if (!socket || inotify < 0) return;
        const auto deepest = [this] {
            std::error_code ec;
            fs::path folder = fs::path(*socket).parent_path();
            while (!folder.empty() && folder != folder.root_path() && !fs::is_directory(folder, ec))
                folder = folder.parent_path();
            return folder;
        };
        fs::path folder = deepest();
        if (!watched.empty() && folder == watched_folder) return;
        for (const int wd : std::exchange(watched, {})) ::inotify_rm_watch(inotify, wd);
        // A folder made between the look and the watch is looked for again.
        for (;;) {
            const int wd = ::inotify_add_watch(inotify, folder.c_str(),
                                               IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
            if (wd >= 0) watched.push_back(wd);
            const auto again = deepest();
            if (again == folder) break;
            folder = again;
        }
        watched_folder = folder;
    }

    void on_folder_change() {
        // Removing a watch queues an IN_IGNORED of its own: read as a change, each look would start the next.
        // Only what happened in a folder still watched counts; a watched folder that went is watched no more.
        bool changed = false;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (ssize_t got; (got = ::read(inotify, buffer.data(), buffer.size())) > 0;) {
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                const auto it = std::find(watched.begin(), watched.end(), event.wd);
                if (it == watched.end()) continue;
                changed = true;
                if ((event.mask & IN_IGNORED) != 0) watched.erase(it);
            }
        }
        if (!changed) return;
        wakes.fetch_add(1, std::memory_order_relaxed);
        if (connecting()) return;
        watch_folders();
        std::error_code ec;
        if (socket && fs::exists(*socket, ec)) {
            retry = milliseconds(250);
            connect();
        }
    }
};

std::unique_ptr<ServerWatch> ServerWatch::start(std::function<void(bool running)> running) {
    const auto& loaded = pulse_lib::load();
    if (!loaded) return nullptr;
    std::unique_ptr<ServerWatch> watch(new ServerWatch());
    watch->m_state = std::make_unique<State>();
    auto& state = *watch->m_state;
    state.pa = &*loaded;
    state.running = std::move(running);
    state.loop = state.pa->threaded_mainloop_new();
    if (state.loop == nullptr) return nullptr;
    state.api = state.pa->threaded_mainloop_get_api(state.loop);
    state.socket = server_socket(std::getenv("PULSE_SERVER"), std::getenv("PULSE_RUNTIME_PATH"),
                                 std::getenv("XDG_RUNTIME_DIR"));
    state.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.inotify >= 0) {
        state.io = state.api->io_new(state.api, state.inotify, PA_IO_EVENT_INPUT,
                                     [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
                                         static_cast<State*>(data)->on_folder_change();
                                     },
                                     &state);
    }
    if (state.pa->threaded_mainloop_start(state.loop) < 0) return nullptr;
    state.pa->threaded_mainloop_lock(state.loop);
    state.connect();
    state.pa->threaded_mainloop_unlock(state.loop);
    return watch;
}

std::uint64_t ServerWatch::folder_wakes() const { return m_state->wakes.load(std::memory_order_relaxed); }

ServerWatch::~ServerWatch() = default;

}  // namespace vellumtide::desktop::audio
