#include "local_api/body.hpp"

#include "base/strict_json.hpp"

#include <algorithm>

namespace vellumtide::desktop::local_api {

std::optional<Record> Record::read(std::string_view body, bool empty_allowed,
                                   std::initializer_list<std::string_view> listed) {
    if (body.empty()) {
        if (!empty_allowed) return std::nullopt;
        return Record(nlohmann::ordered_json::object());
    }
    auto parsed = strict_json::parse(body);
    if (!parsed || !parsed->value.is_object()) return std::nullopt;
    for (const auto& twice : parsed->duplicates)
        if (twice.object.empty() && std::ranges::find(listed, std::string_view(twice.key)) != listed.end())
            return std::nullopt;
    return Record(std::move(parsed->value));
}

std::optional<std::string> Record::text(std::string_view name) {
    const auto found = m_value.find(name);
    if (found == m_value.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        m_valid = false;
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::string Record::required(std::string_view name) {
    const auto found = m_value.find(name);
    if (found == m_value.end() || !found->is_string()) {
        m_valid = false;
        return {};
    }
    return found->get<std::string>();
}

std::vector<std::string> Record::texts(std::string_view name) {
    std::vector<std::string> out;
    const auto found = m_value.find(name);
    if (found == m_value.end()) return out;
    if (!found->is_array()) {
        m_valid = false;
        return out;
    }
    for (const auto& item : *found) {
        if (!item.is_string()) {
            m_valid = false;
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace vellumtide::desktop::local_api
