#pragma once
// The LocalSend client: one connection per request, TLS pinned to the fingerprint a device announced,
// the info request and sending files (an offer, then one upload per accepted file).

#include "vellumtide/core/localsend/records.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/runtime/cancellation.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::localsend {

/// A TLS client that takes any certificate in the handshake (devices sign their own); the pin is checked
/// after it against the announced fingerprint.
[[nodiscard]] std::shared_ptr<boost::asio::ssl::context> client_tls_config();

struct Target {
    std::string host;
    std::uint16_t port = k_default_port;
    std::string protocol = "https";
    /// The announced fingerprint; a connection presenting another certificate is refused.
    std::optional<std::string> fingerprint;
};

/// Whether the certificate's fingerprint equals the expected text (trimmed, letter case ignored).
[[nodiscard]] bool fingerprint_matches(std::string_view actual, std::string_view expected);

/// GET info; the answer's port and protocol default to the ones asked.
[[nodiscard]] boost::asio::awaitable<std::expected<InfoDto, RequestError>> fetch_info(
    std::shared_ptr<boost::asio::ssl::context> tls, Target target);

/// POST register with this PC's record; the answer is the device's info.
[[nodiscard]] boost::asio::awaitable<std::expected<InfoDto, RequestError>> post_register(
    std::shared_ptr<boost::asio::ssl::context> tls, MulticastDto own, Target target);

/// One file of a send as the send entry measured it: exactly `size` bytes of it are uploaded.
struct SendFile {
    std::string id;    // "f_" and its position
    std::string name;  // the offered name: the file's name, or "folder/…/name" inside a sent folder
    std::filesystem::path path;
    std::uint64_t size = 0;
};

/// How a send ended: done, failed with a reason, or cancelled by the user.
struct SendOutcome {
    enum class Kind { Done, Failed, Cancelled };
    Kind kind = Kind::Done;
    transfer::FailReason reason;
    bool operator==(const SendOutcome&) const = default;
};

struct SendHooks {
    /// The receiver accepted the offer (status 2xx other than 204).
    std::function<void()> accepted;
    /// Bytes sent so far, at most once per 150 ms.
    std::function<void(std::uint64_t)> progress;
};

/// Offers the files in one prepare-upload and uploads the accepted ones one connection each. Every failure
/// ends the whole send; a cancel after the receiver accepted tells it so with a cancel request.
[[nodiscard]] boost::asio::awaitable<SendOutcome> send_files(std::shared_ptr<boost::asio::ssl::context> tls,
                                                             InfoDto own, Target target, std::vector<SendFile> files,
                                                             platform::runtime::CancellationToken cancel,
                                                             SendHooks hooks = {});

/// POST cancel for the session; the answer is not read and every failure is ignored.
[[nodiscard]] boost::asio::awaitable<void> cancel_session(std::shared_ptr<boost::asio::ssl::context> tls,
                                                          Target target, std::string session_id);

/// Whether the text says "http" in any letter case: plain TCP; anything else is TLS.
[[nodiscard]] bool is_plain_http(std::string_view protocol);

}  // namespace vellumtide::core::localsend
