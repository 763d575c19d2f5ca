#pragma once
// The camera library's classes and what they share: the live-object count, the common interface answers
// (identity, the threading marker, the marshal wrapper) and the constructors one class calls on another.

#include "vellumtide/vcam/detail/object.hpp"
#include "vellumtide/vcam/mf.hpp"

#include <atomic>
#include <string>

namespace vellumtide::vcam::library {

using com::Guid;
using com::Ptr;
using namespace vellumtide::vcam::mf;

inline constexpr Guid class_id = com::guid("8E6C3B74-5D4A-4B9E-9A12-7C8F1E2D3A40");

/// Objects alive and server locks held; the library may unload at zero.
std::atomic<std::uint32_t>& live_objects();

/// Answers the interfaces every class of the library shares and holds one count in live_objects() for its
/// life, taken by whoever makes it (so a failed construction gives it back by dropping the object).
template <typename Derived, typename Primary, typename... Others>
class LibraryObject : public com::detail::Object<Derived, Primary, com::IInspectable, Others...> {
public:
    HRESULT GetIids(std::uint32_t* count, Guid** iids) override {
        if (count == nullptr || iids == nullptr) return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(std::string* name) override {
        if (name == nullptr) return E_POINTER;
        name->clear();
        return S_OK;
    }
    HRESULT GetTrustLevel(std::int32_t* level) override {
        if (level == nullptr) return E_POINTER;
        *level = 0;
        return S_OK;
    }
    /// The common answers; then the class's own.
    void* find_interface(const Guid& iid) {
        if (iid == com::IInspectable::iid) return static_cast<com::IInspectable*>(this);
        if (iid == com::iid_agile_object) return this->unknown();
        if (iid == com::IMarshal::iid) return make_marshal_wrapper(this->unknown());
        return static_cast<Derived*>(this)->own_interface(iid);
    }

protected:
    LibraryObject() = default;
    ~LibraryObject() override { live_objects().fetch_sub(1); }

private:
    /// A wrapper holding the object; answers IMarshal itself and everything else through the object. The
    /// reference it is handed out with is the caller's; the query's own AddRef lands on the object, so the
    /// wrapper gives that one back.
    static void* make_marshal_wrapper(com::IUnknown* object);
};

void* marshal_wrapper_for(com::IUnknown* object);

template <typename Derived, typename Primary, typename... Others>
void* LibraryObject<Derived, Primary, Others...>::make_marshal_wrapper(com::IUnknown* object) {
    return marshal_wrapper_for(object);
}

/// ActivateObject's product: a source with its one stream over the frame mapping of `mapping_name`.
HRESULT make_activator(IMFAttributes* attributes, IMFActivate** out);
struct SourceParts {
    Ptr<IMFMediaEventQueue> queue;
    Ptr<IMFAttributes> attributes;
    Ptr<IMFPresentationDescriptor> presentation;
    Ptr<IMFStreamDescriptor> stream_descriptor;
};
HRESULT make_source(const std::string& mapping_name, SourceParts parts, IMFMediaSourceEx** out);

}  // namespace vellumtide::vcam::library
