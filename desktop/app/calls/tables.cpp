#include "calls/tables.hpp"

#include <algorithm>
#include <utility>

namespace vellumtide::desktop::calls {

namespace {

using protocol::DeviceId;

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<std::string> CallTables::set_ringing(const DeviceId& phone, const protocol::CallState& call) {
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_ringing.try_emplace(phone, call);
    if (inserted) return std::nullopt;
    auto old = std::exchange(it->second, call);
    if (old.id == call.id) return std::nullopt;
    return old.id;
}

std::optional<protocol::CallState> CallTables::set_active(const DeviceId& phone, const protocol::CallState& call) {
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_active.try_emplace(phone, call);
    if (inserted) return std::nullopt;
    return std::exchange(it->second, call);
}

std::optional<std::string> CallTables::clear_ringing(const DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    auto it = m_ringing.find(phone);
    if (it == m_ringing.end()) return std::nullopt;
    auto id = std::move(it->second.id);
    m_ringing.erase(it);
    return id;
}

std::optional<std::string> CallTables::clear_active(const DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    auto it = m_active.find(phone);
    if (it == m_active.end()) return std::nullopt;
    auto id = std::move(it->second.id);
    m_active.erase(it);
    return id;
}

std::optional<protocol::CallState> CallTables::ringing(const DeviceId& phone) const {
    std::lock_guard lock(m_mutex);
    auto it = m_ringing.find(phone);
    return it == m_ringing.end() ? std::nullopt : std::optional(it->second);
}

std::optional<protocol::CallState> CallTables::active(const DeviceId& phone) const {
    std::lock_guard lock(m_mutex);
    auto it = m_active.find(phone);
    return it == m_active.end() ? std::nullopt : std::optional(it->second);
}

bool CallTables::enter_call(const DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    return m_in_call.insert(phone).second;
}

bool CallTables::leave_call(const DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    return m_in_call.erase(phone) != 0 && m_in_call.empty();
}

std::optional<ShownCall> CallTables::current(const std::optional<DeviceId>& phone) const {
    std::lock_guard lock(m_mutex);
    for (const auto* table : {&m_ringing, &m_active}) {
        if (table->empty()) continue;
        auto it = phone ? table->find(*phone) : table->end();
        if (it == table->end()) it = table->begin();
        return ShownCall{it->second, it->first, table == &m_ringing};
    }
    return std::nullopt;
}

bool blank(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return is_space(c); });
}

std::string caller_text(const protocol::CallState& call, std::string_view unknown) {
    if (call.name && !blank(*call.name)) return *call.name;
    if (call.number && !blank(*call.number)) return *call.number;
    return std::string(unknown);
}

}  // namespace vellumtide::desktop::calls
