#pragma once
// The desktop's requests of a phone's storage: its live session, whether this device may use it, and a folder
// listed, a file read, written, renamed or deleted and a folder made over that session; and the notice to the
// phones watching one of this PC's shared folders. Through the node and the records they go through. Made once
// the node runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/storage/node_storage.hpp"
#include "vellumtide/core/storage/phone_storage.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::storage {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    /// The phone's live session; none while it is not connected.
    [[nodiscard]] SessionPtr live_session(const protocol::DeviceId& device) const {
        return requests::live_session(*m_node, device);
    }
    /// As `storage_permission` (node_storage.hpp).
    [[nodiscard]] std::expected<bool, RequestError> permission(const protocol::DeviceId& peer) const {
        return storage_permission(*m_node, peer);
    }
    /// As `notify_folder_changed` (node_storage.hpp).
    [[nodiscard]] boost::asio::awaitable<void> folder_changed(std::string path) const {
        return notify_folder_changed(m_node, m_records, std::move(path));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<StorageEntry>, RequestError>> list(
        SessionPtr session, std::string path) const {
        return phone_list(m_node, std::move(session), std::move(path));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<PhoneListing, RequestError>> listing(SessionPtr session,
                                                                                          std::string path) const {
        return phone_listing(m_node, std::move(session), std::move(path));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<PhoneRead, RequestError>> read(
        SessionPtr session, std::string path, std::uint64_t offset, std::optional<std::uint64_t> length) const {
        return phone_read(m_node, std::move(session), std::move(path), offset, length);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<StorageWriteDone, RequestError>> write(
        SessionPtr session, std::string id, std::string path, std::filesystem::path source) const {
        return phone_write(m_node, std::move(session), std::move(id), std::move(path), std::move(source));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<StorageWriteDone, RequestError>> write(
        SessionPtr session, std::string id, std::string path, platform::files::UniqueFd source) const {
        return phone_write(m_node, std::move(session), std::move(id), std::move(path), std::move(source));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> mkdir(SessionPtr session,
                                                                                 std::string path) const {
        return phone_mkdir(m_node, std::move(session), std::move(path));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> rename(SessionPtr session,
                                                                                  std::string from,
                                                                                  std::string to) const {
        return phone_rename(m_node, std::move(session), std::move(from), std::move(to));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> remove(SessionPtr session,
                                                                                  std::string path,
                                                                                  bool confirmed) const {
        return phone_delete(m_node, std::move(session), std::move(path), confirmed);
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::storage
