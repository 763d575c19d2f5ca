// What a LocalSend device sends us: a request head as the receiving server reads it, its query, the five
// JSON records (each that reads must read back the same once written again) and offered file names,
// which must come out as one safe name and safe folder components.

#include "fuzz_check.hpp"

#include "vellumtide/core/localsend/records.hpp"
#include "vellumtide/core/localsend/server.hpp"
#include "vellumtide/http/query.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

namespace ls = vellumtide::core::localsend;
using vellumtide::platform::http::parse_query;
namespace http = boost::beast::http;
using vellumtide::fuzz::require;
using vellumtide::fuzz::require_round_trip;

// Uses one input as an HTTP head with a query, as a bare query, as JSON for five decoders and as
// an offered file name. round_trip skips text that does not decode and otherwise demands that the
// written value decodes to the same value. safe_component is the rule for names, applied to the
// file name and to each level of its folder.
template <typename Decode>
void round_trip(std::string_view text, Decode decode, const char* what) {
    const auto value = decode(text);
    if (!value) return;
    require_round_trip(*value, [](const auto& v) { return ls::encode(v); },
                       [&](const std::string& bytes) { return decode(bytes); }, what);
}

// A backslash is refused along with the slash because Windows also splits paths there, so a\b
// would be two components.
bool safe_component(std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
           c.find('\\') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    http::request_parser<http::empty_body> head;
    head.header_limit(65536);
    boost::beast::error_code ec;
    head.put(boost::asio::buffer(data, size), ec);
    if (head.is_header_done()) {
        const std::string_view target = head.get().target();
        const auto question = target.find('?');
        if (question != std::string_view::npos) (void)parse_query(target.substr(question + 1));
    }
    (void)parse_query(text);

    round_trip(text, ls::decode_multicast, "multicast round trip");
    round_trip(text, ls::decode_info, "info round trip");
    round_trip(text, ls::decode_file, "file round trip");
    round_trip(text, ls::decode_prepare_request, "offer round trip");
    round_trip(text, ls::decode_prepare_response, "offer answer round trip");

    const auto path = ls::sanitize_offer_path(text);
    require(safe_component(path.name), "offered name is one safe component");
    // No folder is fine, but a folder that is present needs at least one component: an empty
    // string fails the first check.
    if (path.folder) {
        std::string_view rest = *path.folder;
        std::size_t levels = 0;
        // The component is checked before the loop looks for an end, so the last one, where slash
        // is npos and substr takes all the rest, is covered too. Photos/2025 counts as two levels;
        // a doubled or trailing slash leaves an empty component and fails.
        while (true) {
            const auto slash = rest.find('/');
            require(safe_component(rest.substr(0, slash)), "offered folder components are safe");
            ++levels;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        require(levels <= 32, "at most 32 folder levels");
    }
    return 0;
}
