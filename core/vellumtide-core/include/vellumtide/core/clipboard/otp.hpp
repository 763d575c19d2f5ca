#pragma once
// One-time codes (verification, sign-in and confirmation codes) in text: whether a copied text is nothing but a
// code, and the one code a message carries. Codes are offered for copying and kept out of the clipboard history;
// they are never logged. Pure functions over UTF-8 text; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::core::otp {

/// Whether an already trimmed text is a bare code: 4 to 8 digits, two groups of 3 or of 4 digits split by a
/// space or a hyphen, or 1 to 3 letters, a hyphen and 4 to 8 digits.
[[nodiscard]] bool looks_like_code(std::string_view text);

/// The digits of the one code a message holds near a keyword (in several languages), or none.
[[nodiscard]] std::optional<std::string> find_code(std::string_view text);

/// Whether the text holds one of the keywords `find_code` looks for (in any of its languages).
[[nodiscard]] bool holds_keyword(std::string_view text);

/// Whether what stands before position `start` lets a code begin there.
[[nodiscard]] bool starts_cleanly(std::span<const char32_t> chars, std::size_t start);
/// Whether what stands at position `end` lets a code end there (no amount, time, date or unit follows).
[[nodiscard]] bool ends_cleanly(std::span<const char32_t> chars, std::span<const char32_t> lowered, std::size_t end);
/// Whether the surroundings of [start, end) show a phone number, date, amount, order or reference number.
[[nodiscard]] bool looks_like_phone_or_date(std::span<const char32_t> chars, std::span<const char32_t> lowered,
                                            std::size_t start, std::size_t end);

}  // namespace vellumtide::core::otp
