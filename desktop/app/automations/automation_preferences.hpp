#pragma once
// `AutomationPreferences`: the rules that run an action on this PC when a phone's event fires, as the settings
// keep them.

#include "bridge/preferences_section.hpp"

#include <QtQml/qqml.h>

#include <QString>
#include <QVariantList>

#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::automations {

class AutomationPreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList automationRules READ automationRules NOTIFY automationRulesChanged)

public:
    /// The rules of the data folder's settings, over no core host. Over the program's context: reading again what
    /// others write to the settings.
    explicit AutomationPreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr);
    static AutomationPreferences* create(QQmlEngine* qml, QJSEngine* js);

    /// The rules: maps {id, name, enabled, trigger, actionKind, actionArg}.
    [[nodiscard]] QVariantList automationRules() const { return m_rows; }

    /// Appends an enabled rule running `action` (with `param`) when `trigger` fires; nothing when either is blank.
    Q_INVOKABLE void addAutomationRule(const QString& trigger, const QString& action, const QString& param);
    Q_INVOKABLE void removeAutomationRule(const QString& rule_id);
    Q_INVOKABLE void setAutomationRuleEnabled(const QString& rule_id, bool enabled);

Q_SIGNALS:
    void automationRulesChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;
    /// Keeps `rules`, shows them and saves.
    void setRules(std::vector<settings::AutomationRule> rules);

    std::vector<settings::AutomationRule> m_rules;
    QVariantList m_rows;
};

}  // namespace vellumtide::desktop::automations
