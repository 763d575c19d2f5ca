#pragma once
// The desktop's requests of a phone's mirrored screen, app windows, sound and webcam, over the node they go
// through. Made once the node runs (assembly/clients.hpp); a copy shares the node.

#include "vellumtide/core/mirror/mirroring.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

namespace vellumtide::core::mirror {

class Client {
public:
    explicit Client(std::shared_ptr<node::Node> node) : m_node(std::move(node)) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> start_mirroring(
        protocol::DeviceId device, requests::MirrorOptions options) const {
        return requests::start_mirroring(m_node, device, std::move(options));
    }
    [[nodiscard]] boost::asio::awaitable<void> stop_mirroring(protocol::DeviceId device,
                                                              std::uint32_t session) const {
        return requests::stop_mirroring(m_node, device, session);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_mirror_power(
        protocol::DeviceId device, bool stay_awake, bool screen_off) const {
        return requests::set_mirror_power(m_node, device, stay_awake, screen_off);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_mirror_sound(protocol::DeviceId device,
                                                                                             bool on) const {
        return requests::set_mirror_sound(m_node, device, on);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_mirror_input(
        protocol::DeviceId device, std::uint32_t session, protocol::MirrorInput input) const {
        return requests::send_mirror_input(m_node, device, session, std::move(input));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> resize_mirror(
        protocol::DeviceId device, std::uint32_t session, std::uint32_t width, std::uint32_t height) const {
        return requests::resize_mirror(m_node, device, session, width, height);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhoneApp>, RequestError>> mirror_apps(
        protocol::DeviceId device) const {
        return requests::mirror_apps(m_node, device);
    }
    [[nodiscard]] boost::asio::awaitable<void> request_keyframe(protocol::DeviceId device,
                                                                std::uint32_t session) const {
        return requests::request_keyframe(m_node, device, session);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> start_webcam(
        protocol::DeviceId device, requests::WebcamOptions options) const {
        return requests::start_webcam(m_node, device, std::move(options));
    }
    [[nodiscard]] boost::asio::awaitable<void> stop_webcam(protocol::DeviceId device) const {
        return requests::stop_webcam(m_node, device);
    }
    [[nodiscard]] boost::asio::awaitable<void> request_webcam_keyframe(protocol::DeviceId device) const {
        return requests::request_webcam_keyframe(m_node, device);
    }

private:
    std::shared_ptr<node::Node> m_node;
};

}  // namespace vellumtide::core::mirror
