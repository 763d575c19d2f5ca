/*
 * Holds the feature services behind a mutex; get returns a copy, so no lock is held while they are
 * used.
 */
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::requests {

FeatureServices ServiceSlot::get() const {
    std::lock_guard lock(m_mutex);
    return m_services;
}

void ServiceSlot::set(FeatureServices services) {
    std::lock_guard lock(m_mutex);
    m_services = std::move(services);
}

}  // namespace vellumtide::core::requests
