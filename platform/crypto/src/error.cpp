/*
 * Turns failures into one error value that carries a kind and a readable detail. OpenSSL callers
 * go through `openssl_failure`, which takes the library's queued reason, appends it to the
 * caller's description and leaves the thread's queue empty.
 */
#include "vellumtide/crypto/error.hpp"

#include <openssl/err.h>

#include "openssl_error.hpp"

namespace vellumtide::platform::crypto {

std::string_view to_string(CryptoError::Kind kind) {
    switch (kind) {
    case CryptoError::Kind::InvalidInput: return "invalid input";
    case CryptoError::Kind::BadSignature: return "bad signature";
    case CryptoError::Kind::RandomUnavailable: return "secure random source unavailable";
    case CryptoError::Kind::Backend: return "crypto library failure";
    }
    // Reached when the value matches no enumerator, for example after a cast from an integer.
    return "unknown crypto error";
}

std::string CryptoError::message() const {
    std::string text(to_string(m_kind));
    // Without a detail the text is the kind alone, with no trailing colon.
    if (!m_detail.empty()) {
        text += ": ";
        text += m_detail;
    }
    return text;
}

std::ostream& operator<<(std::ostream& os, const CryptoError& error) { return os << error.message(); }

namespace detail {

CryptoError openssl_failure(CryptoError::Kind kind, std::string_view what) {
    std::string text(what);
    // The oldest entry is the root cause; later ones are the call chain's wrapping.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256];
        // Writes at most 256 bytes including the terminator, cutting longer text.
        ERR_error_string_n(code, reason, sizeof reason);
        text += " (";
        text += reason;
        text += ")";
    }
    // Drops the remaining entries so that a later failure on this thread does not report this
    // one's reason.
    ERR_clear_error();
    return CryptoError(kind, std::move(text));
}

CryptoError openssl_failure(std::string_view what) { return openssl_failure(CryptoError::Kind::Backend, what); }

}  // namespace detail
}  // namespace vellumtide::platform::crypto
