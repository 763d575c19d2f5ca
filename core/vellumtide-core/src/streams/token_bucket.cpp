#include "streams/token_bucket.hpp"

#include <algorithm>

namespace vellumtide::core::streams {

bool TokenBucket::take(std::chrono::steady_clock::time_point now) {
    const double elapsed = now > last_use ? std::chrono::duration<double>(now - last_use).count() : 0.0;
    last_use = now;
    tokens = std::min(capacity, tokens + elapsed * refill_per_second);
    if (tokens < 1) {
        return false;
    }
    tokens -= 1;
    return true;
}

}  // namespace vellumtide::core::streams
