#pragma once
// The desktop's UI check opens the interface on a data folder holding one made-up paired phone, so the pages
// that show a phone can be looked at without a real one. Also the wall-clock seconds the node stamps records with.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace vellumtide::core::node {

/// Whole seconds since 1970-01-01 UTC by the system clock; 0 when the clock is before 1970.
[[nodiscard]] std::uint64_t unix_now_secs();

namespace ui_check {

/// What the desktop prints before the error when the pretend phone cannot be added.
inline constexpr std::string_view add_failure_prefix = "vellumtide: --ui-check: can't add the pretend phone: ";

/// The pretend phone's identity: a valid public key whose private key was thrown away, so no device can
/// ever connect as it. The same in every data folder.
[[nodiscard]] protocol::DeviceId pretend_phone_id();
/// "UI check phone", a phone on "android" "16", model "Pixel".
[[nodiscard]] protocol::DeviceInfo pretend_phone_info();
/// Stores the pretend phone as paired in the data folder's database (inserted or refreshed); its id, or the
/// store's error of opening or writing.
[[nodiscard]] std::expected<protocol::DeviceId, RequestError> add_pretend_phone(const std::filesystem::path& data_dir);

}  // namespace ui_check
}  // namespace vellumtide::core::node
