// Eight BLAKE3 inputs at once, one per 32-bit lane of the AVX2 registers. Only these functions are compiled for
// AVX2; the dispatcher calls them only on CPUs that have it.

#include "blake3_impl.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VT_AVX2 __attribute__((target("avx2")))

namespace vellumtide::platform::crypto::detail::b3 {

namespace {

VT_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
VT_AVX2 inline __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
VT_AVX2 inline __m256i rot16(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2,
                                                  13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VT_AVX2 inline __m256i rot12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
VT_AVX2 inline __m256i rot8(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1,
                                                  12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VT_AVX2 inline __m256i rot7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

VT_AVX2 inline void g(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = rot16(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot12(xor_(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), y);
    v[d] = rot8(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot7(xor_(v[b], v[c]));
}

// Rows r[0..7] become columns: afterwards r[j] holds word j of each of the eight rows.
VT_AVX2 inline void transpose(__m256i r[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

VT_AVX2 void hash8_avx2(const HashMany& job) {
    __m256i h[8];
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>((*job.key)[i]));
    std::uint32_t lo[8], hi[8];
    for (std::size_t lane = 0; lane < 8; ++lane) {
        const std::uint64_t c = job.counter + (job.increment_counter ? lane : 0);
        lo[lane] = static_cast<std::uint32_t>(c);
        hi[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    const __m256i counter_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo));
    const __m256i counter_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi));

    for (std::size_t b = 0; b < job.blocks; ++b) {
        std::uint8_t flags = job.flags;
        if (b == 0) flags |= job.flags_start;
        if (b + 1 == job.blocks) flags |= job.flags_end;

        __m256i m[16];
        for (std::size_t half = 0; half < 2; ++half) {
            __m256i rows[8];
            for (std::size_t lane = 0; lane < 8; ++lane)
                rows[lane] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(job.inputs[lane] + b * block_len + 32 * half));
            transpose(rows);
            for (std::size_t j = 0; j < 8; ++j) m[8 * half + j] = rows[j];
        }

        __m256i v[16] = {
            h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
            _mm256_set1_epi32(static_cast<int>(iv[0])), _mm256_set1_epi32(static_cast<int>(iv[1])),
            _mm256_set1_epi32(static_cast<int>(iv[2])), _mm256_set1_epi32(static_cast<int>(iv[3])),
            counter_lo, counter_hi, _mm256_set1_epi32(static_cast<int>(block_len)), _mm256_set1_epi32(flags),
        };
        for (const auto& s : schedule) {
            g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
            g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
            g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
            g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
            g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
            g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
            g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
            g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
        }
        for (std::size_t i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    }

    // Back from one-word-per-lane to one chaining value per input (x86 is little-endian, so the stores are the
    // byte encoding).
    transpose(h);
    for (std::size_t lane = 0; lane < 8; ++lane)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(job.out + 32 * lane), h[lane]);
}

}  // namespace vellumtide::platform::crypto::detail::b3

#else

namespace vellumtide::platform::crypto::detail::b3 {
void hash8_avx2(const HashMany& job) { hash_many_portable(job); }
}  // namespace vellumtide::platform::crypto::detail::b3

#endif
