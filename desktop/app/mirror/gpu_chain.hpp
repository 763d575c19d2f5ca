#pragma once
// Decoding on a GPU first: a decoder opens on the first hardware adapter that can decode the codec, moves on to
// the next adapter it has not tried when decoding fails there, and ends in software; it never goes back to a
// GPU. The adapters and the decoders on them come from a backend: on Windows the system's adapters, here a
// stand-in that lists none (this build decodes in software), and in tests one that fails where it is told to.

#include "mirror/video_decoder.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::mirror {

/// One hardware adapter, as the backend lists them.
struct GpuAdapter {
    std::uint64_t luid = 0;  // the adapter's identity, stable while the system runs
    std::string description;
    bool operator==(const GpuAdapter&) const = default;
};

class GpuBackend {
public:
    virtual ~GpuBackend() = default;
    /// The hardware adapters in enumeration order (software adapters left out), or why they can't be listed.
    [[nodiscard]] virtual MediaResult<std::vector<GpuAdapter>> adapters() = 0;
    /// A decoder of `codec` on `adapter`, or why that adapter can't decode it.
    [[nodiscard]] virtual MediaResult<std::unique_ptr<VideoDecoder>> open(std::string_view codec,
                                                                                       const GpuAdapter& adapter) = 0;
};

/// Opens a software decoder of a codec.
using SoftwareOpen = std::function<MediaResult<std::unique_ptr<VideoDecoder>>(std::string_view)>;

/// This system's adapters: none in this build ("no GPU video decoding on this system").
[[nodiscard]] std::shared_ptr<GpuBackend> system_gpu_backend();

/// A decoder of `codec`: on the first adapter of `backend` that opens it, else (logged "no GPU video decoding;
/// decoding in software") from `software`.
[[nodiscard]] MediaResult<std::unique_ptr<VideoDecoder>> open_gpu_first(
    std::string_view codec, std::shared_ptr<GpuBackend> backend, SoftwareOpen software);

/// A window's decoder: this system's GPU first, else libavcodec in software.
[[nodiscard]] MediaResult<std::unique_ptr<VideoDecoder>> open_video_decoder(std::string_view codec);

}  // namespace vellumtide::desktop::mirror
