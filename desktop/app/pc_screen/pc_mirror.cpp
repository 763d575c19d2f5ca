/*
 * Streams this PC's screen, one window or a player's video to a phone, with one slot for the
 * current session. Starting a session ends the one before, fills the slot and launches a thread
 * that opens the stream, captures until told to stop and then undoes what it changed. The slot and
 * its thread share two atomic flags, one to stop and one to request a key frame, and the stop
 * flag's pointer also serves as the session's identity. A stopped session may still be winding
 * down while the next one runs, so cleanup checks that identity, or a generation number for the
 * sound, before touching shared state. Threads are joined at a later start, at shutdown or on
 * destruction.
 */
#include "pc_screen/pc_mirror.hpp"

#include "clipboard/focus.hpp"
#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"
#include "base/logging.hpp"
#include "base/threads.hpp"
#include "presence/pc_presence.hpp"
#include "pc_screen/follow.hpp"
#include "pc_screen/share.hpp"

#include "vellumtide/core/mirror/stream_task.hpp"
#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/pc_screen/client.hpp"
#include "vellumtide/runtime/clock.hpp"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vellumtide::desktop::pc_mirror {
namespace {

namespace asio = boost::asio;
using logging::Level;
using namespace std::chrono_literals;

constexpr std::string_view log_target = "vellumtide_desktop::pc_mirror::imp";

using Flag = std::shared_ptr<std::atomic<bool>>;

struct Record {
    // Compared by pointer to tell sessions apart, so each session needs a flag of its own.
    Flag stop;
    Flag keyframe;
    protocol::DeviceId device;
    bool window = false;
    bool player = false;
    // The host the session was started over; it outlives every session.
    core_host::CoreHost* host = nullptr;
    // The slots' focus, emptied as the session ends; none: nothing to empty.
    std::shared_ptr<flow::ClipboardFocus> focus;
};

struct SavedRoute {
    PlayerServices::AudioRoute before;
    // True only if a session really switched the mute on; speakers the user had muted already stay
    // muted afterwards.
    bool muted_by_session = false;
};

}  // namespace

struct PcMirror::Slots {
    // Set when made, then only read.
    std::shared_ptr<flow::ClipboardFocus> focus;

    std::mutex services_mutex;
    // Replaced as a whole and handed out as a shared pointer, so a running session keeps the set
    // it started with.
    std::shared_ptr<const PlayerServices> player_services;

    // This PC's sound as it was before the first of a run of player sessions took it over; the newest session
    // gives it back. The generation tells a session whether a newer one has taken over since.
    std::atomic<std::uint64_t> route_generation{0};
    std::mutex route_mutex;
    std::optional<SavedRoute> saved_route;

    // The slot is only read or replaced under its mutex; the session thread never holds it while it works.
    mutable std::mutex share_mutex;
    std::optional<Record> share_state;

    // Threads of ended and running sessions, joined as they finish and at the end.
    std::mutex threads_mutex;
    // Each thread is paired with its session's stop flag, by which `finished` names the threads
    // that are about to return.
    std::vector<std::pair<Flag, std::thread>> threads;
    std::vector<Flag> finished;

    // The threads use these slots by reference, so they must end before the members go. The join
    // runs without `threads_mutex`, because each session locks it at its end to report that it is
    // done.
    ~Slots() {
        for (auto& [flag, thread] : threads) {
            flag->store(true);
            if (thread.joinable()) thread.join();
        }
    }
};

namespace {

using Slots = PcMirror::Slots;

std::shared_ptr<const PlayerServices> services(Slots& slots) {
    std::lock_guard lock(slots.services_mutex);
    return slots.player_services;
}

/// Sends this PC's sound to the watching phone, muting the speakers when the switch says so; the generation
/// this session took the route at.
std::uint64_t take_audio_route(Slots& slots, const PlayerServices& with, const protocol::DeviceId& device) {
    // Say session A takes generation 1 and B then takes 2: A's restore sees 2 and leaves the sound
    // alone, and B's restore brings back what A had saved.
    const auto generation = ++slots.route_generation;
    {
        std::lock_guard lock(slots.route_mutex);
        // Only the first of overlapping sessions saves. A later one would record the route to the
        // phone as the state to return to.
        if (!slots.saved_route) {
            bool muted_now = false;
            if (with.mute_while_watched && with.mute_while_watched() && with.muted && with.set_muted) {
                // An unknown mute state is left alone, since it couldn't be put back reliably.
                const auto muted = with.muted();
                if (muted && !*muted) muted_now = with.set_muted(true);
            }
            slots.saved_route = SavedRoute{with.pc_audio ? with.pc_audio() : PlayerServices::AudioRoute{}, muted_now};
        }
    }
    // Called after the lock is released, so a slow audio switch doesn't hold up another session's
    // bookkeeping.
    if (with.set_pc_audio) with.set_pc_audio(PlayerServices::AudioRoute{true, device});
    return generation;
}

/// Gives the sound back as it was, unless a newer player session has taken it since.
void restore_audio_route(Slots& slots, const PlayerServices& with, std::uint64_t generation) {
    std::optional<SavedRoute> saved;
    {
        std::lock_guard lock(slots.route_mutex);
        if (slots.route_generation.load() != generation) return;
        // Emptying the slot makes the next player session save the sound afresh.
        saved = std::exchange(slots.saved_route, std::nullopt);
    }
    if (!saved) return;
    if (with.set_pc_audio) with.set_pc_audio(saved->before);
    const bool unmute = saved->muted_by_session && with.set_muted;
    if (unmute) (void)with.set_muted(false);
    logging::log(log_target, Level::Info, "this PC's sound is back as it was",
                 {{"unmuted", unmute ? "yes" : "no"}});
}

// Called after the slot has changed and with `share_mutex` released, so a listener that asks
// viewer() straight away doesn't deadlock.
void announce(core_host::CoreHost& host) {
    host.notify(state::mask_pc_sharing);
    core_host::refresh_capabilities(host);
}

void clear_session(Slots& slots, core_host::CoreHost& host, const Flag& stop) {
    {
        std::lock_guard lock(slots.share_mutex);
        // Compares the pointers, not their values: if stop() or a newer session has already
        // emptied or refilled the slot, this session leaves it alone and announces nothing.
        if (!slots.share_state || slots.share_state->stop != stop) return;
        slots.share_state.reset();
    }
    announce(host);
}

/// Whatever pointer buttons the viewing phone left pressed go up with the session.
void release_pressed(core_host::CoreHost& host) {
    if (auto node = client_of<core::requests::NodeClient>(host)) {
        node->action_parts().get<core::remote::InputSink>()->remote_input_stopped(protocol::DeviceId{});
    }
}

// Taking the record out under the mutex makes one caller responsible for ending the session; a
// second caller gets none. With `only` set, another device's session stays in place.
std::optional<Record> take_record(Slots& slots, const std::optional<protocol::DeviceId>& only) {
    std::lock_guard lock(slots.share_mutex);
    if (!slots.share_state || (only && slots.share_state->device != *only)) return std::nullopt;
    return std::exchange(slots.share_state, std::nullopt);
}

// Raises the flag without waiting: the thread notices it on its own and is joined later.
void end_taken(Record& taken) {
    taken.stop->store(true);
    release_pressed(*taken.host);
    if (taken.focus) (void)taken.focus->take_focused_device();
}

// Appends the fields to the text itself: "stopped" with peer and ab becomes "stopped peer=ab".
std::string with_fields(std::string text, const std::vector<std::pair<std::string, std::string>>& fields) {
    for (const auto& [name, value] : fields) text += " " + name + "=" + value;
    return text;
}

/// Opens the phone's stream on the core runtime and starts the task that writes it; none when it can't.
std::shared_ptr<core::mirror::MirrorStream> open_stream(core_host::CoreHost& host,
                                                        std::shared_ptr<const core::pc_screen::Client> screen,
                                                        const protocol::DeviceId& device) {
    // Shared between the waiting session thread and the task. The caller blocks on the result, so
    // this must not run on the runtime that has to complete the opening.
    auto opened = std::make_shared<std::promise<std::shared_ptr<core::mirror::MirrorStream>>>();
    auto result = opened->get_future();
    // The values go in as parameters, not captures: a coroutine copies its parameters into its
    // frame, whereas captures would vanish with the temporary lambda at the first suspension.
    host.spawn([](core_host::CoreHost& host, std::shared_ptr<const core::pc_screen::Client> screen,
                  protocol::DeviceId device,
                  std::shared_ptr<std::promise<std::shared_ptr<core::mirror::MirrorStream>>> opened)
                   -> asio::awaitable<void> {
        auto opening = screen->open_pc_mirror_stream(device);
        auto pair = co_await std::move(opening);
        if (!pair) {
            opened->set_value(nullptr);
            co_return;
        }
        // Paced by the viewer's acknowledgements when the phone says it sends them.
        const bool paced = screen->peer_declares_method(device, "mirror.pace").value_or(false);
        auto stream = std::make_shared<core::mirror::MirrorStream>(false, paced);
        // Handed over before the writing starts, so the session can produce pictures while
        // run_stream() sends them.
        opened->set_value(stream);
        // The share is one row of the timeline, given its length in whole seconds (at least one) once it ends.
        const auto row = screen->log_timeline(core::store::TimelineKind::Session, device, false, "Screen mirroring", "",
                                              "mirror", 0, 0, std::nullopt);
        const auto started = std::chrono::steady_clock::now();
        co_await core::mirror::run_stream(*pair->send, *pair->recv, stream, platform::runtime::steady_clock());
        if (row) {
            // Rounded down, then raised to one: 0.4 s counts as 1 and 75.9 s as 75.
            const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
            const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(1, lasted.count()));
            if (auto set = host.store().set_timeline_duration(*row, seconds); set && *set)
                host.emit_event(core::node::event::TimelineChanged{});
        }
    }(host, std::move(screen), device, opened));
    // A runtime that goes away drops the task unrun; its promise breaks and that is a failure too.
    try {
        return result.get();
    } catch (const std::future_error&) {
        return nullptr;
    }
}

// The body of a session's thread. The early returns come before the sound is taken over or the
// follower started, so clearing the slot is all they have to undo.
void run_session(Slots& slots, core_host::CoreHost& host, protocol::DeviceId device, pc_screen::ShareOptions options,
                 std::optional<std::string> watch, Flag stop, Flag keyframe) {
    auto screen = client_of<core::pc_screen::Client>(host);
    if (!screen) {
        clear_session(slots, host, stop);
        return;
    }
    const auto peer = device.short_form();
    auto stream = open_stream(host, screen, device);
    if (!stream) {
        logging::log(log_target, Level::Warn, "couldn't open PC mirror stream to phone", {{"peer", peer}});
        clear_session(slots, host, stop);
        return;
    }
    std::this_thread::sleep_for(120ms);
    auto codecs = screen->pc_mirror_codecs(device);
    // A phone whose codecs aren't known is given H.264 alone.
    options.codecs = codecs ? *codecs : std::vector<std::string>{"h264"};
    screen.reset();  // the session holds no node of its own: a quit is not held up by it
    options = pc_screen::clamp_share_options(std::move(options));
    // One snapshot serves the whole session, so the sound is given back through the same services
    // that took it, even if set_player_services() is called meanwhile.
    const auto with = services(slots);
    std::unique_ptr<pc_screen::PlayerFollower> follower;
    // Stays empty for a plain screen share, which leaves this PC's sound untouched.
    std::optional<std::uint64_t> route;
    if (watch) {
        // The process lookup runs on the follower's thread, so it holds its own copies of the
        // services and the player's name.
        auto followed = pc_screen::PlayerFollower::start(
            [with, player = *watch]() -> std::optional<std::uint32_t> {
                return with && with->player_process ? with->player_process(player) : std::nullopt;
            },
            [](std::string text) { logging::log("vellumtide_desktop::play_on_phone::imp", Level::Info, text); });
        if (followed) {
            follower = std::move(*followed);
        } else {
            logging::log("vellumtide_desktop::play_on_phone::imp", Level::Warn, "can't follow the watched player",
                         {{"error", followed.error().message}});
        }
        // Without a follower the session finds no window and ends after its search.
        options.watched = [raw = follower.get()] { return raw ? raw->current() : pc_screen::WatchedWindow{}; };
        if (with) route = take_audio_route(slots, *with, device);
        logging::log(log_target, Level::Info, "streaming a player to the phone",
                     {{"peer", peer}, {"fps", std::to_string(options.fps)}, {"bitrate", std::to_string(options.bitrate)}});
    } else {
        logging::log(log_target, Level::Info, "sharing this PC's screen",
                     {{"peer", peer}, {"fps", std::to_string(options.fps)}, {"bitrate", std::to_string(options.bitrate)}});
    }
    // Separate from the connection the follower's thread uses. If it fails, the session skips the
    // streaming and goes through the same ending as a normal one.
    auto capture = pc_screen::X11Capture::open();
    if (!capture) {
        logging::log(log_target, Level::Warn, "can't capture this PC's screen", {{"error", capture.error().message}});
    } else {
        // Puts the peer in front of the other fields. It refers to `peer` in this function, so it
        // must not be kept beyond the share.
        const pc_screen::ShareLog log = [&peer](bool warning, std::string text,
                                                std::vector<std::pair<std::string, std::string>> fields) {
            fields.insert(fields.begin(), {"peer", peer});
            logging::log(log_target, warning ? Level::Warn : Level::Info, with_fields(std::move(text), fields));
        };
        // Holds this thread until the share ends; the reason returned decides whether a message is
        // shown or the permission withdrawn.
        const auto ended = pc_screen::run_share(**capture, *stream, options, {*stop, *keyframe}, log);
        if (ended == pc_screen::ShareEnd::PlayerNotFound && with && with->toast) {
            with->toast("Can't find the player's window. Play the video on this PC again, then turn on Play on phone.");
        }
        // What the user allowed was that one window: once it is gone, the phone's next ask (which would show
        // the whole screen) is put to the user again rather than granted.
        if (ended == pc_screen::ShareEnd::WindowGone) {
            // Looked up again, because the session gave up its own hold on the client before
            // streaming.
            if (auto screen = client_of<core::pc_screen::Client>(host)) screen->allow_pc_mirror(device, false);
        }
    }
    logging::log(log_target, Level::Info, "stopped sharing this PC's screen", {{"peer", peer}});
    if (slots.focus) (void)slots.focus->take_focused_device();
    // Tells the writing task that no more pictures will come, so it can finish and record the
    // length.
    stream->close();
    clear_session(slots, host, stop);
    // A route is set only when there were services, so `with` is not null here.
    if (route) restore_audio_route(slots, *with, *route);
    // Joins the follower's thread. This has to come after the share, whose `watched` callback
    // holds a raw pointer to it.
    follower.reset();
}

// Joins only threads that have reported their end, so a start isn't held up by an older session
// still winding down.
void prune_threads(Slots& slots) {
    auto& threads = slots.threads;
    auto& finished = slots.finished;
    std::vector<std::thread> done;
    {
        std::lock_guard lock(slots.threads_mutex);
        for (auto it = threads.begin(); it != threads.end();) {
            // A very short session can report its flag before its thread is stored; the flag then
            // waits in `finished` until a later call finds both.
            if (std::find(finished.begin(), finished.end(), it->first) != finished.end()) {
                std::erase(finished, it->first);
                done.push_back(std::move(it->second));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // By now these threads have nothing left to do but return, and joining outside the lock lets
    // others report meanwhile.
    for (auto& thread : done) thread.join();
}

}  // namespace

PcMirror::PcMirror(std::shared_ptr<flow::ClipboardFocus> focus) : m_slots(std::make_unique<Slots>()) {
    m_slots->focus = std::move(focus);
}

// Defined here, where the slots are a complete type; destroying them stops and joins the sessions.
PcMirror::~PcMirror() = default;

void PcMirror::start_session(core_host::CoreHost& host, const state::PcMirrorPrompt& request) {
    start_session(host, request.device, request.options);
}

void PcMirror::start_session(core_host::CoreHost& host, const protocol::DeviceId& device,
                             const protocol::MirrorStart& options, std::optional<std::uint32_t> window) {
    auto& slots = *m_slots;
    // Passing the device as the exception lets a phone that asks again keep its permission and not
    // be told to stop.
    stop(device);
    prune_threads(slots);
    const bool player = options.watch.has_value();
    // A player session ignores `window`, so at most one of the two marks is set; with neither, the
    // whole screen is shared.
    Record record{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false), device,
                  window.has_value() && !player, player, &host, slots.focus};
    {
        std::lock_guard lock(slots.share_mutex);
        // Filled before the thread starts. A session that failed at once would otherwise find
        // nothing to clear, and the slot would then be filled for a thread already over.
        slots.share_state = record;
    }
    announce(host);
    pc_screen::ShareOptions share;
    share.max_size = options.max_size;
    share.fps = options.fps;
    share.bitrate = options.bitrate;
    if (!player) share.window = window;
    try {
        // The slots outlive the thread: their owner joins it before they go.
        std::thread thread([&slots, &host, device, share, watch = options.watch, stop = record.stop,
                            keyframe = record.keyframe] {
            threads::name_current("vellumtide-pc-mirror");
            run_session(slots, host, device, share, watch, stop, keyframe);
            // The last thing the thread does, so whoever finds the flag can join with hardly any
            // wait.
            std::lock_guard lock(slots.threads_mutex);
            slots.finished.push_back(stop);
        });
        std::lock_guard lock(slots.threads_mutex);
        slots.threads.emplace_back(record.stop, std::move(thread));
    } catch (const std::system_error& error) {
        logging::log(log_target, Level::Warn, "can't start sharing this PC's screen", {{"error", error.what()}});
        // No thread will run to clean up, so the slot is given back here.
        clear_session(slots, host, record.stop);
    }
}

// Ends the current session, whoever is viewing. With phone A viewing, stop(A) only ends it, while
// stop(B) or stop() with none also withdraws A's permission and sends it a stop message.
void PcMirror::stop(std::optional<protocol::DeviceId> except) {
    auto taken = take_record(*m_slots, std::nullopt);
    if (!taken) return;
    end_taken(*taken);
    auto& host = *taken->host;
    auto screen = client_of<core::pc_screen::Client>(host);
    if (screen && (!except || *except != taken->device)) {
        screen->allow_pc_mirror(taken->device, false);
        host.spawn(screen->stop_mirroring(taken->device, 0));
    }
    announce(host);
}

// Ends the session only if this device is the viewer. Its permission stays as it was and no stop
// message is sent.
void PcMirror::stop_for_device(const protocol::DeviceId& device) {
    auto taken = take_record(*m_slots, device);
    if (!taken) return;
    end_taken(*taken);
    announce(*taken->host);
}

std::optional<protocol::DeviceId> PcMirror::viewer() const {
    const auto& slots = *m_slots;
    std::lock_guard lock(slots.share_mutex);
    if (!slots.share_state) return std::nullopt;
    return slots.share_state->device;
}

void PcMirror::request_key_frame(const protocol::DeviceId& device) {
    auto& slots = *m_slots;
    std::lock_guard lock(slots.share_mutex);
    // A late request from an earlier viewer is ignored. The flag is only raised here, for the
    // session thread to act on.
    if (slots.share_state && slots.share_state->device == device) slots.share_state->keyframe->store(true);
}

bool PcMirror::views_whole_screen(const protocol::DeviceId& device) const {
    const auto& slots = *m_slots;
    std::lock_guard lock(slots.share_mutex);
    const auto& share = slots.share_state;
    // False for a viewer who was given a single window or a player.
    return share && share->device == device && !share->window && !share->player;
}

std::optional<protocol::DeviceId> PcMirror::player_viewer() const {
    const auto& slots = *m_slots;
    std::lock_guard lock(slots.share_mutex);
    if (!slots.share_state || !slots.share_state->player) return std::nullopt;
    return slots.share_state->device;
}

void PcMirror::set_player_services(std::shared_ptr<const PlayerServices> services) {
    std::lock_guard lock(m_slots->services_mutex);
    // Used from the next session on; one already running keeps its snapshot.
    m_slots->player_services = std::move(services);
}

// Unlike stop(), this waits until the session threads have ended, and it announces nothing and
// sends the phone no message.
void PcMirror::shutdown() {
    auto& slots = *m_slots;
    if (auto taken = take_record(slots, std::nullopt)) taken->stop->store(true);
    std::vector<std::pair<Flag, std::thread>> all;
    {
        std::lock_guard lock(slots.threads_mutex);
        // Moved out under the lock and joined without it, because a session needs the same mutex
        // to report its end. The destructor then has no thread left to join.
        all = std::move(slots.threads);
        slots.finished.clear();
    }
    for (auto& [flag, thread] : all) {
        // Sessions taken out of the slot earlier have this set already; setting it again does no
        // harm.
        flag->store(true);
        thread.join();
    }
}

}  // namespace vellumtide::desktop::pc_mirror
