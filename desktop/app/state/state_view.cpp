/*
 * Registers refresh closures under change bits and runs the matching ones on a notification; the
 * coalescing kind only posts a job, so the refresh itself runs later, from that job.
 */
#include "state/state_view.hpp"

#include <atomic>

namespace vellumtide::desktop::core_host {

void StateView::notify(ChangeMask mask) const {
    if (mask == 0) return;
    std::lock_guard lock(m_shared->listeners_mutex);
    // Closures run with the listener mutex held, so none may call `notify` or `listen` on this
    // host. Mask 0x6 reaches a listener of 0x2 but skips, and keeps, one of 0x8.
    std::erase_if(m_shared->listeners, [&](Listener& l) { return (l.mask & mask) != 0 && !l.refresh(); });
}

void StateView::listen(ChangeMask mask, std::function<bool()> refresh) const {
    std::lock_guard lock(m_shared->listeners_mutex);
    m_shared->listeners.push_back(Listener{mask, std::move(refresh)});
}

void StateView::listen(ChangeMask mask, Post post, std::function<void()> refresh) const {
    auto closure = coalescing_refresh(std::move(post), std::move(refresh));
    // Queued from the GUI thread, this first refresh runs after the registration below, so it also
    // covers changes made in between.
    if (!closure()) return;  // the object is already gone
    listen(mask, std::move(closure));
}

std::function<bool()> coalescing_refresh(Post post, std::function<void()> refresh) {
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto shared_refresh = std::make_shared<std::function<void()>>(std::move(refresh));
    return [pending, shared_refresh, post = std::move(post)] {
        if (pending->exchange(true)) return true;  // one is queued already and will read the newest state
        return post([pending, shared_refresh] {
            pending->store(false);
            (*shared_refresh)();
        });
    };
}

}  // namespace vellumtide::desktop::core_host
