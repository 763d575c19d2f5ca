// What a release server sends the updater: a channel document, read and checked for both channels, and the
// version texts in it. A document that validates has a version that parses and files that pass the file rule;
// version comparison is an order (antisymmetric, reflexive).

#include "fuzz_check.hpp"

#include "updater/feed.hpp"
#include "updater/version.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

namespace up = vellumtide::desktop::updater;
using vellumtide::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    up::FeedSource source;
    source.origin = "https://r.example";
    for (std::string_view channel : {"stable", "nightly"}) {
        const auto feed = up::read_feed(text, channel, source);
        if (!feed) {
            require(feed.error().kind == up::UpdateError::Kind::Feed && !feed.error().message.empty(),
                    "a refusal is the feed's and says why");
            continue;
        }
        require(feed->version.size() <= 64 && up::parse_version(feed->version).has_value(), "a valid version");
        require(up::nightly_number(feed->version).has_value() == (channel == "nightly"), "the channel's kind");
        for (const auto& f : feed->files) require(up::is_valid_file(f, source.download_prefix()), "a valid file");
    }
    // The input's halves as two versions.
    const std::string_view a = text.substr(0, size / 2);
    const std::string_view b = text.substr(size / 2);
    const auto ab = up::compare_versions(a, b);
    const auto ba = up::compare_versions(b, a);
    require(ab.has_value() == ba.has_value(), "comparable both ways or neither");
    if (ab) require(*ab == 0 ? *ba == 0 : (*ab < 0) == (*ba > 0), "an antisymmetric order");
    if (up::parse_version(a)) require(up::compare_versions(a, a) == std::strong_ordering::equal, "a version equals itself");
    return 0;
}
