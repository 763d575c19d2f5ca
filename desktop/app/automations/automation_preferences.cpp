/*
 * Holds the automation rules twice, as the records that are saved and as the rows QML shows.
 * Loading replaces both through `fill`; each edit builds a changed copy of the list and gives it
 * to `setRules`, which replaces both and saves.
 */
#include "automations/automation_preferences.hpp"

#include "bridge/rule_rows.hpp"

#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace vellumtide::desktop::automations {
AutomationPreferences::AutomationPreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    // Called here because a base constructor could not reach this class's overrides.
    begin();
}

AutomationPreferences* AutomationPreferences::create(QQmlEngine*, QJSEngine* js) {
    return made<AutomationPreferences>(js);
}

void AutomationPreferences::fill(const settings::Settings& s) {
    m_rules = s.automation_rules;
    assign(m_rows, bridge::prefs::rule_rows(m_rules, settings::automation_rule),
           &AutomationPreferences::automationRulesChanged);
}

void AutomationPreferences::write(settings::Settings& s) const { s.automation_rules = m_rules; }

// Every change goes through `setRules`, which saves.
void AutomationPreferences::connectReactions() {}

void AutomationPreferences::setRules(std::vector<settings::AutomationRule> rules) {
    // Must come before `save`, since `write` takes the rules from this member.
    m_rules = std::move(rules);
    assign(m_rows, bridge::prefs::rule_rows(m_rules, settings::automation_rule),
           &AutomationPreferences::automationRulesChanged);
    save();
}

void AutomationPreferences::addAutomationRule(const QString& trigger, const QString& action, const QString& param) {
    const std::string t = trigger.trimmed().toStdString();
    const std::string a = action.trimmed().toStdString();
    // Tested after trimming, so spaces alone count as blank; `param` may be empty.
    if (t.empty() || a.empty()) return;
    auto rules = m_rules;
    // " battery_low " with "lock" is named "battery_low → lock". The id is made against the list
    // as it stands before the addition.
    rules.push_back(settings::AutomationRule{freshId("auto", rules), t + " \u2192 " + a, true, t, a,
                                             param.trimmed().toStdString()});
    setRules(std::move(rules));
}

void AutomationPreferences::removeAutomationRule(const QString& rule_id) {
    // `setRules` runs whether or not the id matched a rule.
    setRules(bridge::prefs::without_rule(m_rules, rule_id));
}

void AutomationPreferences::setAutomationRuleEnabled(const QString& rule_id, bool enabled) {
    setRules(bridge::prefs::with_rule_enabled(m_rules, rule_id, enabled));
}

}  // namespace vellumtide::desktop::automations
