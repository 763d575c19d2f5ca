/*
 * Checks packet protection against the published QUIC examples and against GnuTLS used through
 * ngtcp2. Traffic secrets written in hex go through must_make to become keys, nonce_for turns a
 * packet number into a nonce, and the sealing, opening and masking functions are then called
 * directly on raw buffers. The example tests compare fixed bytes, while the agreement test seals
 * with one implementation and opens with the other. Contexts made by make_packet_key belong to a
 * Key, which frees them when the scope ends, also after an early return from an ASSERT.
 */
#include "packet_crypto.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace vellumtide::platform::p2p::detail {
namespace {

// Reads two digits per byte, so "4200bff4" gives 42 00 bf f4. An odd last digit is dropped, and a
// pair such as "zz" makes std::stoi throw.
std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Testing i + 1 instead of subtracting from size() keeps the unsigned arithmetic from wrapping
    // on empty text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Owns a key for the length of a test.
struct Key {
    PacketKey key;
    explicit Key(PacketKey k) : key(k) {}
    // A copy would pass the same contexts to free_packet_key a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { free_packet_key(key); }
};

// Throws because gtest's ASSERT macros only work in functions returning void; gtest reports the
// exception as a failure of the running test.
Key must_make(PacketCipher cipher, bool seal, const std::vector<std::uint8_t>& secret, bool with_hp = true) {
    auto key = make_packet_key(cipher, seal, secret, with_hp);
    if (!key) throw std::runtime_error("no key");
    // Key can be neither copied nor moved, so this relies on the returned temporary being built
    // directly in the caller's variable.
    return Key(*key);
}

// The packet number is XORed big-endian into the last eight bytes of the IV, and the first four
// stay as they are. For 654360564, which is 0x2700bff4, an IV ending in 4a41c144 becomes a nonce
// ending in 6d417eb0.
std::array<std::uint8_t, 12> nonce_for(const std::array<std::uint8_t, 12>& iv, std::uint64_t pn) {
    auto nonce = iv;
    for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<std::uint8_t>(pn >> (8 * i));
    return nonce;
}

// The ChaCha20-Poly1305 short header packet worked through in RFC 9001, appendix A.5: keys,
// payload protection, header protection mask and the key update step, byte for byte.
TEST(PacketCrypto, ChaChaPacketMatchesTheWorkedExample) {
    const auto secret = hex("9ac4f4f22615332042d6502614826c1a4790c5e18f2d44d01703159bc6ce7ff1");
    const Key seal = must_make(PacketCipher::ChaCha20Poly1305, true, secret);
    EXPECT_EQ(std::vector<std::uint8_t>(seal.key.iv.begin(), seal.key.iv.end()), hex("e0459b3474bdd0e44a41c144"));

    // The header carries just the low three bytes of the packet number, 00bff4, while the nonce
    // below needs the full number.
    const auto header = hex("4200bff4");
    const std::vector<std::uint8_t> payload{0x01};
    const auto nonce = nonce_for(seal.key.iv, 654360564);
    // One byte of payload and the 16 byte tag make 17 bytes.
    std::vector<std::uint8_t> sealed(payload.size() + 16);
    // No aead is passed, so the cipher has to come from the key's context alone.
    ASSERT_EQ(encrypt_packet(sealed.data(), nullptr, &seal.key.aead, payload.data(), payload.size(), nonce.data(),
                             nonce.size(), header.data(), header.size()),
              0);
    EXPECT_EQ(sealed, hex("655e5cd55c41f69080575d7999c25a5bfb"));

    std::array<std::uint8_t, 16> mask{};
    // The sample starts four bytes after the start of the packet number. That number takes three
    // bytes here, so one sealed byte is skipped and the other 16 are the sample.
    ASSERT_EQ(header_mask(mask.data(), nullptr, &seal.key.hp, sealed.data() + 1), 0);
    // QUIC uses five mask bytes: one for the first header byte and up to four for the packet
    // number.
    EXPECT_EQ(std::vector<std::uint8_t>(mask.begin(), mask.begin() + 5), hex("aefefe7d03"));

    std::vector<std::uint8_t> next(secret.size());
    ASSERT_TRUE(next_traffic_secret(PacketCipher::ChaCha20Poly1305, secret, next));
    EXPECT_EQ(next, hex("1223504755036d556342ee9361d253421a826c9ecdf3c7148684b36b714881f9"));
}

// The Initial secrets of RFC 9001, appendix A (AES-128): the header protection masks of the
// client's and the server's first packets.
TEST(PacketCrypto, AesHeaderMasksMatchTheWorkedExamples) {
    // All fields are hex. The secret and the sample are inputs; the IV and the first five mask
    // bytes are what must come out.
    struct Case {
        const char* secret;
        const char* iv;
        const char* sample;
        const char* mask;
    };
    const Case cases[] = {
        {"c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea", "fa044b2f42a3fd3b46fb255c",
         "d1b1c98dd7689fb8ec11d242b123dc9b", "437b9aec36"},
        {"3c199828fd139efd216c155ad844cc81fb82fa8d7446fa7d78be803acdda951b", "0ac1493ca1905853b0bba03e",
         "2cd0991cd25b0aac406a5816b6394100", "2ec0d8356a"},
    };
    for (const auto& c : cases) {
        const Key key = must_make(PacketCipher::Aes128Gcm, true, hex(c.secret));
        EXPECT_EQ(std::vector<std::uint8_t>(key.key.iv.begin(), key.key.iv.end()), hex(c.iv)) << c.secret;
        std::array<std::uint8_t, 16> mask{};
        // The decoded sample is a temporary that lives until the call has returned.
        ASSERT_EQ(header_mask(mask.data(), nullptr, &key.key.hp, hex(c.sample).data()), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(mask.begin(), mask.begin() + 5), hex(c.mask)) << c.secret;
    }
}

// Packets sealed here open with GnuTLS's contexts for the same key and the other way round, at
// the sizes a packet takes; a changed byte, a wrong nonce or a packet shorter than a tag is refused.
TEST(PacketCrypto, AesPacketsAgreeWithGnuTlsBothWays) {
    struct Case {
        PacketCipher cipher;
        gnutls_cipher_algorithm_t gnutls_cipher;
        const char* secret;
        const char* key;  // what "quic key" gives for the secret
    };
    // The client Initial secret of RFC 9001, appendix A.
    const Case cases[] = {
        {PacketCipher::Aes128Gcm, GNUTLS_CIPHER_AES_128_GCM,
         "c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea", "1f369613dd76d5467730efcbe3b1a22d"},
    };
    // The fixed seed gives the same payloads on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        const auto secret = hex(c.secret);
        const Key seal = must_make(c.cipher, true, secret);
        const Key open = must_make(c.cipher, false, secret);
        // ngtcp2's GnuTLS backend keeps the cipher's enum value in the pointer-sized native
        // handle; 16 is the tag length.
        ngtcp2_crypto_aead aead{reinterpret_cast<void*>(static_cast<std::intptr_t>(c.gnutls_cipher)), 16};
        ngtcp2_crypto_aead_ctx theirs_seal{};
        ngtcp2_crypto_aead_ctx theirs_open{};
        ASSERT_EQ(ngtcp2_crypto_aead_ctx_encrypt_init(&theirs_seal, &aead, hex(c.key).data(), 12), 0);
        ASSERT_EQ(ngtcp2_crypto_aead_ctx_decrypt_init(&theirs_open, &aead, hex(c.key).data(), 12), 0);

        // Covers a packet that is just a tag, a partial block, 75 whole AES blocks, and 88 blocks
        // with two bytes over.
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1200}, std::size_t{1410}}) {
            std::vector<std::uint8_t> plain(size);
            for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
            const auto header = hex("40aabbccdd0011223344");
            // Adding the size gives each round its own packet number, so no nonce seals two
            // different payloads.
            const auto nonce = nonce_for(seal.key.iv, 0x1234 + size);
            std::vector<std::uint8_t> ours(size + 16);
            std::vector<std::uint8_t> gnutls(size + 16);
            ASSERT_EQ(encrypt_packet(ours.data(), &aead, &seal.key.aead, plain.data(), size, nonce.data(), 12,
                                     header.data(), header.size()),
                      0);
            ASSERT_EQ(encrypt_packet(gnutls.data(), &aead, &theirs_seal, plain.data(), size, nonce.data(), 12,
                                     header.data(), header.size()),
                      0);
            EXPECT_EQ(ours, gnutls) << size;

            // Opened in place, as ngtcp2 does.
            auto inplace = gnutls;
            ASSERT_EQ(decrypt_packet(inplace.data(), &aead, &open.key.aead, inplace.data(), inplace.size(),
                                     nonce.data(), 12, header.data(), header.size()),
                      0);
            // The buffer keeps its sealed length after opening, so the last 16 bytes are left out
            // of the comparison.
            EXPECT_EQ(std::vector<std::uint8_t>(inplace.begin(), inplace.begin() + static_cast<long>(size)), plain);
            std::vector<std::uint8_t> back(size + 16);
            ASSERT_EQ(decrypt_packet(back.data(), &aead, &theirs_open, ours.data(), ours.size(), nonce.data(), 12,
                                     header.data(), header.size()),
                      0);

            auto changed = ours;
            // The middle byte falls in the tag for sizes 0 and 1 (index 8), and in the ciphertext
            // for 1200 and 1410 (608 and 713).
            changed[changed.size() / 2] ^= 0x01;
            EXPECT_EQ(decrypt_packet(back.data(), &aead, &open.key.aead, changed.data(), changed.size(), nonce.data(),
                                     12, header.data(), header.size()),
                      NGTCP2_ERR_DECRYPT);
            const auto other_nonce = nonce_for(seal.key.iv, 0x1235 + size);
            EXPECT_EQ(decrypt_packet(back.data(), &aead, &open.key.aead, ours.data(), ours.size(), other_nonce.data(),
                                     12, header.data(), header.size()),
                      NGTCP2_ERR_DECRYPT);
        }
        // With null buffers, 15 bytes must be refused on length alone, before anything is read or
        // written.
        EXPECT_EQ(decrypt_packet(nullptr, &aead, &open.key.aead, nullptr, 15, seal.key.iv.data(), 12, nullptr, 0),
                  NGTCP2_ERR_DECRYPT);
        // These contexts came from ngtcp2's init calls and have no Key to free them.
        ngtcp2_crypto_aead_ctx_free(&theirs_seal);
        ngtcp2_crypto_aead_ctx_free(&theirs_open);
    }
}

}  // namespace
}  // namespace vellumtide::platform::p2p::detail
