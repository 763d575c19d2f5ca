#include "vellumtide/protocol/pairing_link_error.hpp"

namespace vellumtide::protocol {

std::string PairingLinkError::message() const {
    switch (m_kind) {
    case Kind::NotALink: return "not a Vellumtide pairing link";
    case Kind::UnsupportedVersion:
        return "pairing link version " + m_detail + " is not supported; please update Vellumtide";
    case Kind::Missing: return "pairing link is missing " + m_detail;
    case Kind::Invalid: return "pairing link has an invalid " + m_detail;
    }
    return "invalid pairing link";
}

std::ostream& operator<<(std::ostream& os, const PairingLinkError& error) { return os << error.message(); }

}  // namespace vellumtide::protocol
