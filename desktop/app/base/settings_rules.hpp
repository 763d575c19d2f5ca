#pragma once
// The settings file's two kinds of rules, field by field: what reads and writes them (settings.cpp) and what
// lists them for QML take the keys and members from here.

#include "base/settings.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace vellumtide::desktop::settings {

/// One field of a rule as the settings file (and QML's list of rules) keys it: a text or a switch. A text that
/// is not `required` may be left out of the file (it then stays empty); a rule is written whole, in the order of
/// its kind's fields.
template <typename Rule>
struct RuleField {
    std::string_view key;
    std::variant<std::string Rule::*, bool Rule::*> member;
    bool required = true;
};

/// A kind of rule: what a reading error calls one, and its fields.
template <typename Rule, std::size_t N>
struct RuleKind {
    std::string_view noun;
    std::array<RuleField<Rule>, N> fields;
};

inline constexpr RuleKind<FolderSyncRule, 6> folder_sync_rule{
    "a folder sync rule",
    {{{"id", &FolderSyncRule::id}, {"phoneId", &FolderSyncRule::phone_id},
      {"phoneFolder", &FolderSyncRule::phone_folder}, {"pcFolder", &FolderSyncRule::pc_folder},
      {"mode", &FolderSyncRule::mode}, {"enabled", &FolderSyncRule::enabled}}}};

inline constexpr RuleKind<AutomationRule, 6> automation_rule{
    "an automation rule",
    {{{"id", &AutomationRule::id}, {"name", &AutomationRule::name}, {"enabled", &AutomationRule::enabled},
      {"trigger", &AutomationRule::trigger}, {"actionKind", &AutomationRule::action_kind},
      {"actionArg", &AutomationRule::action_arg, false}}}};

}  // namespace vellumtide::desktop::settings
