#pragma once
// Turns the library's thread-local error queue into the module's error, emptying the queue.

#include <string_view>

#include "vellumtide/crypto/error.hpp"

namespace vellumtide::platform::crypto::detail {

/// A `Backend` error naming `what` failed, followed by the library's own reason if it left one.
[[nodiscard]] CryptoError openssl_failure(std::string_view what);
/// The same with a chosen kind.
[[nodiscard]] CryptoError openssl_failure(CryptoError::Kind kind, std::string_view what);

}  // namespace vellumtide::platform::crypto::detail
