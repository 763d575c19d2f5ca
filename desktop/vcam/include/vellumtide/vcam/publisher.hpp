#pragma once
// The program's GPU path to the camera: each decoded NV12 picture is copied into one of a ring of three shared
// textures, taken with a 0 ms keyed-mutex acquire, and a descriptor naming it is published in the hand-off
// mapping. A reader failure the library reports switches the path off for the publisher's life.

#include "vellumtide/vcam/shm.hpp"
#include "vellumtide/vcam/texture.hpp"

#include <chrono>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vellumtide::vcam::gpu {

/// A decoder's output picture as this platform has it: NV12 bytes of a texture (luma rows of the texture width,
/// then chroma rows), the visible part at its top-left, and what keeps the bytes alive.
struct DecodedTexture {
    std::span<const std::uint8_t> bytes;
    std::uint32_t format = texture::format_nv12;
    std::uint32_t texture_width = 0, texture_height = 0;
    std::shared_ptr<const void> keep_alive;
};

class GpuPublisher {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit GpuPublisher(Clock clock = [] { return std::chrono::steady_clock::now(); }) : m_clock(std::move(clock)) {}
    ~GpuPublisher();
    GpuPublisher(const GpuPublisher&) = delete;
    GpuPublisher& operator=(const GpuPublisher&) = delete;

    /// True: a descriptor for this picture (or, every slot busy, an earlier one) is published. False: nothing
    /// was, send the picture through the frame mapping. A failure: a system error or the library's reported one.
    [[nodiscard]] std::expected<bool, HRESULT> publish(const DecodedTexture& picture, std::uint32_t visible_width,
                                                       std::uint32_t visible_height, bool bt601, bool full_range);
    /// Withdraws the descriptor when a hand-off mapping is held.
    void withdraw();
    void disable() { m_disabled = true; }
    [[nodiscard]] bool joined_global() const { return m_joined_global; }
    [[nodiscard]] std::uint64_t frame_number() const { return m_frame_number; }

private:
    struct Slot {
        texture::SharedTexture texture;
        std::shared_ptr<const void> kept;
        std::uint64_t key = 0;
    };
    void join();
    Clock m_clock;
    std::optional<shm::Mapping> m_handoff;
    std::optional<std::chrono::steady_clock::time_point> m_last_join_attempt;
    bool m_joined_global = false;
    bool m_disabled = false;
    bool m_ring_valid = false;
    std::uint32_t m_ring_width = 0, m_ring_height = 0;
    std::vector<Slot> m_slots;
    std::uint64_t m_session = 0;
    std::uint64_t m_frame_number = 0;
    std::size_t m_next_slot = 0;
};

}  // namespace vellumtide::vcam::gpu
