#pragma once
// What the QML types an engine makes are built over: the program's context and the features' own objects,
// handed to the engine before it loads anything. A type's `create(QQmlEngine*, QJSEngine*)` factory takes them
// from there; an engine that was handed nothing (a test's own) makes objects over nothing, which do nothing.

#include <QJSEngine>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vellumtide::desktop {
struct DesktopContext;
}

namespace vellumtide::desktop::qt {

namespace detail {

/// One part, owned by the engine: a child object that goes with it.
template <typename Part>
class HeldPart final : public QObject {
public:
    HeldPart(std::shared_ptr<Part> part, QObject* engine) : QObject(engine), m_part(std::move(part)) {}
    [[nodiscard]] const std::shared_ptr<Part>& part() const { return m_part; }

private:
    std::shared_ptr<Part> m_part;
};

/// What an engine holds of the program's singletons: each by its class, and the ones under way.
class MadeSingletons final : public QObject {
public:
    explicit MadeSingletons(QObject* engine) : QObject(engine) {}
    std::unordered_map<std::type_index, QPointer<QObject>> made;
    std::unordered_set<std::type_index> making;
};

inline constexpr const char* made_singletons_name = "vellumtide.singletons";

inline MadeSingletons& made_singletons(QJSEngine& engine) {
    if (auto* found = dynamic_cast<MadeSingletons*>(engine.findChild<QObject*>(
            QString::fromLatin1(made_singletons_name), Qt::FindDirectChildrenOnly)))
        return *found;
    auto* made = new MadeSingletons(&engine);
    made->setObjectName(QString::fromLatin1(made_singletons_name));
    return *made;
}

}  // namespace detail

/// Hands `part` to the types `engine` makes, under `name`; a later part of the same name replaces it.
template <typename Part>
void give_part(QJSEngine& engine, const char* name, std::shared_ptr<Part> part) {
    for (QObject* old : engine.findChildren<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
        delete old;
    auto* held = new detail::HeldPart<Part>(std::move(part), &engine);
    held->setObjectName(QString::fromLatin1(name));
}

/// The part `engine` was handed under `name`; none when it was handed none (or no engine).
template <typename Part>
[[nodiscard]] std::shared_ptr<Part> part_of(const QJSEngine* engine, const char* name) {
    if (engine == nullptr) return nullptr;
    auto* held = dynamic_cast<detail::HeldPart<Part>*>(
        engine->findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly));
    return held != nullptr ? held->part() : nullptr;
}

/// The one `T` of `engine`: `make` makes it, over the parts the engine was handed, the first time QML or another
/// of the program's objects asks for it, and every later ask gets the same one. A singleton's `create` makes its
/// object here, so the one a page names and the one another singleton reaches (`singleton_of`) are one. It
/// belongs to the engine from the start (its context, its parent), so it reaches the engine's parts before QML
/// first names it and goes with the engine even when QML never does. None while it is being made (two that
/// reach each other at once); outside an engine, a new one each time.
template <typename T, typename Make>
[[nodiscard]] T* engine_singleton(QJSEngine* engine, Make&& make) {
    if (engine == nullptr) return std::forward<Make>(make)();
    auto& singletons = detail::made_singletons(*engine);
    const std::type_index key(typeid(T));
    if (const auto found = singletons.made.find(key); found != singletons.made.end() && found->second)
        return static_cast<T*>(found->second.data());
    if (!singletons.making.insert(key).second) return nullptr;
    T* object = std::forward<Make>(make)();
    singletons.making.erase(key);
    if (object == nullptr) return nullptr;
    if (auto* qml = qobject_cast<QQmlEngine*>(engine); qml != nullptr && QQmlEngine::contextForObject(object) == nullptr)
        QQmlEngine::setContextForObject(object, qml->rootContext());
    if (object->parent() == nullptr) object->setParent(engine);
    singletons.made[key] = object;
    return object;
}

/// Makes the engine's object known by an interface (`offers::Window`) rather than its class, for the parts below
/// it that cannot name the class; its own library sets it once for the process (`make_as`).
using SingletonMaker = QObject* (*)(QJSEngine* engine);

namespace detail {

inline std::unordered_map<std::type_index, SingletonMaker>& singleton_makers() {
    static std::unordered_map<std::type_index, SingletonMaker> makers;
    return makers;
}

}  // namespace detail

/// Sets how an engine makes its `As`: the class above that is it says so once, when the program starts.
template <typename As>
bool make_as(SingletonMaker maker) {
    detail::singleton_makers()[std::type_index(typeid(As))] = maker;
    return true;
}

/// Tells `engine` that `object` (one of its singletons) is its `As` too.
template <typename As>
void known_as(QJSEngine* engine, QObject* object) {
    if (engine != nullptr && object != nullptr) detail::made_singletons(*engine).made[std::type_index(typeid(As))] = object;
}

/// The engine's singleton `T` of the engine `owner` lives in, made now when it was not yet; none outside an
/// engine.
template <typename T>
[[nodiscard]] T* singleton_of(const QObject* owner) {
    auto* engine = qmlEngine(owner);
    return engine != nullptr ? T::create(engine, engine) : nullptr;
}

/// The engine's object known as its `As`, of the engine `owner` lives in, made now when it was not yet; none
/// outside an engine, or in a program that has no such object.
template <typename As>
[[nodiscard]] QObject* singleton_as(const QObject* owner) {
    auto* engine = qmlEngine(owner);
    if (engine == nullptr) return nullptr;
    const std::type_index key(typeid(As));
    const auto& made = detail::made_singletons(*engine).made;
    if (const auto found = made.find(key); found != made.end() && found->second) return found->second.data();
    const auto& makers = detail::singleton_makers();
    const auto maker = makers.find(key);
    return maker != makers.end() ? maker->second(engine) : nullptr;
}

/// The name the program's context is handed under.
inline constexpr const char* context_part = "vellumtide.context";

/// What a `create` factory makes of an object that needs the program's context alone: one over the context
/// `engine` was handed, or, without one (a test's engine), one over nothing (`T(nullptr)`).
template <typename T>
[[nodiscard]] T* over_context(QJSEngine* engine) {
    if (const auto context = part_of<const DesktopContext>(engine, context_part)) return new T(*context);
    return new T(nullptr);
}

}  // namespace vellumtide::desktop::qt
