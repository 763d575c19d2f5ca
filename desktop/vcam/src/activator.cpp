// The activation object the frame server creates, and the building of the source it activates.
#include "library.hpp"

#include "vellumtide/vcam/shm.hpp"

#include <mutex>

namespace vellumtide::vcam::library {
namespace {

// One entry of the format menu; make_media_type turns each into a full media type, and the frame
// rate is not stored here because every entry runs at 30 frames a second.
struct OfferedType {
    Guid subtype;
    std::uint32_t width, height;
};
// The order counts: build keeps it when it fills the stream descriptor and makes entry 0, NV12 at
// 1280x720, the current type. Putting another entry first changes what a client gets when it
// selects nothing.
constexpr OfferedType offered_types[] = {
    {MFVideoFormat_NV12, 1280, 720},  {MFVideoFormat_RGB32, 1280, 720},  {MFVideoFormat_NV12, 1920, 1080},
    {MFVideoFormat_RGB32, 1920, 1080}, {MFVideoFormat_NV12, 3840, 2160}, {MFVideoFormat_RGB32, 3840, 2160},
};

// Bits per second at 30 frames, held at 0xFFFFFFFF when they would not fit 32 bits. NV12 at
// 1280x720 is 1,382,400 bytes a frame, 41,472,000 a second, so 331,776,000 bits. RGB32 at
// 3840x2160 gives 995,328,000 bytes a second and takes the ceiling.
std::uint32_t average_bitrate(bool nv12, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t frame = nv12 ? width * height * 3 / 2 : width * height * 4;
    const std::uint64_t per_second = std::uint64_t{frame} * 30;
    // Times 8, 0x20000000 bytes is exactly 2^32 bits, the first value that no longer fits, so the
    // test has to come before the multiplication below.
    if (per_second > 0xFFFFFFFFull || per_second >= 0x20000000ull) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(per_second * 8);
}

// Fills a fresh type attribute by attribute; after the first failure the remaining steps are
// skipped, and out is written only when all of them succeeded.
HRESULT make_media_type(const OfferedType& t, Ptr<IMFMediaType>& out) {
    Ptr<IMFMediaType> type;
    if (HRESULT hr = MFCreateMediaType(type.put()); failed(hr)) return hr;
    const bool nv12 = t.subtype == MFVideoFormat_NV12;
    HRESULT hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (succeeded(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, t.subtype);
    if (succeeded(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, 2);
    if (succeeded(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    // Media Foundation packs pairs into one 64-bit value, the first number in the high half: width
    // over height here, then 30 over 1 for the rate and 1 over 1 for square pixels.
    if (succeeded(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, std::uint64_t{t.width} << 32 | t.height);
    if (succeeded(hr)) hr = type->SetUINT64(MF_MT_FRAME_RATE, std::uint64_t{30} << 32 | 1);
    if (succeeded(hr)) hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, std::uint64_t{1} << 32 | 1);
    // Range and matrix describe YUV samples, so the RGB32 types go without them.
    if (succeeded(hr) && nv12) hr = type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, 2);
    if (succeeded(hr) && nv12) hr = type->SetUINT32(MF_MT_YUV_MATRIX, 1);
    if (succeeded(hr)) hr = type->SetUINT32(MF_MT_AVG_BITRATE, average_bitrate(nv12, t.width, t.height));
    if (failed(hr)) return hr;
    out = std::move(type);
    return S_OK;
}

// An attribute store and a lazy factory in one object. The attribute methods pass straight through
// to m_store; ActivateObject builds the media source on first use, copies the store's items onto
// it and hands out that same source from then on.
class Activator final : public LibraryObject<Activator, IMFActivate> {
public:
    explicit Activator(IMFAttributes* store) : m_store(Ptr<IMFAttributes>::share(store)) {}
    void* own_interface(const Guid& iid) {
        // IMFActivate extends IMFAttributes, so one pointer serves both ids. The cast matters
        // because the result travels as void*, where no later conversion could adjust it.
        if (iid == IMFActivate::iid || iid == IMFAttributes::iid) return static_cast<IMFActivate*>(this);
        return nullptr;
    }

    HRESULT GetItem(const Guid& k, PropVariant* v) override { return m_store->GetItem(k, v); }
    HRESULT GetUINT32(const Guid& k, std::uint32_t* v) override { return m_store->GetUINT32(k, v); }
    HRESULT GetUINT64(const Guid& k, std::uint64_t* v) override { return m_store->GetUINT64(k, v); }
    HRESULT GetGUID(const Guid& k, Guid* v) override { return m_store->GetGUID(k, v); }
    HRESULT GetString(const Guid& k, std::string* v) override { return m_store->GetString(k, v); }
    HRESULT GetUnknown(const Guid& k, const Guid* iid, void** out) override { return m_store->GetUnknown(k, iid, out); }
    HRESULT SetItem(const Guid& k, const PropVariant& v) override { return m_store->SetItem(k, v); }
    HRESULT DeleteItem(const Guid& k) override { return m_store->DeleteItem(k); }
    HRESULT DeleteAllItems() override { return m_store->DeleteAllItems(); }
    HRESULT SetUINT32(const Guid& k, std::uint32_t v) override { return m_store->SetUINT32(k, v); }
    HRESULT SetUINT64(const Guid& k, std::uint64_t v) override { return m_store->SetUINT64(k, v); }
    HRESULT SetGUID(const Guid& k, const Guid& v) override { return m_store->SetGUID(k, v); }
    HRESULT SetString(const Guid& k, const std::string& v) override { return m_store->SetString(k, v); }
    HRESULT SetUnknown(const Guid& k, com::IUnknown* v) override { return m_store->SetUnknown(k, v); }
    HRESULT GetCount(std::uint32_t* c) override { return m_store->GetCount(c); }
    HRESULT GetItemByIndex(std::uint32_t i, Guid* k, PropVariant* v) override { return m_store->GetItemByIndex(i, k, v); }
    HRESULT CopyAllItems(IMFAttributes* d) override { return d == nullptr ? E_POINTER : m_store->CopyAllItems(d); }

    // The first successful call builds the source and later calls only query the kept one. A
    // failed build leaves m_source empty, so the next call starts afresh.
    HRESULT ActivateObject(const Guid* iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid == nullptr) return E_INVALIDARG;
        // Held through build as well, so two simultaneous first calls cannot make two sources.
        std::lock_guard guard(m_activation);
        if (!m_source) {
            Ptr<IMFMediaSourceEx> built;
            if (HRESULT hr = build(built); failed(hr)) return hr;
            m_source = std::move(built);
        }
        return m_source->QueryInterface(iid, out);
    }
    // Neither this nor DetachObject lets go of m_source, so a source once built stays with the
    // activator for its lifetime.
    HRESULT ShutdownObject() override { return E_NOTIMPL; }
    HRESULT DetachObject() override { return E_NOTIMPL; }

private:
    // Gathers everything the source needs into parts, makes the source from them and copies the
    // activator's attributes last. out is set only after every step succeeded; on an early return
    // the Ptr locals give up what was made so far.
    HRESULT build(Ptr<IMFMediaSourceEx>& out) {
        const std::string mapping_name(shm::frame_mapping_global);
        SourceParts parts;
        if (HRESULT hr = MFCreateEventQueue(parts.queue.put()); failed(hr)) return hr;
        if (HRESULT hr = MFCreateAttributes(parts.attributes.put(), 8); failed(hr)) return hr;
        if (HRESULT hr = parts.attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1); failed(hr)) return hr;
        Ptr<IMFSensorProfileCollection> profiles;
        if (HRESULT hr = MFCreateSensorProfileCollection(profiles.put()); failed(hr)) return hr;
        Ptr<IMFSensorProfile> profile;
        if (HRESULT hr = MFCreateSensorProfile(KSCAMERAPROFILE_Legacy, 0, nullptr, profile.put()); failed(hr)) return hr;
        if (HRESULT hr = profile->AddProfileFilter(0, "((RES==;FRT<=30,1;SUT==))"); failed(hr)) return hr;
        if (HRESULT hr = profiles->AddProfile(profile.get()); failed(hr)) return hr;
        if (HRESULT hr = parts.attributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.get()); failed(hr)) return hr;

        Ptr<IMFMediaType> types[std::size(offered_types)];
        // Borrowed pointers for the descriptor call, which wants a plain array; types owns the
        // objects and must outlive every use of raw.
        IMFMediaType* raw[std::size(offered_types)];
        for (std::size_t i = 0; i < std::size(offered_types); ++i) {
            if (HRESULT hr = make_media_type(offered_types[i], types[i]); failed(hr)) return hr;
            raw[i] = types[i].get();
        }
        if (HRESULT hr = MFCreateStreamDescriptor(0, static_cast<std::uint32_t>(std::size(raw)), raw, parts.stream_descriptor.put());
            failed(hr))
            return hr;
        // A reference into parts, so it must not be used once parts has been moved into
        // make_source.
        auto& sd = parts.stream_descriptor;
        HRESULT hr = sd->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
        // The same id, 0, that MFCreateStreamDescriptor was given above; the two must stay equal.
        if (succeeded(hr)) hr = sd->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
        if (succeeded(hr)) hr = sd->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
        if (succeeded(hr)) hr = sd->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1);
        if (failed(hr)) return hr;
        Ptr<IMFMediaTypeHandler> handler;
        if (hr = sd->GetMediaTypeHandler(handler.put()); failed(hr)) return hr;
        if (hr = handler->SetCurrentMediaType(raw[0]); failed(hr)) return hr;
        IMFStreamDescriptor* streams[] = {sd.get()};
        if (hr = MFCreatePresentationDescriptor(1, streams, parts.presentation.put()); failed(hr)) return hr;
        // Selects the presentation's only stream by index, so it starts out selected without a
        // client having to ask.
        if (hr = parts.presentation->SelectStream(0); failed(hr)) return hr;

        Ptr<IMFMediaSourceEx> source;
        if (hr = make_source(mapping_name, std::move(parts), source.put()); failed(hr)) return hr;
        if (hr = copy_attributes(source.get()); failed(hr)) {
            // The source and its stream hold each other until a shutdown parts them.
            (void)source->Shutdown();
            return hr;
        }
        out = std::move(source);
        return S_OK;
    }

    // Copies each item of the activator's store onto the source, replacing items with the same
    // key. It runs once per build, so an attribute set on the activator after a successful
    // activation is not carried over. The first failure ends the copy, and build then shuts the
    // source down.
    HRESULT copy_attributes(IMFMediaSourceEx* source) {
        Ptr<IMFAttributes> source_attributes;
        if (HRESULT hr = source->GetSourceAttributes(source_attributes.put()); failed(hr)) return hr;
        std::uint32_t count = 0;
        if (HRESULT hr = m_store->GetCount(&count); failed(hr)) return hr;
        for (std::uint32_t i = 0; i < count; ++i) {
            Guid key;
            PropVariant value;
            if (HRESULT hr = m_store->GetItemByIndex(i, &key, &value); failed(hr)) return hr;
            if (HRESULT hr = source_attributes->SetItem(key, value); failed(hr)) return hr;
        }
        return S_OK;
    }

    Ptr<IMFAttributes> m_store;
    // Guards m_source only; the forwarded attribute calls do not take it.
    std::mutex m_activation;
    Ptr<IMFMediaSourceEx> m_source;
};

}  // namespace

HRESULT make_activator(IMFAttributes* attributes, IMFActivate** out) {
    // Raised before construction, so the object is already counted when the caller receives it.
    live_objects().fetch_add(1);
    *out = new Activator(attributes);
    return S_OK;
}

}  // namespace vellumtide::vcam::library
