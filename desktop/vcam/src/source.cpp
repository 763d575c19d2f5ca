// The media source: one stream, a presentation descriptor, an event queue and the stopped / started /
// shut-down states.
#include "library.hpp"
#include "stream.hpp"

#include <mutex>

namespace vellumtide::vcam::library {
namespace {

class MediaSource final : public LibraryObject<MediaSource, IMFMediaSourceEx, IMFGetService, IKsControl, IMFSampleAllocatorControl> {
public:
    MediaSource(std::string mapping_name, SourceParts parts)
        : m_mapping_name(std::move(mapping_name)), m_queue(std::move(parts.queue)), m_attributes(std::move(parts.attributes)),
          m_presentation(std::move(parts.presentation)) {}

    void* own_interface(const Guid& iid) {
        if (iid == IMFMediaSourceEx::iid || iid == IMFMediaSource::iid || iid == IMFMediaEventGenerator::iid)
            return static_cast<IMFMediaSourceEx*>(this);
        if (iid == IMFGetService::iid) return static_cast<IMFGetService*>(this);
        if (iid == IKsControl::iid) return static_cast<IKsControl*>(this);
        if (iid == IMFSampleAllocatorControl::iid) return static_cast<IMFSampleAllocatorControl*>(this);
        return nullptr;
    }
    void set_stream(Ptr<MediaStream> stream) {
        std::lock_guard g(m_lock);
        m_stream = std::move(stream);
    }

    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override {
        Ptr<IMFMediaEventQueue> queue;
        {
            std::lock_guard g(m_lock);
            if (m_state == shut_down) return MF_E_SHUTDOWN;
            queue = m_queue;
        }
        return queue->GetEvent(flags, event);
    }
    HRESULT QueueEvent(std::uint32_t type, const Guid& extended, HRESULT status, const PropVariant* value) override {
        std::lock_guard g(m_lock);
        if (m_state == shut_down) return MF_E_SHUTDOWN;
        return m_queue->QueueEventParamVar(type, extended, status, value);
    }
    HRESULT GetCharacteristics(std::uint32_t* characteristics) override {
        if (characteristics == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        if (m_state == shut_down) return MF_E_SHUTDOWN;
        *characteristics = 1;
        return S_OK;
    }
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override {
        if (descriptor == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        if (m_state == shut_down) return MF_E_SHUTDOWN;
        return m_presentation->Clone(descriptor);
    }
    HRESULT Start(IMFPresentationDescriptor* descriptor, const Guid* time_format, const PropVariant* start) override {
        if (descriptor == nullptr) return E_POINTER;
        if (time_format != nullptr && *time_format != com::guid_null) return E_INVALIDARG;
        std::lock_guard g(m_lock);
        if (m_state == shut_down || !m_stream) return MF_E_SHUTDOWN;
        const std::uint32_t stream_event = m_started_before ? MEUpdatedStream : MENewStream;
        m_state = started;
        m_started_before = true;
        if (HRESULT hr = m_queue->QueueEventParamUnk(stream_event, com::guid_null, S_OK, m_stream->unknown()); failed(hr)) return hr;
        const PropVariant value = start != nullptr ? *start : PropVariant{};
        if (HRESULT hr = m_queue->QueueEventParamVar(MESourceStarted, com::guid_null, S_OK, &value); failed(hr)) return hr;
        return m_stream->start(value);
    }
    HRESULT Stop() override {
        std::lock_guard g(m_lock);
        if (m_state == shut_down) return MF_E_SHUTDOWN;
        m_state = stopped;
        if (m_stream)
            if (HRESULT hr = m_stream->stop(); failed(hr)) return hr;
        return m_queue->QueueEventParamVar(MESourceStopped, com::guid_null, S_OK, nullptr);
    }
    HRESULT Pause() override {
        std::lock_guard g(m_lock);
        if (m_state == shut_down) return MF_E_SHUTDOWN;
        return MF_E_INVALID_STATE_TRANSITION;
    }
    HRESULT Shutdown() override {
        Ptr<MediaStream> stream;
        HRESULT result;
        {
            std::lock_guard g(m_lock);
            if (m_state == shut_down) return S_OK;
            m_state = shut_down;
            stream = std::move(m_stream);
            if (stream) stream->shutdown();
            result = m_queue->Shutdown();
        }
        return result;
    }
    HRESULT GetSourceAttributes(IMFAttributes** attributes) override {
        if (attributes == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        if (m_state == shut_down) return MF_E_SHUTDOWN;
        *attributes = Ptr<IMFAttributes>(m_attributes).detach();
        return S_OK;
    }
    HRESULT GetStreamAttributes(std::uint32_t stream, IMFAttributes** attributes) override {
        if (stream != 0) return E_INVALIDARG;
        if (attributes == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        if (m_state == shut_down || !m_stream) return MF_E_SHUTDOWN;
        return m_stream->attributes(attributes);
    }
    HRESULT SetD3DManager(com::IUnknown* manager) override {
        std::lock_guard g(m_lock);
        if (!m_stream) return MF_E_SHUTDOWN;
        return m_stream->set_d3d_manager(manager);
    }
    HRESULT GetService(const Guid*, const Guid*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return MF_E_UNSUPPORTED_SERVICE;
    }
    HRESULT KsProperty(void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) override { return ks(returned); }
    HRESULT KsMethod(void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) override { return ks(returned); }
    HRESULT KsEvent(void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) override { return ks(returned); }
    HRESULT SetDefaultAllocator(std::uint32_t stream, com::IUnknown* allocator) override {
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (allocator == nullptr) return E_POINTER;
        Ptr<IMFVideoSampleAllocator> video;
        if (HRESULT hr = allocator->QueryInterface(&IMFVideoSampleAllocator::iid, video.put_void()); failed(hr)) return hr;
        std::lock_guard g(m_lock);
        if (!m_stream) return MF_E_SHUTDOWN;
        return m_stream->set_default_allocator(video.get());
    }
    HRESULT GetAllocatorUsage(std::uint32_t stream, std::uint32_t* input_stream, std::int32_t* usage) override {
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (input_stream == nullptr || usage == nullptr) return E_POINTER;
        *input_stream = 0;
        *usage = 1;
        return S_OK;
    }

private:
    static HRESULT ks(std::uint32_t* returned) {
        if (returned != nullptr) *returned = 0;
        return ERROR_SET_NOT_FOUND_HRESULT;
    }
    static constexpr std::uint8_t stopped = 0, started = 1, shut_down = 2;
    std::string m_mapping_name;
    std::mutex m_lock;
    Ptr<MediaStream> m_stream;
    Ptr<IMFMediaEventQueue> m_queue;
    Ptr<IMFAttributes> m_attributes;
    Ptr<IMFPresentationDescriptor> m_presentation;
    std::uint8_t m_state = stopped;
    bool m_started_before = false;
};

}  // namespace

HRESULT make_source(const std::string& mapping_name, SourceParts parts, IMFMediaSourceEx** out) {
    auto descriptor = parts.stream_descriptor;
    live_objects().fetch_add(1);
    auto source = Ptr<MediaSource>::adopt(new MediaSource(mapping_name, std::move(parts)));
    Ptr<MediaStream> stream;
    if (HRESULT hr = MediaStream::make(source.get(), descriptor.get(), mapping_name, stream); failed(hr)) return hr;
    source->set_stream(std::move(stream));
    *out = source.detach();
    return S_OK;
}

}  // namespace vellumtide::vcam::library
