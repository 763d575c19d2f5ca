#pragma once
// A JSON reader for files whose writers we do not trust to be careful: it reports every member that occurs
// twice in one object (the ordinary parser silently keeps one), refuses anything but white space after the
// value, and refuses a text nested deeper than every reader's bound.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::strict_json {

/// A member name that occurred more than once in the object at `object` (a JSON pointer, "" for the root).
struct Duplicate {
    std::string object;
    std::string key;
    bool operator==(const Duplicate&) const = default;
};

/// Why a text is not the JSON asked for.
struct JsonError {
    enum class Kind {
        Malformed,  // not one JSON value followed only by white space, or nested too deep
        Duplicate,  // a member occurs twice in one object (`parse_unique` only)
    };
    Kind kind = Kind::Malformed;
    std::string message;
    bool operator==(const JsonError&) const = default;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

struct Parsed {
    /// Members in document order; of a repeated member the last value, at its first place. Numbers keep whether
    /// they were written signed, unsigned or with a fraction or exponent.
    nlohmann::ordered_json value;
    std::vector<Duplicate> duplicates;
};

/// The one JSON value of `text` (only JSON white space may follow it), or `Malformed` with the parser's words
/// ("nested deeper than 64 levels" past `encoding::json::max_nesting`).
[[nodiscard]] JsonResult<Parsed> parse(std::string_view text);

/// `parse`, refusing a member that occurs twice anywhere: `Duplicate`, "the member "K" occurs twice".
[[nodiscard]] JsonResult<nlohmann::ordered_json> parse_unique(std::string_view text);

}  // namespace vellumtide::desktop::strict_json
