#pragma once
// The code of an error reply: nine known codes, or any other text kept exactly as received.

#include <ostream>
#include <string>
#include <string_view>

namespace vellumtide::protocol {

class ErrorCode {
public:
    // Wire texts are the names in upper case; declaration order is fixed.
    enum class Kind {
        Unsupported,    // "UNSUPPORTED": this device does not offer what was asked for
        Unpaired,       // "UNPAIRED": the asking device is not paired with this one
        VersionTooOld,  // "VERSION_TOO_OLD": the asking device's app is too old
        FrameTooLarge,  // "FRAME_TOO_LARGE": what was sent is too large
        BadMessage,     // "BAD_MESSAGE": the body is missing, does not decode or fails its checks
        Denied,         // "DENIED": a toggle is off, the user refused, a check failed, a rate limit hit
        Busy,           // "BUSY": too many requests at once
        Internal,       // "INTERNAL": valid request, carrying it out failed
        NotFound,       // "NOT_FOUND": the item named does not exist (any more)
        Other,          // any other text, held as received (the empty text included)
    };

    /// One of the nine known codes; `Kind::Other` gives the empty free-text code.
    explicit ErrorCode(Kind kind);

    /// Exact, case-sensitive match of a known name, else a free-text code holding a copy of `text`.
    [[nodiscard]] static ErrorCode parse(std::string_view text);

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The wire text: the name of a known code, or the held text.
    [[nodiscard]] std::string_view text() const;

    bool operator==(const ErrorCode&) const = default;

private:
    ErrorCode(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    std::string m_text;  // only for Kind::Other
};

std::ostream& operator<<(std::ostream& os, const ErrorCode& code);

}  // namespace vellumtide::protocol
