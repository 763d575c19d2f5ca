#pragma once
// The settings' rules as the settings pages list and change them.

#include "base/settings_rules.hpp"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <variant>
#include <vector>

namespace vellumtide::desktop::bridge::prefs {

/// The rules as QML lists them: a map each, keyed as the settings file keys their fields.
template <typename Rule, std::size_t N>
[[nodiscard]] QVariantList rule_rows(const std::vector<Rule>& rules, const settings::RuleKind<Rule, N>& kind) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(rules.size()));
    for (const auto& rule : rules) {
        QVariantMap row;
        for (const auto& field : kind.fields) {
            const QString key = QLatin1String(field.key.data(), static_cast<qsizetype>(field.key.size()));
            std::visit(
                [&](auto member) {
                    if constexpr (std::is_same_v<decltype(member), std::string Rule::*>)
                        row.insert(key, QString::fromStdString(rule.*member));
                    else
                        row.insert(key, rule.*member);
                },
                field.member);
        }
        list.append(row);
    }
    return list;
}

/// `rules` without the one `id` names.
template <typename Rule>
[[nodiscard]] std::vector<Rule> without_rule(std::vector<Rule> rules, const QString& id) {
    std::erase_if(rules, [wanted = id.toStdString()](const Rule& r) { return r.id == wanted; });
    return rules;
}

/// `rules` with the one `id` names switched on or off.
template <typename Rule>
[[nodiscard]] std::vector<Rule> with_rule_enabled(std::vector<Rule> rules, const QString& id, bool enabled) {
    if (const auto it = std::ranges::find(rules, id.toStdString(), &Rule::id); it != rules.end()) it->enabled = enabled;
    return rules;
}

}  // namespace vellumtide::desktop::bridge::prefs
