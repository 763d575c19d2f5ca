#pragma once
// The phone's own storage, served to the PC from a folder the test makes: after `storage DIR` the phone answers
// the PC's "storage.list", "storage.mkdir", "storage.rename" and "storage.delete" from DIR (its top level is one
// folder, "Internal"), and serves the PC's read and write streams. Its listings hold every name DIR holds, as a
// phone's do, those the PC does not show included (links left out). `storage-endless on` answers every listing
// below the top level with pages of 250-byte folder names that never end ("d0xxx…", "d1xxx…", … as the offset goes), as a hostile
// phone; `off` ends that. `storage-cut BYTES` makes the phone drop
// the connection once BYTES of one read were sent, as a phone that goes away mid-read (0: never).
// `storage-stall on` stops the PC's storage read and write streams where they are ("storage-stalled read|write
// PATH" once each), the session kept alive, until `storage-stall off` (`answer storage.list none` leaves listings
// unanswered).

#include "files.hpp"

#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::scripted_phone {

/// Runs `storage DIR`, `storage-cut BYTES`, `storage-stall on|off` or `storage-endless on|off`; nothing for any
/// other verb.
[[nodiscard]] std::optional<std::expected<void, std::string>> storage_command(std::string_view verb,
                                                                             std::string_view rest);

/// The answer to a storage request of the PC while a folder is served; none for other messages or without one.
[[nodiscard]] std::optional<protocol::Message> storage_answer(const protocol::Message& request);

/// Serves one "storage" stream of the PC after its header; `cut` drops the connection.
[[nodiscard]] boost::asio::awaitable<void> serve_storage_stream(core::transfer::FileStream& stream, std::string op,
                                                                Emit emit, std::function<void()> cut);

}  // namespace vellumtide::scripted_phone
