#include "local_api/request.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::local_api {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct LengthCase {
    const char* name;
    std::optional<std::string> value;
    std::uint64_t expected;
};

class ContentLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ContentLength, ReadsDigitsOnly) {
    std::map<std::string, std::string> headers;
    if (GetParam().value) headers["content-length"] = *GetParam().value;
    EXPECT_EQ(content_length(headers), GetParam().expected);
}

const LengthCase length_cases[] = {
    {"Missing", std::nullopt, 0},   {"Empty", "", 0},          {"Digits", "12", 12},
    {"Plus", "+12", 12},            {"Letters", "abc", 0},     {"Negative", "-5", 0},
    {"BeyondSixtyFourBits", "18446744073709551616", 0},        {"Mixed", "12a", 0},
    {"Huge", "1000000", 1000000},   {"PlusOnly", "+", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ContentLength, testing::ValuesIn(length_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestTarget, SplitsPathAndDecodesTheQuery) {
    ApiRequest request;
    set_target(request, "/v1/timeline?a=1&a=2&&b&c=%41%2&d=x+y");
    EXPECT_EQ(request.path, "/v1/timeline");
    const std::map<std::string, std::string> expected{{"a", "2"}, {"b", ""}, {"c", "A%2"}, {"d", "x y"}};
    EXPECT_EQ(request.query, expected);
}

TEST(RequestTarget, PathIsNotDecodedAndInvalidBytesBecomeReplacements) {
    ApiRequest request;
    set_target(request, "/v1/%64evices?q=%ff");
    EXPECT_EQ(request.path, "/v1/%64evices");
    EXPECT_EQ(request.query.at("q"), "\xEF\xBF\xBD");
}

struct AuthCase {
    const char* name;
    std::optional<std::string> header;
    bool accepted;
};

class Authorization : public testing::TestWithParam<AuthCase> {};

TEST_P(Authorization, TakesOnlyTheBearerToken) {
    const auto& header = GetParam().header;
    EXPECT_EQ(authorized(header ? &*header : nullptr, token), GetParam().accepted);
}

const AuthCase auth_cases[] = {
    {"Exact", "Bearer " + token, true},
    {"UpperCaseSchemeAndSpaces", "  BEARER    " + token + "   ", true},
    {"Missing", std::nullopt, false},
    {"OtherScheme", "Basic " + token, false},
    {"TabAfterScheme", "Bearer\t" + token, false},
    {"OnlySpacesAfterScheme", "Bearer       ", false},
    {"Prefix", "Bearer " + token.substr(0, 63), false},
    {"Longer", "Bearer " + token + "0", false},
    {"OneDigitOff", "Bearer " + token.substr(0, 63) + "e", false},
    {"TokenInOtherCase", "Bearer 0123456789ABCDEF" + token.substr(16), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Authorization, testing::ValuesIn(auth_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Admission, AnOriginIsRefusedEvenWithTheToken) {
    ApiRequest request;
    request.headers = {{"authorization", "Bearer " + token}, {"origin", ""}};
    const auto refused = admission(request, token, 53320);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body.dump(), R"({"error":"forbidden","ok":false})");
    request.headers.erase("origin");
    EXPECT_FALSE(admission(request, token, 53320));
    request.headers.clear();
    const auto unauthorized = admission(request, token, 53320);
    ASSERT_TRUE(unauthorized);
    EXPECT_EQ(unauthorized->status, 401);
    EXPECT_EQ(unauthorized->body.dump(), R"({"error":"unauthorized","ok":false})");
}

struct HostCase {
    const char* name;
    std::optional<std::string> host;
    bool ours;
};

class HostHeader : public testing::TestWithParam<HostCase> {};

TEST_P(HostHeader, OnlyLoopbackByNumberOrNameAndThisPort) {
    ApiRequest request;
    request.headers = {{"authorization", "Bearer " + token}};
    if (GetParam().host) request.headers["host"] = *GetParam().host;
    const auto refused = admission(request, token, 53320);
    if (GetParam().ours) {
        EXPECT_FALSE(refused);
        return;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 421);
    EXPECT_EQ(refused->body.dump(), R"({"error":"wrong_host","ok":false})");
}

const HostCase host_cases[] = {
    {"None", std::nullopt, true},
    {"Address", "127.0.0.1", true},
    {"AddressAndPort", "127.0.0.1:53320", true},
    {"Name", "localhost", true},
    {"NameInCapitalsAndPort", "LocalHost:53320", true},
    {"OtherPort", "127.0.0.1:53321", false},
    {"OtherName", "example.test", false},
    {"NameEndingInLocalhost", "evil.localhost", false},
    {"OtherLoopbackAddress", "127.0.0.2", false},
    {"Empty", "", false},
    {"PortWithoutHost", ":53320", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostHeader, testing::ValuesIn(host_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Response, HeadLinesThenCompactSortedBody) {
    const ApiResponse answer{.status = 404, .reason = "Not Found", .body = {{"ok", false}, {"error", "not_found"}}};
    const std::string body = R"({"error":"not_found","ok":false})";
    EXPECT_EQ(response_bytes(answer), "HTTP/1.1 404 Not Found\r\n"
                                      "Content-Type: application/json; charset=utf-8\r\n"
                                      "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                      "Cache-Control: no-store\r\n"
                                      "Connection: close\r\n\r\n" + body);
}

TEST(Response, ABodyThatCannotBeWrittenIsAnEmptyObject) {
    const ApiResponse answer{.status = 200, .reason = "OK", .body = {{"text", "\xff"}}};
    const auto bytes = response_bytes(answer);
    EXPECT_TRUE(bytes.ends_with("Content-Length: 2\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}")) << bytes;
}

}  // namespace
}  // namespace vellumtide::desktop::local_api
