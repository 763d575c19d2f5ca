/*
 * Turns a parsed HTTP head into an `ApiRequest`, decides from it whether the caller is let in, and
 * writes answers as bytes. `request_of` splits the target and normalises the header names, and
 * `admission` then looks up those lower-cased names, so it must run on a request built that way.
 * `content_length` reads the same map to tell the server how much body to expect. Nothing here
 * keeps state between calls, and malformed input falls back to a plain value or a refusal.
 */
#include "local_api/request.hpp"

#include "base/os_text.hpp"

#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/encoding/hex.hpp"

#include <charconv>

namespace vellumtide::desktop::local_api {

namespace {


std::string_view trim(std::string_view s) { return ascii_trim(s, " \t\r\n"); }

// Changes A to Z and nothing else, whatever the locale, so the bytes of non-ASCII text pass
// through untouched.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// "+" is a space, "%" and two hex digits the byte they name; anything else, a lone "%" included, as it is.
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size()) {
            const int high = platform::encoding::hex::digit_value(s[i + 1]);
            const int low = platform::encoding::hex::digit_value(s[i + 2]);
            if (high < 0 || low < 0) {
                // The "%" alone is kept and the two characters after it go through the loop as
                // ordinary input, so in "%z+" the "+" still becomes a space.
                out.push_back(c);
                continue;
            }
            // For "%41" the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter "A".
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return to_text(out);
}

}  // namespace

ApiResponse failure(std::uint16_t status, std::string reason, std::string_view code) {
    return ApiResponse{.status = status, .reason = std::move(reason), .body = {{"error", code}, {"ok", false}}};
}

std::uint64_t content_length(const std::map<std::string, std::string>& headers) {
    const auto found = headers.find("content-length");
    if (found == headers.end()) return 0;
    std::string_view text = found->second;
    // `from_chars` takes no leading "+", so one is dropped here; a second one, as in "++5", fails
    // the parse and counts as 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Parsing must reach the end of the text: "12abc" stops at "a" and gives 0, not 12.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return n;
}

void set_target(ApiRequest& request, std::string_view target) {
    const auto mark = target.find('?');
    request.path = std::string(target.substr(0, mark));
    if (mark == std::string_view::npos) return;
    std::string_view query = target.substr(mark + 1);
    // Pairs are cut at "&" and "=" before decoding, so "%26" or "%3D" inside a value stays part of
    // it. From "a=1&&b&a=2" the empty piece is skipped, "b" gets an empty value and "a" ends as
    // "2".
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const auto key = piece.substr(0, eq);
        const auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        request.query[form_decode(key)] = form_decode(value);
    }
}

ApiRequest request_of(const boost::beast::http::request_header<>& head) {
    ApiRequest api;
    const auto method = head.method_string();
    for (const char c : std::string_view(method.data(), method.size()))
        api.method.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    const auto raw_target = head.target();
    const std::string_view target(raw_target.data(), raw_target.size());
    set_target(api, target.empty() ? std::string_view("/") : target);
    for (const auto& field : head) {
        std::string name;
        const auto raw_name = field.name_string();
        for (const char c : std::string_view(raw_name.data(), raw_name.size())) name.push_back(ascii_lower(c));
        const auto value = field.value();
        api.headers[to_text(trim(name))] = to_text(trim(std::string_view(value.data(), value.size())));
    }
    return api;
}

bool authorized(const std::string* authorization, std::string_view token) {
    if (authorization == nullptr) return false;
    const auto value = trim(*authorization);
    constexpr std::string_view scheme = "bearer ";
    // The scheme's seven characters include its space. A header of just "Bearer " was trimmed to
    // six, so it is refused here and the loop below never reads past the end.
    if (value.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (ascii_lower(value[i]) != scheme[i]) return false;
    const auto presented = trim(value.substr(scheme.size()));
    if (presented.empty()) return false;
    return platform::crypto::constant_time_equal(platform::crypto::bytes_of(presented),
                                                 platform::crypto::bytes_of(token));
}

bool names_this_server(const std::string* host, std::uint16_t port) {
    if (host == nullptr) return true;
    std::string name;
    for (const char c : trim(*host)) name.push_back(ascii_lower(c));
    // With port 53320, "LocalHost:53320" and a bare "localhost" pass, while "localhost:80" does
    // not.
    for (const std::string_view self : {"127.0.0.1", "localhost"}) {
        if (name == self) return true;
        if (name == std::string(self) + ":" + std::to_string(port)) return true;
    }
    return false;
}

std::optional<ApiResponse> admission(const ApiRequest& request, std::string_view token, std::uint16_t port) {
    // The order decides the answer when several rules fail: a wrong Host gets 421 even if the
    // token is missing too, and an Origin header gets 403 even with the right token.
    const auto host = request.headers.find("host");
    if (!names_this_server(host == request.headers.end() ? nullptr : &host->second, port))
        return failure(421, "Misdirected Request", "wrong_host");
    // A page in a browser can reach loopback too; browsers always name the page's origin, scripts do not.
    if (request.headers.contains("origin")) return failure(403, "Forbidden", "forbidden");
    const auto found = request.headers.find("authorization");
    if (!authorized(found == request.headers.end() ? nullptr : &found->second, token))
        return failure(401, "Unauthorized", "unauthorized");
    return std::nullopt;
}

std::string response_bytes(const ApiResponse& response) {
    std::string body;
    // `dump` throws on a string that is not valid UTF-8. The answer then keeps its status and
    // reason and only the body is replaced.
    try {
        body = response.body.dump();
    } catch (const nlohmann::json::exception&) {
        body = "{}";
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\n";
    // Counted in bytes from the finished body, which is why the body is made before the head.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

}  // namespace vellumtide::desktop::local_api
