#pragma once
// A bounded many-writer, one-reader queue whose writers never wait: a send finds room, a full
// queue or a reader that is gone. The reader sees the end once every writer is gone and the queue
// is drained. Used for resolve results and subscriber events.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace vellumtide::mdns::detail {

enum class TrySend {
    Sent,
    Full,    ///< the queue holds its capacity; the value was dropped
    Closed,  ///< the reader is gone; the value was dropped
};

template <class T>
struct PipeState {
    PipeState(boost::asio::any_io_executor executor, std::size_t capacity) : capacity(capacity), wake(executor, 1) {}
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 0;
    bool reader_gone = false;
    // Holds at most one wake-up; extra wake-ups coalesce.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

template <class T>
class PipeSender {
public:
    PipeSender() = default;
    explicit PipeSender(std::shared_ptr<PipeState<T>> state) : m_state(std::move(state)) { attach(); }
    PipeSender(const PipeSender& other) : m_state(other.m_state) { attach(); }
    PipeSender(PipeSender&& other) noexcept : m_state(std::move(other.m_state)) {}
    PipeSender& operator=(PipeSender other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~PipeSender() { detach(); }

    TrySend try_send(T value) const {
        if (!m_state) return TrySend::Closed;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->reader_gone) return TrySend::Closed;
            if (m_state->queue.size() >= m_state->capacity) return TrySend::Full;
            m_state->queue.push_back(std::move(value));
        }
        m_state->wake.try_send(boost::system::error_code{});
        return TrySend::Sent;
    }
    [[nodiscard]] bool valid() const { return m_state != nullptr; }

private:
    void attach() {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    void detach() {
        if (!m_state) return;
        bool last = false;
        {
            std::lock_guard lock(m_state->mutex);
            last = --m_state->senders == 0;
        }
        if (last) m_state->wake.try_send(boost::system::error_code{});
        m_state.reset();
    }
    std::shared_ptr<PipeState<T>> m_state;
};

template <class T>
class PipeReceiver {
public:
    PipeReceiver() = default;
    explicit PipeReceiver(std::shared_ptr<PipeState<T>> state) : m_state(std::move(state)) {}
    PipeReceiver(PipeReceiver&&) noexcept = default;
    PipeReceiver& operator=(PipeReceiver&& other) noexcept {
        close();
        m_state = std::move(other.m_state);
        return *this;
    }
    PipeReceiver(const PipeReceiver&) = delete;
    PipeReceiver& operator=(const PipeReceiver&) = delete;
    ~PipeReceiver() { close(); }

    /// The next value, or none once every sender is gone and the queue is empty.
    boost::asio::awaitable<std::optional<T>> next() {
        if (!m_state) co_return std::nullopt;
        auto state = m_state;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->queue.empty()) {
                    std::optional<T> value(std::move(state->queue.front()));
                    state->queue.pop_front();
                    co_return value;
                }
                if (state->senders == 0) co_return std::nullopt;
            }
            const auto woken = co_await state->wake.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (std::get<0>(woken)) co_return std::nullopt;
        }
    }

    /// Values queued now, for tests and diagnostics.
    [[nodiscard]] std::size_t queued() const {
        if (!m_state) return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->queue.size();
    }

private:
    void close() {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        m_state->reader_gone = true;
        m_state->queue.clear();
    }
    std::shared_ptr<PipeState<T>> m_state;
};

template <class T>
std::pair<PipeSender<T>, PipeReceiver<T>> make_pipe(boost::asio::any_io_executor executor, std::size_t capacity) {
    auto state = std::make_shared<PipeState<T>>(std::move(executor), capacity);
    return {PipeSender<T>(state), PipeReceiver<T>(state)};
}

}  // namespace vellumtide::mdns::detail
