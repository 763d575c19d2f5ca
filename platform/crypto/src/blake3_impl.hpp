#pragma once
// Internals shared by the BLAKE3 hasher and its compression back ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vellumtide::platform::crypto::detail::b3 {

inline constexpr std::size_t block_len = 64;
inline constexpr std::size_t chunk_len = 1024;
inline constexpr std::size_t blocks_per_chunk = chunk_len / block_len;

// Domain flags mixed into every compression.
inline constexpr std::uint8_t chunk_start = 1 << 0;
inline constexpr std::uint8_t chunk_end = 1 << 1;
inline constexpr std::uint8_t parent = 1 << 2;
inline constexpr std::uint8_t root = 1 << 3;
inline constexpr std::uint8_t keyed_hash = 1 << 4;
inline constexpr std::uint8_t derive_key_context = 1 << 5;
inline constexpr std::uint8_t derive_key_material = 1 << 6;

// The initial words: the same constants SHA-256 starts from.
inline constexpr std::array<std::uint32_t, 8> iv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Which message word feeds each G input in each of the seven rounds: the fixed permutation applied r times.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> schedule = [] {
    constexpr std::array<std::uint8_t, 16> permutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> s{};
    for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
    for (std::size_t r = 1; r < 7; ++r)
        for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
    return s;
}();

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

using Words8 = std::array<std::uint32_t, 8>;

/// The full 16-word compression output.
void compress(const Words8& cv, const std::uint8_t block[block_len], std::uint8_t length, std::uint64_t counter,
              std::uint8_t flags, std::uint32_t out[16]);

/// The chaining value: the first 8 words of the compression output.
inline Words8 compress_cv(const Words8& cv, const std::uint8_t block[block_len], std::uint8_t length,
                          std::uint64_t counter, std::uint8_t flags) {
    std::uint32_t out[16];
    compress(cv, block, length, counter, flags, out);
    Words8 next;
    std::memcpy(next.data(), out, sizeof next);
    return next;
}

/// Compresses `count` independent inputs of `blocks` whole 64-byte blocks each and writes each input's 32-byte
/// chaining value to `out` (input i at out + 32 i). Input i uses counter `counter + i` if `increment_counter`,
/// otherwise `counter`; its first block adds `flags_start` and its last `flags_end` to `flags`.
struct HashMany {
    const std::uint8_t* const* inputs;
    std::size_t count;
    std::size_t blocks;
    const Words8* key;
    std::uint64_t counter;
    bool increment_counter;
    std::uint8_t flags;
    std::uint8_t flags_start;
    std::uint8_t flags_end;
    std::uint8_t* out;
};

void hash_many_portable(const HashMany& job);
// Each handles exactly 4 (SSE4.1), 8 (AVX2) or 16 (AVX-512) inputs; only called when the CPU has the instructions.
void hash4_sse41(const HashMany& job);
void hash8_avx2(const HashMany& job);
void hash16_avx512(const HashMany& job);

}  // namespace vellumtide::platform::crypto::detail::b3
