#include "clipboard/clip_previews.hpp"

#include "vellumtide/encoding/base64.hpp"

#include <system_error>
#include <thread>

namespace vellumtide::desktop::clip_previews {

std::optional<std::string> PreviewCache::get(const std::string& clip_id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_previews.find(clip_id);
    if (it == m_previews.end()) return std::nullopt;
    return it->second;
}

void PreviewCache::load(const std::vector<std::string>& clip_ids, const Sources& sources) {
    for (const auto& id : clip_ids) {
        std::string preview;
        if (auto image = sources.read_image(id)) {
            if (auto png = sources.make_png(*image)) {
                preview = std::string(data_url_prefix) + platform::encoding::base64::encode(*png);
            }
        }
        std::lock_guard lock(m_mutex);
        if (const auto [it, added] = m_previews.insert_or_assign(id, std::move(preview)); added) m_made.push_back(id);
        while (m_previews.size() > max_previews) {
            m_previews.erase(m_made.front());
            m_made.pop_front();
        }
    }
}

bool PreviewCache::request(std::vector<std::string> clip_ids, Sources sources,
                           std::function<void(state::ChangeMask)> notify) {
    if (m_busy.exchange(true, std::memory_order_acq_rel)) return false;
    try {
        std::thread([this, ids = std::move(clip_ids), sources = std::move(sources), notify = std::move(notify)] {
            load(ids, sources);
            // Cleared before the notification, so the refresh it causes can start the next loader.
            m_busy.store(false, std::memory_order_release);
            notify(state::mask_clipboard_history | state::mask_timeline);
        }).detach();
    } catch (const std::system_error&) {
        m_busy.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

PreviewCache& cache() {
    static auto* process_cache = new PreviewCache;  // never destroyed: a loader may still run at exit
    return *process_cache;
}

}  // namespace vellumtide::desktop::clip_previews
