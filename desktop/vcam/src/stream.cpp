#include "stream.hpp"

#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/placeholder.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace vellumtide::vcam::library {
namespace {

constexpr std::int64_t frame_interval = 333'333;
constexpr std::uint32_t pool_samples = 10;

struct Allocator {
    Ptr<IMFVideoSampleAllocator> allocator;
    Ptr<com::IUnknown> manager;
};

/// A new allocator, bound to a device manager when a device is given (there is none here to bind).
std::expected<Allocator, HRESULT> make_allocator(bool with_device) {
    Allocator a;
    if (HRESULT hr = MFCreateVideoSampleAllocatorEx(&IMFVideoSampleAllocator::iid, a.allocator.put_void()); failed(hr))
        return std::unexpected(hr);
    if (!with_device) return a;
    std::uint32_t token = 0;
    if (HRESULT hr = MFCreateDXGIDeviceManager(&token, a.manager.put()); failed(hr)) return std::unexpected(hr);
    if (HRESULT hr = a.allocator->SetDirectXManager(a.manager.get()); failed(hr)) return std::unexpected(hr);
    return a;
}

HRESULT initialise(IMFVideoSampleAllocator* allocator, IMFMediaType* type, bool direct3d) {
    if (!direct3d) return allocator->InitializeSampleAllocator(pool_samples, type);
    Ptr<IMFAttributes> attributes;
    if (HRESULT hr = MFCreateAttributes(attributes.put(), 1); failed(hr)) return hr;
    if (HRESULT hr = attributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, 0x20); failed(hr)) return hr;
    Ptr<IMFVideoSampleAllocatorEx> ex;
    if (HRESULT hr = allocator->QueryInterface(&IMFVideoSampleAllocatorEx::iid, ex.put_void()); failed(hr)) return hr;
    return ex->InitializeSampleAllocatorEx(pool_samples, pool_samples, attributes.get(), type);
}

HRESULT set_stream_attributes(IMFAttributes* a) {
    HRESULT hr = a->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
    if (succeeded(hr)) hr = a->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
    if (succeeded(hr)) hr = a->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
    if (succeeded(hr)) hr = a->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1);
    return hr;
}

void sleep_100ns(std::int64_t units) { std::this_thread::sleep_for(std::chrono::nanoseconds(units * 100)); }

}  // namespace

HRESULT MediaStream::make(IMFMediaSource* source, IMFStreamDescriptor* descriptor, const std::string& mapping_name,
                          Ptr<MediaStream>& out) {
    Ptr<IMFMediaEventQueue> queue;
    if (HRESULT hr = MFCreateEventQueue(queue.put()); failed(hr)) return hr;
    Ptr<IMFAttributes> attributes;
    if (HRESULT hr = MFCreateAttributes(attributes.put(), 8); failed(hr)) return hr;
    if (HRESULT hr = set_stream_attributes(attributes.get()); failed(hr)) return hr;
    live_objects().fetch_add(1);
    auto stream = Ptr<MediaStream>::adopt(new MediaStream);
    stream->m_mapping_name = mapping_name;
    stream->m_queue = std::move(queue);
    stream->m_attributes = std::move(attributes);
    stream->m_descriptor = Ptr<IMFStreamDescriptor>::share(descriptor);
    stream->m_source = Ptr<IMFMediaSource>::share(source);
    stream->try_attach();
    if (auto gpu = GpuReader::create_handoff(); gpu) stream->m_gpu = std::move(*gpu);
    out = std::move(stream);
    return S_OK;
}

void* MediaStream::own_interface(const Guid& iid) {
    if (iid == IMFMediaStream2::iid || iid == IMFMediaStream::iid || iid == IMFMediaEventGenerator::iid)
        return static_cast<IMFMediaStream2*>(this);
    return nullptr;
}

void MediaStream::try_attach() {
    if (m_mapping) return;
    if (auto reader = shm::attach(m_mapping_name); reader) m_mapping = std::move(*reader);
}

HRESULT MediaStream::GetEvent(std::uint32_t flags, IMFMediaEvent** event) {
    Ptr<IMFMediaEventQueue> queue;
    {
        std::lock_guard g(m_lock);
        if (m_shut_down) return MF_E_SHUTDOWN;
        queue = m_queue;
    }
    // A waiting read never holds the stream lock.
    return queue->GetEvent(flags, event);
}

HRESULT MediaStream::QueueEvent(std::uint32_t type, const Guid& extended, HRESULT status, const PropVariant* value) {
    std::lock_guard g(m_lock);
    if (m_shut_down) return MF_E_SHUTDOWN;
    return m_queue->QueueEventParamVar(type, extended, status, value);
}

HRESULT MediaStream::GetMediaSource(IMFMediaSource** source) {
    if (source == nullptr) return E_POINTER;
    std::lock_guard g(m_lock);
    if (m_shut_down) return MF_E_SHUTDOWN;
    *source = Ptr<IMFMediaSource>(m_source).detach();
    return S_OK;
}

HRESULT MediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
    if (descriptor == nullptr) return E_POINTER;
    std::lock_guard g(m_lock);
    if (m_shut_down) return MF_E_SHUTDOWN;
    *descriptor = Ptr<IMFStreamDescriptor>(m_descriptor).detach();
    return S_OK;
}

HRESULT MediaStream::SetStreamState(std::uint32_t state) {
    std::lock_guard g(m_lock);
    if (m_shut_down) return MF_E_SHUTDOWN;
    switch (state) {
    case 0: return stop_locked();
    case 1:
        m_state = 1;
        return m_queue->QueueEventParamVar(MEStreamPaused, com::guid_null, S_OK, nullptr);
    case 2: return start_locked(PropVariant{});
    default: return E_INVALIDARG;
    }
}

HRESULT MediaStream::GetStreamState(std::uint32_t* state) {
    if (state == nullptr) return E_POINTER;
    std::lock_guard g(m_lock);
    if (m_shut_down) return MF_E_SHUTDOWN;
    *state = m_state;
    return S_OK;
}

HRESULT MediaStream::start(const PropVariant& value) {
    std::lock_guard g(m_lock);
    return start_locked(value);
}

HRESULT MediaStream::start_locked(const PropVariant& value) {
    if (m_shut_down) return MF_E_SHUTDOWN;
    try_attach();
    if (!m_allocator) {
        const bool device = m_gpu && m_gpu->device();
        auto made = make_allocator(device);
        if (!made) {
            made = make_allocator(false);
            if (!made) return made.error();
        }
        m_allocator = std::move(made->allocator);
        m_dxgi_manager = std::move(made->manager);
        m_own_allocator = true;
        m_gpu_allocator_tried = device;
    }
    Ptr<IMFMediaTypeHandler> handler;
    if (HRESULT hr = m_descriptor->GetMediaTypeHandler(handler.put()); failed(hr)) return hr;
    Ptr<IMFMediaType> type;
    if (HRESULT hr = handler->GetCurrentMediaType(type.put()); failed(hr)) return hr;
    if (!m_allocator) return E_POINTER;
    const bool direct3d = m_own_allocator && m_dxgi_manager;
    if (HRESULT hr = initialise(m_allocator.get(), type.get(), direct3d); failed(hr)) {
        if (!direct3d) return hr;
        auto plain = make_allocator(false);
        if (!plain) return plain.error();
        if (HRESULT again = initialise(plain->allocator.get(), type.get(), false); failed(again)) return again;
        m_allocator = std::move(plain->allocator);
        m_dxgi_manager.reset();
        m_gpu_allocator_tried = true;
    }
    m_state = 2;
    m_last_sample_time = 0;
    return m_queue->QueueEventParamVar(MEStreamStarted, com::guid_null, S_OK, &value);
}

HRESULT MediaStream::stop() {
    std::lock_guard g(m_lock);
    return stop_locked();
}

HRESULT MediaStream::stop_locked() {
    if (m_shut_down) return MF_E_SHUTDOWN;
    m_state = 0;
    if (m_own_allocator) {
        m_allocator.reset();
        m_dxgi_manager.reset();
        m_retired.clear();
        m_own_allocator = false;
        m_gpu_allocator_tried = false;
    }
    return m_queue->QueueEventParamVar(MEStreamStopped, com::guid_null, S_OK, nullptr);
}

void MediaStream::shutdown() {
    Ptr<IMFMediaSource> source;
    {
        std::lock_guard g(m_lock);
        m_shut_down = true;
        m_mapping.reset();
        (void)m_queue->Shutdown();
        // The stream no longer answers for its source; letting go here parts the two.
        source = std::move(m_source);
    }
}

HRESULT MediaStream::attributes(IMFAttributes** out) {
    std::lock_guard g(m_lock);
    *out = Ptr<IMFAttributes>(m_attributes).detach();
    return S_OK;
}

HRESULT MediaStream::set_d3d_manager(com::IUnknown* manager) {
    std::lock_guard g(m_lock);
    if (m_allocator)
        if (HRESULT hr = m_allocator->SetDirectXManager(manager); failed(hr)) return hr;
    m_dxgi_manager = Ptr<com::IUnknown>::share(manager);
    return S_OK;
}

HRESULT MediaStream::set_default_allocator(IMFVideoSampleAllocator* allocator) {
    std::lock_guard g(m_lock);
    if (m_shut_down) return MF_E_SHUTDOWN;
    if (m_state == 2) return E_INVALIDARG;
    if (m_dxgi_manager)
        if (HRESULT hr = allocator->SetDirectXManager(m_dxgi_manager.get()); failed(hr)) return hr;
    m_allocator = Ptr<IMFVideoSampleAllocator>::share(allocator);
    m_own_allocator = false;
    return S_OK;
}

HRESULT MediaStream::RequestSample(com::IUnknown* token) {
    std::lock_guard g(m_lock);
    if (m_shut_down) return MF_E_SHUTDOWN;
    if (m_state != 2) return E_INVALIDARG;
    try_attach();

    Ptr<IMFMediaTypeHandler> handler;
    if (HRESULT hr = m_descriptor->GetMediaTypeHandler(handler.put()); failed(hr)) return hr;
    Ptr<IMFMediaType> type;
    if (HRESULT hr = handler->GetCurrentMediaType(type.put()); failed(hr)) return hr;
    std::uint64_t size = 0;
    if (HRESULT hr = type->GetUINT64(MF_MT_FRAME_SIZE, &size); failed(hr)) return hr;
    Guid subtype;
    if (HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype); failed(hr)) return hr;
    const std::uint32_t width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(size >> 32));
    const std::uint32_t height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(size));
    const bool nv12 = subtype == MFVideoFormat_NV12;
    // The frame server offers at most 3840 x 2160; anything larger is a type this stream never made.
    if (std::uint64_t{width} * height > std::uint64_t{shm::max_width} * shm::max_height) return MF_E_INVALIDTYPE;
    const std::size_t frame_bytes = std::size_t{width} * height * 4;

    if (m_own_allocator && !m_gpu_allocator_tried && m_gpu && m_gpu->device()) {
        m_gpu_allocator_tried = true;
        if (auto made = make_allocator(true); made) {
            if (succeeded(initialise(made->allocator.get(), type.get(), true))) {
                m_retired.push_back(std::move(m_allocator));
                m_allocator = std::move(made->allocator);
                m_dxgi_manager = std::move(made->manager);
            }
        }
    }
    if (!m_allocator) return E_POINTER;
    Ptr<IMFSample> sample;
    if (HRESULT hr = m_allocator->AllocateSample(sample.put()); failed(hr)) return hr;
    Ptr<IMFMediaBuffer> buffer;
    if (HRESULT hr = sample->GetBufferByIndex(0, buffer.put()); failed(hr)) return hr;

    const std::int64_t next = m_last_sample_time > std::numeric_limits<std::int64_t>::max() - frame_interval
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : m_last_sample_time + frame_interval;
    if (const std::int64_t now = MFGetSystemTime(); now < next && m_last_sample_time != 0) sleep_100ns(next - now);
    const std::int64_t sample_time = MFGetSystemTime();
    m_last_sample_time = sample_time;

    bool written = false;
    if (nv12 && m_gpu) {
        auto copied = m_gpu->read_texture(buffer.get(), width, height);
        if (!copied) m_gpu->report_error(copied.error());
        else written = *copied;
    }
    if (!written) {
        // The stream's own picture buffer serves the texture's CPU copy and the nameless card; the frame
        // mapping's picture stays in its reader's buffer and goes straight into the sample.
        auto frame = [&] {
            if (m_frame.size() < frame_bytes) m_frame.resize(frame_bytes, 0);
            return std::span<std::uint8_t>(m_frame.data(), frame_bytes);
        };
        bool have = false;
        if (m_gpu) {
            auto converted = m_gpu->nv12_to_rgb32(width, height, frame());
            if (!converted) m_gpu->report_error(converted.error());
            else have = *converted;
        }
        if (!have && m_mapping) {
            const auto view = m_mapping->read_view(width, height);
            if (HRESULT hr = write_sample(buffer.get(), width, height, nv12, view.pixels); failed(hr)) return hr;
        } else {
            if (!have) placeholder::render(frame(), width, height, "");
            if (HRESULT hr = write_sample(buffer.get(), width, height, nv12, frame()); failed(hr)) return hr;
        }
    }

    if (HRESULT hr = sample->SetSampleTime(sample_time); failed(hr)) return hr;
    if (HRESULT hr = sample->SetSampleDuration(frame_interval); failed(hr)) return hr;
    if (HRESULT hr = sample->SetUINT32(MFSampleExtension_CleanPoint, 1); failed(hr)) return hr;
    if (token != nullptr)
        if (HRESULT hr = sample->SetUnknown(MFSampleExtension_Token, token); failed(hr)) return hr;
    return m_queue->QueueEventParamUnk(MEMediaSample, com::guid_null, S_OK, static_cast<com::IUnknown*>(sample.get()));
}

HRESULT MediaStream::write_sample(IMFMediaBuffer* buffer, std::uint32_t width, std::uint32_t height, bool nv12,
                                  std::span<const std::uint8_t> frame) {
    const std::size_t frame_bytes = std::size_t{width} * height * 4;
    const std::size_t sample_bytes = nv12 ? std::size_t{width} * height * 3 / 2 : frame_bytes;
    std::uint32_t max_length = 0;
    if (HRESULT hr = buffer->GetMaxLength(&max_length); failed(hr)) return hr;
    if (max_length < sample_bytes) return E_INVALIDARG;
    if (frame.size() < frame_bytes) return E_INVALIDARG;

    Ptr<IMF2DBuffer2> two_d;
    if (succeeded(buffer->QueryInterface(&IMF2DBuffer2::iid, two_d.put_void())) && two_d) {
        std::uint8_t *scan0 = nullptr, *start = nullptr;
        std::int32_t pitch = 0;
        std::uint32_t length = 0;
        if (HRESULT hr = two_d->Lock2DSize(lock_flags_write, &scan0, &pitch, &start, &length); failed(hr)) return hr;
        auto write = [&]() -> HRESULT {
            const std::size_t row = nv12 ? width : std::size_t{width} * 4;
            if (scan0 == nullptr || start == nullptr) return E_INVALIDARG;
            const std::size_t abs_pitch = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(pitch)));
            if (abs_pitch < row) return E_INVALIDARG;
            if (nv12 && height % 2 != 0) return E_INVALIDARG;
            const std::size_t rows = nv12 ? height + height / 2 : height;
            if (length < abs_pitch * rows) return E_INVALIDARG;
            // Every row must land inside the buffer, whichever way the rows run.
            const std::int64_t first = scan0 - start;
            const std::int64_t last = first + static_cast<std::int64_t>(pitch) * (static_cast<std::int64_t>(height) - 1);
            if (first < 0 || last < 0 || static_cast<std::uint64_t>(std::max(first, last)) + row > length) return E_INVALIDARG;
            if (nv12 && pitch > 0 &&
                static_cast<std::uint64_t>(first) + abs_pitch * (height + height / 2 - 1) + width > length)
                return E_INVALIDARG;
            if (nv12 && pitch > 0 && abs_pitch == row) {
                // Planes without padding, top row first: the conversion writes the sample itself.
                shm::to_nv12(frame, width, height, std::span(scan0, sample_bytes));
                return S_OK;
            }
            if (nv12) {
                if (m_nv12.size() < sample_bytes) m_nv12.resize(sample_bytes);
                shm::to_nv12(frame, width, height, m_nv12);
            }
            const std::uint8_t* src = nv12 ? m_nv12.data() : frame.data();
            for (std::uint32_t i = 0; i < height; ++i)
                std::memcpy(scan0 + static_cast<std::int64_t>(pitch) * i, src + std::size_t{i} * row, row);
            if (nv12) {
                for (std::uint32_t j = 0; j < height / 2; ++j) {
                    std::uint8_t* to = pitch > 0 ? scan0 + abs_pitch * (height + j)
                                                 : start + abs_pitch * (height + height / 2 - 1 - j);
                    std::memcpy(to, m_nv12.data() + std::size_t{height} * width + std::size_t{j} * width, width);
                }
            }
            return S_OK;
        };
        const HRESULT written = write();
        const HRESULT unlocked = two_d->Unlock2D();
        return failed(written) ? written : unlocked;
    }
    std::uint8_t* data = nullptr;
    if (HRESULT hr = buffer->Lock(&data, nullptr, nullptr); failed(hr)) return hr;
    if (nv12) shm::to_nv12(frame, width, height, std::span(data, sample_bytes));
    else std::memcpy(data, frame.data(), sample_bytes);
    if (HRESULT hr = buffer->Unlock(); failed(hr)) return hr;
    return buffer->SetCurrentLength(static_cast<std::uint32_t>(sample_bytes));
}

}  // namespace vellumtide::vcam::library
