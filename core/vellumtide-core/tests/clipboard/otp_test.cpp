// One-time codes: bare codes, and the one code of a message with its keywords, boundaries and context.

#include "vellumtide/core/clipboard/otp.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumtide::core::otp {
namespace {

// Feeds texts to the two functions for one-time codes and compares the answers with tables.
// looks_like_code judges a whole text as a bare code, while find_code picks from a message the
// number nearest to a keyword, or nothing when no candidate holds. Accepted texts stand beside
// similar ones that must be refused, so loosening or tightening a rule shows up in one table or
// the other. The last tests build longer texts to fix the distance limit and the choice between
// several candidates.
struct Bare {
    std::string text;
    bool code;
};

TEST(LooksLikeCode, TakesOnlyWholeCodes) {
    // Four to eight digits pass. A space or dash may split them only evenly, 3+3 or 4+4, so
    // "1234-567" and "123 4567" fail. One to three letters and a dash may stand in front, but four
    // or more digits must still follow, so "AB-123" fails.
    const Bare cases[] = {
        {"1234", true},        {"12345678", true},    {"123", false},       {"123456789", false},
        {"123 456", true},     {"1234 5678", true},   {"12 3456", false},   {"123 456 7", false},
        {"1234-5678", true},   {"123-456", true},     {"ABC-1234", true},   {"ABCD-1234", false},
        {"G-482913", true},    {"ab-12345678", true}, {"AB-123", false},    {"12a4", false},
        {"", false},           {"1234-567", false},   {"123 4567", false},  {"-1234", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_code(c.text), c.code) << c.text;
}

struct Message {
    std::string text;
    // Digits only: a letter prefix and separators are dropped, so "123-456" is expected as
    // "123456". It is text and not a number because leading zeros count, as in "00451273".
    std::optional<std::string> code;
};

TEST(FindCode, FindsTheCodeNearAKeywordInSeveralLanguages) {
    // A keyword may stand before or after the code. With two candidates the nearer wins: 654321 is
    // four characters from "code" and 123456 is seven. In "111111 code 222222" both are one away,
    // and the first is taken.
    const Message cases[] = {
        {"Your verification code is 482913.", "482913"},
        {"AB-482913 is your verification code", "482913"},
        {"Use 123-456 to sign in", "123456"},
        {"G-5821 is your Google verification code", "5821"},
        {"Tu código de verificación es 7731", "7731"},
        {"Votre code de vérification : 55219", "55219"},
        {"Ihr Bestätigungscode lautet 908172", "908172"},
        {"Ваш код подтверждения: 4410", "4410"},
        {"您的验证码是 839201，请勿泄露", "839201"},
        {"認証コード：519034", "519034"},
        {"[Web발신] 인증번호 [482019]를 입력해주세요", "482019"},
        {"आपका ओटीपी 7788 है", "7788"},
        {"Doğrulama kodunuz: 661204", "661204"},
        {"Your one-time password: 00451273", "00451273"},
        {"2FA: 918273", "918273"},
        {"Your code #4821 expires soon", "4821"},
        {"Ref 123456, your code is 654321", "654321"},
        {"111111 code 222222", "111111"},
        // Written against the text, as scripts without spaces write them.
        {"您的验证码是730214，请勿泄露", "730214"},
        {"【银行】您的验证码为662019", "662019"},
        {"您的验证码：228841。", "228841"},
        {"認証コードは519035です", "519035"},
        {"인증번호는482020입니다", "482020"},
        // The word for "code" in the languages of the European Union.
        {"Twój kod weryfikacyjny to 551209", "551209"},
        {"Twój kod to 551208", "551208"},
        {"Váš ověřovací kód je 662100", "662100"},
        {"Din kode er 7781", "7781"},
        {"Din verifieringskod: 88123", "88123"},
        {"Vahvistuskoodi on 450127", "450127"},
        {"Az ellenőrző kód: 300412", "300412"},
        {"Codul de verificare este 918002", "918002"},
        {"Ο κωδικός σας είναι 774411", "774411"},
        {"Jūsų kodas 661200", "661200"},
        {"Teie kinnituskood on 120933", "120933"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_code(c.text), c.code) << c.text;
}

TEST(FindCode, PassesOverNearMisses) {
    // A keyword and a number together are not enough: what surrounds the digits can make them a
    // date, an amount, a phone number or an order number. "see you at 1830" fails for want of a
    // keyword, and "verification 123456789" because nine digits are too many.
    const Message cases[] = {
        {"", std::nullopt},
        {"see you at 1830", std::nullopt},
        {"Your zip code is 90210", std::nullopt},
        {"Your promo code is 4455", std::nullopt},
        {"Your code is 2024-05-17", std::nullopt},
        {"Total 1234.56, code", std::nullopt},
        {"Call 555-1234 for your code", std::nullopt},
        {"Code: call (555) 1234 now", std::nullopt},
        {"code + 4821", std::nullopt},
        {"Pay $4500 with code", std::nullopt},
        {"Pay Rs. 4500 with code", std::nullopt},
        {"code 4500 USD", std::nullopt},
        {"code 4500%", std::nullopt},
        {"Your login on March 2024", std::nullopt},
        {"Order #55821 code", std::nullopt},
        {"order 558219 and your code", std::nullopt},
        {"verification 123456789", std::nullopt},
        {"verification 1230:45", std::nullopt},
        {"otp12345", std::nullopt},
        {"login at 09-12-2024", std::nullopt},
        {"验证码123456元", std::nullopt},
        {"验证码于2024年5月17日过期", std::nullopt},
        {"您消费123456元", std::nullopt},
        {"验证码3.14159", std::nullopt},
        {"kod rabatowy: promo kod 4455", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_code(c.text), c.code) << c.text;
}

TEST(FindCode, DropsCandidatesFartherThanAHundredCharactersFromTheKeyword) {
    const std::string keyword = "code";
    // The distance runs from the end of the keyword to the first digit: 100 characters between
    // them still count, 101 do not.
    EXPECT_EQ(find_code(keyword + std::string(100, ' ') + "482913"), std::optional<std::string>("482913"));
    EXPECT_EQ(find_code(keyword + std::string(101, ' ') + "482913"), std::nullopt);
}

// Long texts with keywords and numbers all along: the nearest candidate still wins, the first of equals, and
// keywords far from a candidate (long ones included) do not count.
TEST(FindCode, InALongTextTheNearestCandidateWins) {
    std::string filler;
    // Adds 400 four-digit numbers, 4000 to 4399, without a keyword among them, so they must lose
    // to the number that stands beside one.
    for (int i = 0; i < 400; ++i) filler += "ref " + std::to_string(4000 + i) + " and so on. ";
    struct Case {
        std::string text;
        std::optional<std::string> code;
    };
    // In the third case 1111 is 40 characters from the keyword and 2222 is 65, both within reach,
    // so the nearer wins. In the fourth each number is one character from its own keyword, and the
    // first is taken. In the last, 1111 is 101 characters from either keyword.
    const std::vector<Case> cases = {
        {filler + "your verification code: 735102", "735102"},
        {"your verification code: 735102 " + filler, "735102"},
        {std::string(300, ' ') + "verification code" + std::string(40, ' ') + "1111 " + std::string(20, ' ') + "2222",
         "1111"},
        {"code 1111 " + std::string(150, '.') + " 2222 code", "1111"},
        {"verification code" + std::string(101, ' ') + "1111" + std::string(101, ' ') + "code", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_code(c.text), c.code) << c.text.substr(0, 80);
    std::string flood;
    // Each number stands one space from a keyword, so all of them tie and the first, 1000, must be
    // the answer.
    for (int i = 0; i < 5000; ++i) flood += "code " + std::to_string(1000 + i % 9000) + " ";
    EXPECT_EQ(find_code(flood), std::optional<std::string>("1000"));
}

}  // namespace
}  // namespace vellumtide::core::otp
