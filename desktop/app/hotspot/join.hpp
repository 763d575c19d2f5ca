#pragma once
// Joining a phone's hotspot once the phone has turned it on: a thread of its own asks for scans until the
// remembered network is in range (23 passes two seconds apart, or 90 seconds), joins it with the saved
// profile of that name, waits for the connection and tells the user how it went. One join per phone at a time.

#include "hotspot/network_manager.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vellumtide::desktop::hotspot {

struct JoinJob {
    std::string network;       // the saved profile's name
    std::string display_name;  // the phone as the user knows it ("your phone" when unknown)
    protocol::DeviceId device;
};

/// What a join uses of the system; `system_wifi()` gives NetworkManager's, tests give their own.
struct Wifi {
    std::function<bool()> available;
    std::function<NetworkState(const std::string&)> state;
    std::function<void()> scan;
    std::function<std::expected<void, WifiError>(const std::string&)> connect;
    std::function<void(std::chrono::seconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};
[[nodiscard]] Wifi system_wifi();

/// The join's body: blocks for the whole join, then hands its one message (none when the PC was connected
/// already) to `toast`. `done` runs before the message, when the phone's join is over.
void join(const JoinJob& job, const Wifi& wifi, const std::function<void(std::string)>& toast,
          const std::function<void()>& done = {});

/// The phones whose join runs now, so that each phone has one join at a time. The device area makes one and hands
/// it to the quick-setting changes that switch a phone's hotspot on; a test makes its own.
class Joins : public std::enable_shared_from_this<Joins> {
public:
    /// Starts the join thread "hotspot-join" for `job` unless one runs for that phone already; false when none
    /// was started. The thread keeps the object until its join is over.
    bool start_join(JoinJob job, std::function<void(std::string)> toast);

private:
    std::mutex m_mutex;
    std::set<protocol::DeviceId> m_running;
};

}  // namespace vellumtide::desktop::hotspot
