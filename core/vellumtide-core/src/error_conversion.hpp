#pragma once
// Turns a failed exchange with a peer (error reply, broken stream, I/O failure) into the core's
// `RequestError`, the error node operations return to the desktop.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

namespace vellumtide::core::error {

/// Peer codes map to their kinds (UNSUPPORTED, UNPAIRED, VERSION_TOO_OLD as `Local`, DENIED and
/// BUSY, NOT_FOUND); other codes become `Protocol` "CODE: message". `StreamClosed` is `Offline`,
/// `Io` is `Network`, the remaining kinds `Protocol` with their display text.
[[nodiscard]] RequestError from_protocol_error(protocol::ProtocolError error);

}  // namespace vellumtide::core::error
