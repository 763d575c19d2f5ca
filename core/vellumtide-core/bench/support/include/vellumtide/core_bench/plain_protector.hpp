#pragma once
// A key protector that leaves bytes as they are: a benchmark's fresh data folder needs no sealing, and the
// user's own protector stays out of the run.

#include "vellumtide/core/key_protector.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vellumtide::core::bench {

class PlainProtector final : public KeyProtector {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectError> protect(
        std::span<const std::uint8_t> plain) const override {
        return std::vector<std::uint8_t>(plain.begin(), plain.end());
    }
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectError> unprotect(
        std::span<const std::uint8_t> sealed) const override {
        return std::vector<std::uint8_t>(sealed.begin(), sealed.end());
    }
};

}  // namespace vellumtide::core::bench
