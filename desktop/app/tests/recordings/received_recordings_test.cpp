/*
 * A received recording is followed from the name it is offered under to the audio and markers
 * files saved on disk. The naming, marker, path and header tests check plain results, while the
 * format tests make a note with voice_note(), pass it to move_or_convert() and measure the outcome
 * with probed_seconds(), which needs ffmpeg and ffprobe on the path. The remaining tests cover
 * which destination holds when choices and settings file disagree, and the sweep of old staging
 * files at start. Tests that touch the disk work in a temporary folder of their own.
 */
#include "recordings/received_recordings.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "recordings/audio_convert.hpp"
#include "transfer/claim_race.hpp"
#include "core_host/core_host.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>

namespace vellumtide::desktop::recordings {
namespace {

namespace fs = std::filesystem;

// A fixed clock makes the fallback name predictable. Years count from 1900 and months from 0, so 2
// is March and the name becomes "Recording 2026-03-07 09.05".
std::tm march_7_0905() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    return t;
}

// `name` becomes part of the test's name, so it has to be unique in the table and use only
// letters, digits and underscores.
struct NameCase {
    const char* name;
    const char* offered;
    const char* expected;
};

class RecordingNames : public testing::TestWithParam<NameCase> {};

TEST_P(RecordingNames, ThePhonesNameIsKeptOnlyInTheRecordingShape) {
    EXPECT_EQ(recording_name(GetParam().offered, march_7_0905()), GetParam().expected);
}

// The copy number and the extension are dropped, and folders before the last slash are ignored.
// One wrong character, as in 23-59 for 23.59, is enough to lose the offered name and take the
// current time.
const NameCase name_cases[] = {
    {"numbered_copy", "Recording 2025-12-31 23.59 (2).m4a", "Recording 2025-12-31 23.59"},
    {"plain", "Recording 2025-12-31 23.59.m4a", "Recording 2025-12-31 23.59"},
    {"other_name_takes_now", "memo.m4a", "Recording 2026-03-07 09.05"},
    {"almost_the_shape", "Recording 2025-12-31 23-59.m4a", "Recording 2026-03-07 09.05"},
    {"a_path_is_not_a_name", "../../Recording 2025-12-31 23.59.m4a", "Recording 2025-12-31 23.59"},
    {"empty", "", "Recording 2026-03-07 09.05"},
};

INSTANTIATE_TEST_SUITE_P(Recordings, RecordingNames, testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Times are in milliseconds: 3,723,004 is 1 h, 2 min, 3 s and 4 ms, and the shorter times are
// written without an hour part. Labels are trimmed, and a missing or blank one is numbered by its
// place in the list, so the third is "Marker 3" although only one before it lacked a label. The
// list's order is kept, not sorted by time.
TEST(RecordingMarkers, TimesAndLabelsAreWrittenOneLineEach) {
    const std::vector<protocol::RecordingMarker> markers{{5006, std::nullopt}, {3'723'004, "  intro  "}, {0, "   "}};
    EXPECT_EQ(markers_text(markers), "00:05.006  Marker 1\n01:02:03.004  intro\n00:00.000  Marker 3\n");
}

// Only the markers file is taken here, yet the audio name moves on too, because the two have to
// share one stem. The extension may be given with or without its dot.
TEST(RecordingPaths, AnExistingFileOrMarkersFileMovesTheNameOn) {
    TempDir dir;
    EXPECT_EQ(unique_paths(dir.path(), "memo", ".mp3").file, dir.path() / "memo.mp3");
    std::ofstream(dir.path() / "memo.markers.txt") << "x";
    const auto second = unique_paths(dir.path(), "memo", "mp3");
    EXPECT_EQ(second.file, dir.path() / "memo (2).mp3");
    EXPECT_EQ(second.markers, dir.path() / "memo (2).markers.txt");
}

TEST(RecordingWav, TheHeaderNamesRateChannelsAndSizes) {
    const auto h = wav_header(48000, 2, 1000);
    ASSERT_EQ(h.size(), 44u);
    // WAV numbers are little-endian. Each char goes through unsigned char first, since a negative
    // one would be sign-extended and spoil the higher bytes.
    const auto u32_of = [](const std::string& header, std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(header[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(header[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(header[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(header[at + 3])) << 24;
    };
    const auto u32 = [&](std::size_t at) { return u32_of(h, at); };
    // The size at 4 counts what follows it: 36 more header bytes and 1000 of data. With 16-bit
    // samples, two channels take 4 bytes a frame, so 48000 frames a second give the 192000 at
    // offset 28.
    EXPECT_EQ(u32(4), 1036u);
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u32(28), 192000u);
    EXPECT_EQ(static_cast<unsigned char>(h[32]), 4);
    EXPECT_EQ(u32(40), 1000u);
    // Sizes past 4 GiB saturate; five channels are written as two.
    const auto big = wav_header(8000, 5, std::uint64_t{1} << 33);
    EXPECT_EQ(static_cast<unsigned char>(big[22]), 2);
    // 2^33 has only zeros in its low 32 bits, so plain truncation would have written a data size
    // of 0 here.
    EXPECT_EQ(u32_of(big, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32_of(big, 40), 0xFFFFFFFFu);
}

// The file's modification time is compared with the moment a choice was set, and the later one
// decides. The test moves the file's time 10 seconds either way, so the order does not depend on
// how finely the file system keeps time.
TEST(RecordingDestination, TheValuesSetLastHoldUntilTheSettingsFileIsWrittenAfterThem) {
    TempDir dir;
    const auto file = dir.path() / "desktop-settings.json";
    const auto mine = (dir.path() / "Mine").string();
    const auto theirs = (dir.path() / "Theirs").string();
    // The path goes into the JSON unescaped, which works as long as the temporary folder's path
    // has no quote or backslash.
    std::ofstream(file) << R"({"recordingsFormat": "flac", "recordingsFolder": ")" << theirs << R"("})";
    const auto now = fs::file_time_type::clock::now();
    Choices choices;
    const auto check = [&](const std::string& what, const fs::path& folder, settings::RecordingFormat format) {
        SCOPED_TRACE(what);
        const auto chosen = choices.destination(dir.path());
        EXPECT_EQ(chosen.folder, folder);
        EXPECT_EQ(chosen.format, format);
    };
    // The settings page's choice, made after the file was last written and not saved yet.
    fs::last_write_time(file, now - std::chrono::seconds(10));
    choices.set_format(settings::RecordingFormat::Wav);
    choices.set_folder(mine);
    check("set after the file", mine, settings::RecordingFormat::Wav);
    // Something else wrote the file since.
    fs::last_write_time(file, now + std::chrono::seconds(10));
    // A newer file overrides folder and format together, not just the one that differs.
    check("file written after", theirs, settings::RecordingFormat::Flac);
    // Dating the file back brings the earlier choices into force again: the Wav expected below was
    // set before the file took over, so reading the file must not discard it.
    fs::last_write_time(file, now - std::chrono::seconds(10));
    choices.set_folder(std::nullopt);
    check("back to the default folder", default_folder(dir.path()), settings::RecordingFormat::Wav);
    settings::Settings started;
    started.recordings_format = settings::RecordingFormat::Mp3;
    started.recordings_folder = "";
    // configure() replaces both values at once, so the Wav set above gives way to Mp3.
    choices.configure(started);
    check("an empty folder is the default", default_folder(dir.path()), settings::RecordingFormat::Mp3);
    // Without a file to date, what was set holds.
    fs::remove(file);
    choices.set_format(settings::RecordingFormat::Flac);
    check("no file", default_folder(dir.path()), settings::RecordingFormat::Flac);
}

// Error output is merged in, so a failed command explains itself in the assertion message. The
// exit status is dropped and a failed popen gives an empty string; callers have to check the text
// or the file they expected.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

double probed_seconds(const fs::path& file) {
    const auto out = run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
    try {
        return std::stod(out);
    } catch (...) {
        // An error message or a missing tool leaves text that is not a number. No test expects a
        // length near -1, so the comparison fails rather than the test ending in an exception.
        return -1;
    }
}

/// A phone's 2.5 s voice note: AAC in an m4a.
fs::path voice_note(const fs::path& folder) {
    const auto file = folder / "phone.m4a";
    (void)run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2.5:sample_rate=44100 -c:a aac '" +
              file.string() + "'");
    // The path is returned even when ffmpeg made nothing, so callers check the file before they
    // rely on it.
    return file;
}

struct FormatCase {
    const char* name;
    settings::RecordingFormat format;
    const char* extension;
};

class RecordingFormats : public testing::TestWithParam<FormatCase> {};

// The target folder does not exist beforehand, so saving has to create it. The length may differ
// by 0.1 s because compressed audio is stored in whole frames with padding.
TEST_P(RecordingFormats, TheReceivedNoteIsSavedInTheChosenFormatAtItsLength) {
    TempDir dir;
    const auto received = voice_note(dir.path());
    ASSERT_NEAR(probed_seconds(received), 2.5, 0.1) << "ffmpeg is needed to make the phone's note";
    const auto folder = dir.path() / "Vellumtide Recordings";
    auto saved = move_or_convert(received, folder, "Recording 2026-03-07 09.05", GetParam().format,
                                 {{1500, std::string("start")}});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, folder / (std::string("Recording 2026-03-07 09.05.") + GetParam().extension));
    EXPECT_NEAR(probed_seconds(*saved), 2.5, 0.1) << run("ffprobe '" + saved->string() + "'");
    // The received file must be gone in each format, whether it was moved or converted.
    EXPECT_FALSE(fs::exists(received));
    std::ifstream markers(folder / "Recording 2026-03-07 09.05.markers.txt");
    std::string line;
    std::getline(markers, line);
    EXPECT_EQ(line, "00:01.500  start");
}

const FormatCase format_cases[] = {
    {"m4a", settings::RecordingFormat::M4a, "m4a"},
    {"mp3", settings::RecordingFormat::Mp3, "mp3"},
    {"wav", settings::RecordingFormat::Wav, "wav"},
    {"flac", settings::RecordingFormat::Flac, "flac"},
};

INSTANTIATE_TEST_SUITE_P(Recordings, RecordingFormats, testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The name chosen for a recording may be taken before it is claimed (another program, the user): the recording
// and its markers take the next free pair, the other file is left as it was, and no staging file stays behind.
class RecordingRace : public testing::TestWithParam<FormatCase> {};

// The callback puts a file at the first name chosen, after the choice and before the recording
// claims it. The recording then has to take "memo (2)" and its markers have to follow.
TEST_P(RecordingRace, ANameTakenAfterItWasChosenIsPassedOverAndLeftAlone) {
    TempDir dir;
    const auto received = voice_note(dir.path());
    ASSERT_TRUE(fs::exists(received)) << "ffmpeg is needed to make the phone's note";
    const auto folder = dir.path() / "Vellumtide Recordings";
    core::transfer::testing::TakeFirstChosenName race([](const fs::path& chosen) {
        std::ofstream(chosen, std::ios::binary) << "someone else's";
    });
    auto saved = move_or_convert(received, folder, "memo", GetParam().format, {{1500, std::string("start")}});
    ASSERT_TRUE(saved) << saved.error().message;
    const std::string extension = GetParam().extension;
    // Proves that the callback ran and on which path; without that the checks below would say
    // nothing about the race.
    ASSERT_EQ(race.taken(), folder / ("memo." + extension));
    EXPECT_EQ(*saved, folder / ("memo (2)." + extension));
    std::ifstream other(folder / ("memo." + extension), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "someone else's");
    EXPECT_NEAR(probed_seconds(*saved), 2.5, 0.1);
    std::ifstream markers(folder / "memo (2).markers.txt");
    std::string line;
    std::getline(markers, line);
    EXPECT_EQ(line, "00:01.500  start");
    // The full listing is compared, so a leftover staging file would show up as an extra name.
    // Folder iteration has no set order, hence the sorting of both lists.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::vector<std::string> expected{"memo (2)." + extension, "memo (2).markers.txt", "memo." + extension};
    std::ranges::sort(names);
    std::ranges::sort(expected);
    EXPECT_EQ(names, expected);
}

// One format the note already has and one it must be converted to, so the name is lost to another
// file on both ways of saving.
INSTANTIATE_TEST_SUITE_P(Recordings, RecordingRace,
                         testing::Values(FormatCase{"m4a", settings::RecordingFormat::M4a, "m4a"},
                                         FormatCase{"wav", settings::RecordingFormat::Wav, "wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failing to decode still counts as a successful save: the caller gets a path, and its extension
// tells that the requested format was not reached.
TEST(RecordingFormats, ANoteThatDoesNotDecodeIsKeptAsTheM4aItCameAs) {
    TempDir dir;
    const auto received = dir.path() / "phone.m4a";
    std::ofstream(received, std::ios::binary) << std::string(5000, '\x5a');
    const auto folder = dir.path() / "out";
    for (const auto format : {settings::RecordingFormat::Mp3, settings::RecordingFormat::Wav}) {
        // Saving takes the received file away, so each round needs a new one.
        std::ofstream(received, std::ios::binary) << std::string(5000, '\x5a');
        auto saved = move_or_convert(received, folder, "memo", format, {});
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(saved->extension(), ".m4a");
        EXPECT_TRUE(fs::exists(*saved));
    }
    // No half-written converted file stays behind.
    EXPECT_FALSE(fs::exists(folder / "memo.mp3"));
    EXPECT_FALSE(fs::exists(folder / "memo.wav"));
    // Both rounds save into the same folder: the first takes memo.m4a and the second moves on to
    // this name.
    EXPECT_TRUE(fs::exists(folder / "memo (2).m4a"));
}

TEST(RecordingFormats, ANoteThatIsAPlaylistReadsNoOtherFile) {
    // A crafted "m4a" that is really a playlist naming another file of this PC: it is not followed.
    TempDir dir;
    const auto elsewhere = dir.path() / "private.mp3";
    (void)run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 '" + elsewhere.string() + "'");
    // The playlist has to name audio that exists and plays; with a missing target no memo.wav
    // would appear even if the playlist were followed.
    ASSERT_TRUE(fs::exists(elsewhere));
    const auto received = dir.path() / "phone.m4a";
    std::ofstream(received) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n" << elsewhere.string()
                            << "\n#EXT-X-ENDLIST\n";
    auto saved = move_or_convert(received, dir.path() / "out", "memo", settings::RecordingFormat::Wav, {});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->extension(), ".m4a");
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "memo.wav"));
}

/// A file (or a link to `target`) in `folder`, last changed `age` ago.
void aged(const fs::path& path, std::chrono::hours age, const fs::path& target = {}) {
    if (target.empty()) std::ofstream(path, std::ios::binary) << "half a conversion";
    else fs::create_symlink(target, path);
    // The time is set last, after the temporary stream has been closed at the end of its
    // statement, because a later write would make the file new again. An age of 30 hours is
    // 108,000 seconds.
    const auto then = ::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(age).count();
    const timespec times[2] = {{then, 0}, {then, 0}};
    // The flag dates the link itself and leaves its target's time alone. A failed assertion
    // returns only from this helper, not from the test that called it.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RecordingStart, StagingFilesAKilledWriterLeftGoWhenTheFeatureStarts) {
    TempDir dir;
    auto host = core_host::CoreHost::create(dir.path() / "data");
    ASSERT_TRUE(host) << host.error();
    const auto folder = dir.path() / "My Recordings";
    fs::create_directories(folder / ".vellumtide-recording-folder");
    const auto outside = dir.path() / "elsewhere.m4a";
    std::ofstream(outside) << "someone's";
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool link;
        bool gone;
    };
    // Only the first entry meets the conditions together: the staging prefix, an old date and a
    // regular file. A fresh one may belong to a writer still at work, a link is left in place, and
    // other prefixes and finished recordings are not touched however old they are.
    const Case cases[] = {
        {".vellumtide-recording-Ab12Cd", std::chrono::hours(30), false, true},
        {".vellumtide-recording-Xy34Zw", std::chrono::hours(0), false, false},
        {".vellumtide-recording-Lk56Mn", std::chrono::hours(30), true, false},
        {".vellumtide-capture-Ab12Cd", std::chrono::hours(30), false, false},
        {"Recording 2026-03-07 09.05.m4a", std::chrono::hours(30), false, false},
    };
    for (const auto& c : cases) aged(folder / c.name, c.age, c.link ? outside : fs::path());

    auto choices = std::make_shared<Choices>();
    // The folder has to be set before start(), which looks for leftovers in the chosen
    // destination. The checks follow directly, so the sweep has to be finished when start()
    // returns.
    choices->set_folder(folder.string());
    start(DesktopContext::of(**host), choices, Services{});

    // symlink_status looks at the link itself; following it would report on the target and miss a
    // removed or dangling link.
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(folder / c.name)), c.gone) << c.name;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(folder / ".vellumtide-recording-folder"));
}

}  // namespace
}  // namespace vellumtide::desktop::recordings
