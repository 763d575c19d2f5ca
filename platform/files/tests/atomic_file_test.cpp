/*
 * Checks saving by temporary file and rename on real files, each test in a fresh folder of its
 * own. The tests read back content, mode and leftover names after a save that works, one that
 * fails at a known step, and one whose process is killed mid-write. They also cover moving an
 * already written file over its target, and the single-owner descriptor. In the failing cases the
 * old content must survive, and the error must name the step and, where checked, the path.
 */
#include "vellumtide/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace vellumtide::platform::files {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable
        // string; afterwards it holds the folder's real name.
        std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The owner's rights come back first, since a folder without write permission can't be
        // emptied. The error_code overloads keep a failed cleanup from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        return st.st_mode & 07777;
    }
    fs::path m_dir;
};

TEST_F(AtomicFile, ReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
    const auto target = m_dir / "settings.json";
    // The unnamed stream closes at the end of the statement, so the content is in the file before
    // the save starts. Its greater length would leave a tail behind if the save wrote over it
    // without truncating.
    std::ofstream(target) << "old content that is longer than the new";
    ASSERT_TRUE(save_atomically(target, std::string_view("new")));
    EXPECT_EQ(read(target), "new");
    EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
    // One entry in the folder means the target alone: a temporary file under some other name would
    // be counted too.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, ALeftoverTemporaryFileOrALinkInItsPlaceIsReplacedNotFollowed) {
    const auto target = m_dir / "key";
    const auto elsewhere = m_dir / "elsewhere";
    std::ofstream(elsewhere) << "keep";
    // The link sits at the very name the save uses for its temporary file, so opening that name
    // and following it would overwrite "elsewhere".
    fs::create_symlink(elsewhere, m_dir / "key.tmp");
    ASSERT_TRUE(save_atomically(target, std::string_view("secret")));
    EXPECT_EQ(read(target), "secret");
    EXPECT_EQ(read(elsewhere), "keep") << "the write went through a link";
    EXPECT_FALSE(fs::is_symlink(target));
}

TEST_F(AtomicFile, TheModeIsTheOneAskedForOrTheTargetsOwn) {
    ::umask(022);
    // With keep_mode an existing target's mode wins over the 0600 given here: 0640 stays 0640.
    // With no target yet there is nothing to keep and 0600 applies.
    const auto kept = [] {
        SaveOptions options(0600);
        options.keep_mode = true;
        return options;
    };
    struct Case {
        const char* name;
        SaveOptions options;
        mode_t before;  // 0: no target yet
        mode_t after;
    };
    const Case cases[] = {
        {"private by default", SaveOptions(), 0, 0600},
        {"private over a readable file", SaveOptions(), 0644, 0600},
        {"entry readable by all", SaveOptions(0644), 0, 0644},
        {"kept", kept(), 0640, 0640},
        {"kept, none yet", kept(), 0, 0600},
    };
    for (const auto& c : cases) {
        // The case's name is also its file name, so no case finds the target of an earlier one.
        const auto target = m_dir / c.name;
        if (c.before != 0) {
            std::ofstream(target) << "x";
            // The mode is set explicitly because the umask of 022 would otherwise shape what the
            // stream created.
            fs::permissions(target, static_cast<fs::perms>(c.before));
        }
        ASSERT_TRUE(save_atomically(target, std::string_view("y"), c.options)) << c.name;
        EXPECT_EQ(mode_of(target), c.after) << c.name;
    }
}

TEST_F(AtomicFile, AFailedSaveSaysWhichStepAndKeepsTheOldContent) {
    const auto target = m_dir / "folder-in-the-way";
    // A rename can't put a file over a folder, so creating and writing the temporary file succeed
    // and only the last step fails.
    fs::create_directories(target / "inside");
    const auto renamed = save_atomically(target, std::string_view("new"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().step, SaveStep::Rename);
    EXPECT_EQ(renamed.error().path, target);
    EXPECT_FALSE(fs::exists(m_dir / "folder-in-the-way.tmp")) << "the temporary file stayed";

    // The parent folder "deeper" is never made, so the temporary file beside the target can't be
    // created either.
    const auto file = m_dir / "deeper" / "file";
    const auto created = save_atomically(file, std::string_view("new"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().step, SaveStep::Create);
    EXPECT_EQ(created.error().error, std::errc::no_such_file_or_directory);

    // A temporary file that can't be made leaves the file as it was.
    const auto kept = m_dir / "kept";
    std::ofstream(kept) << "old";
    // The second argument places the temporary file, here in a folder that doesn't exist, while
    // the target's own folder is fine.
    const auto refused = save_atomically(kept, std::string_view("new"), SaveOptions(0600, m_dir / "gone" / "kept.tmp"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, SaveStep::Create);
    EXPECT_EQ(read(kept), "old");
}

TEST_F(AtomicFile, AProcessKilledMidWriteLeavesTheOldFileWholeAndItsModeKept) {
    const auto target = m_dir / "state.json";
    const std::string old_content = "{\"old\":true}";
    std::ofstream(target) << old_content;
    fs::permissions(target, static_cast<fs::perms>(0640));
    // 65536 bytes are sixteen times the child's limit of 4096, so the save can't finish under it.
    const std::string bytes(64 * 1024, 'n');
    // The kernel kills the child with SIGXFSZ once its write passes the size limit: a crash inside the save, with
    // part of the new bytes on disk and the rename not yet made.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ dumps core by default; a zero limit keeps the core file from being written.
        const rlimit no_core{0, 0};
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_DFL);
        SaveOptions options(0600);
        options.keep_mode = true;
        (void)save_atomically(target, bytes, options);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that got through the save would reach _exit and count as exited, not signalled, so
    // this proves the crash took place.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // The kernel lets a write fill the file up to the limit and raises the signal for the bytes
    // beyond it, which leaves exactly 4096.
    EXPECT_EQ(fs::file_size(m_dir / "state.json.tmp"), 4096u) << "the child died before its write";
    EXPECT_EQ(read(target), old_content);
    EXPECT_EQ(mode_of(target), 0640u);

    // The next save replaces what the crash left and keeps the file's mode.
    SaveOptions options(0600);
    // The target is still 0640 from before the crash, so keeping its mode must override the 0600
    // asked for, whatever mode the leftover has.
    options.keep_mode = true;
    ASSERT_TRUE(save_atomically(target, bytes, options));
    EXPECT_EQ(read(target), bytes);
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_FALSE(fs::exists(m_dir / "state.json.tmp"));
}

TEST_F(AtomicFile, AFileWrittenBesideTheTargetIsPutInPlaceOrLeftWhereItIs) {
    const auto target = m_dir / "installer";
    const auto part = m_dir / "installer.part";
    std::ofstream(target) << "old";
    std::ofstream(part) << "downloaded";
    fs::permissions(part, static_cast<fs::perms>(0700));
    ASSERT_TRUE(put_in_place(part, target));
    EXPECT_EQ(read(target), "downloaded");
    EXPECT_EQ(mode_of(target), 0700u) << "the written file's mode is the one kept";
    EXPECT_FALSE(fs::exists(part));

    // The first call moved the part file away, so the same call now fails at the flush, before any
    // rename, and the target keeps what it got.
    const auto missing = put_in_place(part, target);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().step, SaveStep::Flush);
    EXPECT_EQ(missing.error().path, part);
    EXPECT_EQ(read(target), "downloaded");

    const auto folder = m_dir / "folder-in-the-way";
    fs::create_directories(folder / "inside");
    std::ofstream(part) << "again";
    // The flush succeeds and the rename onto a folder is refused; the caller's file must stay,
    // unlike a temporary file the save made itself.
    const auto refused = put_in_place(part, folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, SaveStep::Rename);
    EXPECT_EQ(read(part), "again") << "the written file was lost";
}

TEST_F(AtomicFile, AnOwnedDescriptorIsClosedOnceAndMovesWithItsOwner) {
    int raw = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(raw, 0);
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    // The moved-from owner is empty, so its destructor has nothing to close and can't hit a number
    // reused by then.
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    EXPECT_EQ(second.close(), 0);
    EXPECT_EQ(second.close(), 0) << "a second close touches nothing";
    // F_GETFD fails on a number that isn't open. The check holds because nothing opens a
    // descriptor between the close and here.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "the descriptor stayed open";
}

}  // namespace
}  // namespace vellumtide::platform::files
