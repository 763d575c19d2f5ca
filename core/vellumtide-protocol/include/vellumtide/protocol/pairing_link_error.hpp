#pragma once
// Why a pairing link could not be read.

#include <ostream>
#include <string>

namespace vellumtide::protocol {

class PairingLinkError {
public:
    // Declaration order is fixed.
    enum class Kind {
        NotALink,            // not a "vellumtide://pair" link at all
        UnsupportedVersion,  // a link format version this program does not read; carries it
        Missing,             // a required part is absent; carries its name
        Invalid,             // a part does not decode; carries its name
    };

    [[nodiscard]] static PairingLinkError not_a_link() { return PairingLinkError(Kind::NotALink, {}); }
    [[nodiscard]] static PairingLinkError unsupported_version(std::string version) {
        return PairingLinkError(Kind::UnsupportedVersion, std::move(version));
    }
    [[nodiscard]] static PairingLinkError missing(std::string part) { return PairingLinkError(Kind::Missing, std::move(part)); }
    [[nodiscard]] static PairingLinkError invalid(std::string part) { return PairingLinkError(Kind::Invalid, std::move(part)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The version found, or the name of the missing or invalid part; empty for `NotALink`.
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    /// The display text, e.g. "pairing link is missing id".
    [[nodiscard]] std::string message() const;

    bool operator==(const PairingLinkError&) const = default;

private:
    PairingLinkError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

std::ostream& operator<<(std::ostream& os, const PairingLinkError& error);

}  // namespace vellumtide::protocol
