/*
 * Keeps at most one notice per mirror window in a map behind a mutex. show_notice() stores a
 * numbered entry, tells the listeners and spawns a task that sleeps, then erases the entry only if
 * its number is unchanged. The tasks share ownership of the map, so it stays alive while one of
 * them sleeps.
 */
#include "mirror/mirror_notices.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vellumtide::desktop::mirror {

MirrorNotices::MirrorNotices(boost::asio::any_io_executor executor, platform::runtime::Clock& clock,
                             std::function<void(state::ChangeMask)> notify)
    : m_executor(std::move(executor)), m_clock(clock), m_notify(std::move(notify)) {}

void MirrorNotices::show_notice(const MirrorWindowKey& key, std::string text) {
    const std::uint64_t sequence = m_next_sequence.fetch_add(1);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->notices[key] = Notice{std::move(text), m_clock.now(), sequence};
    }
    // Called with the mutex released, so a listener can call notice() at once without deadlock.
    m_notify(state::mask_mirror);
    // Captures nothing: by-value parameters are copied into the coroutine's frame, while captures
    // would live in this local lambda, which is gone before the sleep ends.
    auto clear = [](std::shared_ptr<Shared> shared, platform::runtime::Clock& clock,
                    std::function<void(state::ChangeMask)> notify, MirrorWindowKey key,
                    std::uint64_t sequence) -> boost::asio::awaitable<void> {
        (void)co_await clock.sleep_for(notice_lifetime);
        bool removed = false;
        {
            std::lock_guard lock(shared->mutex);
            // A newer notice on the same window stays for its own 3 seconds.
            if (auto it = shared->notices.find(key); it != shared->notices.end() && it->second.sequence == sequence) {
                shared->notices.erase(it);
                removed = true;
            }
        }
        if (removed) notify(state::mask_mirror);
    };
    boost::asio::co_spawn(m_executor, clear(m_shared, m_clock, m_notify, key, sequence), boost::asio::detached);
}

std::optional<Notice> MirrorNotices::notice(const MirrorWindowKey& key) const {
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->notices.find(key);
    if (it == m_shared->notices.end()) return std::nullopt;
    return it->second;
}

}  // namespace vellumtide::desktop::mirror
