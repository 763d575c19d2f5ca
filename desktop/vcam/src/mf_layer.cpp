// The media-source layer's objects: what the platform would provide to a camera library and its host.
#include "vellumtide/vcam/mf.hpp"

#include "vellumtide/vcam/detail/object.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vellumtide::vcam::com {
std::string to_string(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}
}  // namespace vellumtide::vcam::com

namespace vellumtide::vcam::mf {
namespace {

using com::detail::Object;
using com::detail::hand_out;

}  // namespace

// ---- values -------------------------------------------------------------------------------------------

PropVariant& PropVariant::operator=(const PropVariant& o) {
    if (this == &o) return *this;
    if (o.unknown != nullptr) o.unknown->AddRef();
    clear();
    type = o.type;
    u32 = o.u32;
    u64 = o.u64;
    guid_value = o.guid_value;
    text = o.text;
    unknown = o.unknown;
    return *this;
}
void PropVariant::clear() {
    if (unknown != nullptr) unknown->Release();
    unknown = nullptr;
    type = VarType::Empty;
    u32 = 0;
    u64 = 0;
    guid_value = {};
    text.clear();
}
PropVariant PropVariant::of_u32(std::uint32_t v) {
    PropVariant p;
    p.type = VarType::UInt32;
    p.u32 = v;
    return p;
}
PropVariant PropVariant::of_u64(std::uint64_t v) {
    PropVariant p;
    p.type = VarType::UInt64;
    p.u64 = v;
    return p;
}
PropVariant PropVariant::of_guid(const Guid& v) {
    PropVariant p;
    p.type = VarType::Guid;
    p.guid_value = v;
    return p;
}
PropVariant PropVariant::of_string(std::string v) {
    PropVariant p;
    p.type = VarType::String;
    p.text = std::move(v);
    return p;
}
PropVariant PropVariant::of_unknown(IUnknown* v) {
    PropVariant p;
    p.type = VarType::Unknown;
    if (v != nullptr) v->AddRef();
    p.unknown = v;
    return p;
}
bool operator==(const PropVariant& a, const PropVariant& b) {
    return a.type == b.type && a.u32 == b.u32 && a.u64 == b.u64 && a.guid_value == b.guid_value && a.text == b.text &&
           a.unknown == b.unknown;
}

namespace {

// ---- attribute stores ---------------------------------------------------------------------------------

/// The attribute methods over one locked list, for every object that is an attribute store.
template <typename Derived, typename Primary, typename... Others>
class WithAttributes : public Object<Derived, Primary, Others...> {
public:
    HRESULT GetItem(const Guid& key, PropVariant* value) override {
        std::lock_guard g(m_lock);
        const auto* item = find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (value != nullptr) *value = item->second;
        return S_OK;
    }
    HRESULT GetUINT32(const Guid& key, std::uint32_t* value) override {
        return typed(key, VarType::UInt32, [&](const PropVariant& v) { *value = v.u32; }, value);
    }
    HRESULT GetUINT64(const Guid& key, std::uint64_t* value) override {
        return typed(key, VarType::UInt64, [&](const PropVariant& v) { *value = v.u64; }, value);
    }
    HRESULT GetGUID(const Guid& key, Guid* value) override {
        return typed(key, VarType::Guid, [&](const PropVariant& v) { *value = v.guid_value; }, value);
    }
    HRESULT GetString(const Guid& key, std::string* value) override {
        return typed(key, VarType::String, [&](const PropVariant& v) { *value = v.text; }, value);
    }
    HRESULT GetUnknown(const Guid& key, const Guid* iid, void** out) override {
        if (out == nullptr || iid == nullptr) return E_POINTER;
        *out = nullptr;
        PropVariant v;
        if (HRESULT hr = GetItem(key, &v); failed(hr)) return hr;
        if (v.type != VarType::Unknown || v.unknown == nullptr) return MF_E_INVALIDTYPE;
        return v.unknown->QueryInterface(iid, out);
    }
    HRESULT SetItem(const Guid& key, const PropVariant& value) override {
        std::lock_guard g(m_lock);
        if (auto* item = find(key); item != nullptr) item->second = value;
        else m_items.emplace_back(key, value);
        return S_OK;
    }
    HRESULT DeleteItem(const Guid& key) override {
        std::lock_guard g(m_lock);
        std::erase_if(m_items, [&](const auto& item) { return item.first == key; });
        return S_OK;
    }
    HRESULT DeleteAllItems() override {
        std::lock_guard g(m_lock);
        m_items.clear();
        return S_OK;
    }
    HRESULT SetUINT32(const Guid& key, std::uint32_t value) override { return SetItem(key, PropVariant::of_u32(value)); }
    HRESULT SetUINT64(const Guid& key, std::uint64_t value) override { return SetItem(key, PropVariant::of_u64(value)); }
    HRESULT SetGUID(const Guid& key, const Guid& value) override { return SetItem(key, PropVariant::of_guid(value)); }
    HRESULT SetString(const Guid& key, const std::string& value) override { return SetItem(key, PropVariant::of_string(value)); }
    HRESULT SetUnknown(const Guid& key, IUnknown* value) override { return SetItem(key, PropVariant::of_unknown(value)); }
    HRESULT GetCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        *count = static_cast<std::uint32_t>(m_items.size());
        return S_OK;
    }
    HRESULT GetItemByIndex(std::uint32_t index, Guid* key, PropVariant* value) override {
        std::lock_guard g(m_lock);
        if (index >= m_items.size()) return E_INVALIDARG;
        if (key != nullptr) *key = m_items[index].first;
        if (value != nullptr) *value = m_items[index].second;
        return S_OK;
    }
    HRESULT CopyAllItems(IMFAttributes* destination) override {
        if (destination == nullptr) return E_POINTER;
        std::vector<std::pair<Guid, PropVariant>> items;
        {
            std::lock_guard g(m_lock);
            items = m_items;
        }
        (void)destination->DeleteAllItems();
        for (const auto& [k, v] : items)
            if (HRESULT hr = destination->SetItem(k, v); failed(hr)) return hr;
        return S_OK;
    }

protected:
    void* find_attributes_interface(const Guid& iid) {
        if (iid == IMFAttributes::iid) return static_cast<IMFAttributes*>(static_cast<Primary*>(this));
        if (iid == Primary::iid) return static_cast<Primary*>(this);
        return nullptr;
    }

private:
    std::pair<Guid, PropVariant>* find(const Guid& key) {
        for (auto& item : m_items)
            if (item.first == key) return &item;
        return nullptr;
    }
    template <typename Out, typename F>
    HRESULT typed(const Guid& key, VarType type, F take, Out* out) {
        if (out == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        const auto* item = find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->second.type != type) return MF_E_INVALIDTYPE;
        take(item->second);
        return S_OK;
    }
    std::mutex m_lock;
    std::vector<std::pair<Guid, PropVariant>> m_items;
};

class Attributes final : public WithAttributes<Attributes, IMFAttributes> {
public:
    void* find_interface(const Guid& iid) { return find_attributes_interface(iid); }
};

class MediaType final : public WithAttributes<MediaType, IMFMediaType> {
public:
    void* find_interface(const Guid& iid) { return find_attributes_interface(iid); }
};

// ---- events -------------------------------------------------------------------------------------------

class MediaEvent final : public Object<MediaEvent, IMFMediaEvent> {
public:
    MediaEvent(std::uint32_t type, const Guid& extended, HRESULT status, PropVariant value)
        : m_type(type), m_extended(extended), m_status(status), m_value(std::move(value)) {}
    void* find_interface(const Guid& iid) { return iid == IMFMediaEvent::iid ? static_cast<IMFMediaEvent*>(this) : nullptr; }
    HRESULT GetType(std::uint32_t* type) override { return put(type, m_type); }
    HRESULT GetExtendedType(Guid* type) override { return put(type, m_extended); }
    HRESULT GetStatus(HRESULT* status) override { return put(status, m_status); }
    HRESULT GetValue(PropVariant* value) override { return put(value, m_value); }

private:
    template <typename T>
    static HRESULT put(T* out, const T& v) {
        if (out == nullptr) return E_POINTER;
        *out = v;
        return S_OK;
    }
    std::uint32_t m_type;
    Guid m_extended;
    HRESULT m_status;
    PropVariant m_value;
};

class EventQueue final : public Object<EventQueue, IMFMediaEventQueue> {
public:
    void* find_interface(const Guid& iid) { return iid == IMFMediaEventQueue::iid ? static_cast<IMFMediaEventQueue*>(this) : nullptr; }
    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override {
        if (event == nullptr) return E_POINTER;
        *event = nullptr;
        std::unique_lock g(m_lock);
        if ((flags & event_flag_no_wait) == 0) m_changed.wait(g, [&] { return m_shut || !m_events.empty(); });
        if (m_shut) return MF_E_SHUTDOWN;
        if (m_events.empty()) return MF_E_NO_EVENTS_AVAILABLE;
        *event = m_events.front().detach();
        m_events.pop_front();
        return S_OK;
    }
    HRESULT QueueEventParamVar(std::uint32_t type, const Guid& extended, HRESULT status, const PropVariant* value) override {
        return push(type, extended, status, value != nullptr ? *value : PropVariant{});
    }
    HRESULT QueueEventParamUnk(std::uint32_t type, const Guid& extended, HRESULT status, IUnknown* value) override {
        return push(type, extended, status, PropVariant::of_unknown(value));
    }
    HRESULT Shutdown() override {
        std::deque<com::Ptr<IMFMediaEvent>> dropped;
        {
            std::lock_guard g(m_lock);
            m_shut = true;
            dropped.swap(m_events);
        }
        m_changed.notify_all();
        return S_OK;
    }

private:
    HRESULT push(std::uint32_t type, const Guid& extended, HRESULT status, PropVariant value) {
        {
            std::lock_guard g(m_lock);
            if (m_shut) return MF_E_SHUTDOWN;
            m_events.push_back(com::Ptr<IMFMediaEvent>::adopt(new MediaEvent(type, extended, status, std::move(value))));
        }
        m_changed.notify_one();
        return S_OK;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<com::Ptr<IMFMediaEvent>> m_events;
    bool m_shut = false;
};

// ---- samples ------------------------------------------------------------------------------------------

/// One buffer of `length` bytes; with a 2D view, rows `pitch` bytes apart (negative: the first row last).
class MediaBuffer final : public Object<MediaBuffer, IMFMediaBuffer, IMF2DBuffer2> {
public:
    MediaBuffer(std::uint32_t length, std::int32_t pitch, bool two_d) : m_bytes(length), m_pitch(pitch), m_two_d(two_d) {}
    void* find_interface(const Guid& iid) {
        if (iid == IMFMediaBuffer::iid) return static_cast<IMFMediaBuffer*>(this);
        if (iid == IMF2DBuffer2::iid && m_two_d) return static_cast<IMF2DBuffer2*>(this);
        return nullptr;
    }
    HRESULT Lock(std::uint8_t** data, std::uint32_t* max_length, std::uint32_t* current_length) override {
        if (data == nullptr) return E_POINTER;
        *data = m_bytes.data();
        if (max_length != nullptr) *max_length = static_cast<std::uint32_t>(m_bytes.size());
        if (current_length != nullptr) *current_length = m_current;
        return S_OK;
    }
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        *length = m_current;
        return S_OK;
    }
    HRESULT SetCurrentLength(std::uint32_t length) override {
        if (length > m_bytes.size()) return E_INVALIDARG;
        m_current = length;
        return S_OK;
    }
    HRESULT GetMaxLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        *length = static_cast<std::uint32_t>(m_bytes.size());
        return S_OK;
    }
    HRESULT Lock2DSize(std::uint32_t, std::uint8_t** scan_line0, std::int32_t* pitch, std::uint8_t** buffer_start,
                       std::uint32_t* buffer_length) override {
        if (scan_line0 == nullptr || pitch == nullptr || buffer_start == nullptr || buffer_length == nullptr) return E_POINTER;
        *buffer_start = m_bytes.data();
        *buffer_length = static_cast<std::uint32_t>(m_bytes.size());
        *pitch = m_pitch;
        // Bottom-up: the first row is the last one of the luma (or whole RGB) area.
        *scan_line0 = m_pitch >= 0 ? m_bytes.data() : m_bytes.data() + m_first_row_offset;
        return S_OK;
    }
    HRESULT Unlock2D() override { return S_OK; }
    std::size_t m_first_row_offset = 0;

private:
    std::vector<std::uint8_t> m_bytes;
    std::int32_t m_pitch;
    bool m_two_d;
    std::uint32_t m_current = 0;
};

struct Pool;

class Sample final : public WithAttributes<Sample, IMFSample> {
public:
    Sample(std::shared_ptr<Pool> pool, com::Ptr<IMFMediaBuffer> buffer) : m_pool(std::move(pool)), m_buffer(std::move(buffer)) {}
    ~Sample() override;
    void* find_interface(const Guid& iid) { return find_attributes_interface(iid); }
    HRESULT GetBufferCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetBufferByIndex(std::uint32_t index, IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        if (index != 0) return E_INVALIDARG;
        *buffer = com::Ptr<IMFMediaBuffer>(m_buffer).detach();
        return S_OK;
    }
    HRESULT SetSampleTime(std::int64_t time) override {
        m_time = time;
        return S_OK;
    }
    HRESULT GetSampleTime(std::int64_t* time) override {
        if (time == nullptr) return E_POINTER;
        *time = m_time;
        return S_OK;
    }
    HRESULT SetSampleDuration(std::int64_t duration) override {
        m_duration = duration;
        return S_OK;
    }
    HRESULT GetSampleDuration(std::int64_t* duration) override {
        if (duration == nullptr) return E_POINTER;
        *duration = m_duration;
        return S_OK;
    }

private:
    std::shared_ptr<Pool> m_pool;
    com::Ptr<IMFMediaBuffer> m_buffer;
    std::int64_t m_time = 0, m_duration = 0;
};

struct Pool {
    std::mutex lock;
    std::uint32_t outstanding = 0;
};
Sample::~Sample() {
    std::lock_guard g(m_pool->lock);
    --m_pool->outstanding;
}

class SampleAllocator final : public Object<SampleAllocator, IMFVideoSampleAllocatorEx> {
public:
    explicit SampleAllocator(BufferLayout layout) : m_layout(layout) {}
    void* find_interface(const Guid& iid) {
        if (iid == IMFVideoSampleAllocator::iid || iid == IMFVideoSampleAllocatorEx::iid) return static_cast<IMFVideoSampleAllocatorEx*>(this);
        return nullptr;
    }
    HRESULT SetDirectXManager(IUnknown* manager) override { return manager == nullptr ? S_OK : E_NOTIMPL; }
    HRESULT UninitializeSampleAllocator() override {
        std::lock_guard g(m_lock);
        m_samples = 0;
        return S_OK;
    }
    HRESULT InitializeSampleAllocator(std::uint32_t samples, IMFMediaType* type) override {
        if (type == nullptr) return E_POINTER;
        if (samples == 0) return E_INVALIDARG;
        Guid subtype;
        std::uint64_t size = 0;
        if (failed(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || failed(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
            return MF_E_INVALIDTYPE;
        const auto w = static_cast<std::uint32_t>(size >> 32), h = static_cast<std::uint32_t>(size);
        if (w == 0 || h == 0 || w > 8192 || h > 8192) return MF_E_INVALIDTYPE;
        std::lock_guard g(m_lock);
        m_nv12 = subtype == MFVideoFormat_NV12;
        m_width = w;
        m_height = h;
        m_samples = samples;
        return S_OK;
    }
    HRESULT InitializeSampleAllocatorEx(std::uint32_t, std::uint32_t maximum, IMFAttributes*, IMFMediaType* type) override {
        // Direct3D-backed samples do not exist here; only a plain initialisation can succeed.
        (void)maximum;
        (void)type;
        return E_NOTIMPL;
    }
    HRESULT AllocateSample(IMFSample** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::lock_guard g(m_lock);
        if (m_samples == 0) return MF_E_NOT_INITIALIZED;
        {
            std::lock_guard p(m_pool->lock);
            if (m_pool->outstanding >= m_samples) return MF_E_SAMPLEALLOCATOR_EMPTY;
            ++m_pool->outstanding;
        }
        const std::uint32_t row = m_nv12 ? m_width : m_width * 4;
        const std::uint32_t rows = m_nv12 ? m_height + m_height / 2 : m_height;
        com::Ptr<IMFMediaBuffer> buffer;
        if (m_layout == BufferLayout::Plain) {
            buffer = com::Ptr<IMFMediaBuffer>::adopt(new MediaBuffer(row * rows, 0, false));
        } else {
            const std::uint32_t pitch = (row + 63) / 64 * 64;
            auto* b = new MediaBuffer(pitch * rows, m_layout == BufferLayout::BottomUp ? -static_cast<std::int32_t>(pitch)
                                                                                       : static_cast<std::int32_t>(pitch), true);
            // Bottom-up: the first row is the last of the picture (luma) rows.
            b->m_first_row_offset = std::size_t{pitch} * (m_height - 1);
            buffer = com::Ptr<IMFMediaBuffer>::adopt(b);
        }
        *out = new Sample(m_pool, std::move(buffer));
        return S_OK;
    }

private:
    BufferLayout m_layout;
    std::mutex m_lock;
    std::shared_ptr<Pool> m_pool = std::make_shared<Pool>();
    std::uint32_t m_samples = 0, m_width = 0, m_height = 0;
    bool m_nv12 = false;
};

// ---- descriptors --------------------------------------------------------------------------------------

class StreamDescriptor final : public WithAttributes<StreamDescriptor, IMFStreamDescriptor, IMFMediaTypeHandler> {
public:
    StreamDescriptor(std::uint32_t id, std::vector<com::Ptr<IMFMediaType>> types) : m_id(id), m_types(std::move(types)) {}
    void* find_interface(const Guid& iid) {
        if (iid == IMFMediaTypeHandler::iid) return static_cast<IMFMediaTypeHandler*>(this);
        return find_attributes_interface(iid);
    }
    HRESULT GetStreamIdentifier(std::uint32_t* id) override {
        if (id == nullptr) return E_POINTER;
        *id = m_id;
        return S_OK;
    }
    HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
        if (handler == nullptr) return E_POINTER;
        AddRef();
        *handler = this;
        return S_OK;
    }
    HRESULT GetMediaTypeCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<std::uint32_t>(m_types.size());
        return S_OK;
    }
    HRESULT GetMediaTypeByIndex(std::uint32_t index, IMFMediaType** type) override {
        if (type == nullptr) return E_POINTER;
        if (index >= m_types.size()) return E_INVALIDARG;
        *type = com::Ptr<IMFMediaType>(m_types[index]).detach();
        return S_OK;
    }
    HRESULT SetCurrentMediaType(IMFMediaType* type) override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        m_current = com::Ptr<IMFMediaType>::share(type);
        return S_OK;
    }
    HRESULT GetCurrentMediaType(IMFMediaType** type) override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        if (!m_current) return MF_E_NOT_INITIALIZED;
        *type = com::Ptr<IMFMediaType>(m_current).detach();
        return S_OK;
    }

private:
    std::uint32_t m_id;
    std::vector<com::Ptr<IMFMediaType>> m_types;
    std::mutex m_lock;
    com::Ptr<IMFMediaType> m_current;
};

class PresentationDescriptor final : public WithAttributes<PresentationDescriptor, IMFPresentationDescriptor> {
public:
    explicit PresentationDescriptor(std::vector<com::Ptr<IMFStreamDescriptor>> streams)
        : m_streams(std::move(streams)), m_selected(m_streams.size(), false) {}
    void* find_interface(const Guid& iid) { return find_attributes_interface(iid); }
    HRESULT GetStreamDescriptorCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<std::uint32_t>(m_streams.size());
        return S_OK;
    }
    HRESULT GetStreamDescriptorByIndex(std::uint32_t index, bool* selected, IMFStreamDescriptor** descriptor) override {
        if (selected == nullptr || descriptor == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        if (index >= m_streams.size()) return E_INVALIDARG;
        *selected = m_selected[index];
        *descriptor = com::Ptr<IMFStreamDescriptor>(m_streams[index]).detach();
        return S_OK;
    }
    HRESULT SelectStream(std::uint32_t index) override { return select(index, true); }
    HRESULT DeselectStream(std::uint32_t index) override { return select(index, false); }
    HRESULT Clone(IMFPresentationDescriptor** copy) override {
        if (copy == nullptr) return E_POINTER;
        auto* c = new PresentationDescriptor(m_streams);
        {
            std::lock_guard g(m_lock);
            c->m_selected = m_selected;
        }
        (void)CopyAllItems(c);
        *copy = c;
        return S_OK;
    }

private:
    HRESULT select(std::uint32_t index, bool on) {
        std::lock_guard g(m_lock);
        if (index >= m_streams.size()) return E_INVALIDARG;
        m_selected[index] = on;
        return S_OK;
    }
    std::vector<com::Ptr<IMFStreamDescriptor>> m_streams;
    std::mutex m_lock;
    std::vector<bool> m_selected;
};

class SensorProfile final : public Object<SensorProfile, IMFSensorProfile> {
public:
    SensorProfile(const Guid& type, std::uint32_t index) : m_type(type), m_index(index) {}
    void* find_interface(const Guid& iid) { return iid == IMFSensorProfile::iid ? static_cast<IMFSensorProfile*>(this) : nullptr; }
    HRESULT AddProfileFilter(std::uint32_t stream, const std::string& filter) override {
        std::lock_guard g(m_lock);
        m_filters.emplace_back(stream, filter);
        return S_OK;
    }
    HRESULT GetProfileFilter(std::uint32_t stream, std::string* filter) override {
        if (filter == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        for (const auto& [s, f] : m_filters)
            if (s == stream) {
                *filter = f;
                return S_OK;
            }
        return MF_E_ATTRIBUTENOTFOUND;
    }
    HRESULT GetProfileId(Guid* type, std::uint32_t* index) override {
        if (type == nullptr || index == nullptr) return E_POINTER;
        *type = m_type;
        *index = m_index;
        return S_OK;
    }

private:
    Guid m_type;
    std::uint32_t m_index;
    std::mutex m_lock;
    std::vector<std::pair<std::uint32_t, std::string>> m_filters;
};

class SensorProfileCollection final : public Object<SensorProfileCollection, IMFSensorProfileCollection> {
public:
    void* find_interface(const Guid& iid) {
        return iid == IMFSensorProfileCollection::iid ? static_cast<IMFSensorProfileCollection*>(this) : nullptr;
    }
    HRESULT GetProfileCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        *count = static_cast<std::uint32_t>(m_profiles.size());
        return S_OK;
    }
    HRESULT GetProfile(std::uint32_t index, IMFSensorProfile** profile) override {
        if (profile == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        if (index >= m_profiles.size()) return E_INVALIDARG;
        *profile = com::Ptr<IMFSensorProfile>(m_profiles[index]).detach();
        return S_OK;
    }
    HRESULT AddProfile(IMFSensorProfile* profile) override {
        if (profile == nullptr) return E_POINTER;
        std::lock_guard g(m_lock);
        m_profiles.push_back(com::Ptr<IMFSensorProfile>::share(profile));
        return S_OK;
    }

private:
    std::mutex m_lock;
    std::vector<com::Ptr<IMFSensorProfile>> m_profiles;
};

}  // namespace

// ---- the calls ----------------------------------------------------------------------------------------

HRESULT MFStartup(std::uint32_t, std::uint32_t) { return S_OK; }
HRESULT MFCreateAttributes(IMFAttributes** out, std::uint32_t) { return hand_out<IMFAttributes>(new Attributes, out); }
HRESULT MFCreateMediaType(IMFMediaType** out) { return hand_out<IMFMediaType>(new MediaType, out); }
HRESULT MFCreateEventQueue(IMFMediaEventQueue** out) { return hand_out<IMFMediaEventQueue>(new EventQueue, out); }

HRESULT MFCreateStreamDescriptor(std::uint32_t id, std::uint32_t count, IMFMediaType** types, IMFStreamDescriptor** out) {
    if (out == nullptr || (count > 0 && types == nullptr)) return E_POINTER;
    std::vector<com::Ptr<IMFMediaType>> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (types[i] == nullptr) return E_POINTER;
        list.push_back(com::Ptr<IMFMediaType>::share(types[i]));
    }
    return hand_out<IMFStreamDescriptor>(new StreamDescriptor(id, std::move(list)), out);
}

HRESULT MFCreatePresentationDescriptor(std::uint32_t count, IMFStreamDescriptor** streams, IMFPresentationDescriptor** out) {
    if (out == nullptr || (count > 0 && streams == nullptr)) return E_POINTER;
    std::vector<com::Ptr<IMFStreamDescriptor>> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (streams[i] == nullptr) return E_POINTER;
        list.push_back(com::Ptr<IMFStreamDescriptor>::share(streams[i]));
    }
    return hand_out<IMFPresentationDescriptor>(new PresentationDescriptor(std::move(list)), out);
}

HRESULT create_sample_allocator(BufferLayout layout, IMFVideoSampleAllocatorEx** out) {
    return hand_out<IMFVideoSampleAllocatorEx>(new SampleAllocator(layout), out);
}

HRESULT MFCreateVideoSampleAllocatorEx(const Guid* iid, void** out) {
    if (iid == nullptr || out == nullptr) return E_POINTER;
    *out = nullptr;
    auto allocator = com::Ptr<IMFVideoSampleAllocatorEx>::adopt(new SampleAllocator(BufferLayout::Pitched));
    return allocator->QueryInterface(iid, out);
}

HRESULT MFCreateDXGIDeviceManager(std::uint32_t* reset_token, IUnknown** out) {
    if (reset_token == nullptr || out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

HRESULT MFCreateSensorProfile(const Guid& type, std::uint32_t index, const char*, IMFSensorProfile** out) {
    return hand_out<IMFSensorProfile>(new SensorProfile(type, index), out);
}
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** out) {
    return hand_out<IMFSensorProfileCollection>(new SensorProfileCollection, out);
}

std::int64_t MFGetSystemTime() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

}  // namespace vellumtide::vcam::mf
