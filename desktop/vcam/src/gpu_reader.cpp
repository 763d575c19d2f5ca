#include "gpu_reader.hpp"

#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/texture.hpp"

#include <cstring>

namespace vellumtide::vcam::library {
namespace {

// No adapter with that LUID.
constexpr HRESULT dxgi_error_not_found = static_cast<HRESULT>(0x887A0002);

}  // namespace

std::expected<std::unique_ptr<GpuReader>, HRESULT> GpuReader::create_handoff() {
    auto mapping = shm::create_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
    if (!mapping) mapping = shm::create_mapping(shm::gpu_mapping_local, shm::gpu_mapping_bytes);
    if (!mapping) return std::unexpected(mapping.error());
    return std::unique_ptr<GpuReader>(new GpuReader(std::move(*mapping)));
}

void GpuReader::forget() {
    m_descriptor.reset();
    m_private.clear();
    m_private_width = m_private_height = 0;
    m_nv12_frame.reset();
    m_bgra_frame.reset();
}

std::expected<bool, HRESULT> GpuReader::refresh() {
    std::uint8_t* base = m_mapping.data();
    if (shm::read_reader_error(base) != 0) return false;
    std::vector<std::uint8_t> blob;
    switch (shm::read_descriptor(base, blob)) {
    case shm::DescriptorRead::Unreadable: return !m_private.empty();
    case shm::DescriptorRead::None: forget(); return false;
    case shm::DescriptorRead::Good: break;
    }
    auto descriptor = shm::validate_descriptor(blob);
    if (!descriptor) return std::unexpected(descriptor.error());
    if (m_descriptor && *m_descriptor == *descriptor && !m_private.empty()) return true;
    if (descriptor->adapter_luid != texture::adapter_luid) return std::unexpected(dxgi_error_not_found);
    auto shared = texture::SharedTexture::open(shm::texture_name(descriptor->pid, descriptor->session, descriptor->slot));
    if (!shared) return std::unexpected(shared.error());
    const HRESULT acquired = shared->acquire(1);
    if (acquired == WAIT_TIMEOUT_STATUS) return !m_private.empty();
    if (failed(acquired)) return std::unexpected(acquired);
    if (acquired != S_OK) return std::unexpected(E_FAIL);
    // Under the mutex: the descriptor must still be the one opened, and the texture the one it describes.
    std::vector<std::uint8_t> again;
    const bool same = shm::read_descriptor(base, again) == shm::DescriptorRead::Good &&
                      shm::validate_descriptor(again).value_or(shm::GpuFrameDescriptor{}) == *descriptor;
    HRESULT copy_result = S_OK;
    if (same) {
        if (shared->format() != texture::format_nv12 || shared->width() != descriptor->texture_width ||
            shared->height() != descriptor->texture_height) {
            copy_result = E_INVALIDARG;
        } else {
            m_private.assign(shared->bytes(), shared->bytes() + shared->byte_count());
            m_private_width = shared->width();
            m_private_height = shared->height();
            m_nv12_frame.reset();
            m_bgra_frame.reset();
        }
    }
    if (HRESULT released = shared->release(1); failed(released)) return std::unexpected(released);
    if (failed(copy_result)) return std::unexpected(copy_result);
    if (!same) return !m_private.empty();
    m_descriptor = *descriptor;
    return true;
}

bool GpuReader::device() {
    auto available = refresh();
    return available && *available;
}

std::expected<void, HRESULT> GpuReader::read_back() {
    if (!m_descriptor || m_private.empty()) return std::unexpected(E_FAIL);
    if (m_nv12_frame == m_descriptor->frame_number) return {};
    const std::uint32_t vw = m_descriptor->visible_width, vh = m_descriptor->visible_height;
    const std::size_t pitch = m_private_width;
    m_nv12.resize(std::size_t{vw} * vh * 3 / 2);
    for (std::uint32_t y = 0; y < vh; ++y) std::memcpy(m_nv12.data() + std::size_t{y} * vw, m_private.data() + y * pitch, vw);
    const std::uint8_t* chroma = m_private.data() + pitch * m_private_height;
    for (std::uint32_t y = 0; y < vh / 2; ++y)
        std::memcpy(m_nv12.data() + std::size_t{vw} * vh + std::size_t{y} * vw, chroma + y * pitch, vw);
    m_nv12_frame = m_descriptor->frame_number;
    return {};
}

std::expected<bool, HRESULT> GpuReader::read_texture(mf::IMFMediaBuffer* buffer, std::uint32_t width, std::uint32_t height) {
    auto available = refresh();
    if (!available) return std::unexpected(available.error());
    if (!*available) return false;
    if (!m_descriptor) return std::unexpected(E_FAIL);
    if (m_descriptor->color_flags != 0 || width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return false;
    // No sample here is a texture, so every copy goes through memory.
    if (auto back = read_back(); !back) return std::unexpected(back.error());
    const std::vector<std::uint8_t>* source = &m_nv12;
    if (m_descriptor->visible_width != width || m_descriptor->visible_height != height) {
        const auto key = std::make_tuple(*m_descriptor, width, height);
        if (m_scaled_key != key) {
            m_scaled.resize(std::size_t{width} * height * 3 / 2);
            if (!shm::scale_nv12(m_nv12, m_descriptor->visible_width, m_descriptor->visible_height, m_scaled, width, height))
                return std::unexpected(E_INVALIDARG);
            m_scaled_key = key;
        }
        source = &m_scaled;
    }
    const std::size_t bytes = std::size_t{width} * height * 3 / 2;
    com::Ptr<mf::IMF2DBuffer2> two_d;
    if (succeeded(buffer->QueryInterface(&mf::IMF2DBuffer2::iid, two_d.put_void())) && two_d) {
        std::uint8_t *scan0 = nullptr, *start = nullptr;
        std::int32_t pitch = 0;
        std::uint32_t length = 0;
        if (HRESULT hr = two_d->Lock2DSize(mf::lock_flags_write, &scan0, &pitch, &start, &length); failed(hr))
            return std::unexpected(hr);
        const bool fits = pitch > 0 && static_cast<std::uint32_t>(pitch) >= width && scan0 >= start &&
                          static_cast<std::uint64_t>(scan0 - start) + std::uint64_t(pitch) * height * 3 / 2 <= length;
        if (!fits) {
            (void)two_d->Unlock2D();
            return std::unexpected(E_INVALIDARG);
        }
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(scan0 + std::size_t(pitch) * y, source->data() + std::size_t{y} * width, width);
        for (std::uint32_t y = 0; y < height / 2; ++y)
            std::memcpy(scan0 + std::size_t(pitch) * height + std::size_t(pitch) * y,
                        source->data() + std::size_t{width} * height + std::size_t{y} * width, width);
        (void)two_d->Unlock2D();
        return true;
    }
    std::uint32_t max_length = 0;
    if (HRESULT hr = buffer->GetMaxLength(&max_length); failed(hr)) return std::unexpected(hr);
    if (max_length < bytes) return std::unexpected(E_INVALIDARG);
    std::uint8_t* data = nullptr;
    if (HRESULT hr = buffer->Lock(&data, nullptr, nullptr); failed(hr)) return std::unexpected(hr);
    std::memcpy(data, source->data(), bytes);
    (void)buffer->Unlock();
    if (HRESULT hr = buffer->SetCurrentLength(static_cast<std::uint32_t>(bytes)); failed(hr)) return std::unexpected(hr);
    return true;
}

std::expected<bool, HRESULT> GpuReader::nv12_to_rgb32(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> out) {
    auto available = refresh();
    if (!available) return std::unexpected(available.error());
    if (!*available) return false;
    if (auto back = read_back(); !back) return std::unexpected(back.error());
    if (!m_descriptor) return std::unexpected(E_FAIL);
    const std::uint32_t vw = m_descriptor->visible_width, vh = m_descriptor->visible_height;
    if (m_bgra_frame != m_descriptor->frame_number) {
        m_bgra.resize(std::size_t{vw} * vh * 4);
        shm::nv12_to_bgra(m_nv12, vw, vh, m_descriptor->color_flags, m_bgra);
        m_bgra_frame = m_descriptor->frame_number;
    }
    if (out.size() < std::size_t{width} * height * 4) return std::unexpected(E_INVALIDARG);
    if (vw != width || vh != height) shm::scale_letterbox(m_bgra, vw, vh, out, width, height);
    else std::memcpy(out.data(), m_bgra.data(), m_bgra.size());
    return true;
}

void GpuReader::report_error(HRESULT hr) {
    shm::store_reader_error(m_mapping.data(), hr);
    forget();
}

}  // namespace vellumtide::vcam::library
