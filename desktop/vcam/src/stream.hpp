#pragma once
// The source's one video stream: its state and events, its sample allocator, and the frames it delivers.

#include "library.hpp"

#include "gpu_reader.hpp"
#include "vellumtide/vcam/shm.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace vellumtide::vcam::library {

class MediaStream final : public LibraryObject<MediaStream, IMFMediaStream2> {
public:
    /// Builds the stream (the caller has counted it in live_objects()).
    static HRESULT make(IMFMediaSource* source, IMFStreamDescriptor* descriptor, const std::string& mapping_name,
                        Ptr<MediaStream>& out);
    void* own_interface(const Guid& iid);

    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override;
    HRESULT QueueEvent(std::uint32_t type, const Guid& extended, HRESULT status, const PropVariant* value) override;
    HRESULT GetMediaSource(IMFMediaSource** source) override;
    HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    HRESULT RequestSample(com::IUnknown* token) override;
    HRESULT SetStreamState(std::uint32_t state) override;
    HRESULT GetStreamState(std::uint32_t* state) override;

    // For the source, which holds its own lock first.
    HRESULT start(const PropVariant& value);
    HRESULT stop();
    void shutdown();
    HRESULT attributes(IMFAttributes** out);
    HRESULT set_d3d_manager(com::IUnknown* manager);
    HRESULT set_default_allocator(IMFVideoSampleAllocator* allocator);

private:
    MediaStream() = default;
    HRESULT start_locked(const PropVariant& value);
    HRESULT stop_locked();
    void try_attach();
    /// `frame` is the width x height BGRA picture to deliver.
    HRESULT write_sample(IMFMediaBuffer* buffer, std::uint32_t width, std::uint32_t height, bool nv12,
                         std::span<const std::uint8_t> frame);

    std::recursive_mutex m_lock;
    std::string m_mapping_name;
    std::unique_ptr<GpuReader> m_gpu;
    std::vector<Ptr<IMFVideoSampleAllocator>> m_retired;
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_nv12;
    Ptr<IMFMediaEventQueue> m_queue;
    Ptr<IMFAttributes> m_attributes;
    Ptr<IMFStreamDescriptor> m_descriptor;
    Ptr<IMFMediaSource> m_source;
    std::shared_ptr<shm::FrameReader> m_mapping;
    Ptr<IMFVideoSampleAllocator> m_allocator;
    Ptr<com::IUnknown> m_dxgi_manager;
    std::int64_t m_last_sample_time = 0;
    std::uint32_t m_state = 0;
    bool m_shut_down = false;
    bool m_own_allocator = false;
    bool m_gpu_allocator_tried = false;
};

}  // namespace vellumtide::vcam::library
