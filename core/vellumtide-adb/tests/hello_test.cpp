#include "vellumtide/adb/usb/hello.hpp"

#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vellumtide::adb::usb {
namespace {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using asio::ip::tcp;
using namespace std::chrono_literals;
using core::RequestError;

protocol::DeviceId some_id(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return *protocol::DeviceId::from_bytes(bytes);
}

std::string json_of(const std::string& id, const std::string& name) {
    return R"({"v":1,"id":")" + id + R"(","name":")" + name + R"("})";
}

/// The bytes of a hello around `json`, with its length written as given.
std::string framed(std::string_view json, std::optional<std::size_t> length = std::nullopt) {
    const std::size_t n = length.value_or(json.size());
    std::string bytes = "VTQU";
    bytes += static_cast<char>(n >> 8);
    bytes += static_cast<char>(n & 0xff);
    bytes += json;
    return bytes;
}

class Hello : public ::testing::Test {
protected:
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start().value();
    asio::io_context io;
    tcp::socket peer{io};  // the far end, driven synchronously by the test
    tcp::socket stream{rt->executor()};

    void SetUp() override {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        stream.connect(acceptor.local_endpoint());
        acceptor.accept(peer);
    }
    void send(std::string_view bytes) { asio::write(peer, asio::buffer(bytes.data(), bytes.size())); }
    std::expected<UsbHello, RequestError> read() {
        auto got = rt->block_on(runtime::with_timeout(runtime::steady_clock(), 10s, UsbHello::read(stream)));
        EXPECT_TRUE(got.has_value()) << "the read did not finish";
        return got ? std::move(*got) : std::unexpected(RequestError::internal("unfinished"));
    }
};

TEST_F(Hello, WrittenCompactAndReadBack) {
    const auto id = some_id(3);
    auto written = rt->block_on(UsbHello::write(stream, id, "Pixel \"8\""));
    ASSERT_TRUE(written.has_value()) << written.error().message();
    std::string bytes(6 + 77 + 11, '\0');
    asio::read(peer, asio::buffer(bytes));
    EXPECT_EQ(bytes, framed(json_of(id.to_string(), "Pixel \\\"8\\\"")));

    send(bytes);
    auto back = read();
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, (UsbHello{id, "Pixel \"8\""}));
}

TEST_F(Hello, LongNameIsCutSoTheHelloStaysWithinItsLimit) {
    const auto id = some_id(4);
    std::string name = "  ";
    for (int i = 0; i < 3000; ++i) name += "\xc3\xa9";  // 6000 bytes of "é"
    auto encoded = UsbHello::encode(id, name);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
    EXPECT_LE(encoded->size(), 6 + max_hello_bytes);
    send(std::string(encoded->begin(), encoded->end()));
    auto back = read();
    ASSERT_TRUE(back.has_value()) << back.error().message();
    std::string kept;
    for (int i = 0; i < 64; ++i) kept += "\xc3\xa9";
    EXPECT_EQ(back->name, kept) << "the far end keeps what it would have kept of the whole name";
}

TEST_F(Hello, WrongMagicIsRefusedAfterItsFourBytes) {
    const auto id = some_id(5);
    send("VTQX" + framed(json_of(id.to_string(), "A")));
    auto refused = read();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "protocol error: invalid USB tunnel magic");
    auto next = read();  // only the four bytes were taken
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->name, "A");
}

TEST_F(Hello, ExactlyFourKilobytesOfJsonIsRead) {
    const auto id = some_id(6);
    const std::string base = json_of(id.to_string(), "");
    std::string json = base.substr(0, base.size() - 1) + R"(,"pad":")";
    json += std::string(max_hello_bytes - json.size() - 2, 'x') + "\"}";
    ASSERT_EQ(json.size(), max_hello_bytes);
    send(framed(json));
    auto back = read();
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->id, id);
}

struct SizeCase {
    std::string name;
    std::size_t length;
};

class HelloSize : public Hello, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(HelloSize, OutsideOneToFourKilobytesIsRefusedUnread) {
    send(framed("", GetParam().length));
    auto refused = read();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "protocol error: invalid USB hello size " + std::to_string(GetParam().length));
}

INSTANTIATE_TEST_SUITE_P(Usb, HelloSize, ::testing::Values(SizeCase{"Zero", 0}, SizeCase{"Above", 4097}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Hello, StreamEndingEarlyIsANetworkError) {
    send(std::string_view("VTQU\x00", 5));
    peer.shutdown(tcp::socket::shutdown_send);
    auto refused = read();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), RequestError::Kind::Network);
}

struct ParseCase {
    std::string name;
    std::function<std::string(const std::string& id)> json;
    /// The name read, or the start of the error text.
    std::expected<std::string, std::string> expected;
};

class HelloJson : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HelloJson, IsReadByTheRules) {
    const auto id = some_id(7);
    const auto parsed = UsbHello::parse(GetParam().json(id.to_string()));
    if (GetParam().expected) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(parsed->id, id);
        EXPECT_EQ(parsed->name, *GetParam().expected);
    } else {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_TRUE(parsed.error().message().starts_with(GetParam().expected.error())) << parsed.error().message();
    }
}

const std::string invalid = "protocol error: invalid USB hello: ";

INSTANTIATE_TEST_SUITE_P(Usb, HelloJson, ::testing::ValuesIn(std::vector<ParseCase>{
    {"OtherOrderAndExtraKey", [](auto& id) { return R"({"name":"P","id":")" + id + R"(","v":1,"extra":true})"; }, "P"},
    {"WhiteSpace", [](auto& id) { return "\t{ \"v\" : 7 ,\r\n\"id\":\"" + id + "\", \"name\":\"P\" }\n"; }, "P"},
    {"ArrayForm", [](auto& id) { return R"([1,")" + id + R"(","P"])"; }, "P"},
    {"EmptyName", [](auto& id) { return json_of(id, ""); }, ""},
    {"NameTrimmedAndCut", [](auto& id) { return json_of(id, "  " + std::string(100, 'n')); }, std::string(64, 'n')},
    {"CutEndingInBlanksTrimmedAgain", [](auto& id) { return json_of(id, std::string(62, 'n') + "   tail"); },
     std::string(62, 'n')},
    {"IdUpperCaseWithBlanks",
     [](auto& id) {
         std::string upper = id;
         for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return json_of(" " + upper + " ", "P");
     },
     "P"},
    {"VersionTooLarge", [](auto& id) { return R"({"v":256,"id":")" + id + R"(","name":""})"; },
     std::unexpected(invalid)},
    {"VersionAsText", [](auto& id) { return R"({"v":"1","id":")" + id + R"(","name":""})"; },
     std::unexpected(invalid)},
    {"VersionNegative", [](auto& id) { return R"({"v":-1,"id":")" + id + R"(","name":""})"; },
     std::unexpected(invalid)},
    {"VersionFraction", [](auto& id) { return R"({"v":1.5,"id":")" + id + R"(","name":""})"; },
     std::unexpected(invalid)},
    {"NoVersion", [](auto& id) { return R"({"id":")" + id + R"(","name":""})"; }, std::unexpected(invalid)},
    {"KeyTwice", [](auto& id) { return R"({"v":1,"v":1,"id":")" + id + R"(","name":""})"; },
     std::unexpected(invalid)},
    {"ShortArray", [](auto& id) { return R"([1,")" + id + R"("])"; }, std::unexpected(invalid)},
    {"TrailingCharacter", [](auto& id) { return json_of(id, "P") + "x"; }, std::unexpected(invalid)},
    {"ExtraKeyNestedTooDeep",
     [](auto& id) { return R"({"v":1,"id":")" + id + R"(","name":"P","x":)" + std::string(65, '[') + std::string(65, ']') + "}"; },
     std::unexpected(invalid + "nested too deep")},
    {"NameNotText", [](auto& id) { return R"({"v":1,"id":")" + id + R"(","name":5})"; }, std::unexpected(invalid)},
    {"NotADeviceId", [](auto&) { return json_of("abc", "P"); },
     std::unexpected("protocol error: invalid DeviceId in USB hello")},
}), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::adb::usb
