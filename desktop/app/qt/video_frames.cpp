/*
 * Keeps one picture per stream name behind a single mutex and tells the listed views when theirs
 * changes. Both push calls check the buffer length, build an image that owns its pixels outside
 * the lock, and pass it to `store_picture`, which numbers it, replaces the previous one and queues
 * a call to each matching view. The view then fetches the picture with `picture`, so a slow view
 * skips to the newest one. A view must be added before its stream is set, and removed before it is
 * destroyed, because the list holds plain pointers.
 */
#include "qt/video_frames.hpp"

#include <QHash>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace vellumtide::desktop::qt::videoframes {
namespace {

struct View {
    QObject* object = nullptr;
    QString stream;
};

// The view need not end in a NUL, so its length is passed along. The result is a copy that can
// serve as a key after the caller's buffer is gone.
QString name_of(std::string_view stream) {
    return QString::fromUtf8(stream.data(), static_cast<qsizetype>(stream.size()));
}

std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

struct FrameStore::State {
    mutable std::mutex lock;
    std::optional<QHash<QString, StoredFrame>> streams;  // absent until the first push and after a release
    // Starts at 1, which leaves 0 to mean no picture.
    std::uint64_t next_serial = 1;
    std::vector<View> views;  // in creation order

    /// Under the lock: one queued refresh per view of the stream; nothing is merged.
    void notify_views(const QString& stream) const {
        for (const View& view : views)
            if (view.stream == stream) QMetaObject::invokeMethod(view.object, "frameArrived", Qt::QueuedConnection);
    }
};

FrameStore::FrameStore() : m_state(std::make_unique<State>()) {}

FrameStore::~FrameStore() = default;

// Views are told under the lock, so `remove_view` cannot finish while a call is being posted to
// its view. The call must be queued: the view's slot comes back into `picture`, which takes this
// same mutex.
void FrameStore::store_picture(std::string_view stream, QImage image) {
    const QString name = name_of(stream);
    State& s = *m_state;
    std::lock_guard lock(s.lock);
    if (!s.streams) s.streams.emplace();
    s.streams->insert(name, StoredFrame{std::move(image), s.next_serial++});
    s.notify_views(name);
}

void FrameStore::push_frame(std::string_view stream, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> pixels) {
    // Widened before multiplying, as 65536 × 16384 × 4 would wrap to 0 in 32 bits and let any span
    // pass.
    const std::uint64_t needed = std::uint64_t{width} * height * 4;
    if (pixels.size() < needed) return;
    QImage copy;  // a zero side gives a null picture, stored like any other
    // The first image only wraps the caller's memory; the copy gives it pixels of its own before
    // the call returns.
    if (width > 0 && height > 0)
        copy = QImage(pixels.data(), static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width) * 4,
                      QImage::Format_RGB32)
                   .copy();
    store_picture(stream, std::move(copy));
}

void FrameStore::push_nv12_frame(std::string_view stream, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> planes) {
    const std::uint64_t luma = std::uint64_t{width} * height;
    // Odd sides round up to whole chroma pairs: 5 × 3 needs 15 luma bytes and 3 × 2 × 2 = 12
    // chroma bytes, 27 in all.
    const std::uint64_t chroma = std::uint64_t{(width + 1) / 2} * ((height + 1) / 2) * 2;
    if (planes.size() < luma + chroma) return;
    QImage image;
    if (width > 0 && height > 0) {
        image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        const std::uint8_t* uv_plane = planes.data() + luma;
        const std::uint32_t uv_stride = ((width + 1) / 2) * 2;
        for (std::uint32_t y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<std::uint8_t*>(image.scanLine(static_cast<int>(y)));
            const std::uint8_t* luma_row = planes.data() + std::uint64_t{y} * width;
            const std::uint8_t* uv_row = uv_plane + std::uint64_t{y / 2} * uv_stride;
            for (std::uint32_t x = 0; x < width; ++x) {
                // Fixed-point conversion with factors scaled by 256; adding 128 rounds before the
                // shift. Y 81, Cb 90, Cr 240 give c 19370, d -38, e 112, so red is 255, green 0,
                // and blue comes to -1 and is clamped to 0.
                const int c = 298 * (luma_row[x] - 16);
                const int d = uv_row[(x / 2) * 2] - 128;
                const int e = uv_row[(x / 2) * 2 + 1] - 128;
                out[x * 4 + 0] = clamp_byte((c + 516 * d + 128) >> 8);            // blue
                out[x * 4 + 1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);  // green
                out[x * 4 + 2] = clamp_byte((c + 409 * e + 128) >> 8);            // red
                out[x * 4 + 3] = 0xFF;
            }
        }
    }
    store_picture(stream, std::move(image));
}

void FrameStore::drop_stream(std::string_view stream) {
    const QString name = name_of(stream);
    State& s = *m_state;
    std::lock_guard lock(s.lock);
    if (s.streams) s.streams->remove(name);
    s.notify_views(name);
}

void FrameStore::release_all_if_no_views() {
    State& s = *m_state;
    std::lock_guard lock(s.lock);
    // The serial counter is not reset, so a picture pushed later still differs from every earlier
    // one.
    if (s.views.empty()) s.streams.reset();
}

void FrameStore::add_view(QObject* view) {
    State& s = *m_state;
    std::lock_guard lock(s.lock);
    // Listed with an empty stream name until `set_view_stream` gives it one.
    s.views.push_back(View{view, {}});
}

void FrameStore::remove_view(QObject* view) {
    State& s = *m_state;
    std::lock_guard lock(s.lock);
    std::erase_if(s.views, [&](const View& v) { return v.object == view; });
}

void FrameStore::set_view_stream(QObject* view, const QString& stream) {
    State& s = *m_state;
    std::lock_guard lock(s.lock);
    for (View& v : s.views)
        if (v.object == view) v.stream = stream;
}

StoredFrame FrameStore::picture(const QString& stream) const {
    State& s = *m_state;
    std::lock_guard lock(s.lock);
    if (!s.streams) return {};
    return s.streams->value(stream);
}

}  // namespace vellumtide::desktop::qt::videoframes
