#include "webcam/pipewire_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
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

std::string source_node_name(std::string_view short_id, std::string_view instance_tag) {
    std::string name = "vellumtide-camera-" + std::string(short_id);
    if (!instance_tag.empty()) name += "-" + std::string(instance_tag);
    return name;
}

namespace {

std::string normal_form(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) absolute = folder.lexically_normal();
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string instance_tag(const std::filesystem::path& data_dir, const std::filesystem::path& default_dir) {
    const std::string folder = normal_form(data_dir);
    if (folder == normal_form(default_dir)) return {};
    // FNV-1a: stable from run to run, so a program that opened the camera by name finds it again.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : folder) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(hash >> 32));
    return hex;
}

std::string source_description(std::string_view phone_name) {
    if (phone_name.empty()) return "Vellumtide";
    return std::string(phone_name) + " (Vellumtide)";
}

struct PipeWireSource::Impl {
    SourceFormat format;
    std::uint32_t stride = 0;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_source* wake = nullptr;
    spa_hook core_listener{};
    spa_hook stream_listener{};

    // The decoding thread fills `pending`; the stream's loop swaps it with `current` and copies from there.
    std::mutex slot_mutex;
    std::vector<std::uint8_t> pending;
    std::uint64_t pending_time = 0;
    bool has_pending = false;
    std::vector<std::uint8_t> current;  // the loop's own
    std::uint64_t current_time = 0;
    std::uint64_t sequence = 0;

    std::atomic<bool> streaming{false};
    std::atomic<bool> lost{false};
    std::atomic<std::uint64_t> queued{0};

    ~Impl() {
        if (loop) pw_thread_loop_lock(loop);
        if (stream) pw_stream_destroy(stream);
        if (wake) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), wake);
        if (core) pw_core_disconnect(core);
        if (loop) pw_thread_loop_unlock(loop);
        if (loop) pw_thread_loop_stop(loop);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    static void on_core_error(void* data, std::uint32_t id, int, int res, const char*) {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {
            self->lost = true;
            self->streaming = false;
        }
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Impl*>(data);
        self->streaming = state == PW_STREAM_STATE_STREAMING;
        // A reader that just came gets the newest picture at once, not at the phone's next frame.
        if (state == PW_STREAM_STATE_STREAMING) pw_stream_trigger_process(self->stream);
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (param == nullptr || id != SPA_PARAM_Format) return;
        std::uint8_t bytes[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        const auto size = static_cast<std::int32_t>(self->stride * self->format.height);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<std::int32_t>(self->stride))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<std::int32_t>(sizeof(spa_meta_header)))));
        pw_stream_update_params(self->stream, params, 2);
    }

    static void on_process(void* data) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->slot_mutex);
            if (self->has_pending) {
                std::swap(self->pending, self->current);
                self->current_time = self->pending_time;
                self->has_pending = false;
            }
        }
        if (self->current.empty()) return;
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) return;  // all with the reader: this picture is skipped
        spa_data& plane = buffer->buffer->datas[0];
        if (plane.data == nullptr) {
            pw_stream_queue_buffer(self->stream, buffer);
            return;
        }
        const std::size_t bytes = std::min<std::size_t>(self->current.size(), plane.maxsize);
        std::memcpy(plane.data, self->current.data(), bytes);
        plane.chunk->offset = 0;
        plane.chunk->size = static_cast<std::uint32_t>(bytes);
        plane.chunk->stride = static_cast<std::int32_t>(self->stride);
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->flags = 0;
            header->offset = 0;
            header->pts = static_cast<std::int64_t>(self->current_time) * 1000;
            header->dts_offset = 0;
            header->seq = self->sequence++;
        }
        pw_stream_queue_buffer(self->stream, buffer);
        self->queued.fetch_add(1, std::memory_order_relaxed);
    }

    static void on_wake(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        if (self->streaming) pw_stream_trigger_process(self->stream);
    }
};

namespace {

const pw_core_events core_events = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &PipeWireSource::Impl::on_core_error;
    return events;
}();

const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireSource::Impl::on_state_changed;
    events.param_changed = &PipeWireSource::Impl::on_param_changed;
    events.process = &PipeWireSource::Impl::on_process;
    return events;
}();

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

PipeWireSource::PipeWireSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PipeWireSource::~PipeWireSource() = default;

std::expected<std::unique_ptr<PipeWireSource>, std::string> PipeWireSource::open(SourceFormat format) {
    if (format.width == 0 || format.height == 0 || format.width > 8192 || format.height > 8192 || format.fps == 0) {
        return std::unexpected("unusable picture format for the PipeWire source");
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    auto impl = std::make_unique<Impl>();
    impl->format = std::move(format);
    impl->stride = impl->format.width * 4;
    impl->loop = pw_thread_loop_new("pw-camera", nullptr);
    if (!impl->loop) return std::unexpected(errno_text("can't make the PipeWire loop"));
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    if (!impl->context) return std::unexpected(errno_text("can't make the PipeWire context"));
    if (pw_thread_loop_start(impl->loop) < 0) return std::unexpected(errno_text("can't start the PipeWire loop"));

    pw_thread_loop_lock(impl->loop);
    const auto fail = [&](std::string text) {
        pw_thread_loop_unlock(impl->loop);
        return std::unexpected(std::move(text));
    };
    impl->core = pw_context_connect(impl->context, nullptr, 0);
    if (!impl->core) return fail(errno_text("no PipeWire server"));
    pw_core_add_listener(impl->core, &impl->core_listener, &core_events, impl.get());

    const auto& f = impl->format;
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                             PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_NODE_NAME, f.node_name.c_str(), PW_KEY_NODE_DESCRIPTION,
                                             f.description.c_str(), nullptr);
    impl->stream = pw_stream_new(impl->core, f.node_name.c_str(), props);
    if (!impl->stream) return fail(errno_text("can't make the PipeWire stream"));
    pw_stream_add_listener(impl->stream, &impl->stream_listener, &stream_events, impl.get());
    impl->wake = pw_loop_add_event(pw_thread_loop_get_loop(impl->loop), &Impl::on_wake, impl.get());
    if (!impl->wake) return fail(errno_text("can't make the PipeWire wake-up"));

    std::uint8_t bytes[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    spa_video_info_raw info{};
    info.format = SPA_VIDEO_FORMAT_BGRx;
    info.size = SPA_RECTANGLE(f.width, f.height);
    info.framerate = SPA_FRACTION(f.fps, 1);
    const spa_pod* params[1] = {spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int connected = pw_stream_connect(impl->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                            params, 1);
    if (connected < 0) return fail(std::string("can't connect the PipeWire stream: ") + spa_strerror(connected));
    pw_thread_loop_unlock(impl->loop);
    return std::unique_ptr<PipeWireSource>(new PipeWireSource(std::move(impl)));
}

bool PipeWireSource::offer(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra,
                           std::uint64_t time_us) {
    auto& impl = *m_impl;
    const std::size_t bytes = std::size_t{impl.stride} * impl.format.height;
    if (width != impl.format.width || height != impl.format.height || bgra.size() < bytes) return false;
    if (!impl.streaming.load()) return false;
    {
        std::unique_lock lock(impl.slot_mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        impl.pending.assign(bgra.begin(), bgra.begin() + static_cast<std::ptrdiff_t>(bytes));
        impl.pending_time = time_us;
        impl.has_pending = true;
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(impl.loop), impl.wake);
    return true;
}

const SourceFormat& PipeWireSource::format() const { return m_impl->format; }
bool PipeWireSource::streaming() const { return m_impl->streaming.load(); }
std::uint64_t PipeWireSource::queued() const { return m_impl->queued.load(); }
bool PipeWireSource::lost() const { return m_impl->lost.load(); }

}  // namespace vellumtide::desktop::webcam

#pragma GCC diagnostic pop
