#pragma once
// The one decoding thread of the process ("mirror-decoder") and the streams it decodes: every mirror window's
// stream hands its format and packets to its own bounded queue, and the thread takes one command of each
// stream with work in turn, so a stream with slow pictures delays another by one packet at most. For each
// stream it decodes, shows the newest picture of each packet (skipping pictures while that stream has a
// backlog, but showing one at least every 200 ms) and, after a packet that does not decode, flushes, asks the
// phone for a key frame and waits for one.

#include "mirror/gpu_chain.hpp"
#include "mirror/video_decoder.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vellumtide::desktop::mirror {

/// The reason a window ends with when this PC has no H.264 decoder; the one reason translated (context "Mirror").
inline constexpr std::string_view cant_decode_phone_video = "This PC can't decode the phone's video.";
/// The reason a window ends with when this PC cannot start the thread that decodes it (translated too).
inline constexpr std::string_view cant_start_decoder = "This PC can't show the phone's video right now.";
/// The reason a window ends with when the phone's pictures are larger than its stream's format said (translated
/// too): such a stream is not decoded on, however much it asks for.
inline constexpr std::string_view video_outgrew_format = "The phone's video didn't match its screen size.";

/// What the worker does with what it decodes for one stream; each is called on the worker's thread.
struct DecoderOutput {
    /// A picture to show; gives back the pixels of one shown before, which nothing holds any more, for the
    /// next picture (or none).
    std::function<std::vector<std::uint8_t>(BgraPicture)> show;
    /// A packet did not decode: the phone is asked for a key frame.
    std::function<void()> need_key_frame;
    /// No decoder for the stream's codec, pictures larger than its format, or its decoding failed (threw): the
    /// window ends with this reason.
    std::function<void(std::string)> failed;
    /// The stream is over: the window's pictures go.
    std::function<void()> ended;
    /// Opens the decoder of a codec (a GPU's, else the software decoder, unless a test gives its own).
    std::function<MediaResult<std::unique_ptr<VideoDecoder>>(std::string_view)> open = open_video_decoder;
};

/// Starts the decoding thread with its body; the system's error when it makes no thread.
using DecoderSpawn = std::function<std::expected<void, std::error_code>(std::function<void()>)>;
/// The program's way: a detached thread named "mirror-decoder" with the workers' stack.
[[nodiscard]] std::expected<void, std::error_code> spawn_decoder_thread(std::function<void()> body);

/// The thread that decodes the streams attached to it, started with the first stream and again with a later
/// one after the system could not make it. It ends once its owner and every stream have gone.
class DecoderWorker {
public:
    explicit DecoderWorker(DecoderSpawn spawn = spawn_decoder_thread);
    ~DecoderWorker();
    DecoderWorker(const DecoderWorker&) = delete;
    DecoderWorker& operator=(const DecoderWorker&) = delete;

    /// The process's one worker, which every mirror window's stream shares; never destroyed.
    [[nodiscard]] static const std::shared_ptr<DecoderWorker>& process_wide();
    /// Streams attached and not yet ended, for tests.
    [[nodiscard]] std::size_t streams();

    struct State;

private:
    friend class DecoderStream;
    std::shared_ptr<State> m_state;
};

/// One stream's place on a worker: its queue and what is decoded for it.
class DecoderStream {
public:
    /// Commands the queue holds before `offer` refuses packets.
    static constexpr std::size_t capacity = 120;
    /// Packet bytes the queue holds at most: a phone sending large packets faster than they decode fills this
    /// first (120 packets of the largest size would be close to a gigabyte).
    static constexpr std::size_t capacity_bytes = 64u << 20;

    /// Attaches the stream to `worker`, starting its thread when none runs. When the system makes no thread:
    /// ERROR "can't start the video decoder" {error}, `failed` with `cant_start_decoder` at once, and nothing
    /// is taken.
    explicit DecoderStream(DecoderOutput output,
                           std::shared_ptr<DecoderWorker> worker = DecoderWorker::process_wide());
    /// Stops the stream (as `stop`) and waits until the worker is done with it and calls none of its outputs
    /// any more; on the worker's own thread it does not wait.
    ~DecoderStream();
    DecoderStream(const DecoderStream&) = delete;
    DecoderStream& operator=(const DecoderStream&) = delete;

    /// A (new) format of the stream; waits for room.
    void configure(std::string codec, std::uint32_t width, std::uint32_t height);
    /// A packet, without waiting: false when the queue is full (the packet is dropped) or the stream ended.
    [[nodiscard]] bool offer(bool key_frame, std::uint64_t time, std::vector<std::uint8_t> bytes);
    /// The stream ended: the worker takes what is queued before, then lets the stream go.
    void stop();
    /// Counters, for tests and the log.
    [[nodiscard]] std::uint64_t shown() const;
    [[nodiscard]] std::uint64_t failed_packets() const;
    /// Whether the stream ended and takes nothing more.
    [[nodiscard]] bool ended();

    struct Queue;

private:
    std::shared_ptr<DecoderWorker::State> m_worker;
    std::shared_ptr<Queue> m_queue;
};

}  // namespace vellumtide::desktop::mirror
