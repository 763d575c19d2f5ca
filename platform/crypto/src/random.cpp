/*
 * Fills a buffer from OpenSSL's random generator, and stops with an error at the first refusal.
 */
#include "vellumtide/crypto/random.hpp"

#include <limits>

#include <openssl/rand.h>

#include "openssl_error.hpp"

namespace vellumtide::platform::crypto {

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
    // The library takes an int length; fill large buffers in steps.
    constexpr std::size_t step = std::numeric_limits<int>::max();
    while (!out.empty()) {
        // A 3 GiB buffer takes two calls, of 2147483647 and 1073741825 bytes. If the second fails,
        // the first part stays written.
        const std::size_t n = out.size() < step ? out.size() : step;
        if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
            return std::unexpected(detail::openssl_failure(CryptoError::Kind::RandomUnavailable, "random bytes"));
        out = out.subspan(n);
    }
    return {};
}

}  // namespace vellumtide::platform::crypto
