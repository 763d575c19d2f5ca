#pragma once
// The phone's camera as this PC's webcam: the one session (which phone, asking it, streaming from it, or ended
// with a reason), the choices the phone is asked with (camera side, picture height, mirroring), the sink of
// each webcam stream the phone opens and its decoding thread, which writes every shown picture into the
// virtual camera's frame mapping and, while a screen shows a preview, into the frame store's "webcam" stream.

#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "mirror/video_decoder.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/pipewire_source.hpp"

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace vellumtide::desktop::webcam {

enum class Phase { Idle, Asking, Streaming, Ended };

/// A copy of the session: the phone while asking or streaming, the picture while streaming, the reason once
/// ended.
struct Status {
    Phase phase = Phase::Idle;
    std::optional<protocol::DeviceId> device;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::string message;
    bool operator==(const Status&) const = default;
};

/// What the phone is asked for.
struct Options {
    std::string camera = "back";
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::uint32_t fps = 30;
    std::uint32_t bitrate = 4'000'000;
    bool operator==(const Options&) const = default;
};

/// The preset of a picture height: 1080 and 2160 as they are, anything else 720.
[[nodiscard]] Options options_for(std::uint32_t height, bool front);
/// The height a stream's picture counts as: by its shorter side, 2160 from 2000, 1080 from 1000, else 720.
[[nodiscard]] std::uint32_t height_class(std::uint32_t width, std::uint32_t height);

/// What the feature needs of the rest of the program; a missing part leaves its effect out.
struct Services {
    std::function<std::string(std::string_view context, std::string_view text)> translate;
    /// How a failed request reads to the user.
    std::function<std::string(const core::RequestError&)> error_text;
    /// Shows a picture under a stream name of the frame store, and drops a stream's picture.
    std::function<void(const std::string& stream, const mirror::BgraPicture& picture)> show;
    std::function<void(const std::string& stream)> drop;
    /// Opens a decoder (the software one when none is given).
    std::function<mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>>(std::string_view)> open_decoder;
    /// Whether the virtual camera's library is registered with the system.
    std::function<bool()> registered;
    /// The program's own file, run with "--register-vcam" or "--unregister-vcam" to set the add-on up or remove
    /// it; empty: no set-up from the program.
    std::string program;
};

/// The name the feature is handed to the interface's engine under (`qt::give_part`).
inline constexpr const char* qml_part = "vellumtide.webcam";
/// The frame store's stream that previews show.
inline constexpr const char* preview_stream = "webcam";
/// Messages a stream's decoding thread holds before packets are dropped.
inline constexpr std::size_t queue_capacity = 60;
/// Packet bytes it holds at most: 60 packets of the largest size a phone may send would be near half a gigabyte.
inline constexpr std::size_t queue_capacity_bytes = 64u << 20;
/// Owners of a preview.
inline constexpr unsigned preview_home = 1;
inline constexpr unsigned preview_settings = 2;

/// The bounded queue between one stream's sink and its decoding thread.
class DecoderQueue {
public:
    struct Packet {
        bool key_frame = false;
        std::uint64_t time = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct End {};
    using Message = std::variant<protocol::WebcamParams, Packet, End>;
    enum class Offer { Queued, Full, Closed };

    /// Waits for room; false when the receiving side is gone.
    bool send(Message message);
    /// Never waits.
    [[nodiscard]] Offer try_send(Message message);
    /// Waits for the next message; none once closed and empty.
    [[nodiscard]] std::optional<Message> receive();
    /// The receiving side goes: senders stop waiting and every later message is dropped.
    void close();
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Message> m_messages;
    std::size_t m_bytes = 0;
    bool m_closed = false;
};

class Webcam : public core_host::EventStage, public std::enable_shared_from_this<Webcam> {
public:
    Webcam(DesktopContext context, Services services, std::shared_ptr<IdleCard> card);
    ~Webcam() override;

    /// Asks the phone (or the one the webcam would use) to stream its camera; nothing without a phone.
    void start(std::optional<protocol::DeviceId> device);
    /// Ends the session from this PC; the phone is told.
    void stop();
    /// Stores the picture height (2160, 1080, else 720) and saves it; a changed height asks a running
    /// session's phone again.
    void set_resolution(int height);
    /// Stores the camera side ("front" when the trimmed text is front in any case, else "back") and saves it;
    /// a changed side asks a running session's phone again.
    void set_camera(std::string_view camera);
    /// Mirrors the next pictures left to right; saved, the phone is not asked again.
    void set_mirror(bool on);
    /// Makes the phone the webcam's choice and saves it.
    void select_phone(const protocol::DeviceId& device);
    /// A screen shows or hides a preview: `owner` is `preview_home` or `preview_settings`.
    void set_preview_visible(unsigned owner, bool visible);
    /// No window shows anything: the previews' owners are forgotten (each asks again when it shows), the preview's
    /// picture goes unless a phone streams, and the program's own frame mapping goes unless a session is on.
    /// What it let go, for the log.
    struct Trimmed {
        unsigned owners = 0;
        bool mapping = false;
    };
    Trimmed trim();

    [[nodiscard]] Status status() const;
    [[nodiscard]] Options options() const;
    [[nodiscard]] std::optional<protocol::DeviceId> selected_phone();
    [[nodiscard]] std::string phone_name(const std::optional<protocol::DeviceId>& device);
    [[nodiscard]] std::uint32_t height() const { return m_height.load(); }
    [[nodiscard]] bool front_camera() const { return m_front.load(); }
    [[nodiscard]] bool mirror() const { return m_mirror.load(); }
    [[nodiscard]] bool uhd() const { return m_uhd.load(); }
    [[nodiscard]] bool preview_wanted() const { return m_preview.load() != 0; }
    [[nodiscard]] bool addon_registered() const { return m_services.registered && m_services.registered(); }
    [[nodiscard]] bool addon_busy() const { return m_addon_busy.load(); }
    /// Sets the add-on up (or removes it) with a second run of the program, waited for at most a minute on a
    /// thread of its own; ignored while one runs. A run that fails leaves its reason in `addon_problem`.
    void run_addon(bool install);
    /// Why the last set-up or removal failed, as the window says it; empty when it did not.
    [[nodiscard]] std::string addon_problem() const;
    /// Whether the session asks or streams.
    [[nodiscard]] bool active() const;

    /// The sink of one webcam stream of the phone.
    [[nodiscard]] std::shared_ptr<core::session::WebcamSink> open_sink(const protocol::DeviceId& device);
    /// The phone's webcam went live or ended, or the phone went: the session follows.
    void after_apply(const core::node::NodeEvent& event) override;

    /// Called by a stream's sink and its decoding thread.
    /// The stream's (new) format: the session streams; the number of this stream start, which the stream's
    /// decoding thread ends with.
    std::uint64_t stream_started(const protocol::DeviceId& device, const protocol::WebcamParams& format);
    void cannot_decode();
    /// A stream's decoding thread ended: the session ends unless a newer stream of the phone streams now.
    void loop_ended(const protocol::DeviceId& device, std::uint64_t stream);
    void request_keyframe(const protocol::DeviceId& device);
    /// Where pictures go: the camera's mapping once joined, else one of the program's own; none when neither.
    [[nodiscard]] std::shared_ptr<vcam::shm::FrameWriter> frame_writer();
    /// Writes a shown picture, unless the program is closing.
    void write_picture(vcam::shm::FrameWriter& writer, std::string_view name, const mirror::BgraPicture& picture,
                       std::uint64_t time);
    /// Makes the PipeWire camera of the program's run, showing the idle card at the chosen size. Once, after `make`:
    /// the program calls it after the main window's first frame, as it loads the PipeWire libraries.
    void open_camera();
    /// Hands a shown picture of the phone's stream to the PipeWire camera, whose node follows the picture's size.
    /// The source's own loop takes the picture; this never waits for the server. On the stream's decoding thread.
    void publish_camera(const protocol::DeviceId& device, std::string_view name, const mirror::BgraPicture& picture,
                        std::uint64_t time);
    /// Whether a program reads the PipeWire camera now.
    [[nodiscard]] bool camera_wants_pictures();
    /// Whether the camera is on a PipeWire server now.
    [[nodiscard]] bool camera_published() const { return m_published.load(); }
    /// The exit step: the session ends and no picture is written from now on, so the card the idle card
    /// leaves is the camera's last word; the PipeWire camera's node is removed.
    void close();
    /// What the virtual camera shows while no phone streams, and the preview's picture of it.
    void publish_idle_card();
    [[nodiscard]] const Services& services() const { return m_services; }
    /// Key-frame requests sent, for tests and the log.
    [[nodiscard]] std::uint64_t keyframe_requests() const { return m_keyframes.load(); }

private:
    [[nodiscard]] std::string tr(std::string_view text) const;
    void notify() const;
    void save(const std::function<void(settings::Settings&)>& change) const;
    void restart();
    /// The idle card on the PipeWire camera, naming the chosen phone, unless a phone streams; that name.
    std::string show_card_on_camera();
    /// The PipeWire camera came onto a server or left it.
    void camera_connection_changed(bool connected, const std::string& reason);

    DesktopContext m_context;
    Services m_services;
    std::shared_ptr<IdleCard> m_card;
    /// Ends the PipeWire node's name: another instance streaming the same phone publishes a node of its own.
    std::string m_node_tag;
    /// Names the instance in the camera's description when it is not the user's own.
    std::string m_instance_label;

    mutable std::mutex m_mutex;
    Status m_status;
    std::uint64_t m_streams = 0;  // stream starts so far, under m_mutex

    std::atomic<std::uint32_t> m_height{720};
    std::atomic<bool> m_front{false};
    std::atomic<bool> m_mirror{false};
    std::atomic<bool> m_uhd{false};
    std::atomic<unsigned> m_preview{0};
    std::atomic<std::uint64_t> m_keyframes{0};
    std::mutex m_write_mutex;
    bool m_closed = false;
    std::unique_ptr<PipeWireSource> m_source;  // under m_write_mutex
    std::atomic<bool> m_published{false};
    std::atomic<bool> m_addon_busy{false};
    std::mutex m_addon_mutex;
    std::thread m_addon;          // under m_addon_mutex
    std::string m_addon_problem;  // under m_mutex
};

/// The feature over the context and the idle card: made once by the program and registered as an event stage.
[[nodiscard]] std::shared_ptr<Webcam> make(DesktopContext context, Services services, std::shared_ptr<IdleCard> card);

/// Whether this PC offers HEVC video to phones ("camera.virtual.hevc", "mirror.decode.hevc"): only an HEVC
/// decoder that runs on a GPU counts, a software one does not. Opened once, on the first call; later calls give
/// the same answer. INFO "HEVC decoder probe" (`supported`) or "HEVC decoder unavailable" (`error`).
[[nodiscard]] bool probe_hevc();
/// The probe's one run with `open` in place of the program's decoders.
[[nodiscard]] bool probe_hevc_with(const std::function<mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>>(
                                       std::string_view)>& open);

/// The body of a stream's decoding thread: decodes until the queue ends, writing the shown pictures.
void decode_loop(std::weak_ptr<Webcam> webcam, protocol::DeviceId device, std::uint64_t stream,
                 std::shared_ptr<DecoderQueue> queue, std::shared_ptr<std::atomic<std::uint64_t>> pending);

}  // namespace vellumtide::desktop::webcam
