#pragma once
// The setter rule of the QML objects: a write that changes nothing signals nothing.

namespace vellumtide::desktop::qt {

/// Stores `value`; true when it differs from what was there.
template <typename T>
bool store(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace vellumtide::desktop::qt
