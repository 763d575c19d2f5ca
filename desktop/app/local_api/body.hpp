#pragma once
// A request body read as an endpoint's record: exactly one JSON object, its listed members each of their
// type and given once, members that are not listed skipped whatever they hold.

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::local_api {

class Record {
public:
    /// The body as a record with the `listed` members; an empty body is a record with none of them where
    /// `empty_allowed`. None when the body is not one JSON object (white space around it aside), or a listed
    /// member occurs twice.
    [[nodiscard]] static std::optional<Record> read(std::string_view body, bool empty_allowed,
                                                    std::initializer_list<std::string_view> listed);

    /// An optional string member (null is absent).
    [[nodiscard]] std::optional<std::string> text(std::string_view name);
    /// A required string member; empty and the record invalid when missing.
    [[nodiscard]] std::string required(std::string_view name);
    /// An optional array of strings (absent: empty).
    [[nodiscard]] std::vector<std::string> texts(std::string_view name);
    /// False once a member read was missing or of another type.
    [[nodiscard]] bool valid() const { return m_valid; }

private:
    explicit Record(nlohmann::ordered_json value) : m_value(std::move(value)) {}
    nlohmann::ordered_json m_value;
    bool m_valid = true;
};

}  // namespace vellumtide::desktop::local_api
