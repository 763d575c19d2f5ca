#pragma once
// The updater's HTTP client: blocking HTTPS GET requests over the program's HTTP client, one connection each, the server's certificate checked
// against the system's trust store and the URL's host name, redirects followed while they stay on HTTPS, every
// step under a time limit. It knows nothing of feeds or installers; failures are update errors whose texts keep
// fixed prefixes ("send: ", "receive: ", "read: ", "HTTP <status>", "too large", "only https"); callers ask
// `is_retryable` whether to try again.

#include "updater/update_error.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::desktop::updater::http {

/// "Vellumtide/<version> (Linux)".
[[nodiscard]] std::string user_agent();

struct Timeouts {
    /// The name lookup and the TCP connection together, and again the TLS handshake.
    std::chrono::milliseconds connect{30000};
    /// The request.
    std::chrono::milliseconds send{30000};
    /// The answer's head, and each read of its body.
    std::chrono::milliseconds receive{60000};
    /// A whole download, its retries and the waits between them included (`download`): a server that sends a
    /// byte now and then, each within `receive`, can't keep it going past this.
    std::chrono::milliseconds whole{7'200'000};
    /// A download's floor on its rate (`download`): less than `min_rate_bytes` over any `rate_window` ends it, so
    /// a server that sends a byte now and then can't hold the run for the whole of `whole`. 32 KiB a minute is
    /// far below any real link, a slow mobile one included.
    std::uint64_t min_rate_bytes{32'768};
    std::chrono::milliseconds rate_window{60'000};
    /// No step of a request goes past this moment; a step that would is cut off as timed out.
    std::optional<std::chrono::steady_clock::time_point> until;
};

/// An answer whose body is still to be read; dropping it closes the connection.
class Response {
public:
    struct Impl;
    explicit Response(std::unique_ptr<Impl> impl);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response();

    [[nodiscard]] unsigned status() const;
    /// The first header of that name; none when missing or longer than 255 bytes.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    /// The next bytes of the body into `buffer`; 0 once the body has ended. A network error "read: " and the
    /// reason on failure.
    [[nodiscard]] UpdateResult<std::size_t> read_data(std::span<char> buffer);
    /// The rest of the body; refused with "too large" as soon as it passes `limit` bytes.
    [[nodiscard]] UpdateResult<std::string> read_all(std::uint64_t limit);

private:
    std::unique_ptr<Impl> m_impl;
};

/// GET `url` (it must begin with "https://"), from `range_start` on when above 0, with "If-None-Match" when a tag
/// of at most 200 bytes without line breaks is given. Any status is an answer; redirects are followed (at most
/// 10), a redirect to another scheme than HTTPS is refused with "only https"; other failures are network errors.
[[nodiscard]] UpdateResult<Response> request(std::string_view url, std::uint64_t range_start,
                                             std::optional<std::string_view> entity_tag,
                                             const Timeouts& timeouts = {});
/// The whole body of a 200 answer within `limit` and `timeouts.whole`; an HTTP error for any other status.
[[nodiscard]] UpdateResult<std::string> get_bytes(std::string_view url, std::uint64_t limit,
                                                  const Timeouts& timeouts = {});

/// The total length after the last '/' of a Content-Range value; none when absent, "*", 0 or not a number.
[[nodiscard]] std::optional<std::uint64_t> content_range_total(std::string_view value);
/// Whether a failure may go away when the request is made again: statuses 408, 429 and 500 up; never a refused
/// answer; every other kind.
[[nodiscard]] bool is_retryable(const UpdateError& error);

}  // namespace vellumtide::desktop::updater::http
