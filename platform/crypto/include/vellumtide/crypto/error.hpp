#pragma once
// The crypto module's one error type: what went wrong, and a readable text that never holds secret bytes.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::platform::crypto {

/// A read-only view of bytes, the input type of every primitive here.
using ByteView = std::span<const std::uint8_t>;

/// The bytes of a text, for hashing or MACing labels and file names.
[[nodiscard]] inline ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class CryptoError {
public:
    enum class Kind {
        InvalidInput,       // an argument the primitive refuses (wrong length, a point that is not a public key)
        BadSignature,       // the signature does not match the message and public key
        RandomUnavailable,  // the secure random source could not give bytes
        Backend,            // the underlying library failed (out of memory, algorithm missing); carries its text
    };

    CryptoError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// What failed, for logs; never contains key or message bytes.
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    /// The display text: the kind's fixed words, then the detail.
    [[nodiscard]] std::string message() const;

    bool operator==(const CryptoError&) const = default;

private:
    Kind m_kind;
    std::string m_detail;
};

[[nodiscard]] std::string_view to_string(CryptoError::Kind kind);
std::ostream& operator<<(std::ostream& os, const CryptoError& error);

}  // namespace vellumtide::platform::crypto
