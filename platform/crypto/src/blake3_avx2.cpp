// Eight BLAKE3 inputs at once, one per 32-bit lane of the AVX2 registers. Only these functions are compiled for
// AVX2; the dispatcher calls them only on CPUs that have it.

#include "blake3_impl.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#define VT_AVX2 __attribute__((target("avx2")))

namespace vellumtide::platform::crypto::detail::b3 {

namespace {

VT_AVX2 inline __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// The byte shuffles that rotate each 32-bit word right by 16 and by 8.
struct alignas(32) RotateMasks {
    std::uint8_t by16[32];
    std::uint8_t by8[32];
};
alignas(32) inline constexpr RotateMasks rotate_masks = {
    {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13},
    {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12},
};

// Two G mixes side by side: (a0, b0, c0, d0) with message words X0 then Y0, and (a1, b1, c1, d1) with X1
// then Y1. Written in assembly because the sixteen state words and a spare for the rotations by 12 and 7 need
// seventeen of AVX2's sixteen registers: the compiler's own allocation spilled and reloaded state words
// inside the mixes, on the critical path. Here every state word of the step stays in a register, the
// message words are read from the stack where the schedule points (offsets fixed at compile time), and only
// between steps may one state word wait in memory.
template <int X0, int X1, int Y0, int Y1>
VT_AVX2 inline void g2(__m256i& a0, __m256i& a1, __m256i& b0, __m256i& b1, __m256i& c0, __m256i& c1, __m256i& d0,
                       __m256i& d1, const __m256i (&m)[16]) {
    asm("vpaddd %c[x0](%[m]), %[a0], %[a0]\n\t"
        "vpaddd %c[x1](%[m]), %[a1], %[a1]\n\t"
        "vpaddd %[b0], %[a0], %[a0]\n\t"
        "vpaddd %[b1], %[a1], %[a1]\n\t"
        "vpxor %[a0], %[d0], %[d0]\n\t"
        "vpxor %[a1], %[d1], %[d1]\n\t"
        "vpshufb %[r16], %[d0], %[d0]\n\t"
        "vpshufb %[r16], %[d1], %[d1]\n\t"
        "vpaddd %[d0], %[c0], %[c0]\n\t"
        "vpaddd %[d1], %[c1], %[c1]\n\t"
        "vpxor %[c0], %[b0], %[b0]\n\t"
        "vpxor %[c1], %[b1], %[b1]\n\t"
        "vpsrld $12, %[b0], %%ymm15\n\t"
        "vpslld $20, %[b0], %[b0]\n\t"
        "vpor %%ymm15, %[b0], %[b0]\n\t"
        "vpsrld $12, %[b1], %%ymm15\n\t"
        "vpslld $20, %[b1], %[b1]\n\t"
        "vpor %%ymm15, %[b1], %[b1]\n\t"
        "vpaddd %c[y0](%[m]), %[a0], %[a0]\n\t"
        "vpaddd %c[y1](%[m]), %[a1], %[a1]\n\t"
        "vpaddd %[b0], %[a0], %[a0]\n\t"
        "vpaddd %[b1], %[a1], %[a1]\n\t"
        "vpxor %[a0], %[d0], %[d0]\n\t"
        "vpxor %[a1], %[d1], %[d1]\n\t"
        "vpshufb %[r8], %[d0], %[d0]\n\t"
        "vpshufb %[r8], %[d1], %[d1]\n\t"
        "vpaddd %[d0], %[c0], %[c0]\n\t"
        "vpaddd %[d1], %[c1], %[c1]\n\t"
        "vpxor %[c0], %[b0], %[b0]\n\t"
        "vpxor %[c1], %[b1], %[b1]\n\t"
        "vpsrld $7, %[b0], %%ymm15\n\t"
        "vpslld $25, %[b0], %[b0]\n\t"
        "vpor %%ymm15, %[b0], %[b0]\n\t"
        "vpsrld $7, %[b1], %%ymm15\n\t"
        "vpslld $25, %[b1], %[b1]\n\t"
        "vpor %%ymm15, %[b1], %[b1]"
        : [a0] "+x"(a0), [a1] "+x"(a1), [b0] "+x"(b0), [b1] "+x"(b1), [c0] "+x"(c0), [c1] "+x"(c1), [d0] "+x"(d0),
          [d1] "+x"(d1)
        : [m] "r"(&m[0]), "m"(m), [r16] "m"(rotate_masks.by16), [r8] "m"(rotate_masks.by8), [x0] "i"(32 * X0),
          [x1] "i"(32 * X1), [y0] "i"(32 * Y0), [y1] "i"(32 * Y1)
        : "xmm15");
}

// One round, its message words picked at compile time: the four column mixes, then the four diagonal ones.
template <std::size_t R>
VT_AVX2 inline void round(__m256i v[16], const __m256i (&m)[16]) {
    constexpr std::array<std::uint8_t, 16> s = schedule[R];
    g2<s[0], s[2], s[1], s[3]>(v[0], v[1], v[4], v[5], v[8], v[9], v[12], v[13], m);
    g2<s[4], s[6], s[5], s[7]>(v[2], v[3], v[6], v[7], v[10], v[11], v[14], v[15], m);
    g2<s[8], s[10], s[9], s[11]>(v[0], v[1], v[5], v[6], v[10], v[11], v[15], v[12], m);
    g2<s[12], s[14], s[13], s[15]>(v[2], v[3], v[7], v[4], v[8], v[9], v[13], v[14], m);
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
