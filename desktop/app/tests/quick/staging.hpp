#pragma once
// What the Qt Quick test runners use to put a bridge object into a state QML cannot write: a test names the
// properties, and each is set through its class's C++ setter, listed once per runner, so the calls are checked
// by the compiler and the properties stay read-only to QML.

#include <QJSEngine>
#include <QJSValue>
#include <QJSValueIterator>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <span>
#include <type_traits>

namespace vellumtide::desktop::qt::staging {

/// One property a test may set: the class, the property's name and a call of the class's setter.
struct Input {
    const QMetaObject* type = nullptr;
    const char* name = "";
    /// Sets the value on an object of `type`; false when the value is not of the setter's type.
    bool (*set)(QObject& target, const QVariant& value) = nullptr;
};

namespace detail {

template <class Setter>
struct SetterOf;
template <class Object, class Arg>
struct SetterOf<void (Object::*)(Arg)> {
    using object = Object;
    using value = std::remove_cvref_t<Arg>;
};

template <auto setter>
bool call(QObject& target, const QVariant& value) {
    using Of = SetterOf<decltype(setter)>;
    if (!value.canConvert<typename Of::value>()) return false;
    (static_cast<typename Of::object&>(target).*setter)(value.value<typename Of::value>());
    return true;
}

}  // namespace detail

/// The property `name` of the setter's class, set through `setter`.
template <auto setter>
Input input(const char* name) {
    return {&detail::SetterOf<decltype(setter)>::object::staticMetaObject, name, &detail::call<setter>};
}

/// Sets each property of `values` on `target` in the order written, through the input of `inputs` for the
/// target's class; an unlisted class or name, or a value of another type, throws an error into the test.
inline void stage(QJSEngine& engine, QObject* target, const QJSValue& values, std::span<const Input> inputs) {
    if (target == nullptr || !values.isObject()) {
        engine.throwError(QStringLiteral("stage: give an object and a map of its properties"));
        return;
    }
    const QString type = QString::fromLatin1(target->metaObject()->className());
    QJSValueIterator it(values);
    while (it.hasNext()) {
        it.next();
        const QByteArray name = it.name().toUtf8();
        const auto found = std::ranges::find_if(inputs, [&](const Input& input) {
            return name == input.name && input.type->cast(target) != nullptr;
        });
        if (found == inputs.end() || found->type->indexOfProperty(found->name) < 0) {
            engine.throwError(QStringLiteral("stage: %1 has no input %2 for the tests").arg(type, it.name()));
            return;
        }
        if (!found->set(*target, it.value().toVariant())) {
            engine.throwError(QStringLiteral("stage: %1.%2 takes no such value").arg(type, it.name()));
            return;
        }
    }
}

}  // namespace vellumtide::desktop::qt::staging
