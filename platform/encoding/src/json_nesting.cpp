/*
 * Scans JSON text once to tell whether its brackets nest deeper than a limit, skipping string
 * contents. It does not validate: bracket kinds are not matched and unclosed ones are accepted.
 */
#include "vellumtide/encoding/json_nesting.hpp"

namespace vellumtide::platform::encoding::json {

bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // An escape covers one character, so \" stays inside the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard above keeps the unsigned depth from wrapping on stray closings.
            --depth;
        }
    }
    return true;
}

bool nesting_within(std::span<const std::uint8_t> text, std::size_t limit) {
    return nesting_within(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), limit);
}

}  // namespace vellumtide::platform::encoding::json
