#pragma once
// Holding back transfers from the PC: after `hold-files BYTES` the phone stops reading a transfer's file data
// once BYTES of it arrived ("files-held ID"), until `release-files`. A test can so act on a transfer that is
// certainly still running (cancel it on the PC, say) and then see how it ends on the phone.

#include "files.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::scripted_phone {

/// Runs `hold-files BYTES` or `release-files`; nothing for any other verb.
[[nodiscard]] std::optional<std::expected<void, std::string>> hold_command(std::string_view verb,
                                                                          std::string_view rest);

/// Returns once a transfer that has read `received` bytes of file data may read on: at once without a hold or
/// below its bytes, else after `release-files`. The first wait of a transfer is reported once ("files-held ID").
[[nodiscard]] boost::asio::awaitable<void> hold_point(std::uint64_t received, std::string id, Emit emit,
                                                      bool& reported);

}  // namespace vellumtide::scripted_phone
