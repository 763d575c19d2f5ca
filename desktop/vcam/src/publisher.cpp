/*
 * Hands decoded NV12 pictures to a reader in another process through a ring of three shared
 * textures. publish joins the hand-off mapping, rebuilds the ring when the texture size changes,
 * copies the picture into a slot it can acquire, and only after releasing that slot writes the
 * descriptor that points to it. The descriptor is withdrawn before the textures or the mapping
 * behind it are let go.
 */
#include "vellumtide/vcam/publisher.hpp"

#include <cstring>
#include <unistd.h>

namespace vellumtide::vcam::gpu {

GpuPublisher::~GpuPublisher() {
    withdraw();
    m_handoff.reset();
    m_slots.clear();
}

void GpuPublisher::withdraw() {
    if (m_handoff) shm::withdraw_descriptor(m_handoff->data());
}

// Settles for the local mapping but keeps trying the global one, at most once a second, until it
// opens. Moving to the global one withdraws the descriptor from the old mapping first and lifts an
// earlier disablement.
void GpuPublisher::join() {
    if (m_joined_global) return;
    const auto now = m_clock();
    // A clock that went backwards counts as less than a second.
    if (m_last_join_attempt && !(now >= *m_last_join_attempt && now - *m_last_join_attempt >= std::chrono::seconds(1))) return;
    m_last_join_attempt = now;
    if (auto global = shm::open_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes); global) {
        withdraw();
        m_handoff = std::move(*global);
        m_joined_global = true;
        m_disabled = false;
        return;
    }
    if (m_handoff) return;
    if (auto local = shm::open_mapping(shm::gpu_mapping_local, shm::gpu_mapping_bytes); local) m_handoff = std::move(*local);
}

std::expected<bool, HRESULT> GpuPublisher::publish(const DecodedTexture& picture, std::uint32_t visible_width,
                                                   std::uint32_t visible_height, bool bt601, bool full_range) {
    join();
    if (m_disabled || !m_handoff) return false;
    // An error stored by the reader is returned once, with a positive value turned into E_FAIL;
    // later calls return false while m_disabled stands.
    if (const std::int32_t error = shm::read_reader_error(m_handoff->data()); error != 0) {
        m_disabled = true;
        return std::unexpected(error < 0 ? error : E_FAIL);
    }
    const std::uint32_t tw = picture.texture_width, th = picture.texture_height;
    if (picture.format != texture::format_nv12 || visible_width == 0 || visible_height == 0 || visible_width % 2 != 0 ||
        visible_height % 2 != 0 || visible_width > tw || th > shm::max_texture_height || tw > shm::max_width ||
        visible_height > th)
        return false;
    // NV12 takes one and a half bytes per pixel of the whole texture, not just the visible part:
    // 1920 by 1080 needs 3,110,400 bytes.
    if (picture.bytes.size() < std::size_t{tw} * th * 3 / 2) return false;
    if (!m_ring_valid || tw != m_ring_width || th != m_ring_height) {
        withdraw();
        m_slots.clear();
        // Stays false until all three textures exist, so a failed creation is started afresh by
        // the next call, under a new session and new names.
        m_ring_valid = false;
        m_session = shm::new_session_id();
        for (std::uint32_t slot = 0; slot < 3; ++slot) {
            auto made = texture::SharedTexture::create(
                shm::texture_name(static_cast<std::uint32_t>(::getpid()), m_session, slot), tw, th);
            if (!made) return std::unexpected(made.error());
            m_slots.push_back(Slot{std::move(*made), nullptr, 0});
        }
        m_ring_valid = true;
        m_ring_width = tw;
        m_ring_height = th;
        m_next_slot = 0;
    }
    // Tries each slot at most once and skips those that time out. A fresh texture is acquired with
    // key 0, and with key 1 after its first release here.
    for (std::size_t attempt = 0; attempt < m_slots.size(); ++attempt) {
        const std::size_t index = m_next_slot;
        m_next_slot = (index + 1) % m_slots.size();
        Slot& slot = m_slots[index];
        const HRESULT acquired = slot.texture.acquire(slot.key);
        if (acquired == WAIT_TIMEOUT_STATUS) continue;
        if (failed(acquired)) return std::unexpected(acquired);
        if (acquired != S_OK) return std::unexpected(E_FAIL);
        slot.kept = picture.keep_alive;
        std::memcpy(slot.texture.bytes(), picture.bytes.data(), slot.texture.byte_count());
        if (HRESULT released = slot.texture.release(1); failed(released)) return std::unexpected(released);
        slot.key = 1;
        ++m_frame_number;
        shm::GpuFrameDescriptor d;
        d.pid = static_cast<std::uint32_t>(::getpid());
        d.slot = static_cast<std::uint32_t>(index);
        d.session = m_session;
        d.texture_width = tw;
        d.texture_height = th;
        d.visible_width = visible_width;
        d.visible_height = visible_height;
        // Bit 0 marks BT.601 and bit 1 full range, so the largest value is 3, the limit
        // validate_descriptor accepts.
        d.color_flags = (bt601 ? 1u : 0u) + (full_range ? 2u : 0u);
        d.frame_number = m_frame_number;
        d.adapter_luid = texture::adapter_luid;
        shm::publish_descriptor(m_handoff->data(), d);
        return true;
    }
    // No slot was free, so this picture is dropped; the answer is true if an earlier one went out.
    return m_frame_number != 0;
}

}  // namespace vellumtide::vcam::gpu
