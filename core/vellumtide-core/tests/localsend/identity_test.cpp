// The sealed identity file, the certificate we make, fingerprints and peer keys.

#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

namespace vellumtide::core::localsend {
namespace {

namespace fs = std::filesystem;

// The folder name joins the process id and the test's name, so tests running side by side in
// separate processes do not share one localsend.enc.
class LocalSendIdentityFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("ls-identity-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left. The folder itself is
        // not created here, so load_or_create has to cope with a missing one in the first test.
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Goes round the protector and writes the JSON as it is. This works only while PlainProtector
    // leaves the bytes unchanged; read_plain() depends on the same thing.
    void write_plain(const std::string& text) {
        fs::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before load_or_create opens it.
        std::ofstream(folder / "localsend.enc", std::ios::binary) << text;
    }
    std::string read_plain() {
        std::ifstream in(folder / "localsend.enc", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder;
    test_support::PlainProtector protector;
};

TEST_F(LocalSendIdentityFile, IsMadeOnceAndReadBackWithTheSameFingerprint) {
    const auto first = LocalSendIdentity::load_or_create(folder, protector);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->enabled);
    ASSERT_TRUE(fs::exists(folder / "localsend.enc"));
    // The bytes are taken before the second load, so the later comparison shows whether that load
    // changed the file.
    const std::string written = read_plain();
    const auto second = LocalSendIdentity::load_or_create(folder, protector);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->identity.fingerprint, first->identity.fingerprint);
    EXPECT_EQ(read_plain(), written) << "a good file is not rewritten";
    EXPECT_TRUE(first->tls != nullptr);
}

// The switch and the key pair are judged separately: a bad pair is replaced while a readable
// "enabled" survives. Where the document as a whole is refused, the switch falls back to false.
TEST_F(LocalSendIdentityFile, UnusableContentGivesANewIdentityKeepingTheSwitchWhereItCanBeRead) {
    const auto good = LocalSendIdentity::create();
    ASSERT_TRUE(good.has_value());
    // The hex comes from a real pair, so the case with the unknown "extra" key can load it and
    // must give good's fingerprint back.
    const std::string cert = to_hex(good->certificate);
    const std::string key = to_hex(good->private_key);
    std::string upper_cert = cert;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (auto& c : upper_cert) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string content;
        bool enabled;
        bool same_identity;
    };
    // Upper-case hex and the odd-length "abc" cost the identity but not the switch. A repeated
    // "enabled", a second object after the first, or text that is not JSON costs both, and so does
    // "yes", which is not a boolean.
    const Case cases[] = {
        {R"({"enabled":true})", true, false},
        {R"({"enabled":true,"cert_der_hex":")" + upper_cert + R"(","key_pkcs8_hex":")" + key + R"("})", true, false},
        {R"({"enabled":true,"enabled":true,"cert_der_hex":")" + cert + R"(","key_pkcs8_hex":")" + key + R"("})", false,
         false},
        {R"({"enabled":true,"cert_der_hex":")" + cert + R"(","key_pkcs8_hex":")" + key + R"(","extra":[1,{}]})", true,
         true},
        {R"({"enabled":"yes"})", false, false},
        {"not json", false, false},
        {"", false, false},
        {R"({"enabled":true,"cert_der_hex":")" + cert + R"(","key_pkcs8_hex":"abc"})", true, false},
        {R"({"enabled":true} {})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        write_plain(c.content);
        const auto loaded = LocalSendIdentity::load_or_create(folder, protector);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->enabled, c.enabled);
        EXPECT_EQ(loaded->identity.fingerprint == good->fingerprint, c.same_identity);
        if (!c.same_identity) {
            // The replacement is written with all three keys, in order.
            const auto doc = nlohmann::ordered_json::parse(read_plain());
            // ordered_json keeps the keys as they stand in the file. Plain nlohmann::json would
            // sort them, put cert_der_hex first and hide a wrong order.
            std::vector<std::string> keys;
            for (const auto& [k, v] : doc.items()) keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "cert_der_hex", "key_pkcs8_hex"}));
            // The kept switch must be in the new file too, or the next load would lose it.
            EXPECT_EQ(doc["enabled"], c.enabled);
        }
    }
}

TEST(LocalSendCertificate, HasTheFixedProfileAndAPositiveSixteenByteSerial) {
    // Each round makes a fresh certificate, so a serial whose first byte is only sometimes out of
    // range has twenty chances to show.
    for (int round = 0; round < 20; ++round) {
        const auto made = LocalSendIdentity::create();
        ASSERT_TRUE(made.has_value());
        // d2i_X509 moves the pointer past what it parsed. It therefore gets a copy, and the copy's
        // end position shows whether bytes were left over.
        const unsigned char* p = made->certificate.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(made->certificate.size()));
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(p, made->certificate.data() + made->certificate.size()) << "nothing after the certificate";
        // The version field counts from zero, so 2 means X.509 v3.
        EXPECT_EQ(X509_get_version(cert), 2);
        EXPECT_EQ(X509_get_ext_count(cert), 0);
        EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)), 0);
        char cn[64] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
        EXPECT_STREQ(cn, "LocalSend User");
        const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
        ASSERT_EQ(ASN1_STRING_length(serial), 16);
        const unsigned char first = ASN1_STRING_get0_data(serial)[0];
        // A first byte of 0 would be dropped from the integer and leave fewer than 16 bytes; one
        // above 0x7F would need an extra zero byte in DER to stay positive.
        EXPECT_TRUE(first >= 1 && first <= 0x7F);
        EVP_PKEY* pub = X509_get0_pubkey(cert);
        EXPECT_EQ(X509_verify(cert, pub), 1) << "self-signed with its own key";
        // The serial, the names and the public key are borrowed from cert, so it is freed only
        // after their last use.
        X509_free(cert);
        EXPECT_EQ(made->fingerprint, cert_fingerprint(made->certificate));
        EXPECT_EQ(made->fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(made->fingerprint.size(), 64u);
    }
}

TEST(LocalSendPeerKey, FollowsTheFingerprintOrTheAddress) {
    const auto by_address = peer_key("", "192.168.1.20", 53317);
    struct Case {
        const char* fingerprint;
        bool same_as_address;
    };
    const Case cases[] = {{"", true}, {"   ", true}, {"random", true}, {"RaNdOm", true}, {"\u00a0random ", true},
                          {"abc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fingerprint);
        EXPECT_EQ(peer_key(c.fingerprint, "192.168.1.20", 53317) == by_address, c.same_as_address);
    }
    // With a real fingerprint the address and port play no part, and the blanks around it are
    // trimmed. Its letter case does count, unlike that of "random".
    EXPECT_EQ(peer_key(" abc\t", "1.1.1.1", 1), peer_key("abc", "2.2.2.2", 2));
    EXPECT_NE(peer_key("abc", "1.1.1.1", 1), peer_key("ABC", "1.1.1.1", 1));
    // The port belongs to the address key: 53317 and 53318 on one host are two peers.
    EXPECT_NE(by_address, peer_key("", "192.168.1.20", 53318));
}

}  // namespace
}  // namespace vellumtide::core::localsend
