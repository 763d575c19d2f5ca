#pragma once
// Our own small component-object layer for the camera library and whoever loads it: 128-bit interface ids,
// the reference-counted base interface with its interface query, the class factory, and a smart pointer.
// Interfaces are abstract classes whose virtual tables are the entry points; both sides are built with the
// same compiler, so the tables match.

#include "vellumtide/vcam/hresult.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vellumtide::vcam::com {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
constexpr std::uint32_t hex(char c) {
    return c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
                                  : static_cast<std::uint32_t>(c - 'A' + 10);
}
constexpr std::uint32_t hex_at(std::string_view s, std::size_t at, std::size_t digits) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) v = v << 4 | hex(s[at + i]);
    return v;
}
}  // namespace detail

/// "8E6C3B74-5D4A-4B9E-9A12-7C8F1E2D3A40", with or without braces.
constexpr Guid guid(std::string_view s) {
    if (!s.empty() && s.front() == '{') s = s.substr(1, 36);
    Guid g;
    g.data1 = detail::hex_at(s, 0, 8);
    g.data2 = static_cast<std::uint16_t>(detail::hex_at(s, 9, 4));
    g.data3 = static_cast<std::uint16_t>(detail::hex_at(s, 14, 4));
    g.data4[0] = static_cast<std::uint8_t>(detail::hex_at(s, 19, 2));
    g.data4[1] = static_cast<std::uint8_t>(detail::hex_at(s, 21, 2));
    for (std::size_t i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<std::uint8_t>(detail::hex_at(s, 24 + 2 * i, 2));
    return g;
}
inline constexpr Guid guid_null{};
[[nodiscard]] std::string to_string(const Guid& g);

/// The base of every interface. Pointers to interfaces are never deleted directly: Release does it.
struct IUnknown {
    static constexpr Guid iid = guid("00000000-0000-0000-C000-000000000046");
    /// Null iid or out: E_POINTER; an interface the object lacks: E_NOINTERFACE with *out = null.
    virtual HRESULT QueryInterface(const Guid* iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IInspectable : IUnknown {
    static constexpr Guid iid = guid("AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90");
    virtual HRESULT GetIids(std::uint32_t* count, Guid** iids) = 0;
    virtual HRESULT GetRuntimeClassName(std::string* name) = 0;
    virtual HRESULT GetTrustLevel(std::int32_t* level) = 0;

protected:
    ~IInspectable() = default;
};

/// Marker: the object may be called from any thread.
inline constexpr Guid iid_agile_object = guid("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");
/// Answered by a wrapper that keeps interface pointers from being given proxies.
struct IMarshal : IUnknown {
    static constexpr Guid iid = guid("00000003-0000-0000-C000-000000000046");

protected:
    ~IMarshal() = default;
};
inline constexpr Guid iid_weak_reference_source = guid("00000038-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
    static constexpr Guid iid = guid("00000001-0000-0000-C000-000000000046");
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid* iid, void** out) = 0;
    virtual HRESULT LockServer(std::int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

/// Owns one reference.
template <typename T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    /// Adopts a reference the caller already holds.
    static Ptr adopt(T* p) {
        Ptr r;
        r.m_p = p;
        return r;
    }
    /// Takes a reference of its own.
    static Ptr share(T* p) {
        if (p != nullptr) p->AddRef();
        return adopt(p);
    }
    Ptr(const Ptr& o) : m_p(o.m_p) {
        if (m_p != nullptr) m_p->AddRef();
    }
    Ptr(Ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    Ptr& operator=(Ptr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ptr() { reset(); }
    void reset() {
        if (T* p = std::exchange(m_p, nullptr); p != nullptr) p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    /// For an out parameter: drops the reference held, then gives the slot.
    T** put() {
        reset();
        return &m_p;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* detach() { return std::exchange(m_p, nullptr); }
    template <typename U>
    Ptr<U> as(HRESULT* hr = nullptr) const {
        Ptr<U> out;
        const HRESULT r = m_p == nullptr ? E_POINTER : m_p->QueryInterface(&U::iid, out.put_void());
        if (hr != nullptr) *hr = r;
        return out;
    }

private:
    T* m_p = nullptr;
};

}  // namespace vellumtide::vcam::com
