#include "vellumtide/windows/toast.hpp"

#include <algorithm>

namespace vellumtide::platform::windows {

Toasts::Toasts(std::function<void(std::string_view)> log) : m_log(std::move(log)) {}

void Toasts::send(ToastRequest request) {
    std::string line = "toast shown group=" + request.group + " key=" + request.key + " title=" + request.title;
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(request);
        if (m_sent.size() > max_sent) m_sent.pop_front();
        auto it = std::ranges::find_if(
            m_shown, [&](const ToastRequest& t) { return t.group == request.group && t.key == request.key; });
        if (it != m_shown.end()) {
            *it = std::move(request);
        } else {
            if (m_shown.size() == max_shown) m_shown.erase(m_shown.begin());
            m_shown.push_back(std::move(request));
        }
    }
    if (m_log) m_log(line);
}

void Toasts::remove(std::string_view group, std::string_view key) {
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        removed = std::erase_if(m_shown, [&](const ToastRequest& t) { return t.group == group && t.key == key; }) != 0;
    }
    if (removed && m_log) m_log("toast removed group=" + std::string(group) + " key=" + std::string(key));
}

std::vector<ToastRequest> Toasts::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::vector<ToastRequest> Toasts::sent() const {
    std::lock_guard lock(m_mutex);
    return {m_sent.begin(), m_sent.end()};
}

}  // namespace vellumtide::platform::windows
