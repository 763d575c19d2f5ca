#pragma once
// Files the desktop sends: to a paired phone (its "files" toggle on) or to a LocalSend device the node knows, as
// plain sends, handoffs or recordings.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

inline constexpr std::size_t max_files_per_send = 5000;

/// Files to a paired phone (its "files" toggle on) or to a LocalSend device the node knows; the transfer id.
/// `Protocol` "send between 1 and 5000 files", `Denied`, `NotPaired`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_files(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::array<std::uint8_t, 32> target,
    std::vector<std::filesystem::path> paths);
/// The same, as a handoff: the device opens the file when it arrives, if the send is one loose document
/// (otherwise it is a plain send).
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_handoff(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::array<std::uint8_t, 32> target,
    std::vector<std::filesystem::path> paths);
/// A send of the kind `send` says: a recording needs exactly one path and the device's "recordings" switch,
/// and goes to paired devices only; a folder send is queued as a folder.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_transfer(
    std::shared_ptr<node::Node> node, FeatureRecords records, TransferSend send);

}  // namespace vellumtide::core::requests
