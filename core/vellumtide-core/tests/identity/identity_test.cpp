/*
 * Checks how a device key file is created, reloaded and refused, how an install id is derived from
 * machine text, and how a device's kind and operating system map to a form factor. The key tests
 * work on real files: a fixture gives each test a fresh folder and a logger that records into
 * memory, and load_or_create runs there with either a real per-user protector or a fake one. The
 * tests then compare the returned key or error, the bytes left on disk and the captured log lines.
 * The other tests are mostly tables of inputs and expected results.
 */
#include "vellumtide/core/identity/identity.hpp"

#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <fstream>
#include <random>

namespace vellumtide::core::identity {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Owns one folder for the length of a test and deletes it with all its content at the end. Copying
// is disabled because two owners would both remove the same folder, the first while the second
// still used it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random draws make it unlikely that parallel runs pick the same name. That matters
        // because create_directories accepts an existing folder, so a clash would go unnoticed and
        // the runs would share files.
        m_path = fs::temp_directory_path() / ("vellumtide-id-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code form keeps a failed removal from throwing, since an exception leaving a
        // destructor ends the whole test program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A missing file gives an empty result, just like an empty file, so a test that compares two reads
// also needs to know that the file was there.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The stream closes on return, so the bytes can be read back by
// the next statement.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// Reversible and recognisable; refuses anything it did not seal.
class FakeProtector : public KeyProtector {
public:
    // The method number is chosen by the test because the key file records it in its fifth byte,
    // and the damaged-file cases depend on a mismatch there.
    explicit FakeProtector(std::uint8_t method) : m_method(method) {}
    std::uint8_t method_id() const override { return m_method; }
    std::expected<Bytes, ProtectError> protect(std::span<const std::uint8_t> plain) const override {
        if (fail) return std::unexpected(ProtectError{"the protection service is unavailable"});
        Bytes out = {'F', 'K'};
        // XOR with a fixed byte undoes itself, so unprotect applies the same step: 0x07 is sealed
        // as 0x5d and opens as 0x07 again.
        for (auto b : plain) out.push_back(b ^ 0x5a);
        return out;
    }
    std::expected<Bytes, ProtectError> unprotect(std::span<const std::uint8_t> sealed) const override {
        // The length is tested first so that the two index reads stay in range. A seal of just the
        // two marker bytes passes and opens to an empty result; rejecting a wrong seed length is
        // left to the caller.
        if (sealed.size() < 2 || sealed[0] != 'F' || sealed[1] != 'K')
            return std::unexpected(ProtectError{"the data is invalid"});
        Bytes out;
        for (auto b : sealed.subspan(2)) out.push_back(b ^ 0x5a);
        return out;
    }
    // Affects protect only: existing seals still open while this is set.
    bool fail = false;

private:
    std::uint8_t m_method;
};

/// Captures what the identity code logs.
class IdentityKeyFile : public testing::Test {
protected:
    // Puts a recording logger under the name the identity code logs to, before the test body runs.
    // The old logger is dropped first because register_logger throws when the name is already
    // taken. The pattern leaves just level and text, so a line reads "info created device identity
    // ..." and can be compared exactly.
    void SetUp() override {
        m_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
        m_sink->set_pattern("%l %v");
        spdlog::drop("vellumtide_core::identity");
        auto logger = std::make_shared<spdlog::logger>("vellumtide_core::identity", m_sink);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    void TearDown() override { spdlog::drop("vellumtide_core::identity"); }

    // Returns the lines logged since the previous call, oldest first, without their line ends.
    // Starting over with a new sink is what makes a later empty result mean that nothing was
    // logged in between. The sink holds 32 lines, and beyond that the oldest are lost.
    std::vector<std::string> take_logs() {
        auto lines = m_sink->last_formatted();
        m_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
        m_sink->set_pattern("%l %v");
        // The logger's sink list is changed without a lock, so call this only while no other
        // thread is logging.
        spdlog::get("vellumtide_core::identity")->sinks() = {m_sink};
        for (auto& l : lines)
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return lines;
    }

    // Each user name has its own folder, so the same name reopens the same place and two names act
    // as two users. A failure is recorded with EXPECT because ASSERT cannot be used in a function
    // that returns a value; callers must therefore check for null before going on.
    std::shared_ptr<const platform::windows::UserKeyProtector> user_protector(std::string_view user) {
        auto p = platform::windows::UserKeyProtector::open(m_dir.path() / "users" / user);
        EXPECT_TRUE(p) << (p ? "" : p.error().message);
        return p ? *p : nullptr;
    }

    fs::path data_dir() {
        const auto dir = m_dir.path() / "data";
        fs::create_directories(dir);
        return dir;
    }

    TempDir m_dir;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

TEST_F(IdentityKeyFile, FirstStartCreatesAndSecondStartReturnsTheSameDevice) {
    auto protector = user_protector("me");
    ASSERT_TRUE(protector);
    const auto data = data_dir();

    auto first = load_or_create(data, *protector);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(take_logs(), std::vector<std::string>{"info created device identity device=" + first->id.short_form()});

    const auto file = data / key_file_name;
    const Bytes content = read_bytes(file);
    // Four bytes of magic and one method byte make the 5, the seed is 32 bytes long, and sealing
    // accounts for the other 28: 65 bytes in all.
    ASSERT_EQ(content.size(), 5u + 32u + 28u);
    EXPECT_EQ(Bytes(content.begin(), content.begin() + 4), bytes_of("VTK1"));
    EXPECT_EQ(content[4], platform::windows::user_key_method_id);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(data / "identity.tmp"));

    // The public key really belongs to the seed.
    auto pair = platform::crypto::ed25519_from_seed(first->seed);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->public_key, first->id.bytes());

    auto second = load_or_create(data, *protector);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, *first);
    EXPECT_TRUE(take_logs().empty());
    // Loading must not write: an equal key alone would not show whether the file had been sealed
    // and stored again.
    EXPECT_EQ(read_bytes(file), content);
}

TEST_F(IdentityKeyFile, StaleTemporaryFileDoesNotStopCreation) {
    auto protector = user_protector("me");
    ASSERT_TRUE(protector);
    const auto data = data_dir();
    write_bytes(data / "identity.tmp", bytes_of("half a key from a crash"));
    // With the leftover read-only, an ordinary user cannot simply open it for writing, so creation
    // has to get past it in some other way.
    fs::permissions(data / "identity.tmp", fs::perms::owner_read, fs::perm_options::replace);

    auto key = load_or_create(data, *protector);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_FALSE(fs::exists(data / "identity.tmp"));
    // Loading again shows that the key reached its final file and was not just returned from
    // memory.
    auto again = load_or_create(data, *protector);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, key->id);
}

TEST_F(IdentityKeyFile, KeyOfAnotherUserIsRefusedAndKept) {
    auto mine = user_protector("me");
    auto theirs = user_protector("them");
    ASSERT_TRUE(mine && theirs);
    const auto data = data_dir();
    ASSERT_TRUE(load_or_create(data, *mine));
    const Bytes before = read_bytes(data / key_file_name);

    auto key = load_or_create(data, *theirs);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), RequestError::Kind::Storage);
    // Only the start is compared, because the rest is the protector's own wording.
    EXPECT_TRUE(key.error().message().starts_with("storage error: cannot unlock device key: ")) << key.error().message();
    EXPECT_EQ(read_bytes(data / key_file_name), before);
}

// The warning belongs to writing, not to the method as such: creation logs it ahead of the usual
// line, and loading the same file afterwards logs nothing.
TEST_F(IdentityKeyFile, MethodZeroWarnsOnlyWhenANewFileIsWritten) {
    FakeProtector unprotected(0);
    const auto data = data_dir();
    auto first = load_or_create(data, unprotected);
    ASSERT_TRUE(first);
    const auto logs = take_logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], "warning device key is stored without platform protection");
    EXPECT_TRUE(logs[1].starts_with("info created device identity"));
    ASSERT_TRUE(load_or_create(data, unprotected));
    EXPECT_TRUE(take_logs().empty());
}

TEST_F(IdentityKeyFile, SealingFailureIsIoAndWritesNothing) {
    FakeProtector broken(1);
    broken.fail = true;
    const auto data = data_dir();
    auto key = load_or_create(data, broken);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), RequestError::io("the protection service is unavailable"));
    // An empty folder rules out both a key file and a leftover temporary one.
    EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(IdentityKeyFile, UnreadableOrUnwritablePlacesAreIo) {
    FakeProtector protector(1);
    // A folder in the key file's place cannot be read as a file.
    const auto data = data_dir();
    fs::create_directory(data / key_file_name);
    auto unreadable = load_or_create(data, protector);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), RequestError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(data / key_file_name));
    // Nor a pipe, which is refused at once rather than waited on, and stays.
    fs::remove(data / key_file_name);
    // Nothing has the pipe open for writing, so an ordinary blocking open for reading would hang
    // the test here.
    ASSERT_EQ(::mkfifo((data / key_file_name).c_str(), 0600), 0);
    auto pipe = load_or_create(data, protector);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().kind(), RequestError::Kind::Io);
    EXPECT_TRUE(fs::is_fifo(data / key_file_name));

    // The data folder has to exist beforehand; load_or_create reports a missing one and does not
    // create it.
    auto unwritable = load_or_create(m_dir.path() / "no such folder", protector);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), RequestError::Kind::Io);
}

// One broken key file and the refusal it must cause. The name becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
struct DamagedCase {
    std::string name;
    Bytes content;
    std::string expected;  // the Storage error's text
};

class DamagedKeyFile : public IdentityKeyFile, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedKeyFile, RefusesToStartAndNeverReplacesTheFile) {
    FakeProtector protector(1);
    const auto data = data_dir();
    write_bytes(data / key_file_name, GetParam().content);

    auto key = load_or_create(data, protector);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), RequestError::storage(GetParam().expected));
    EXPECT_EQ(read_bytes(data / key_file_name), GetParam().content);
    EXPECT_FALSE(fs::exists(data / "identity.tmp"));
    EXPECT_TRUE(take_logs().empty());
}

// The seed bytes 0 to 31, sealed the way FakeProtector does it, so the result starts 'F', 'K',
// 0x5a, 0x5b and opens without error. Cases built on it fail for their own damage and not for a
// bad seal.
const Bytes seed_sealed = [] {
    Bytes sealed = {'F', 'K'};
    for (int i = 0; i < 32; ++i) sealed.push_back(static_cast<std::uint8_t>(i) ^ 0x5a);
    return sealed;
}();

// ForeignMethod and UnknownMethod carry a seal that would open, so the method byte alone must
// refuse them. The two seed length cases do open, to 31 and 33 bytes, and so reach the length
// check that follows unsealing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedKeyFile,
    testing::Values(
        DamagedCase{"Empty", {}, "the device key file is corrupt"},
        DamagedCase{"OnlyMagic", bytes_of("VTK1"), "the device key file is corrupt"},
        DamagedCase{"WrongMagic", concat({bytes_of("VTK2"), {1}, seed_sealed}), "the device key file is corrupt"},
        DamagedCase{"ForeignMethod", concat({bytes_of("VTK1"), {0}, seed_sealed}),
                    "the device key is protected with method 0, but this build uses 1"},
        DamagedCase{"UnknownMethod", concat({bytes_of("VTK1"), {200}, seed_sealed}),
                    "the device key is protected with method 200, but this build uses 1"},
        DamagedCase{"SealDoesNotOpen", concat({bytes_of("VTK1"), {1}, bytes_of("XX"), Bytes(32, 7)}),
                    "cannot unlock device key: the data is invalid"},
        DamagedCase{"EmptySeal", concat({bytes_of("VTK1"), {1}}), "cannot unlock device key: the data is invalid"},
        DamagedCase{"SeedTooShort", concat({bytes_of("VTK1"), {1}, Bytes(seed_sealed.begin(), seed_sealed.end() - 1)}),
                    "the device key file is corrupt"},
        DamagedCase{"SeedTooLong", concat({bytes_of("VTK1"), {1}, seed_sealed, {0x5a}}),
                    "the device key file is corrupt"}),
    [](const auto& info) { return info.param.name; });

// Expected ids from an independent implementation:
//   printf '%s' TEXT | b3sum --derive-key "vellumtide install id 2026 v1" --no-names   (first 32 characters)
TEST(InstallId, MatchesTheReferenceDerivation) {
    EXPECT_EQ(install_id("a1b2c3d4e5f60718293a4b5c6d7e8f90"), "06db784141f3c780cd71328c4b3707c4");
    EXPECT_EQ(install_id("hello"), "8d4ffb17d1cac415a08d6eb4e34e163b");
}

struct InstallIdCase {
    std::string name;
    std::string text;
    std::optional<std::string> expected;
};

class InstallIdText : public testing::TestWithParam<InstallIdCase> {};

TEST_P(InstallIdText, TrimsWhiteSpaceAndRefusesBlank) { EXPECT_EQ(install_id(GetParam().text), GetParam().expected); }

// FileLine and UnicodeSpaced expect the same ids as the bare texts in the test above, which shows
// that white space at the ends is gone before hashing. InnerSpaceCounts has an id unlike that of
// "hello", because inner spaces stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallIdText,
    testing::Values(InstallIdCase{"Empty", "", std::nullopt}, InstallIdCase{"Blank", " \t\r\n", std::nullopt},
                    InstallIdCase{"UnicodeBlank", "\u3000\u00a0", std::nullopt},
                    // The machine-id file ends with a newline.
                    InstallIdCase{"FileLine", "a1b2c3d4e5f60718293a4b5c6d7e8f90\n", "06db784141f3c780cd71328c4b3707c4"},
                    InstallIdCase{"UnicodeSpaced", "\u2003hello\u3000", "8d4ffb17d1cac415a08d6eb4e34e163b"},
                    InstallIdCase{"InnerSpaceCounts", "hel lo", "53ebe9097198c9f5c2608a2e3681200b"}),
    [](const auto& info) { return info.param.name; });

TEST(InstallId, ReadsTheMachineTextFromAGivenPath) {
    TempDir dir;
    write_bytes(dir.path() / "machine-id", bytes_of("a1b2c3d4e5f60718293a4b5c6d7e8f90\n"));
    auto text = read_machine_text(dir.path() / "machine-id");
    ASSERT_TRUE(text);
    EXPECT_EQ(install_id(*text), "06db784141f3c780cd71328c4b3707c4");
    // A missing file is an ordinary outcome with no value, not an exception.
    EXPECT_EQ(read_machine_text(dir.path() / "absent"), std::nullopt);
}

struct FormFactorCase {
    std::string name;
    protocol::DeviceKind kind;
    std::string os;
    FormFactor expected;
};

class FormFactorOf : public testing::TestWithParam<FormFactorCase> {};

TEST_P(FormFactorOf, KindFirstThenExactOs) {
    protocol::DeviceInfo info;
    info.kind = GetParam().kind;
    info.os = GetParam().os;
    EXPECT_EQ(form_factor(info), GetParam().expected);
}

using protocol::DeviceKind;
// A known kind decides alone, so a desktop reporting "android" is still a computer. The system's
// name counts only for an unknown kind and must match in case as well: "windows" gives Computer,
// "Windows" gives Unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormFactorOf,
    testing::Values(FormFactorCase{"Phone", DeviceKind::Phone, "linux", FormFactor::Mobile},
                    FormFactorCase{"TabletOnWindows", DeviceKind::Tablet, "windows", FormFactor::Mobile},
                    FormFactorCase{"Desktop", DeviceKind::Desktop, "android", FormFactor::Computer},
                    FormFactorCase{"Laptop", DeviceKind::Laptop, "", FormFactor::Computer},
                    FormFactorCase{"UnknownAndroid", DeviceKind::Unknown, "android", FormFactor::Mobile},
                    FormFactorCase{"UnknownWindows", DeviceKind::Unknown, "windows", FormFactor::Computer},
                    FormFactorCase{"UnknownMacos", DeviceKind::Unknown, "macos", FormFactor::Computer},
                    FormFactorCase{"UnknownLinux", DeviceKind::Unknown, "linux", FormFactor::Computer},
                    FormFactorCase{"CapitalWindows", DeviceKind::Unknown, "Windows", FormFactor::Unknown},
                    FormFactorCase{"UnknownOs", DeviceKind::Unknown, "ios", FormFactor::Unknown}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::identity
