#pragma once
// `MirrorStream`: the producer's handle of one mirror stream it sends. The producer (an encoder thread) hands
// packets in with `send_packet`; the stream's task takes them out and writes them. The queue is short, so a
// stream that falls behind drops pictures instead of delaying them, and then drops every picture until the
// producer hands in a key frame.

#include "vellumtide/core/mirror/pacing.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vellumtide::core::mirror {

enum class SendOutcome : std::uint8_t {
    Sent = 0,           // queued
    Dropped = 1,        // the queue was full (sound only)
    NeedKeyFrame = 2,   // dropped; pictures other than key frames are dropped until a key frame is queued
    Ended = 3,          // the stream is over: stop producing for it
};

class MirrorStream {
public:
    MirrorStream(bool audio, bool paced);

    /// Hands a packet in, from the producer's own thread (never a task of the core runtime: a format packet
    /// waits there for room).
    [[nodiscard]] SendOutcome send_packet(PacketKind kind, std::uint64_t time, std::vector<std::uint8_t> payload);

    /// Asks the stream task to end without writing what is queued. Any thread.
    void stop();
    /// The producer is done: the task writes what is queued, then ends the stream. Any thread.
    void close();

    [[nodiscard]] bool ended() const { return m_ended.load(); }
    [[nodiscard]] std::uint64_t delivery_rate() const { return m_delivery_rate.load(); }
    [[nodiscard]] bool audio() const { return m_audio; }
    [[nodiscard]] bool paced() const { return m_paced; }
    [[nodiscard]] std::size_t capacity() const { return m_capacity; }

    // The stream task's side.

    /// The oldest queued packet, or none.
    [[nodiscard]] std::optional<OutPacket> try_take();
    /// Whether the producer closed the handle (packets may still be queued).
    [[nodiscard]] bool closed() const;
    [[nodiscard]] bool stop_requested() const { return m_stop.load(); }
    /// Wakes the task (on each packet queued, on `stop` and on `close`): `waker` is called on each wake, from
    /// the waking thread; a wake is also kept until `take_wake` so one made before the task waits is not lost.
    void set_waker(std::function<void()> waker);
    void wake();
    [[nodiscard]] bool take_wake() { return m_woken.exchange(false); }
    void set_delivery_rate(std::uint64_t rate) { m_delivery_rate.store(rate); }
    /// The task is over: every later packet comes back `Ended`, a waiting format packet too.
    void mark_ended();

private:
    const bool m_audio;
    const bool m_paced;
    const std::size_t m_capacity;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_delivery_rate{0};
    std::atomic<bool> m_woken{false};
    std::mutex m_waker_mutex;
    std::function<void()> m_waker;

    // The producer holds this for a whole `send_packet`, so its outcome and the key-frame flag agree.
    std::mutex m_send_mutex;
    bool m_need_key_frame = false;

    mutable std::mutex m_queue_mutex;
    std::condition_variable m_room;
    std::deque<OutPacket> m_queue;
    bool m_closed = false;
};

}  // namespace vellumtide::core::mirror
