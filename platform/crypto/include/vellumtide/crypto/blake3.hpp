#pragma once
// BLAKE3: plain hash, keyed hash and key derivation, one-shot or incremental, with extendable output.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vellumtide/crypto/error.hpp"

namespace vellumtide::platform::crypto {

inline constexpr std::size_t blake3_out_size = 32;
inline constexpr std::size_t blake3_key_size = 32;

using Blake3Digest = std::array<std::uint8_t, blake3_out_size>;
using Blake3Key = std::array<std::uint8_t, blake3_key_size>;

/// The 32-byte hash of `data`.
[[nodiscard]] Blake3Digest blake3(ByteView data);
/// The 32-byte keyed hash (a MAC) of `data` under `key`.
[[nodiscard]] Blake3Digest blake3_keyed(const Blake3Key& key, ByteView data);
/// 32 bytes derived from `key_material` for the purpose named by `context` (a fixed, application-chosen text).
[[nodiscard]] Blake3Digest blake3_derive_key(std::string_view context, ByteView key_material);

/// The chaining value of a power-of-two run of whole chunks inside a larger input, computed apart (on another
/// thread) and appended to a hasher in input order: the digest is the same as hashing the input in one go.
struct Blake3Subtree {
    std::array<std::uint32_t, 8> cv{};
    std::uint64_t first_chunk = 0;
    std::uint64_t chunks = 0;
    bool operator==(const Blake3Subtree&) const = default;
};

/// Incremental hasher for inputs of any size, fed in pieces of any size. A plain value: copying it forks the state.
class Blake3Hasher {
public:
    /// Plain hash mode.
    Blake3Hasher();
    [[nodiscard]] static Blake3Hasher keyed(const Blake3Key& key);
    /// Key-derivation mode: feed the key material, then finalize.
    [[nodiscard]] static Blake3Hasher derive_key(std::string_view context);

    /// Appends `data`; any split of the input gives the same output.
    Blake3Hasher& update(ByteView data);
    /// The first 32 output bytes. The hasher is unchanged: more input may follow.
    [[nodiscard]] Blake3Digest finalize() const;
    /// Fills `out` with output bytes starting at byte `offset` of the extendable output stream.
    void finalize(std::span<std::uint8_t> out, std::uint64_t offset = 0) const;
    /// Forgets all input, keeping the mode and key.
    void reset();

    /// Bytes per chunk, the unit subtrees are counted in.
    static constexpr std::size_t chunk_bytes = 1024;
    /// The subtree of `data` in this hasher's mode and key: `data` is a power-of-two number of whole chunks and
    /// starts at chunk `first_chunk` of the input, a multiple of that number. Reads no state but the mode and key;
    /// any thread may call it on a shared hasher.
    [[nodiscard]] Blake3Subtree subtree(ByteView data, std::uint64_t first_chunk) const;
    /// Appends a subtree that starts exactly where this hasher's input stands. More input must follow before
    /// `finalize`: a subtree is never the root.
    Blake3Hasher& append(const Blake3Subtree& subtree);

private:
    Blake3Hasher(const std::array<std::uint32_t, 8>& key_words, std::uint32_t flags);
    [[nodiscard]] std::size_t chunk_filled() const;
    void add_to_chunk(ByteView data);
    void merge_cv_stack(std::uint64_t chunk_count);
    void push_cv(const std::array<std::uint32_t, 8>& cv, std::uint64_t chunk_counter);

    std::array<std::uint32_t, 8> m_key{};
    std::uint32_t m_flags = 0;
    // The chunk being filled: its chaining value, index, and the unprocessed tail of its current block.
    std::array<std::uint32_t, 8> m_chunk_cv{};
    std::uint64_t m_chunk_counter = 0;
    std::array<std::uint8_t, 64> m_block{};
    std::uint8_t m_block_len = 0;
    std::uint8_t m_blocks_compressed = 0;
    // Chaining values of complete subtrees left of the current chunk, one per set bit of the chunk count, plus
    // at most one pair not merged yet (54 levels are enough for 2^64 bytes).
    std::array<std::array<std::uint32_t, 8>, 55> m_cv_stack{};
    std::uint8_t m_cv_stack_len = 0;
};

/// How many chunks the hash of large inputs compresses at once; later values need more of the CPU.
enum class Blake3Backend {
    Portable,  // one at a time, plain C++
    Sse41,     // four at a time
    Avx2,      // eight at a time
    Avx512,    // sixteen at a time
};

[[nodiscard]] std::string_view to_string(Blake3Backend backend);
/// The fastest backend this CPU runs.
[[nodiscard]] Blake3Backend blake3_best_backend();
/// The backend hashing uses now (the best one unless changed).
[[nodiscard]] Blake3Backend blake3_backend();
/// For tests and benchmarks: makes every later hash in the process use `backend`. False, and no change, if this CPU
/// cannot run it. Every backend gives the same output.
bool blake3_use_backend(Blake3Backend backend);

}  // namespace vellumtide::platform::crypto
