/*
 * Pins down how version texts are read, ordered and labelled, how an update channel is chosen and
 * stored, and how a start recognises that the program was updated. The first cases work on texts
 * and in-memory objects alone. The later ones share a fixture that gives each case an empty
 * folder, because what they check is carried from one call to the next by files in it: the last
 * version that ran, and the settings.
 */
#include "updater/version.hpp"

#include "base/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

// Two or three numeric parts are accepted. A missing third part reads as 0, leading zeros are
// dropped, and build metadata after the plus is discarded. The pre-release starts at the first
// hyphen, so "1.2.3-rc-1" gives "rc-1" with its own hyphen kept.
TEST(Versions, ParseByTheGrammar) {
    struct Case {
        std::string_view text;
        std::optional<ParsedVersion> want;
    };
    const Case cases[] = {
        {"1.2", ParsedVersion{1, 2, 0, std::nullopt}},
        {"01.2.3", ParsedVersion{1, 2, 3, std::nullopt}},
        {"1.2.3-rc-1", ParsedVersion{1, 2, 3, "rc-1"}},
        {"1.2.3+build.7", ParsedVersion{1, 2, 3, std::nullopt}},
        {"1.2.3-rc.1+x", ParsedVersion{1, 2, 3, "rc.1"}},
        {"1", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"1..2", std::nullopt},
        {".1.2", std::nullopt},
        {"1.", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"123456789012345678901.0.0", std::nullopt},  // 21 digits overflow 64 bits
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(Versions, OrderAsReleasesFollowEachOther) {
    // Ascending, as semantic versioning orders pre-releases.
    const std::string_view ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                          "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
    // Eight texts make seven neighbouring pairs, each compared both ways round. The pair beta.2
    // and beta.11 needs numeric identifiers compared as numbers: as text, "11" would come before
    // "2".
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(compare_versions(ascending[i], ascending[i + 1]), std::strong_ordering::less) << ascending[i];
        EXPECT_EQ(compare_versions(ascending[i + 1], ascending[i]), std::strong_ordering::greater) << ascending[i];
    }
    // The main parts compare as numbers too; as text, "0.1.10" would sort before "0.1.9".
    EXPECT_EQ(compare_versions("0.1.10", "0.1.9"), std::strong_ordering::greater);
    EXPECT_EQ(compare_versions("1.2", "1.2.0"), std::strong_ordering::equal);
    EXPECT_EQ(compare_versions("1.2.3+build.7", "1.2.3"), std::strong_ordering::equal);
    EXPECT_EQ(compare_versions("1.0.0-1", "1.0.0-123456789012345678901"), std::strong_ordering::less)
        << "an identifier too long for a number sorts as text, after the numbers";
    // One unreadable side, left or right, leaves the comparison without an answer, so callers must
    // handle an empty result as well as an order.
    EXPECT_EQ(compare_versions("1", "1.0.0"), std::nullopt);
    EXPECT_EQ(compare_versions("1.0.0", "1.2.3.4"), std::nullopt);
}

TEST(Versions, NightlyBuildsAndTheirLabels) {
    EXPECT_EQ(nightly_number("0.2.0-nightly.17"), 17u);
    EXPECT_EQ(nightly_number("0.2.0-nightly.0017"), 17u);
    // The pre-release must be exactly the lower-case word and one number. 4294967296 is 2^32, one
    // more than an unsigned 32-bit number holds, and gives no number rather than wrapping to 0.
    for (std::string_view not_nightly : {"0.2.0-nightly", "0.2.0-nightly.", "0.2.0-nightly.17.1", "0.2.0-Nightly.17",
                                         "0.2.0-nightly.4294967296", "0.1.5"})
        EXPECT_EQ(nightly_number(not_nightly), std::nullopt) << not_nightly;
    // Translates a single text and returns others unchanged, so the results below reveal which
    // text was looked up: a label with a release name uses a different one from the plain "Nightly
    // %1".
    const Translate german = [](std::string_view, std::string_view text) {
        return text == "Nightly %1" ? std::string("Nachtbau %1") : std::string(text);
    };
    EXPECT_EQ(version_label("0.2.0", std::nullopt, german), "0.2.0");
    EXPECT_EQ(version_label("0.2.0-nightly.17", std::nullopt, german), "Nachtbau 17");
    EXPECT_EQ(version_label("0.2.0-nightly.17", std::string("Comb"), german), "Nightly 17 (Comb)");
}

TEST(Versions, ChannelNames) {
    // Surrounding whitespace is ignored, but letter case counts.
    EXPECT_EQ(parse_channel(" nightly\n"), UpdateChannel::Nightly);
    EXPECT_EQ(parse_channel("stable"), UpdateChannel::Stable);
    EXPECT_EQ(parse_channel("Nightly"), std::nullopt);
    EXPECT_EQ(parse_channel("beta"), std::nullopt);
    ChannelChoice choice;
    EXPECT_FALSE(choice.nightly_channel()) << "unset: the running version is no nightly build";
    // Storing returns the choice that was stored before: nothing the first time, then Nightly when
    // Stable replaces it.
    EXPECT_EQ(choice.store_channel(UpdateChannel::Nightly), std::nullopt);
    EXPECT_TRUE(choice.nightly_channel());
    EXPECT_EQ(choice.store_channel(UpdateChannel::Stable), UpdateChannel::Nightly);
    EXPECT_FALSE(ChannelChoice().nightly_channel()) << "each choice is its own";
}

TEST(Versions, TheRecheckSignalIsSticky) {
    ChannelChoice choice;
    // The deadline is the present moment, so the waits here report the signal's state without
    // holding up the test.
    EXPECT_FALSE(choice.wait_for_recheck(std::chrono::steady_clock::now())) << "lowered at first";
    choice.request_recheck();
    EXPECT_TRUE(choice.wait_for_recheck(std::chrono::steady_clock::now())) << "raised before anyone waited";
    EXPECT_FALSE(choice.wait_for_recheck(std::chrono::steady_clock::now())) << "taken by the first wait";
}

class LastVersion : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("vellumtide-last-version-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind if it ended before
        // its teardown.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    void write(std::string_view text) { std::ofstream(m_dir / "last-version", std::ios::binary) << text; }
    // A missing file reads as an empty text.
    std::string read() {
        std::ifstream in(m_dir / "last-version", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path m_dir;
};

TEST_F(LastVersion, TellsTheFirstStartAfterAnUpdateOnce) {
    // The newline is not part of the version: the call below returns "0.1.4" without it, and the
    // file is rewritten with the bare new version.
    write("0.1.4\n");
    EXPECT_EQ(note_running_version(m_dir, "0.1.5"), "0.1.4");
    EXPECT_EQ(read(), "0.1.5");
    EXPECT_EQ(note_running_version(m_dir, "0.1.5"), std::nullopt);
}

TEST_F(LastVersion, ADowngradeOrAFirstStartIsNoUpdate) {
    EXPECT_EQ(note_running_version(m_dir, "0.1.5"), std::nullopt) << "no file";
    EXPECT_EQ(read(), "0.1.5");
    write("0.1.6");
    EXPECT_EQ(note_running_version(m_dir, "0.1.5"), std::nullopt) << "a downgrade";
    EXPECT_EQ(read(), "0.1.5");
    // A text that is no version can't be ordered against the running one, so no update is
    // reported.
    write("garbage");
    EXPECT_EQ(note_running_version(m_dir, "0.1.5"), std::nullopt);
}

// A data folder's settings file: an unset or unknown channel becomes the build's own and is stored; a chosen one
// is kept, whatever the build.
TEST_F(LastVersion, AnUnsetChannelFollowsTheBuildAndIsStored) {
    struct Case {
        const char* name;
        std::string stored;
        std::string_view version;
        UpdateChannel want;
        std::string saved;
    };
    const Case cases[] = {
        {"unset on a stable build", "", "0.1.5", UpdateChannel::Stable, "stable"},
        {"unset on a nightly build", "", "0.2.0-nightly.17", UpdateChannel::Nightly, "nightly"},
        {"unknown on a nightly build", "beta", "0.2.0-nightly.17", UpdateChannel::Nightly, "nightly"},
        {"stable chosen on a nightly build", "stable", "0.2.0-nightly.17", UpdateChannel::Stable, "stable"},
        {"nightly chosen on a stable build", "nightly", "0.1.5", UpdateChannel::Nightly, "nightly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file left by the case before would otherwise be loaded by the new store.
        fs::remove(m_dir / std::string(settings::file_name));
        settings::Store store(m_dir);
        ASSERT_TRUE(store.update([&](settings::Settings& s) { s.update_channel = c.stored; }));
        EXPECT_EQ(settle_update_channel(store, c.version), c.want);
        // Loaded afresh from the folder, not asked of the store, to show that the settled channel
        // reached the disk.
        EXPECT_EQ(settings::load(m_dir).update_channel, c.saved);
    }
}

}  // namespace
}  // namespace vellumtide::desktop::updater
