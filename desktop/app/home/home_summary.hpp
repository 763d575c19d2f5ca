#pragma once
// The home page's digest of the shown phone's own data: unread messages and from whom, missed calls and who
// called, the newest photo. Asking the phone costs a round trip, so the digest is cached per phone and fetched
// again only for the phone on screen and only when something says it changed. The fetches run on the core host
// they are handed, which also tells its window of each change.

#include "state/event_stage.hpp"

#include "vellumtide/core/telephony/conversations.hpp"
#include "vellumtide/core/photos/photo_requests.hpp"
#include "vellumtide/core/photos/new_photo.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::home {

/// Whether the shelf window is open, for what runs off the GUI thread: the shelf's controller sets it, the home
/// digest's stage reads it. The program's entry makes one and hands it to both. Plain loads and stores, any
/// thread.
class ShelfOpenFlag {
public:
    void set_shelf_open_flag(bool open) { m_open.store(open, std::memory_order_relaxed); }
    [[nodiscard]] bool shelf_open_flag() const { return m_open.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_open{false};
};
/// The name the program's flag is handed to the engine under.
inline constexpr const char* shelf_open_part = "vellumtide.shelf_open";


/// One phone's digest and where its three fetches stand.
struct HomeFeedEntry {
    protocol::DeviceId device;
    std::string unread_sender;
    std::string missed_caller;
    std::string photo_id;
    std::string photo_name;
    std::string photo_thumb_url;
    std::int64_t photo_date = 0;
    bool photo_is_video = false;
    bool photo_is_screenshot = false;
    std::uint32_t unread_total = 0;
    std::uint32_t missed_calls = 0;
    bool threads_loaded = false;
    bool threads_in_flight = false;
    bool calls_loaded = false;
    bool calls_in_flight = false;
    bool photos_loaded = false;
    bool photos_in_flight = false;
    bool operator==(const HomeFeedEntry&) const = default;
};

/// The digests of one host's phones and the phone its home page shows, held by the host's application link
/// (`AppLink::home_feed`) so that they go with the host; read and changed only by the functions below.
struct HomeFeed {
    std::mutex mutex;
    std::optional<protocol::DeviceId> watched;
    std::map<protocol::DeviceId, HomeFeedEntry> entries;
};

/// What one fetch asks of the phone: the newest 40 conversations, 25 call-log entries, one photo.
inline constexpr std::uint32_t home_threads_limit = 40;
inline constexpr std::uint32_t home_calls_limit = 25;

/// Names the phone the home page shows (none: the page is hidden) and fetches what was never loaded for it.
void watch_home_summary(core_host::CoreHost& host, std::optional<protocol::DeviceId> device);
/// Starts the fetches the phone's link and capabilities allow and that are not running, each kind only when
/// forced or never loaded; only for the watched phone. Any thread.
void start_home_summary_fetch(core_host::CoreHost& host, const protocol::DeviceId& device, bool threads, bool calls,
                              bool photo);
/// Fetches the phone's newest photo when its link and capability allow, none is on its way, and it was never
/// loaded or `force`; for any phone (the shelf shows one the home page may not). Any thread.
void request_recent_photos(core_host::CoreHost& host, const protocol::DeviceId& device, bool force);
/// A conversation's title as the pages show it (the messages list, the digest's sender): each participant's
/// non-blank name, else its address, joined by ", ".
[[nodiscard]] std::string thread_title(const core::requests::SmsThread& thread);
/// Condenses a fetched conversation list (newest first) into the phone's digest; any thread.
void store_home_threads(core_host::CoreHost& host, const protocol::DeviceId& device,
                        const std::vector<core::requests::SmsThread>& threads);
/// Condenses a fetched call log (newest first) into the phone's digest; any thread.
void store_home_calls(core_host::CoreHost& host, const protocol::DeviceId& device,
                      const std::vector<core::requests::CallLogEntry>& calls);
/// Stores the phone's newest photo (none: it has none); any thread.
void store_home_photo(core_host::CoreHost& host, const protocol::DeviceId& device,
                      const std::optional<core::requests::PhotoItem>& item, std::string thumb_url,
                      std::optional<bool> screenshot = std::nullopt);
/// A photo the phone announced it has just taken becomes its newest photo, while the phone is on the home page or
/// the shelf is open (`shelf_open`; one older than the photo shown leaves it); its preview is kept in the photos
/// cache and shown. Any thread.
void photo_announced(core_host::CoreHost& host, const core::photos::NewPhoto& photo, bool shelf_open);
/// The digest as `host`'s home page reads it, keys in byte order; empty for a text that is no device id or a phone
/// without a digest.
[[nodiscard]] QVariantMap home_summary(core_host::CoreHost& host, std::string_view device_text);
/// Tells the interface (through `host`'s controller) that a digest changed.
void home_summary_changed(core_host::CoreHost& host);
/// Forgets every digest of `host` and its watched phone (the program trims its memory, or a test starts afresh).
void trim_home_summary(core_host::CoreHost& host);
/// A copy of the phone's entry with `host`, if it has one.
[[nodiscard]] std::optional<HomeFeedEntry> home_feed_entry(core_host::CoreHost& host, const protocol::DeviceId& device);

/// Follows the core's events: a phone that connects or reports new messages, calls or photos is fetched again
/// when it is on screen, or its recent photos while `shelf_open` says the shelf is (none: it never is); one
/// removed loses its digest; one that drops lets go of its fetches.
[[nodiscard]] std::shared_ptr<core_host::EventStage> home_summary_stage(
    core_host::CoreHost& host, std::shared_ptr<const ShelfOpenFlag> shelf_open = nullptr);

}  // namespace vellumtide::desktop::home
