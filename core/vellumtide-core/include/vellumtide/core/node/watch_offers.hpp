#pragma once
// What this PC offered each phone to watch (a PC player, perhaps with a media file), remembered for a while:
// screen-sharing requests that name a player, the PC's mirroring stream and the phone's media file stream are
// admitted only against a fresh offer.

#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vellumtide::core::node {

/// An offer is fresh while fewer whole seconds than this have passed since its last use.
inline constexpr std::chrono::seconds watch_offer_window{600};

struct WatchOffer {
    std::string player;
    std::optional<std::string> file;
    /// Stored with the file and handed back with it.
    std::uint8_t file_flag = 0;
    std::chrono::steady_clock::time_point last_use;
    bool operator==(const WatchOffer&) const = default;
};

/// One offer per phone behind one lock; stale offers stay but are ignored. Times come from the node's clock.
class WatchOffers {
public:
    using time_point = std::chrono::steady_clock::time_point;

    /// Stores the phone's offer, replacing an earlier one.
    void offer(const protocol::DeviceId& peer, WatchOffer offer);
    /// Removes the phone's offer (a failed offer, a forgotten phone).
    void remove(const protocol::DeviceId& peer);
    [[nodiscard]] bool fresh(const protocol::DeviceId& peer, time_point now) const;
    /// Renews the phone's offer, fresh or stale.
    void touch(const protocol::DeviceId& peer, time_point now);
    /// A fresh offer's file and flag (renewing the offer even when it has no file); none otherwise.
    [[nodiscard]] std::optional<std::pair<std::string, std::uint8_t>> offered_file(const protocol::DeviceId& peer,
                                                                                   time_point now);
    /// True, renewing it, when the phone's offer is fresh and names exactly this player.
    [[nodiscard]] bool accept(const protocol::DeviceId& peer, std::string_view player, time_point now);

private:
    [[nodiscard]] static bool is_fresh(const WatchOffer& offer, time_point now);

    mutable std::mutex m_mutex;
    std::unordered_map<protocol::DeviceId, WatchOffer> m_offers;
};

}  // namespace vellumtide::core::node
