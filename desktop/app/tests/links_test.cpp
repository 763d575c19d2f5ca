// Which texts are links, and the web map link a geo: link opens as on this PC.

#include "links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumtide::desktop::links {
namespace {

TEST(Links, OneTokenWithAWebOrMapSchemeIsALink) {
    struct Case {
        std::string text;
        bool link;
    };
    const std::vector<Case> cases = {
        {"  https://example.org/a?b=1 \n", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"Http://x", true},
        {"http://", true},
        {"geo:48.1,11.5", true},
        {"GEO:48.1,11.5", true},
        {"geo:", false},
        {"ftp://example.org", false},
        {"example.org", false},
        {"https://example.org/a b", false},
        {"https://example.org/a\u00a0b", false},
        {"https://" + std::string(4089, 'a'), false},
        {"https://" + std::string(4088, 'a'), true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_link(c.text), c.link) << c.text.substr(0, 40);
}

TEST(Links, AGeoLinkOpensAsAWebMapSearch) {
    struct Case {
        std::string text;
        std::optional<std::string> web;
    };
    const std::string search = "https://www.google.com/maps/search/?api=1&query=";
    const std::vector<Case> cases = {
        {"geo:48.1,11.5", search + "48.1%2C11.5"},
        {"geo:48.1,11.5;u=35", search + "48.1%2C11.5"},
        {"geo:0,0?q=Main+St%201,+Springfield", search + "Main+St+1%2C+Springfield"},
        {"geo:48.1,11.5?z=10&q=caf%C3%A9", search + "caf%C3%A9"},
        {"geo:0,0", std::nullopt},
        {"geo:", std::nullopt},
        {"geo:0,0?q=", std::nullopt},
        {"https://example.org", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(geo_web_link(c.text), c.web) << c.text;
}

}  // namespace
}  // namespace vellumtide::desktop::links
