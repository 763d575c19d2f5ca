/*
 * Keeps a camera node in the PipeWire server that carries either a phone's pictures or a card
 * drawn with the phone's name. Callers on other threads leave their requests in a slot under
 * `slot_mutex` and signal `wake`. The PipeWire loop picks them up, updates the node and triggers
 * `on_process`, which copies the chosen pixels into a stream buffer. Connection state belongs to
 * the loop's thread: errors mark it lost, a timer tears it down and connects again with growing
 * pauses, and a watch on the socket's folder shortens the wait. Only `streaming`, `connected` and
 * `queued` cross threads without a lock.
 */
#include "webcam/pipewire_source.hpp"

#include "vellumtide/vcam/placeholder.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>
#include <vector>

// PipeWire's headers and builder macros are C with compound literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

namespace vellumtide::desktop::webcam {

// The tag keeps nodes of several program instances apart: an empty tag gives "vellumtide-camera",
// the tag "1a2b3c4d" gives "vellumtide-camera-1a2b3c4d".
std::string source_node_name(std::string_view instance_tag) {
    std::string name = "vellumtide-camera";
    if (!instance_tag.empty()) name.append("-").append(instance_tag);
    return name;
}

namespace {

// Makes two spellings of one folder compare equal, since the tag and the label depend on it.
// `weakly_canonical` accepts a folder whose last parts don't exist yet. Trailing slashes are cut,
// but the root "/" keeps its one character.
std::string normal_form(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) absolute = folder.lexically_normal();
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Also keeps the byte arithmetic in range: 8192 x 8192 x 4 is 268435456, which still fits the
// signed 32-bit buffer size given to PipeWire in `on_param_changed`.
constexpr std::uint32_t max_side = 8192;
// Pauses double from here up to `longest_pause`: 250, 500, 1000, 2000, 4000, then 8000 ms for each
// further failure. A connection that reaches the paused or streaming state starts the row again.
constexpr auto first_pause = std::chrono::milliseconds(250);
constexpr auto longest_pause = std::chrono::milliseconds(8000);
constexpr int removal_wait_s = 2;

// Zero sides are refused too, so code behind this check can take width and height as a real
// picture.
bool usable(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 && width <= max_side && height <= max_side;
}

// Splits a delay into seconds and nanoseconds for a loop timer: 1500 ms becomes {1, 500000000}. A
// delay of 0 becomes 1 ns, so "at once" still fires; code that means to disarm a timer writes {0,
// 0} itself.
timespec after(std::chrono::nanoseconds delay) {
    // A zero time would disarm the timer.
    const auto ns = std::max<std::int64_t>(delay.count(), 1);
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Reads `errno` when called, so it has to run before any other call can overwrite it. In
// `connect_now` the text is built as the argument of `fail`, hence before the teardown starts.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Gives an empty tag for the default data folder and 8 hex digits for another one. The digits
// depend on the folder's normal form alone, so moving the data folder changes the node's name.
std::string instance_tag(const std::filesystem::path& data_dir, const std::filesystem::path& default_dir) {
    const std::string folder = normal_form(data_dir);
    if (folder == normal_form(default_dir)) return {};
    // FNV-1a: stable from run to run, so a program that opened the camera by name finds it again.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : folder) {
        // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits
        // of the hash and make the result depend on whether `char` is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char hex[9];
    // Only the upper 32 bits of the hash are printed, padded with zeros to 8 digits; the ninth
    // byte of `hex` holds the terminator.
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(hash >> 32));
    return hex;
}

// The readable counterpart of `instance_tag`: the last part of the folder's path, or the whole
// path when there is no last part, as for "/". It is empty in the same case as the tag, the
// default folder.
std::string instance_label(const std::filesystem::path& data_dir, const std::filesystem::path& default_dir) {
    const std::string folder = normal_form(data_dir);
    if (folder == normal_form(default_dir)) return {};
    const std::string name = std::filesystem::path(folder).filename().string();
    return name.empty() ? folder : name;
}

// With phone "Desk phone" and label "work" this gives "Desk phone (Vellumtide, work)"; without a
// label "Desk phone (Vellumtide)"; without a phone "Vellumtide (work)"; with neither "Vellumtide".
std::string source_description(std::string_view phone_name, std::string_view instance_label) {
    const std::string product = instance_label.empty() ? "Vellumtide" : "Vellumtide, " + std::string(instance_label);
    if (phone_name.empty()) return instance_label.empty() ? product : "Vellumtide (" + std::string(instance_label) + ")";
    return std::string(phone_name) + " (" + product + ")";
}

// Its address is handed to PipeWire as the callbacks' data, so it must stay in one place until its
// sources and listeners are gone; the `unique_ptr` around it can move without moving it. Where
// both locks are needed, the loop's lock is taken first and `slot_mutex` inside it, never the
// other way round.
struct PipeWireSource::Impl {
    ConnectionChanged changed;
    // Fixed in `open`; a later change of size or description leaves the rate as it is.
    std::uint32_t fps = 30;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    // The four sources tie the loop to its work: `wake` answers requests from other threads,
    // `retry` connects again, `tick` repeats the card, and `watch` reports the server's socket.
    // `watch` may stay null, and then the timer alone finds the server.
    spa_source* wake = nullptr;
    spa_source* retry = nullptr;
    spa_source* tick = nullptr;
    spa_source* watch = nullptr;
    int watch_fd = -1;
    std::string socket_name;
    spa_hook core_listener{};
    spa_hook stream_listener{};

    // The loop's own, under the loop's lock.
    std::chrono::milliseconds pause = first_pause;
    // Set once by `remove_locked` and not cleared again: from then on `schedule` and `connect_now`
    // do nothing, so the node can't come back.
    bool removed = false;
    // The connection is known to be broken but its objects still exist; `on_retry` takes them down
    // and clears the flag.
    bool lost = false;
    // Set while the stream is destroyed, because that reports state changes through
    // `on_state_changed`, which must not take them for news from the server.
    bool tearing_down = false;
    bool failure_told = false;
    bool ticking = false;
    // The number of the round trip `remove_locked` waits for; `on_core_done` ignores answers with
    // another number.
    int sync_seq = -1;
    bool synced = false;
    std::uint32_t offered_width = 0, offered_height = 0;        // the size the node offers
    std::uint32_t negotiated_width = 0, negotiated_height = 0;  // the size its reader took
    std::string applied_description;
    std::vector<std::uint8_t> current;
    std::uint32_t current_width = 0, current_height = 0;
    std::uint64_t current_generation = 0;
    std::uint64_t current_time = 0;
    std::string lost_reason;
    std::vector<std::uint8_t> card;
    std::uint32_t card_width = 0, card_height = 0;
    // Card and phone pictures take their numbers from the one counter `generation`, so a buffer's
    // tag can't match a picture of the other kind. Counting starts at 1, which leaves 0, a null
    // tag, for a buffer with no picture yet.
    std::uint64_t card_generation = 0;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;

    // What other threads ask for; the decoding thread fills `pending`, the loop swaps it with `current`.
    mutable std::mutex slot_mutex;
    // The wanted format, written by callers. The loop compares it with `offered_width`,
    // `offered_height` and `applied_description` to see what the node still has to be told.
    SourceFormat format;
    std::vector<std::uint8_t> pending;
    std::uint32_t pending_width = 0, pending_height = 0;
    std::uint64_t pending_time = 0;
    bool has_pending = false;
    bool card_mode = true;
    bool card_dirty = true;
    std::string card_name;

    std::atomic<bool> streaming{false};
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> queued{0};

    pw_loop* own_loop() const { return pw_thread_loop_get_loop(loop); }

    // Reports changes, not attempts: a repeated success is dropped, and after the first failure
    // further ones stay silent until a connection succeeds. It can run inside `open`, on the
    // caller's thread, before the caller has the source. `slot_mutex` is not held here, so the
    // callback may call methods that take it.
    void tell(bool now_connected, const std::string& reason) {
        if (connected.exchange(now_connected) == now_connected && now_connected) return;
        if (!now_connected && std::exchange(failure_told, true)) return;
        if (now_connected) failure_told = false;
        if (changed) changed(now_connected, reason);
    }

    // Arms the timer for one shot; a new call replaces the time set before. Without an interval
    // the next try comes only when something schedules it again.
    void schedule(std::chrono::nanoseconds delay) {
        if (removed || !retry) return;
        auto when = after(delay);
        pw_loop_update_timer(own_loop(), retry, &when, nullptr, false);
    }

    // Drops the node and the connection but leaves the context, `lost` and `connected` to the
    // caller. The stream goes first since it was made on the core, and `update_tick` comes last so
    // that it sees `streaming` cleared and stops the card's timer.
    void teardown() {
        tearing_down = true;
        if (stream) {
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (core) {
            spa_hook_remove(&core_listener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        tearing_down = false;
        streaming = false;
        negotiated_width = negotiated_height = 0;
        offered_width = offered_height = 0;
        update_tick();
    }

    // Ends a failed attempt from any step of `connect_now`, whatever was made so far. The current
    // pause is used before it is doubled, so the first failure waits 250 ms and the second 500 ms.
    void fail(const std::string& reason) {
        teardown();
        // The context goes with the connection: it loads the client's modules, which a machine without the
        // server would hold for nothing until the next try makes a new one.
        if (context) {
            pw_context_destroy(context);
            context = nullptr;
        }
        tell(false, reason);
        schedule(pause);
        pause = std::min(pause * 2, longest_pause);
    }

    /// Builds the one format the node offers now, at `width` x `height`.
    const spa_pod* enum_format(spa_pod_builder& builder, std::uint32_t width, std::uint32_t height) const {
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_BGRx;
        info.size = SPA_RECTANGLE(width, height);
        info.framerate = SPA_FRACTION(fps, 1);
        return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    }

    // Makes the connection and the node in one go. With a core present it does nothing, so a late
    // timer shot can't make a second node. Success here only means the request went out;
    // `on_state_changed` reports the connection once the node is paused or streaming.
    void connect_now() {
        if (removed || core) return;
        lost = false;
        if (!context) context = pw_context_new(own_loop(), nullptr, 0);
        if (!context) return fail(errno_text("can't make the PipeWire context"));
        core = pw_context_connect(context, nullptr, 0);
        if (!core) return fail(errno_text("no PipeWire server"));
        pw_core_add_listener(core, &core_listener, &core_events(), this);
        // A copy is taken so that no PipeWire call runs under `slot_mutex`. A request arriving
        // after the copy isn't lost: its wake-up finds the difference from the offered values
        // later on the loop.
        SourceFormat f;
        {
            std::lock_guard lock(slot_mutex);
            f = format;
            card_dirty = true;
        }
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                 PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                                 PW_KEY_NODE_NAME, f.node_name.c_str(), PW_KEY_NODE_DESCRIPTION,
                                                 f.description.c_str(), nullptr);
        stream = pw_stream_new(core, f.node_name.c_str(), props);
        if (!stream) return fail(errno_text("can't make the PipeWire stream"));
        pw_stream_add_listener(stream, &stream_listener, &stream_events(), this);
        std::uint8_t bytes[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        const spa_pod* params[1] = {enum_format(builder, f.width, f.height)};
        // As driver the node sets the pace itself: pictures go out when
        // `pw_stream_trigger_process` is called. Without the real-time flag `on_process` runs on
        // this loop, which is why it may take `slot_mutex`, draw the card and use the loop's
        // fields. Mapped buffers give it a plain pointer to write to.
        const int connected_now = pw_stream_connect(
            stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        if (connected_now < 0) return fail(std::string("can't connect the PipeWire stream: ") + spa_strerror(connected_now));
        offered_width = f.width;
        offered_height = f.height;
        applied_description = f.description;
    }

    /// The card is sent at the node's rate while a reader reads and no phone's picture comes.
    void update_tick() {
        // `remove_locked` and `teardown` may come here for a source whose timers were never made.
        if (!tick) return;
        bool card_now = false;
        {
            std::lock_guard lock(slot_mutex);
            card_now = card_mode;
        }
        const bool want = !removed && streaming.load() && card_now;
        // Arming the timer again would restart its period, so frequent wake-ups could hold the
        // card back; an unchanged wish leaves it running.
        if (want == ticking) return;
        ticking = want;
        // At 30 pictures a second the period is 33333333 ns.
        const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(fps, 1));
        auto first = after(want ? period : std::chrono::nanoseconds(0));
        auto every = after(period);
        if (!want) first = timespec{0, 0};
        pw_loop_update_timer(own_loop(), tick, &first, want ? &every : nullptr, false);
    }

    static void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<Impl*>(data);
        // Errors about other objects don't mean that the connection is broken.
        if (id != PW_ID_CORE) return;
        // The connection is torn down from the loop, not from inside its own callback.
        self->lost = true;
        self->streaming = false;
        self->lost_reason = message ? message : spa_strerror(res);
        if (res == -EPIPE) {
            // The server went: try again at once (the socket watch and the pause cover a server still away).
            self->pause = first_pause;
            self->schedule(std::chrono::nanoseconds(0));
        } else {
            // An error that may come again on the next connection is not answered by a tight loop.
            self->schedule(self->pause);
            self->pause = std::min(self->pause * 2, longest_pause);
        }
        // `remove_locked` may be waiting for the server's answer; with `lost` set it stops waiting
        // instead of using up its time.
        pw_thread_loop_signal(self->loop, false);
    }

    static void on_core_done(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && seq == self->sync_seq) {
            self->synced = true;
            pw_thread_loop_signal(self->loop, false);
        }
    }

    // The one place where a lost connection is taken down. The reason is put together first, then
    // the state is cleared, and the callback hears of it before the new attempt begins. The
    // context is kept for that attempt and goes only if it fails.
    static void on_retry(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        if (self->lost) {
            const std::string reason = "the PipeWire server went away: " + self->lost_reason;
            self->teardown();
            self->lost = false;
            self->tell(false, reason);
        }
        self->connect_now();
    }

    static void on_watch(void* data, int fd, std::uint32_t) {
        auto* self = static_cast<Impl*>(data);
        alignas(inotify_event) char events[4096];
        bool ours = false;
        // The descriptor doesn't block, so reading goes on until nothing is left; otherwise the
        // loop would be called again for the rest.
        for (;;) {
            const ssize_t got = ::read(fd, events, sizeof events);
            if (got <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && self->socket_name == event->name) ours = true;
                // Records vary in length: `len` counts the name's bytes with their padding, and
                // the next record starts right behind them.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        // The server's socket is back: try at once, and soon again should it not listen yet.
        if (ours && !self->core) {
            self->pause = first_pause;
            self->schedule(std::chrono::nanoseconds(0));
        }
    }

    // Paused already counts as connected: the node exists and merely has no running reader.
    // Streaming starts or stops the card's timer through `update_tick` and lets `offer` accept
    // pictures.
    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<Impl*>(data);
        if (self->tearing_down) return;
        self->streaming = state == PW_STREAM_STATE_STREAMING;
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            self->pause = first_pause;
            self->tell(true, {});
        }
        if (state == PW_STREAM_STATE_STREAMING) {
            // A reader that just linked gets only pictures offered from now on, not one an earlier reader left.
            {
                std::lock_guard lock(self->slot_mutex);
                self->has_pending = false;
            }
            // With `current` empty, `on_process` sends nothing in picture mode until the next
            // `offer`, while in card mode the trigger below sends the card at once.
            self->current.clear();
            self->current_width = self->current_height = 0;
            pw_stream_trigger_process(self->stream);
        }
        if (state == PW_STREAM_STATE_ERROR) {
            self->lost = true;
            self->lost_reason = error ? error : "stream error";
            self->schedule(self->pause);
            self->pause = std::min(self->pause * 2, longest_pause);
        }
        self->update_tick();
    }

    // Answers the format the reader agreed to with the buffers it needs. For 1280 x 720 the stride
    // is 5120 bytes and each buffer 3686400. A null format means there is none now, and a size of
    // 0 keeps `on_process` from sending.
    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format) return;
        if (param == nullptr) {
            self->negotiated_width = self->negotiated_height = 0;
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0 || !usable(info.size.width, info.size.height)) return;
        self->negotiated_width = info.size.width;
        self->negotiated_height = info.size.height;
        const std::uint32_t stride = info.size.width * 4;
        std::uint8_t bytes[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        const auto size = static_cast<std::int32_t>(stride * info.size.height);
        const spa_pod* params[2];
        // Four buffers are asked for, with 2 to 8 accepted, each as a single block since the
        // format has one plane.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<std::int32_t>(stride))));
        // Asks for room for a header in each buffer, where `on_process` puts the time and sequence
        // number.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<std::int32_t>(sizeof(spa_meta_header)))));
        pw_stream_update_params(self->stream, params, 2);
    }

    // `user_data` holds the number of the picture last copied into the buffer. Null matches no
    // picture, so a new buffer is filled on its first use.
    static void on_add_buffer(void*, pw_buffer* buffer) { buffer->user_data = nullptr; }

    // Sends one picture: it takes what the slot holds, picks card or phone picture, and fills a
    // free buffer. Whatever can't be sent now is skipped without waiting, as the next trigger
    // brings another chance.
    static void on_process(void* data) {
        auto* self = static_cast<Impl*>(data);
        bool card_now = false;
        bool redraw = false;
        std::string name;
        {
            std::lock_guard lock(self->slot_mutex);
            if (self->has_pending) {
                // Swapping keeps the time under the lock short and hands the old storage back to
                // `offer`, which can reuse it for the next picture.
                std::swap(self->pending, self->current);
                self->current_width = self->pending_width;
                self->current_height = self->pending_height;
                self->current_generation = ++self->generation;
                self->current_time = self->pending_time;
                self->has_pending = false;
            }
            card_now = self->card_mode;
            if (card_now) {
                redraw = std::exchange(self->card_dirty, false);
                name = self->card_name;
            }
        }
        const std::uint32_t w = self->negotiated_width, h = self->negotiated_height;
        if (w == 0 || h == 0) return;
        // The card is drawn outside the lock, at the size the reader took, and only when its
        // content or that size changed. A redraw gets a new generation, so every buffer is filled
        // afresh.
        if (card_now && (redraw || self->card_width != w || self->card_height != h)) {
            self->card.resize(std::size_t{w} * h * 4);
            vcam::placeholder::render(self->card, w, h, name);
            self->card_width = w;
            self->card_height = h;
            self->card_generation = ++self->generation;
        }
        const auto& pixels = card_now ? self->card : self->current;
        const std::uint64_t generation = card_now ? self->card_generation : self->current_generation;
        // During a change of size phone pictures may not match the format agreed on yet; they are
        // held back until the reader has taken the new size.
        const bool fits = card_now ? true : (self->current_width == w && self->current_height == h);
        if (pixels.empty() || !fits) return;
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) return;  // all with the reader: this picture is skipped
        spa_data& plane = buffer->buffer->datas[0];
        const std::size_t bytes = std::size_t{w} * h * 4;
        // The buffer was already taken from the stream, so it must go back even unfilled, or the
        // stream would have one fewer to work with. It doesn't count in `queued`.
        if (plane.data == nullptr || plane.maxsize < bytes) {
            pw_stream_queue_buffer(self->stream, buffer);
            return;
        }
        // A buffer that holds this picture already (the card, sent again) is not copied again.
        const auto tag = reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation));
        if (buffer->user_data != tag) {
            std::memcpy(plane.data, pixels.data(), bytes);
            buffer->user_data = tag;
        }
        plane.chunk->offset = 0;
        plane.chunk->size = static_cast<std::uint32_t>(bytes);
        plane.chunk->stride = static_cast<std::int32_t>(w * 4);
        // The header is optional, and a reader that didn't agree to it still gets the picture.
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            header->flags = 0;
            header->offset = 0;
            // PipeWire counts in nanoseconds. A phone picture offered with 2500000 us is stamped
            // 2500000000, while the card takes the clock's time at each sending, so its stamps
            // advance although its pixels stay the same.
            header->pts = card_now ? static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec
                                   : static_cast<std::int64_t>(self->current_time) * 1000;
            header->dts_offset = 0;
            header->seq = self->sequence++;
        }
        pw_stream_queue_buffer(self->stream, buffer);
        self->queued.fetch_add(1, std::memory_order_relaxed);
    }

    static void on_tick(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        if (self->stream && self->streaming) pw_stream_trigger_process(self->stream);
    }

    // Brings the node in line with the slot, then sends. Signals may fall together into one call,
    // so it works from the latest values rather than from single requests.
    static void on_wake(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        std::uint32_t width = 0, height = 0;
        std::string description;
        {
            std::lock_guard lock(self->slot_mutex);
            width = self->format.width;
            height = self->format.height;
            description = self->format.description;
        }
        // When a phone turns from 1280 x 720 to 720 x 1280, `offer` changes only the wanted size;
        // this comparison notices it and offers the node's reader the new one.
        if (self->stream && (width != self->offered_width || height != self->offered_height)) {
            std::uint8_t bytes[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
            const spa_pod* params[1] = {self->enum_format(builder, width, height)};
            // The same node offers the new size; its reader renegotiates and stays linked.
            pw_stream_update_params(self->stream, params, 1);
            self->offered_width = width;
            self->offered_height = height;
        }
        if (self->stream && description != self->applied_description) {
            const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_DESCRIPTION, description.c_str())};
            const spa_dict dict = SPA_DICT_INIT(items, 1);
            pw_stream_update_properties(self->stream, &dict);
            self->applied_description = description;
        }
        self->update_tick();
        if (self->stream && self->streaming) pw_stream_trigger_process(self->stream);
    }

    // The listener keeps a pointer to this table, so it must outlive each connection and is
    // static. Events not set stay null and aren't called.
    static const pw_core_events& core_events() {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &on_core_error;
            e.done = &on_core_done;
            return e;
        }();
        return events;
    }

    static const pw_stream_events& stream_events() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &on_state_changed;
            e.param_changed = &on_param_changed;
            e.add_buffer = &on_add_buffer;
            e.process = &on_process;
            return e;
        }();
        return events;
    }

    /// Watches the folder of the server's socket, so a server that starts (again) is found at once.
    void watch_socket() {
        const char* remote = std::getenv("PIPEWIRE_REMOTE");
        std::filesystem::path socket = remote && *remote ? std::filesystem::path(remote) : std::filesystem::path("pipewire-0");
        // A relative name is looked up in PipeWire's own runtime folder first, then in the user's.
        // With neither set there is no watch, and finding the server is left to the retry timer.
        if (!socket.is_absolute()) {
            const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
            if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
            if (!dir || !*dir) return;
            socket = std::filesystem::path(dir) / socket;
        }
        socket_name = socket.filename().string();
        watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_fd < 0) return;
        if (::inotify_add_watch(watch_fd, socket.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
            ::close(watch_fd);
            watch_fd = -1;
            return;
        }
        // The `false` leaves the descriptor with `Impl`, whose destructor closes it after the
        // source is destroyed.
        watch = pw_loop_add_io(own_loop(), watch_fd, SPA_IO_IN, false, &on_watch, this);
    }

    /// Under the loop's lock.
    bool remove_locked() {
        removed = true;
        update_tick();
        if (retry) {
            timespec off{0, 0};
            pw_loop_update_timer(own_loop(), retry, &off, nullptr, false);
        }
        const bool had_node = stream != nullptr && connected.load();
        tearing_down = true;
        if (stream) {
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        tearing_down = false;
        bool confirmed = false;
        if (core && had_node && !lost) {
            synced = false;
            // The server handles a client's messages in order, so its answer to this round trip
            // shows that it has dealt with the stream's removal sent before.
            sync_seq = pw_core_sync(core, PW_ID_CORE, 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(removal_wait_s);
            while (!synced && !lost && std::chrono::steady_clock::now() < deadline) {
                // Waiting releases the loop's lock so that `on_core_done` can run. The conditions
                // are checked again after each signal, since an error wakes this wait as well.
                if (pw_thread_loop_timed_wait(loop, removal_wait_s) != 0) break;
            }
            confirmed = synced;
        }
        if (core) {
            spa_hook_remove(&core_listener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        streaming = false;
        connected = false;
        return confirmed;
    }

    // The order matters: sources go under the lock, and the lock is released before the thread is
    // stopped, because the thread needs it to finish. The context goes after the thread has ended
    // and before the loop it was made on. This also cleans up after an `open` that failed halfway.
    ~Impl() {
        if (loop) {
            pw_thread_loop_lock(loop);
            if (!removed) (void)remove_locked();
            for (spa_source* source : {wake, retry, tick, watch})
                if (source) pw_loop_destroy_source(own_loop(), source);
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (watch_fd >= 0) ::close(watch_fd);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }
};

PipeWireSource::PipeWireSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PipeWireSource::~PipeWireSource() = default;

// Fails only for an unusable format or when the loop, its timers or its thread can't be made. A
// server that is away is no error here: the source is returned and keeps trying, and `changed`
// tells how it goes.
std::expected<std::unique_ptr<PipeWireSource>, std::string> PipeWireSource::open(SourceFormat format,
                                                                                ConnectionChanged changed) {
    if (!usable(format.width, format.height) || format.fps == 0 || format.fps > 240) {
        return std::unexpected("unusable picture format for the PipeWire source");
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    auto impl = std::make_unique<Impl>();
    impl->changed = std::move(changed);
    impl->fps = format.fps;
    impl->format = std::move(format);
    impl->loop = pw_thread_loop_new("pw-camera", nullptr);
    if (!impl->loop) return std::unexpected(errno_text("can't make the PipeWire loop"));
    auto* loop = pw_thread_loop_get_loop(impl->loop);
    // The sources are added before the thread starts, so nothing runs beside them yet; from the
    // start on, `connect_now` needs the loop's lock.
    impl->wake = pw_loop_add_event(loop, &Impl::on_wake, impl.get());
    impl->retry = pw_loop_add_timer(loop, &Impl::on_retry, impl.get());
    impl->tick = pw_loop_add_timer(loop, &Impl::on_tick, impl.get());
    if (!impl->wake || !impl->retry || !impl->tick) return std::unexpected(errno_text("can't make the PipeWire timers"));
    impl->watch_socket();
    if (pw_thread_loop_start(impl->loop) < 0) return std::unexpected(errno_text("can't start the PipeWire loop"));
    pw_thread_loop_lock(impl->loop);
    impl->connect_now();
    pw_thread_loop_unlock(impl->loop);
    return std::unique_ptr<PipeWireSource>(new PipeWireSource(std::move(impl)));
}

// Hands over a picture of tightly packed rows, 4 bytes a pixel; bytes beyond the picture are
// ignored. True means it was stored for the loop, though a newer one may replace it before it is
// sent.
bool PipeWireSource::offer(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra,
                           std::uint64_t time_us) {
    auto& impl = *m_impl;
    if (!usable(width, height)) return false;
    const std::size_t bytes = std::size_t{width} * height * 4;
    if (bgra.size() < bytes) return false;
    bool taken = false;
    {
        // The decoding thread doesn't wait for the loop: if the slot is busy, this picture is
        // dropped.
        std::unique_lock lock(impl.slot_mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        // From the first picture on the phone's pictures replace the card.
        const bool was_card = std::exchange(impl.card_mode, false);
        // A picture in a new size only changes the wanted format and isn't stored, since the
        // reader has yet to agree to that size. A stored picture of the old size is dropped with
        // it.
        if (width != impl.format.width || height != impl.format.height) {
            impl.format.width = width;
            impl.format.height = height;
            impl.has_pending = false;
        } else if (impl.streaming.load()) {
            impl.pending.assign(bgra.begin(), bgra.begin() + static_cast<std::ptrdiff_t>(bytes));
            impl.pending_width = width;
            impl.pending_height = height;
            impl.pending_time = time_us;
            impl.has_pending = true;
            taken = true;
        } else if (!was_card) {
            return false;
        }
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(impl.loop), impl.wake);
    return taken;
}

void PipeWireSource::show_card(std::string phone_name) {
    auto& impl = *m_impl;
    {
        std::lock_guard lock(impl.slot_mutex);
        // The phones' list changes often; the same card is not drawn again.
        if (impl.card_mode && impl.card_name == phone_name) return;
        impl.card_mode = true;
        impl.card_dirty = true;
        // Without this a phone picture still waiting would be swapped into `current` after the
        // change to the card.
        impl.has_pending = false;
        impl.card_name = std::move(phone_name);
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(impl.loop), impl.wake);
}

// Changes the offered size without a picture, for example while the card shows. Unusable or
// unchanged sizes are ignored.
void PipeWireSource::resize(std::uint32_t width, std::uint32_t height) {
    if (!usable(width, height)) return;
    auto& impl = *m_impl;
    {
        std::lock_guard lock(impl.slot_mutex);
        if (impl.format.width == width && impl.format.height == height) return;
        impl.format.width = width;
        impl.format.height = height;
        impl.has_pending = false;
        impl.card_dirty = true;
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(impl.loop), impl.wake);
}

// Renames the node in place: `on_wake` updates its properties, and a node made later takes the
// text from `format`.
void PipeWireSource::set_description(std::string description) {
    auto& impl = *m_impl;
    {
        std::lock_guard lock(impl.slot_mutex);
        if (impl.format.description == description) return;
        impl.format.description = std::move(description);
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(impl.loop), impl.wake);
}

// A second call does nothing and returns false, even when the first was confirmed. It can block
// for about `removal_wait_s` seconds, and `changed` isn't called for it.
bool PipeWireSource::remove() {
    auto& impl = *m_impl;
    pw_thread_loop_lock(impl.loop);
    const bool confirmed = !impl.removed && impl.remove_locked();
    pw_thread_loop_unlock(impl.loop);
    return confirmed;
}

// Returns the wanted format, which can be ahead of what the node offers or its reader has taken.
SourceFormat PipeWireSource::format() const {
    std::lock_guard lock(m_impl->slot_mutex);
    return m_impl->format;
}
bool PipeWireSource::connected() const { return m_impl->connected.load(); }
bool PipeWireSource::streaming() const { return m_impl->streaming.load(); }
std::uint64_t PipeWireSource::queued() const { return m_impl->queued.load(); }

}  // namespace vellumtide::desktop::webcam

#pragma GCC diagnostic pop
