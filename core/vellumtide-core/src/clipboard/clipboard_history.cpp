/*
 * Loads the stored clipboard history and gives it to the clipboard service, along with a function
 * that sends one history image to a device. It then publishes the service's history in the shared
 * service slot, where the send coroutines look it up. The node and the slot are locked when a send
 * starts to run, and if either has gone the send ends as offline.
 */
#include "vellumtide/core/clipboard/clipboard_history.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::clipboard {
namespace {

// A free coroutine, not a capturing lambda: the send may outlive the history that started it. The slot comes
// weakly, as it holds the history that holds this sender; `records` come without it.
boost::asio::awaitable<std::expected<void, RequestError>> send_history_image(
    std::weak_ptr<node::Node> weak, std::weak_ptr<requests::ServiceSlot> weak_slot, requests::FeatureRecords records,
    protocol::DeviceId device, requests::ClipImage image) {
    auto node = weak.lock();
    records.services = weak_slot.lock();
    if (!node || !records.services) co_return std::unexpected(RequestError::offline());
    auto sending = requests::send_clipboard_image(std::move(node), std::move(records), device, std::move(image.mime),
                                                  std::move(image.bytes));
    co_return co_await std::move(sending);
}

}  // namespace

void install_clipboard_history(const std::shared_ptr<node::Node>& node, const requests::FeatureRecords& records,
                               ClipboardService& clipboard, const std::filesystem::path& data_dir,
                               std::shared_ptr<const platform::KeyProtector> protector) {
    auto store = ClipboardHistory::load(data_dir, std::move(protector));
    auto others = records;
    // Without this reset the lambda would capture a strong slot pointer inside the copied records
    // and defeat the weak one beside it.
    others.services.reset();
    clipboard.set_store(std::move(store), [weak = std::weak_ptr<node::Node>(node),
                                           weak_slot = std::weak_ptr<requests::ServiceSlot>(records.services),
                                           others](protocol::DeviceId device, requests::ClipImage image) {
        return send_history_image(weak, weak_slot, others, device, std::move(image));
    });
    // Takes the current set and replaces one member, so the other services in the slot stay
    // registered.
    auto services = records.services->get();
    services.clipboard = clipboard.requests_history();
    records.services->set(std::move(services));
}

}  // namespace vellumtide::core::clipboard
