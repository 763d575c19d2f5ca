#pragma once
// A key protector that leaves bytes as they are, for tests that are not about sealing.

#include "vellumtide/core/key_protector.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vellumtide::test_support {

class PlainProtector final : public core::KeyProtector {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, core::ProtectError> protect(
        std::span<const std::uint8_t> plain) const override {
        return std::vector<std::uint8_t>(plain.begin(), plain.end());
    }
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, core::ProtectError> unprotect(
        std::span<const std::uint8_t> sealed) const override {
        return std::vector<std::uint8_t>(sealed.begin(), sealed.end());
    }
};

}  // namespace vellumtide::test_support
