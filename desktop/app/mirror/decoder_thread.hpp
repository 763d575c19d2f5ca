#pragma once
// One decoding thread per mirror stream of a window ("mirror-decoder"): the stream's sink hands it the format
// and the packets through a bounded queue, and the thread decodes, shows the newest picture of each packet
// (skipping pictures while it has a backlog, but showing one at least every 200 ms) and, after a packet that
// does not decode, flushes, asks the phone for a key frame and waits for one.

#include "mirror/gpu_chain.hpp"
#include "mirror/video_decoder.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vellumtide::desktop::mirror {

/// The reason a window ends with when this PC has no H.264 decoder; the one reason translated (context "Mirror").
inline constexpr std::string_view cant_decode_phone_video = "This PC can't decode the phone's video.";
/// The reason a window ends with when this PC cannot start the thread that decodes it (translated too).
inline constexpr std::string_view cant_start_decoder = "This PC can't show the phone's video right now.";
/// The reason a window ends with when the phone's pictures are larger than its stream's format said (translated
/// too): such a stream is not decoded on, however much it asks for.
inline constexpr std::string_view video_outgrew_format = "The phone's video didn't match its screen size.";

/// What the thread does with what it decodes; each is called on the thread.
struct DecoderOutput {
    /// A picture to show; gives back the pixels of one shown before, which nothing holds any more, for the
    /// next picture (or none).
    std::function<std::vector<std::uint8_t>(BgraPicture)> show;
    /// A packet did not decode: the phone is asked for a key frame.
    std::function<void()> need_key_frame;
    /// No decoder for the stream's codec, or pictures larger than its format: the window ends with this reason.
    std::function<void(std::string)> failed;
    /// The stream is over: the window's pictures go.
    std::function<void()> ended;
    /// Opens the decoder of a codec (a GPU's, else the software decoder, unless a test gives its own).
    std::function<MediaResult<std::unique_ptr<VideoDecoder>>(std::string_view)> open = open_video_decoder;
    /// Starts the decoding thread with its body (a test makes it fail as a system out of threads does).
    std::function<std::thread(std::function<void()>)> spawn = [](std::function<void()> body) {
        return std::thread(std::move(body));
    };
};

class DecoderThread {
public:
    /// Commands the queue holds before `offer` refuses packets.
    static constexpr std::size_t capacity = 120;
    /// Packet bytes the queue holds at most: a phone sending large packets faster than they decode fills this
    /// first (120 packets of the largest size would be close to a gigabyte).
    static constexpr std::size_t capacity_bytes = 64u << 20;

    /// Starts the thread; it waits for its first command. When the system makes no thread: ERROR "can't start
    /// the video decoder" {error}, `failed` with `cant_start_decoder` at once, and nothing is taken.
    explicit DecoderThread(DecoderOutput output);
    /// Stops the thread (as `stop`) and joins it.
    ~DecoderThread();
    DecoderThread(const DecoderThread&) = delete;
    DecoderThread& operator=(const DecoderThread&) = delete;

    /// A (new) format of the stream; waits for room.
    void configure(std::string codec, std::uint32_t width, std::uint32_t height);
    /// A packet, without waiting: false when the queue is full (the packet is dropped) or the thread ended.
    [[nodiscard]] bool offer(bool key_frame, std::uint64_t time, std::vector<std::uint8_t> bytes);
    /// The stream ended: the thread finishes what is queued before and ends.
    void stop();
    /// Counters, for tests and the log.
    [[nodiscard]] std::uint64_t shown() const { return m_shown.load(); }
    [[nodiscard]] std::uint64_t failed_packets() const { return m_failed.load(); }
    /// Whether the thread ended and takes nothing more.
    [[nodiscard]] bool ended() {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

private:
    struct Config {
        std::string codec;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct Packet {
        bool key_frame = false;
        std::uint64_t time = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Stop {};
    using Command = std::variant<Config, Packet, Stop>;

    void run();

    DecoderOutput m_output;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Command> m_queue;
    std::size_t m_queued_bytes = 0;
    bool m_done = false;  // the thread ended: nothing more is taken
    std::atomic<std::uint64_t> m_shown{0};
    std::atomic<std::uint64_t> m_failed{0};
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::mirror
