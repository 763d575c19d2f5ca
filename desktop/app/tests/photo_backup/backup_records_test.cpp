// The photo backup's own rules without a phone: what a state file may hold and how a record is written, the
// folder names made of phone names, the room a drive must keep, the year and month folders across time zones,
// the state files read at start, and the filing of a received download into the backup folder.
#include "photo_backup/photo_backup.hpp"
#include "core_host/core_host.hpp"
#include "photo_backup/qt/photo_backup_object.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>

namespace vellumtide::desktop::photo_backup {
namespace {

namespace fs = std::filesystem;
using core::transfer::TransferState;

// decode_record gives a whole record or nothing: one bad field drops the file instead of being
// replaced by its default. Missing and unknown keys don't count as bad, so `{}` reads and
// "someday" is skipped.
TEST(BackupStateFile, ReadingTakesDefaultsAndRefusesTheWholeFileOnAnyBrokenRule) {
    struct Case {
        const char* text;
        bool readable;
    };
    // The rows sit close to the limits. A key may repeat among the entries of "done" but not in
    // the record itself or in a pending entry. 1.0 and 1e3 are whole numbers yet refused for their
    // notation, and 18446744073709551616 is 2^64, one more than 64 unsigned bits hold. A pending
    // entry needs its date and a size that isn't negative. A byte order mark before the object or
    // text after it also refuses the file.
    const Case cases[] = {
        {R"({})", true},
        {R"({"enabled":true})", true},
        {R"({"enabled":true,"someday":[1,{"x":2}]})", true},
        {R"({"done":{"a":1,"a":2}})", true},  // a later member replaces an earlier one
        {R"( {"folder":null} )", true},
        {R"({"enabled":true,"enabled":false})", false},
        {R"({"fullScanMs":"12"})", false},
        {R"({"pending":{"t":{"id":"a","name":"n","size":-1,"date":1}}})", false},
        {R"({"pending":{"t":{"id":"a","name":"n","size":1}}})", false},
        {R"({"pending":{"t":{"id":"a","id":"b","name":"n","size":1,"date":2}}})", false},
        {R"({"done":{"a":1.0}})", false},
        {R"({"done":{"a":1e3}})", false},
        {R"({"done":{"a":18446744073709551616}})", false},
        {R"({} x)", false},
        {"\xEF\xBB\xBF{}", false},
        {R"([])", false},
        {R"({"videos":1})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_record(c.text).has_value(), c.readable) << c.text;

    const auto only_enabled = decode_record(R"({"enabled":true})");
    ASSERT_TRUE(only_enabled);
    EXPECT_TRUE(only_enabled->enabled);
    EXPECT_FALSE(only_enabled->folder);
    EXPECT_FALSE(only_enabled->videos);
    EXPECT_TRUE(only_enabled->done.empty());
    // The table only shows that this text is accepted; the value shows which of the two entries
    // won.
    EXPECT_EQ(decode_record(R"({"done":{"a":1,"a":2}})")->done.at("a"), 2U);
}

// The expected text is compared byte for byte, so a reordered key, an added space or a left-out
// default fails here even when it would still decode to the same record.
TEST(BackupStateFile, WritingKeepsTheKeyOrderWithoutSpacesAndRoundTrips) {
    DeviceBackup record;
    record.enabled = true;
    record.done = {{"img:1", 1234}};
    // This name holds a real quote and a real line break, while the expected text below is a raw
    // literal, where `\"` and `\n` are the two-character JSON escapes. The negative date is a time
    // before 1970 and must survive, unlike a negative size.
    record.pending = {{"t1", Pending{"img:2", "IMG \"2\"\n.jpg", 99, -5}}};
    record.full_scan_ms = 1700000000000;
    const auto text = encode_record(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"enabled":true,"folder":null,"videos":false,"done":{"img:1":1234},)"
                     R"("pending":{"t1":{"id":"img:2","name":"IMG \"2\"\n.jpg","size":99,"date":-5}},"fullScanMs":1700000000000})");
    // The folder was never set: it is written as null and has to come back as no folder, not as an
    // empty path.
    EXPECT_EQ(decode_record(*text), record);

    record.folder = fs::path("/tmp/Fotos \x01 ü");
    const auto with_folder = encode_record(record);
    ASSERT_TRUE(with_folder);
    EXPECT_NE(with_folder->find(R"("folder":"/tmp/Fotos \u0001 ü")"), std::string::npos) << *with_folder;

    // The bytes FF and FE occur nowhere in UTF-8, so the path has no JSON form. Encoding returns
    // an error and no text, which lets save_state keep the file it has.
    record.folder = fs::path("/tmp/\xff\xfe");
    const auto unwritable = encode_record(record);
    ASSERT_FALSE(unwritable) << "a folder that is not Unicode can't be written";
    EXPECT_EQ(unwritable.error(),
              (RecordError{RecordError::Kind::Unrepresentable, "the backup folder's path is not valid Unicode"}));
}

// Each character that can't stand in a folder name becomes one underscore, and spaces and dots are
// cut from the ends. A line break at the end is replaced, not cut: "Tab\there\n" gives
// "Tab_here_". A name with nothing left becomes "Phone", so the folder is never nameless.
TEST(BackupFolders, PhoneNamesBecomeFolderNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Pixel: 8/Pro?", "Pixel_ 8_Pro_"},
        {"  My phone... ", "My phone"},
        {"...", "Phone"},
        {"   ", "Phone"},
        {"", "Phone"},
        {"Tab\there\n", "Tab_here_"},
        {"a<b>c\"d\\e|f*g", "a_b_c_d_e_f_g"},
        {"Ünïcode 电话", "Ünïcode 电话"},
    };
    for (const auto& [name, folder] : cases) EXPECT_EQ(safe_folder_name(name), folder) << name;
    EXPECT_EQ(default_folder("Pixel", fs::path("/home/u/Bilder")), fs::path("/home/u/Bilder/Vellumtide/Pixel"));
}

TEST(BackupFolders, ADriveKeepsHalfAGibibyteBesideTheItem) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // Half a gibibyte is 536,870,912 bytes; with an item of 1,000 the drive needs 536,871,912
    // free. Exactly that is enough, and one byte less is not.
    EXPECT_TRUE(room_for(536'871'912, 1'000));
    EXPECT_FALSE(room_for(536'871'911, 1'000));
    EXPECT_TRUE(room_for(std::nullopt, max)) << "an unknown free size counts as room";
    // The item plus the reserve passes 64 bits here. Wrapped round, the need would be only
    // 536,870,901 bytes and this would look like plenty of room; held at the largest value, it is
    // refused with one byte missing and met only by `max` itself.
    EXPECT_FALSE(room_for(max - 1, max - 10)) << "the sum stops at the largest value";
    EXPECT_TRUE(room_for(max, max - 10));
}

// Sets the time zone for as long as the object lives and then puts the old one back. TZ belongs to
// the whole process, so a zone left behind would move the month folders of later tests.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The text getenv points to may change with the next setenv, so it is copied before TZ is
        // replaced.
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A TZ that was not set is removed again rather than set to something. tzset comes last
    // because it makes the C library take up the variable as it now stands.
    ~TimeZone() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

TEST(BackupFolders, APhotoIsFiledUnderTheLocalYearAndMonth) {
    struct Case {
        const char* zone;
        std::int64_t ms;
        const char* folder;
    };
    // POSIX zones count westwards, so "<+02>-2" is two hours ahead of UTC and "<-05>5" five hours
    // behind. The first row's 23:30 on 31 March is 01:30 on 1 April there; the second's 00:30 on
    // New Year's Day is still 19:30 on 31 December 2023. The row of -5 ms checks a time before
    // 1970.
    const Case cases[] = {
        {"<+02>-2", 1711927800000, "2024/04"},  // 2024-03-31 23:30 UTC
        {"<-05>5", 1704069000000, "2023/12"},   // 2024-01-01 00:30 UTC
        {"<+02>-2", 0, "1970/01"},
        {"<-05>5", -5, "1969/12"},
        {"UTC", 1711927800000, "2024/03"},
    };
    for (const auto& c : cases) {
        // Made anew in each pass and gone at its end, so the previous zone is back before the next
        // one is set.
        TimeZone zone(c.zone);
        EXPECT_EQ(date_folder(c.ms), fs::path(c.folder)) << c.zone << " " << c.ms;
    }
}

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream closes on return, so the text is on disk before the code
// under test looks for it.
void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// Gives each case a core host over a temporary folder, one phone id and UTC as the local zone.
// Members go in reverse order, so the host ends before the folder it keeps its data in.
class BackupOnDisk : public testing::Test {
protected:
    void SetUp() override {
        auto made = core_host::CoreHost::create(m_dir.path() / "data");
        ASSERT_TRUE(made) << made.error();
        m_host = std::move(*made);
    }
    // The backup reads the state files when it is made, so a case writes them before calling this.
    // `free` is the fixed answer for every drive; left out, the free size is unknown and counts as
    // room.
    std::shared_ptr<PhotoBackup> backup(std::optional<std::uint64_t> free = std::nullopt) {
        return std::make_shared<PhotoBackup>(
            DesktopContext::of(*m_host),
            Services{.pictures = [p = m_dir.path() / "Pictures"] { return std::optional<fs::path>(p); },
                     .open_folder = {},
                     .free_bytes = [free](const fs::path&) { return free; }});
    }
    [[nodiscard]] fs::path states() const { return m_dir.path() / "data" / "photo-backup"; }
    /// A phone with one pending download `t1` of `content` named `name`, its received file in "received".
    fs::path pending(PhotoBackup& b, const std::string& name, std::string_view content, std::uint64_t listed) {
        const auto received = m_dir.path() / "received" / name;
        write_file(received, content);
        // Changes the record in memory only. The photo is always `img:1` under transfer `t1`, so a
        // second call in a case replaces the first pending entry.
        b.with_state([&](PhotoBackup::State& s) {
            auto& record = s.devices[m_phone];
            record.enabled = true;
            record.pending["t1"] = Pending{"img:1", name, listed, 1711927800000};
        });
        return received;
    }
    // The phone has no name set here and its folder comes out as "Phone". The month is that of the
    // date `pending` sets, 2024-03-31 23:30 UTC; in a zone two hours ahead it would be 04, which
    // is why the fixture holds UTC.
    [[nodiscard]] fs::path month() const { return m_dir.path() / "Pictures" / "Vellumtide" / "Phone" / "2024" / "03"; }

    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
    protocol::DeviceId m_phone{std::array<std::uint8_t, 32>{7}};
    TimeZone m_utc{"UTC"};
};

TEST_F(BackupOnDisk, StateFilesOfPhonesLoadAndEverythingElseIsPassedOver) {
    // Of the four files below only the first may load: the others are a leftover temporary file, a
    // record with a repeated key and a name that is no device id.
    const protocol::DeviceId other(std::array<std::uint8_t, 32>{8});
    const protocol::DeviceId broken(std::array<std::uint8_t, 32>{9});
    write_file(states() / (m_phone.to_string() + ".json"), R"({"enabled":true,"done":{"a":3}})");
    write_file(states() / (other.to_string() + ".json.tmp"), R"({"enabled":true})");
    write_file(states() / (broken.to_string() + ".json"), R"({"enabled":true,"enabled":true})");
    write_file(states() / "not-a-phone.json", R"({"enabled":true})");
    auto b = backup();
    const auto loaded = b->with_state([](PhotoBackup::State& s) { return s.devices; });
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded.at(m_phone).done.at("a"), 3U);

    // A save replaces the file whole; unknown keys are gone, the temporary file is not left behind.
    b->with_state([&](PhotoBackup::State& s) { s.devices[broken].videos = true; });
    b->save_state(broken);
    // The old file said enabled; the new one says false. The refused file left no record, so the
    // save starts from defaults and takes over nothing from it.
    EXPECT_EQ(read_all(states() / (broken.to_string() + ".json")),
              R"({"enabled":false,"folder":null,"videos":true,"done":{},"pending":{},"fullScanMs":0})");
    EXPECT_FALSE(fs::exists(states() / (broken.to_string() + ".json.tmp")));
}

TEST_F(BackupOnDisk, AFolderPathThatIsNotUnicodeLeavesTheOldFile) {
    write_file(states() / (m_phone.to_string() + ".json"), R"({"enabled":true})");
    auto b = backup();
    b->with_state([&](PhotoBackup::State& s) { s.devices[m_phone].folder = fs::path("/tmp/\xff"); });
    b->save_state(m_phone);
    EXPECT_EQ(read_all(states() / (m_phone.to_string() + ".json")), R"({"enabled":true})");
}

TEST_F(BackupOnDisk, ADownloadIsFiledIntoItsMonthWithThePhotosDate) {
    // No state file exists yet, so what is read from it at the end was saved by file_download
    // itself.
    auto b = backup();
    // The listed size matches the 11 bytes of "photo bytes"; another size would be refused.
    const auto received = pending(*b, "IMG_1.jpg", "photo bytes", 11);
    b->file_download(m_phone, "t1", TransferState::done({received}));
    const auto filed = month() / "IMG_1.jpg";
    EXPECT_EQ(read_all(filed), "photo bytes");
    EXPECT_FALSE(fs::exists(received));
    EXPECT_EQ(fs::last_write_time(filed).time_since_epoch(),
              std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                                                     std::chrono::milliseconds(1711927800000)))
                  .time_since_epoch());
    const auto record = b->with_state([&](PhotoBackup::State& s) { return s.devices.at(m_phone); });
    EXPECT_TRUE(record.pending.empty());
    EXPECT_EQ(record.done.at("img:1"), 11U);
    EXPECT_NE(read_all(states() / (m_phone.to_string() + ".json")).find(R"("done":{"img:1":11})"), std::string::npos);
}

TEST_F(BackupOnDisk, TheSameFileAgainIsNoDuplicateAndAnotherFileOfTheNameIsNotOverwritten) {
    auto b = backup();
    write_file(month() / "IMG_1.jpg", "photo bytes");
    // `pending` runs before file_download is entered, so the record is there when the download is
    // filed. A listed size of 0 does not refuse the 11 bytes received.
    b->file_download(m_phone, "t1", TransferState::done({pending(*b, "IMG_1.jpg", "photo bytes", 0)}));
    EXPECT_FALSE(fs::exists(month() / "IMG_1 (2).jpg")) << "an identical file is the photo already there";
    // Nothing new was copied, yet the photo counts as done, so it need not be fetched again.
    EXPECT_EQ(b->with_state([&](PhotoBackup::State& s) { return s.devices.at(m_phone).done.size(); }), 1U);

    write_file(month() / "IMG_2.jpg", "another photo");
    b->file_download(m_phone, "t1", TransferState::done({pending(*b, "IMG_2.jpg", "the phone's photo", 0)}));
    EXPECT_EQ(read_all(month() / "IMG_2.jpg"), "another photo");
    EXPECT_EQ(read_all(month() / "IMG_2 (2).jpg"), "the phone's photo");
}

TEST_F(BackupOnDisk, FilingFailuresLeaveNoFileAndSayWhy) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> free;
        std::uint64_t listed;
        bool completed;
        FilingFailure reason;
        bool received_left;
    };
    // The first row receives 4,999 bytes where 5,000 were listed. In the second, 1,000 free bytes
    // are far below the reserve. Both remove the received file; the failed transfer hands over no
    // path, so its file stays where it is.
    const Case cases[] = {
        {"a size other than listed", std::nullopt, 5'000, true, FilingFailure::Other, false},
        {"a full drive", 1'000, 0, true, FilingFailure::DriveFull, false},
        {"a transfer that failed", std::nullopt, 0, false, FilingFailure::NothingFiled, true},
    };
    for (const auto& c : cases) {
        // The free size is fixed when a backup is made, so each row needs its own.
        auto b = backup(c.free);
        const auto received = pending(*b, "IMG_9.jpg", std::string(4'999, 'x'), c.listed);
        b->file_download(m_phone, "t1",
                         c.completed ? TransferState::done({received})
                                     : TransferState::failed(core::transfer::FailReason::of(core::transfer::FailReason::Kind::Unreachable)));
        const auto s = b->with_state([](PhotoBackup::State& st) { return st; });
        EXPECT_EQ(s.filing_failures.at("t1"), c.reason) << c.what;
        // A failure clears the pending entry without marking the photo done, so it is never
        // counted as backed up.
        EXPECT_TRUE(s.devices.at(m_phone).pending.empty()) << c.what;
        EXPECT_TRUE(s.devices.at(m_phone).done.empty()) << c.what;
        EXPECT_EQ(fs::exists(received), c.received_left) << c.what;
        EXPECT_FALSE(fs::exists(month() / "IMG_9.jpg")) << c.what;
        std::error_code ec;
        // Only the failed transfer's file is still there; the error code keeps a removal that
        // fails from throwing.
        fs::remove(received, ec);
    }
}

TEST_F(BackupOnDisk, TheStatusLineFollowsTheBackupsState) {
    using Kind = BackupStatus::Kind;
    struct Case {
        bool enabled;
        BackupStatus status;
        bool online;
        std::uint64_t done;
        const char* line;
        bool problem;
    };
    // Being off wins over any status, and an up-to-date phone that is offline shows as waited for.
    // The count is left out at 0, and only a failure is marked as a problem.
    const Case cases[] = {
        {false, BackupStatus::of(Kind::Scanning), true, 0, "Off", false},
        {true, BackupStatus::of(Kind::Scanning), true, 0, "Looking for new photos…", false},
        {true, BackupStatus::copying(4), true, 0, "Copying, 4 left", false},
        {true, BackupStatus::failed("The backup folder's drive is full."), true, 3, "The backup folder's drive is full.", true},
        {true, BackupStatus::of(Kind::Waiting), true, 3, "Waiting for Pixel", false},
        {true, BackupStatus::of(Kind::UpToDate), false, 3, "Waiting for Pixel", false},
        {true, BackupStatus::of(Kind::UpToDate), true, 0, "Up to date", false},
        {true, BackupStatus::of(Kind::UpToDate), true, 3, "Up to date, 3 backed up", false},
    };
    for (const auto& c : cases) {
        BackupFolderView view{"/x", c.status, c.done, c.enabled, false};
        const auto line = qt::backup_line(view, c.online, "Pixel");
        EXPECT_EQ(line.text, c.line);
        EXPECT_EQ(line.problem, c.problem) << c.line;
    }
}

TEST_F(BackupOnDisk, FailuresBecomeTheirMessagesAndAnUnchangedStatusNotifiesNobody) {
    auto b = backup();
    using core::RequestError;
    // An unreachable or slow phone is no failure to the user, only something to wait for. Errors
    // with no message of their own, such as not_paired, get the general one that promises another
    // try.
    const std::pair<RunError, BackupStatus> cases[] = {
        {RunError::of(RequestError::offline()), BackupStatus::of(BackupStatus::Kind::Waiting)},
        {RunError::of(RequestError::timed_out()), BackupStatus::of(BackupStatus::Kind::Waiting)},
        {RunError::of(RequestError::denied()), BackupStatus::failed("Photos are turned off for this PC on your phone.")},
        {RunError::of(RequestError::unsupported()), BackupStatus::failed("Update Vellumtide on your phone to back up its photos.")},
        {RunError::drive_full(), BackupStatus::failed("The backup folder's drive is full.")},
        {RunError::cant_write("folder"), BackupStatus::failed("Can't write to the backup folder.")},
        {RunError::of(RequestError::not_paired()), BackupStatus::failed("The backup stopped. It tries again in a few minutes.")},
    };
    for (const auto& [error, status] : cases) {
        b->report_failure(m_phone, error);
        EXPECT_EQ(b->folder_of(m_phone, "").status, status) << status.text;
    }
    // Listening starts after the loop, so the changes made there are not counted.
    int woken = 0;
    m_host->listen(state::mask_photo_backup, [&] {
        ++woken;
        return true;
    });
    // The last status was a failure, so the first 5 is a change, the second is not, and 4 is
    // again: two calls. They are counted straight after, so the listener has to run before
    // set_status returns.
    b->set_status(m_phone, BackupStatus::copying(5));
    b->set_status(m_phone, BackupStatus::copying(5));
    b->set_status(m_phone, BackupStatus::copying(4));
    EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace vellumtide::desktop::photo_backup
