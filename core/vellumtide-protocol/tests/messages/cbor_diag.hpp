#pragma once
// Test helper: a compact text form of CBOR, e.g. {"key": "k", "n": [1, -2], "b": h'3'} (byte
// strings as their length), so a test can compare a written body's keys, order and values at once.

#include "vellumtide/protocol/cbor.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vellumtide::protocol::test {

inline void diag_item(cbor::Reader& r, std::ostringstream& out) {
    auto type = r.peek();
    ASSERT_TRUE(type);
    switch (*type) {
    case cbor::ItemType::Unsigned: out << *r.read_uint(); break;
    case cbor::ItemType::Negative: out << *r.read_int(); break;
    case cbor::ItemType::Text: out << '"' << *r.read_text() << '"'; break;
    case cbor::ItemType::Bytes: out << "h'" << r.read_bytes()->size() << "'"; break;
    case cbor::ItemType::Bool: out << (*r.read_bool() ? "true" : "false"); break;
    case cbor::ItemType::Null: EXPECT_TRUE(r.take_null()); out << "null"; break;
    case cbor::ItemType::Float: out << *r.read_float(); break;
    case cbor::ItemType::Array: {
        auto a = r.enter_array();
        out << '[';
        bool first = true;
        while (*r.has_next(*a)) {
            out << (first ? "" : ", ");
            first = false;
            diag_item(r, out);
        }
        out << ']';
        break;
    }
    case cbor::ItemType::Map: {
        auto m = r.enter_map();
        out << '{';
        bool first = true;
        while (*r.has_next(*m)) {
            out << (first ? "" : ", ") << '"' << *r.read_key() << "\": ";
            first = false;
            diag_item(r, out);
        }
        out << '}';
        break;
    }
    default: FAIL() << "unexpected item";
    }
}

inline std::string diag(std::span<const std::uint8_t> bytes) {
    cbor::Reader r(bytes);
    std::ostringstream out;
    diag_item(r, out);
    EXPECT_TRUE(r.at_end()) << "bytes after the item";
    return out.str();
}

} // namespace vellumtide::protocol::test
