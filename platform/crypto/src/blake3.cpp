#include "vellumtide/crypto/blake3.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>

#include "blake3_impl.hpp"

namespace vellumtide::platform::crypto {

namespace b3 = detail::b3;

namespace {

// Whole chunks compressed together as one subtree when a large input arrives; bounds the stack buffer below.
constexpr std::size_t max_subtree_chunks = 64;

Blake3Backend detect_best() {
#if defined(__x86_64__) || defined(__i386__)
    // Each level also uses the narrower routines for remainders, so it needs their features as well.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse4.1")) return Blake3Backend::Portable;
    if (!__builtin_cpu_supports("avx2")) return Blake3Backend::Sse41;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) return Blake3Backend::Avx512;
#endif
    return Blake3Backend::Avx2;
#endif
    return Blake3Backend::Portable;
}

std::atomic<Blake3Backend>& active_backend() {
    static std::atomic<Blake3Backend> backend{blake3_best_backend()};
    return backend;
}

struct Routine {
    std::size_t lanes;
    void (*run)(const b3::HashMany&);
};

// Splits the job over the widest routine available. A remainder goes to the narrowest routine that takes it
// whole, with idle lanes repeating the first input: one padded wide call beats several narrow ones.
void hash_many(b3::HashMany job) {
    const Blake3Backend backend = active_backend().load(std::memory_order_relaxed);
    // Widest first; a backend is only chosen where the narrower routines run too.
    Routine routines[3];
    std::size_t available = 0;
    if (backend >= Blake3Backend::Avx512) routines[available++] = {16, b3::hash16_avx512};
    if (backend >= Blake3Backend::Avx2) routines[available++] = {8, b3::hash8_avx2};
    if (backend >= Blake3Backend::Sse41) routines[available++] = {4, b3::hash4_sse41};
    if (available == 0 || job.count == 1) return b3::hash_many_portable(job);

    const Routine widest = routines[0];
    while (job.count >= widest.lanes) {
        b3::HashMany part = job;
        part.count = widest.lanes;
        widest.run(part);
        job.inputs += widest.lanes;
        job.count -= widest.lanes;
        job.out += 32 * widest.lanes;
        if (job.increment_counter) job.counter += widest.lanes;
    }
    if (job.count == 0) return;
    if (job.count == 1) return b3::hash_many_portable(job);
    Routine fit = widest;
    for (std::size_t i = 0; i < available; ++i)
        if (routines[i].lanes >= job.count) fit = routines[i];
    const std::uint8_t* inputs[16];
    std::uint8_t out[16 * 32];
    for (std::size_t i = 0; i < fit.lanes; ++i) inputs[i] = job.inputs[i < job.count ? i : 0];
    b3::HashMany padded = job;
    padded.inputs = inputs;
    padded.count = fit.lanes;
    padded.out = out;
    fit.run(padded);
    std::memcpy(job.out, out, 32 * job.count);
}

b3::Words8 key_words(const std::uint8_t* key) {
    b3::Words8 words;
    for (std::size_t i = 0; i < 8; ++i) words[i] = b3::load_le32(key + 4 * i);
    return words;
}

// The two chaining values under the top of a subtree of `chunk_count` (a power of two, at least 2) whole chunks
// starting at chunk index `counter`, left then right in `out`. The top itself is left to the caller, since it
// may turn out to be the root.
void subtree_children(const std::uint8_t* input, std::size_t chunk_count, const b3::Words8& key,
                      std::uint64_t counter, std::uint8_t flags, std::uint8_t out[64]) {
    const std::uint8_t* inputs[max_subtree_chunks];
    std::uint8_t cvs[max_subtree_chunks * 32];
    for (std::size_t i = 0; i < chunk_count; ++i) inputs[i] = input + i * b3::chunk_len;
    hash_many({inputs, chunk_count, b3::blocks_per_chunk, &key, counter, true, flags, b3::chunk_start, b3::chunk_end,
               cvs});
    // Each parent's block is two neighbouring chaining values, which already sit side by side.
    for (std::size_t n = chunk_count; n > 2; n /= 2) {
        for (std::size_t i = 0; i < n / 2; ++i) inputs[i] = cvs + 64 * i;
        hash_many({inputs, n / 2, 1, &key, 0, false, static_cast<std::uint8_t>(flags | b3::parent), 0, 0, cvs});
    }
    std::memcpy(out, cvs, 64);
}

// A compression not yet run: its output is either a chaining value or, at the root, the output stream.
struct Output {
    b3::Words8 cv;
    std::array<std::uint8_t, b3::block_len> block;
    std::uint8_t length;
    std::uint64_t counter;
    std::uint8_t flags;

    [[nodiscard]] b3::Words8 chaining_value() const { return b3::compress_cv(cv, block.data(), length, counter, flags); }
};

Output parent_output(const b3::Words8& left, const b3::Words8& right, const b3::Words8& key, std::uint8_t flags) {
    Output o{key, {}, b3::block_len, 0, static_cast<std::uint8_t>(flags | b3::parent)};
    for (std::size_t i = 0; i < 8; ++i) {
        b3::store_le32(o.block.data() + 4 * i, left[i]);
        b3::store_le32(o.block.data() + 32 + 4 * i, right[i]);
    }
    return o;
}

// The chaining value of `chunk_count` (a power of two) whole chunks as an inner node: runs of up to 64 chunks
// through the vector routines, merged pairwise as equal neighbours appear.
b3::Words8 subtree_cv(const std::uint8_t* input, std::uint64_t chunk_count, const b3::Words8& key,
                      std::uint64_t counter, std::uint8_t flags) {
    if (chunk_count == 1) {
        std::uint8_t cv[32];
        hash_many({&input, 1, b3::blocks_per_chunk, &key, counter, true, flags, b3::chunk_start, b3::chunk_end, cv});
        return key_words(cv);
    }
    const std::uint64_t step = std::min<std::uint64_t>(chunk_count, max_subtree_chunks);
    // One entry per level at most: 2^64 chunks are never hashed.
    std::array<b3::Words8, 64> stack;
    std::size_t depth = 0;
    for (std::uint64_t done = 0; done < chunk_count; done += step) {
        std::uint8_t children[64];
        subtree_children(input + done * b3::chunk_len, static_cast<std::size_t>(step), key, counter + done, flags,
                         children);
        stack[depth++] = parent_output(key_words(children), key_words(children + 32), key, flags).chaining_value();
        for (std::uint64_t runs = done / step + 1; runs % 2 == 0; runs /= 2) {
            stack[depth - 2] = parent_output(stack[depth - 2], stack[depth - 1], key, flags).chaining_value();
            --depth;
        }
    }
    assert(depth == 1);
    return stack[0];
}

}  // namespace

std::string_view to_string(Blake3Backend backend) {
    switch (backend) {
    case Blake3Backend::Portable: return "portable";
    case Blake3Backend::Sse41: return "sse4.1";
    case Blake3Backend::Avx2: return "avx2";
    case Blake3Backend::Avx512: return "avx512";
    }
    return "unknown";
}

Blake3Backend blake3_best_backend() {
    static const Blake3Backend best = detect_best();
    return best;
}

Blake3Backend blake3_backend() { return active_backend().load(); }

bool blake3_use_backend(Blake3Backend backend) {
    if (static_cast<int>(backend) > static_cast<int>(blake3_best_backend())) return false;
    active_backend().store(backend);
    return true;
}

Blake3Hasher::Blake3Hasher() : Blake3Hasher(b3::iv, 0) {}

Blake3Hasher::Blake3Hasher(const std::array<std::uint32_t, 8>& key_words, std::uint32_t flags)
    : m_key(key_words), m_flags(flags), m_chunk_cv(key_words) {}

Blake3Hasher Blake3Hasher::keyed(const Blake3Key& key) { return Blake3Hasher(key_words(key.data()), b3::keyed_hash); }

Blake3Hasher Blake3Hasher::derive_key(std::string_view context) {
    Blake3Hasher context_hasher(b3::iv, b3::derive_key_context);
    context_hasher.update(bytes_of(context));
    const Blake3Digest context_key = context_hasher.finalize();
    return Blake3Hasher(key_words(context_key.data()), b3::derive_key_material);
}

void Blake3Hasher::reset() { *this = Blake3Hasher(m_key, m_flags); }

Blake3Subtree Blake3Hasher::subtree(ByteView data, std::uint64_t first_chunk) const {
    const std::uint64_t chunks = data.size() / b3::chunk_len;
    assert(data.size() % b3::chunk_len == 0 && std::has_single_bit(chunks) && first_chunk % chunks == 0);
    return Blake3Subtree{subtree_cv(data.data(), chunks, m_key, first_chunk, static_cast<std::uint8_t>(m_flags)),
                         first_chunk, chunks};
}

Blake3Hasher& Blake3Hasher::append(const Blake3Subtree& subtree) {
    assert(chunk_filled() == 0 && subtree.first_chunk == m_chunk_counter);
    push_cv(subtree.cv, m_chunk_counter);
    m_chunk_counter += subtree.chunks;
    return *this;
}

std::size_t Blake3Hasher::chunk_filled() const { return m_blocks_compressed * b3::block_len + m_block_len; }

void Blake3Hasher::merge_cv_stack(std::uint64_t chunk_count) {
    // Complete subtrees to the left of chunk `chunk_count` number one per set bit of the count; anything above
    // that on the stack is a pair of equal neighbours waiting to merge into their parent. They wait until more
    // input shows that none of them is the root.
    const auto keep = static_cast<std::size_t>(std::popcount(chunk_count));
    const auto flags = static_cast<std::uint8_t>(m_flags);
    while (m_cv_stack_len > keep) {
        const auto& left = m_cv_stack[m_cv_stack_len - 2];
        const auto& right = m_cv_stack[m_cv_stack_len - 1];
        m_cv_stack[m_cv_stack_len - 2] = parent_output(left, right, m_key, flags).chaining_value();
        --m_cv_stack_len;
    }
}

void Blake3Hasher::push_cv(const std::array<std::uint32_t, 8>& cv, std::uint64_t chunk_counter) {
    merge_cv_stack(chunk_counter);
    m_cv_stack[m_cv_stack_len++] = cv;
}

void Blake3Hasher::add_to_chunk(ByteView data) {
    const auto flags = static_cast<std::uint8_t>(m_flags);
    while (!data.empty()) {
        // A full block is compressed only once more bytes of the chunk follow: the last block is special.
        if (m_block_len == b3::block_len) {
            const auto block_flags = static_cast<std::uint8_t>(flags | (m_blocks_compressed == 0 ? b3::chunk_start : 0));
            m_chunk_cv = b3::compress_cv(m_chunk_cv, m_block.data(), b3::block_len, m_chunk_counter, block_flags);
            ++m_blocks_compressed;
            m_block_len = 0;
        }
        const std::size_t take = std::min(b3::block_len - m_block_len, data.size());
        std::memcpy(m_block.data() + m_block_len, data.data(), take);
        m_block_len = static_cast<std::uint8_t>(m_block_len + take);
        data = data.subspan(take);
    }
}

Blake3Hasher& Blake3Hasher::update(ByteView data) {
    const auto flags = static_cast<std::uint8_t>(m_flags);
    // A partial chunk is filled first; it is finished only once input is known to follow it, since the last
    // chunk of the input may be the root.
    if (chunk_filled() > 0) {
        const std::size_t take = std::min(b3::chunk_len - chunk_filled(), data.size());
        add_to_chunk(data.first(take));
        data = data.subspan(take);
        if (data.empty()) return *this;
        const auto end_flags = static_cast<std::uint8_t>(flags | b3::chunk_end | (m_blocks_compressed == 0 ? b3::chunk_start : 0));
        push_cv(b3::compress_cv(m_chunk_cv, m_block.data(), m_block_len, m_chunk_counter, end_flags), m_chunk_counter);
        ++m_chunk_counter;
        m_chunk_cv = m_key;
        m_block_len = 0;
        m_blocks_compressed = 0;
    }
    // Whole chunks with input after them go through the vector routines as power-of-two subtrees aligned to
    // their size in the tree. A subtree's top may be the root, so only its two children are pushed; the stack
    // merges them once more input follows.
    while (data.size() > b3::chunk_len) {
        std::size_t count = std::min(std::bit_floor(data.size() / b3::chunk_len), max_subtree_chunks);
        if (m_chunk_counter != 0)
            count = std::min<std::size_t>(count, std::uint64_t{1} << std::countr_zero(m_chunk_counter));
        if (count == 1) {
            const std::uint8_t* input = data.data();
            std::uint8_t cv[32];
            hash_many({&input, 1, b3::blocks_per_chunk, &m_key, m_chunk_counter, true, flags, b3::chunk_start,
                       b3::chunk_end, cv});
            push_cv(key_words(cv), m_chunk_counter);
        } else {
            std::uint8_t children[64];
            subtree_children(data.data(), count, m_key, m_chunk_counter, flags, children);
            push_cv(key_words(children), m_chunk_counter);
            push_cv(key_words(children + 32), m_chunk_counter + count / 2);
        }
        m_chunk_counter += count;
        data = data.subspan(count * b3::chunk_len);
    }
    // At most one chunk is left: it starts the next chunk, so everything on the stack is below a later chunk
    // and can merge.
    if (!data.empty()) {
        add_to_chunk(data);
        merge_cv_stack(m_chunk_counter);
    }
    return *this;
}

Blake3Digest Blake3Hasher::finalize() const {
    Blake3Digest digest;
    finalize(digest, 0);
    return digest;
}

void Blake3Hasher::finalize(std::span<std::uint8_t> out, std::uint64_t offset) const {
    const auto flags = static_cast<std::uint8_t>(m_flags);
    // The root: the current chunk when it holds bytes or is the only one, else the parent of the two subtrees on
    // top of the stack (left unmerged by the last update); then every subtree further left, right to left.
    std::size_t left = m_cv_stack_len;
    Output root = [&] {
        if (chunk_filled() == 0 && m_cv_stack_len > 0) {
            left -= 2;
            return parent_output(m_cv_stack[left], m_cv_stack[left + 1], m_key, flags);
        }
        Output chunk{m_chunk_cv, m_block, m_block_len, m_chunk_counter,
                     static_cast<std::uint8_t>(flags | b3::chunk_end | (m_blocks_compressed == 0 ? b3::chunk_start : 0))};
        // A short last block is padded with zeros; the buffer still holds bytes of earlier blocks there.
        std::fill(chunk.block.begin() + m_block_len, chunk.block.end(), std::uint8_t{0});
        return chunk;
    }();
    while (left-- > 0) root = parent_output(m_cv_stack[left], root.chaining_value(), m_key, flags);

    // The output stream is the root compression run again with an incrementing block counter, 64 bytes each.
    std::uint64_t block_index = offset / b3::block_len;
    std::size_t skip = offset % b3::block_len;
    while (!out.empty()) {
        std::uint32_t words[16];
        b3::compress(root.cv, root.block.data(), root.length, block_index, static_cast<std::uint8_t>(root.flags | b3::root), words);
        std::uint8_t bytes[b3::block_len];
        for (std::size_t i = 0; i < 16; ++i) b3::store_le32(bytes + 4 * i, words[i]);
        const std::size_t take = std::min(b3::block_len - skip, out.size());
        std::memcpy(out.data(), bytes + skip, take);
        out = out.subspan(take);
        skip = 0;
        ++block_index;
    }
}

Blake3Digest blake3(ByteView data) { return Blake3Hasher().update(data).finalize(); }

Blake3Digest blake3_keyed(const Blake3Key& key, ByteView data) {
    return Blake3Hasher::keyed(key).update(data).finalize();
}

Blake3Digest blake3_derive_key(std::string_view context, ByteView key_material) {
    return Blake3Hasher::derive_key(context).update(key_material).finalize();
}

}  // namespace vellumtide::platform::crypto
