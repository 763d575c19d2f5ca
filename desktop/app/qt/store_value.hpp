#pragma once
// The setter rule of the QML objects: a write that changes nothing signals nothing.

#include <QObject>

#include <type_traits>

namespace vellumtide::desktop::qt {

/// Stores `value`; true when it differs from what was there.
template <typename T>
bool store(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

/// A property's setter: stores `value` and, when it differs from what was there, emits `object`'s `changed`.
template <typename T, typename Object, typename Owner>
void store(T& field, const std::type_identity_t<T>& value, Object* object, void (Owner::*changed)()) {
    if (store(field, value)) Q_EMIT(object->*changed)();
}

}  // namespace vellumtide::desktop::qt
