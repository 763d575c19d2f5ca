#pragma once
// The public key an endpoint made from a secret key will have, known without making the endpoint.

#include "vellumtide/p2p/types.hpp"

#include <optional>

namespace vellumtide::platform::p2p {

/// None when the seed is not a usable Ed25519 seed.
[[nodiscard]] std::optional<PublicKey> public_key_of(const SecretKey& secret);

}  // namespace vellumtide::platform::p2p
