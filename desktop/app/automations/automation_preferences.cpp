#include "automations/automation_preferences.hpp"

#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace vellumtide::desktop::automations {
namespace {

QVariantList rule_rows(const std::vector<settings::AutomationRule>& rules) {
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    QVariantList list;
    list.reserve(static_cast<qsizetype>(rules.size()));
    for (const auto& r : rules)
        list.append(QVariantMap{{QStringLiteral("id"), text(r.id)},
                                {QStringLiteral("name"), text(r.name)},
                                {QStringLiteral("enabled"), r.enabled},
                                {QStringLiteral("trigger"), text(r.trigger)},
                                {QStringLiteral("actionKind"), text(r.action_kind)},
                                {QStringLiteral("actionArg"), text(r.action_arg)}});
    return list;
}

}  // namespace

AutomationPreferences::AutomationPreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    begin();
}

AutomationPreferences* AutomationPreferences::create(QQmlEngine*, QJSEngine* js) {
    return made<AutomationPreferences>(js);
}

void AutomationPreferences::fill(const settings::Settings& s) {
    m_rules = s.automation_rules;
    assign(m_rows, rule_rows(m_rules), &AutomationPreferences::automationRulesChanged);
}

void AutomationPreferences::write(settings::Settings& s) const { s.automation_rules = m_rules; }

// Every change goes through `setRules`, which saves.
void AutomationPreferences::connectReactions() {}

void AutomationPreferences::setRules(std::vector<settings::AutomationRule> rules) {
    m_rules = std::move(rules);
    assign(m_rows, rule_rows(m_rules), &AutomationPreferences::automationRulesChanged);
    save();
}

void AutomationPreferences::addAutomationRule(const QString& trigger, const QString& action, const QString& param) {
    const std::string t = trigger.trimmed().toStdString();
    const std::string a = action.trimmed().toStdString();
    if (t.empty() || a.empty()) return;
    auto rules = m_rules;
    rules.push_back(settings::AutomationRule{freshId("auto", rules), t + " \u2192 " + a, true, t, a,
                                             param.trimmed().toStdString()});
    setRules(std::move(rules));
}

void AutomationPreferences::removeAutomationRule(const QString& rule_id) {
    auto rules = m_rules;
    std::erase_if(rules, [id = rule_id.toStdString()](const auto& r) { return r.id == id; });
    setRules(std::move(rules));
}

void AutomationPreferences::setAutomationRuleEnabled(const QString& rule_id, bool enabled) {
    auto rules = m_rules;
    const auto it = std::ranges::find(rules, rule_id.toStdString(), &settings::AutomationRule::id);
    if (it != rules.end()) it->enabled = enabled;
    setRules(std::move(rules));
}

}  // namespace vellumtide::desktop::automations
