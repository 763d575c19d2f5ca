/*
 * Routes a user's send to the service that can reach the target. send_files and send_handoff only
 * fill in a TransferSend for send_transfer, which checks the number of paths and then looks the
 * device up in the store. A paired device is served by the transfers service if its toggle is on,
 * an unpaired one by the localsend service if that knows it, and any other is refused.
 */
#include "vellumtide/core/transfer/file_sends.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
using protocol::DeviceId;

asio::awaitable<std::expected<std::string, RequestError>> send_transfer(std::shared_ptr<node::Node> node,
                                                                        FeatureRecords records, TransferSend send) {
    // A recording must be one file: two paths pass as plain files but are refused when the
    // recording flag is set.
    if (send.paths.empty() || send.paths.size() > max_files_per_send || (send.recording && send.paths.size() != 1)) {
        co_return std::unexpected(RequestError::protocol("send between 1 and 5000 files"));
    }
    const auto services = records.services->get();
    const DeviceId device = send.target;
    auto record = store_of(*node).peer(device);
    // A store that can't be read says why; it is no sign the device isn't paired.
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (*record) {
        // Recordings have a toggle of their own, so a device may accept files and refuse
        // recordings, or the reverse.
        if (!peer_directory(*node).toggle_on(device, send.recording ? "recordings" : "files")) {
            co_return std::unexpected(RequestError::denied());
        }
        auto sending = services.transfers->send(std::move(send));
        co_return co_await std::move(sending);
    }
    // Recordings go to paired devices only.
    if (!send.recording && services.localsend->knows_device(device.bytes())) {
        auto sending = services.localsend->send(device.bytes(), std::move(send.paths));
        co_return co_await std::move(sending);
    }
    co_return std::unexpected(RequestError::not_paired());
}

asio::awaitable<std::expected<std::string, RequestError>> send_files(std::shared_ptr<node::Node> node,
                                                                     FeatureRecords records,
                                                                     std::array<std::uint8_t, 32> target,
                                                                     std::vector<std::filesystem::path> paths) {
    auto sending =
        send_transfer(std::move(node), std::move(records), TransferSend{std::move(paths), DeviceId(target)});
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<std::string, RequestError>> send_handoff(std::shared_ptr<node::Node> node,
                                                                       FeatureRecords records,
                                                                       std::array<std::uint8_t, 32> target,
                                                                       std::vector<std::filesystem::path> paths) {
    TransferSend send{std::move(paths), DeviceId(target)};
    // The one difference from send_files; checks, toggles and routing are the same.
    send.open_on_arrival = true;
    auto sending = send_transfer(std::move(node), std::move(records), std::move(send));
    co_return co_await std::move(sending);
}

}  // namespace vellumtide::core::requests
