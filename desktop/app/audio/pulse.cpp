/*
 * Talks to the sound server in two ways: requests and playback use the asynchronous API with its
 * own loop thread, capture the blocking simple API. A request takes the loop's lock, hands a
 * callback an Answer on its own stack, and sleeps in `await` until the callback, a lost connection
 * or a timer signals the loop. A Playback owns a connection of its own and sleeps on that loop for
 * room to write. Callbacks run on the loop thread, so what they share with callers is touched
 * under the lock.
 */
#include "audio/pulse.hpp"

#include "audio/pulse_lib.hpp"

#include <pulse/timeval.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

namespace vellumtide::desktop::audio {

namespace {

/// The client library's functions. Only code that runs once `usable()` has said yes calls this: a connection,
/// a stream or a capture exists only then.
const pulse_lib::EntryPoints& pa() { return *pulse_lib::load(); }

/// Whether the client library loaded; without it the PC has no sound, as without a server.
SoundResult<void> usable() {
    // The first call opens the libraries and the outcome is kept, so a failed load stays failed
    // for the rest of the run and later checks cost next to nothing.
    const auto& loaded = pulse_lib::load();
    if (!loaded) return std::unexpected(SoundError::no_server("no sound server: " + loaded.error()));
    return {};
}

}  // namespace

struct Server::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::string address;
    // Set on the loop thread by the timers of `connect` and `await`; the waiting side reads it
    // with the lock held.
    bool timed_out = false;

    // The loop thread is stopped first, so no callback runs while the context is taken down and no
    // lock is needed. The loop is freed last because the context works through its API. Null
    // members are skipped, since `connect` can give up halfway.
    ~State() {
        if (loop != nullptr) pa().threaded_mainloop_stop(loop);
        if (context != nullptr) {
            pa().context_disconnect(context);
            pa().context_unref(context);
        }
        if (loop != nullptr) pa().threaded_mainloop_free(loop);
    }
};

namespace {

/// The mainloop's lock for one request.
class Locked {
public:
    // Not for use inside a callback: those run on the loop thread, which already holds the lock.
    // While the owner sleeps in `threaded_mainloop_wait` the lock is given up, which is what lets
    // the callbacks run at all.
    explicit Locked(pa_threaded_mainloop* loop) : m_loop(loop) { pa().threaded_mainloop_lock(m_loop); }
    ~Locked() { pa().threaded_mainloop_unlock(m_loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Gives the context's most recent error, so it has to be asked before another call on the same
// context can replace it.
std::string context_error(pa_context* context) { return pa().strerror(pa().context_errno(context)); }

// Carries no result: whoever waits wakes up and reads the context's state again. The 0 means the
// loop thread goes on without waiting for the woken side to take notice.
void wake(pa_context*, void* loop) { pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

/// What one request's callbacks collect; the loop is signalled when the answer is complete.
struct Answer {
    // A callback gets a single data pointer, so the loop it must signal travels with the answer.
    pa_threaded_mainloop* loop = nullptr;
    bool ok = true;
    std::vector<Sink> sinks;
    bool found = false;
    bool muted = false;
    std::string text;
    std::uint32_t index = PA_INVALID_INDEX;
};

// PA_VOLUME_NORM is 65536, so an average of 32768 gives 50, and an amplified 98304 would be 150
// and is held at 100.
std::uint8_t percent_of(const pa_cvolume& volume) {
    const double average = static_cast<double>(pa().cvolume_avg(&volume)) / PA_VOLUME_NORM * 100.0;
    return static_cast<std::uint8_t>(std::clamp(std::lround(average), 0L, 100L));
}

// Called once per sink with `eol` 0, then once more without a sink and with a nonzero `eol`,
// negative on failure. Only that closing call signals, so the waiter doesn't wake for a
// half-filled list. The strings are copied because `info` belongs to the library and is valid only
// during the call.
void take_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* answer = static_cast<Answer*>(data);
    if (eol < 0) answer->ok = false;
    if (info != nullptr) {
        answer->sinks.push_back(Sink{info->name != nullptr ? info->name : "",
                                     info->description != nullptr ? info->description : "", info->owner_module,
                                     percent_of(info->volume), info->mute != 0,
                                     static_cast<std::uint8_t>(info->volume.channels)});
    }
    if (eol != 0) pa().threaded_mainloop_signal(answer->loop, 0);
}

// Shared by `has_source` and `source_muted`. An unknown name brings no `info`, so `found` stays
// false, and the closing call still wakes the waiter.
void take_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* answer = static_cast<Answer*>(data);
    if (info != nullptr) {
        answer->found = true;
        answer->muted = info->mute != 0;
    }
    if (eol != 0) pa().threaded_mainloop_signal(answer->loop, 0);
}

void take_server(pa_context*, const pa_server_info* info, void* data) {
    auto* answer = static_cast<Answer*>(data);
    if (info != nullptr && info->default_sink_name != nullptr) answer->text = info->default_sink_name;
    pa().threaded_mainloop_signal(answer->loop, 0);
}

void take_success(pa_context*, int success, void* data) {
    auto* answer = static_cast<Answer*>(data);
    answer->ok = success != 0;
    pa().threaded_mainloop_signal(answer->loop, 0);
}

// A refused module still gets an answer, with PA_INVALID_INDEX in place of an index; `ok` turns
// that into something `load_module` can test.
void take_index(pa_context*, std::uint32_t index, void* data) {
    auto* answer = static_cast<Answer*>(data);
    answer->index = index;
    answer->ok = index != PA_INVALID_INDEX;
    pa().threaded_mainloop_signal(answer->loop, 0);
}

/// Waits (the lock held) until `operation` is done or the connection fails.
SoundResult<void> await(Server::State& state, pa_operation* operation) {
    // Without an operation no request went out, so no callback would ever end the wait.
    if (operation == nullptr) return std::unexpected(SoundError::failed(context_error(state.context)));
    // A server that took the connection and then stopped answering does not hold the caller for good.
    state.timed_out = false;
    // The deadline is in microseconds on the library's own clock: a limit of 3000 ms becomes now
    // plus 3,000,000. Without the signal in the callback the flag would be set but the sleeper
    // would not wake to see it.
    auto* timer = pa().context_rttime_new(
        state.context, pa().rtclock_now() + static_cast<pa_usec_t>(server_limit().count()) * 1000,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* s = static_cast<Server::State*>(data);
            s->timed_out = true;
            pa().threaded_mainloop_signal(s->loop, 0);
        },
        &state);
    // Each wake-up only means that something happened on the loop, perhaps a change of the
    // context's state, so all three conditions are tested again before sleeping on.
    while (pa().operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa().context_get_state(state.context)) && !state.timed_out) {
        pa().threaded_mainloop_wait(state.loop);
    }
    // Freed with the lock still held, so it can't fire afterwards and mark a later request as
    // timed out.
    if (timer != nullptr) pa().threaded_mainloop_get_api(state.loop)->time_free(timer);
    // Looks at the operation, not at the timer: an answer that arrives just as the limit runs out
    // still counts as success.
    const bool done = pa().operation_get_state(operation) == PA_OPERATION_DONE;
    // The answer's callback writes into the caller's frame: an unanswered request is cancelled, so no late
    // answer reaches it.
    if (pa().operation_get_state(operation) == PA_OPERATION_RUNNING) pa().operation_cancel(operation);
    pa().operation_unref(operation);
    if (!done) {
        return std::unexpected(SoundError::failed(state.timed_out ? std::string("the sound server did not answer in time")
                                                                  : context_error(state.context)));
    }
    return {};
}

// A string_view need not end in a NUL, which the C functions rely on, so callers keep this copy
// alive until their request is over.
std::string with_nul(std::string_view text) { return std::string(text); }

}  // namespace

// The static runs the lambda once, and later changes of the variable have no effect. Only 1 to
// 600000 is accepted: "250" gives 250 ms, while "0", "-5", "700000" and "abc" (which strtol reads
// as 0) all give 3000 ms.
std::chrono::milliseconds server_limit() {
    static const std::chrono::milliseconds limit = [] {
        const char* text = std::getenv("VELLUMTIDE_SOUND_SERVER_LIMIT_MS");
        const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        return value > 0 && value <= 600'000 ? std::chrono::milliseconds(value) : std::chrono::milliseconds(3000);
    }();
    return limit;
}

SoundResult<std::unique_ptr<Server>> Server::connect(std::chrono::milliseconds limit) {
    // Has to come before anything else here, because `pa()` dereferences the load result without
    // checking it.
    if (auto loaded = usable(); !loaded) return std::unexpected(loaded.error());
    std::unique_ptr<Server> server(new Server());
    server->m_state = std::make_unique<State>();
    auto& state = *server->m_state;
    state.loop = pa().threaded_mainloop_new();
    if (state.loop == nullptr) return std::unexpected(SoundError::no_server("no sound server: out of memory"));
    state.context = pa().context_new(pa().threaded_mainloop_get_api(state.loop), "Vellumtide");
    if (state.context == nullptr) return std::unexpected(SoundError::no_server("no sound server: out of memory"));
    pa().context_set_state_callback(state.context, wake, state.loop);
    // Never a server of our own: a PC without one has no sound, and a server we started would outlive us.
    if (pa().context_connect(state.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(SoundError::no_server("no sound server: " + context_error(state.context)));
    }
    // Until this call there is no second thread, which is why the context could be set up above
    // without the lock. From here on each access needs it.
    if (pa().threaded_mainloop_start(state.loop) < 0)
        return std::unexpected(SoundError::no_server("no sound server thread"));
    // Declared after `server`, so on an early return the lock is released before the state's
    // destructor stops the loop. Stopping it while holding the lock would wait for a thread that
    // can't proceed.
    Locked lock(state.loop);
    auto* timer = pa().context_rttime_new(
        state.context, pa().rtclock_now() + static_cast<pa_usec_t>(limit.count()) * 1000,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* s = static_cast<State*>(data);
            s->timed_out = true;
            pa().threaded_mainloop_signal(s->loop, 0);
        },
        &state);
    // The thread may have reached a final state before the lock was taken, and that signal is
    // gone. Reading the state before the first wait keeps such a connection from sleeping until
    // the timer.
    pa_context_state_t now = pa().context_get_state(state.context);
    while (now != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(now) && !state.timed_out) {
        pa().threaded_mainloop_wait(state.loop);
        now = pa().context_get_state(state.context);
    }
    if (timer != nullptr) pa().threaded_mainloop_get_api(state.loop)->time_free(timer);
    if (now != PA_CONTEXT_READY) {
        return std::unexpected(SoundError::no_server(state.timed_out ? std::string("no sound server: it did not answer in time")
                                                                      : "no sound server: " + context_error(state.context)));
    }
    const char* address = pa().context_get_server(state.context);
    state.address = address != nullptr ? address : "";
    return server;
}

// Defaulted here and not in the header, because the unique_ptr needs the complete `State` to
// delete it.
Server::~Server() = default;

const std::string& Server::address() const { return m_state->address; }

SoundResult<std::string> Server::default_sink() {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    if (auto done = await(*m_state, pa().context_get_server_info(m_state->context, take_server, &answer)); !done)
        return std::unexpected(done.error());
    return answer.text;
}

SoundResult<Sink> Server::sink(std::string_view name) {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    const auto wanted = with_nul(name);
    if (auto done =
            await(*m_state, pa().context_get_sink_info_by_name(m_state->context, wanted.c_str(), take_sink, &answer));
        !done)
        return std::unexpected(done.error());
    // An unknown name still completes the operation, only with no sink collected, so the empty
    // list is what tells it apart.
    if (answer.sinks.empty()) return std::unexpected(SoundError::no_device("no such output: " + wanted));
    return answer.sinks.front();
}

SoundResult<std::vector<Sink>> Server::sinks() {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    if (auto done = await(*m_state, pa().context_get_sink_info_list(m_state->context, take_sink, &answer)); !done)
        return std::unexpected(done.error());
    // A member of a local is not moved implicitly on return; without std::move the whole list
    // would be copied.
    return std::move(answer.sinks);
}

SoundResult<bool> Server::has_source(std::string_view name) {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    const auto wanted = with_nul(name);
    // An unknown name ends the listing with an error, which is an answer too: there is none.
    auto* operation = pa().context_get_source_info_by_name(m_state->context, wanted.c_str(), take_source, &answer);
    (void)await(*m_state, operation);
    if (!PA_CONTEXT_IS_GOOD(pa().context_get_state(m_state->context)))
        return std::unexpected(SoundError::failed(context_error(m_state->context)));
    return answer.found;
}

SoundResult<std::optional<bool>> Server::source_muted(std::string_view name) {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    const auto wanted = with_nul(name);
    auto* operation = pa().context_get_source_info_by_name(m_state->context, wanted.c_str(), take_source, &answer);
    (void)await(*m_state, operation);
    if (!PA_CONTEXT_IS_GOOD(pa().context_get_state(m_state->context)))
        return std::unexpected(SoundError::failed(context_error(m_state->context)));
    if (!answer.found) return std::optional<bool>{};
    return std::optional<bool>(answer.muted);
}

SoundResult<void> Server::set_sink_volume(std::string_view name, std::uint8_t percent) {
    const auto wanted = with_nul(name);
    // Every channel of the sink at the one level: the channel count is the sink's own.
    auto current = sink(wanted);
    if (!current) return std::unexpected(current.error());
    // Taken only now because `sink` above locks and waits by itself. Holding the lock around that
    // call would nest it, and a wait gives up only one level.
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    pa_cvolume volume;
    // 33 percent is 21626.88, rounded to 21627, which `percent_of` reads back as 33. The lower
    // bound of 1 is there because a volume without channels is invalid.
    pa().cvolume_set(&volume, std::max<std::uint8_t>(current->channels, 1),
                     static_cast<pa_volume_t>(std::lround(static_cast<double>(std::min<std::uint8_t>(percent, 100)) *
                                                          PA_VOLUME_NORM / 100.0)));
    auto* operation =
        pa().context_set_sink_volume_by_name(m_state->context, wanted.c_str(), &volume, take_success, &answer);
    if (auto done = await(*m_state, operation); !done) return std::unexpected(done.error());
    // A finished operation only says that the server answered; `ok` says whether it agreed.
    if (!answer.ok) return std::unexpected(SoundError::failed(context_error(m_state->context)));
    return {};
}

SoundResult<void> Server::set_sink_mute(std::string_view name, bool muted) {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    const auto wanted = with_nul(name);
    auto* operation =
        pa().context_set_sink_mute_by_name(m_state->context, wanted.c_str(), muted ? 1 : 0, take_success, &answer);
    if (auto done = await(*m_state, operation); !done) return std::unexpected(done.error());
    if (!answer.ok) return std::unexpected(SoundError::failed(context_error(m_state->context)));
    return {};
}

// The returned index is what `unload_module` takes, and sinks the module creates carry the same
// number in `Sink::module`.
SoundResult<std::uint32_t> Server::load_module(std::string_view module, std::string_view args) {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    const auto name = with_nul(module);
    const auto arguments = with_nul(args);
    auto* operation = pa().context_load_module(m_state->context, name.c_str(), arguments.c_str(), take_index, &answer);
    if (auto done = await(*m_state, operation); !done) return std::unexpected(done.error());
    if (!answer.ok) return std::unexpected(SoundError::failed("can't load " + name + ": " + context_error(m_state->context)));
    return answer.index;
}

SoundResult<void> Server::unload_module(std::uint32_t index) {
    Locked lock(m_state->loop);
    Answer answer;
    answer.loop = m_state->loop;
    auto* operation = pa().context_unload_module(m_state->context, index, take_success, &answer);
    if (auto done = await(*m_state, operation); !done) return std::unexpected(done.error());
    if (!answer.ok) return std::unexpected(SoundError::failed(context_error(m_state->context)));
    return {};
}

// ---- streams ----------------------------------------------------------------------------------------------------

namespace {

// The fixed 16-bit format matches the two bytes per channel that `Format::frame_bytes` counts;
// changing one without the other would break every buffer size.
pa_sample_spec spec_of(Format format) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = format.rate;
    spec.channels = format.channels;
    return spec;
}

// Rounds down to whole frames but never below one. At 48000 Hz stereo a frame is 4 bytes and a
// millisecond 192, so 20 ms gives 3840 bytes and a span of zero gives 4. The division needs a
// nonzero channel count, so both `open` functions validate the format first.
std::uint32_t bytes_for(Format format, std::chrono::milliseconds span) {
    return static_cast<std::uint32_t>(std::max<std::size_t>(format.frame_bytes(),
                                                            format.bytes_per_ms() * static_cast<std::size_t>(span.count()) /
                                                                format.frame_bytes() * format.frame_bytes()));
}

}  // namespace

// Lives on the heap at a fixed address, which the underflow and timer callbacks hold; moving the
// Playback moves only the pointer to it.
struct Playback::State {
    std::unique_ptr<Server> server;
    pa_stream* stream = nullptr;
    // Wakes a `writable` wait at its limit; disabled between waits.
    pa_time_event* timer = nullptr;
    // Turns true at the first wait in `writable` and stays so. From then on `timer_fired` alone
    // tells whether the timer is still running.
    bool timer_armed = false;
    bool timer_fired = false;
    std::uint32_t underruns = 0;
};

Playback::Playback(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Playback::Playback(Playback&&) noexcept = default;
Playback& Playback::operator=(Playback&&) noexcept = default;
// A moved-from object has no state and nothing to release. The timer and stream belong to the
// context, so they go first, under the lock; `m_state` with its connection is destroyed only after
// this body, when the lock has been let go.
Playback::~Playback() {
    if (!m_state || m_state->stream == nullptr) return;
    Locked lock(m_state->server->m_state->loop);
    if (m_state->timer != nullptr)
        pa().threaded_mainloop_get_api(m_state->server->m_state->loop)->time_free(m_state->timer);
    pa().stream_disconnect(m_state->stream);
    pa().stream_unref(m_state->stream);
}

SoundResult<Playback> Playback::open(std::optional<std::string> sink, Format format,
                                                    std::string_view stream_name, std::chrono::milliseconds buffer) {
    if (auto loaded = usable(); !loaded) return std::unexpected(loaded.error());
    const auto spec = spec_of(format);
    if (!pa().sample_spec_valid(&spec))
        return std::unexpected(SoundError::format("a sound format the server can't take"));
    auto server = Server::connect();
    if (!server) return std::unexpected(server.error());
    auto state = std::make_unique<State>();
    state->server = std::move(*server);
    auto& s = *state->server->m_state;
    Locked lock(s.loop);
    const auto name = with_nul(stream_name);
    state->stream = pa().stream_new(s.context, name.c_str(), &spec, nullptr);
    if (state->stream == nullptr) return std::unexpected(SoundError::failed(context_error(s.context)));
    // From here the stream goes with the object, failures included.
    Playback made(std::move(state));
    auto& made_state = *made.m_state;
    // The callbacks are installed before the stream connects, so no change of its state goes
    // unsignalled.
    pa().stream_set_state_callback(
        made_state.stream,
        [](pa_stream*, void* loop) { pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        s.loop);
    pa().stream_set_write_callback(
        made_state.stream,
        [](pa_stream*, std::size_t, void* loop) {
            pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        s.loop);
    pa().stream_set_underflow_callback(
        made_state.stream, [](pa_stream*, void* data) { ++static_cast<State*>(data)->underruns; }, &made_state);
    // Created switched off, since PA_USEC_INVALID means no deadline, and restarted when a wait
    // needs it. One timer thus serves the opening and all later `writable` calls.
    made_state.timer = pa().context_rttime_new(
        s.context, PA_USEC_INVALID,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* state = static_cast<State*>(data);
            state->timer_fired = true;
            pa().threaded_mainloop_signal(state->server->m_state->loop, 0);
        },
        &made_state);
    if (made_state.timer == nullptr) return std::unexpected(SoundError::no_server("no sound server timer"));
    pa_buffer_attr attr;
    // The value -1 leaves a setting to the server; here only the target length and the request
    // size are chosen.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes_for(format, buffer);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // The server asks for more once half the buffer has played: fewer, larger writes (each costs this thread and
    // the client library's a wake-up), with the other half left against a late one.
    attr.minreq = bytes_for(format, buffer / 2);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // The latency asked for is the whole way to the speaker, the sink's own part included.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa().stream_connect_playback(made_state.stream, sink ? sink->c_str() : nullptr, &attr, flags, nullptr,
                                     nullptr) < 0)
        return std::unexpected(SoundError::failed(context_error(s.context)));
    // A server that took the connection but never readies the stream does not hold the caller for good.
    made_state.timer_fired = false;
    pa().context_rttime_restart(s.context, made_state.timer,
                                pa().rtclock_now() + static_cast<pa_usec_t>(server_limit().count()) * 1000);
    // Same pattern as in `connect`: read first, then sleep, and read again after each wake-up,
    // since the write callback signals this loop too.
    pa_stream_state_t now = pa().stream_get_state(made_state.stream);
    while (now != PA_STREAM_READY && PA_STREAM_IS_GOOD(now) && !made_state.timer_fired) {
        pa().threaded_mainloop_wait(s.loop);
        now = pa().stream_get_state(made_state.stream);
    }
    pa().context_rttime_restart(s.context, made_state.timer, PA_USEC_INVALID);
    made_state.timer_fired = false;
    if (now != PA_STREAM_READY) {
        // Only the timer can end the loop with the stream still being created; any other state
        // here is a failure the context can explain.
        return std::unexpected(SoundError::failed(now == PA_STREAM_CREATING ? std::string("the sound server did not open the stream in time")
                                                                           : context_error(s.context)));
    }
    return made;
}

// Returns the room as soon as there is some, 0 when the timer ends the wait. A reused timer keeps
// its earlier deadline: set at 0 ms for 100 ms and still running when a new wait starts at 60 ms,
// it ends that wait after 40 ms, so 0 can come before `limit` has passed.
SoundResult<std::size_t> Playback::writable(std::chrono::milliseconds limit) {
    auto& s = *m_state->server->m_state;
    auto& state = *m_state;
    Locked lock(s.loop);
    bool armed = false;
    while (true) {
        if (pa().stream_get_state(state.stream) != PA_STREAM_READY)
            return std::unexpected(SoundError::failed(context_error(s.context)));
        const std::size_t room = pa().stream_writable_size(state.stream);
        // The error value is the largest size_t, so it must be caught before the test for room,
        // which it would pass.
        if (room == static_cast<std::size_t>(-1)) return std::unexpected(SoundError::failed(context_error(s.context)));
        if (room > 0) return room;
        // `armed` is local to this call, so a timer that ran out between two calls doesn't end the
        // new wait at once; it is restarted below instead.
        if (armed && state.timer_fired) return 0;
        // The server's request for more (the write callback) or the limit's timer wakes the wait. A timer still
        // running from an earlier wait serves this one too: setting one wakes the server thread each time.
        if (!armed && (state.timer_fired || !state.timer_armed)) {
            state.timer_fired = false;
            state.timer_armed = true;
            pa().context_rttime_restart(
                s.context, state.timer,
                pa().rtclock_now() + static_cast<pa_usec_t>(std::max<std::int64_t>(limit.count(), 0)) * 1000);
        }
        armed = true;
        pa().threaded_mainloop_wait(s.loop);
    }
}

SoundResult<void> Playback::write(std::span<const std::uint8_t> bytes) {
    auto& s = *m_state->server->m_state;
    Locked lock(s.loop);
    // With no free callback given, the library copies the bytes, so the caller may reuse its
    // buffer on return. Offset 0 relative to the write position appends to what is already queued.
    if (pa().stream_write(m_state->stream, bytes.data(), bytes.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return std::unexpected(SoundError::failed(context_error(s.context)));
    return {};
}

std::uint32_t Playback::underruns() const {
    // The loop thread increments the counter in the underflow callback, so even this read takes
    // the lock.
    Locked lock(m_state->server->m_state->loop);
    return m_state->underruns;
}

// Uses the simple API, which keeps its loop and lock to itself, so no `Locked` appears here and
// errors arrive through an int instead of a context.
SoundResult<Capture> Capture::open(const std::string& server, std::string source, Format format,
                                                  std::string_view stream_name, std::chrono::milliseconds fragment) {
    if (auto loaded = usable(); !loaded) return std::unexpected(loaded.error());
    const auto spec = spec_of(format);
    if (!pa().sample_spec_valid(&spec))
        return std::unexpected(SoundError::format("a sound format the server can't take"));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // The one buffer setting that matters for recording: how much sound the server gathers before
    // passing it on. A shorter fragment means less delay but more wake-ups.
    attr.fragsize = bytes_for(format, fragment);
    const auto name = with_nul(stream_name);
    int error = 0;
    pa_simple* stream = pa().simple_new(server.c_str(), "Vellumtide", PA_STREAM_RECORD, source.c_str(), name.c_str(),
                                        &spec, nullptr, &attr, &error);
    if (stream == nullptr) {
        // A refused connection and an unknown source get their own kinds of error, so a caller can
        // tell a missing server from a missing device.
        if (error == PA_ERR_CONNECTIONREFUSED) return std::unexpected(SoundError::no_server(pa().strerror(error)));
        if (error == PA_ERR_NOENTITY) return std::unexpected(SoundError::no_device(pa().strerror(error)));
        return std::unexpected(SoundError::failed(pa().strerror(error)));
    }
    return Capture(stream);
}

// Leaves null behind, so the stream is freed by exactly one owner.
Capture::Capture(Capture&& other) noexcept : m_stream(std::exchange(other.m_stream, nullptr)) {}
Capture& Capture::operator=(Capture&& other) noexcept {
    // The stream held before passes to `other` and is freed when that is destroyed, and assigning
    // an object to itself changes nothing.
    std::swap(m_stream, other.m_stream);
    return *this;
}
Capture::~Capture() {
    if (m_stream != nullptr) pa().simple_free(static_cast<pa_simple*>(m_stream));
}

SoundResult<void> Capture::read(std::span<std::uint8_t> bytes) {
    int error = 0;
    if (pa().simple_read(static_cast<pa_simple*>(m_stream), bytes.data(), bytes.size(), &error) < 0)
        return std::unexpected(SoundError::failed(pa().strerror(error)));
    return {};
}

}  // namespace vellumtide::desktop::audio
