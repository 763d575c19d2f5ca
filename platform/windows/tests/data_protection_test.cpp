/*
 * Tests a protector that seals byte strings with a key kept in a file of a given folder. Opening
 * the folder creates the key or reads the one already there; `protect` then returns a sealed copy
 * and `unprotect` gives the text back only for the same key and an unchanged seal. The tests cover
 * that round trip, the key file's size and permissions, damaged key files and use from several
 * threads. The last ones check how the folder is chosen from two environment values.
 */
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vellumtide::platform::windows {
namespace {

namespace fs = std::filesystem;

// Gives a test a folder of its own and removes it with its contents at the end. Declare it before
// the protectors, so that it is destroyed after them.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random numbers make a clash of names unlikely; create_directories would accept an
        // existing folder without an error.
        m_path = fs::temp_directory_path() / ("vellumtide-dp-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(m_path);
    }
    // A copy would delete the same folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor, which would end the program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the nine permission bits and drops the file type and the set-id and sticky bits.
    return st.st_mode & 0777;
}

// Marks the test as failed but still returns, with null, since a fatal assertion needs a void
// function. Callers have to check the pointer before using it.
std::shared_ptr<const UserKeyProtector> open_ok(const fs::path& folder) {
    auto p = UserKeyProtector::open(folder);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return p ? *p : nullptr;
}

TEST(UserKeyProtector, SealsAndOpensWithAFreshNonceEachTime) {
    TempDir dir;
    auto p = open_ok(dir.path() / "vellumtide");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->method_id(), 2);
    const auto plain = bytes("a device seed of thirty-two bytes");
    auto a = p->protect(plain);
    auto b = p->protect(plain);
    ASSERT_TRUE(a && b);
    // A seal has a fixed overhead of 28 bytes: the 33 bytes of this text become 61.
    EXPECT_EQ(a->size(), plain.size() + 28);
    // The text and the key are the same, so equal seals would mean that a nonce was used twice.
    EXPECT_NE(*a, *b);
    // Searches the seal for the first eight bytes of the text, "a device".
    EXPECT_EQ(std::search(a->begin(), a->end(), plain.begin(), plain.begin() + 8), a->end()) << "plain text leaked";
    auto opened = p->unprotect(*a);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, plain);

    // An empty text has a seal too, and it opens to an empty result, not to an error.
    auto empty = p->protect({});
    ASSERT_TRUE(empty);
    auto opened_empty = p->unprotect(*empty);
    ASSERT_TRUE(opened_empty);
    EXPECT_TRUE(opened_empty->empty());
}

TEST(UserKeyProtector, KeyFileIsPrivateAndKeptAcrossRuns) {
    TempDir dir;
    const auto folder = dir.path() / "config" / "vellumtide";
    std::vector<std::uint8_t> sealed;
    {
        // This protector ends with the block, while its seal is kept for the second opening below.
        auto p = open_ok(folder);
        ASSERT_TRUE(p);
        sealed = *p->protect(bytes("kept"));
    }
    // Neither `config` nor the folder in it existed before, so opening creates the missing parents
    // as well.
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / user_key_file_name), 0600u);
    EXPECT_EQ(fs::file_size(folder / user_key_file_name), 32u);
    // Nothing but the key is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    auto again = open_ok(folder);
    // Opening the folder again has to find the same key; a newly made one could not open the
    // earlier seal.
    ASSERT_TRUE(again);
    auto opened = again->unprotect(sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, bytes("kept"));
}

TEST(UserKeyProtector, AnotherUsersKeyCannotOpen) {
    TempDir dir;
    auto mine = open_ok(dir.path() / "me");
    // Two folders stand for two users: what separates them is the key, not the account the test
    // runs under.
    auto theirs = open_ok(dir.path() / "them");
    ASSERT_TRUE(mine && theirs);
    auto sealed = mine->protect(bytes("secret"));
    ASSERT_TRUE(sealed);
    auto opened = theirs->unprotect(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find("another user's key"), std::string::npos);
}

TEST(UserKeyProtector, AlteredOrCutSealsAreRefused) {
    TempDir dir;
    auto p = open_ok(dir.path());
    ASSERT_TRUE(p);
    const auto sealed = *p->protect(bytes("0123456789"));
    // Every byte matters: nonce, body and tag.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto altered = sealed;
        altered[i] ^= 0x01;
        EXPECT_FALSE(p->unprotect(altered)) << "byte " << i;
    }
    // Lengths 0 to 37, which include cuts shorter than the 28 bytes of overhead.
    for (std::size_t n = 0; n < sealed.size(); ++n)
        EXPECT_FALSE(p->unprotect(std::span(sealed).first(n))) << "length " << n;
    // A refusal leaves nothing behind for the next opening.
    auto opened = p->unprotect(sealed);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, bytes("0123456789"));
}

// Seals and openings from more threads at once than the protector keeps contexts for, refusals among them: each
// text opens to itself, so no two callers ever shared one context.
TEST(UserKeyProtector, ManyThreadsSealAndOpenTheirOwnTexts) {
    TempDir dir;
    auto p = open_ok(dir.path());
    ASSERT_TRUE(p);
    constexpr int threads = 12;
    constexpr int rounds = 300;
    // One counter per thread, written by that thread alone, so no lock is needed; the joins come
    // before the comparison.
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and lives until the joins.
        running.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // The tail of 0 to 39 letters varies the length from round to round, so a mix-up
                // of texts shows in size as well as in content.
                const auto plain = bytes("thread " + std::to_string(t) + " round " + std::to_string(r) +
                                         std::string(static_cast<std::size_t>(r % 40), 'x'));
                auto sealed = p->protect(plain);
                if (!sealed) {
                    ++wrong[t];
                    continue;
                }
                auto altered = *sealed;
                altered.back() ^= 0x80;
                auto refused = p->unprotect(altered);
                auto opened = p->unprotect(*sealed);
                // An altered seal that opens counts as wrong too. The order matters: `*opened` is
                // read only once it is known to hold a value.
                if (refused || !opened || *opened != plain) ++wrong[t];
            }
        });
    }
    for (auto& t : running) t.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct DamagedKeyCase {
    std::string name;
    std::string content;
    unsigned mode;
};

class DamagedKeyFile : public testing::TestWithParam<DamagedKeyCase> {};

TEST_P(DamagedKeyFile, IsRefusedAndLeftAlone) {
    TempDir dir;
    const auto file = dir.path() / user_key_file_name;
    {
        std::ofstream out(file, std::ios::binary);
        out << GetParam().content;
    }
    // The block above has closed the stream, so the content is in the file. Setting the mode
    // explicitly makes it independent of the umask.
    fs::permissions(file, static_cast<fs::perms>(GetParam().mode), fs::perm_options::replace);
    auto p = UserKeyProtector::open(dir.path());
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message.find(file.string()), std::string::npos) << p.error().message;
    std::ifstream in(file, std::ios::binary);
    // The file must keep its bytes: replacing a damaged key would make whatever was sealed with it
    // impossible to open.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), GetParam().content);
}

// The first three have the right mode and a length other than 32; the last two have 32 bytes and a
// mode that lets others in.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedKeyFile,
    testing::Values(DamagedKeyCase{"Empty", "", 0600}, DamagedKeyCase{"Short", std::string(31, 'k'), 0600},
                    DamagedKeyCase{"Long", std::string(33, 'k'), 0600},
                    DamagedKeyCase{"ReadableByGroup", std::string(32, 'k'), 0640},
                    DamagedKeyCase{"WritableByOthers", std::string(32, 'k'), 0602}),
    [](const auto& info) { return info.param.name; });

TEST(UserKeyProtector, ConcurrentFirstOpensAgreeOnOneKey) {
    TempDir dir;
    constexpr int count = 6;
    std::vector<std::shared_ptr<const UserKeyProtector>> protectors(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            // The threads race to create the key in a folder that has none. Each stores its
            // protector in its own slot, so the vector needs no lock.
            auto p = UserKeyProtector::open(dir.path());
            if (p) protectors[i] = *p;
        });
    for (auto& t : threads) t.join();
    auto sealed = protectors[0]->protect(bytes("shared"));
    ASSERT_TRUE(sealed);
    for (const auto& p : protectors) {
        ASSERT_TRUE(p);
        // A thread left holding a key that another thread's file replaced would fail to open this
        // seal.
        EXPECT_TRUE(p->unprotect(*sealed));
    }
}

// `nullopt` stands for a variable that is not set, as opposed to one that is set but empty.
struct FolderCase {
    std::string name;
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    std::optional<fs::path> expected;
};

class KeyFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(KeyFolder, FollowsTheConfigurationFolderConvention) {
    EXPECT_EQ(user_key_folder(GetParam().xdg, GetParam().home), GetParam().expected);
}

// Only an absolute path counts. With "conf" and "/home/u" the first is passed over and the result
// is /home/u/.config/vellumtide; with a relative home as well, there is no folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFolder,
    testing::Values(FolderCase{"XdgWins", "/x/conf", "/home/u", fs::path("/x/conf/vellumtide")},
                    FolderCase{"HomeFallback", std::nullopt, "/home/u", fs::path("/home/u/.config/vellumtide")},
                    FolderCase{"EmptyXdgIgnored", "", "/home/u", fs::path("/home/u/.config/vellumtide")},
                    FolderCase{"RelativeXdgIgnored", "conf", "/home/u", fs::path("/home/u/.config/vellumtide")},
                    FolderCase{"NoHome", std::nullopt, std::nullopt, std::nullopt},
                    FolderCase{"RelativeHome", std::nullopt, "home", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::platform::windows
