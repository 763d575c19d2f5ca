#pragma once
// A camera program of the test's own: a PipeWire video reader in the test's process, linked to one node of a
// server by the session manager, as a video call opens a camera. Unlike gst-launch-1.0's pipewiresrc it follows
// a format the node renegotiates. For each picture it keeps the size and a few sampled pixels (the corners, a
// point in each quarter and the 16 blocks along the bottom), the last 4096 pictures at most.

#include "program.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// PipeWire's headers and builder macros are C with compound literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#pragma GCC diagnostic pop

namespace vellumtide::desktop::test {

class PipeWireReader {
public:
    struct Rgb {
        int r = 0, g = 0, b = 0;
    };
    /// The pixels of one picture the reader sampled.
    struct Picture {
        std::uint32_t width = 0, height = 0;
        /// Top left, top right, bottom left, bottom right, two pixels in from the edges.
        std::array<Rgb, 4> corners{};
        /// At (0.25, 0.2), (0.75, 0.2), (0.25, 0.65) and (0.75, 0.65) of the picture.
        std::array<Rgb, 4> quarters{};
        /// The middle of each sixteenth of the width, at 0.95 of the height.
        std::array<Rgb, 16> band{};
    };
    static constexpr std::size_t kept = 4096;

    /// Links to `node` on the server whose socket is in `runtime_dir`.
    PipeWireReader(const fs::path& runtime_dir, const std::string& node) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
        m_loop = pw_thread_loop_new("test-camera-reader", nullptr);
        if (!m_loop) return;
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_context || pw_thread_loop_start(m_loop) < 0) return;
        pw_thread_loop_lock(m_loop);
        const std::string socket = (runtime_dir / "pipewire-0").string();
        m_core = pw_context_connect(m_context, pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
        if (m_core) {
            pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                     PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, node.c_str(),
                                                     nullptr);
            m_stream = pw_stream_new(m_core, "vellumtide-test-camera-reader", props);
        }
        if (m_stream) {
            static const pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.param_changed = &on_param_changed;
                e.process = &on_process;
                return e;
            }();
            pw_stream_add_listener(m_stream, &m_listener, &events, this);
            std::uint8_t bytes[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
            const spa_rectangle size = SPA_RECTANGLE(1280, 720), smallest = SPA_RECTANGLE(1, 1),
                                largest = SPA_RECTANGLE(8192, 8192);
            const spa_fraction rate = SPA_FRACTION(30, 1), slowest = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(240, 1);
            const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
                SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
            (void)pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                    params, 1);
        }
        pw_thread_loop_unlock(m_loop);
    }
    ~PipeWireReader() {
        if (m_loop) pw_thread_loop_lock(m_loop);
        if (m_stream) pw_stream_destroy(m_stream);
        if (m_core) pw_core_disconnect(m_core);
        if (m_loop) pw_thread_loop_unlock(m_loop);
        if (m_loop) pw_thread_loop_stop(m_loop);
        if (m_context) pw_context_destroy(m_context);
        if (m_loop) pw_thread_loop_destroy(m_loop);
    }
    PipeWireReader(const PipeWireReader&) = delete;
    PipeWireReader& operator=(const PipeWireReader&) = delete;

    /// Whether the reader could be made and connected.
    [[nodiscard]] bool started() const { return m_stream != nullptr; }
    /// Pictures read so far, the dropped ones included.
    [[nodiscard]] std::size_t count() const { return m_count.load(); }
    /// The picture numbered `index` (from 0), while it is among the last `kept`.
    [[nodiscard]] std::optional<Picture> picture(std::size_t index) const {
        std::lock_guard lock(m_mutex);
        const std::size_t first = m_count.load() - m_pictures.size();
        if (index < first || index - first >= m_pictures.size()) return std::nullopt;
        return m_pictures[index - first];
    }

private:
    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireReader*>(data);
        if (id != SPA_PARAM_Format || param == nullptr) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        self->m_width = info.size.width;
        self->m_height = info.size.height;
    }

    static void on_process(void* data) {
        auto* self = static_cast<PipeWireReader*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (buffer == nullptr) return;
        const spa_data& plane = buffer->buffer->datas[0];
        const std::uint32_t w = self->m_width, h = self->m_height;
        const std::uint32_t stride = plane.chunk->stride > 0 ? static_cast<std::uint32_t>(plane.chunk->stride) : w * 4;
        if (plane.data != nullptr && w > 4 && h > 4 && std::size_t{stride} * h <= plane.chunk->size) {
            const auto* pixels = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
            const auto at = [&](double fx, double fy) {
                const auto x = std::min(w - 1, static_cast<std::uint32_t>(fx));
                const auto y = std::min(h - 1, static_cast<std::uint32_t>(fy));
                const std::uint8_t* p = pixels + std::size_t{y} * stride + std::size_t{x} * 4;
                return Rgb{p[2], p[1], p[0]};
            };
            Picture picture{w, h};
            picture.corners = {at(2, 2), at(w - 3, 2), at(2, h - 3), at(w - 3, h - 3)};
            picture.quarters = {at(0.25 * w, 0.2 * h), at(0.75 * w, 0.2 * h), at(0.25 * w, 0.65 * h), at(0.75 * w, 0.65 * h)};
            for (std::uint32_t bit = 0; bit < 16; ++bit) picture.band[bit] = at((bit + 0.5) * w / 16, 0.95 * h);
            std::lock_guard lock(self->m_mutex);
            self->m_pictures.push_back(picture);
            if (self->m_pictures.size() > kept) self->m_pictures.pop_front();
            self->m_count.fetch_add(1);
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
    }

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
    std::uint32_t m_width = 0, m_height = 0;  // the loop's own
    mutable std::mutex m_mutex;
    std::deque<Picture> m_pictures;
    std::atomic<std::size_t> m_count{0};
};

}  // namespace vellumtide::desktop::test
