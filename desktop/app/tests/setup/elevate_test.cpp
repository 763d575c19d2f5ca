// Elevated start through the system's elevation tool, here a recorder on PATH: the program and its parameters
// reach it as separate words, a declined prompt is told apart from other failures, a slow one times out.

#include "win/elevate.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace vellumtide::desktop::win::elevate {
namespace {

namespace fs = std::filesystem;

class Elevate : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (m_dir.path().string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", m_path.c_str(), 1); }

    /// The stand-in tool: records its words one a line, then runs `then`.
    void tool(const std::string& then) {
        std::ofstream(m_dir.path() / "pkexec") << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \""
                                               << (m_dir.path() / "words").string() << "\"\n" << then << "\n";
        fs::permissions(m_dir.path() / "pkexec", fs::perms::owner_all);
    }
    std::string words() const {
        std::ifstream in(m_dir.path() / "words");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir m_dir;
    std::string m_path;
};

TEST_F(Elevate, TheProgramAndItsParametersAreSeparateWordsAndItsExitCodeComesBack) {
    tool("exit 3");
    const auto started = run_as("/opt/app/uninstall", "--quiet  --progress /tmp/a;b");
    ASSERT_TRUE(started);
    const auto ended = wait(*started, std::chrono::seconds(60));
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 3);
    EXPECT_EQ(words(), "[/opt/app/uninstall]\n[--quiet]\n[--progress]\n[/tmp/a;b]\n");
}

TEST_F(Elevate, ADeclinedPromptIsCancelledAndAMissingToolAnOsError) {
    tool("exit 126");
    const auto started = run_as("/opt/app/uninstall", "");
    ASSERT_TRUE(started);
    const auto ended = wait(*started, std::chrono::seconds(60));
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().kind, RunAsError::Kind::Cancelled);

    ::setenv("PATH", (m_dir.path() / "nothing").c_str(), 1);
    const auto missing = run_as("/opt/app/uninstall", "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RunAsError::Kind::Os);
}

TEST_F(Elevate, AProcessStillRunningTimesOutAndCanBeWaitedForAgain) {
    tool("read line < \"" + (m_dir.path() / "gate").string() + "\"; exit 0");
    ASSERT_EQ(::mkfifo((m_dir.path() / "gate").c_str(), 0600), 0);
    const auto started = run_as("/opt/app/uninstall", "");
    ASSERT_TRUE(started);
    EXPECT_FALSE(wait(*started, std::chrono::milliseconds(50)).has_value());
    std::ofstream(m_dir.path() / "gate") << "go\n";
    const auto ended = wait(*started, std::chrono::seconds(60));
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 0);
}

}  // namespace
}  // namespace vellumtide::desktop::win::elevate
