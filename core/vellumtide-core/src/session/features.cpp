// The entry of the sessions' own feature blocks, and the notification icon memory.

#include "vellumtide/core/session/features.hpp"

#include "blocks.hpp"
#include "session/dispatch.hpp"

#include <functional>

namespace vellumtide::core::session {

boost::asio::awaitable<std::expected<Served, RequestError>> serve_feature(SessionHost& host, Family family,
                                                                         std::shared_ptr<Session> session,
                                                                         const protocol::Message& message) {
    switch (family) {
    case Family::Notify: co_return co_await detail::serve_notify(host, std::move(session), message);
    case Family::Clip: co_return co_await detail::serve_clip(host, std::move(session), message);
    case Family::Calls: co_return co_await detail::serve_calls(host, std::move(session), message);
    case Family::Contacts: co_return co_await detail::serve_contacts(host, std::move(session), message);
    case Family::Sms: co_return co_await detail::serve_sms(host, std::move(session), message);
    case Family::Webcam: co_return co_await detail::serve_webcam(host, std::move(session), message);
    case Family::Mic: co_return co_await detail::serve_mic(host, std::move(session), message);
    case Family::ElevatedUsb: co_return co_await serve_elevated_usb(host, std::move(session), message);
    case Family::CameraCapture: co_return co_await detail::serve_camera_capture(host, std::move(session), message);
    case Family::Remote: co_return co_await detail::serve_remote(host, std::move(session), message);
    case Family::PhoneToggle: co_return co_await detail::serve_phone_toggle(host, std::move(session), message);
    case Family::Storage: co_return co_await detail::serve_storage_handover(host, std::move(session), message);
    case Family::TransferControl:
        co_return co_await detail::serve_transfer_control(host, std::move(session), message);
    case Family::Media:
    case Family::Mirror: co_return co_await detail::serve_pc_screen(host, std::move(session), message);
    case Family::Actions:
    case Family::Deck:
    case Family::Photos:
    case Family::Other: break;
    }
    co_return Served::NotHandled;
}

std::size_t NotificationIcons::KeyHash::operator()(const Key& k) const noexcept {
    return std::hash<protocol::DeviceId>{}(k.peer) ^ (std::hash<std::string>{}(k.key) * 31u);
}

std::optional<std::vector<std::uint8_t>> NotificationIcons::use(const protocol::DeviceId& peer, std::string_view key,
                                                                std::optional<std::vector<std::uint8_t>> icon) {
    std::lock_guard lock(m_mutex);
    Key wanted{peer, std::string(key)};
    auto found = m_index.find(wanted);
    if (!icon) {
        if (found == m_index.end()) return std::nullopt;
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->icon;
    }
    if (found != m_index.end()) {
        found->second->icon = *icon;
        m_order.splice(m_order.begin(), m_order, found->second);
        return icon;
    }
    if (m_capacity == 0) return icon;
    if (m_index.size() == m_capacity) {
        m_index.erase(m_order.back().key);
        m_order.pop_back();
    }
    m_order.push_front(Entry{wanted, *icon});
    m_index.emplace(std::move(wanted), m_order.begin());
    return icon;
}

void NotificationIcons::forget(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_order.begin(); it != m_order.end();) {
        if (it->key.peer == peer) {
            m_index.erase(it->key);
            it = m_order.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t NotificationIcons::size() const {
    std::lock_guard lock(m_mutex);
    return m_index.size();
}

}  // namespace vellumtide::core::session
