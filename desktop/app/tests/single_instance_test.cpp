/*
 * Checks how one running copy per data folder is kept: the folder's text becomes a pair of object
 * names, a claim on them succeeds, finds a running copy or fails, and a watcher turns signals into
 * launch actions. The claim and watcher tests pass temporary folders for both the data and the
 * objects, so each test starts without an earlier claim. The watcher test depends on its order:
 * claim first for the event, then the request file, then the signal, and only then the watcher.
 */
#include "win/single_instance.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <algorithm>

namespace vellumtide::desktop::win::single_instance {
namespace {

using namespace std::chrono_literals;

struct NamesCase {
    std::string name;
    std::string a;
    std::string b;
    bool same;
};
std::ostream& operator<<(std::ostream& o, const NamesCase& c) { return o << c.name; }

// The names follow the folder's text, not the place it leads to: letter case is folded, also
// outside ASCII, but a trailing separator or a relative form gives other names. A byte that is not
// UTF-8 counts as U+FFFD, which is encoded as EF BF BD, so that pair shares its names.
const NamesCase names_cases[] = {
    {"LetterCaseIgnored", "C:\\Data\\App", "c:\\data\\app", true},
    {"TrailingSeparatorCounts", "/data/app", "/data/app/", false},
    {"RelativeFormCounts", "/data/app", "app", false},
    {"NonAsciiCaseIgnored", "/D\xC3\x84TA", "/d\xC3\xA4ta", true},
    {"InvalidBytesAsReplacementCharacter", "/d\xFF", "/d\xEF\xBF\xBD", true},
    {"DifferentFolders", "/data/one", "/data/two", false},
};

class ObjectNames : public testing::TestWithParam<NamesCase> {};

TEST_P(ObjectNames, FollowTheLowerCasedFolderText) {
    const auto& c = GetParam();
    EXPECT_EQ(object_names(c.a) == object_names(c.b), c.same);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjectNames, testing::ValuesIn(names_cases), [](const auto& i) { return i.param.name; });

TEST(ObjectNames, PrefixesAndSixteenHexDigits) {
    const auto names = object_names("/home/u/.local/share/Vellumtide");
    ASSERT_TRUE(names.mutex.starts_with("Local\\Vellumtide.Desktop."));
    ASSERT_TRUE(names.event.starts_with("Local\\Vellumtide.Desktop.Activate."));
    // The mutex prefix is 25 characters long and the event prefix 34, as "Activate." adds nine;
    // the rest must be the same hash in both.
    const auto hash = names.mutex.substr(25);
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_TRUE(std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << names.mutex;
    EXPECT_EQ(names.mutex.substr(25), names.event.substr(34));
}

TEST(Claim, FirstClaimsLaterStartsFindItRunningAndReleaseFreesIt) {
    TempDir objects;
    TempDir data;
    auto first = claim(data.path(), objects.path());
    ASSERT_TRUE(std::holds_alternative<Claimed>(first));
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(claim(data.path(), objects.path())));
    // Another data folder is another instance.
    TempDir other;
    EXPECT_TRUE(std::holds_alternative<Claimed>(claim(other.path(), objects.path())));
    // Assigning the other alternative destroys the held Claimed, and that is what releases the
    // folder for the next claim.
    first = AlreadyRunning{};
    EXPECT_TRUE(std::holds_alternative<Claimed>(claim(data.path(), objects.path())));
}

TEST(Claim, AnUnusableObjectFolderFails) {
    TempDir data;
    // A folder that can't hold the objects must not be taken for a running copy, or the program
    // would quit in favour of nobody.
    auto result = claim(data.path(), data.path() / "missing");
    EXPECT_TRUE(std::holds_alternative<Failed>(result));
}

TEST(Watcher, CarriesOutRequestsWrittenBeforeTheSignalAndShowsWithoutAny) {
    TempDir objects;
    TempDir data;
    auto claimed = claim(data.path(), objects.path());
    ASSERT_TRUE(std::holds_alternative<Claimed>(claimed));
    auto& c = std::get<Claimed>(claimed);

    std::promise<std::string> first;
    std::promise<void> shown;
    int calls = 0;
    launch::Targets targets;
    targets.task = [&](std::string action) {
        // A promise takes one value and throws on a second, so only the first call is passed on.
        if (calls++ == 0) first.set_value(action);
    };
    targets.show = [&] { shown.set_value(); };
    // A request and its signal before the watcher exists: the first wait returns at once.
    ASSERT_TRUE(launch::write_request(data.path(), launch::Task{"take-photo"}));
    signal_running(data.path(), objects.path());
    spawn_watcher(c.event, data.path(), std::make_shared<launch::HandledFiles>(), targets);
    auto action = first.get_future();
    ASSERT_EQ(action.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(action.get(), "take-photo");

    // A signal without a file brings the window forward.
    auto forward = shown.get_future();
    signal_running(data.path(), objects.path());
    EXPECT_EQ(forward.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace vellumtide::desktop::win::single_instance
