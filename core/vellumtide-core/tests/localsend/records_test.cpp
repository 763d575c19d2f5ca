// Writing and strictly reading the LocalSend JSON records.

#include "vellumtide/core/localsend/records.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::localsend {
namespace {

// A multicast record fills in port and protocol when they are absent, while an info record leaves
// them empty, so its reader can tell "not given" from 53317 or "https".
TEST(LocalSendRecords, DefaultsFillAbsentKeys) {
    const auto m = decode_multicast(R"({"alias":"A"})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, "2.1");
    EXPECT_EQ(m->port, 53317);
    EXPECT_EQ(m->protocol, "https");
    EXPECT_EQ(m->fingerprint, "");
    EXPECT_FALSE(m->download);
    EXPECT_FALSE(m->announce.has_value());
    EXPECT_FALSE(m->wants_answer());
    const auto i = decode_info(R"({"alias":"A"})");
    ASSERT_TRUE(i.has_value());
    EXPECT_FALSE(i->port.has_value());
    EXPECT_FALSE(i->protocol.has_value());
    // The array form gives values by position. Here only the first, the alias, is present, and the
    // rest take the same defaults as absent keys in the object form.
    const auto a = decode_multicast(R"(["A"])");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, *m);
}

// Each row holds a decode that has not run yet. It runs inside the loop, under SCOPED_TRACE, so a
// failure names its row.
TEST(LocalSendRecords, ReadingRefusesWhatIsNotTheRecord) {
    struct Case {
        const char* what;
        std::function<bool()> decodes;
        bool ok;
    };
    // Takes a std::string because the last row builds its text at run time. The other helpers keep
    // only the pointer, which is enough for literals but would dangle for a temporary string.
    const auto mc = [](std::string s) { return [s] { return decode_multicast(s).has_value(); }; };
    const auto in = [](const char* s) { return [s] { return decode_info(s).has_value(); }; };
    const auto fi = [](const char* s) { return [s] { return decode_file(s).has_value(); }; };
    const auto pr = [](const char* s) { return [s] { return decode_prepare_request(s).has_value(); }; };
    const auto pa = [](const char* s) { return [s] { return decode_prepare_response(s).has_value(); }; };
    // Numbers must be plain integers in range: 53317.0 and 1e3 are refused despite their whole
    // values, and 18446744073709551615, the largest 64-bit value, passes where one more fails. A
    // repeated key is refused in a known record but ignored inside an unknown value. The array
    // form has ten places, so an eleventh value is refused. The row with 100000 open brackets must
    // come back as a refusal, not exhaust the stack.
    const Case cases[] = {
        {"empty multicast", mc("{}"), false},
        {"empty info", in("{}"), false},
        {"empty file", fi("{}"), false},
        {"empty prepare", pr("{}"), false},
        {"empty answer", pa("{}"), false},
        {"file without size", fi(R"({"id":"1","fileName":"a"})"), false},
        {"multicast port null", mc(R"({"alias":"A","port":null})"), false},
        {"info port null", in(R"({"alias":"A","port":null})"), true},
        {"port 65536", in(R"({"alias":"A","port":65536})"), false},
        {"port -1", mc(R"({"alias":"A","port":-1})"), false},
        {"port with fraction", mc(R"({"alias":"A","port":53317.0})"), false},
        {"largest size", fi(R"({"id":"1","fileName":"a","size":18446744073709551615,"fileType":"t"})"), true},
        {"size beyond 64 bits", fi(R"({"id":"1","fileName":"a","size":18446744073709551616,"fileType":"t"})"), false},
        {"size with exponent", fi(R"({"id":"1","fileName":"a","size":1e3,"fileType":"t"})"), false},
        {"repeated alias", mc(R"({"alias":"A","alias":"B"})"), false},
        {"deep unknown value", mc(R"({"x":[[[[{"a":[{"b":{}}]}]]]],"alias":"A"})"), true},
        {"repeat inside unknown value", mc(R"({"x":{"k":1,"k":2},"alias":"A"})"), true},
        {"trailing space", mc("{\"alias\":\"A\"}  \n"), true},
        {"second object", mc(R"({"alias":"A"}{})"), false},
        {"empty array", mc("[]"), false},
        {"eleven values", mc(R"(["A","2.1",null,null,"",1,"https",false,null,null,1])"), false},
        {"not an object", mc("\"A\""), false},
        {"comment", mc("{\"alias\":\"A\"/*x*/}"), false},
        {"trailing comma", mc(R"({"alias":"A",})"), false},
        {"download as text", mc(R"({"alias":"A","download":"no"})"), false},
        {"nested repeat in info", pr(R"({"info":{"alias":"A","alias":"B"},"files":{}})"), false},
        {"file in files is bad", pr(R"({"info":{"alias":"A"},"files":{"1":{"id":"1"}}})"), false},
        {"answer token not text", pa(R"({"sessionId":"s","files":{"1":2}})"), false},
        {"deep nesting", mc(std::string(100000, '[')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.decodes(), c.ok);
    }
}

// Keys of the files map may repeat, and the last entry wins, unlike the fields of a record, where
// a repeat is refused. The key "k" differs from both ids, so the lookup shows that entries are
// filed under the JSON key and not under the id.
TEST(LocalSendRecords, RepeatedFileKeysKeepTheLastAndNamesComeFromTheId) {
    const auto r = decode_prepare_request(
        R"({"info":{"alias":"A"},"files":{"k":{"id":"1","fileName":"a","size":1,"fileType":"t"},)"
        R"("k":{"id":"2","fileName":"b","size":2,"fileType":"t"}}})");
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files.at("k").id, "2");
}

TEST(LocalSendRecords, WritingIsCompactOrderedAndLeavesOutAbsentValues) {
    InfoDto info;
    // Holds a quote, a backslash, a control byte, a newline and a two-byte UTF-8 letter: the first
    // four must be escaped and the last written as it is.
    info.alias = "A\"\\\x01\n\xc3\xa9";
    // The expected text is split because \xc3\xa9 inside a raw string would be eight plain
    // characters, not two bytes. Port and protocol are absent and left out, while the empty
    // fingerprint is still written.
    EXPECT_EQ(encode(info), R"({"alias":"A\"\\\u0001\n)" "\xc3\xa9" R"(","version":"2.1","fingerprint":"","download":false})");
    MulticastDto m;
    m.alias = "A";
    m.device_model = "M";
    m.device_type = "desktop";
    m.announce = true;
    m.announcement = true;
    EXPECT_EQ(encode(m), R"({"alias":"A","version":"2.1","deviceModel":"M","deviceType":"desktop","fingerprint":"",)"
                         R"("port":53317,"protocol":"https","download":false,"announce":true,"announcement":true})");
    PrepareUploadRequestDto offer;
    offer.info.alias = "A";
    // The largest 64-bit size would not survive a trip through a double, so the equality below
    // also shows that it stays an integer. The two empty optionals must come back empty.
    offer.files["1"] = FileDto{"1", "dir/a.txt", 18446744073709551615ull, "text/plain", std::nullopt, std::nullopt};
    const auto back = decode_prepare_request(encode(offer));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, offer);
    PrepareUploadResponseDto answer{"lss_x", {{"1", "tok_1"}}};
    EXPECT_EQ(encode(answer), R"({"sessionId":"lss_x","files":{"1":"tok_1"}})");
}

// Only "http", in any letter case, gives "http"; other text, even an empty string, becomes
// "https", and an absent value stays absent. The device type is replaced only when absent: an
// empty string is kept.
TEST(LocalSendRecords, ReadersKeepSchemeAndDeviceTypeByTheirRules) {
    EXPECT_EQ(protocol_name("HTTP"), "http");
    EXPECT_EQ(protocol_name("Http"), "http");
    EXPECT_EQ(protocol_name("https"), "https");
    EXPECT_EQ(protocol_name(""), "https");
    EXPECT_EQ(protocol_name("hxxps"), "https");
    EXPECT_EQ(protocol_name(std::nullopt), std::nullopt);
    EXPECT_EQ(device_type_or_default(std::nullopt), "desktop");
    EXPECT_EQ(device_type_or_default(""), "");
    EXPECT_EQ(device_type_or_default("mobile"), "mobile");
}

}  // namespace
}  // namespace vellumtide::core::localsend
