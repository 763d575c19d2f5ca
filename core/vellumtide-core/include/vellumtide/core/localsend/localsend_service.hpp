#pragma once
// The node's LocalSend peer: this PC's sealed identity and switch, the receiving server on the LocalSend
// port, multicast discovery and the sends to nearby LocalSend devices, with their transfers and state
// changes published as the node's events. One per node, made at node start.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::core::localsend {
class Server;
class Discovery;
}  // namespace vellumtide::core::localsend

namespace vellumtide::core::node {

class Node;

struct LocalSendSettings {
    /// The TCP port of the receiving server; 0 takes 53317.
    std::uint16_t port = 53317;
    /// The UDP port of the multicast group; tests move it off the shared one.
    std::uint16_t discovery_port = 53317;
    std::chrono::milliseconds announce_period{10'000};
    /// Where received files land.
    std::filesystem::path receive_folder;
};

class LocalSendService final : public requests::LocalSend, public std::enable_shared_from_this<LocalSendService> {
public:
    struct Private;
    LocalSendService(std::unique_ptr<Private> state);
    ~LocalSendService() override;

    [[nodiscard]] bool enabled() const;
    /// The receiving server holds its port.
    [[nodiscard]] bool receiving() const;
    /// The port this PC advertises: the bound one, or the configured one when binding failed.
    [[nodiscard]] std::uint16_t advertised_port() const;
    [[nodiscard]] std::string fingerprint() const;

    /// Saves the switch, then starts or stops; a failed save changes nothing.
    [[nodiscard]] std::expected<void, RequestError> set_enabled(bool on);
    void start();
    void stop();

    /// The user's answer to an incoming offer; false when none waits under the id.
    bool answer_offer(const std::string& transfer_id, bool accept);

    std::vector<requests::LocalSendPeer> peers() override;
    bool knows_device(const std::array<std::uint8_t, 32>& id) override;
    boost::asio::awaitable<std::expected<std::string, RequestError>> send(
        std::array<std::uint8_t, 32> id, std::vector<std::filesystem::path> paths) override;
    void refresh() override;
    void shutdown() override { stop(); }

private:
    std::unique_ptr<Private> m;
};

/// Loads or creates the identity (its failure fails node start) and puts the service into the services slot of
/// `records`, those the node was made with, whose live transfers it shares; starts it when the stored switch is on.
[[nodiscard]] std::expected<std::shared_ptr<LocalSendService>, RequestError> install_localsend(
    Node& node, const requests::FeatureRecords& records, const std::filesystem::path& data_dir,
    std::shared_ptr<const KeyProtector> protector, LocalSendSettings settings);

/// The switch as the desktop flips it: saved first; a failed save changes nothing. Without the service,
/// "not supported on this PC yet".
[[nodiscard]] std::expected<void, RequestError> set_localsend_enabled(const requests::FeatureRecords& records,
                                                                      bool on);

/// The service in `records`' services; none when the node runs without LocalSend.
[[nodiscard]] std::shared_ptr<LocalSendService> localsend_service(const requests::FeatureRecords& records);

}  // namespace vellumtide::core::node
