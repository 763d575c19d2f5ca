#pragma once
// The LocalSend receiving server: HTTPS (or plain HTTP) on the LocalSend port, one request per connection,
// offers decided by the user, uploads streamed into a staging folder and placed into the receive folder.

#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/localsend/records.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/http/random_id.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::platform::http {
class Server;
}

namespace vellumtide::core::localsend {

/// At most this many nearby devices are kept: a new one takes the place of the unconfirmed device heard longest
/// ago; with none unconfirmed, only a confirmed device takes the place of the one heard longest ago.
inline constexpr std::size_t max_nearby_devices = 256;
/// At most this many of them from one address: a new one from a full address takes the place of that address's
/// own device heard longest ago (unconfirmed first), so one host's flood churns only its own entries.
inline constexpr std::size_t max_devices_per_host = 8;
/// A device whose alias, fingerprint, model or type is longer than this is not listed.
inline constexpr std::size_t max_device_text = 512;

/// One nearby LocalSend device as the server and discovery learnt it.
struct NearbyDevice {
    std::string alias;
    std::string device_type;
    std::string fingerprint;
    std::string host;
    std::string protocol;
    std::optional<std::string> device_model;
    PeerKey key{};
    std::uint16_t port = k_default_port;
    /// It answered over HTTPS with the certificate of its fingerprint; an announcement or register alone
    /// proves nothing, as any host can make one up.
    bool confirmed = false;
    bool operator==(const NearbyDevice&) const = default;
};

/// A received name split into an optional safe relative folder and a safe file name.
struct OfferPath {
    std::optional<std::string> folder;
    std::string name;
    bool operator==(const OfferPath&) const = default;
};
[[nodiscard]] OfferPath sanitize_offer_path(std::string_view file_name);

/// Session, token and transfer ids: 16 characters from a-z and 0-9, from a strong random source.
using platform::http::random_id;

struct ServerSettings {
    std::filesystem::path data_folder;     // staging lives in incoming/localsend/<session id>
    std::filesystem::path receive_folder;  // placed files land here
    InfoDto own_info;                      // alias, model, type; fingerprint and port are filled in
    std::shared_ptr<boost::asio::ssl::context> tls;
    std::string fingerprint;
    std::chrono::seconds offer_wait{60};
    /// Runs the disk work (part files, hashing, placing, removing staging folders); without one the servers of
    /// the process share a small pool of their own.
    boost::asio::any_io_executor blocking;
};

/// What a receive session left in the receive folder when it ended: everything it offered, or the files that
/// had arrived when it ended early.
struct ReceivedFiles {
    transfer::Transfer transfer;  // in its final state
    std::string sender_name;
    std::vector<std::filesystem::path> saved_paths;  // loose files and top-level folders, in placing order
    std::size_t files_offered = 0;
    std::size_t files_received = 0;
    std::uint64_t bytes_received = 0;
    bool folder = false;  // some file came inside a folder
    [[nodiscard]] bool complete() const { return files_received == files_offered; }
};

/// What the server tells its owner; called on its workers or its blocking pool, never under its locks.
struct ServerEvents {
    std::function<void(const transfer::Transfer&)> transfer_updated;
    std::function<void()> peers_changed;
    /// A session ended with files placed; called before the final `transfer_updated`.
    std::function<void(const ReceivedFiles&)> received;
};

class Server {
public:
    Server(boost::asio::io_context& io, ServerSettings settings, ServerEvents events);
    Server(const boost::asio::any_io_executor& executor, ServerSettings settings, ServerEvents events);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Binds and starts accepting; the bound port (useful with port 0).
    [[nodiscard]] std::expected<std::uint16_t, std::string> listen(const boost::asio::ip::address& address,
                                                                   std::uint16_t port);
    /// Stops accepting, refuses waiting offers and ends every session as cancelled.
    void stop();

    /// The user's answer to an offer in state requested; false when no such offer waits.
    bool answer_offer(const std::string& transfer_id, bool accept);
    /// The desktop cancels a transfer: refuses its offer or stops its uploads.
    bool cancel_transfer(const std::string& transfer_id);

    /// The nearby devices: the confirmed ones first, then the rest, each part in the order first heard.
    [[nodiscard]] std::vector<NearbyDevice> peers() const;
    /// Adds or refreshes a device; true when the list changed.
    bool update_peer(const NearbyDevice& device);
    /// Drops every device not heard for `lifetime`; the number dropped.
    std::size_t expire_peers(std::chrono::steady_clock::duration lifetime);
    /// `update_peer` for tasks that may outlive the server: once the server is gone it lists nothing.
    [[nodiscard]] std::function<bool(const NearbyDevice&)> peer_updater() const;
    [[nodiscard]] InfoDto own_info() const;
    /// Number of receive sessions open now.
    [[nodiscard]] std::size_t session_count() const;
    /// The most connections served at one time since the start.
    [[nodiscard]] std::size_t peak_connections() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<platform::http::Server> m_listener;
};

}  // namespace vellumtide::core::localsend
