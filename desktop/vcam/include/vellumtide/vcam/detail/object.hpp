#pragma once
// Reference counting and the interface query for objects of the component layer: one count per object, one
// virtual table per interface base, every table's entries reaching the same implementation.

#include "vellumtide/vcam/com.hpp"

#include <atomic>

namespace vellumtide::vcam::com::detail {

/// `Derived` answers its own interfaces in `find_interface(iid)` (a pointer, or null).
template <typename Derived, typename Primary, typename... Others>
class Object : public Primary, public Others... {
public:
    HRESULT QueryInterface(const Guid* iid, void** out) override {
        if (iid == nullptr || out == nullptr) return E_POINTER;
        *out = nullptr;
        void* found = nullptr;
        if (*iid == IUnknown::iid) found = static_cast<Primary*>(this);
        else found = static_cast<Derived*>(this)->find_interface(*iid);
        if (found == nullptr) return E_NOINTERFACE;
        AddRef();
        *out = found;
        return S_OK;
    }
    std::uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        const std::uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }
    /// The object's identity pointer.
    IUnknown* unknown() { return static_cast<Primary*>(this); }

protected:
    Object() = default;
    virtual ~Object() = default;

private:
    std::atomic<std::uint32_t> m_refs{1};
};

/// Hands out the interface `I` of a new object (reference count 1) and drops the creation reference.
template <typename I, typename T>
HRESULT hand_out(T* object, I** out) {
    if (out == nullptr) {
        object->Release();
        return E_POINTER;
    }
    *out = static_cast<I*>(object);
    return S_OK;
}

}  // namespace vellumtide::vcam::com::detail
