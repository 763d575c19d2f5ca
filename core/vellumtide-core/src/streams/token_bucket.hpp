#pragma once
// A rate limit of events: the phones' streamed sound and their remote input each keep buckets of their own.

#include <chrono>

namespace vellumtide::core::streams {

/// One bucket: up to `capacity` events at once, refilled at `refill_per_second`.
struct TokenBucket {
    double tokens = 0;
    double capacity = 0;
    double refill_per_second = 0;
    std::chrono::steady_clock::time_point last_use;

    /// Refills for the time since the last use (none when `now` is earlier) and takes one token if there is one.
    [[nodiscard]] bool take(std::chrono::steady_clock::time_point now);
};

}  // namespace vellumtide::core::streams
