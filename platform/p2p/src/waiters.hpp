#pragma once
// Wake-ups for coroutines waiting on endpoint state. The state lives behind the endpoint's lock;
// a waiter registers a one-slot channel under the lock, and wake-ups are delivered after the lock
// is released, so a resumed coroutine never runs while the lock is held.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <vector>

namespace vellumtide::platform::p2p::detail {

using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using WakeList = std::vector<std::shared_ptr<WakeChannel>>;

/// Channels of the coroutines waiting for one condition.
class Waiters {
public:
    /// Registers a waiter; call under the lock, then await the channel outside it.
    std::shared_ptr<WakeChannel> add(const boost::asio::any_io_executor& executor) {
        auto channel = std::make_shared<WakeChannel>(executor, 1);
        m_channels.push_back(channel);
        return channel;
    }
    /// Moves every waiter into `out`, to be woken once the lock is released.
    void take_all(WakeList& out) {
        for (auto& channel : m_channels) out.push_back(std::move(channel));
        m_channels.clear();
    }

private:
    WakeList m_channels;
};

inline void wake(WakeList& list) {
    for (auto& channel : list) channel->try_send(boost::system::error_code{});
    list.clear();
}

}  // namespace vellumtide::platform::p2p::detail
