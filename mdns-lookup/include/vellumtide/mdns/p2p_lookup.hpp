#pragma once
// The mDNS lookup behind the peer-to-peer endpoint's address-lookup interface.

#include "vellumtide/mdns/lookup.hpp"
#include "vellumtide/p2p/address_lookup.hpp"

namespace vellumtide::mdns {

/// Answers the endpoint's synchronous address queries from what the lookup's loop knows. It only
/// offers candidates: the endpoint dials them and authenticates the peer by key, and addresses
/// from lookups earlier in the endpoint's list (a session's known path) stay ahead of these.
class MdnsP2pLookup final : public platform::p2p::AddressLookup {
public:
    explicit MdnsP2pLookup(MdnsAddressLookup lookup) : m_lookup(std::move(lookup)) {}
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> addresses(
        const platform::p2p::PublicKey& key) const override {
        return m_lookup.known_addresses(key);
    }
    [[nodiscard]] const MdnsAddressLookup& lookup() const { return m_lookup; }

private:
    MdnsAddressLookup m_lookup;
};

}  // namespace vellumtide::mdns
