// The library's two exports and its class factory.
#include "library.hpp"

#define VCAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace vellumtide::vcam::library {

// DllCanUnloadNow allows unloading only while this count is zero, so whatever must keep the
// library loaded has to raise it.
std::atomic<std::uint32_t>& live_objects() {
    static std::atomic<std::uint32_t> count{0};
    return count;
}

namespace {

// Answers for IMarshal itself and passes other queries to the wrapped object. A query for IUnknown
// therefore yields that object's own identity, as COM requires of interfaces that belong together.
class MarshalWrapper final : public com::detail::Object<MarshalWrapper, com::IMarshal> {
public:
    // Takes over the reference the interface query adds to the object right after this is made.
    explicit MarshalWrapper(com::IUnknown* object) : m_object(object) {}
    ~MarshalWrapper() override { m_object->Release(); }
    HRESULT QueryInterface(const Guid* iid, void** out) override {
        if (iid == nullptr || out == nullptr) return E_POINTER;
        if (*iid == com::IMarshal::iid) {
            AddRef();
            *out = static_cast<com::IMarshal*>(this);
            return S_OK;
        }
        return m_object->QueryInterface(iid, out);
    }
    void* find_interface(const Guid&) { return nullptr; }

private:
    com::IUnknown* m_object;
};

class ClassFactory final : public LibraryObject<ClassFactory, com::IClassFactory> {
public:
    void* own_interface(const Guid& iid) {
        return iid == com::IClassFactory::iid ? static_cast<com::IClassFactory*>(this) : nullptr;
    }
    // Clears the output before the other checks, so a failure on the way leaves the caller with
    // null. Each call makes new attributes and a new activator; the caller's reference comes from
    // the final QueryInterface.
    HRESULT CreateInstance(com::IUnknown* outer, const Guid* iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        if (iid == nullptr) return E_INVALIDARG;
        Ptr<IMFAttributes> attributes;
        if (HRESULT hr = MFCreateAttributes(attributes.put(), 8); failed(hr)) return hr;
        if (!attributes) return E_POINTER;
        Ptr<IMFActivate> activator;
        if (HRESULT hr = make_activator(attributes.get(), activator.put()); failed(hr)) return hr;
        return activator->QueryInterface(iid, out);
    }
    // Calls must be paired: a nonzero argument adds one to the live count and zero takes one away.
    HRESULT LockServer(std::int32_t lock) override {
        if (lock != 0) live_objects().fetch_add(1);
        else live_objects().fetch_sub(1);
        return S_OK;
    }
};

}  // namespace

void* marshal_wrapper_for(com::IUnknown* object) {
    // The cast comes before the conversion to void pointer so that the address handed out is that
    // of the IMarshal part, which the receiver will use it as.
    return static_cast<com::IMarshal*>(new MarshalWrapper(object));
}

}  // namespace vellumtide::vcam::library

using namespace vellumtide::vcam;

VCAM_EXPORT HRESULT DllGetClassObject(const com::Guid* class_id, const com::Guid* iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (class_id == nullptr || iid == nullptr) return E_INVALIDARG;
    if (*class_id != library::class_id) return CLASS_E_CLASSNOTAVAILABLE;
    // MF_VERSION, MFSTARTUP_LITE; a failure shows later in the calls that need it.
    (void)mf::MFStartup(0x20070, 1);
    // Raised before the factory exists, so a DllCanUnloadNow on another thread cannot answer S_OK
    // while it is being made.
    library::live_objects().fetch_add(1);
    auto factory = com::Ptr<com::IClassFactory>::adopt(new library::ClassFactory);
    return factory->QueryInterface(iid, out);
}

// S_FALSE tells the caller to keep the library loaded.
VCAM_EXPORT HRESULT DllCanUnloadNow() { return library::live_objects().load() == 0 ? S_OK : S_FALSE; }
