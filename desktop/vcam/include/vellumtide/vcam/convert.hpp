#pragma once
// Plain CPU picture operations on caller-owned buffers: BGRA to NV12, aspect-keeping scaling of BGRA (dark bars)
// and of NV12 (video-black bars), and NV12 to BGRA with the matrices the program's pictures use.

#include <cstdint>
#include <span>

namespace vellumtide::vcam::shm {

/// The bar colour of the BGRA scaler, bytes B, G, R, A.
inline constexpr std::uint32_t letterbox_bar = 0xFF101216;

/// Writes the BT.709 limited-range NV12 form of a BGRA picture into the first W·(H + H/2) bytes of `dst`;
/// nothing for a zero height or a short buffer.
void to_nv12(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dst);
/// Fits the whole source into the destination, nearest neighbour, bars of `letterbox_bar`; nothing for a zero
/// size. Both buffers must hold their pictures (the callers guarantee it; short ones are left untouched here).
void scale_letterbox(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh, std::span<std::uint8_t> dst,
                     std::uint32_t dw, std::uint32_t dh);
/// The same for NV12 with even sizes up to 3840 x 2160; false (nothing written) for a refused request.
[[nodiscard]] bool scale_nv12(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh,
                              std::span<std::uint8_t> dst, std::uint32_t dw, std::uint32_t dh);
/// NV12 (luma plane, then interleaved chroma) to BGRA; color_flags bit 0 = BT.601, bit 1 = full range.
/// 1080p and larger pictures are converted on up to 8 threads, joined before returning.
void nv12_to_bgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                  std::uint32_t color_flags, std::span<std::uint8_t> dst);

}  // namespace vellumtide::vcam::shm
