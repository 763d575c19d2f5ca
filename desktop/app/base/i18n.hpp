#pragma once
// Texts of the program's own code for people: the languages it speaks and the filling of "%1".."%9" into a
// translated template. Looking texts up and installing catalogues is the Qt side's (qt/appsupport.hpp).

#include <span>
#include <string>
#include <string_view>

namespace vellumtide::desktop::i18n {

struct Language {
    std::string_view code;  // empty: follow the system's language
    std::string_view name;  // in its own language
};

/// The languages, in the order the settings page offers them (after the first row, the system's language).
inline constexpr Language languages[] = {
    {"", ""}, {"en", "English"}, {"de", "Deutsch"}, {"zh_CN", "简体中文"}, {"tr", "Türkçe"},
};

/// `code` when the table holds it (compared byte for byte), else the empty code.
[[nodiscard]] std::string_view supported_language(std::string_view code);

/// The template with %1..%9 replaced by the arguments' texts and %% by one percent sign. A placeholder without
/// its argument and every other percent sign stay as they are; an argument's text is never scanned again.
[[nodiscard]] std::string fill_args(std::string_view text, std::span<const std::string> args);

}  // namespace vellumtide::desktop::i18n
