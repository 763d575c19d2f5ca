#pragma once
// The desktop's logic hands some results over as JSON text; the bridge turns each into the values QML reads
// (a list of maps, or a map) once, where it stores it, so no view parses text. Text of another shape, or no
// JSON at all, reads as empty.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace vellumtide::desktop::qt {

[[nodiscard]] inline QVariantList json_list(const QString& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    return document.isArray() ? document.array().toVariantList() : QVariantList{};
}

[[nodiscard]] inline QVariantMap json_map(const QString& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    return document.isObject() ? document.object().toVariantMap() : QVariantMap{};
}

}  // namespace vellumtide::desktop::qt
