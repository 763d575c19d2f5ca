#pragma once
// What the node's live-transfer table lends the task that drives a transfer: its cancellation token and a
// watcher of its pause flag. The table is the node's; these are the handles into one entry.

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>

namespace vellumtide::core::transfer {

struct TransferControls {
    /// Cancelled when a user cancels the transfer on either side.
    platform::runtime::CancellationToken token;
    /// The pause flag; closed when the live entry is removed.
    platform::runtime::WatchReceiver<bool> pause;
};

/// Completes when the pause flag is set (at once when it is); never when the flag's owner is gone.
[[nodiscard]] boost::asio::awaitable<void> wait_paused(platform::runtime::WatchReceiver<bool>& pause);

}  // namespace vellumtide::core::transfer
