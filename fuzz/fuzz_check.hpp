#pragma once
// What the fuzz targets share: a check that stops the run, so libFuzzer keeps the input as a crash,
// and the round-trip check of a value through its writer and reader.

#include <cstdio>
#include <cstdlib>

namespace vellumtide::fuzz {

/// Stops the run with `what` on standard error when `ok` is false.
inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

/// `value` written with `write` must read back with `read` as the same value. A value unequal to
/// itself (a NaN somewhere in it) is compared by what it writes instead.
template <typename T, typename Write, typename Read>
void require_round_trip(const T& value, Write write, Read read, const char* what) {
    const auto bytes = write(value);
    const auto again = read(bytes);
    require(again.has_value(), what);
    if (value == value) {
        require(*again == value, what);
    } else {
        require(write(*again) == bytes, what);
    }
}

}  // namespace vellumtide::fuzz
