// The files the program reads back at start, damaged in a real data folder before the built program starts on
// it: each is refused without waiting or reading without end, set aside under its own suffix and named in the
// log, and the program still starts and quits when asked.
#include "program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;

struct StartFile {
    std::string name;
    std::string aside_suffix;
    /// The largest size the program reads.
    std::uintmax_t bound;
    /// Whether the program judges what the file holds; a file that may hold anything is never damaged by it.
    bool contents_checked = true;
};

const std::vector<StartFile>& start_files() {
    static const std::vector<StartFile> files{
        {"desktop-settings.json", ".corrupt", 4u << 20},
        {"notification-rules.json", ".bad", 4u << 20},
        {"notification-history.json", ".bad", 64u << 20},
        {"deck.json", ".bad", 4u << 20},
        {"clipboard_history.enc", ".bad", 512u << 20},
        {"localsend.enc", ".bad", 64u << 10},
        {"port", ".bad", 256},
        {"last-version", ".bad", 4096, false},
    };
    return files;
}

/// Bytes that none of the files can hold: not UTF-8, not JSON, not sealed by this user's key.
constexpr std::string_view damaged_bytes = "\xff\xfe{\"not\": [ours";

struct Damage {
    std::string name;
    std::function<void(const fs::path& file, const StartFile& kind)> apply;
    /// What the set-aside copy must be.
    std::function<bool(const fs::path& copy)> kept;
    /// Damage that only a file whose contents are judged can have.
    bool of_contents = false;
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all{
        {"Pipe", [](const fs::path& file, const StartFile&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         [](const fs::path& copy) { return fs::is_fifo(fs::symlink_status(copy)); }},
        {"LinkToDevZero", [](const fs::path& file, const StartFile&) { fs::create_symlink("/dev/zero", file); },
         [](const fs::path& copy) { return fs::is_symlink(fs::symlink_status(copy)); }},
        {"Folder", [](const fs::path& file, const StartFile&) { fs::create_directory(file); },
         [](const fs::path& copy) { return fs::is_directory(fs::symlink_status(copy)); }},
        {"OneByteOverItsBound",
         [](const fs::path& file, const StartFile& kind) {
             { std::ofstream(file, std::ios::binary) << ' '; }
             fs::resize_file(file, kind.bound + 1);  // sparse: no disk for the test, the size for the program
         },
         [](const fs::path& copy) { return fs::is_regular_file(copy) && fs::file_size(copy) > 256; }},
        {"NotUsable",
         [](const fs::path& file, const StartFile&) { std::ofstream(file, std::ios::binary) << damaged_bytes; },
         [](const fs::path& copy) { return read_all(copy) == damaged_bytes; }, true},
    };
    return all;
}

class StartFiles : public testing::TestWithParam<Damage> {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        m_env = {"XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                 "XDG_RUNTIME_DIR=" + (m_dir.path() / "run").string(),
                 "XDG_DATA_HOME=" + (m_dir.path() / "share").string(),
                 "HOME=" + (m_dir.path() / "home").string(),
                 "QT_QPA_PLATFORM=offscreen",
                 // The version file is read on the test's data folder as on the default folder.
                 "VELLUMTIDE_TEST_UPDATES_ON_DATA_DIR=1"};
    }
    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }

    TempDir m_dir;
    std::vector<std::string> m_env;
};

TEST_P(StartFiles, EachFileIsSetAsideAndNamedInTheLogWhileTheProgramStartsAndQuits) {
    fs::create_directories(data());
    // Made beforehand with the usual mode: the program makes it the user's alone.
    fs::permissions(data(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const auto damaged = [&](const StartFile& file) { return file.contents_checked || !GetParam().of_contents; };
    for (const auto& file : start_files())
        if (damaged(file)) GetParam().apply(data() / file.name, file);

    Program program(m_dir.path(), {"--data-dir", data().string()}, m_env);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return program.poll() || log().find("interface loaded") != std::string::npos; }))
        << log();
    ASSERT_FALSE(program.poll().has_value()) << "the program ended at start\n" << log() << program.err();
    // The node reads its files beside the interface's start, and may not have come to them yet.
    const auto all_named = [&] {
        const std::string text = log();
        for (const auto& file : start_files())
            if (damaged(file) &&
                text.find("set aside a file that can't be used file=" + (data() / file.name).string() + " ") ==
                    std::string::npos)
                return false;
        return true;
    };
    EXPECT_TRUE(eventually([&] { return program.poll() || all_named(); })) << log();
    Program quit(m_dir.path(), {"--data-dir", data().string(), "--quit"}, m_env);
    EXPECT_EQ(quit.wait(), 0);
    EXPECT_EQ(program.wait(), 0) << log();

    EXPECT_EQ(fs::status(data()).permissions() & fs::perms::mask, fs::perms::owner_all);
    const std::string text = log();
    for (const auto& file : start_files()) {
        if (!damaged(file)) continue;
        const fs::path path = data() / file.name;
        EXPECT_NE(text.find("set aside a file that can't be used file=" + path.string() + " "), std::string::npos)
            << file.name << "\n" << text;
        fs::path copy = path;
        copy += file.aside_suffix;
        EXPECT_TRUE(GetParam().kept(copy)) << file.name << " is not kept as " << copy.filename();
    }
    // The warnings say where and what kind of fault, never what the file holds.
    EXPECT_EQ(text.find("last read"), std::string::npos) << text;
    EXPECT_EQ(text.find("[ours"), std::string::npos) << text;
    EXPECT_EQ(text.find('\xff'), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Damages, StartFiles, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::desktop
