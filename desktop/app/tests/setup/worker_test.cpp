// A setup run against scripted installers and uninstallers started through a stand-in elevation tool on PATH:
// the steps they write reach the window in order, "done", "error", the exit code, a declined prompt, a start
// that fails and the time limit each end the run as the user is told, and a removal deletes the data folder.

#include "setup/worker.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vellumtide::desktop::setup {
namespace {

namespace fs = std::filesystem;
using Kind = SetupOutcome::Kind;

// Drives run() with shell scripts in place of the elevation tool, the installer and the
// uninstaller. The fixture puts its own tools folder first on PATH, so the pkexec found there is a
// script that writes down its arguments and then becomes the program named in them, or exits with
// 126 when a "decline" file exists. A test writes its program script and adjusts m_env first,
// because run_job hands m_env to run() as it stands. It then compares the outcome, the steps
// collected in m_steps and the words pkexec recorded.
class Worker : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Copied into a string because the setenv below may invalidate the pointer from getenv. If
        // PATH was unset, the fallback is also what TearDown puts back.
        m_path = path != nullptr ? path : "/usr/bin:/bin";
        // The folder must exist before script() writes into it: an ofstream creates no folders and
        // would fail without a word.
        fs::create_directories(tools());
        ::setenv("PATH", (tools().string() + ":" + m_path).c_str(), 1);
        // The stand-in tool asks nobody: it records the words and runs the program, or declines.
        script(tools() / "pkexec", "for a in \"$@\"; do echo \"[$a]\"; done > '" + (m_dir.path() / "words").string() +
                                       "'\n[ -e '" + (m_dir.path() / "decline").string() + "' ] && exit 126\nexec \"$@\"");
        m_env.installer_program = m_dir.path() / "installer";
        // The name depends only on the action, so a test can work out the argument it expects:
        // "install" gives vellumtide-install-1.progress.
        m_env.progress_path = [this](std::string_view action) {
            return m_dir.path() / ("vellumtide-" + std::string(action) + "-1.progress");
        };
    }
    // PATH belongs to the whole process, so a value left behind would point later tests at this
    // test's folder.
    void TearDown() override { ::setenv("PATH", m_path.c_str(), 1); }

    [[nodiscard]] fs::path tools() const { return m_dir.path() / "tools"; }

    static void script(const fs::path& path, const std::string& body) {
        // The stream is a temporary and closes at the end of this statement. Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    /// The installer's body; "$P" is its progress file.
    void installer(const std::string& body) {
        // The loop finds the progress argument at any position and strips its prefix, so
        // /PROGRESS=/tmp/x leaves P as /tmp/x before the body runs.
        script(m_env.installer_program,
               "for a in \"$@\"; do case \"$a\" in /PROGRESS=*) P=\"${a#/PROGRESS=}\";; esac; done\n" + body);
    }
    // Gives an empty string if pkexec never ran. The script overwrites the file on each start, so
    // only the last run's words are here.
    [[nodiscard]] std::string words() const {
        std::ifstream in(m_dir.path() / "words");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    SetupOutcome run_job(const SetupJob& job) {
        // A test may run two jobs; without this the second would also show the first one's steps.
        m_steps.clear();
        return run(job, m_env, [this](SetupStep step) { m_steps.push_back(step); });
    }

    TempDir m_dir;
    std::string m_path;
    WorkerEnv m_env;
    std::vector<SetupStep> m_steps;
};

struct InstallerCase {
    const char* name;
    const char* body;
    SetupOutcome outcome;
    std::vector<SetupStep> steps;
};

// Worker already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class InstallerEnds : public Worker, public testing::WithParamInterface<InstallerCase> {};

TEST_P(InstallerEnds, AsItsLinesAndExitCodeSay) {
    installer(GetParam().body);
    const SetupJob job{.remove = false, .target = m_dir.path() / "package.tar.gz", .chosen = {}, .desktop_shortcut = true, .install_dir = {}};
    EXPECT_EQ(run_job(job), GetParam().outcome);
    EXPECT_EQ(m_steps, GetParam().steps);
}

// The first case writes four step lines but expects three steps, because "step Files" differs in
// case, and its "error late" comes after "done" and changes nothing. Spaces and a carriage return
// around words are dropped, so "error  disk full " gives "disk full". With neither a "done" nor an
// error text, the exit code decides: 0 is success and 7 is shown as a number. "error" without
// text, "Done" and "done." count as no word at all, which leaves exit code 2 to speak.
INSTANTIATE_TEST_SUITE_P(
    Runs, InstallerEnds,
    testing::Values(
        InstallerCase{"StepsThenDone", "printf 'step files\\nstep   updates\\nstep Files\\nstep shortcuts\\ndone\\nerror late\\n' > \"$P\"",
                      {Kind::Done, {}}, {SetupStep::Files, SetupStep::Updates, SetupStep::Shortcuts}},
        InstallerCase{"AnErrorLineIsTheFailure", "printf 'step files\\r\\nerror  disk full \\n' > \"$P\"; exit 0",
                      {Kind::Failed, "disk full"}, {SetupStep::Files}},
        InstallerCase{"ExitZeroWithoutWordsIsSuccess", "printf 'step files\\nhalf a line' > \"$P\"", {Kind::Done, {}},
                      {SetupStep::Files}},
        InstallerCase{"ANonZeroExitWithoutWordsIsShownWithItsCode", "exit 7", {Kind::Failed, "Setup stopped with code 7."}, {}},
        InstallerCase{"DoneThenAFailingExitIsSuccess", "echo done > \"$P\"; exit 1", {Kind::Done, {}}, {}},
        InstallerCase{"ErrorAloneIsIgnored", "printf 'error\\nerror   \\nDone\\ndone.\\n' > \"$P\"; exit 2",
                      {Kind::Failed, "Setup stopped with code 2."}, {}}),
    [](const testing::TestParamInfo<InstallerCase>& info) { return std::string(info.param.name); });

TEST_F(Worker, TheInstallerGetsThePackageAndTheChosenFolderAsWholeWords) {
    installer("echo done > \"$P\"");
    const fs::path folder = m_dir.path() / "My Apps" / "Vellumtide";
    // Only the parent is made, so the chosen folder itself does not exist yet when the job starts.
    fs::create_directories(folder.parent_path());
    const SetupJob job{.remove = false,
                       .target = m_dir.path() / "a package.tar.gz",
                       .chosen = ChosenDir{folder, true},
                       .desktop_shortcut = false, .install_dir = {}};
    ASSERT_EQ(run_job(job), (SetupOutcome{Kind::Done, {}}));
    // Checked again before the start: this folder is the user's own, so updates there need asking.
    EXPECT_EQ(words(), "[" + m_env.installer_program.string() + "]\n[--install-package]\n[" + job.target.string() +
                           "]\n[/S]\n[/DESKTOP=0]\n[/PROGRESS=" + m_env.progress_path("install").string() +
                           "]\n[/ADMINONLY=0]\n[/D=" + folder.string() + "]\n");
}

TEST_F(Worker, AChosenFolderThatFilledUpSinceItWasPickedIsRefused) {
    installer("echo done > \"$P\"");
    const fs::path folder = m_dir.path() / "Vellumtide";
    fs::create_directories(folder);
    // A single hidden file is enough for the folder to count as filled.
    std::ofstream(folder / ".hidden") << "x";
    const SetupJob job{.remove = false, .target = m_dir.path() / "p.tar.gz", .chosen = ChosenDir{folder, false}, .desktop_shortcut = true, .install_dir = {}};
    EXPECT_EQ(run_job(job),
              (SetupOutcome{Kind::Failed, "There's already a Vellumtide folder there with files in it. Choose another place."}));
    // The words file is written by pkexec, so its absence shows that the refusal came before
    // anything was started.
    EXPECT_FALSE(fs::exists(m_dir.path() / "words"));
}

TEST_F(Worker, ADeclinedPromptGoesBackAndAToolThatCannotStartFails) {
    installer("echo done > \"$P\"");
    // The script only tests that the file exists, so it can be empty. Exit code 126 is how pkexec
    // reports a dismissed prompt.
    std::ofstream(m_dir.path() / "decline") << "";
    const SetupJob job{.remove = false, .target = m_dir.path() / "p.tar.gz", .chosen = {}, .desktop_shortcut = true, .install_dir = {}};
    EXPECT_EQ(run_job(job), (SetupOutcome{Kind::Declined, {}}));

    ::setenv("PATH", (m_dir.path() / "nothing").c_str(), 1);
    // PATH now names a folder that was never made, so pkexec cannot be found; TearDown restores
    // the real value.
    const auto failed = run_job(job);
    EXPECT_EQ(failed.kind, Kind::Failed);
    EXPECT_TRUE(failed.text.starts_with("Couldn't start setup: ")) << failed.text;
}

TEST_F(Worker, AnInstallerThatNeverEndsRunsOutOfTime) {
    const fs::path gate = m_dir.path() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until someone opens it for writing, so the script hangs
    // there with its step already written. The write at the end of the test releases it.
    installer("echo 'step files' > \"$P\"; read line < '" + gate.string() + "'");
    m_env.install_limit = std::chrono::milliseconds(300);
    const SetupJob job{.remove = false, .target = m_dir.path() / "p.tar.gz", .chosen = {}, .desktop_shortcut = true, .install_dir = {}};
    EXPECT_EQ(run_job(job), (SetupOutcome{Kind::Failed, "Setup is taking too long. Try again after restarting the PC."}));
    EXPECT_EQ(m_steps, std::vector<SetupStep>{SetupStep::Files});
    // The installer is left alone; the test lets it end.
    std::ofstream(gate) << "go\n";
}

TEST_F(Worker, AMissingUninstallerIsSaidAndNothingStarts) {
    const fs::path folder = m_dir.path() / "Vellumtide";
    fs::create_directories(folder / "uninstall");  // a folder is not the uninstaller
    // For a removal the target is the program's folder, and the uninstaller is looked for inside
    // it.
    const SetupJob job{.remove = true, .target = folder, .chosen = {}, .desktop_shortcut = false, .install_dir = {}};
    EXPECT_EQ(run_job(job),
              (SetupOutcome{Kind::Failed, "The uninstaller is missing. Reinstall Vellumtide, then uninstall it."}));
    EXPECT_FALSE(fs::exists(m_dir.path() / "words"));
}

// The uninstaller exits with 0 before a line is written, so run() has to go on reading the
// progress file after that exit to see "step cleanup" and "done".
TEST_F(Worker, AnUninstallerThatHandsOnIsFollowedToItsLastLineAndTheDataFolderGoes) {
    const fs::path folder = m_dir.path() / "Vellumtide";
    fs::create_directories(folder);
    const fs::path gate = m_dir.path() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // It ends at once; what it left behind writes the lines once the test opens the gate.
    script(folder / "uninstall", "for a in \"$@\"; do case \"$a\" in /PROGRESS=*) P=\"${a#/PROGRESS=}\";; esac; done\n"
                                 "( read line < '" + gate.string() + "'; printf 'step cleanup\\ndone\\n' > \"$P\" ) &\nexit 0");
    const fs::path data = m_dir.path() / "data" / "Vellumtide";
    fs::create_directories(data / "logs");
    std::ofstream(data / "logs" / "desktop.log") << "x";
    m_env.data_folder = data;
    // Opening the FIFO for writing blocks until the script's reader is there, and that reader
    // starts only inside run_job. Doing this on the test's own thread would hang before the job
    // began.
    std::thread opener([&] { std::ofstream(gate) << "go\n"; });
    const SetupJob job{.remove = true, .target = folder, .chosen = {}, .desktop_shortcut = false, .install_dir = {}};
    const auto outcome = run_job(job);
    opener.join();
    EXPECT_EQ(outcome, (SetupOutcome{Kind::Done, {}}));
    EXPECT_EQ(m_steps, std::vector<SetupStep>{SetupStep::Cleanup});
    EXPECT_FALSE(fs::exists(data));
    // Only the program's own folder is deleted; the one that holds it stays.
    EXPECT_TRUE(fs::exists(data.parent_path()));
    EXPECT_EQ(words(), "[" + (folder / "uninstall").string() + "]\n[/S]\n[/PROGRESS=" +
                           m_env.progress_path("remove").string() + "]\n");
}

TEST_F(Worker, AnUninstallerThatFailsOutrightIsShownWithItsCode) {
    const fs::path folder = m_dir.path() / "Vellumtide";
    fs::create_directories(folder);
    script(folder / "uninstall", "exit 4");
    const fs::path data = m_dir.path() / "data" / "Vellumtide";
    fs::create_directories(data);
    m_env.data_folder = data;
    EXPECT_EQ(run_job({.remove = true, .target = folder, .chosen = {}, .desktop_shortcut = false, .install_dir = {}}), (SetupOutcome{Kind::Failed, "Setup stopped with code 4."}));
    // The data folder goes only with a removal that succeeded; after exit code 4 it is still
    // there.
    EXPECT_TRUE(fs::exists(data));
}

TEST(RemovableDataFolder, IsTheDataHomesProgramFolderOnlyForFullPaths) {
    const auto env_of = [](std::optional<std::string> data, std::optional<std::string> home) -> EnvLookup {
        // Captures by value because the returned lookup outlives the arguments of env_of.
        return [=](std::string_view name) { return name == "XDG_DATA_HOME" ? data : name == "HOME" ? home : std::nullopt; };
    };
    EXPECT_EQ(removable_data_folder(env_of("/d", "/h")), fs::path("/d/Vellumtide"));
    // A relative XDG_DATA_HOME is passed over as if unset and HOME is used. When HOME is relative
    // or unset too, there is no folder to delete.
    EXPECT_EQ(removable_data_folder(env_of("rel", "/h")), fs::path("/h/.local/share/Vellumtide"));
    EXPECT_EQ(removable_data_folder(env_of(std::nullopt, "rel")), std::nullopt);
    EXPECT_EQ(removable_data_folder(env_of(std::nullopt, std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::desktop::setup
