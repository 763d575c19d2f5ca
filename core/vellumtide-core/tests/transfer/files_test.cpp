/*
 * Checks what happens to files at either end of a transfer, working on real folders, processes and
 * descriptors rather than mocks. The finalising tests build a staging folder of numbered part
 * files, hand it to finalise_received with a matching list of offers, and then read the receive
 * folder back, so the text "content <i>" traces each offer to the place it landed. The move and
 * sweep tests fork children, because a copy cut short by a signal and a process id that has ended
 * can only be had from another process. The hashing tests compare digests with the b3sum program,
 * which therefore has to be installed. The rest pin down folder lookup, free space, change
 * detection before sending, and the age limit for leftover staging folders.
 */
#include "vellumtide/core/transfer/files.hpp"

#include "transfer/claim_race.hpp"
#include "transfer/names.hpp"
#include "transfer/temp_folder.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vellumtide::core::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// An offered file that belongs to no folder: the third member stays empty, and it is the one in()
// fills.
OfferFile loose(std::string name) { return OfferFile{std::move(name), 0, std::nullopt, std::nullopt}; }
// The folder may be a nested path. For "Photos/2024" the first part, "Photos", is the sent folder
// that gets a free name, and the rest is kept beneath it.
OfferFile in(std::string folder, std::string name) { return OfferFile{std::move(name), 0, std::move(folder), std::nullopt}; }

// A staging folder with one part file per offered file, holding "content <i>".
struct Staged {
    // Sits two levels below "incoming", inside a device folder, so the tests can also see whether
    // the emptied parent goes.
    fs::path staging;
    std::vector<fs::path> parts;
};

// Part i belongs to offered file i, so count must match the number of offers. Two transfers under
// one root need different ids, or the second would write its parts into the first one's staging
// folder.
Staged stage(const fs::path& root, std::size_t count, std::string id = "transfer0123456789") {
    Staged s;
    s.staging = root / "incoming" / "device" / id;
    for (std::size_t i = 0; i < count; ++i) {
        s.parts.push_back(s.staging / (std::to_string(i) + ".part"));
        write_file(s.parts.back(), "content " + std::to_string(i));
    }
    return s;
}

struct FinaliseCase {
    std::string name;
    std::vector<std::string> existing;  // files (or folders, ending in "/") already in the receive folder
    std::vector<OfferFile> files;
    // A sent folder counts as one result however many files it holds, so this list can be shorter
    // than placed.
    std::vector<std::string> saved;      // expected results, relative to the receive folder
    std::vector<std::string> placed;     // where each file's content lands, in offer order
};

// A taken name gets the lowest free number from 2 up: with "report.pdf" and "report (2).pdf"
// present the result is "report (3).pdf". The number goes before the last extension only, so
// "archive.tar.gz" becomes "archive.tar (2).gz". Names are cleaned first: "con.txt" gains an
// underscore, ":" and "?" turn into underscores, and the dots and spaces ending "end. ." are
// dropped. A folder is renumbered as a whole, so both of its files land under "Photos (2)".
std::vector<FinaliseCase> finalise_cases() {
    return {
        {"collision_third_report", {"report.pdf", "report (2).pdf"}, {loose("report.pdf")}, {"report (3).pdf"},
         {"report (3).pdf"}},
        {"collision_double_extension", {"archive.tar.gz"}, {loose("archive.tar.gz")}, {"archive.tar (2).gz"},
         {"archive.tar (2).gz"}},
        {"reserved_names", {}, {loose("con.txt"), loose("a:b?.txt"), loose("end. .")},
         {"_con.txt", "a_b_.txt", "end"}, {"_con.txt", "a_b_.txt", "end"}},
        {"folder_never_merged",
         {"Photos/", "Photos/old.jpg"},
         {in("Photos", "a.jpg"), in("Photos/2024", "b.jpg"), loose("c.txt")},
         {"Photos (2)", "c.txt"},
         {"Photos (2)/a.jpg", "Photos (2)/2024/b.jpg", "c.txt"}},
        {"same_name_twice_in_one_offer", {}, {loose("a.txt"), loose("a.txt")}, {"a.txt", "a (2).txt"},
         {"a.txt", "a (2).txt"}},
    };
}

class Finalise : public ::testing::TestWithParam<FinaliseCase> {};

TEST_P(Finalise, PlacesUnderFreeNames) {
    const FinaliseCase& c = GetParam();
    TempFolder root;
    const fs::path receive = root.path() / "Downloads" / "Vellumtide";
    for (const auto& name : c.existing) {
        // The ending slash is what tells a folder from a file in the table, and it lets a case set
        // up a folder with nothing in it.
        if (name.ends_with('/')) {
            fs::create_directories(receive / name);
        } else {
            write_file(receive / name, "old");
        }
    }
    const Staged staged = stage(root.path(), c.files.size());
    // For cases with nothing in existing, the receive folder has not been created at this point,
    // so the call has to create it as well.
    auto saved = finalise_received(receive, c.files, staged.parts, staged.staging);
    ASSERT_TRUE(saved) << saved.error().message();
    std::vector<fs::path> expected;
    for (const auto& s : c.saved) expected.push_back(receive / s);
    // Compares the order too: results follow the offer, with a folder standing where its first
    // file was.
    EXPECT_EQ(*saved, expected);
    for (std::size_t i = 0; i < c.placed.size(); ++i) {
        EXPECT_EQ(read_file(receive / c.placed[i]), "content " + std::to_string(i)) << c.placed[i];
    }
    for (const auto& name : c.existing) {
        // Folder entries have no content to compare and pass at once. A file entry must still read
        // "old", which shows that the new file went beside it and not over it.
        EXPECT_TRUE(name.ends_with('/') || read_file(receive / name) == "old") << name << " was replaced";
    }
    EXPECT_FALSE(fs::exists(staged.staging));
    EXPECT_FALSE(fs::exists(staged.staging.parent_path()));  // the device's folder went with its last transfer
}

// The case name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Finalise, ::testing::ValuesIn(finalise_cases()),
                         [](const auto& info) { return info.param.name; });

// Numbering looks at what is on disk at each call: "Photos" is there from the start, the first
// transfer takes "Photos (2)", and the second finds both and takes "Photos (3)". Even an empty
// folder counts as taken.
TEST(Finalise, SecondFolderOfTheSameNameGetsTheNextFreeName) {
    TempFolder root;
    const fs::path receive = root.path() / "recv";
    fs::create_directories(receive / "Photos");
    const std::vector<OfferFile> files{in("Photos", "a.jpg")};
    const Staged first = stage(root.path(), 1, "first-transfer-0001");
    ASSERT_TRUE(finalise_received(receive, files, first.parts, first.staging));
    const Staged second = stage(root.path(), 1, "second-transfer-001");
    auto saved = finalise_received(receive, files, second.parts, second.staging);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, std::vector<fs::path>{receive / "Photos (3)"});
    EXPECT_TRUE(fs::exists(receive / "Photos (2)" / "a.jpg"));
    EXPECT_TRUE(fs::is_empty(receive / "Photos"));
}

// Finalising is all or nothing. The first two moves succeed before the third fails, so they have
// to be undone, or a failed transfer would leave half a folder with the user and staging without
// the parts a new try needs.
TEST(Finalise, FailedMoveOfTheThirdFilePutsTheFirstTwoBack) {
    TempFolder root;
    const fs::path receive = root.path() / "recv";
    const std::vector<OfferFile> files{in("Trip", "a.jpg"), in("Trip/day1", "b.jpg"), in("Trip", "c.jpg")};
    const Staged staged = stage(root.path(), 3);
    fs::remove(staged.parts[2]);  // the third move cannot succeed
    auto saved = finalise_received(receive, files, staged.parts, staged.staging);
    ASSERT_FALSE(saved);
    EXPECT_EQ(read_file(staged.parts[0]), "content 0");
    EXPECT_EQ(read_file(staged.parts[1]), "content 1");
    // The folders made on the way, "Trip" and "Trip/day1", go as well. The receive folder itself
    // stays: is_empty throws for a path that does not exist.
    EXPECT_FALSE(fs::exists(receive / "Trip"));
    EXPECT_TRUE(fs::is_empty(receive));
}

// A name another program takes between its choice and the move: the file or sent folder takes the next free
// name, and what took the name is left as it was (a folder is never merged into).
struct ClaimRaceCase {
    std::string name;
    std::vector<OfferFile> files;
    bool folder_taken = false;         // the name is taken by a folder holding "mine.txt", else by a file
    std::string taken;                 // the name taken, relative to the receive folder
    std::vector<std::string> saved;
    std::vector<std::string> placed;   // where each file's content lands, in offer order
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const ClaimRaceCase& c, std::ostream* os) { *os << c.name; }

class FinaliseClaimRace : public ::testing::TestWithParam<ClaimRaceCase> {};

TEST_P(FinaliseClaimRace, ANameTakenAfterItWasChosenIsPassedOver) {
    const ClaimRaceCase& c = GetParam();
    TempFolder root;
    const fs::path receive = root.path() / "recv";
    const Staged staged = stage(root.path(), c.files.size());
    // Has to exist before finalise_received is called, since the callback acts on the first name
    // that call chooses, in the gap between the choice and the move.
    testing::TakeFirstChosenName race([&](const fs::path& chosen) {
        // Writing "mine.txt" below the chosen path makes that path a folder, while writing to the
        // path itself makes it a file. Either way the name is gone by the time the move is tried.
        write_file(c.folder_taken ? chosen / "mine.txt" : chosen, "someone else's");
    });
    auto saved = finalise_received(receive, c.files, staged.parts, staged.staging);
    ASSERT_TRUE(saved) << saved.error().message();
    // Makes sure the race took place, and on the expected name. Otherwise the numbered result
    // below would prove nothing about it.
    EXPECT_EQ(race.taken(), receive / c.taken);
    std::vector<fs::path> expected;
    for (const auto& name : c.saved) expected.push_back(receive / name);
    EXPECT_EQ(*saved, expected);
    for (std::size_t i = 0; i < c.placed.size(); ++i)
        EXPECT_EQ(read_file(receive / c.placed[i]), "content " + std::to_string(i)) << c.placed[i];
    const fs::path theirs = c.folder_taken ? fs::path(c.taken) / "mine.txt" : fs::path(c.taken);
    EXPECT_EQ(read_file(receive / theirs), "someone else's");
    // The full set of files that may exist: the other program's one and ours. Comparing it with a
    // recursive listing also catches strays that checks on single paths would miss, such as a file
    // moved into the other program's folder before the clash was noticed.
    std::vector<fs::path> files{theirs};
    files.insert(files.end(), c.placed.begin(), c.placed.end());
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::ranges::sort(files);
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(receive))
        if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), receive));
    std::ranges::sort(found);
    EXPECT_EQ(found, files) << "nothing else is in the receive folder, nothing was merged";
}

// In the folder case the whole group moves on together: "Photos/2024/b.jpg" ends in "Photos
// (2)/2024/b.jpg", though the clash was on "Photos" alone.
INSTANTIATE_TEST_SUITE_P(
    Table, FinaliseClaimRace,
    ::testing::Values(ClaimRaceCase{"loose_file", {loose("a.txt")}, false, "a.txt", {"a (2).txt"}, {"a (2).txt"}},
                      ClaimRaceCase{"sent_folder",
                                    {in("Photos", "a.jpg"), in("Photos/2024", "b.jpg")},
                                    true,
                                    "Photos",
                                    {"Photos (2)"},
                                    {"Photos (2)/a.jpg", "Photos (2)/2024/b.jpg"}}),
    [](const auto& info) { return info.param.name; });

// A link to nothing under the name holds it as much as a file: the no-replace move refuses it, so it is passed
// over, and left as it was.
TEST(Finalise, ALinkToNothingUnderTheNameIsPassedOver) {
    TempFolder root;
    const fs::path receive = root.path() / "recv";
    fs::create_directories(receive);
    // The target does not exist, so fs::exists, which follows links, answers false for "a.txt". A
    // choice of name based on that answer alone would take it for free.
    fs::create_symlink(root.path() / "gone.txt", receive / "a.txt");
    const Staged staged = stage(root.path(), 1);
    const std::vector<OfferFile> files{loose("a.txt")};
    auto saved = finalise_received(receive, files, staged.parts, staged.staging);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, std::vector<fs::path>{receive / "a (2).txt"});
    EXPECT_EQ(read_file(receive / "a (2).txt"), "content 0");
    EXPECT_TRUE(fs::is_symlink(receive / "a.txt"));
    // Had the content been written through the link, it would have turned up here, outside the
    // receive folder.
    EXPECT_FALSE(fs::exists(root.path() / "gone.txt"));
}

// A plain rename on POSIX silently replaces its target, so the refusal has to come from move_file
// itself. The refused move must leave both files as they were, and the same part can then still be
// moved to a free name.
TEST(MoveFile, NeverReplacesAnExistingFile) {
    TempFolder root;
    write_file(root.path() / "part", "new");
    write_file(root.path() / "taken.txt", "someone else's");
    auto moved = move_file(root.path() / "part", root.path() / "taken.txt");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(root.path() / "taken.txt"), "someone else's");
    EXPECT_EQ(read_file(root.path() / "part"), "new");
    ASSERT_TRUE(move_file(root.path() / "part", root.path() / "free.txt"));
    EXPECT_EQ(read_file(root.path() / "free.txt"), "new");
    EXPECT_FALSE(fs::exists(root.path() / "part"));
}

// A folder in memory (tmpfs), so that a move from it to the disk crosses file systems.
class MemoryFolder {
public:
    // mkdtemp writes the chosen name into pattern in place. On failure m_path stays empty, which
    // is how the test learns that there is no folder to work in.
    MemoryFolder() {
        std::string pattern = "/dev/shm/vellumtide-transfer-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    // The destructor deletes the folder, so a copy would remove it while the other object still
    // uses it.
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~MemoryFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Lists one level only and includes hidden names, so a leftover copy shows up. The order is
// undefined, which does not matter here because the callers expect one name at most.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

enum class CopyEnd {
    Whole,   // the copy completes
    Fails,   // a write fails (the file size limit, as a full disk would)
    Killed,  // the process dies mid-copy
};

struct CrossMoveCase {
    const char* name;
    CopyEnd end;
};

class MoveAcrossFileSystems : public ::testing::TestWithParam<CrossMoveCase> {};

// The received file comes from memory to the disk: the user's folder holds the whole file under its name, or
// nothing under it, whatever happens during the copy, and a failure is told as one.
TEST_P(MoveAcrossFileSystems, TheFileAppearsWholeOrNotAtAll) {
    const CrossMoveCase& c = GetParam();
    MemoryFolder memory;
    ASSERT_FALSE(memory.path().empty()) << "no folder in /dev/shm";
    TempFolder disk;
    struct stat memory_info {};
    struct stat disk_info {};
    ASSERT_EQ(::stat(memory.path().c_str(), &memory_info), 0);
    ASSERT_EQ(::stat(disk.path().c_str(), &disk_info), 0);
    // On a single file system a rename would do and no copy would be made, so the cases below
    // would pass without testing anything.
    ASSERT_NE(memory_info.st_dev, disk_info.st_dev) << "/dev/shm is on the disk's file system";
    const fs::path part = memory.path() / "0.part";
    // 256 KiB is four times the 64 KiB the child may write, so the limit always strikes partway
    // through the copy and not before or after it.
    const std::string content(256 * 1024, 'r');
    write_file(part, content);
    const fs::path saved = disk.path() / "photo.jpg";

    if (c.end == CopyEnd::Whole) {
        ASSERT_TRUE(move_file(part, saved));
        EXPECT_EQ(read_file(saved), content);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"photo.jpg"}) << "no copy stays beside it";
        return;
    }
    // The kernel refuses (or, with its signal left as it is, kills at) a write past the size limit, which the
    // source's own writing never meets: it was written before.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limits are set in the child because they cannot be lifted again without privileges once
    // the hard limit is lowered. The parent keeps its own and can finish the move later.
    if (child == 0) {
        // The default action of SIGXFSZ also dumps core. A core size of 0 keeps the killed case
        // from leaving a dump behind.
        const rlimit no_core{0, 0};
        const rlimit small{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, c.end == CopyEnd::Killed ? SIG_DFL : SIG_IGN);
        // With SIGXFSZ ignored, the write past 64 KiB fails with EFBIG, which compares equal to
        // file_too_large and gives exit code 0. With the default action the process dies inside
        // this call. The child leaves through _exit, so it does not run the destructors of memory
        // and disk, which would delete the folders the parent is about to inspect.
        const auto moved = move_file(part, saved);
        ::_exit(moved ? 1 : moved.error() == std::errc::file_too_large ? 0 : 2);
    }
    int status = 0;
    // Reaps the child as well as waiting for it, so its process id no longer belongs to a process
    // when the sweep looks at the leftover.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.end == CopyEnd::Killed) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended with " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the failed copy was answered as a move, 2: another error";
    }
    EXPECT_FALSE(fs::exists(saved)) << "part of the file under its name";
    EXPECT_EQ(read_file(part), content) << "the source stays for a later try";
    if (c.end == CopyEnd::Killed) {
        // The copy a kill left is hidden, and the next start's sweep takes it.
        const auto left = names_in(disk.path());
        // A killed process cannot tidy up after itself, so exactly one partial copy is expected,
        // under the prefix and not under the name the user would open.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].starts_with(move_copy_prefix)) << left[0];
        EXPECT_EQ(sweep_move_copies(disk.path()), 1u);
    }
    // After a failed write move_file has removed its own partial copy. After a kill the sweep
    // above did it. Both ways end with an empty folder.
    EXPECT_TRUE(names_in(disk.path()).empty());
    // The parent has no size limit, so the same part and target now go through, which shows that
    // the earlier attempt left nothing in the way.
    ASSERT_TRUE(move_file(part, saved)) << "a later try";
    EXPECT_EQ(read_file(saved), content);
}

// The name is a const char* here, and the generator must return a std::string, hence the
// conversion.
INSTANTIATE_TEST_SUITE_P(Ends, MoveAcrossFileSystems,
                         ::testing::Values(CrossMoveCase{"whole", CopyEnd::Whole}, CrossMoveCase{"fails", CopyEnd::Fails},
                                           CrossMoveCase{"killed", CopyEnd::Killed}),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy whose process still runs is never taken, nor a file a peer named (no received name keeps the prefix's
// last character); copies named the earlier way, with a colon, go too.
TEST(SweepMoveCopies, TakesOnlyTheCopiesOfProcessesGone) {
    TempFolder folder;
    // The process id between the prefix and the dash tells the sweep whose copy it is. This one
    // carries the id of the running test, so it must stay.
    const fs::path own = folder.path() / (std::string(move_copy_prefix) + std::to_string(::getpid()) + "-abcdef");
    write_file(own, "copying");
    // Forking a child that exits at once and then waiting for it yields an id that was real and
    // has ended, which an invented number could not promise.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    std::vector<fs::path> gone, received;
    for (const std::string_view prefix : {move_copy_prefix, colon_move_copy_prefix}) {
        const std::string gone_name = std::string(prefix) + std::to_string(child) + "-abcdef";
        gone.push_back(folder.path() / gone_name);
        write_file(gone.back(), "left");
        // The same leftover name after cleaning. The check below it matters: if cleaning left the
        // name unchanged, the next write would overwrite the leftover, and both lists would name
        // one file.
        received.push_back(folder.path() / sanitize_file_name(gone_name));
        ASSERT_NE(received.back(), gone.back());
        write_file(received.back(), "a peer's");
    }
    // One copy for each of the two prefixes. The running test's copy and the two cleaned names are
    // not counted.
    EXPECT_EQ(sweep_move_copies(folder.path()), 2u);
    for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(own));
    for (const auto& path : received) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(ZoneMark, IsAUserAttributeAndNeverAVisibleFile) {
    TempFolder root;
    const fs::path file = root.path() / "a.txt";
    write_file(file, "x");
    write_zone_identifier(file);
    std::array<char, 64> value{};
    // Reads the attribute straight from the system and not through the library, so a mark written
    // under another name or in another form would be noticed.
    const ssize_t got = ::getxattr(file.c_str(), zone_attribute, value.data(), value.size());
    // Some file systems take no user attributes. The mark cannot be kept there, so the test is
    // skipped and not failed.
    if (got < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
        GTEST_SKIP() << "the temporary folder's file system has no user attributes";
    }
    // The exact length shows that no terminating zero or padding was stored along with the mark.
    ASSERT_EQ(got, 26);
    EXPECT_EQ(std::string_view(value.data(), 26), zone_mark);
    // One entry means the mark did not become a second file beside "a.txt".
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator{}), 1);
}

// The environment comes in as a function, so each case can be tried without changing the variables
// of the test process. "$HOME" in the settings file is replaced by the given home folder. With no
// settings to read the answer falls back to "Downloads" below home, and with no home there is no
// answer at all.
TEST(ReceiveFolder, FollowsTheXdgDownloadFolder) {
    TempFolder root;
    const std::string home = (root.path() / "home").string();
    const std::string config = (root.path() / "config").string();
    write_file(root.path() / "config" / "user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
    // Answers null for an unset variable, as getenv does. The pointers it returns belong to home
    // and config above, which must outlive the call.
    auto env = [&](const char* name) -> const char* {
        if (std::string_view(name) == "HOME") return home.c_str();
        if (std::string_view(name) == "XDG_CONFIG_HOME") return config.c_str();
        return nullptr;
    };
    EXPECT_EQ(download_receive_folder(env), root.path() / "home" / "Telechargements" / "Vellumtide");
    auto no_config = [&](const char* name) -> const char* { return std::string_view(name) == "HOME" ? home.c_str() : nullptr; };
    EXPECT_EQ(download_receive_folder(no_config), root.path() / "home" / "Downloads" / "Vellumtide");
    EXPECT_EQ(download_receive_folder([](const char*) -> const char* { return nullptr; }), std::nullopt);
}

TEST(FreeSpace, AnswersForAFolderAndForOneNotCreatedYet) {
    TempFolder root;
    const auto here = free_space(root.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0u);
    // The receive folder before its first file: the volume it will be created on answers, so the free-space
    // rule cannot be passed by a folder that does not exist yet.
    const auto missing = free_space(root.path() / "missing" / "Vellumtide");
    ASSERT_TRUE(missing);
    // Other programs may write to the disk between the two readings, so they need not be equal.
    // The slack is one percent plus 16 MiB: with 100 GiB free, 1 GiB and 16 MiB.
    const auto margin = std::max(*here, *missing) / 100 + 16 * 1024 * 1024;
    // Taking the smaller from the larger keeps the difference from dropping below zero, whichever
    // reading came first.
    EXPECT_LT(std::max(*here, *missing) - std::min(*here, *missing), margin);
    // An empty path has no existing parent to ask, so there is no answer, which is not the same as
    // an answer of zero bytes.
    EXPECT_EQ(free_space(fs::path()), std::nullopt);
}

// Gives an outside reference for the digests. With --no-names the output is the hex digest and a
// line end, which is stripped so the text can be compared directly. If the shell cannot be started
// the result is empty and matches no digest.
std::string b3sum_of(const fs::path& path) {
    const std::string command = "b3sum --no-names '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::array<char, 128> out{};
    std::string text;
    while (std::fgets(out.data(), out.size(), pipe) != nullptr) text += out.data();
    // pclose waits for the command and returns its status; the shell reports a missing program as
    // nonzero. The check is an EXPECT because ASSERT needs a function that returns void.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << "b3sum must be installed (scripts/setup)";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(HashFile, MatchesB3sumAndLeavesTheOffsetAlone) {
    TempFolder root;
    const fs::path path = root.path() / "data.bin";
    // 196,731 bytes: three blocks of 64 KiB and an odd tail of 123, so the last read comes up
    // short.
    std::string content(3 * 65'536 + 123, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = static_cast<char>(random());
    write_file(path, content);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto digest = hash_file(fd);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, content.size());
    EXPECT_EQ(digest->blake3, b3sum_of(path));
    // The offset is still at the start after a full hash, so the same descriptor can go on to be
    // read for sending without a seek.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);

    // Asked for as many bytes as the file has, the digest of a part must equal that of the whole
    // file.
    auto prefix = part_file_digest(path, content.size());
    ASSERT_TRUE(prefix);
    EXPECT_EQ(*prefix, digest->blake3);
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Random data also
// shows up swapped or repeated blocks, which a constant fill would hide.
std::string random_content(std::size_t size, std::uint32_t seed) {
    std::string content(size, '\0');
    std::mt19937 random(seed);
    for (char& c : content) c = static_cast<char>(random());
    return content;
}

struct HashSizeCase {
    std::string name;
    std::size_t size;
    // An argument to hash_file_range. It may change how the work is shared out, but must not
    // change the digest.
    unsigned threads;
};

class HashFileSizes : public ::testing::TestWithParam<HashSizeCase> {};

// Large files are hashed as subtrees on several threads; every split of the file must give b3sum's digest and
// the one of the same bytes fed to one hasher in memory.
TEST_P(HashFileSizes, MatchesB3sum) {
    TempFolder root;
    const fs::path path = root.path() / "data.bin";
    const std::string content = random_content(GetParam().size, 11);
    write_file(path, content);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto digest = hash_file_range(fd, content.size(), GetParam().threads);
    ::close(fd);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, b3sum_of(path));
    EXPECT_EQ(*digest, digest_hex(platform::crypto::blake3(platform::crypto::bytes_of(content))));
}

constexpr std::size_t mib = 1024 * 1024;

// The sizes sit on and beside the places where the hash tree changes shape. BLAKE3 works in chunks
// of 1024 bytes: 1024 is a single chunk, while 1025 needs a second one holding one byte and a
// parent above the two. The segment sizes do the same one level up. The 70,001 byte tail is 68
// whole chunks and 369 bytes, so the last subtree ends in a partial chunk. Counts such as 5 and 12
// segments give a tree whose sides are uneven.
INSTANTIATE_TEST_SUITE_P(
    Splits, HashFileSizes,
    ::testing::Values(HashSizeCase{"empty", 0, 4}, HashSizeCase{"one_byte", 1, 4},
                      HashSizeCase{"one_chunk_less_a_byte", 1023, 4}, HashSizeCase{"one_chunk", 1024, 4},
                      HashSizeCase{"one_chunk_and_a_byte", 1025, 4},
                      HashSizeCase{"one_segment_exactly", hash_segment_bytes, 4},
                      HashSizeCase{"one_segment_and_a_byte", hash_segment_bytes + 1, 4},
                      HashSizeCase{"two_segments_exactly", 2 * hash_segment_bytes, 4},
                      HashSizeCase{"one_mib_less_a_byte", mib - 1, 4}, HashSizeCase{"one_mib", mib, 4},
                      HashSizeCase{"one_mib_and_a_byte", mib + 1, 4},
                      HashSizeCase{"three_mib_and_an_odd_tail_on_four_threads", 3 * mib + 777, 4},
                      HashSizeCase{"twelve_segments_and_a_tail_on_three_threads", 12 * hash_segment_bytes + 70'001, 3},
                      HashSizeCase{"nine_mib_and_a_chunk_and_a_byte_on_eight_threads", 9 * mib + 1025, 8},
                      HashSizeCase{"five_segments_and_a_tail_on_one_thread", 5 * hash_segment_bytes + 70'001, 1}),
    [](const auto& info) { return info.param.name; });

// Subtrees are hashed a window at a time: a file past the first window (sparse, with data on both sides of the
// window's end and at the file's end) gives b3sum's digest through the path a send takes.
TEST(HashFile, AFileLongerThanOneWindowMatchesB3sum) {
    TempFolder root;
    const fs::path path = root.path() / "sparse.bin";
    const std::uint64_t window_end = hash_window_segments * hash_segment_bytes;
    // Two segments and 333 bytes past the first window, so the second window is short and ends in
    // a partial chunk.
    const std::uint64_t size = window_end + 2 * hash_segment_bytes + 333;
    {
        // The block closes the writing descriptor before the file is opened again for hashing.
        platform::files::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out);
        // Sets the full length without writing data. The gaps read as zeros and need hardly any
        // disk space.
        ASSERT_EQ(::ftruncate(out.get(), static_cast<off_t>(size)), 0);
        // The pieces are 4000 bytes at the start, 10,000 bytes from 5000 before the window's end
        // to 5000 after it, and 4000 bytes that finish exactly at the file's end. A window joined
        // wrongly or a lost tail would therefore change the digest.
        for (const std::uint64_t at : {std::uint64_t{0}, window_end - 5000, size - 4000}) {
            const std::string data = random_content(4000 + (at == window_end - 5000 ? 6000 : 0), 21);
            ASSERT_EQ(::pwrite(out.get(), data.data(), data.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(data.size()));
        }
    }
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto digest = hash_file(fd.get());
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, size);
    EXPECT_EQ(digest->blake3, b3sum_of(path));
}

// The size and the digest go into one offer, so they must describe the same bytes: a file whose metadata
// counts fewer bytes than it reads (here a system file that says 0) is hashed over the counted bytes only.
TEST(HashFile, DigestCoversExactlyTheBytesItsSizeCounts) {
    const int fd = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Reading on to the end of the file would hash the status text, while the size says 0, and the
    // two would not belong together.
    auto digest = hash_file(fd);
    ::close(fd);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, 0u);
    EXPECT_EQ(digest->blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");  // BLAKE3 of nothing
}

TEST(HashFile, AFileShorterThanAskedFails) {
    TempFolder root;
    const fs::path path = root.path() / "data.bin";
    write_file(path, random_content(hash_segment_bytes + 10, 3));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Two ways to run short. One byte too many fails inside the segment that holds the file's end;
    // three segments put the last one wholly past it, where a read returns nothing. Both must give
    // an error and not a digest of fewer bytes.
    for (const std::uint64_t asked : {std::uint64_t{hash_segment_bytes} + 11, std::uint64_t{3} * hash_segment_bytes}) {
        auto digest = hash_file_range(fd, asked, 4);
        ASSERT_FALSE(digest) << asked;
        EXPECT_EQ(digest.error(), make_error_code(TransferIoErrc::FileShrank)) << asked;
    }
    ::close(fd);
}

// A queued file hashed while it waited is not read again at delivery; once it changed it is.
TEST(HashFileRemembered, AnUnchangedFileIsNotReadAgainAndAChangedOneIs) {
    TempFolder root;
    const fs::path path = root.path() / "queued.bin";
    write_file(path, random_content(hash_segment_bytes + 5, 5));
    const std::string first = b3sum_of(path);
    // Reads the file once and keeps its digest. The next call has to find it through the
    // descriptor alone, as no path is passed to it.
    prehash_file(path);
    // A descriptor that cannot be read: only the remembered digest can answer.
    const int unreadable = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(unreadable, 0);
    auto remembered = hash_file_remembered(unreadable);
    ::close(unreadable);
    ASSERT_TRUE(remembered) << remembered.error().message();
    EXPECT_EQ(remembered->blake3, first);
    EXPECT_EQ(remembered->size, hash_segment_bytes + 5);

    // One byte longer than before, so the change shows in the size even where the clock is too
    // coarse to show it in the modification time.
    write_file(path, random_content(hash_segment_bytes + 6, 6));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto changed = hash_file_remembered(fd);
    ::close(fd);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->blake3, b3sum_of(path));
    EXPECT_NE(changed->blake3, first);
}

// The receiver resumes a file by feeding the rest of it to the state of the part it holds.
TEST(HashPrefix, AStateOverSeveralSegmentsGoesOnWithTheRest) {
    TempFolder root;
    const fs::path path = root.path() / "part.bin";
    const std::string content = random_content(3 * hash_segment_bytes + 100, 9);
    write_file(path, content);
    const std::string whole = b3sum_of(path);
    // The stops are inside the first segment, exactly on a segment's end, just past two segments,
    // and at the end of the file. In the last case the rest is empty, and feeding it in must leave
    // the digest as it is.
    for (const std::size_t n : {std::size_t{1}, hash_segment_bytes, 2 * hash_segment_bytes + 1, content.size()}) {
        auto state = hash_prefix(path, n);
        ASSERT_TRUE(state) << n;
        const auto rest = std::string_view(content).substr(n);
        state->update(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
        EXPECT_EQ(digest_hex(state->finalize()), whole) << n;
    }
}

TEST(HashPrefix, ShortFileAndZeroLength) {
    TempFolder root;
    write_file(root.path() / "ten", "0123456789");
    auto short_read = hash_prefix(root.path() / "ten", 20);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error(), make_error_code(TransferIoErrc::ShortFile));
    EXPECT_EQ(short_read.error().message(), "part file shorter than expected");
    // A prefix of no bytes succeeds although the file is missing, so a transfer that holds nothing
    // yet can begin from a fresh state.
    EXPECT_TRUE(hash_prefix(root.path() / "missing", 0));
    // Upper and lower case hex name the same digest. Two equal strings of 63 characters still do
    // not match, because a digest has 64.
    EXPECT_TRUE(same_digest(std::string(64, 'A'), std::string(64, 'a')));
    EXPECT_FALSE(same_digest(std::string(63, 'a'), std::string(63, 'a')));
}

TEST(CheckUnchanged, ANewerWriteOrADeletionFailsTheFile) {
    TempFolder root;
    const fs::path path = root.path() / "report.pdf";
    write_file(path, "12345");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const std::int64_t queued_at = mtime_ms(info);
    // No value means the file is as it was queued. Otherwise the result is the message, which uses
    // the given name and not the path.
    EXPECT_EQ(check_unchanged(path, "report.pdf", 5, queued_at), std::nullopt);
    // One millisecond is the smallest step that times kept in milliseconds can show, and it must
    // be enough.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::milliseconds(1));
    EXPECT_EQ(check_unchanged(path, "report.pdf", 5, queued_at), "File was modified before sending: report.pdf");
    write_file(path, "123456");
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Passes the fresh modification time together with the old size of 5, so only the size, now 6,
    // can give the change away.
    EXPECT_EQ(check_unchanged(path, "report.pdf", 5, mtime_ms(info)), "File was modified before sending: report.pdf");
    fs::remove(path);
    EXPECT_EQ(check_unchanged(path, "report.pdf", 5, queued_at), "File was deleted before sending: report.pdf");
}

// Each kind of entry has its own rule. Below a device's folder the transfers are judged one by
// one. A folder that is no device's is judged as a whole by its own age. Plain files stay however
// old they are.
TEST(CleanIncoming, RemovesOnlyStaleFolders) {
    TempFolder root;
    const fs::path incoming = root.path() / "incoming";
    const std::string device(52, 'y');
    // The time is passed in, so the ages are exact and do not depend on how long the test takes.
    const auto now = fs::file_time_type::clock::now();
    auto aged = [&](const fs::path& p, std::chrono::seconds age) { fs::last_write_time(p, now - age); };
    write_file(incoming / device / "old-transfer" / "0.part", "x");
    write_file(incoming / device / "young-transfer" / "0.part", "x");
    write_file(incoming / device / "plain-file", "x");
    write_file(incoming / "stray" / "x", "x");
    write_file(incoming / "stray-file", "x");
    write_file(incoming / "storage" / device / "old-staging", "x");
    // Ages are set after all the writing, because creating an entry in a folder renews that
    // folder's modification time.
    aged(incoming / device / "old-transfer", std::chrono::hours(2));
    aged(incoming / device / "young-transfer", std::chrono::minutes(10));
    aged(incoming / device / "plain-file", std::chrono::hours(2));
    aged(incoming / "stray", std::chrono::hours(2));
    aged(incoming / "stray-file", std::chrono::hours(2));
    aged(incoming / "storage" / device / "old-staging", std::chrono::seconds(3601));
    clean_incoming(incoming, now);
    EXPECT_FALSE(fs::exists(incoming / device / "old-transfer"));
    EXPECT_TRUE(fs::exists(incoming / device / "young-transfer" / "0.part"));
    EXPECT_TRUE(fs::exists(incoming / device / "plain-file"));
    EXPECT_FALSE(fs::exists(incoming / "stray"));
    EXPECT_TRUE(fs::exists(incoming / "stray-file"));
    // "storage" and the device folder in it were only just made, so age did not remove them: they
    // go because their last stale entry went, which was one second past the hour.
    EXPECT_FALSE(fs::exists(incoming / "storage"));
}

// Fixes the limit at more than 3600 seconds. At exactly an hour the transfer stays; a millisecond
// later it goes, and the device's folder, now empty, goes in the same call.
TEST(CleanIncoming, RemovesTheDeviceFolderWithItsLastTransfer) {
    TempFolder root;
    const fs::path incoming = root.path() / "incoming";
    const std::string device(52, 'y');
    write_file(incoming / device / "t" / "0.part", "x");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(incoming / device / "t", now - std::chrono::seconds(3600));
    clean_incoming(incoming, now);
    EXPECT_TRUE(fs::exists(incoming / device / "t"));  // exactly an hour is not stale yet
    clean_incoming(incoming, now + std::chrono::milliseconds(1));
    EXPECT_FALSE(fs::exists(incoming / device));
}

}  // namespace
}  // namespace vellumtide::core::transfer
