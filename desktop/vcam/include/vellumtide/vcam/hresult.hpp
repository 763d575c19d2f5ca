#pragma once
// Status words of the camera library: every COM method answers one, and internal operations fail with one.

#include <cerrno>
#include <cstdint>

namespace vellumtide::vcam {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT MF_E_SHUTDOWN = static_cast<HRESULT>(0xC00D3E85);
inline constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = static_cast<HRESULT>(0xC00D3E82);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = static_cast<HRESULT>(0xC00D36BA);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3);
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = static_cast<HRESULT>(0xC00D3E80);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6);
inline constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36B4);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B6);
inline constexpr HRESULT MF_E_SAMPLEALLOCATOR_EMPTY = static_cast<HRESULT>(0xC00D4A3E);
inline constexpr HRESULT ERROR_SET_NOT_FOUND_HRESULT = static_cast<HRESULT>(0x80070492);
/// The keyed mutex's "someone else holds it" answer: a success code, not a failure.
inline constexpr HRESULT WAIT_TIMEOUT_STATUS = 0x102;
inline constexpr HRESULT WAIT_ABANDONED_STATUS = 0x80;

[[nodiscard]] constexpr bool failed(HRESULT hr) { return hr < 0; }
[[nodiscard]] constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

/// A system error number as the platform's Win32-error form; E_FAIL when it carries none.
[[nodiscard]] constexpr HRESULT hresult_from_errno(int error) {
    if (error <= 0) return E_FAIL;
    return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

}  // namespace vellumtide::vcam
