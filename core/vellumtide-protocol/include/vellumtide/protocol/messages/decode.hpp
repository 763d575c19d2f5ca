#pragma once
// Readers of the message bodies whose checks live in this module. Each reads one CBOR map: keys in
// any order, unknown keys skipped with their values, a repeated key fails ("duplicate field"), a
// missing required key fails ("missing field"), an integer that does not fit its field fails, and
// null stands for an absent optional field. A decoded body still has to pass its check.

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <cstdint>
#include <expected>
#include <span>

namespace vellumtide::protocol::messages {

template <typename T>
using Decoded = std::expected<T, cbor::Error>;
using Body = std::span<const std::uint8_t>;

/// A text giving one of the four known levels, else `Unknown`; a value that is not text fails.
[[nodiscard]] Decoded<PowerLevel> decode_power_level(cbor::Reader& r);
/// A bool, an unsigned 8-bit number or a text; anything else fails with
/// "value fits no form of PhoneToggleValue".
[[nodiscard]] Decoded<PhoneToggleValue> decode_toggle_value(cbor::Reader& r);

/// A description; a `kind` text other than the four known ones gives `Unknown`.
[[nodiscard]] Decoded<DeviceInfo> decode_device_info(cbor::Reader& r);
[[nodiscard]] Decoded<DeviceInfo> decode_device_info(Body body);
/// One notification; `live` and `conversation` read version 1 when `v` is absent.
[[nodiscard]] Decoded<Notification> decode_notification(cbor::Reader& r);
[[nodiscard]] Decoded<Notification> decode_notification(Body body);

[[nodiscard]] Decoded<FilesOffer> decode_files_offer(Body body);
[[nodiscard]] Decoded<StorageRenameRequest> decode_storage_rename(Body body);
[[nodiscard]] Decoded<ClipImageHeader> decode_clip_image_header(Body body);
[[nodiscard]] Decoded<TaskNotify> decode_task_notify(Body body);
[[nodiscard]] Decoded<PcAudioState> decode_pc_audio_state(Body body);
[[nodiscard]] Decoded<StorageWriteOffer> decode_storage_write_offer(Body body);
[[nodiscard]] Decoded<DialRequest> decode_dial_request(Body body);
[[nodiscard]] Decoded<SimList> decode_sim_list(Body body);
[[nodiscard]] Decoded<PhotoRequest> decode_photo_request(Body body);
[[nodiscard]] Decoded<UpdateHint> decode_update_hint(Body body);
[[nodiscard]] Decoded<MediaSession> decode_media_session(Body body);
[[nodiscard]] Decoded<MediaWatchRequest> decode_media_watch(Body body);
[[nodiscard]] Decoded<PhoneStatus> decode_phone_status(Body body);
[[nodiscard]] Decoded<CallState> decode_call_state(Body body);
[[nodiscard]] Decoded<SmsSend> decode_sms_send(Body body);
[[nodiscard]] Decoded<PcWakeInfo> decode_wake_info(Body body);
/// Tagged by "type"; a number field takes an integer or a float; `mods` absent is empty, laser
/// `x`/`y` absent are 0.
[[nodiscard]] Decoded<RemoteInput> decode_remote_input(Body body);
[[nodiscard]] Decoded<MirrorInput> decode_mirror_input(Body body);
/// Every field but `flashlight` is required.
[[nodiscard]] Decoded<PhoneToggles> decode_phone_toggles(Body body);
/// `camera` "back" when absent; the other fields are required.
[[nodiscard]] Decoded<WebcamStart> decode_webcam_start(Body body);
[[nodiscard]] Decoded<MirrorStart> decode_mirror_start(Body body);
[[nodiscard]] Decoded<ElevatedUsbRequest> decode_elevated_usb(Body body);

} // namespace vellumtide::protocol::messages
