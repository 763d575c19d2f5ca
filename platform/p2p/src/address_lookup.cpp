/*
 * Remembers UDP addresses per peer key and gathers candidates for a key from a list of lookups.
 * The memory store merges every report into the key's entry and keeps it sorted newest first, so
 * callers can try the freshest address first. The list asks its lookups in the order they were
 * pushed and joins their answers without duplicates. Both guard their data with their own mutex
 * and return copies, so a result stays usable when an entry or lookup is removed later.
 */
#include "vellumtide/p2p/address_lookup.hpp"

#include <algorithm>

namespace vellumtide::platform::p2p {

void MemoryLookup::add(const PublicKey& key, const std::vector<boost::asio::ip::udp::endpoint>& addresses,
                       Clock::time_point seen_at) {
    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[key];
    for (const auto& address : addresses) {
        auto it = std::find_if(entry.begin(), entry.end(), [&](const Seen& s) { return s.address == address; });
        // An address is stored once per key. Reports at times 5, 9 and then 7 leave it at 9, since
        // only a later time replaces the stored one.
        if (it == entry.end()) {
            entry.push_back({address, seen_at});
        } else if (seen_at > it->at) {
            it->at = seen_at;
        }
    }
    // Addresses seen at the same moment keep the order in which they were first added, because the
    // sort is stable.
    std::stable_sort(entry.begin(), entry.end(), [](const Seen& a, const Seen& b) { return a.at > b.at; });
}

void MemoryLookup::remove(const PublicKey& key) {
    std::lock_guard lock(m_mutex);
    m_entries.erase(key);
}

// An unknown key gives an empty vector, not an error.
std::vector<boost::asio::ip::udp::endpoint> MemoryLookup::addresses(const PublicKey& key) const {
    std::lock_guard lock(m_mutex);
    std::vector<boost::asio::ip::udp::endpoint> out;
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        for (const auto& seen : it->second) out.push_back(seen.address);
    }
    return out;
}

void AddressLookupList::clear() {
    std::lock_guard lock(m_mutex);
    m_lookups.clear();
}

void AddressLookupList::push_back(std::shared_ptr<const AddressLookup> lookup) {
    std::lock_guard lock(m_mutex);
    m_lookups.push_back(std::move(lookup));
}

// Matches by object identity, not by content, and removes one entry: a lookup pushed twice needs
// two calls.
bool AddressLookupList::remove(const AddressLookup* lookup) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_lookups.begin(), m_lookups.end(), [&](const auto& l) { return l.get() == lookup; });
    if (it == m_lookups.end()) return false;
    m_lookups.erase(it);
    return true;
}

std::size_t AddressLookupList::size() const {
    std::lock_guard lock(m_mutex);
    return m_lookups.size();
}

std::vector<boost::asio::ip::udp::endpoint> AddressLookupList::resolve(const PublicKey& key) const {
    std::vector<std::shared_ptr<const AddressLookup>> lookups;
    {
        // Ask outside the lock: a lookup may be slow, and the list may be edited meanwhile.
        std::lock_guard lock(m_mutex);
        lookups = m_lookups;
    }
    std::vector<boost::asio::ip::udp::endpoint> out;
    for (const auto& lookup : lookups) {
        // The first lookup to name an address fixes its place: answers A, B and then B, C give A,
        // B, C.
        for (const auto& address : lookup->addresses(key)) {
            if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
        }
    }
    return out;
}

std::vector<boost::asio::ip::udp::endpoint> AddressLookupList::resolve_relayed(const PublicKey& key) const {
    std::vector<std::shared_ptr<const AddressLookup>> lookups;
    {
        std::lock_guard lock(m_mutex);
        lookups = m_lookups;
    }
    std::vector<boost::asio::ip::udp::endpoint> out;
    for (const auto& lookup : lookups) {
        for (const auto& address : lookup->relayed_addresses(key)) {
            if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
        }
    }
    return out;
}

}  // namespace vellumtide::platform::p2p
