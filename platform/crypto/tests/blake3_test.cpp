/*
 * Checks the BLAKE3 hasher against three references: published vectors, its own portable back end
 * and the b3sum command. Inputs are generated from fixed rules or seeds, fed whole or in varied
 * pieces, and compared as digests, usually in hexadecimal. The back end is a process-wide choice,
 * so tests select one explicitly and the shared fixture restores the best one afterwards. Further
 * tests cover copying, resetting, reading output at an offset and joining subtrees hashed
 * separately.
 */
#include "vellumtide/crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_bytes.hpp"

namespace vellumtide::platform::crypto {
namespace {

using test::to_hex;

// The input rule of the published vectors. Because 251 is prime, the pattern does not line up with
// blocks or chunks: the second chunk starts with 1024 % 251 = 20, so swapped chunks would show.
std::vector<std::uint8_t> pattern_input(std::size_t length) {
    std::vector<std::uint8_t> input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    return input;
}

// The standard fixes this generator's sequence, so a seed gives the same bytes on every platform.
std::vector<std::uint8_t> random_input(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> input(length);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    return input;
}

// Feeds `input` in pieces whose sizes come from `rng`: mostly small and unaligned, sometimes many chunks at once.
void feed_in_random_pieces(Blake3Hasher& hasher, ByteView input, std::mt19937& rng) {
    while (!input.empty()) {
        // About one piece in four may reach 300,000 bytes; the rest stay within 1,500, which can
        // still cross a chunk boundary.
        const std::size_t limit = rng() % 4 == 0 ? 300'000 : 1'500;
        // The + 1 rules out empty pieces, so the loop always advances; the minimum trims the last
        // piece to what is left.
        const std::size_t n = std::min<std::size_t>(input.size(), rng() % limit + 1);
        hasher.update(input.first(n));
        input = input.subspan(n);
    }
}

// Relies on the enumerators rising in capability: everything up to the best back end counts as
// runnable. They are returned in that order.
std::vector<Blake3Backend> supported_backends() {
    std::vector<Blake3Backend> backends;
    for (const auto b : {Blake3Backend::Portable, Blake3Backend::Sse41, Blake3Backend::Avx2, Blake3Backend::Avx512})
        if (static_cast<int>(b) <= static_cast<int>(blake3_best_backend())) backends.push_back(b);
    return backends;
}

// Leaves the process on the best backend whatever a test selected.
class Blake3Test : public testing::Test {
protected:
    void TearDown() override { blake3_use_backend(blake3_best_backend()); }
};

// --- the published vectors (tests/data/blake3_test_vectors.json, from BLAKE3-team/BLAKE3) ------------------------
struct VectorCase {
    std::size_t input_len = 0;
    // 131 bytes are two whole 64-byte output blocks and three bytes of a third, or 262 digits.
    std::string hash, keyed_hash, derive_key;  // 131 bytes each, hexadecimal
};
struct VectorFile {
    Blake3Key key{};
    std::string context;
    std::vector<VectorCase> cases;
};

// Parsed once, on the first call, and shared by all later ones.
const VectorFile& vector_file() {
    static const VectorFile file = [] {
        VectorFile f;
        std::ifstream in(std::filesystem::path(VELLUMTIDE_CRYPTO_TEST_DATA) / "blake3_test_vectors.json");
        // Exceptions are off for parsing, so a missing or malformed file gives an empty case list
        // while tests are being registered, and HoldsThePublishedCases then reports it.
        const auto json = nlohmann::json::parse(in, nullptr, false);
        if (json.is_discarded()) return f;
        const auto key = json.at("key").get<std::string>();
        // Copies the key's characters as raw bytes, bounded by the shorter side so that an
        // unexpected length cannot overrun the array.
        std::copy_n(key.begin(), std::min(key.size(), f.key.size()), f.key.begin());
        f.context = json.at("context_string").get<std::string>();
        for (const auto& c : json.at("cases"))
            f.cases.push_back({c.at("input_len").get<std::size_t>(), c.at("hash").get<std::string>(),
                               c.at("keyed_hash").get<std::string>(), c.at("derive_key").get<std::string>()});
        return f;
    }();
    return file;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `VectorCase`. It keeps long hex strings out of failure messages.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << "input_len " << c.input_len; }

TEST(Blake3VectorFile, HoldsThePublishedCases) {
    const auto& file = vector_file();
    // Without this check an unreadable file would leave the vector suite with no cases and nothing
    // failing.
    ASSERT_EQ(file.cases.size(), 22u) << "could not read blake3_test_vectors.json";
    EXPECT_EQ(file.context, "BLAKE3 2019-12-27 16:29:52 test vectors context");
    EXPECT_EQ(file.cases.back().input_len, 102400u);
}

class Blake3Vectors : public Blake3Test, public testing::WithParamInterface<VectorCase> {
protected:
    // Checks one mode on every backend: the 32-byte default, the 131-byte extended output, reads of the
    // output stream from inside it, and an incremental feed byte-wise for the first 2 KiB then in varied pieces.
    void check(const std::function<Blake3Hasher()>& make, const std::string& expected_hex) {
        const auto input = pattern_input(GetParam().input_len);
        for (const auto backend : supported_backends()) {
            SCOPED_TRACE(std::string(to_string(backend)));
            ASSERT_TRUE(blake3_use_backend(backend));
            // `make` is called after the back end is selected, so work done while constructing,
            // such as hashing a derivation context, runs on it too.
            Blake3Hasher hasher = make();
            hasher.update(input);
            EXPECT_EQ(to_hex(hasher.finalize()), expected_hex.substr(0, 64));
            std::vector<std::uint8_t> out(131);
            hasher.finalize(out);
            EXPECT_EQ(to_hex(out), expected_hex);
            // The offsets fall on and around the 64-byte output block edge: 63 reads the last byte
            // of the first block and then crosses over, while 130 leaves a single byte.
            for (const std::size_t offset : {1, 63, 64, 65, 100, 130}) {
                std::vector<std::uint8_t> tail(131 - offset);
                hasher.finalize(tail, offset);
                // Two digits stand for one byte, so offset 65 starts at digit 130.
                EXPECT_EQ(to_hex(tail), expected_hex.substr(2 * offset)) << "offset " << offset;
            }

            Blake3Hasher pieces = make();
            // Byte-wise feeding covers up to two chunks. Shorter inputs end there, and the random
            // feed then has nothing to do.
            const std::size_t bytewise = std::min<std::size_t>(input.size(), 2048);
            for (std::size_t i = 0; i < bytewise; ++i) pieces.update(ByteView(input).subspan(i, 1));
            // Seeded from the length, so a failing case repeats with the same cuts.
            std::mt19937 rng(static_cast<std::uint32_t>(input.size()));
            feed_in_random_pieces(pieces, ByteView(input).subspan(bytewise), rng);
            EXPECT_EQ(to_hex(pieces.finalize()), expected_hex.substr(0, 64));
        }
    }
};

TEST_P(Blake3Vectors, Hash) {
    check([] { return Blake3Hasher(); }, GetParam().hash);
    // Also covers the one-call function, on the back end that `check` selected last.
    EXPECT_EQ(to_hex(blake3(pattern_input(GetParam().input_len))), GetParam().hash.substr(0, 64));
}

TEST_P(Blake3Vectors, KeyedHash) {
    const Blake3Key key = vector_file().key;
    // The lambda holds the key by reference, which is fine because `check` finishes before the key
    // goes out of scope.
    check([&] { return Blake3Hasher::keyed(key); }, GetParam().keyed_hash);
    EXPECT_EQ(to_hex(blake3_keyed(key, pattern_input(GetParam().input_len))), GetParam().keyed_hash.substr(0, 64));
}

TEST_P(Blake3Vectors, DeriveKey) {
    const std::string context = vector_file().context;
    check([&] { return Blake3Hasher::derive_key(context); }, GetParam().derive_key);
    EXPECT_EQ(to_hex(blake3_derive_key(context, pattern_input(GetParam().input_len))),
              GetParam().derive_key.substr(0, 64));
}

// Lengths must differ between cases, since they form the test names and GoogleTest requires those
// to be unique.
INSTANTIATE_TEST_SUITE_P(Published, Blake3Vectors, testing::ValuesIn(vector_file().cases),
                         [](const auto& info) { return "Len" + std::to_string(info.param.input_len); });

// --- every backend gives the portable result ---------------------------------------------------------------------
class Blake3Backends : public Blake3Test, public testing::WithParamInterface<Blake3Backend> {};

TEST_P(Blake3Backends, AgreeWithPortableOnAwkwardSizes) {
    // A CPU without the instructions skips the case rather than failing it.
    if (!blake3_use_backend(GetParam())) GTEST_SKIP() << "this CPU cannot run " << to_string(GetParam());
    // Sizes around chunk and batch boundaries, and subtrees that start at unaligned chunk counts.
    const std::vector<std::size_t> sizes = {1024 * 3 + 1, 1024 * 4, 1024 * 4 + 1, 1024 * 8 + 1,  1024 * 9 - 1,
                                            1024 * 17,    1024 * 64 + 1, 1024 * 65 + 7, 1024 * 129 + 512, 1024 * 300};
    // A digest and a key are both 32 bytes, so a hash supplies a fixed test key.
    const Blake3Key key = blake3(bytes_of("backend test key"));
    for (const std::size_t size : sizes) {
        const auto input = random_input(size, static_cast<std::uint32_t>(size));
        // Selected again for each size because the previous pass ended on the portable back end.
        ASSERT_TRUE(blake3_use_backend(GetParam()));
        const auto fast = blake3(input);
        const auto fast_keyed = blake3_keyed(key, input);
        Blake3Hasher split;
        // The second update starts at chunk 3, which is not a multiple of a larger subtree, so the
        // hasher must work up through small ones first. The smallest size is 3 chunks and 1 byte,
        // so both parts are non-empty.
        split.update(ByteView(input).first(1024 * 3)).update(ByteView(input).subspan(1024 * 3));
        const auto fast_split = split.finalize();
        Blake3Hasher pieces;
        std::mt19937 rng(static_cast<std::uint32_t>(size));
        feed_in_random_pieces(pieces, input, rng);
        const auto fast_pieces = pieces.finalize();
        // From here on everything is the reference, including the keyed hash computed inside the
        // comparison below. The fast results must be finished before this switch.
        ASSERT_TRUE(blake3_use_backend(Blake3Backend::Portable));
        const auto slow = blake3(input);
        EXPECT_EQ(to_hex(fast), to_hex(slow)) << "size " << size;
        EXPECT_EQ(to_hex(fast_keyed), to_hex(blake3_keyed(key, input))) << "size " << size;
        EXPECT_EQ(to_hex(fast_split), to_hex(slow)) << "size " << size;
        EXPECT_EQ(to_hex(fast_pieces), to_hex(slow)) << "size " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Blake3Backends,
                         testing::Values(Blake3Backend::Portable, Blake3Backend::Sse41, Blake3Backend::Avx2,
                                         Blake3Backend::Avx512),
                         [](const auto& info) {
                             std::string name(to_string(info.param));
                             // GoogleTest names allow letters, digits and underscores, so the dot
                             // of a version number has to go.
                             std::erase(name, '.');
                             return name;
                         });

TEST_F(Blake3Test, UnsupportedBackendIsRefusedAndLeavesTheChoice) {
    ASSERT_TRUE(blake3_use_backend(Blake3Backend::Portable));
    EXPECT_EQ(blake3_backend(), Blake3Backend::Portable);
    // On a CPU that runs AVX-512 nothing is left to refuse, and this part does not apply.
    if (blake3_best_backend() != Blake3Backend::Avx512) {
        EXPECT_FALSE(blake3_use_backend(Blake3Backend::Avx512));
        EXPECT_EQ(blake3_backend(), Blake3Backend::Portable);
    }
}

// --- the hasher as a value ---------------------------------------------------------------------------------------
TEST_F(Blake3Test, FinalizeLeavesTheHasherUsableAndCopiesFork) {
    const auto input = random_input(5000, 7);
    Blake3Hasher hasher;
    // 2500 bytes are two chunks, seven blocks and 4 bytes, so the copy below is taken with a block
    // partly filled.
    hasher.update(ByteView(input).first(2500));
    const auto halfway = hasher.finalize();
    Blake3Hasher fork = hasher;
    hasher.update(ByteView(input).subspan(2500));
    EXPECT_EQ(hasher.finalize(), blake3(input));
    // The original has taken more input since the copy, so this fails if the two share state.
    EXPECT_EQ(fork.finalize(), halfway);
    EXPECT_EQ(halfway, blake3(ByteView(input).first(2500)));
}

TEST_F(Blake3Test, ResetKeepsModeAndKey) {
    const Blake3Key key = blake3(bytes_of("k"));
    auto hasher = Blake3Hasher::keyed(key);
    // If the reset left any of this input behind, or dropped the key, the final comparison would
    // fail.
    hasher.update(bytes_of("discarded"));
    hasher.reset();
    hasher.update(bytes_of("kept"));
    EXPECT_EQ(hasher.finalize(), blake3_keyed(key, bytes_of("kept")));
}

TEST_F(Blake3Test, ExtendedOutputReadsAtAnyOffsetAgree) {
    Blake3Hasher hasher;
    hasher.update(random_input(3000, 11));
    std::vector<std::uint8_t> whole(4096);
    hasher.finalize(whole);
    // Offset 127 starts on the last byte of a block, and 4000 + 96 = 4096 ends exactly at the end
    // of the long read.
    for (const std::size_t offset : {0, 1, 64, 127, 1000, 4000}) {
        std::vector<std::uint8_t> part(96);
        hasher.finalize(part, offset);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "offset " << offset;
    }
}

// --- subtrees hashed apart ------------------------------------------------------------------------------------
struct SubtreeCase {
    std::string name;
    std::size_t segment_chunks;  // each subtree, hashed on its own
    std::size_t segments;        // appended in order
    std::size_t tail;            // bytes fed with update afterwards (at least 1)
};

class Blake3Subtrees : public testing::TestWithParam<SubtreeCase> {};

// Subtrees of every size (one chunk, under, at and above the 64-chunk vector batch) appended in order, with a tail
// of one byte, one chunk, and many chunks, give the digest of the whole input in both plain and keyed mode.
TEST_P(Blake3Subtrees, AppendedInOrderGiveTheDigestOfTheWhole) {
    const auto& c = GetParam();
    const std::size_t segment = c.segment_chunks * Blake3Hasher::chunk_bytes;
    const auto input = random_input(segment * c.segments + c.tail, 21);
    const Blake3Key key = blake3(bytes_of("subtree key"));
    // Both modes hash the same input; the loop works on copies, so `mode` itself never takes any.
    for (Blake3Hasher mode : {Blake3Hasher(), Blake3Hasher::keyed(key)}) {
        Blake3Hasher whole = mode;
        whole.update(input);
        std::vector<Blake3Subtree> parts;
        for (std::size_t i = 0; i < c.segments; ++i) {
            // The second argument is the position in chunks, not bytes: with two-chunk segments
            // the third subtree starts at chunk 4. Chunk counters are part of the hash, so a wrong
            // position changes the digest.
            parts.push_back(mode.subtree(ByteView(input).subspan(i * segment, segment), i * c.segment_chunks));
        }
        Blake3Hasher joined = mode;
        // Appending comes before the tail because each subtree must continue where the previous
        // one ended.
        for (const auto& part : parts) joined.append(part);
        joined.update(ByteView(input).subspan(segment * c.segments));
        EXPECT_EQ(to_hex(joined.finalize()), to_hex(whole.finalize()));
    }
}

// Every segment is a power of two in chunks and starts at a multiple of its own size, as a
// complete BLAKE3 subtree does. The 4096-chunk case is one 4 MiB subtree followed by a tail of
// equal size.
INSTANTIATE_TEST_SUITE_P(Sizes, Blake3Subtrees,
                         testing::Values(SubtreeCase{"one_chunk_each_one_byte_tail", 1, 3, 1},
                                         SubtreeCase{"two_chunks_chunk_tail", 2, 5, 1024},
                                         SubtreeCase{"batch_of_64_long_tail", 64, 3, 70'000},
                                         SubtreeCase{"above_the_batch", 256, 7, 1},
                                         SubtreeCase{"one_big_then_the_same_again", 4096, 1, 4096 * 1024},
                                         SubtreeCase{"big_odd_count", 1024, 5, 3000}),
                         [](const auto& info) { return info.param.name; });

// --- against the b3sum tool on real files ------------------------------------------------------------------------
class Blake3AgainstB3sum : public Blake3Test {
protected:
    void SetUp() override {
        // scripts/setup installs the tool, so its absence is a broken set-up, not a reason to skip.
        if (std::system("b3sum --version > /dev/null 2>&1") != 0)
            FAIL() << "the b3sum command is not installed (Debian package b3sum; scripts/setup installs it)";
        std::string pattern = (std::filesystem::temp_directory_path() / "vellumtide-b3-XXXXXX").string();
        // Replaces the X characters in place, so `pattern` holds the real directory name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Runs even when SetUp stopped early; `dir` is then still empty and there is nothing to
        // remove.
        if (!dir.empty()) std::filesystem::remove_all(dir);
        // This override hides the base version, so the back end is restored by an explicit call.
        Blake3Test::TearDown();
    }

    std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = dir / name;
        // The stream closes when the function returns, which flushes the data before b3sum opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // b3sum's hex output for `args` (a file path last), with `stdin_bytes` on its standard input.
    std::string b3sum(const std::string& args, const std::string& stdin_bytes = {}) {
        // Standard input comes from a file, so the pipe is needed in one direction only. With no
        // bytes given, the command reads an empty file.
        const auto input = write_file("stdin", std::vector<std::uint8_t>(stdin_bytes.begin(), stdin_bytes.end()));
        const std::string command = "b3sum --no-names " + args + " < " + quoted(input);
        std::string out;
        // If the command cannot be started, the result is an empty string and the caller's
        // comparison fails.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // A path as one shell word (our temporary paths hold no quote characters).
    static std::string quoted(const std::filesystem::path& path) {
        std::string word(1, '\'');
        word += path.string();
        word += '\'';
        return word;
    }

    std::filesystem::path dir;
};

TEST_F(Blake3AgainstB3sum, RandomFilesFedInRandomPiecesMatch) {
    // Beyond one subtree batch (64 KiB) and well beyond it, with ragged tails.
    const std::size_t sizes[] = {0, 1, 1023, 1025, 64 * 1024 + 1, 1'000'003, 3 * 1024 * 1024 + 12'345};
    // One generator runs through all sizes, so the cuts for a size depend on those before it;
    // reordering the list changes them.
    std::mt19937 rng(2024);
    for (const std::size_t size : sizes) {
        const auto input = random_input(size, static_cast<std::uint32_t>(size) + 1);
        const auto path = write_file("input-" + std::to_string(size), input);
        Blake3Hasher hasher;
        feed_in_random_pieces(hasher, input, rng);
        EXPECT_EQ(to_hex(hasher.finalize()), b3sum(quoted(path))) << "size " << size;
    }
}

TEST_F(Blake3AgainstB3sum, WholeChunkPiecesMatch) {
    // Pieces that end on chunk and subtree boundaries, as a reader with a 64 KiB buffer feeds them: the
    // hasher then finalizes with no partial chunk and the last subtrees still unmerged.
    struct Feed {
        std::size_t size;
        std::vector<std::size_t> pieces;  // repeated until the input is used up
    };
    // Every size and piece is a whole number of chunks. In the third row the first five pieces add
    // up to 75,776 bytes, so the 1 MiB piece is cut to 972,800, which is 950 chunks.
    const Feed feeds[] = {
        {64 * 1024, {64 * 1024}},
        {3 * 1024 * 1024 + 64 * 1024, {64 * 1024}},
        {1024 * 1024, {1024, 2048, 64 * 1024, 3072, 4096, 1024 * 1024}},
        {5 * 1024, {1024}},
        {96 * 1024, {32 * 1024, 64 * 1024}},
    };
    for (const auto& feed : feeds) {
        const auto input = random_input(feed.size, static_cast<std::uint32_t>(feed.size) + 7);
        const auto path = write_file("aligned-" + std::to_string(feed.size), input);
        for (const auto backend : supported_backends()) {
            ASSERT_TRUE(blake3_use_backend(backend));
            Blake3Hasher hasher;
            ByteView rest(input);
            for (std::size_t i = 0; !rest.empty(); ++i) {
                // Cycles through the piece list; the last piece shrinks to the bytes that remain.
                const std::size_t n = std::min(rest.size(), feed.pieces[i % feed.pieces.size()]);
                hasher.update(rest.first(n));
                rest = rest.subspan(n);
            }
            EXPECT_EQ(to_hex(hasher.finalize()), b3sum(quoted(path)))
                << "size " << feed.size << ", " << to_string(backend);
        }
    }
}

TEST_F(Blake3AgainstB3sum, KeyedDerivedAndLongOutputsMatch) {
    const auto input = random_input(2 * 1024 * 1024 + 77, 99);
    const auto path = quoted(write_file("input", input));
    std::mt19937 rng(5);

    // These 32 characters are the key bytes themselves, not hexadecimal to decode. b3sum reads the
    // same raw bytes from its standard input.
    const std::string key_text = "0123456789abcdef0123456789abcdef";
    Blake3Key key{};
    std::copy(key_text.begin(), key_text.end(), key.begin());
    auto keyed = Blake3Hasher::keyed(key);
    feed_in_random_pieces(keyed, input, rng);
    EXPECT_EQ(to_hex(keyed.finalize()), b3sum("--keyed " + path, key_text));

    // The context has to match the command line below character for character, since it selects
    // the derived key.
    auto derived = Blake3Hasher::derive_key("vellumtide test 2026 derive key check");
    feed_in_random_pieces(derived, input, rng);
    EXPECT_EQ(to_hex(derived.finalize()), b3sum("--derive-key 'vellumtide test 2026 derive key check' " + path));

    Blake3Hasher plain;
    feed_in_random_pieces(plain, input, rng);
    // 1000 bytes are 15 output blocks and 40 bytes, so the comparison also covers a partial last
    // block.
    std::vector<std::uint8_t> long_output(1000);
    plain.finalize(long_output);
    EXPECT_EQ(to_hex(long_output), b3sum("--length 1000 " + path));
}

}  // namespace
}  // namespace vellumtide::platform::crypto
