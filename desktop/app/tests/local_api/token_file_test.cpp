/*
 * Checks how the local API's port and token are kept in api-token.json inside a given folder. One
 * table feeds hand-made texts to the reader and expects either the parsed pair or nothing. The
 * remaining tests make tokens, write the file through the real writer, compare its bytes and mode,
 * and read it back. Each test works in its own TempDir, so no file passes from one to another.
 */
#include "local_api/token_file.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vellumtide::desktop::local_api {
namespace {

const std::string token64 = std::string(64, 'a');
const std::string upper64 = "ABCDEF" + std::string(58, '0');

// The stream is a temporary, so it is flushed and closed when the statement ends and a read
// straight afterwards sees the whole text.
void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

struct FileCase {
    const char* name;
    std::string text;
    // Empty means the reader must refuse the text.
    std::optional<TokenFile> expected;
};

class TokenFileRead : public testing::TestWithParam<FileCase> {};

TEST_P(TokenFileRead, TakesOnlyAValidFile) {
    TempDir dir;
    write(dir.path() / "api-token.json", GetParam().text);
    EXPECT_EQ(read_token_file(dir.path()), GetParam().expected);
}

// Built during static initialisation, so it has to stay below token64 and upper64: strings in one
// source file are initialised in order of definition. The refused values sit just past the limits:
// ports 0 and 65536 around 1 to 65535, tokens of 63 and 65 digits around 64.
const FileCase file_cases[] = {
    {"Written", token_file_text(53320, token64), TokenFile{53320, token64}},
    {"UpperCaseKeptAsItIs", R"({"port":1,"token":")" + upper64 + R"("})", TokenFile{1, upper64}},
    {"ExtraMembersIgnored", R"({"x":[1,{}],"port":9,"token":")" + token64 + R"("})", TokenFile{9, token64}},
    {"ArrayOfTwo", R"([9,")" + token64 + R"("])", TokenFile{9, token64}},
    {"SpaceAfter", R"({"port":9,"token":")" + token64 + "\"}\n \t", TokenFile{9, token64}},
    {"TextAfter", R"({"port":9,"token":")" + token64 + R"("} x)", std::nullopt},
    {"PortZero", R"({"port":0,"token":")" + token64 + R"("})", std::nullopt},
    {"PortTooLarge", R"({"port":65536,"token":")" + token64 + R"("})", std::nullopt},
    {"PortNegative", R"({"port":-1,"token":")" + token64 + R"("})", std::nullopt},
    {"PortAsText", R"({"port":"9","token":")" + token64 + R"("})", std::nullopt},
    {"PortFraction", R"({"port":9.5,"token":")" + token64 + R"("})", std::nullopt},
    {"Token63", R"({"port":9,"token":")" + std::string(63, 'a') + R"("})", std::nullopt},
    {"Token65", R"({"port":9,"token":")" + std::string(65, 'a') + R"("})", std::nullopt},
    {"TokenNotHex", R"({"port":9,"token":")" + std::string(63, 'a') + R"(g"})", std::nullopt},
    {"PortTwice", R"({"port":9,"port":10,"token":")" + token64 + R"("})", std::nullopt},
    {"TokenMissing", R"({"port":9})", std::nullopt},
    {"ArrayOfThree", R"([9,")" + token64 + R"(",1])", std::nullopt},
    {"NotJson", "port=9", std::nullopt},
};

// The case name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TokenFileRead, testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenFile, MissingFileIsNothing) {
    TempDir dir;
    EXPECT_EQ(read_token_file(dir.path()), std::nullopt);
}

TEST(TokenFile, WrittenFileIsFourLinesPrivateToTheUser) {
    TempDir dir;
    const auto token = make_token();
    ASSERT_TRUE(token) << token.error().message;
    // Neither "made" nor "here" exists yet, so the writer has to create both levels.
    const auto path = write_token_file(dir.path() / "made" / "here", 40000, *token);
    ASSERT_TRUE(path) << platform::files::describe(path.error());
    EXPECT_EQ(*path, dir.path() / "made" / "here" / "api-token.json");
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\n  \"port\": 40000,\n  \"token\": \"" + *token + "\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "made" / "here" / "api-token.json.tmp"));
    EXPECT_EQ(read_token_file(dir.path() / "made" / "here"), (TokenFile{40000, *token}));
}

TEST(TokenFile, TokensAreLowerCaseHexAndFresh) {
    const auto a = make_token();
    const auto b = make_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64U);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(TokenFile, UnwritableFolderIsAnError) {
    TempDir dir;
    // A regular file blocks the folder even for root, whom permission bits would not stop.
    write(dir.path() / "file", "x");
    const auto path = write_token_file(dir.path() / "file", 1, token64);
    ASSERT_FALSE(path);
    // A file where the folder should be: making the folder is the step that failed, and the message says so.
    EXPECT_EQ(path.error().step, platform::files::SaveStep::Create);
    EXPECT_EQ(path.error().path, dir.path() / "file");
    EXPECT_TRUE(platform::files::describe(path.error()).starts_with("can't create "));
}

}  // namespace
}  // namespace vellumtide::desktop::local_api
