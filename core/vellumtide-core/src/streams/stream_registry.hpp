#pragma once
// What the node keeps about the phones' incoming streams: the current webcam and microphone stream of each
// phone and the mirror streams by (phone, session, kind), each with the stop signal that a newer stream or a
// stop from elsewhere fires; the slots that bound a phone's clipboard images in flight; and the media file this
// PC offered each phone. Thread-safe; one lock, held only inside each call.

#include "streams/token_bucket.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/semaphore.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace vellumtide::core::streams {

/// Clipboard images of one phone received at once; a further one waits for a slot.
inline constexpr std::size_t clip_images_per_phone = 2;
/// Phone audio chunks ("audio.pcm", audio datagrams) that reach the sound's sink: a burst, and the rate after it.
/// More is dropped, so one phone cannot flood what plays it.
inline constexpr double phone_audio_burst = 100;
inline constexpr double phone_audio_per_second = 100;
/// An offered media file lapses when it was not fetched for this long.
inline constexpr std::chrono::seconds media_offer_lapse{600};

class StreamRegistry {
public:
    enum class Single { Webcam, Mic };

    /// The stop signal of the phone's new webcam or microphone stream; the one it replaces is stopped.
    [[nodiscard]] platform::runtime::CancellationToken register_single(Single kind, const protocol::DeviceId& peer);
    /// Removes the phone's entry when it is still `signal`'s; whether it was.
    bool unregister_single(Single kind, const protocol::DeviceId& peer,
                           const platform::runtime::CancellationToken& signal);
    /// Removes the phone's entry and stops its stream; whether there was one.
    bool end_single(Single kind, const protocol::DeviceId& peer);

    /// The stop signal of a mirror stream of the phone for `number` and `kind` ("video", "audio"); an earlier
    /// one of the same key is stopped. The entry stays until replaced or cancelled.
    [[nodiscard]] platform::runtime::CancellationToken register_peer_task(const protocol::DeviceId& peer,
                                                                          std::uint32_t number, std::string kind);
    /// A mirror stream's task ended: drops its entry when it is still `signal`'s, so the numbers a phone used do
    /// not pile up.
    void finish_peer_task(const protocol::DeviceId& peer, std::uint32_t number, const std::string& kind,
                          const platform::runtime::CancellationToken& signal);
    /// Stops and drops the phone's video and then audio stream of mirroring session `number`.
    void end_mirror_streams(const protocol::DeviceId& peer, std::uint32_t number);
    /// Stops and drops every mirror stream of the phone.
    void cancel_peer_tasks(const protocol::DeviceId& peer);

    /// The phone's clipboard-image slots.
    [[nodiscard]] std::shared_ptr<platform::runtime::Semaphore> clip_image_slots(const protocol::DeviceId& peer);

    /// Offers a local file to the phone (none withdraws the offer), in use from `now`; `player` names the
    /// player offered with it (empty: none the phone may ask to watch).
    void set_media_offer(const protocol::DeviceId& peer, std::optional<std::filesystem::path> file,
                         std::chrono::steady_clock::time_point now, std::string player = {});
    /// Whether the phone's offer names exactly `player` and was used less than 600 s before `now`; then it
    /// counts as used. A phone asks to watch a player only through an offer made to it.
    [[nodiscard]] bool accept_watch_offer(const protocol::DeviceId& peer, std::string_view player,
                                          std::chrono::steady_clock::time_point now);
    /// The phone's offer, fresh or not, counts as used at `now`.
    void touch_media_offer(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);
    /// The offered file while the offer was used less than 600 s before `now`; a lookup counts as a use.
    [[nodiscard]] std::optional<std::filesystem::path> offered_media_file(const protocol::DeviceId& peer,
                                                                         std::chrono::steady_clock::time_point now);

    /// Marks the phone as asked for storage access; true the first time.
    bool note_storage_prompt(const protocol::DeviceId& peer);

    /// Takes one token of the phone's sound bucket (created full); false when it is empty.
    [[nodiscard]] bool allow_phone_audio(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);

    /// Drops what lasts only as long as the phone's session: its offered media file and its storage-prompt mark.
    void end_session(const protocol::DeviceId& peer);
    /// Stops everything of a phone that is gone and forgets it.
    void forget(const protocol::DeviceId& peer);

private:
    struct Offer {
        std::optional<std::filesystem::path> file;
        std::string player;
        std::chrono::steady_clock::time_point last_use;
    };
    mutable std::mutex m_mutex;
    std::map<std::pair<Single, protocol::DeviceId>, platform::runtime::CancellationToken> m_single;
    std::map<std::tuple<protocol::DeviceId, std::uint32_t, std::string>, platform::runtime::CancellationToken> m_tasks;
    std::unordered_map<protocol::DeviceId, std::shared_ptr<platform::runtime::Semaphore>> m_clip_slots;
    std::unordered_map<protocol::DeviceId, Offer> m_offers;
    std::unordered_set<protocol::DeviceId> m_storage_prompted;
    std::unordered_map<protocol::DeviceId, TokenBucket> m_audio_buckets;
};

}  // namespace vellumtide::core::streams
