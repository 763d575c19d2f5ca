#pragma once
// Transient notices on mirror windows: a notice shows on one window and clears itself 3 seconds later,
// unless a newer notice on the same window took its place.

#include "state/app_state.hpp"

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::desktop::mirror {

/// One mirror window: the phone and its window number (0: the whole screen).
struct MirrorWindowKey {
    protocol::DeviceId device;
    std::uint32_t window = 0;
    auto operator<=>(const MirrorWindowKey&) const = default;
};

inline constexpr std::chrono::seconds notice_lifetime{3};

struct Notice {
    std::string text;
    platform::runtime::Clock::time_point shown;
    std::uint64_t sequence = 0;
};

class MirrorNotices {
public:
    /// Clearing tasks run on `executor` and sleep on `clock`; `notify` wakes the listeners of 0x2000. All three
    /// outlive the notices.
    MirrorNotices(boost::asio::any_io_executor executor, platform::runtime::Clock& clock,
                  std::function<void(state::ChangeMask)> notify);

    /// Shows `text` on the window, replacing its notice, and starts the task that clears it. Any thread.
    void show_notice(const MirrorWindowKey& key, std::string text);
    /// The window's notice now.
    [[nodiscard]] std::optional<Notice> notice(const MirrorWindowKey& key) const;

private:
    struct Shared {
        std::mutex mutex;
        std::map<MirrorWindowKey, Notice> notices;
    };
    boost::asio::any_io_executor m_executor;
    platform::runtime::Clock& m_clock;
    std::function<void(state::ChangeMask)> m_notify;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::atomic<std::uint64_t> m_next_sequence{0};
};

}  // namespace vellumtide::desktop::mirror
