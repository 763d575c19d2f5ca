#include "vellumtide/windows/toast.hpp"

#include <algorithm>

namespace vellumtide::platform::windows {

Toasts::Toasts(std::function<void(std::string_view)> log) : m_log(std::move(log)) {}

void Toasts::send(ToastRequest request) {
    const ToastRequest request_copy = request;
    std::string line = "toast shown group=" + request.group + " key=" + request.key + " title=" + (request.private_texts ? std::string("(private)") : request.title);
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
    if (auto out = sink()) out->show(request_copy);
}

void Toasts::remove(std::string_view group, std::string_view key) {
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        removed = std::erase_if(m_shown, [&](const ToastRequest& t) { return t.group == group && t.key == key; }) != 0;
    }
    if (removed && m_log) m_log("toast removed group=" + std::string(group) + " key=" + std::string(key));
    if (auto out = sink()) out->remove(std::string(group), std::string(key));
}

void Toasts::remove_group(std::string_view group) {
    std::size_t removed = 0;
    {
        std::lock_guard lock(m_mutex);
        removed = std::erase_if(m_shown, [&](const ToastRequest& t) { return t.group == group; });
    }
    if (removed != 0 && m_log) m_log("toast group removed group=" + std::string(group));
    if (auto out = sink()) out->remove_group(std::string(group));
}

void Toasts::update_progress(std::string_view group, std::string_view key, ToastProgress progress) {
    {
        std::lock_guard lock(m_mutex);
        auto it = std::ranges::find_if(m_shown, [&](const ToastRequest& t) { return t.group == group && t.key == key; });
        if (it == m_shown.end()) return;
        it->progress = progress;
    }
    if (auto out = sink()) out->update_progress(std::string(group), std::string(key), progress);
}

void Toasts::set_sink(std::shared_ptr<ToastSink> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

std::shared_ptr<ToastSink> Toasts::sink() const {
    std::lock_guard lock(m_mutex);
    return m_sink;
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
