#pragma once
// The frame store: decoder threads push the newest picture of a named stream; the video views
// showing that stream are told by a queued call and read the picture on the GUI thread. Pictures are shared,
// never copied, after the one copy out of the producer's buffer.

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class QObject;

namespace vellumtide::desktop::qt::videoframes {

/// The newest picture of a stream: opaque RGB32 (bytes blue, green, red, unused) and its serial, unique and
/// increasing across all streams of its store.
struct StoredFrame {
    QImage image;
    std::uint64_t serial = 0;
};

/// The name the store is handed to the QML engine under; the video views an engine makes read that one.
inline constexpr const char* qml_part = "vellumtide.video_frames";

/// The pictures of the program's streams and the views showing them: made once where the program is put
/// together, written by the decoders, read by the views.
class FrameStore {
public:
    FrameStore();
    ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;
    FrameStore(FrameStore&&) = delete;
    FrameStore& operator=(FrameStore&&) = delete;

    /// Stores a copy of a `width` × `height` RGB32 picture (rows of `width` × 4 bytes, top row first) as the
    /// stream's newest and tells the stream's views. A span shorter than the picture is ignored. Any thread.
    void push_frame(std::string_view stream, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> pixels);
    /// `push_frame` of an NV12 picture (a full-size luma plane, then interleaved half-size Cb/Cr; BT.601
    /// limited range), converted to RGB32 first. A short span is ignored. Any thread.
    void push_nv12_frame(std::string_view stream, std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> planes);
    /// Forgets the stream's picture and tells its views (whether or not it had one). Any thread.
    void drop_stream(std::string_view stream);
    /// Frees every stored picture when no view exists; nothing otherwise.
    void release_all_if_no_views();

    // For the video views, on the GUI thread.

    /// Lists `view`; the store invokes its slot "frameArrived" (queued) for each push to its stream.
    void add_view(QObject* view);
    void remove_view(QObject* view);
    /// Sets the stream `view` shows (under the store's lock, as pushes read it).
    void set_view_stream(QObject* view, const QString& stream);
    /// The stream's newest picture; a null image and serial 0 when it has none.
    [[nodiscard]] StoredFrame picture(const QString& stream) const;

private:
    void store_picture(std::string_view stream, QImage image);

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vellumtide::desktop::qt::videoframes
