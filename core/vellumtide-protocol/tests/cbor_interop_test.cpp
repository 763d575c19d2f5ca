#include "vellumtide/protocol/message.hpp"

#include "vellumtide/protocol/cbor.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

// Interoperability with an independent CBOR implementation: Python's cbor2 reads what our writer
// writes, and our reader reads what cbor2 writes.

namespace vellumtide::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char* python = "/usr/bin/python3";

std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes unhex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Runs a Python script; returns its exit status and standard output.
std::pair<int, std::string> run_python(const std::string& script, const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vellumtide-cbor-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "check.py";
    std::ofstream(path) << script;
    std::string output;
    FILE* pipe = ::popen((std::string(python) + " " + path.string() + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    const int status = ::pclose(pipe);
    std::filesystem::remove_all(dir);
    return {status, output};
}

class CborInterop : public testing::Test {
protected:
    void SetUp() override {
        auto [status, out] = run_python("import cbor2\n", "probe");
        // scripts/setup installs cbor2, so its absence is a broken set-up, not a reason to skip.
        if (status != 0)
            FAIL() << python << " cannot import cbor2 (Debian package python3-cbor2; scripts/setup installs it): "
                   << out;
    }
};

TEST_F(CborInterop, Cbor2ReadsOurMessagesAndBodies) {
    Message ok{"ok"};
    ok.re = 7;

    Message request{"device.ring"};
    request.id = 18'446'744'073'709'551'615ull;
    cbor::Writer body;
    body.map(7)
        .key("loud").boolean(true)
        .key("n").integer(-5)
        .key("name").text("Zoë \xF0\x9F\x93\xB1")
        .key("f").float64(1.5)
        .key("raw").bytes(Bytes{0x00, 0x01, 0xFF})
        .key("list").array(3).uint(1).null().array(0)
        .key("big").integer(std::numeric_limits<std::int64_t>::min());
    request.b = body.take();

    const Message error = Message::error(ErrorCode(ErrorCode::Kind::Denied), "photos are off for this device");

    const std::string script = R"(
import cbor2, sys
cases = [
    (")" + hex(ok.encode()) + R"(", {"t": "ok", "re": 7}),
    (")" + hex(request.encode()) + R"(", {"t": "device.ring", "id": 2**64 - 1, "b": {
        "loud": True, "n": -5, "name": "Zo\u00eb \U0001F4F1", "f": 1.5, "raw": b"\x00\x01\xff",
        "list": [1, None, []], "big": -2**63}}),
    (")" + hex(error.encode()) + R"(", {"t": "error", "b": {"code": "DENIED", "msg": "photos are off for this device"}}),
]
bad = 0
for data, want in cases:
    got = cbor2.loads(bytes.fromhex(data))
    if got != want or list(got.keys()) != list(want.keys()):
        print("mismatch:", got, "!=", want)
        bad += 1
sys.exit(1 if bad else 0)
)";
    auto [status, out] = run_python(script, "read");
    EXPECT_EQ(status, 0) << out;
}

TEST_F(CborInterop, WeReadWhatCbor2Writes) {
    const std::string script = R"(
import cbor2
values = [
    {"t": "x", "id": 2**64 - 1, "b": {"k": [1, 2, {"deep": None}], "s": "Zo\u00eb"}},
    {"b": b"\x01\x02", "re": 5, "t": "y", "extra": [1.25, -3, True]},
    {"t": "z", "id": None, "b": None},
    {"t": "big", "id": 2**64},
]
for v in values:
    print(cbor2.dumps(v).hex())
)";
    auto [status, out] = run_python(script, "write");
    ASSERT_EQ(status, 0) << out;
    std::vector<Bytes> encoded;
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        encoded.push_back(unhex(std::string_view(out).substr(start, end - start)));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_EQ(encoded.size(), 4u) << out;

    auto first = Message::decode(encoded[0]);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->t, "x");
    EXPECT_EQ(first->id, 18'446'744'073'709'551'615ull);
    ASSERT_TRUE(first->b);
    cbor::Reader body(*first->b);
    auto map = body.enter_map().value();
    std::size_t keys = 0;
    while (body.has_next(map).value()) {
        ++keys;
        const auto key = body.read_key().value();
        if (key == "s") {
            EXPECT_EQ(body.read_text().value(), "Zoë");
        } else {
            EXPECT_EQ(key, "k");
            ASSERT_TRUE(body.skip());
        }
    }
    EXPECT_EQ(keys, 2u);

    auto second = Message::decode(encoded[1]);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->t, "y");
    EXPECT_EQ(second->re, 5u);
    EXPECT_EQ(second->b, (Bytes{0x42, 0x01, 0x02}));

    auto third = Message::decode(encoded[2]);
    ASSERT_TRUE(third) << third.error();
    EXPECT_FALSE(third->id);
    EXPECT_FALSE(third->b);

    // cbor2 writes 2^64 as a positive bignum, which does not fit an id.
    auto fourth = Message::decode(encoded[3]);
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error().kind(), ProtocolError::Kind::MalformedMessage);
}

}  // namespace
}  // namespace vellumtide::protocol
