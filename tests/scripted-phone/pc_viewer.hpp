#pragma once
// The phone viewing the PC's screen: takes the PC's "mirror"/"video" stream, checks that a format comes first
// and that the first picture after it is a key frame carrying its parameter sets, decodes the pictures with
// libavcodec and keeps the newest one for `pcview-colour`. It writes one acknowledgement byte back for every
// packet it read (a PC that paces the stream counts them; one that does not drops them).
//
// Events: `pcview-format CODEC W H`, `pcview-first key|delta params|noparams` (the first picture after each
// format), `pcview-decoded N W H` (the first decoded picture and every 30th after it), `pcview-end PICTURES`
// (the stream ended), `pcview-error WHY`. Command `pcview-colour FX FY` reports `pcview-colour R G B`, the mean
// colour of a 5 x 5 block of the newest picture at the fractions FX, FY of its width and height. Command
// `pcview-acks hold` keeps the acknowledgements back (a viewer that falls behind), `pcview-acks go` pays what is
// owed and goes on; each reports `pcview-acks hold|go`.

#include "files.hpp"

#include "vellumtide/core/transfer/stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::scripted_phone {

/// Reads the stream to its end.
[[nodiscard]] boost::asio::awaitable<void> view_pc_screen(std::unique_ptr<core::transfer::FileStream> stream,
                                                          Emit emit);

/// Runs `pcview-colour` and `pcview-acks`; nothing for any other verb.
[[nodiscard]] std::optional<std::expected<void, std::string>> pc_view_command(std::string_view verb,
                                                                             std::string_view rest, const Emit& emit);

}  // namespace vellumtide::scripted_phone
