/*
 * Checks the request files through which a launch is handed over as JSON, from encoding and
 * writing through parsing and scanning to dispatch. Tests fill the requests folder of a TempDir,
 * either with write_request or with put, which also sets a file's age, and then scan it with
 * take_requests. One HandledFiles object is passed to all scans of a test, since it carries over
 * what earlier scans already dealt with. Where age matters, the test captures one time and uses it
 * for both the file and the scan, so the result does not depend on how fast the test runs.
 */
#include "base/launch.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace vellumtide::desktop::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

fs::path requests(const fs::path& data_dir) { return data_dir / requests_folder_name; }

/// A request file with `text`, last written `age` before `now`.
void put(const fs::path& data_dir, const std::string& name, std::string_view text, Clock::time_point now,
         Clock::duration age = 0s) {
    // An existing folder is no error here, so a test can call put several times.
    fs::create_directories(requests(data_dir));
    const fs::path file = requests(data_dir) / name;
    // The temporary stream is closed at the end of this statement, before the time is set below; a
    // later flush would overwrite that time. Binary mode keeps line endings such as "\n\r\n" byte
    // for byte.
    std::ofstream(file, std::ios::binary) << text;
    // A negative age puts the file in the future: -3600s gives a time one hour after now.
    fs::last_write_time(file, std::chrono::file_clock::from_sys(now - age));
}

// Directory iteration has no fixed order, so the names are sorted by bytes to be comparable with a
// literal list. A missing folder makes the iterator throw, so it must exist before this is called.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LaunchRequests, WrittenSendIsReadBackOnceAndTheFolderIsLeftEmpty) {
    TempDir dir;
    ASSERT_TRUE(write_request(dir.path(), Send{"pixel", {"/tmp/a b.txt", "rel/c.txt"}}));
    const auto files = names_in(requests(dir.path()));
    // Every name in the folder is counted, so one entry also shows that the write left no
    // temporary file beside the request.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with(".json"));
    HandledFiles handled;
    const auto taken = take_requests(dir.path(), handled);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0] == Request(Send{"pixel", {"/tmp/a b.txt", "rel/c.txt"}}));
    EXPECT_TRUE(names_in(requests(dir.path())).empty());
    EXPECT_TRUE(take_requests(dir.path(), handled).empty());
}

TEST(LaunchRequests, CompactTextInTheFixedMemberOrder) {
    EXPECT_EQ(to_json(Show{}), R"({"kind":"show"})");
    EXPECT_EQ(to_json(Share{{}, "https://example.org", std::nullopt}),
              R"({"kind":"share","files":[],"url":"https://example.org","text":null})");
    // With no exit code the member is left out altogether, whereas a missing device is still
    // written as null. Setting the code to -1 below adds the member at the end of the task.
    protocol::TaskNotify notice{"build", "Build", true, 1500, std::nullopt};
    EXPECT_EQ(to_json(TaskNotify{std::nullopt, notice}),
              R"({"kind":"taskNotify","device":null,"task":{"id":"build","title":"Build","active":true,"elapsed_ms":1500}})");
    notice.exit_code = -1;
    EXPECT_EQ(to_json(TaskNotify{"pixel", notice}),
              R"({"kind":"taskNotify","device":"pixel","task":{"id":"build","title":"Build","active":true,"elapsed_ms":1500,"exit_code":-1}})");
    EXPECT_EQ(to_json(Task{"find-phone"}), R"({"kind":"task","action":"find-phone"})");
}

TEST(LaunchRequests, APathThatIsNotUtf8IsNotWritten) {
    TempDir dir;
    // The byte 0xFF never occurs in UTF-8, so this path has no JSON text form.
    auto written = write_request(dir.path(), Send{"pixel", {"/tmp/\xff"}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              (LaunchError{LaunchError::Kind::Unrepresentable, "path contains invalid UTF-8 characters"}));
    // The write may or may not have made the folder before failing. The exists check comes first
    // because names_in would throw on a missing folder.
    EXPECT_FALSE(fs::exists(requests(dir.path())) && !names_in(requests(dir.path())).empty() &&
                 names_in(requests(dir.path()))[0].ends_with(".json"));
}

TEST(LaunchRequests, AnActionThatIsNotUtf8CannotBeEncoded) {
    const auto text = to_json(Task{"find\xff"});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, LaunchError::Kind::Unrepresentable);
}

TEST(LaunchRequests, FileStemIsTwentyFourDigitsThenThePid) {
    // The time is its nanosecond count since the epoch, here 19 digits, padded with five zeros to
    // 24. The fixed width makes the text order of names the same as their time order, which the
    // scan relies on.
    EXPECT_EQ(file_stem(Clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'700)), 4242),
              "000001700000000123456700-4242");
    // A time before the epoch becomes all zeros rather than a negative number, so the name keeps
    // its width.
    EXPECT_EQ(file_stem(Clock::time_point(-1s), 7), "000000000000000000000000-7");
}

/// What a scan does with the file: carries it out, drops it as unreadable (by the kind `parse_request` gives), or
/// drops it as stale.
enum class Outcome { Carried, Malformed, Invalid, Stale };

// Stale gives no error kind, like Carried, because parse_request sees only the text and knows
// nothing of the file's age.
std::optional<LaunchError::Kind> refusal_of(Outcome outcome) {
    if (outcome == Outcome::Malformed) return LaunchError::Kind::Malformed;
    if (outcome == Outcome::Invalid) return LaunchError::Kind::Invalid;
    return std::nullopt;
}

// One file and what must become of it. The request is compared only for Carried cases, which have
// to set it; dropped ones leave it at its default.
struct FileCase {
    std::string name;
    std::string text;
    std::chrono::seconds age;
    Outcome outcome;
    std::optional<Request> request = std::nullopt;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const FileCase& c) { return out << c.name; }

// Malformed covers text that is not exactly one JSON value or that repeats a member, even a nested
// one; Invalid covers sound JSON that makes no request. The numbers sit on the edges: elapsed_ms
// takes 18446744073709551615, the largest unsigned 64-bit value, and refuses one more; exit_code
// takes -2147483648 and refuses 2147483648, which is past a signed 32-bit value. A null exit_code
// counts as absent, but a null elapsed_ms is refused. An age of exactly 120 seconds still passes,
// and 121 does not.
const FileCase file_cases[] = {
    {"Show", R"({"kind":"show"})", 0s, Outcome::Carried, Show{}},
    {"MembersInAnyOrderAndUnusedOnesIgnored", R"({"paths":["x"],"extra":{"a":[1,2]},"kind":"send","device":"d"})",
     0s, Outcome::Carried, Send{"d", {"x"}}},
    {"TrailingBlankLines", "{\"kind\":\"quit\"}\n\r\n\t \n", 0s, Outcome::Carried, Quit{}},
    {"TrailingSecondValue", R"({"kind":"quit"}{"kind":"show"})", 0s, Outcome::Malformed},
    {"TrailingGarbage", R"({"kind":"quit"} x)", 0s, Outcome::Malformed},
    {"DuplicateMember", R"({"kind":"task","action":"a","action":"b"})", 0s, Outcome::Malformed},
    {"DuplicateMemberInsideTheNotice",
     R"({"kind":"taskNotify","task":{"id":"a","id":"b","title":"t","active":false}})", 0s, Outcome::Malformed},
    {"KindWithCapitalLetter", R"({"kind":"Show"})", 0s, Outcome::Invalid},
    {"NoKind", R"({"action":"find-phone"})", 0s, Outcome::Invalid},
    {"NotAnObject", R"(["show"])", 0s, Outcome::Invalid},
    {"SendWithoutPaths", R"({"kind":"send","device":"d"})", 0s, Outcome::Invalid},
    {"SendDeviceNull", R"({"kind":"send","device":null,"paths":[]})", 0s, Outcome::Invalid},
    {"ShareWithOnlyALink", R"({"kind":"share","url":"https://e.org"})", 0s, Outcome::Carried,
     Share{{}, "https://e.org", std::nullopt}},
    {"ShareNullTexts", R"({"kind":"share","files":["/f"],"url":null,"text":null})", 0s, Outcome::Carried,
     Share{{"/f"}, std::nullopt, std::nullopt}},
    {"ShareFilesNull", R"({"kind":"share","files":null})", 0s, Outcome::Invalid},
    {"TaskNotifyDefaults", R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":true}})", 0s,
     Outcome::Carried, TaskNotify{std::nullopt, {"i", "t", true, 0, std::nullopt}}},
    {"TaskNotifyWithoutActive", R"({"kind":"taskNotify","task":{"id":"i","title":"t"}})", 0s, Outcome::Invalid},
    {"ElapsedAtItsLargest",
     R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":false,"elapsed_ms":18446744073709551615}})", 0s,
     Outcome::Carried, TaskNotify{std::nullopt, {"i", "t", false, 18446744073709551615ull, std::nullopt}}},
    {"ElapsedOutOfRange",
     R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":false,"elapsed_ms":18446744073709551616}})", 0s,
     Outcome::Invalid},
    {"ElapsedNegative", R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":false,"elapsed_ms":-1}})", 0s,
     Outcome::Invalid},
    {"ElapsedWithFraction",
     R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":false,"elapsed_ms":1.5}})", 0s,
     Outcome::Invalid},
    {"ElapsedNull", R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":false,"elapsed_ms":null}})", 0s,
     Outcome::Invalid},
    {"ExitCodeAtItsSmallest",
     R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":false,"exit_code":-2147483648}})", 0s,
     Outcome::Carried, TaskNotify{std::nullopt, {"i", "t", false, 0, -2147483648}}},
    {"ExitCodeOutOfRange",
     R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":false,"exit_code":2147483648}})", 0s,
     Outcome::Invalid},
    {"ExitCodeNullIsAbsent",
     R"({"kind":"taskNotify","device":"p","task":{"id":"i","title":"t","active":false,"exit_code":null}})", 0s,
     Outcome::Carried, TaskNotify{"p", {"i", "t", false, 0, std::nullopt}}},
    {"ActiveAsText", R"({"kind":"taskNotify","task":{"id":"i","title":"t","active":"true"}})", 0s,
     Outcome::Invalid},
    {"ExactlyOneHundredTwentySecondsIsFresh", R"({"kind":"show"})", 120s, Outcome::Carried, Show{}},
    {"OneHundredTwentyOneSecondsIsStale", R"({"kind":"show"})", 121s, Outcome::Stale},
    {"WrittenInTheFutureIsFresh", R"({"kind":"show"})", -3600s, Outcome::Carried, Show{}},
    {"StaleAndUnreadableIsUnreadable", "{", 500s, Outcome::Malformed},
};

class RequestFiles : public testing::TestWithParam<FileCase> {};

TEST_P(RequestFiles, AreCarriedOutOrDroppedAndAlwaysDeleted) {
    const auto& c = GetParam();
    TempDir dir;
    const auto now = Clock::now();
    put(dir.path(), "000000000000000000000001-1.json", c.text, now, c.age);
    HandledFiles handled;
    const auto taken = take_requests(dir.path(), handled, now);
    if (c.outcome == Outcome::Carried) {
        ASSERT_EQ(taken.size(), 1u);
        // Stops a Carried case that forgot its request before the dereference below.
        ASSERT_TRUE(c.request.has_value());
        EXPECT_TRUE(taken[0] == *c.request) << kind_of(taken[0]);
    } else {
        EXPECT_TRUE(taken.empty());
    }
    // Holds for each outcome: a dropped file is deleted just like one that was carried out.
    EXPECT_TRUE(names_in(requests(dir.path())).empty());
    // The scan returns nothing for every kind of drop, so the text is parsed once more on its own
    // to tell Malformed from Invalid. The error is read only when parsing failed, as a successful
    // result has none.
    const auto parsed = parse_request(c.text);
    EXPECT_EQ(parsed ? std::nullopt : std::optional(parsed.error().kind), refusal_of(c.outcome));
}

// The case name becomes part of the test name, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, RequestFiles, testing::ValuesIn(file_cases),
                         [](const auto& info) { return info.param.name; });

TEST(LaunchRequests, OnlyLowerCaseJsonFilesAreTakenInNameOrder) {
    TempDir dir;
    const auto now = Clock::now();
    // The files are put out of order and share one write time, so only their names can decide the
    // order. After equal digits the pid is compared as text: "10" comes before "9" because '1'
    // sorts before '9'.
    put(dir.path(), "000000000000000000000200-9.json", R"({"kind":"task","action":"second"})", now);
    put(dir.path(), "000000000000000000000100-10.json", R"({"kind":"task","action":"first"})", now);
    put(dir.path(), "000000000000000000000200-10.json", R"({"kind":"task","action":"equal time, pid text 10"})", now);
    put(dir.path(), "x.JSON", R"({"kind":"show"})", now);
    put(dir.path(), "1.tmp", R"({"kind":"show"})", now);
    // To std::filesystem a name like this is all stem and has no extension.
    put(dir.path(), ".json", R"({"kind":"show"})", now);
    HandledFiles handled;
    const auto taken = take_requests(dir.path(), handled, now);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_TRUE(taken[0] == Request(Task{"first"}));
    EXPECT_TRUE(taken[1] == Request(Task{"equal time, pid text 10"}));
    EXPECT_TRUE(taken[2] == Request(Task{"second"}));
    // Files that are not taken stay where they are; the scan deletes only names it accepts.
    EXPECT_EQ(names_in(requests(dir.path())), (std::vector<std::string>{".json", "1.tmp", "x.JSON"}));
}

TEST(LaunchRequests, AMissingFolderIsNothingToDo) {
    TempDir dir;
    HandledFiles handled;
    // Not even the data folder exists here, and the scan returns an empty list rather than
    // failing.
    EXPECT_TRUE(take_requests(dir.path() / "absent", handled).empty());
}

TEST(LaunchRequests, AFileThatCannotBeDeletedIsCarriedOutOnlyOnce) {
    TempDir dir;
    const auto now = Clock::now();
    put(dir.path(), "000000000000000000000001-1.json", R"({"kind":"task","action":"find-phone"})", now);
    int attempts = 0;
    bool refuse = true;
    // Stands in for the deletion: it gets the file's path and returns an error code, where an
    // empty code means success. It captures refuse by reference, so the test can let deletion
    // succeed later without losing what handled remembers.
    HandledFiles handled([&](const fs::path& file) {
        ++attempts;
        if (refuse) return std::make_error_code(std::errc::permission_denied);
        std::error_code ec;
        fs::remove(file, ec);
        return ec;
    });
    EXPECT_EQ(take_requests(dir.path(), handled, now).size(), 1u) << "carried out the first time";
    EXPECT_TRUE(take_requests(dir.path(), handled, now + 1s).empty()) << "never a second time";
    EXPECT_EQ(attempts, 2) << "the later scan tries to delete it again";
    refuse = false;
    // Deletion now works, so this scan removes the leftover file, still without carrying it out
    // again.
    EXPECT_TRUE(take_requests(dir.path(), handled, now + 2s).empty());
    EXPECT_TRUE(names_in(requests(dir.path())).empty());
    // A new request under a new name is carried out as usual.
    put(dir.path(), "000000000000000000000002-1.json", R"({"kind":"show"})", now);
    EXPECT_EQ(take_requests(dir.path(), handled, now + 3s).size(), 1u);
}

TEST(HandleRequest, SendsEachKindToItsTargetAndSkipsABlankTask) {
    // One shared list records the calls of all targets, so the final comparison checks their order
    // and that nothing extra was called.
    std::vector<std::string> calls;
    Targets targets;
    targets.show = [&] { calls.push_back("show"); };
    targets.quit = [&] { calls.push_back("quit"); };
    targets.task = [&](std::string action) { calls.push_back("task:" + action); };
    targets.send = [&](std::string device, std::vector<std::string> paths) {
        calls.push_back("send:" + device + ":" + std::to_string(paths.size()));
    };
    targets.share = [&](std::vector<std::string>, std::optional<std::string> url, std::optional<std::string>) {
        calls.push_back("share:" + url.value_or(""));
    };
    targets.task_notify = [&](std::optional<std::string> device, protocol::TaskNotify task) {
        // The "-" marks a missing device, so it can't be mistaken for an empty name.
        calls.push_back("notify:" + device.value_or("-") + ":" + task.id);
    };
    handle_request(Show{}, targets);
    // Trimming leaves nothing of this action, so no target is called and the expected list has no
    // entry for it. The next one loses its surrounding blanks and arrives as "find-phone".
    handle_request(Task{"   "}, targets);
    handle_request(Task{"\t find-phone \n"}, targets);
    handle_request(Send{"d", {"a", "b"}}, targets);
    handle_request(Share{{}, "https://e.org", std::nullopt}, targets);
    handle_request(TaskNotify{std::nullopt, {"i", "t", true, 0, std::nullopt}}, targets);
    handle_request(Quit{}, targets);
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "task:find-phone", "send:d:2", "share:https://e.org",
                                               "notify:-:i", "quit"}));
}

}  // namespace
}  // namespace vellumtide::desktop::launch
