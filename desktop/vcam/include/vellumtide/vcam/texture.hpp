#pragma once
// The shared NV12 textures of the GPU hand-off, as this platform has them: a named shared section per
// texture holding its description, a keyed mutex word and the NV12 bytes (luma rows of the texture width,
// then the chroma rows). Acquire and release follow the keyed-mutex rules: never waiting, a busy texture
// answers WAIT_TIMEOUT.

#include "vellumtide/vcam/shm.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace vellumtide::vcam::texture {

inline constexpr std::uint32_t format_nv12 = 103;
/// The one display adapter of this platform, as the descriptor's LUID names it.
inline constexpr std::uint64_t adapter_luid = 1;

class SharedTexture {
public:
    /// Makes the named texture; refuses odd or oversized dimensions.
    [[nodiscard]] static std::expected<SharedTexture, HRESULT> create(std::string_view name, std::uint32_t width,
                                                                      std::uint32_t height);
    /// Opens an existing texture; refuses one whose description does not fit its section.
    [[nodiscard]] static std::expected<SharedTexture, HRESULT> open(std::string_view name);

    [[nodiscard]] std::uint32_t width() const { return m_width; }
    [[nodiscard]] std::uint32_t height() const { return m_height; }
    [[nodiscard]] std::uint32_t format() const { return m_format; }
    [[nodiscard]] std::uint8_t* bytes() const;
    [[nodiscard]] std::size_t byte_count() const { return std::size_t{m_width} * m_height * 3 / 2; }
    /// S_OK when acquired, WAIT_TIMEOUT_STATUS when another holder has it or it was released with another key.
    [[nodiscard]] HRESULT acquire(std::uint64_t key);
    /// E_FAIL when not held.
    [[nodiscard]] HRESULT release(std::uint64_t key);

private:
    explicit SharedTexture(shm::Mapping mapping) : m_mapping(std::move(mapping)) {}
    shm::Mapping m_mapping;
    std::uint32_t m_width = 0, m_height = 0, m_format = 0;
};

}  // namespace vellumtide::vcam::texture
