/*
 * Remembers which captures this PC asked of which device, in one shared list that install puts
 * into the services slot. Adding and taking both hold the mutex and first drop entries that have
 * reached asked_lapse.
 */
#include "vellumtide/core/mirror/continuity_captures.hpp"


namespace vellumtide::core::node::continuity {

void AskedList::prune(Clock::time_point now) {
    // An entry from a later time than now (a clock that went back) stays.
    std::erase_if(m_entries, [&](const Entry& e) {
        return now >= e.at && std::chrono::duration_cast<std::chrono::seconds>(now - e.at) >= asked_lapse;
    });
}

void AskedList::asked_at(const protocol::DeviceId& device, std::string_view request_id, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    prune(now);
    m_entries.push_back(Entry{device, std::string(request_id), now});
}

bool AskedList::take_at(const protocol::DeviceId& device, std::string_view request_id, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    prune(now);
    // Erases every matching entry, so an id asked twice is still good for one take: the first
    // returns true, the next false.
    return std::erase_if(m_entries, [&](const Entry& e) { return e.device == device && e.request_id == request_id; }) > 0;
}

std::shared_ptr<AskedList> asked_list() {
    static const auto list = std::make_shared<AskedList>();
    return list;
}

void install(requests::ServiceSlot& slot) {
    auto services = slot.get();
    services.captures = asked_list();
    slot.set(std::move(services));
}

}  // namespace vellumtide::core::node::continuity
