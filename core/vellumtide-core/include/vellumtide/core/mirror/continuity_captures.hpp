#pragma once
// The continuity camera's side of the core: the one process-wide list of the captures this PC asked phones
// for (a capture stream is taken in only when its id is there; entries lapse after 600 s; the same id may be
// asked twice) and asking a phone for a capture. A received picture reaches the desktop as a node event.

#include "vellumtide/core/mirror/capture.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::requests {
class ServiceSlot;
}  // namespace vellumtide::core::requests

namespace vellumtide::core::node {
class Node;
}  // namespace vellumtide::core::node

namespace vellumtide::core::node::continuity {

inline constexpr std::chrono::seconds asked_lapse{600};

class AskedList final : public requests::AskedCaptures {
public:
    using Clock = std::chrono::steady_clock;
    [[nodiscard]] bool takes_results() const override { return true; }
    void asked(const protocol::DeviceId& device, std::string_view request_id) override {
        asked_at(device, request_id, Clock::now());
    }
    /// Removes every entry of the device with that id; whether one was there.
    bool take(const protocol::DeviceId& device, std::string_view request_id) override {
        return take_at(device, request_id, Clock::now());
    }
    /// The same at a given time: lapsed entries go whenever the list is looked at.
    void asked_at(const protocol::DeviceId& device, std::string_view request_id, Clock::time_point now);
    bool take_at(const protocol::DeviceId& device, std::string_view request_id, Clock::time_point now);

private:
    struct Entry {
        protocol::DeviceId device;
        std::string request_id;
        Clock::time_point at;
    };
    void prune(Clock::time_point now);
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

/// The process's list.
[[nodiscard]] std::shared_ptr<AskedList> asked_list();
/// Makes the process's list the slot's: capture streams are taken in from then on.
void install(requests::ServiceSlot& slot);
/// Removes from `folder` the staging files a capture's save left when its process was killed mid-write (only
/// its own names, only those too old to be written still), and logs how many. Blocking.
void sweep_staging(const std::filesystem::path& folder);

/// Asks the phone to take a photo or scan a document for this PC: "camera.capture.request" {request_id, mode},
/// remembered as asked from just before it is sent (and forgotten again when the send fails). While the phone is
/// away, or has sends waiting before it, the request waits in its send queue instead (success as well). `Protocol`
/// "invalid continuity camera request_id" for a bad id, `NotPaired`, `Denied` while the phone's "photos" is off.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> request_camera_capture(
    std::shared_ptr<Node> node, requests::FeatureRecords records, protocol::DeviceId device, std::string request_id,
    protocol::CaptureMode mode);

}  // namespace vellumtide::core::node::continuity
