/*
 * Compares byte strings in time independent of their contents, and erases buffers with a call the
 * compiler will not drop.
 */
#include "vellumtide/crypto/compare.hpp"

#include <openssl/crypto.h>

namespace vellumtide::platform::crypto {

bool constant_time_equal(ByteView a, ByteView b) {
    // Lengths are not hidden: a mismatch returns at once.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void secure_wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace vellumtide::platform::crypto
