// Four BLAKE3 inputs at once, one per 32-bit lane of the SSE registers. Only these functions are compiled for
// SSE4.1; the dispatcher calls them only on CPUs that have it.

#include "blake3_impl.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VT_SSE41 __attribute__((target("sse4.1")))

namespace vellumtide::platform::crypto::detail::b3 {

namespace {

VT_SSE41 inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
VT_SSE41 inline __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
VT_SSE41 inline __m128i rot16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VT_SSE41 inline __m128i rot12(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
VT_SSE41 inline __m128i rot8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VT_SSE41 inline __m128i rot7(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

[[gnu::always_inline]] VT_SSE41 inline void g(__m128i* v, int a, int b, int c, int d, __m128i x, __m128i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = rot16(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot12(xor_(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), y);
    v[d] = rot8(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot7(xor_(v[b], v[c]));
}

// One round, its message words picked at compile time: the rounds are written out one after the other, so no
// schedule index is read at run time and every message word is a fixed register or stack slot.
template <std::size_t R>
[[gnu::always_inline]] VT_SSE41 inline void round(__m128i v[16], const __m128i m[16]) {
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

// Rows r[0..3] become columns: afterwards r[j] holds word j of each of the four rows.
VT_SSE41 inline void transpose(__m128i r[4]) {
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
    const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t2);
    r[1] = _mm_unpackhi_epi64(t0, t2);
    r[2] = _mm_unpacklo_epi64(t1, t3);
    r[3] = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace

VT_SSE41 void hash4_sse41(const HashMany& job) {
    __m128i h[8];
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>((*job.key)[i]));
    std::uint32_t lo[4], hi[4];
    for (std::size_t lane = 0; lane < 4; ++lane) {
        const std::uint64_t c = job.counter + (job.increment_counter ? lane : 0);
        lo[lane] = static_cast<std::uint32_t>(c);
        hi[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    const __m128i counter_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i counter_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));

    for (std::size_t b = 0; b < job.blocks; ++b) {
        std::uint8_t flags = job.flags;
        if (b == 0) flags |= job.flags_start;
        if (b + 1 == job.blocks) flags |= job.flags_end;

        __m128i m[16];
        for (std::size_t q = 0; q < 4; ++q) {
            __m128i rows[4];
            for (std::size_t lane = 0; lane < 4; ++lane)
                rows[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(job.inputs[lane] + b * block_len + 16 * q));
            transpose(rows);
            for (std::size_t j = 0; j < 4; ++j) m[4 * q + j] = rows[j];
        }

        __m128i v[16] = {
            h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
            _mm_set1_epi32(static_cast<int>(iv[0])), _mm_set1_epi32(static_cast<int>(iv[1])),
            _mm_set1_epi32(static_cast<int>(iv[2])), _mm_set1_epi32(static_cast<int>(iv[3])),
            counter_lo, counter_hi, _mm_set1_epi32(static_cast<int>(block_len)), _mm_set1_epi32(flags),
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

    // Back from one-word-per-lane to one chaining value per input (x86 is little-endian, so the stores are the
    // byte encoding).
    for (std::size_t half = 0; half < 2; ++half) {
        __m128i rows[4] = {h[4 * half], h[4 * half + 1], h[4 * half + 2], h[4 * half + 3]};
        transpose(rows);
        for (std::size_t lane = 0; lane < 4; ++lane)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(job.out + 32 * lane + 16 * half), rows[lane]);
    }
}

}  // namespace vellumtide::platform::crypto::detail::b3

#else

namespace vellumtide::platform::crypto::detail::b3 {
void hash4_sse41(const HashMany& job) { hash_many_portable(job); }
}  // namespace vellumtide::platform::crypto::detail::b3

#endif
