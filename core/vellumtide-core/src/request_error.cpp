#include "vellumtide/core/request_error.hpp"

namespace vellumtide::core {

std::string_view to_string(Side side) { return side == Side::Local ? "Local" : "Remote"; }

RequestError RequestError::invalid_link(protocol::PairingLinkError link_error) {
    RequestError e(Kind::InvalidLink, link_error.message());
    e.m_link_error = std::move(link_error);
    return e;
}

std::string RequestError::message() const {
    switch (m_kind) {
    case Kind::NotPaired: return "device is not paired";
    case Kind::Offline: return "device is offline";
    case Kind::Denied: return "the operation was denied";
    case Kind::Declined: return "declined on this device";
    case Kind::TimedOut: return "the operation timed out";
    case Kind::VersionTooOld: return "the " + std::string(to_string(m_side)) + " app is too old for this connection";
    case Kind::Unsupported: return "not supported by the other device";
    case Kind::Gone: return "it no longer exists";
    case Kind::TooLarge: return "too large to send";
    case Kind::Other: return m_detail;
    case Kind::NoPairing: return "no pairing in progress";
    case Kind::InvalidLink: return "invalid pairing link: " + m_detail;
    case Kind::Protocol: return "protocol error: " + m_detail;
    case Kind::Network: return "network error: " + m_detail;
    case Kind::Storage: return "storage error: " + m_detail;
    case Kind::Io: return "i/o error: " + m_detail;
    case Kind::Internal: return "internal error: " + m_detail;
    }
    return "internal error: unknown error kind";
}

std::ostream& operator<<(std::ostream& os, const RequestError& error) { return os << error.message(); }

}  // namespace vellumtide::core
