#pragma once
// One request of the local automation API as the router reads it, the router's answer, and the rules the
// server applies before the router sees a request: the bearer token, the refusal of pages in a browser (an
// Origin header), and the exact form of every answer.

#include <boost/beast/http/message.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::local_api {

/// The most of a body that is read; the rest of a longer one is never processed.
inline constexpr std::size_t body_limit = 262'144;
/// The most of a head that is buffered before the request is given up.
inline constexpr std::size_t head_limit = 262'143;

struct ApiRequest {
    /// The request line's first word, ASCII letters upper-cased.
    std::string method;
    /// The target up to its first "?", not decoded; "/" when the line had none.
    std::string path;
    /// The form-decoded pairs after the first "?"; a later key replaces an earlier one.
    std::map<std::string, std::string> query;
    /// Names trimmed and ASCII lower-cased, values trimmed; a later header replaces an earlier one.
    std::map<std::string, std::string> headers;
    /// At most `body_limit` bytes.
    std::string body;
};

struct ApiResponse {
    std::uint16_t status = 200;
    std::string reason = "OK";
    /// An object with "ok" and, on failure, "error"; written with its members in byte order of their names.
    nlohmann::json body;
};

/// {"error": code, "ok": false} under `status` and `reason`.
[[nodiscard]] ApiResponse failure(std::uint16_t status, std::string reason, std::string_view code);

/// The value of "content-length": an optional "+" then digits only, without overflow; 0 otherwise.
[[nodiscard]] std::uint64_t content_length(const std::map<std::string, std::string>& headers);

/// The request's target split into its path and its decoded query.
void set_target(ApiRequest& request, std::string_view target);

/// The request of a head as read from the connection: its method, target and headers; no body yet.
[[nodiscard]] ApiRequest request_of(const boost::beast::http::request_header<>& head);

/// Whether `authorization` (the header's value, none when absent) carries `token`: "bearer " in any letter
/// case with a space, then the token after any spaces. The comparison's time depends on the lengths only.
[[nodiscard]] bool authorized(const std::string* authorization, std::string_view token);

/// Whether a Host header names this server: "127.0.0.1" or "localhost" (any letter case), alone or with
/// ":port"; no header at all passes too (a client of HTTP/1.0 sends none).
[[nodiscard]] bool names_this_server(const std::string* host, std::uint16_t port);

/// What the server answers before the router, from the head alone: 421 to a Host that names another server
/// (a page reaching loopback through a name of its own), 403 to a request with an Origin header (a web
/// page's), 401 without the right token; none when the request may go on.
[[nodiscard]] std::optional<ApiResponse> admission(const ApiRequest& request, std::string_view token,
                                                   std::uint16_t port);

/// The bytes of an answer: status line, the four header lines (type, length, no caching, close) and the body
/// as compact JSON ("{}" when it cannot be written).
[[nodiscard]] std::string response_bytes(const ApiResponse& response);

}  // namespace vellumtide::desktop::local_api
