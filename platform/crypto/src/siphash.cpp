/*
 * Computes the 64-bit SipHash-1-3 of a byte stream under a 128-bit key. The hasher keeps four
 * state words, the total length and a tail of up to seven bytes not yet absorbed. Updates turn the
 * input into little-endian words, so splitting the input differently does not change the result.
 */
#include "vellumtide/crypto/siphash.hpp"

#include <bit>

namespace vellumtide::platform::crypto {

namespace {

// These two counts define the 1-3 variant; changing either changes every hash.
constexpr int compression_rounds = 1;
constexpr int finalization_rounds = 3;

// Starts from the highest byte, so p[0] ends up lowest whatever the host's byte order.
std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // The word enters v3 before the rounds and v0 after them; both halves are needed to match the
    // algorithm.
    void absorb(std::uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < compression_rounds; ++i) round();
        v0 ^= m;
    }
};

}  // namespace

SipHasher13::SipHasher13(const SipKey& key) {
    const std::uint64_t k0 = load_le64(key.data());
    const std::uint64_t k1 = load_le64(key.data() + 8);
    // "somepseudorandomlygeneratedbytes", the initial state of the algorithm's definition.
    m_v0 = k0 ^ 0x736f6d6570736575ULL;
    m_v1 = k1 ^ 0x646f72616e646f6dULL;
    m_v2 = k0 ^ 0x6c7967656e657261ULL;
    m_v3 = k1 ^ 0x7465646279746573ULL;
}

SipHasher13& SipHasher13::update(ByteView data) {
    State s{m_v0, m_v1, m_v2, m_v3};
    std::size_t i = 0;
    // Top up a partial word first, then whole words straight from the input, then keep the rest.
    while (m_length % 8 != 0 && i < data.size()) {
        // Bytes fill the tail from the bottom: with 5 pending, the next is shifted left by 40. The
        // tail must be zero above them because bytes are merged with OR.
        m_tail |= static_cast<std::uint64_t>(data[i++]) << (8 * (m_length % 8));
        if (++m_length % 8 == 0) {
            s.absorb(m_tail);
            m_tail = 0;
        }
    }
    for (; i + 8 <= data.size(); i += 8) {
        s.absorb(load_le64(data.data() + i));
        m_length += 8;
    }
    for (; i < data.size(); ++i) {
        m_tail |= static_cast<std::uint64_t>(data[i]) << (8 * (m_length % 8));
        ++m_length;
    }
    m_v0 = s.v0;
    m_v1 = s.v1;
    m_v2 = s.v2;
    m_v3 = s.v3;
    return *this;
}

// The view of the parameter need not outlive the call, as `update` copies what it keeps.
SipHasher13& SipHasher13::update_u8(std::uint8_t value) { return update(ByteView(&value, 1)); }

SipHasher13& SipHasher13::update_u64_le(std::uint64_t value) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return update(bytes);
}

// Works on a copy, so more data may follow. After 13 bytes, five sit in the tail and the top byte
// is 13; the tail holds at most seven bytes, so the two never overlap.
std::uint64_t SipHasher13::finish() const {
    State s{m_v0, m_v1, m_v2, m_v3};
    // The last word carries the low byte of the total length in its top byte.
    s.absorb(m_tail | (m_length << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(const SipKey& key, ByteView data) { return SipHasher13(key).update(data).finish(); }

}  // namespace vellumtide::platform::crypto
