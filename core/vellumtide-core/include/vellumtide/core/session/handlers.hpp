#pragma once
// The feature handlers a session routes a phone's requests to, one small interface per feature, each declared in its
// feature's folder (notifications/handler.hpp, toggles/handler.hpp, ...): this table only points at them. Each
// default is the answer of a device without that service, so a device without the feature keeps a null slot.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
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
namespace vellumtide::core::toggles {
class ToggleHandler;  // toggles/handler.hpp
}  // namespace vellumtide::core::toggles
namespace vellumtide::core::remote {
class RemoteInputHandler;  // remote/handler.hpp
}  // namespace vellumtide::core::remote
namespace vellumtide::core::mirror {
class PhoneStreamHandler;  // mirror/phone_streams.hpp
}  // namespace vellumtide::core::mirror
namespace vellumtide::core::wake {
class WakeHandler;  // wake/handler.hpp
}  // namespace vellumtide::core::wake

namespace vellumtide::core::session {

class Session;
class SessionHost;
class PhoneAudioSink;  // stream_sinks.hpp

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
    core::remote::RemoteInputHandler* remote_input = nullptr;
    core::pc_screen::ScreenHandler* screen = nullptr;
    core::mirror::PhoneStreamHandler* phone_streams = nullptr;
    core::toggles::ToggleHandler* toggles = nullptr;
    core::transfer::TransferHandler* transfers = nullptr;
    core::clipboard::ClipboardHandler* clipboard = nullptr;
    core::telephony::MessagingHandler* messaging = nullptr;
    core::storage::StorageHandler* storage = nullptr;
    core::deck::DeckHandler* deck = nullptr;
    core::wake::WakeHandler* wake = nullptr;
    core::telephony::CallHandler* calls = nullptr;
    FamilyHandler* families = &default_handler<FamilyHandler>();
    StreamHandler* streams = &default_handler<StreamHandler>();
    /// The sound a phone sends on its session.
    PhoneAudioSink* phone_audio = nullptr;
};

// What the sessions' own code and the request machinery ask of a feature whose interface they may not include,
// each defined with the feature's session block and asked of the host's slot (or its default).

/// The phone's stored feature toggle (toggles/serve.cpp); none when never stored, unreadable or not served.
[[nodiscard]] std::optional<bool> stored_toggle(SessionHost& host, const protocol::DeviceId& peer,
                                                std::string_view name);
/// Sends this device's own phone-toggle state to the phone, which changed what it declares (toggles/serve.cpp).
[[nodiscard]] boost::asio::awaitable<void> refresh_phone_toggles(SessionHost& host, std::shared_ptr<Session> session);
/// True the first time remote input is refused to the phone for its toggle (remote/serve.cpp): the desktop then asks.
[[nodiscard]] bool first_remote_input_refusal(SessionHost& host, const protocol::DeviceId& peer);
/// A remote-input datagram of the phone (remote/serve.cpp); dropped when remote input is not served.
void handle_remote_datagram(SessionHost& host, const protocol::DeviceId& peer, std::span<const std::uint8_t> bytes);
/// Keeps a paired PC's own wake data, none forgets it (wake/serve.cpp); kept nowhere when wake is not served.
[[nodiscard]] std::expected<void, RequestError> store_peer_wake_data(SessionHost& host, const protocol::DeviceId& peer,
                                                                   const std::optional<protocol::PcWakeInfo>& wake);
/// Ends the phone's incoming webcam stream and announces it (mirror/serve_webcam_mic.cpp); false when none was.
bool end_webcam(SessionHost& host, const protocol::DeviceId& peer);
/// Ends the phone's incoming microphone stream and announces it (mirror/serve_webcam_mic.cpp); false when none was.
bool end_mic(SessionHost& host, const protocol::DeviceId& peer);

}  // namespace vellumtide::core::session
