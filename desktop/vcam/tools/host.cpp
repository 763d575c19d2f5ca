#include "host.hpp"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <utility>

namespace vellumtide::vcam::host {

using namespace vellumtide::vcam::mf;
using com::Ptr;

std::string hr_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::expected<Library, std::string> Library::load(const std::string& path) {
    Library l;
    l.m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (l.m_handle == nullptr) return std::unexpected(std::string("can't load ") + path + ": " + ::dlerror());
    l.get_class_object = reinterpret_cast<GetClassObject>(::dlsym(l.m_handle, "DllGetClassObject"));
    l.can_unload_now = reinterpret_cast<CanUnloadNow>(::dlsym(l.m_handle, "DllCanUnloadNow"));
    if (l.get_class_object == nullptr || l.can_unload_now == nullptr) return std::unexpected(path + " lacks the camera entry points");
    return l;
}

Library::Library(Library&& o) noexcept
    : get_class_object(o.get_class_object), can_unload_now(o.can_unload_now), m_handle(std::exchange(o.m_handle, nullptr)) {}

Library::~Library() {
    // Unloaded only when it says it may be, as the platform does.
    if (m_handle != nullptr && can_unload_now() == S_OK) ::dlclose(m_handle);
}

namespace {

std::expected<std::uint32_t, std::string> next_event(IMFMediaEventGenerator* generator, PropVariant* value) {
    Ptr<IMFMediaEvent> event;
    if (HRESULT hr = generator->GetEvent(event_flag_no_wait, event.put()); failed(hr))
        return std::unexpected("no event: " + hr_text(hr));
    std::uint32_t type = 0;
    HRESULT status = S_OK;
    (void)event->GetType(&type);
    (void)event->GetStatus(&status);
    if (failed(status)) return std::unexpected("event " + std::to_string(type) + " failed: " + hr_text(status));
    if (value != nullptr) (void)event->GetValue(value);
    return type;
}

}  // namespace

std::expected<Camera, std::string> Camera::open(Library& library, std::uint32_t type_index) {
    Camera c;
    Ptr<com::IClassFactory> factory;
    if (HRESULT hr = library.get_class_object(&camera_class, &com::IClassFactory::iid, factory.put_void()); failed(hr))
        return std::unexpected("DllGetClassObject: " + hr_text(hr));
    if (HRESULT hr = factory->CreateInstance(nullptr, &IMFActivate::iid, c.activate.put_void()); failed(hr))
        return std::unexpected("CreateInstance: " + hr_text(hr));
    if (HRESULT hr = c.activate->ActivateObject(&IMFMediaSourceEx::iid, c.source.put_void()); failed(hr))
        return std::unexpected("ActivateObject: " + hr_text(hr));
    Ptr<IMFPresentationDescriptor> presentation;
    if (HRESULT hr = c.source->CreatePresentationDescriptor(presentation.put()); failed(hr))
        return std::unexpected("CreatePresentationDescriptor: " + hr_text(hr));
    bool selected = false;
    Ptr<IMFStreamDescriptor> descriptor;
    if (HRESULT hr = presentation->GetStreamDescriptorByIndex(0, &selected, descriptor.put()); failed(hr))
        return std::unexpected("GetStreamDescriptorByIndex: " + hr_text(hr));
    Ptr<IMFMediaTypeHandler> handler;
    Ptr<IMFMediaType> type;
    if (HRESULT hr = descriptor->GetMediaTypeHandler(handler.put()); failed(hr)) return std::unexpected(hr_text(hr));
    if (HRESULT hr = handler->GetMediaTypeByIndex(type_index, type.put()); failed(hr))
        return std::unexpected("no media type " + std::to_string(type_index));
    if (HRESULT hr = handler->SetCurrentMediaType(type.get()); failed(hr)) return std::unexpected(hr_text(hr));
    if (HRESULT hr = c.source->Start(presentation.get(), &com::guid_null, nullptr); failed(hr))
        return std::unexpected("Start: " + hr_text(hr));
    PropVariant value;
    auto first = next_event(c.source.get(), &value);
    if (!first) return std::unexpected(first.error());
    c.source_events.push_back(*first);
    if (*first != MENewStream || value.type != VarType::Unknown || value.unknown == nullptr)
        return std::unexpected("the first event is not the new stream");
    if (HRESULT hr = value.unknown->QueryInterface(&IMFMediaStream2::iid, c.stream.put_void()); failed(hr))
        return std::unexpected("the new stream is not a stream: " + hr_text(hr));
    auto started = next_event(c.source.get(), nullptr);
    if (!started) return std::unexpected(started.error());
    c.source_events.push_back(*started);
    auto stream_started = next_event(c.stream.get(), nullptr);
    if (!stream_started) return std::unexpected(stream_started.error());
    c.stream_events.push_back(*stream_started);
    return c;
}

std::expected<Picture, std::string> read_sample(IMFSample* sample, std::uint32_t width, std::uint32_t height, bool nv12) {
    Picture p;
    p.width = width;
    p.height = height;
    p.nv12 = nv12;
    (void)sample->GetSampleTime(&p.time);
    (void)sample->GetSampleDuration(&p.duration);
    (void)sample->GetUINT32(MFSampleExtension_CleanPoint, &p.clean_point);
    Ptr<IMFMediaBuffer> buffer;
    if (HRESULT hr = sample->GetBufferByIndex(0, buffer.put()); failed(hr)) return std::unexpected(hr_text(hr));
    const std::size_t row = nv12 ? width : std::size_t{width} * 4;
    const std::size_t rows = nv12 ? height + height / 2 : height;
    p.bytes.resize(row * rows);
    Ptr<IMF2DBuffer2> two_d;
    if (succeeded(buffer->QueryInterface(&IMF2DBuffer2::iid, two_d.put_void()))) {
        std::uint8_t *scan0 = nullptr, *start = nullptr;
        std::int32_t pitch = 0;
        std::uint32_t length = 0;
        if (HRESULT hr = two_d->Lock2DSize(lock_flags_write, &scan0, &pitch, &start, &length); failed(hr))
            return std::unexpected(hr_text(hr));
        const std::size_t abs_pitch = static_cast<std::size_t>(pitch < 0 ? -std::int64_t{pitch} : pitch);
        for (std::size_t i = 0; i < height; ++i) std::memcpy(p.bytes.data() + i * row, scan0 + std::int64_t{pitch} * static_cast<std::int64_t>(i), row);
        for (std::size_t j = 0; nv12 && j < height / 2; ++j) {
            const std::uint8_t* from = pitch > 0 ? scan0 + abs_pitch * (height + j) : start + abs_pitch * (height + height / 2 - 1 - j);
            std::memcpy(p.bytes.data() + (height + j) * row, from, row);
        }
        (void)two_d->Unlock2D();
        return p;
    }
    std::uint8_t* data = nullptr;
    std::uint32_t current = 0;
    if (HRESULT hr = buffer->Lock(&data, nullptr, &current); failed(hr)) return std::unexpected(hr_text(hr));
    if (current < p.bytes.size()) {
        (void)buffer->Unlock();
        return std::unexpected("the sample holds " + std::to_string(current) + " bytes");
    }
    std::memcpy(p.bytes.data(), data, p.bytes.size());
    (void)buffer->Unlock();
    return p;
}

std::expected<Picture, std::string> Camera::pull(com::IUnknown* token) {
    if (HRESULT hr = stream->RequestSample(token); failed(hr)) return std::unexpected("RequestSample: " + hr_text(hr));
    PropVariant value;
    Ptr<IMFMediaEvent> event;
    if (HRESULT hr = stream->GetEvent(event_flag_no_wait, event.put()); failed(hr)) return std::unexpected("no sample event");
    std::uint32_t type = 0;
    (void)event->GetType(&type);
    (void)event->GetValue(&value);
    stream_events.push_back(type);
    if (type != MEMediaSample || value.unknown == nullptr) return std::unexpected("not a sample event: " + std::to_string(type));
    Ptr<IMFSample> sample;
    if (HRESULT hr = value.unknown->QueryInterface(&IMFSample::iid, sample.put_void()); failed(hr)) return std::unexpected(hr_text(hr));
    Ptr<IMFStreamDescriptor> descriptor;
    Ptr<IMFMediaTypeHandler> handler;
    Ptr<IMFMediaType> type_now;
    if (failed(stream->GetStreamDescriptor(descriptor.put())) || failed(descriptor->GetMediaTypeHandler(handler.put())) ||
        failed(handler->GetCurrentMediaType(type_now.put())))
        return std::unexpected("no current media type");
    std::uint64_t size = 0;
    com::Guid subtype;
    (void)type_now->GetUINT64(MF_MT_FRAME_SIZE, &size);
    (void)type_now->GetGUID(MF_MT_SUBTYPE, &subtype);
    return read_sample(sample.get(), static_cast<std::uint32_t>(size >> 32), static_cast<std::uint32_t>(size),
                       subtype == MFVideoFormat_NV12);
}

void Camera::close() {
    if (source) {
        (void)source->Stop();
        (void)source->Shutdown();
    }
    stream.reset();
    source.reset();
    activate.reset();
}

Camera::~Camera() { close(); }

}  // namespace vellumtide::vcam::host
