#pragma once
// Asking a paired phone to dial, for its SIMs and for its contacts.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::telephony {

// A contact as the PC reads it is the record a phone's platform side lists.
using ContactNumber = session::ContactNumber;
using ContactRecord = session::ContactRecord;

inline constexpr std::uint32_t max_contacts_page = 200;
inline constexpr std::size_t max_contact_query_bytes = 256;

/// "call.dial" {number trimmed, sim when given and the phone lists its SIMs}, answered "ok". A number the dial
/// check refuses fails as a protocol error "invalid phone number" and is never sent; "calls" off is `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> dial(std::shared_ptr<node::Node> node,
                                                                            protocol::DeviceId device,
                                                                            std::string number,
                                                                            std::optional<std::string> sim);

/// "call.sims" {sims: []}, answered "call.sims"; a list that fails its check is a protocol error "invalid SIM
/// list". A phone that does not list "call.sims" gives an empty list without being asked.
[[nodiscard]] boost::asio::awaitable<std::expected<protocol::SimList, RequestError>> sim_list(
    std::shared_ptr<node::Node> node, protocol::DeviceId device);

/// "contacts.list" {query trimmed when not blank, offset when not 0, limit held to 1..200}; only a stored-off
/// "contacts" toggle is `Denied`, a query over 256 bytes after trimming is "too large to send".
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<ContactRecord>, RequestError>> list_contacts(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::optional<std::string> query, std::uint32_t offset,
    std::uint32_t limit);

}  // namespace vellumtide::core::telephony
