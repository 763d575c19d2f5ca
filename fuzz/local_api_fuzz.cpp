// What a local script sends the automation API: a request head as the server reads it, the checks made
// before the router (origin, token), its query, and its body read as each endpoint's record.

#include "fuzz_check.hpp"

#include "local_api/body.hpp"
#include "local_api/request.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

namespace api = vellumtide::desktop::local_api;
namespace http = boost::beast::http;
using vellumtide::fuzz::require;

// Puts one input through two routes. First it is parsed as an HTTP head: request_of builds the
// request, its normal form is asserted, and admission and the record reader run on it. Then the
// whole input is read as a bare body and set as a request target, whether or not a head was found.
const std::string token(64, 'a');

// Fields are asked for even after an earlier one was missing or of the wrong type, and valid()
// comes last, once those reads are done.
void read_records(std::string_view body) {
    for (const bool empty_allowed : {false, true}) {
        auto record = api::Record::read(body, empty_allowed, {"device", "paths", "url", "text", "title", "body"});
        if (!record) continue;
        (void)record->text("device");
        (void)record->texts("paths");
        (void)record->required("title");
        (void)record->valid();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    http::request_parser<http::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(api::head_limit));
    // Beast refuses a head whose Content-Length passes the parser's body limit. Without a limit, a
    // huge claimed length still reaches the checks below.
    head.body_limit(boost::none);
    boost::beast::error_code ec;
    const auto used = head.put(boost::asio::buffer(data, size), ec);
    if (head.is_header_done()) {
        auto request = api::request_of(head.get());
        for (const char c : request.method) require(c < 'a' || c > 'z', "method upper-cased");
        require(request.path.find('?') == std::string::npos, "path ends before the query");
        for (const auto& [name, value] : request.headers) {
            for (const char c : name) require(c < 'A' || c > 'Z', "header names lower-cased");
            require(value.empty() || (value.front() != ' ' && value.back() != ' '), "header values trimmed");
        }
        // The claimed length may exceed the input, so substr clips it: 10 bytes after the head and
        // a length of 500 give a 10-byte body. Capping the start at size matters because substr
        // throws beyond the end.
        const auto wanted = std::min<std::uint64_t>(api::content_length(request.headers), api::body_limit);
        request.body = std::string(text.substr(std::min(used, size), static_cast<std::size_t>(wanted)));
        const auto refused = api::admission(request, token, 53320);
        if (refused)
            require(refused->status == 401 || refused->status == 403 || refused->status == 421,
                    "refusals are 401, 403 or 421");
        (void)api::response_bytes(refused.value_or(api::failure(404, "Not Found", "not_found")));
        read_records(request.body);
    }
    // The body reader on its own, over the whole input.
    read_records(text);
    api::ApiRequest target;
    api::set_target(target, text);
    return 0;
}
