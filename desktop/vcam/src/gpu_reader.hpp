#pragma once
// The library's reader of the GPU hand-off: follows the descriptor the program publishes, copies the named
// shared texture under its keyed mutex into a private copy, and hands that picture out as NV12 into a
// sample's buffer or as BGRA bytes, scaled to what the camera application asked for. Failures go back to
// the program through the mapping's reader_error.

#include "vellumtide/vcam/mf.hpp"
#include "vellumtide/vcam/shm.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vellumtide::vcam::library {

class GpuReader {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<GpuReader>, HRESULT> create_handoff();
    /// Whether the program's current texture could be opened (the stand-in for handing out a device).
    [[nodiscard]] bool device();
    /// The current picture as NV12 into the buffer: written, not written, or a failure.
    [[nodiscard]] std::expected<bool, HRESULT> read_texture(mf::IMFMediaBuffer* buffer, std::uint32_t width, std::uint32_t height);
    /// The current picture as BGRA of width x height into `out`.
    [[nodiscard]] std::expected<bool, HRESULT> nv12_to_rgb32(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> out);
    /// Tells the program (reader_error) and drops the private copy.
    void report_error(HRESULT hr);

private:
    explicit GpuReader(shm::Mapping mapping) : m_mapping(std::move(mapping)) {}
    [[nodiscard]] std::expected<bool, HRESULT> refresh();
    [[nodiscard]] std::expected<void, HRESULT> read_back();
    void forget();

    shm::Mapping m_mapping;
    std::optional<shm::GpuFrameDescriptor> m_descriptor;
    std::vector<std::uint8_t> m_private;  // the last copied texture, whole
    std::uint32_t m_private_width = 0, m_private_height = 0;
    std::vector<std::uint8_t> m_nv12;
    std::optional<std::uint64_t> m_nv12_frame;
    std::vector<std::uint8_t> m_bgra;
    std::optional<std::uint64_t> m_bgra_frame;
    std::vector<std::uint8_t> m_scaled;
    std::optional<std::tuple<shm::GpuFrameDescriptor, std::uint32_t, std::uint32_t>> m_scaled_key;
};

}  // namespace vellumtide::vcam::library
