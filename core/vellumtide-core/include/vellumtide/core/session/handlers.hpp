#pragma once
// The feature handlers a session routes a phone's requests to, one small interface per feature. Each default is
// the answer of a device without that service, so a device without the feature keeps the default object. The
// interfaces of the features that live in folders of their own are declared there (notifications/handler.hpp, ...);
// this table only points at them.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::notifications {
class NotificationHandler;  // notifications/handler.hpp
}  // namespace vellumtide::core::notifications
namespace vellumtide::core::pc_screen {
class ScreenHandler;  // pc_screen/handler.hpp
}  // namespace vellumtide::core::pc_screen
namespace vellumtide::core::transfer {
class TransferHandler;  // transfer/handler.hpp
}  // namespace vellumtide::core::transfer
namespace vellumtide::core::clipboard {
class ClipboardHandler;  // clipboard/handler.hpp
}  // namespace vellumtide::core::clipboard
namespace vellumtide::core::telephony {
class MessagingHandler;  // telephony/handlers.hpp
class CallHandler;
}  // namespace vellumtide::core::telephony
namespace vellumtide::core::storage {
class StorageHandler;  // storage/handler.hpp
}  // namespace vellumtide::core::storage
namespace vellumtide::core::deck {
class DeckHandler;  // deck/handler.hpp
}  // namespace vellumtide::core::deck

namespace vellumtide::core::session {

class Session;
class SessionHost;

/// How a feature block ended when it did not fail.
enum class Served { Handled, NotHandled };

/// The message families the dispatcher hands to feature modules.
enum class Family {
    Notify,          // "notify."
    Media,           // "media."
    Actions,         // "pc.", "link.", "task."
    Clip,            // "clip."
    Photos,          // "photos."
    Calls,           // "call."
    Contacts,        // "contacts."
    Sms,             // "sms."
    Mirror,          // "mirror."
    Webcam,          // "webcam."
    Mic,             // "mic."
    ElevatedUsb,     // "elevated.usb"
    CameraCapture,   // "camera.capture."
    Remote,          // "remote."
    PhoneToggle,     // "phone.toggle"
    Deck,            // "deck." and "pc.audio.set"
    Storage,         // "storage."
    TransferControl, // "files.resume", "files.cancel"
    Other,           // any type not named above: a feature's own family, served by the block added for its
                     // prefix (FamilyRoutes::add_prefix)
};

/// The extra streams a phone may open, by (svc, op) with version 1.
enum class StreamRoute { MicPcm, ClipImage, FilesSend, MediaFile, MirrorVideo, MirrorAudio, WebcamVideo,
                         CameraResult, RemoteMotion, StorageRead, StorageWrite };

/// Takes over one routed stream: the phone, the node, both halves. Its end is not examined.
using StreamConsumer = std::function<boost::asio::awaitable<void>(protocol::DeviceId, std::shared_ptr<SessionHost>,
                                                                  StreamPair)>;

/// Remote input from the phone: its admission, rate limits and the one input thread.
class RemoteInputHandler {
public:
    virtual ~RemoteInputHandler() = default;
    /// True the first time remote input is refused to the phone for its toggle (the desktop then asks the user).
    virtual bool first_remote_input_refusal(const protocol::DeviceId& peer) {
        (void)peer;
        return false;
    }
    /// Takes a token of the phone's remote-input request bucket (500, refilled at 500 per second).
    [[nodiscard]] virtual bool allow_remote_request(const protocol::DeviceId& peer,
                                                    std::chrono::steady_clock::time_point now) {
        (void)peer, (void)now;
        return false;
    }
    /// Takes a token of the phone's bucket for pointer motion on streams and datagrams (60, at 240 per second).
    [[nodiscard]] virtual bool allow_remote_motion(const protocol::DeviceId& peer,
                                                   std::chrono::steady_clock::time_point now) {
        (void)peer, (void)now;
        return false;
    }
    /// Queues the phone's input work on the one input thread (in order, off every session's executor); not
    /// awaited. Work over the phone's share of the queue is dropped.
    virtual void post_input(const protocol::DeviceId& peer, std::function<void()> work) { (void)peer, (void)work; }
    /// A remote-input datagram of the phone, whose session runs on `host`; dropped when remote input is not served.
    virtual void handle_remote_datagram(SessionHost& host, const protocol::DeviceId& peer,
                                        std::span<const std::uint8_t> bytes) {
        (void)host, (void)peer, (void)bytes;
    }
};

/// The phone's streams into this device: its screen mirrored here, its webcam and its microphone.
class PhoneStreamHandler {
public:
    virtual ~PhoneStreamHandler() = default;
    /// Stops the phone's video and then audio stream of mirroring session `number`.
    virtual void end_mirror_streams(const protocol::DeviceId& peer, std::uint32_t number) {
        (void)peer, (void)number;
    }
    /// Stops every mirror stream of the phone.
    virtual void end_all_mirror_streams(const protocol::DeviceId& peer) { (void)peer; }
    /// Ends the phone's registered incoming webcam stream and announces it; false when none was registered.
    virtual bool end_webcam(const protocol::DeviceId& peer) {
        (void)peer;
        return false;
    }
    /// Ends the phone's registered incoming microphone stream and announces it; false when none was registered.
    virtual bool end_mic(const protocol::DeviceId& peer) {
        (void)peer;
        return false;
    }
};

/// The phone's stored feature toggles and the phone-toggle reports both ways.
class ToggleHandler {
public:
    virtual ~ToggleHandler() = default;
    /// The phone's stored feature toggle; none when never stored or when the store cannot be read.
    [[nodiscard]] virtual std::optional<bool> stored_toggle(const protocol::DeviceId& peer, std::string_view name) {
        (void)peer, (void)name;
        return std::nullopt;
    }
    /// This device's own phone-toggle state; none on a PC.
    [[nodiscard]] virtual std::optional<protocol::PhoneToggles> own_phone_toggles() { return std::nullopt; }
    /// Keeps the phone's latest toggle report, replacing the previous one.
    virtual void store_peer_toggles(const protocol::DeviceId& peer, const protocol::PhoneToggles& state) {
        (void)peer, (void)state;
    }
    /// Sends this device's own phone-toggle state to the phone when it keeps one (never on the PC).
    [[nodiscard]] virtual boost::asio::awaitable<void> refresh_phone_toggles(std::shared_ptr<Session> session) {
        (void)session;
        co_return;
    }
};

/// Wake-on-LAN: the wake data paired PCs gave this device, and the packet a phone has it send for one of them.
class WakeHandler {
public:
    virtual ~WakeHandler() = default;
    /// The stored wake data of the paired PC owning this hardware address; none when no paired PC gave it.
    [[nodiscard]] virtual std::optional<protocol::PcWakeInfo> paired_pc_wake_data(
        const std::array<std::uint8_t, 6>& mac) {
        (void)mac;
        return std::nullopt;
    }
    /// Keeps a paired PC's own wake data (none forgets it), so that a phone can have this device wake it.
    [[nodiscard]] virtual std::expected<void, RequestError> store_peer_wake_data(
        const protocol::DeviceId& peer, const std::optional<protocol::PcWakeInfo>& wake) {
        (void)peer, (void)wake;
        return {};
    }
    /// Sends the Wake-on-LAN packet; failures ignored.
    virtual void send_magic_packet(const std::array<std::uint8_t, 6>& mac, std::optional<std::string> broadcast) {
        (void)mac, (void)broadcast;
    }
};

/// The message families of the modules beyond the sessions' own blocks (features.hpp), which the node installs.
class FamilyHandler {
public:
    virtual ~FamilyHandler() = default;
    /// The feature block of a family, for a session `host` admitted. Without that module the type is not served
    /// here.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<Served, RequestError>> serve(
        SessionHost& host, Family family, std::shared_ptr<Session> session, const protocol::Message& message) {
        (void)host, (void)family, (void)session, (void)message;
        co_return Served::NotHandled;
    }
};

/// The receivers of the extra streams a phone opens.
class StreamHandler {
public:
    virtual ~StreamHandler() = default;
    /// The consumer of a stream route; empty when this device does not serve it.
    [[nodiscard]] virtual StreamConsumer stream_consumer(StreamRoute route) {
        (void)route;
        return {};
    }
};

/// One process-wide object of a handler's defaults; they keep no state, so every host may share it.
template <class Handler>
[[nodiscard]] Handler& default_handler() {
    static Handler handler;
    return handler;
}

/// The handler a host serves, or the default object of a feature the host does not serve (a null slot).
template <class Handler>
[[nodiscard]] Handler& served(Handler* handler) {
    return handler ? *handler : default_handler<Handler>();
}

/// The handlers of a host. A feature the host does not serve keeps its default object; a feature whose interface
/// lives in its own folder is a null slot there, its default taken by `served` where the feature's own code calls it.
/// The host owns the handlers and keeps them for its lifetime.
struct FeatureHandlers {
    core::notifications::NotificationHandler* notifications = nullptr;
    RemoteInputHandler* remote_input = &default_handler<RemoteInputHandler>();
    core::pc_screen::ScreenHandler* screen = nullptr;
    PhoneStreamHandler* phone_streams = &default_handler<PhoneStreamHandler>();
    ToggleHandler* toggles = &default_handler<ToggleHandler>();
    core::transfer::TransferHandler* transfers = nullptr;
    core::clipboard::ClipboardHandler* clipboard = nullptr;
    core::telephony::MessagingHandler* messaging = nullptr;
    core::storage::StorageHandler* storage = nullptr;
    core::deck::DeckHandler* deck = nullptr;
    WakeHandler* wake = &default_handler<WakeHandler>();
    core::telephony::CallHandler* calls = nullptr;
    FamilyHandler* families = &default_handler<FamilyHandler>();
    StreamHandler* streams = &default_handler<StreamHandler>();
};

}  // namespace vellumtide::core::session
