/*
 * Keeps at most one running session in a slot and does its work on a separate thread, with two
 * shared flags as the only way to reach that thread. Starting a session empties the slot, fills it
 * again and launches the thread, which opens the stream, agrees on codecs and captures until its
 * stop flag is set or the sharing ends by itself. Stopping takes the record out of the slot and
 * sets the flag without waiting, so the thread is joined later, by the next start or at shutdown.
 * The slot and the thread lists have a mutex each, and the two are never held together.
 */
#include "mirroring/pc_mirror.hpp"

#include "clipboard/focus.hpp"
#include "core_host.hpp"
#include "logging.hpp"
#include "pc_presence.hpp"
#include "pc_screen/share.hpp"

#include "vellumtide/core/mirror/stream_task.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/commands.hpp"
#include "vellumtide/core/node/requests/mirroring.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vellumtide::desktop::pc_mirror {
namespace {

namespace asio = boost::asio;
using logging::Level;
using namespace std::chrono_literals;

constexpr std::string_view log_target = "vellumtide_desktop::pc_mirror::imp";

using Flag = std::shared_ptr<std::atomic<bool>>;

// Copies of a record share the same two flags, so a flag set through the slot is seen by the
// session thread. The stop flag's address also identifies the session: clear_session and the
// thread lists compare it, which tells two sessions of the same phone apart.
struct Record {
    Flag stop;
    Flag keyframe;
    protocol::DeviceId device;
    bool window = false;
};

// The slot is only read or replaced under its mutex; the session thread never holds it while it works.
std::mutex share_mutex;
std::optional<Record> share_state;

// Threads of ended and running sessions, joined as they finish and at the end: a process that never called
// `shutdown` (a test's, say) still ends with every session thread stopped and joined.
struct Threads {
    std::vector<std::pair<Flag, std::thread>> running;
    std::vector<Flag> finished;
    ~Threads() {
        for (auto& [flag, thread] : running) {
            flag->store(true);
            if (thread.joinable()) thread.join();
        }
    }
};
// Declared before the threads so that it is destroyed after them: a session joined by the
// destructor still locks it to list itself as finished.
std::mutex threads_mutex;
Threads threads_of_sessions;
auto& threads = threads_of_sessions.running;
auto& finished = threads_of_sessions.finished;

// Call it without share_mutex: a listener that asks for viewer() would lock that mutex a second
// time.
void announce() {
    if (auto* host = core_host::try_get()) {
        host->notify(state::mask_pc_sharing);
        core_host::refresh_capabilities(*host);
    }
}

// Empties the slot only while it still holds the session with this flag. If session A was replaced
// by B, A's late end finds B's flag here and returns, so B stays in place and nothing is announced
// twice.
void clear_session(const Flag& stop) {
    {
        std::lock_guard lock(share_mutex);
        if (!share_state || share_state->stop != stop) return;
        share_state.reset();
    }
    announce();
}

/// Whatever pointer buttons the viewing phone left pressed go up with the session.
void release_pressed() {
    if (auto* host = core_host::try_get()) {
        if (auto node = host->try_node()) {
            if (auto actions = node->pc_actions()) actions->remote_input_stopped(protocol::DeviceId{});
        }
    }
}

// Takes the running record out, or none when the slot is empty or belongs to a phone other than
// `only`. Taking and emptying happen under one lock, so of two concurrent stops just one gets the
// record and goes on to end it.
std::optional<Record> take_record(const std::optional<protocol::DeviceId>& only) {
    std::lock_guard lock(share_mutex);
    if (!share_state || (only && share_state->device != *only)) return std::nullopt;
    return std::exchange(share_state, std::nullopt);
}

// Only signals the session and returns; the thread sees the flag in its own time. The record must
// already be out of the slot.
void end_taken(Record& taken) {
    taken.stop->store(true);
    release_pressed();
    (void)flow::take_focused_device();
}

// Flattens the fields into the message: "started" with peer=ab and fps=30 becomes "started peer=ab
// fps=30".
std::string with_fields(std::string text, const std::vector<std::pair<std::string, std::string>>& fields) {
    for (const auto& [name, value] : fields) text += " " + name + "=" + value;
    return text;
}

/// Opens the phone's stream on the core runtime and starts the task that writes it; none when it can't.
std::shared_ptr<core::mirror::MirrorStream> open_stream(core_host::CoreHost& host,
                                                        std::shared_ptr<core::node::Node> node,
                                                        const protocol::DeviceId& device) {
    auto opened = std::make_shared<std::promise<std::shared_ptr<core::mirror::MirrorStream>>>();
    auto result = opened->get_future();
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame while captures would die with the temporary lambda at its
    // first suspension.
    host.spawn([](std::shared_ptr<core::node::Node> node, protocol::DeviceId device,
                  std::shared_ptr<std::promise<std::shared_ptr<core::mirror::MirrorStream>>> opened)
                   -> asio::awaitable<void> {
        auto opening = core::node::requests::open_pc_mirror_stream(node, device);
        auto pair = co_await std::move(opening);
        if (!pair) {
            opened->set_value(nullptr);
            co_return;
        }
        auto stream = std::make_shared<core::mirror::MirrorStream>(false, false);
        // Handed over before run_stream is awaited, since the session needs the stream in order to
        // fill it while that task is writing it out.
        opened->set_value(stream);
        co_await core::mirror::run_stream(*pair->send, *pair->recv, stream, platform::runtime::steady_clock());
    }(std::move(node), device, opened));
    // A runtime that goes away drops the task unrun; its promise breaks and that is a failure too.
    try {
        return result.get();
    } catch (const std::future_error&) {
        return nullptr;
    }
}

// The body of the session thread. An early return must call clear_session first, or the slot would
// go on naming a viewer that no longer has a session.
void run_session(protocol::DeviceId device, pc_screen::ShareOptions options, Flag stop, Flag keyframe) {
    auto* host = core_host::try_get();
    auto node = host != nullptr ? host->try_node() : nullptr;
    if (!node) {
        clear_session(stop);
        return;
    }
    const auto peer = device.short_form();
    auto stream = open_stream(*host, node, device);
    if (!stream) {
        logging::log(log_target, Level::Warn, "couldn't open PC mirror stream to phone", {{"peer", peer}});
        clear_session(stop);
        return;
    }
    std::this_thread::sleep_for(120ms);
    auto codecs = core::node::requests::pc_mirror_codecs(*node, device);
    // A phone whose codecs aren't known is offered h264 alone.
    options.codecs = codecs ? *codecs : std::vector<std::string>{"h264"};
    node.reset();  // the session holds no node of its own: a quit is not held up by it
    // Clamped before the log line and the capture, so the logged rate and bitrate are the ones
    // used, not the ones the phone asked for.
    options = pc_screen::clamp_share_options(std::move(options));
    logging::log(log_target, Level::Info, "sharing this PC's screen",
                 {{"peer", peer}, {"fps", std::to_string(options.fps)}, {"bitrate", std::to_string(options.bitrate)}});
    auto capture = pc_screen::X11Capture::open();
    // A failed capture doesn't return early: it falls through to the common end below, which
    // closes the stream and frees the slot.
    if (!capture) {
        logging::log(log_target, Level::Warn, "can't capture this PC's screen", {{"error", capture.error()}});
    } else {
        const pc_screen::ShareLog log = [&peer](bool warning, std::string text,
                                                std::vector<std::pair<std::string, std::string>> fields) {
            // The peer goes in first, so it leads the fields in each line this sharing logs.
            fields.insert(fields.begin(), {"peer", peer});
            logging::log(log_target, warning ? Level::Warn : Level::Info, with_fields(std::move(text), fields));
        };
        (void)pc_screen::run_share(**capture, *stream, options, {*stop, *keyframe}, log);
    }
    logging::log(log_target, Level::Info, "stopped sharing this PC's screen", {{"peer", peer}});
    (void)flow::take_focused_device();
    stream->close();
    clear_session(stop);
}

// Joins the threads of sessions that have ended. A thread lists its flag as its last step, so a
// join here waits for little more than its exit, and it is done after the lock is released.
void prune_threads() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(threads_mutex);
        for (auto it = threads.begin(); it != threads.end();) {
            if (std::find(finished.begin(), finished.end(), it->first) != finished.end()) {
                // The flag leaves both lists together, so neither grows with the number of
                // sessions run.
                std::erase(finished, it->first);
                done.push_back(std::move(it->second));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& thread : done) thread.join();
}

}  // namespace

void start_session(const state::PcMirrorPrompt& request) { start_session(request.device, request.options); }

void start_session(const protocol::DeviceId& device, const protocol::MirrorStart& options,
                   std::optional<std::uint32_t> window) {
    // Passing the phone as the exception means its own earlier session is replaced without
    // revoking its permission or telling it to stop, while another phone's session gets both.
    stop(device);
    prune_threads();
    Record record{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false), device,
                  window.has_value()};
    {
        std::lock_guard lock(share_mutex);
        // The slot is filled before the thread exists, so a session that fails at once finds its
        // own record to clear.
        share_state = record;
    }
    announce();
    pc_screen::ShareOptions share;
    share.max_size = options.max_size;
    share.fps = options.fps;
    share.bitrate = options.bitrate;
    share.window = window;
    try {
        std::thread thread([device, share, stop = record.stop, keyframe = record.keyframe] {
            pthread_setname_np(pthread_self(), "vt-pc-mirror");
            run_session(device, share, stop, keyframe);
            // The thread may get here before the code below has added it to the running list. That
            // order is fine: the flag waits in `finished` until a later prune finds the matching
            // entry.
            std::lock_guard lock(threads_mutex);
            finished.push_back(stop);
        });
        std::lock_guard lock(threads_mutex);
        threads.emplace_back(record.stop, std::move(thread));
    } catch (const std::system_error& error) {
        logging::log(log_target, Level::Warn, "can't start sharing this PC's screen", {{"error", error.what()}});
        // No thread will run to free the slot, so it is given back here and the change announced.
        clear_session(record.stop);
    }
}

void stop(std::optional<protocol::DeviceId> except) {
    auto taken = take_record(std::nullopt);
    if (!taken) return;
    end_taken(*taken);
    auto* host = core_host::try_get();
    auto node = host != nullptr ? host->try_node() : nullptr;
    // By now the session is ended locally, so without a node only the message to the phone is left
    // out. With A viewing, stop(A) skips this block, while stop(B) or stop() withdraws A's
    // permission and tells it.
    if (node && (!except || *except != taken->device)) {
        core::node::requests::allow_pc_mirror(*node, taken->device, false);
        host->spawn(core::node::requests::stop_mirroring(node, taken->device, 0));
    }
    announce();
}

void stop_for_device(const protocol::DeviceId& device) {
    auto taken = take_record(device);
    if (!taken) return;
    end_taken(*taken);
    announce();
}

std::optional<protocol::DeviceId> viewer() {
    std::lock_guard lock(share_mutex);
    if (!share_state) return std::nullopt;
    return share_state->device;
}

// Sets the flag under the slot's lock, so the request reaches the session that is current at that
// moment.
void request_key_frame(const protocol::DeviceId& device) {
    std::lock_guard lock(share_mutex);
    if (share_state && share_state->device == device) share_state->keyframe->store(true);
}

bool views_whole_screen(const protocol::DeviceId& device) {
    std::lock_guard lock(share_mutex);
    return share_state && share_state->device == device && !share_state->window;
}

void shutdown() {
    // Unlike stop, this neither announces the change nor tells the phone.
    if (auto taken = take_record(std::nullopt)) taken->stop->store(true);
    std::vector<std::pair<Flag, std::thread>> all;
    {
        std::lock_guard lock(threads_mutex);
        // Moved out so that the joins below run without the lock: an ending session needs
        // threads_mutex to list itself, and joining it with the mutex held would deadlock.
        all = std::move(threads);
        finished.clear();
    }
    for (auto& [flag, thread] : all) {
        // Set for every thread, which also covers sessions replaced earlier that have not ended
        // yet.
        flag->store(true);
        thread.join();
    }
}

}  // namespace vellumtide::desktop::pc_mirror
