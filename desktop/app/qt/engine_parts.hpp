#pragma once
// What the QML types an engine makes are built over: the program's context and the features' own objects,
// handed to the engine before it loads anything. A type's `create(QQmlEngine*, QJSEngine*)` factory takes them
// from there; an engine that was handed nothing (a test's own) makes objects over nothing, which do nothing.

#include "qml_modules.hpp"

#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>
#include <utility>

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

/// The program's singleton `name` (a type `T`) of the engine `owner` lives in; none outside an engine.
template <typename T>
[[nodiscard]] T* module_singleton(const QObject* owner, const char* name) {
    auto* engine = qmlEngine(owner);
    if (engine == nullptr) return nullptr;
    for (const char* uri : program_modules) {
        if (const int type = qmlTypeId(uri, 1, 0, name); type >= 0) return engine->singletonInstance<T*>(type);
    }
    return nullptr;
}

/// The name the program's context is handed under.
inline constexpr const char* context_part = "vellumtide.context";

}  // namespace vellumtide::desktop::qt
