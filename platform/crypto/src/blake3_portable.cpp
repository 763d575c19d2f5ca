// The plain C++ BLAKE3 compression, used for single blocks, the root and CPUs without vector units.

#include "blake3_impl.hpp"

namespace vellumtide::platform::crypto::detail::b3 {

namespace {

// Valid for n from 1 to 31; n = 0 would shift left by 32, which is undefined. The callers here
// pass 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes two message words into four state words, whose indices must be distinct. Additions wrap
// modulo 2^32, and each line reads what the line before it wrote, so the steps cannot be
// reordered.
inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

}  // namespace

// `out` must not overlap `cv`: the final loop writes out[i] before it reads cv[i].
void compress(const Words8& cv, const std::uint8_t block[block_len], std::uint8_t length, std::uint64_t counter,
              std::uint8_t flags, std::uint32_t out[16]) {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
    // The counter enters as two words, low half first, so counter 2^32 gives v[12] = 0 and v[13] =
    // 1.
    std::uint32_t v[16] = {
        cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
        iv[0], iv[1], iv[2], iv[3],
        static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), length, flags,
    };
    for (const auto& s : schedule) {
        // These four calls mix the columns and touch disjoint words. The next four mix the
        // diagonals and need the column results.
        g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // Folding the halves gives the chaining value; the other eight words mix the input `cv`
        // back in and serve extended output.
        out[i] = v[i] ^ v[i + 8];
        out[i + 8] = v[i + 8] ^ cv[i];
    }
}

void hash_many_portable(const HashMany& job) {
    for (std::size_t i = 0; i < job.count; ++i) {
        Words8 cv = *job.key;
        const std::uint64_t counter = job.counter + (job.increment_counter ? i : 0);
        for (std::size_t b = 0; b < job.blocks; ++b) {
            // Flags are rebuilt per block so that start and end bits do not leak into middle
            // blocks. A one-block input gets both.
            std::uint8_t flags = job.flags;
            if (b == 0) flags |= job.flags_start;
            if (b + 1 == job.blocks) flags |= job.flags_end;
            cv = compress_cv(cv, job.inputs[i] + b * block_len, block_len, counter, flags);
        }
        for (std::size_t w = 0; w < 8; ++w) store_le32(job.out + 32 * i + 4 * w, cv[w]);
    }
}

}  // namespace vellumtide::platform::crypto::detail::b3
