#pragma once
// Address lookups: where a peer key can be reached. The endpoint asks an ordered, run-time
// editable list of them when it dials; the in-memory lookup is fed by the node.

#include "vellumtide/p2p/types.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vellumtide::platform::p2p {

/// One source of peer addresses. Implementations are thread-safe.
class AddressLookup {
public:
    virtual ~AddressLookup() = default;
    /// Addresses known for the key, most useful first; empty when none.
    [[nodiscard]] virtual std::vector<boost::asio::ip::udp::endpoint> addresses(const PublicKey& key) const = 0;
    /// The key's addresses on its relays, which a dial reaches through this endpoint's relays;
    /// none unless the lookup knows them (a published addressing record, say).
    [[nodiscard]] virtual std::vector<boost::asio::ip::udp::endpoint> relayed_addresses(const PublicKey& key) const {
        (void)key;
        return {};
    }
};

/// Addresses the node tells it about, each with the time it was last seen.
class MemoryLookup final : public AddressLookup {
public:
    using Clock = std::chrono::system_clock;

    /// Merges the addresses into the key's entry: a known address keeps the later time stamp.
    void add(const PublicKey& key, const std::vector<boost::asio::ip::udp::endpoint>& addresses,
             Clock::time_point seen_at = Clock::now());
    /// Forgets every address of the key.
    void remove(const PublicKey& key);
    /// Addresses of the key, most recently seen first (ties keep the order they were added in).
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> addresses(const PublicKey& key) const override;

private:
    struct Seen {
        boost::asio::ip::udp::endpoint address;
        Clock::time_point at;
    };
    mutable std::mutex m_mutex;
    std::map<PublicKey, std::vector<Seen>> m_entries;
};

/// The endpoint's ordered list of lookups; editable while the endpoint runs.
class AddressLookupList {
public:
    void clear();
    void push_back(std::shared_ptr<const AddressLookup> lookup);
    /// Removes this lookup (compared by identity); false when it was not in the list.
    bool remove(const AddressLookup* lookup);
    [[nodiscard]] std::size_t size() const;
    /// Addresses from every lookup in list order, without duplicates.
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> resolve(const PublicKey& key) const;
    /// Relayed addresses from every lookup in list order, without duplicates.
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> resolve_relayed(const PublicKey& key) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const AddressLookup>> m_lookups;
};

}  // namespace vellumtide::platform::p2p
