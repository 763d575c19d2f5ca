#pragma once
// Small node helpers: the power action a phone asks for and the folder for received files. Remote input's gate
// lives with remote input (remote/gate.hpp).

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellumtide::core::node {

/// What a PC-action request asks the PC to do.
enum class PowerAction { Lock, Sleep };
/// "lock" or "sleep", exactly; none for any other word.
[[nodiscard]] std::optional<PowerAction> power_action_from_word(std::string_view word);

/// The folder "incoming" inside the data folder, where received files go.
[[nodiscard]] std::filesystem::path incoming_dir(const std::filesystem::path& data_dir);

}  // namespace vellumtide::core::node
