// Sixteen BLAKE3 inputs at once, one per 32-bit lane of the AVX-512 registers. Only these functions are compiled
// for AVX-512F; the dispatcher calls them only on CPUs that have it.

#include "blake3_impl.hpp"

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start masked operations from an "undefined" register that its own
// -Wmaybe-uninitialized then reports (GCC bug 105593); no uninitialised value is read here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define VT_AVX512 __attribute__((target("avx512f")))

namespace vellumtide::platform::crypto::detail::b3 {

namespace {

VT_AVX512 inline __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
VT_AVX512 inline __m512i xor_(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }

[[gnu::always_inline]] VT_AVX512 inline void g(__m512i* v, int a, int b, int c, int d, __m512i x, __m512i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 16);
    v[c] = add(v[c], v[d]);
    v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 12);
    v[a] = add(add(v[a], v[b]), y);
    v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 8);
    v[c] = add(v[c], v[d]);
    v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 7);
}

// One round, its message words picked at compile time: the rounds are written out one after the other, so no
// schedule index is read at run time and every message word is a fixed register or stack slot.
template <std::size_t R>
[[gnu::always_inline]] VT_AVX512 inline void round(__m512i v[16], const __m512i m[16]) {
    constexpr std::array<std::uint8_t, 16> s = schedule[R];
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// Rows r[0..15] (one 64-byte block each) become columns: afterwards r[w] holds word w of every row.
VT_AVX512 inline void transpose(__m512i r[16]) {
    // Within each 128-bit lane L, u[4 g + k] gets word 4 L + k of rows 4 g .. 4 g + 3.
    __m512i u[16];
    for (int grp = 0; grp < 4; ++grp) {
        const __m512i t0 = _mm512_unpacklo_epi32(r[4 * grp], r[4 * grp + 1]);
        const __m512i t1 = _mm512_unpackhi_epi32(r[4 * grp], r[4 * grp + 1]);
        const __m512i t2 = _mm512_unpacklo_epi32(r[4 * grp + 2], r[4 * grp + 3]);
        const __m512i t3 = _mm512_unpackhi_epi32(r[4 * grp + 2], r[4 * grp + 3]);
        u[4 * grp + 0] = _mm512_unpacklo_epi64(t0, t2);
        u[4 * grp + 1] = _mm512_unpackhi_epi64(t0, t2);
        u[4 * grp + 2] = _mm512_unpacklo_epi64(t1, t3);
        u[4 * grp + 3] = _mm512_unpackhi_epi64(t1, t3);
    }
    // Then lane L of the four groups' vectors is gathered into the vector of word 4 L + k.
    for (int k = 0; k < 4; ++k) {
        const __m512i ab_lo = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44);
        const __m512i ab_hi = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xEE);
        const __m512i cd_lo = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44);
        const __m512i cd_hi = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xEE);
        r[k] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0x88);
        r[4 + k] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0xDD);
        r[8 + k] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0x88);
        r[12 + k] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0xDD);
    }
}

}  // namespace

VT_AVX512 void hash16_avx512(const HashMany& job) {
    __m512i h[8];
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm512_set1_epi32(static_cast<int>((*job.key)[i]));
    alignas(64) std::uint32_t lo[16], hi[16];
    for (std::size_t lane = 0; lane < 16; ++lane) {
        const std::uint64_t c = job.counter + (job.increment_counter ? lane : 0);
        lo[lane] = static_cast<std::uint32_t>(c);
        hi[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    const __m512i counter_lo = _mm512_load_si512(lo);
    const __m512i counter_hi = _mm512_load_si512(hi);

    for (std::size_t b = 0; b < job.blocks; ++b) {
        std::uint8_t flags = job.flags;
        if (b == 0) flags |= job.flags_start;
        if (b + 1 == job.blocks) flags |= job.flags_end;

        __m512i m[16];
        for (std::size_t lane = 0; lane < 16; ++lane) m[lane] = _mm512_loadu_si512(job.inputs[lane] + b * block_len);
        transpose(m);

        __m512i v[16] = {
            h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
            _mm512_set1_epi32(static_cast<int>(iv[0])), _mm512_set1_epi32(static_cast<int>(iv[1])),
            _mm512_set1_epi32(static_cast<int>(iv[2])), _mm512_set1_epi32(static_cast<int>(iv[3])),
            counter_lo, counter_hi, _mm512_set1_epi32(static_cast<int>(block_len)), _mm512_set1_epi32(flags),
        };
        round<0>(v, m);
        round<1>(v, m);
        round<2>(v, m);
        round<3>(v, m);
        round<4>(v, m);
        round<5>(v, m);
        round<6>(v, m);
        for (std::size_t i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    }

    // Eight words per input: cheap enough to scatter from memory once per input.
    alignas(64) std::uint32_t words[8][16];
    for (std::size_t i = 0; i < 8; ++i) _mm512_store_si512(words[i], h[i]);
    for (std::size_t lane = 0; lane < 16; ++lane)
        for (std::size_t i = 0; i < 8; ++i) store_le32(job.out + 32 * lane + 4 * i, words[i][lane]);
}

}  // namespace vellumtide::platform::crypto::detail::b3

#else

namespace vellumtide::platform::crypto::detail::b3 {
void hash16_avx512(const HashMany& job) { hash_many_portable(job); }
}  // namespace vellumtide::platform::crypto::detail::b3

#endif
