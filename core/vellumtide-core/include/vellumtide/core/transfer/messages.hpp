#pragma once
// The file-transfer messages: the offer, the answer with the receiver's resume offsets, the two control
// messages, the stream codes both sides end a files stream with, and how a sender reads a refusal.

#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::transfer {

using protocol::FilesOffer;
using OfferFile = protocol::OfferedFile;

/// The stream header of a files stream.
inline constexpr std::string_view stream_svc = "files";
inline constexpr std::string_view stream_op = "send";
inline constexpr std::uint64_t stream_version = 1;

inline constexpr std::string_view type_stream = "stream";
inline constexpr std::string_view type_offer = "files.offer";
inline constexpr std::string_view type_accept = "files.accept";
inline constexpr std::string_view type_done = "files.done";
inline constexpr std::string_view type_cancel = "files.cancel";
inline constexpr std::string_view type_resume = "files.resume";

/// Application codes of a reset (writer aborts) or stop (reader refuses) on a files stream. Wire values:
/// never renumber.
enum class StreamCode : std::uint64_t {
    Refused = 6,      // understood, never sent by this system
    StorageFull = 7,  // the receiver's disk is full
    WriteFailed = 8,  // the receiver could not write the data
    Interrupted = 9,  // understood, never sent by this system
    Cancelled = 10,   // a user cancelled
    Paused = 11,      // a user paused
};

[[nodiscard]] constexpr std::uint64_t code_of(StreamCode code) { return static_cast<std::uint64_t>(code); }

/// A body that does not decode. One failure whatever went wrong; the text is for logs only.
struct DecodeError {
    std::string text;
    bool operator==(const DecodeError&) const = default;
};

/// The "stream" header message {svc "files", op "send", v 1}.
[[nodiscard]] protocol::Message stream_header_message();
/// The "files.offer" message. Keys in fixed order; `recording`, `markers`, `open_on_arrival`, `folder` and
/// `blake3` are left out when false, empty or absent.
[[nodiscard]] protocol::Message offer_message(const FilesOffer& offer);
/// The offer of a decoded second frame: none when the frame did not decode, is not a "files.offer" (an
/// "error" included) or its body does not decode. Validity is checked apart (`is_valid_offer`).
[[nodiscard]] std::optional<FilesOffer> decode_offer(const std::expected<protocol::Message, protocol::ProtocolError>& frame);
/// The "files.offer" body rules on their own; a missing body reads as an empty map.
[[nodiscard]] std::expected<FilesOffer, DecodeError> decode_offer_body(std::optional<std::span<const std::uint8_t>> body);
/// The receiver's checks of an offer: id form, file counts, names, folders, digests, markers.
[[nodiscard]] bool is_valid_offer(const FilesOffer& offer);

/// "files.accept" with the resume offsets in offer order.
[[nodiscard]] protocol::Message accept_message(std::span<const std::uint64_t> have);
/// The `have` list of a message already known to be "files.accept".
[[nodiscard]] std::expected<std::vector<std::uint64_t>, DecodeError> decode_accept(const protocol::Message& message);

/// "files.cancel" or "files.resume" with body {id}.
[[nodiscard]] protocol::Message control_message(std::string_view type, std::string_view id);
/// The id of a "files.cancel" or "files.resume" body; the id's form is the caller's check.
[[nodiscard]] std::expected<std::string, DecodeError> decode_transfer_ref(std::optional<std::span<const std::uint8_t>> body);

/// The failure an answer other than "files.accept" or "files.done" stands for.
[[nodiscard]] FailReason failure_from_answer(const protocol::Message& answer);

}  // namespace vellumtide::core::transfer
