#pragma once
// The clipboard feature's service in the node: the sealed history of the data folder, behind the interface the
// requests, stream handlers and the send queue use, and the text a phone sent last. It owns both, under one lock.

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::core::clipboard {

/// The clipboard text most recently received from a phone.
struct ReceivedClipboard {
    protocol::DeviceId device;
    std::string text;
    /// The text's classification, as the clipboard feature names it; none while nothing classifies it.
    std::optional<std::string> kind;
    bool operator==(const ReceivedClipboard&) const = default;
};

/// Carries one image of the history to a device, as the request that sends a clipboard image does.
using ImageSender = std::function<boost::asio::awaitable<std::expected<void, RequestError>>(
    protocol::DeviceId device, core::requests::ClipImage image)>;

class ClipboardService {
public:
    ClipboardService() = default;
    ClipboardService(const ClipboardService&) = delete;
    ClipboardService& operator=(const ClipboardService&) = delete;

    /// Makes `store` the history; `send_image` carries its image sends. The interface `requests_history` returns
    /// from then on is the one to give the requests.
    void set_store(std::shared_ptr<ClipboardHistory> store, ImageSender send_image);
    /// The sealed store; none before `set_store`.
    [[nodiscard]] std::shared_ptr<ClipboardHistory> store() const;
    /// The history as the requests use it; none before `set_store`.
    [[nodiscard]] std::shared_ptr<core::requests::ClipboardHistory> requests_history() const;

    /// Remembers (or, with none, forgets) the text a phone sent last.
    void set_last_received(std::optional<ReceivedClipboard> clip);
    /// The text a phone sent last; none before the first or after the history was wiped.
    [[nodiscard]] std::optional<ReceivedClipboard> last_received() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<ClipboardHistory> m_store;
    std::shared_ptr<core::requests::ClipboardHistory> m_sealed;
    std::optional<ReceivedClipboard> m_last;
};

}  // namespace vellumtide::core::clipboard
