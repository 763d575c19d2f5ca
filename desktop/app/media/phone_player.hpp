#pragma once
// A phone's now-playing as a media player of this program on the session bus (MPRIS, bus name
// "org.mpris.MediaPlayer2.vellumtide"): the desktop's media controls and any MPRIS client show it and control
// it, and their commands go to the phone's player. The name is held only while some phone has a player.

#include "vellumtide/core/media/actions.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QThread;

namespace vellumtide::desktop::media {

/// What the player shows: one phone player.
struct ShownPhonePlayer {
    protocol::MediaSession session;
    std::optional<std::filesystem::path> art;
    protocol::DeviceId device;
    /// When the report came, Unix ms.
    std::int64_t received_at = 0;
    std::string device_name;
    bool operator==(const ShownPhonePlayer&) const = default;
};

/// The artist line: "artist · app on phone", or "app on phone" without an artist.
[[nodiscard]] std::string shown_artist(const ShownPhonePlayer& shown);

class PhonePlayer {
public:
    /// A command to the shown player: its phone, its id, the action and a seek's position in ms.
    using Command = std::function<void(protocol::DeviceId device, std::string player, core::media::Action action,
                                       std::optional<std::uint64_t> position)>;
    /// The clock the position is extrapolated with: Unix ms.
    using Clock = std::function<std::int64_t()>;

    /// Starts the thread "media-controls" on the session bus the environment names; needs the Qt application.
    /// Without a bus nothing is published and updates are dropped.
    static std::shared_ptr<PhonePlayer> start(Command command, Clock clock);
    ~PhonePlayer();
    PhonePlayer(const PhonePlayer&) = delete;
    PhonePlayer& operator=(const PhonePlayer&) = delete;

    /// Shows `shown`, or (none) takes the player off the bus. Any thread; only the newest update is applied.
    void update(std::optional<ShownPhonePlayer> shown);
    /// Ends the thread and leaves the bus; before the Qt application goes.
    void stop();

    class Service;

private:
    PhonePlayer() = default;

    std::mutex m_mutex;
    QThread* m_thread = nullptr;
    Service* m_service = nullptr;
};

}  // namespace vellumtide::desktop::media
