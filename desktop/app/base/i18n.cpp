#include "base/i18n.hpp"

namespace vellumtide::desktop::i18n {

std::string_view supported_language(std::string_view code) {
    for (const auto& l : languages)
        if (l.code == code) return l.code;
    return {};
}

std::string fill_args(std::string_view text, std::span<const std::string> args) {
    // Byte by byte is character by character here: '%' and the digits are ASCII, and no byte of a longer
    // UTF-8 sequence equals one of them.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 == text.size()) {
            out += '%';
            break;
        }
        const char next = text[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next >= '1' && next <= '9') {
            const auto n = static_cast<std::size_t>(next - '0');
            if (n <= args.size())
                out += args[n - 1];
            else
                out.append({'%', next});
            ++i;
        } else {
            out += '%';
        }
    }
    return out;
}

}  // namespace vellumtide::desktop::i18n
