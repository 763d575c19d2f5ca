#pragma once
// Writers of the message bodies this device sends: one CBOR map per record with its fields in
// declaration order, absent optional fields left out (never null). The readers in decode.hpp
// read them back.

#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <cstdint>
#include <vector>

namespace vellumtide::protocol::messages {

using Encoded = std::vector<std::uint8_t>;

[[nodiscard]] Encoded encode_body(const FilesOffer& offer);
[[nodiscard]] Encoded encode_body(const StorageRenameRequest& request);
[[nodiscard]] Encoded encode_body(const ClipImageHeader& header);
[[nodiscard]] Encoded encode_body(const TaskNotify& notice);
[[nodiscard]] Encoded encode_body(const PcAudioState& state);
[[nodiscard]] Encoded encode_body(const StorageWriteOffer& offer);
[[nodiscard]] Encoded encode_body(const DialRequest& request);
[[nodiscard]] Encoded encode_body(const SimList& list);
[[nodiscard]] Encoded encode_body(const PhotoRequest& request);
[[nodiscard]] Encoded encode_body(const UpdateHint& hint);
[[nodiscard]] Encoded encode_body(const MediaSession& session);
[[nodiscard]] Encoded encode_body(const MediaWatchRequest& request);
[[nodiscard]] Encoded encode_body(const SmsSend& send);
[[nodiscard]] Encoded encode_body(const PcWakeInfo& info);
[[nodiscard]] Encoded encode_body(const PhoneToggles& toggles);
[[nodiscard]] Encoded encode_body(const WebcamStart& start);
[[nodiscard]] Encoded encode_body(const MirrorStart& start);
[[nodiscard]] Encoded encode_body(const ElevatedUsbRequest& request);
/// The bare value: a bool, an unsigned integer or a text.
[[nodiscard]] Encoded encode_body(const PhoneToggleValue& value);

} // namespace vellumtide::protocol::messages
