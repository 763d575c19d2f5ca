#pragma once
// The core's error for everything that involves a peer or the store: a kind with a fixed display text.

#include "vellumtide/protocol/pairing_link_error.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vellumtide::core {

/// Which end of a connection runs the app that is too old.
enum class Side { Local, Remote };

class RequestError {
public:
    // Declaration order is part of the contract: it is the order the desktop lists kinds in.
    enum class Kind {
        NotPaired,      // the device is not paired with this one
        Offline,        // no live session, or it ended mid-request
        Denied,         // the peer refused (toggle off, user refused, rate limit)
        Declined,       // the user on this device declined
        TimedOut,       // no answer in time
        VersionTooOld,  // one side's app is too old; carries the side
        Unsupported,    // the peer does not offer the feature
        Gone,           // the item named does not exist any more
        TooLarge,       // too large to send
        Other,          // free text shown unchanged
        NoPairing,      // no pairing in progress
        InvalidLink,    // the pairing link does not parse; carries the link error
        Protocol,       // the peer broke the protocol or answered with another error
        Network,        // the transport failed
        Storage,        // SQLite failed; carries SQLite's text
        Io,             // a file operation failed; carries the system's text
        Internal,       // our own failure
    };

    [[nodiscard]] static RequestError not_paired() { return RequestError(Kind::NotPaired); }
    [[nodiscard]] static RequestError offline() { return RequestError(Kind::Offline); }
    [[nodiscard]] static RequestError denied() { return RequestError(Kind::Denied); }
    [[nodiscard]] static RequestError declined() { return RequestError(Kind::Declined); }
    [[nodiscard]] static RequestError timed_out() { return RequestError(Kind::TimedOut); }
    [[nodiscard]] static RequestError version_too_old(Side side) { return RequestError(Kind::VersionTooOld, side); }
    [[nodiscard]] static RequestError unsupported() { return RequestError(Kind::Unsupported); }
    [[nodiscard]] static RequestError gone() { return RequestError(Kind::Gone); }
    [[nodiscard]] static RequestError too_large() { return RequestError(Kind::TooLarge); }
    [[nodiscard]] static RequestError no_pairing() { return RequestError(Kind::NoPairing); }
    [[nodiscard]] static RequestError other(std::string text) { return RequestError(Kind::Other, std::move(text)); }
    [[nodiscard]] static RequestError invalid_link(protocol::PairingLinkError link_error);
    [[nodiscard]] static RequestError protocol(std::string text) { return RequestError(Kind::Protocol, std::move(text)); }
    [[nodiscard]] static RequestError network(std::string text) { return RequestError(Kind::Network, std::move(text)); }
    [[nodiscard]] static RequestError storage(std::string text) { return RequestError(Kind::Storage, std::move(text)); }
    [[nodiscard]] static RequestError io(std::string text) { return RequestError(Kind::Io, std::move(text)); }
    [[nodiscard]] static RequestError internal(std::string text) { return RequestError(Kind::Internal, std::move(text)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The side of a `VersionTooOld`; `Local` for every other kind.
    [[nodiscard]] Side side() const { return m_side; }
    /// The carried text (empty for kinds that carry none); for `InvalidLink` the link error's text.
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    /// The pairing-link error of an `InvalidLink`.
    [[nodiscard]] const std::optional<protocol::PairingLinkError>& link_error() const { return m_link_error; }
    /// The display text people and logs see.
    [[nodiscard]] std::string message() const;

    bool operator==(const RequestError&) const = default;

private:
    explicit RequestError(Kind kind) : m_kind(kind) {}
    RequestError(Kind kind, Side side) : m_kind(kind), m_side(side) {}
    RequestError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    Side m_side = Side::Local;
    std::string m_detail;
    std::optional<protocol::PairingLinkError> m_link_error;
};

[[nodiscard]] std::string_view to_string(Side side);
std::ostream& operator<<(std::ostream& os, const RequestError& error);

}  // namespace vellumtide::core
