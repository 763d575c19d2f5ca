#include "vellumtide/vcam/texture.hpp"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::vcam::texture {
namespace {

constexpr std::size_t header = 64;
constexpr std::size_t off_format = 8, off_width = 12, off_height = 16, off_key = 24;
constexpr std::uint64_t held = ~std::uint64_t{0};

std::atomic_ref<std::uint64_t> key_word(std::uint8_t* base) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + off_key));
}

}  // namespace

std::uint8_t* SharedTexture::bytes() const { return m_mapping.data() + header; }

std::expected<SharedTexture, HRESULT> SharedTexture::create(std::string_view name, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || width > shm::max_width ||
        height > shm::max_texture_height)
        return std::unexpected(E_INVALIDARG);
    auto mapping = shm::create_mapping(name, header + std::size_t{width} * height * 3 / 2);
    if (!mapping) return std::unexpected(mapping.error());
    std::uint8_t* base = mapping->data();
    std::memcpy(base + off_format, &format_nv12, 4);
    std::memcpy(base + off_width, &width, 4);
    std::memcpy(base + off_height, &height, 4);
    key_word(base).store(0, std::memory_order_release);
    SharedTexture t(std::move(*mapping));
    t.m_width = width;
    t.m_height = height;
    t.m_format = format_nv12;
    return t;
}

std::expected<SharedTexture, HRESULT> SharedTexture::open(std::string_view name) {
    // The description first, from a header-sized view; then the whole texture.
    auto head = shm::open_mapping(name, header);
    if (!head) return std::unexpected(head.error());
    std::uint32_t format, width, height;
    std::memcpy(&format, head->data() + off_format, 4);
    std::memcpy(&width, head->data() + off_width, 4);
    std::memcpy(&height, head->data() + off_height, 4);
    if (width == 0 || height == 0 || width > shm::max_width || height > shm::max_texture_height)
        return std::unexpected(E_INVALIDARG);
    auto whole = shm::open_mapping(name, header + std::size_t{width} * height * 3 / 2);
    if (!whole) return std::unexpected(whole.error());
    SharedTexture t(std::move(*whole));
    t.m_width = width;
    t.m_height = height;
    t.m_format = format;
    return t;
}

HRESULT SharedTexture::acquire(std::uint64_t key) {
    std::uint64_t expected = key;
    if (key_word(m_mapping.data()).compare_exchange_strong(expected, held, std::memory_order_acquire)) return S_OK;
    return WAIT_TIMEOUT_STATUS;
}

HRESULT SharedTexture::release(std::uint64_t key) {
    std::uint64_t expected = held;
    if (!key_word(m_mapping.data()).compare_exchange_strong(expected, key, std::memory_order_release)) return E_FAIL;
    return S_OK;
}

}  // namespace vellumtide::vcam::texture
