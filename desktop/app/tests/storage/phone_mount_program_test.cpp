// The running program with a scripted phone that serves a folder: the phone's storage shows as a mounted
// folder, a big file reads through it whole, copies, moves and deletes in it reach the phone as its requests, a
// phone that drops mid-read fails the read, and no mount is left after a quit or after a kill. The test runs in a
// mount namespace of its own, so whatever happens no mount of it outlives the test process.

#include "paired_program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>

namespace vellumtide::desktop {
namespace {

using test_support::PhoneProcess;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool is_mounted(const fs::path& folder) {
    return read_all("/proc/self/mountinfo").find(" " + folder.string() + " ") != std::string::npos;
}

void write_pattern(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(8192);
    for (std::size_t left = size; left > 0;) {
        for (auto& word : block) word = random();
        const auto n = std::min(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

class PhoneStorageMount : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A mount namespace of the test's own: the program's mounts die with this process, a kill included.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    }

    void SetUp() override {
        ASSERT_TRUE(fs::exists("/dev/fuse")) << "no /dev/fuse on this machine";
        m_served = m_dir.path() / "phone-files";
        write_pattern(m_served / "Movies" / "big.bin", 50 * 1024 * 1024);
        std::ofstream(m_served / "notes.txt") << "hello from the phone";
        m_phone.emplace(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_TRUE(m_phone->command("caps storage.read storage.write")) << m_phone->transcript();
        ASSERT_TRUE(m_phone->command("storage " + m_served.string())) << m_phone->transcript();
        m_paired.emplace(m_dir.path() / "pc");
        ASSERT_TRUE(m_paired->pair());
        const auto phone_id = *protocol::DeviceId::from_str(m_phone->id());
        {
            auto store = core::store::Store::open(m_paired->data());
            ASSERT_TRUE(store);
            auto info = test_support::device_of(test_support::Role::Phone);
            info.name = "Scripted Phone";
            ASSERT_TRUE(store->save_peer(phone_id, info, 1'700'000'000));
            ASSERT_TRUE(store->set_peer_toggle(phone_id, "storage", true));
        }
        m_paired->stop_phone();
        m_mount = m_paired->data() / "phone-storage" / phone_id.short_form();
    }

    void start_and_connect() {
        const auto started = m_paired->start_program();
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(eventually([&] { return core::node::load_ports(m_paired->data()).has_value(); }));
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(core::node::load_ports(m_paired->data())->ipv4_port)));
        ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
        ASSERT_TRUE(eventually([&] { return is_mounted(m_mount); })) << log() << m_phone->transcript();
    }

    std::string log() { return read_all(m_paired->data() / "logs" / "vellumtide.log"); }
    bool phone_saw(const std::string& text) {
        return eventually([&] {
            const auto lines = m_phone->lines();
            return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
        });
    }

    TempDir m_dir;
    fs::path m_served;
    fs::path m_mount;
    std::optional<PhoneProcess> m_phone;
    std::optional<PairedProgram> m_paired;
};

TEST_F(PhoneStorageMount, TheMountListsReadsAndChangesThePhonesFiles) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    const fs::path internal = m_mount / "Internal";
    EXPECT_EQ(shell("ls " + quoted(m_mount)).out, "Internal\n");
    EXPECT_EQ(shell("ls " + quoted(internal)).out, "Movies\nnotes.txt\n");
    EXPECT_EQ(shell("cat " + quoted(internal / "notes.txt")).out, "hello from the phone");

    const auto through = shell("timeout 200 b3sum --no-names " + quoted(internal / "Movies" / "big.bin"));
    const auto direct = shell("b3sum --no-names " + quoted(m_served / "Movies" / "big.bin"));
    ASSERT_EQ(through.code, 0);
    EXPECT_EQ(through.out, direct.out);

    const fs::path local = m_dir.path() / "from-pc.txt";
    std::ofstream(local) << "written on the PC";
    ASSERT_EQ(shell("cp " + quoted(local) + " " + quoted(internal / "Movies" / "copied.txt")).code, 0);
    EXPECT_TRUE(phone_saw("storage-written Internal/Movies/copied.txt 17")) << m_phone->transcript();
    EXPECT_EQ(read_all(m_served / "Movies" / "copied.txt"), "written on the PC");

    ASSERT_EQ(shell("mv " + quoted(internal / "notes.txt") + " " + quoted(internal / "Movies" / "notes.txt")).code, 0);
    EXPECT_TRUE(phone_saw("recv storage.rename")) << m_phone->transcript();
    EXPECT_TRUE(fs::exists(m_served / "Movies" / "notes.txt"));
    ASSERT_EQ(shell("rm " + quoted(internal / "Movies" / "copied.txt")).code, 0);
    EXPECT_TRUE(phone_saw("recv storage.delete")) << m_phone->transcript();
    EXPECT_FALSE(fs::exists(m_served / "Movies" / "copied.txt"));
    ASSERT_EQ(shell("mkdir " + quoted(internal / "Trip")).code, 0);
    EXPECT_TRUE(fs::is_directory(m_served / "Trip"));

    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
    EXPECT_FALSE(is_mounted(m_mount));
}

TEST_F(PhoneStorageMount, APhoneThatDropsMidReadFailsTheReadAndAKilledRunsMountIsCleared) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    ASSERT_TRUE(m_phone->command("storage-cut 3000000"));
    const auto cut = shell("timeout 120 cat " + quoted(m_mount / "Internal" / "Movies" / "big.bin") + " | wc -c");
    EXPECT_TRUE(phone_saw("storage-cut Internal/Movies/big.bin")) << m_phone->transcript();
    // The read ends with an error well before the time limit, with no more than what the phone sent.
    EXPECT_NE(cut.out, "52428800\n");
    EXPECT_LE(std::stoull(cut.out.empty() ? "0" : cut.out), 3'000'000u);
    // The phone is gone: so is its folder.
    EXPECT_TRUE(eventually([&] { return !is_mounted(m_mount); })) << log();

    // A killed run leaves its mount behind; the next run takes it down before anything else.
    ASSERT_TRUE(m_phone->command("storage-cut 0"));
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return is_mounted(m_mount); })) << log();
    m_paired->program().stop();
    EXPECT_TRUE(is_mounted(m_mount));
    const auto started = m_paired->start_program();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(eventually([&] { return log().find("took down a phone storage mount left behind") != std::string::npos; }))
        << log();
    EXPECT_TRUE(eventually([&] { return !is_mounted(m_mount); }));
    EXPECT_EQ(m_paired->quit(), 0);
}

}  // namespace
}  // namespace vellumtide::desktop
