#pragma once
// The addressing module's one error type: records, DNS exchanges, publishing and resolving.

#include <cstdint>
#include <string>

namespace vellumtide::platform::addressing {

struct Error {
    enum class Kind : std::uint8_t {
        Malformed,     ///< record text or a DNS answer that does not follow its format
        TooLarge,      ///< a record over its size or list limits
        BadSignature,  ///< the record's signature does not check under its key
        WrongKey,      ///< the record is signed by another key than the one looked up
        Expired,       ///< the record's expiry has passed
        Stale,         ///< the record's sequence is not above the one already held
        Settings,      ///< a setting is missing or unusable (server address, TSIG secret, URL)
        Network,       ///< the server could not be reached or the connection broke
        TimedOut,      ///< no answer within the time limit
        Refused,       ///< the server answered with an error code (TSIG failures included)
        BadResponse,   ///< the answer does not belong to the question, or its signature does not check
    };
    Kind kind = Kind::Malformed;
    /// Readable text; never holds a secret.
    std::string text;
    bool operator==(const Error&) const = default;
};

}  // namespace vellumtide::platform::addressing
