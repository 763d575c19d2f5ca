/*
 * Sorts a failed exchange in two nested switches: a peer's error reply by its code, all else by
 * the failure's kind. Codes that break out of the inner switch become code and message text; kinds
 * that break out of the outer one reach the last return.
 */
#include "error_conversion.hpp"

namespace vellumtide::core::error {

RequestError from_protocol_error(protocol::ProtocolError error) {
    using PK = protocol::ProtocolError::Kind;
    using Code = protocol::ErrorCode::Kind;
    switch (error.kind()) {
    case PK::PeerError: {
        const protocol::ErrorCode& code = *error.code();
        switch (code.kind()) {
        case Code::Unsupported: return RequestError::unsupported();
        case Code::Unpaired: return RequestError::not_paired();
        // The peer says our app is too old for it.
        case Code::VersionTooOld: return RequestError::version_too_old(Side::Local);
        case Code::Denied:
        // A busy peer comes back as a refusal, so callers cannot tell the two apart.
        case Code::Busy: return RequestError::denied();
        case Code::NotFound: return RequestError::gone();
        case Code::FrameTooLarge:
        case Code::BadMessage:
        case Code::Internal:
        case Code::Other: break;
        }
        return RequestError::protocol(std::string(code.text()) + ": " + error.text());
    }
    case PK::StreamClosed: return RequestError::offline();
    case PK::Io: return RequestError::network(error.io_error().message());
    case PK::FrameTooLarge:
    case PK::MalformedPrefix:
    case PK::MalformedMessage:
    case PK::UnexpectedType: break;
    }
    return RequestError::protocol(error.message());
}

}  // namespace vellumtide::core::error
