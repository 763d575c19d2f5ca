#pragma once
// Where the phone's incoming media streams end up on the PC side: the sinks of a mirrored screen, of the
// phone's camera used as a webcam and of its microphone, of the sound it sends on its session, and the file source
// of a shared PC file that a phone reads. The desktop implements them; every call is made from one stream task (the
// session's, for its sound), in packet order.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::core::session {

/// One mirrored screen or app window: its video, and the sound that goes with it. Created per stream.
class MirrorSink {
public:
    virtual ~MirrorSink() = default;
    virtual void video_format(protocol::VideoParams format) = 0;
    virtual void video_frame(bool keyframe, std::uint64_t timestamp, std::vector<std::uint8_t> payload) = 0;
    virtual void video_ended() = 0;
    virtual void audio_format(protocol::AudioParams format) = 0;
    virtual void audio_chunk(std::uint64_t timestamp, std::vector<std::uint8_t> payload) = 0;
    virtual void audio_ended() = 0;
};

/// The phone's camera feeding the virtual camera.
class WebcamSink {
public:
    virtual ~WebcamSink() = default;
    /// A (new) format; decoding (re)starts with it.
    virtual void configure(protocol::WebcamParams format) = 0;
    virtual void push(bool keyframe, std::uint64_t timestamp, std::vector<std::uint8_t> payload) = 0;
    /// The stream is over.
    virtual void stop() = 0;
};

/// The phone's microphone played on the PC.
class MicSink {
public:
    virtual ~MicSink() = default;
    /// A (new) sound format; playback (re)opens with it.
    virtual void set_format(protocol::AudioParams format) = 0;
    virtual void push(std::uint64_t timestamp, std::vector<std::uint8_t> payload) = 0;
    virtual void stop() = 0;
};

/// A chunk of the sound a phone sends on its session ("audio.pcm" messages and sound datagrams), checked: 8,000 to
/// 96,000 samples a second, one or two channels, whole frames of 16-bit samples.
struct PhoneAudio {
    std::vector<std::uint8_t> pcm;
    protocol::DeviceId peer;
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
    bool operator==(const PhoneAudio&) const = default;
};

/// Where that sound goes, chunk by chunk in arrival order, from the session's executor: it never waits. This
/// default drops it (a device that plays no phone's sound).
class PhoneAudioSink {
public:
    virtual ~PhoneAudioSink() = default;
    virtual void push(PhoneAudio chunk) { (void)chunk; }
};

/// Why a shared PC file cannot be served.
struct StorageError {
    enum class Kind {
        NotFound,      // no such file
        AccessDenied,  // outside the shared folders, a folder, or refused by the system
        Invalid,       // a path the storage cannot take; `text` says why
        NoSpace,       // the disk is full
        Unavailable,   // no storage is shared on this PC
        Other,         // anything else; `text` says what
    };
    Kind kind = Kind::Other;
    std::string text;
    bool operator==(const StorageError&) const = default;
};

/// The bytes of one shared file, read front to back; used from one thread at a time.
class StorageSource {
public:
    virtual ~StorageSource() = default;
    /// Positions the next read `offset` bytes from the start; the failure's text.
    [[nodiscard]] virtual std::expected<void, std::string> seek(std::uint64_t offset) = 0;
    /// Up to `buffer.size()` bytes; 0 at the end of the file; the failure's text.
    [[nodiscard]] virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
};

/// An opened shared file.
struct StorageFile {
    std::unique_ptr<StorageSource> source;
    std::uint64_t size = 0;
    /// Last change, milliseconds since 1970 (0 before 1970).
    std::uint64_t modified_ms = 0;
};

/// A source over bytes already in memory.
[[nodiscard]] std::unique_ptr<StorageSource> buffer_source(std::vector<std::uint8_t> bytes);

}  // namespace vellumtide::core::session
