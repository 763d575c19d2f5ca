// Which texts are links.

#include "base/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace vellumtide::desktop::links
