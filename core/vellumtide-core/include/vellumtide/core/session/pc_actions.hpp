#pragma once
// What the PC does for a phone's requests: ringing, clipboard writes, notification actions, webcam and
// microphone control, camera captures, remote input and phone toggles. The desktop supplies one object at
// start; every method it leaves alone keeps the refusal here, so a PC never answers "ok" for something it
// did not do. Blocking methods are called on the pool for blocking work, never on a session's executor.

#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {

/// The refusal of an action this PC does not perform yet.
inline constexpr std::string_view pc_action_not_supported = "not supported on this PC yet";

/// Why a notification action did not complete.
struct NotificationActionFailure {
    enum class Kind {
        Gone,          // the notification no longer exists
        NotAvailable,  // this PC does not act on notifications
        Failed,        // acting failed; `text` says why (logged, never sent)
    };
    Kind kind = Kind::NotAvailable;
    std::string text;
    bool operator==(const NotificationActionFailure&) const = default;
};

class PcActions {
public:
    virtual ~PcActions() = default;
    /// Blocking: starts ringing so the user finds the PC.
    [[nodiscard]] virtual std::expected<void, std::string> ring() { return std::unexpected("this device can't ring"); }
    /// Blocking: stops ringing.
    [[nodiscard]] virtual std::expected<void, std::string> stop_ring() {
        return std::unexpected("this device can't ring");
    }
    /// Blocking: the phone's microphone may no longer feed the PC (its "mic" toggle went off).
    virtual void phone_mic_stopped(const protocol::DeviceId& peer) { (void)peer; }
    /// Blocking: the phone's camera may no longer feed the PC (its "webcam" toggle went off).
    virtual void webcam_stopped(const protocol::DeviceId& peer) { (void)peer; }
    /// Blocking: whether the phone may keep viewing this PC's screen; false ends its viewing.
    virtual void pc_screen_allowed(const protocol::DeviceId& peer, bool allowed) { (void)peer, (void)allowed; }

    /// Blocking: puts a phone's text on the PC clipboard, with its HTML and RTF forms when given.
    [[nodiscard]] virtual std::expected<void, std::string> write_clipboard_text(std::string text,
                                                                              std::optional<std::string> html,
                                                                              std::optional<std::string> rtf) {
        (void)text, (void)html, (void)rtf;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// Blocking: puts a picture (PNG or JPEG bytes) on the PC clipboard.
    [[nodiscard]] virtual std::expected<void, std::string> write_clipboard_image(std::string_view mime,
                                                                               std::span<const std::uint8_t> bytes) {
        (void)mime, (void)bytes;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// Blocking: dismisses a PC notification shown on the phone.
    [[nodiscard]] virtual std::expected<void, NotificationActionFailure> dismiss_notification(std::string key) {
        (void)key;
        return std::unexpected(NotificationActionFailure{NotificationActionFailure::Kind::NotAvailable, {}});
    }
    /// Blocking: runs an action of a PC notification, with the typed reply of a reply action.
    [[nodiscard]] virtual std::expected<void, NotificationActionFailure> notification_action(
        std::string key, std::string action, std::optional<std::string> reply) {
        (void)key, (void)action, (void)reply;
        return std::unexpected(NotificationActionFailure{NotificationActionFailure::Kind::NotAvailable, {}});
    }

    /// Blocking: streams this device's camera to the phone.
    [[nodiscard]] virtual std::expected<void, std::string> start_webcam(const protocol::DeviceId& peer,
                                                                      protocol::WebcamStart options) {
        (void)peer, (void)options;
        return std::unexpected("this device doesn't stream a camera");
    }
    virtual void stop_webcam(const protocol::DeviceId& peer) { (void)peer; }
    virtual void request_webcam_keyframe(const protocol::DeviceId& peer) { (void)peer; }
    /// Blocking: streams this device's microphone to the phone.
    [[nodiscard]] virtual std::expected<void, std::string> start_mic(const protocol::DeviceId& peer) {
        (void)peer;
        return std::unexpected("this device doesn't stream its microphone");
    }
    virtual void stop_mic(const protocol::DeviceId& peer) { (void)peer; }

    /// Takes a photo or scan for the phone. Called on the session's executor: it must only start the capture.
    [[nodiscard]] virtual std::expected<void, std::string> start_camera_capture(const protocol::DeviceId& peer,
                                                                              std::string request_id,
                                                                              protocol::CaptureMode mode) {
        (void)peer, (void)request_id, (void)mode;
        return std::unexpected("camera capture not supported on this device");
    }
    /// The phone will not deliver a capture this device asked for. Called on the session's executor.
    virtual void cancel_camera_capture(const protocol::DeviceId& peer, std::string request_id) {
        (void)peer, (void)request_id;
    }

    /// Blocking: applies one remote-input event (pointer, keys, text, slides, laser) to the PC.
    [[nodiscard]] virtual std::expected<void, std::string> remote_input(const protocol::DeviceId& peer,
                                                                      protocol::RemoteInput event) {
        (void)peer, (void)event;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// The phone may no longer drive the PC (its "remote_input" toggle went off): what it holds pressed goes up.
    virtual void remote_input_stopped(const protocol::DeviceId& peer) { (void)peer; }

    /// Blocking: shares this device's screen with the phone, as its "mirror.start" asked (checked, allowed).
    [[nodiscard]] virtual std::expected<void, std::string> start_mirror(const protocol::DeviceId& peer,
                                                                      protocol::MirrorStart options) {
        (void)peer, (void)options;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// The phone stopped viewing a session of this device's screen.
    virtual void stop_mirror(const protocol::DeviceId& peer, std::uint32_t session) { (void)peer, (void)session; }
    /// One checked input event from the phone that views this device's screen; must return quickly.
    virtual void mirror_input(const protocol::DeviceId& peer, std::uint32_t session, protocol::MirrorInput input) {
        (void)peer, (void)session, (void)input;
    }
    /// The viewing phone lost a picture: the next one it gets should be a key frame.
    virtual void request_key_frame(const protocol::DeviceId& peer, std::uint32_t session) {
        (void)peer, (void)session;
    }
    /// Quick: the viewer's window of an app `session` of this device is now `width` x `height` pixels.
    virtual void resize_mirror(const protocol::DeviceId& peer, std::uint32_t session, std::uint32_t width,
                               std::uint32_t height) {
        (void)peer, (void)session, (void)width, (void)height;
    }
    /// Quick: the viewer wants this device's sound played along (or not).
    virtual void set_mirror_sound(const protocol::DeviceId& peer, bool on) { (void)peer, (void)on; }
    /// Quick: the viewer wants this device kept awake, or its own screen dark, while it is viewed.
    virtual void set_mirror_power(const protocol::DeviceId& peer, bool stay_awake, bool screen_off) {
        (void)peer, (void)stay_awake, (void)screen_off;
    }
    /// A phone not allowed to view this device's screen asked to: the user is asked; quick.
    virtual void pc_screen_requested(const protocol::DeviceId& peer, protocol::MirrorStart options) {
        (void)peer, (void)options;
    }

    /// Blocking, on a device with telephony: acts on its current call (`action` is the checked action word,
    /// `digit` the keypad key of a tone).
    [[nodiscard]] virtual std::expected<void, std::string> call_action(const std::string& call_id,
                                                                      std::string_view action, char digit) {
        (void)call_id, (void)action, (void)digit;
        return std::unexpected("this device doesn't take calls");
    }
    /// Blocking, on a device with telephony: at most `limit` calls of its log, newest first; with `before`, only
    /// calls dated before it.
    [[nodiscard]] virtual std::expected<std::vector<CallLogEntry>, std::string> call_log(
        std::optional<std::int64_t> before, std::uint32_t limit) {
        (void)before, (void)limit;
        return std::unexpected("this device has no call history");
    }
    /// Blocking: places a call, with the SIM when one is given.
    [[nodiscard]] virtual std::expected<void, std::string> dial(const std::string& number,
                                                               const std::optional<std::string>& sim) {
        (void)number, (void)sim;
        return std::unexpected("this device doesn't place calls");
    }
    /// Blocking: the SIMs this device dials with.
    [[nodiscard]] virtual std::expected<protocol::SimList, std::string> sim_list() { return protocol::SimList{}; }

    /// The sink of the phone's screen (session 0) or app window for one mirror stream; none refuses the stream.
    [[nodiscard]] virtual std::shared_ptr<MirrorSink> mirror_sink(const protocol::DeviceId& peer,
                                                                  std::uint32_t session) {
        (void)peer, (void)session;
        return nullptr;
    }
    /// The virtual camera's sink for one webcam stream of the phone; none refuses the stream.
    [[nodiscard]] virtual std::shared_ptr<WebcamSink> open_webcam_sink(const protocol::DeviceId& peer) {
        (void)peer;
        return nullptr;
    }
    /// The player of the phone's microphone for one stream; none refuses the stream.
    [[nodiscard]] virtual std::shared_ptr<MicSink> open_mic_sink(const protocol::DeviceId& peer) {
        (void)peer;
        return nullptr;
    }
    /// Blocking: opens a file of the folders this PC shares with phones, by its checked storage path. An
    /// implementation resolves the path with `storage::resolve_shared_path` so links cannot lead out of them.
    [[nodiscard]] virtual std::expected<StorageFile, StorageError> open_storage_file(std::string_view path) {
        (void)path;
        return std::unexpected(StorageError{StorageError::Kind::Unavailable, std::string(pc_action_not_supported)});
    }

    /// Blocking: sets one of this device's own quick toggles.
    [[nodiscard]] virtual std::expected<void, std::string> set_phone_toggle(std::string id,
                                                                          protocol::PhoneToggleValue value) {
        (void)id, (void)value;
        return std::unexpected("this device has no phone toggles");
    }
};

}  // namespace vellumtide::core::session
