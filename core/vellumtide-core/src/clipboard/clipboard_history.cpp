#include "vellumtide/core/node/clipboard_history.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "node/feature_records.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::node {
namespace {

// A free coroutine, not a capturing lambda: the send may outlive the history that started it.
boost::asio::awaitable<std::expected<void, RequestError>> send_history_image(std::weak_ptr<Node> weak,
                                                                            protocol::DeviceId device,
                                                                            requests::ClipImage image) {
    auto node = weak.lock();
    if (!node) co_return std::unexpected(RequestError::offline());
    auto sending = requests::send_clipboard_image(std::move(node), device, std::move(image.mime),
                                                  std::move(image.bytes));
    co_return co_await std::move(sending);
}

}  // namespace

void install_clipboard_history(const std::shared_ptr<Node>& node, clipboard::ClipboardService& clipboard,
                               const std::filesystem::path& data_dir,
                               std::shared_ptr<const platform::KeyProtector> protector) {
    auto store = clipboard::ClipboardHistory::load(data_dir, std::move(protector));
    clipboard.set_store(std::move(store),
                        [weak = std::weak_ptr<Node>(node)](protocol::DeviceId device, requests::ClipImage image) {
                            return send_history_image(weak, device, std::move(image));
                        });
    auto services = feature_services_of(*node).get();
    services.clipboard = clipboard.requests_history();
    feature_services_of(*node).set(std::move(services));
}

}  // namespace vellumtide::core::node
