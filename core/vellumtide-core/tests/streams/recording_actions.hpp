/*
 * Turns the calls that stream receivers make on the PC side into data a test can compare
 * afterwards. One recording object hands out the mirror, webcam and microphone sinks; those write
 * text lines into shared logs, while clipboard writes, remote inputs and phone audio are kept as
 * values behind one mutex. parts() gives a node the same object under its several interfaces,
 * which works only while a shared_ptr owns it. The public switches and hooks have no protection
 * against a concurrent change, so a test sets them before a receiver runs.
 */
#pragma once
// PC actions and sinks that record what the stream receivers hand them, for tests. Thread-safe: receivers call
// them from the core runtime's workers and blocking pool while the test thread reads them.

#include "vellumtide/core/mirror/sinks.hpp"
#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/core/storage/storage_opener.hpp"

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::streams::test {

/// Every sink call as one line ("format h264 1080x2400 s0", "frame key 7 3", "ended"), in order.
class SinkLog {
public:
    void add(std::string line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    // Hands out a copy made under the lock, so a test can walk through it while receivers go on
    // adding lines.
    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class LoggingMirrorSink final : public session::MirrorSink {
public:
    // The sink shares ownership of the log, so the lines stay readable after the receiver has
    // dropped its sink.
    explicit LoggingMirrorSink(std::shared_ptr<SinkLog> log) : m_log(std::move(log)) {}
    void video_format(protocol::VideoParams f) override {
        m_log->add("format " + f.codec + " " + std::to_string(f.width) + "x" + std::to_string(f.height) + " s" +
                   std::to_string(f.session));
    }
    void video_frame(bool key, std::uint64_t ts, std::vector<std::uint8_t> p) override {
        // The payload is reduced to its size, and a frame that is not a key frame leaves the word
        // out: timestamp 8 with 5 bytes gives "frame 8 5".
        m_log->add(std::string("frame ") + (key ? "key " : "") + std::to_string(ts) + " " + std::to_string(p.size()));
    }
    void video_ended() override { m_log->add("ended"); }
    void audio_format(protocol::AudioParams f) override {
        m_log->add("audio " + f.codec + " " + std::to_string(f.rate) + " " + std::to_string(f.channels));
    }
    void audio_chunk(std::uint64_t ts, std::vector<std::uint8_t> p) override {
        m_log->add("chunk " + std::to_string(ts) + " " + std::to_string(p.size()));
    }
    void audio_ended() override { m_log->add("audio ended"); }

private:
    std::shared_ptr<SinkLog> m_log;
};

class LoggingWebcamSink final : public session::WebcamSink {
public:
    explicit LoggingWebcamSink(std::shared_ptr<SinkLog> log) : m_log(std::move(log)) {}
    void configure(protocol::WebcamParams f) override {
        // The camera stands between the size and the frame rate: h264 at 1280x720 from "back" at
        // 30 gives "configure h264 1280x720 back 30".
        m_log->add("configure " + f.codec + " " + std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
                   f.camera + " " + std::to_string(f.fps));
    }
    void push(bool key, std::uint64_t ts, std::vector<std::uint8_t> p) override {
        m_log->add(std::string("push ") + (key ? "key " : "") + std::to_string(ts) + " " + std::to_string(p.size()));
    }
    void stop() override { m_log->add("stop"); }

private:
    std::shared_ptr<SinkLog> m_log;
};

class LoggingMicSink final : public session::MicSink {
public:
    explicit LoggingMicSink(std::shared_ptr<SinkLog> log) : m_log(std::move(log)) {}
    void set_format(protocol::AudioParams f) override {
        m_log->add("format " + f.codec + " " + std::to_string(f.rate) + " " + std::to_string(f.channels));
    }
    void push(std::uint64_t ts, std::vector<std::uint8_t> p) override {
        // Has the same form as a webcam push without the key mark, for example "push 20 160" for
        // 160 bytes at timestamp 20.
        m_log->add("push " + std::to_string(ts) + " " + std::to_string(p.size()));
    }
    void stop() override { m_log->add("stop"); }

private:
    std::shared_ptr<SinkLog> m_log;
};

// Keeps the length of a written image and not its bytes, so a test can tell writes apart by type
// and size but cannot compare contents.
struct ClipWrite {
    std::string mime;
    std::size_t size = 0;
};

class RecordingActions final : public std::enable_shared_from_this<RecordingActions>,
                               public session::ClipboardWriter,
                               public remote::InputSink,
                               public mirror::MirrorSinks,
                               public mirror::WebcamSinks,
                               public mirror::MicSinks,
                               public session::PhoneAudioSink,
                               public storage::StorageOpener {
public:
    // One log per kind of stream: webcam and microphone sinks both write "push" and "stop" lines,
    // which could not be told apart in a shared log.
    std::shared_ptr<SinkLog> mirror_log = std::make_shared<SinkLog>();
    std::shared_ptr<SinkLog> webcam_log = std::make_shared<SinkLog>();
    std::shared_ptr<SinkLog> mic_log = std::make_shared<SinkLog>();
    // When false, the three sink methods below return null, which lets a test play a PC that has
    // nowhere to put the stream.
    bool give_sinks = true;
    /// A clipboard write waits until this many writes run at once, or `clip_hold` passes.
    std::size_t clip_gather = 0;
    // With both values left at zero a write does not wait, because zero running writes are already
    // enough.
    std::chrono::milliseconds clip_hold{0};
    /// Runs on every remote-input event, on the calling thread.
    std::function<void()> on_input;

    std::expected<void, std::string> write_clipboard_image(std::string_view mime,
                                                           std::span<const std::uint8_t> bytes) override {
        // A unique_lock is needed because the wait below gives the mutex up; with the mutex held
        // throughout, a second write could not enter and be counted.
        std::unique_lock lock(m_mutex);
        // Recorded before the wait, so clip_writes() already shows a write that is still being
        // held.
        m_clip_writes.push_back({std::string(mime), bytes.size()});
        ++m_clip_running;
        // The peak is taken on entry and does not go down again: two overlapping writes leave 2
        // here after both have returned.
        m_most_clip_running = std::max(m_most_clip_running, m_clip_running);
        m_changed.notify_all();
        m_changed.wait_for(lock, clip_hold, [this] { return m_clip_running >= clip_gather; });
        --m_clip_running;
        // A wait that runs out of time is no error; the write succeeds either way.
        return {};
    }
    std::expected<void, std::string> remote_input(const protocol::DeviceId& peer, protocol::RemoteInput input) override {
        (void)peer;
        // Called before the lock is taken, so the hook may call inputs() without locking the mutex
        // twice. The current event is not in that list yet.
        if (on_input) on_input();
        std::lock_guard lock(m_mutex);
        m_inputs.push_back(std::move(input));
        return {};
    }
    std::shared_ptr<session::MirrorSink> mirror_sink(const protocol::DeviceId&, std::uint32_t) override {
        return give_sinks ? std::make_shared<LoggingMirrorSink>(mirror_log) : nullptr;
    }
    std::shared_ptr<session::WebcamSink> open_webcam_sink(const protocol::DeviceId&) override {
        return give_sinks ? std::make_shared<LoggingWebcamSink>(webcam_log) : nullptr;
    }
    std::shared_ptr<session::MicSink> open_mic_sink(const protocol::DeviceId&) override {
        return give_sinks ? std::make_shared<LoggingMicSink>(mic_log) : nullptr;
    }
    void push(session::PhoneAudio chunk) override {
        std::lock_guard lock(m_mutex);
        m_sound.push_back(std::move(chunk));
    }
    std::expected<session::StorageFile, session::StorageError> open_storage_file(std::string_view path) override {
        // With no function set, the base class gives its own answer, as for a PC part that does
        // not override this method.
        if (!storage) return StorageOpener::open_storage_file(path);
        return storage(path);
    }
    // Set by a test that wants to answer storage requests itself; it runs on the caller's thread
    // without the lock.
    std::function<std::expected<session::StorageFile, session::StorageError>(std::string_view)> storage;

    [[nodiscard]] std::vector<ClipWrite> clip_writes() const {
        std::lock_guard lock(m_mutex);
        return m_clip_writes;
    }
    [[nodiscard]] std::size_t most_clip_writes_at_once() const {
        std::lock_guard lock(m_mutex);
        return m_most_clip_running;
    }
    [[nodiscard]] std::vector<protocol::RemoteInput> inputs() const {
        std::lock_guard lock(m_mutex);
        return m_inputs;
    }
    /// The phone's sound that reached this device's player, and forgets it.
    [[nodiscard]] std::vector<session::PhoneAudio> take_sound() {
        std::lock_guard lock(m_mutex);
        // Taking and emptying happen under one lock, so a chunk that arrives between two calls is
        // returned by exactly one of them.
        return std::exchange(m_sound, {});
    }
    /// This object as every part it plays, for a node's settings.
    [[nodiscard]] std::shared_ptr<session::ActionParts> parts() {
        // shared_from_this() throws when no shared_ptr owns the object. The list repeats the
        // interfaces among the base classes, so one added there has to be named here as well.
        return session::parts_of<session::ClipboardWriter, remote::InputSink, mirror::MirrorSinks, mirror::WebcamSinks,
                                 mirror::MicSinks, session::PhoneAudioSink, storage::StorageOpener>(
            shared_from_this());
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ClipWrite> m_clip_writes;
    // Writes that are inside write_clipboard_image at this moment, held ones included; changed
    // under m_mutex.
    std::size_t m_clip_running = 0;
    std::size_t m_most_clip_running = 0;
    std::vector<protocol::RemoteInput> m_inputs;
    std::vector<session::PhoneAudio> m_sound;
};

}  // namespace vellumtide::core::streams::test
