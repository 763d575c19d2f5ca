#include "vellumtide/protocol/cbor.hpp"

#include <gtest/gtest.h>

namespace vellumtide::protocol::cbor {
namespace {

TEST(CborWriter, UsesShortestHeads) {
    Writer w;
    w.uint(23).uint(24).uint(255).uint(256).uint(65536).uint(std::uint64_t{1} << 32);
    const std::vector<std::uint8_t> expected = {0x17, 0x18, 0x18, 0x18, 0xFF, 0x19, 0x01, 0x00, 0x1A, 0x00,
                                                0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                                0x00, 0x00};
    EXPECT_EQ(w.data(), expected);
}

}  // namespace
}  // namespace vellumtide::protocol::cbor
