#pragma once
// How a session hands a phone's resume and cancel of its running transfers to this feature. The default does
// nothing, as on a device without transfers.

#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace vellumtide::core::transfer {

/// The phone's resume and cancel of its running transfers.
class TransferHandler {
public:
    virtual ~TransferHandler() = default;
    /// "files.resume": wakes the live transfer with that id when that phone is its recorded peer.
    virtual void resume_transfer(std::string_view id, const protocol::DeviceId& peer) { (void)id, (void)peer; }
    /// "files.cancel": cancels the phone's live transfer with that id, removes its staging folder and announces
    /// the cancel. Nothing happens without a transfer receiver.
    [[nodiscard]] virtual boost::asio::awaitable<void> cancel_transfer(std::string id, protocol::DeviceId peer) {
        (void)id, (void)peer;
        co_return;
    }
};

}  // namespace vellumtide::core::transfer
