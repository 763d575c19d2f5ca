// The running program with a scripted phone that serves a folder: the phone's storage shows as a mounted
// folder named after the phone, there while the phone is away and saying it is not there, a big file reads
// through it whole, copies, moves and deletes in it reach the phone as its requests, a phone that drops mid-read
// fails the read, a renamed phone moves to its new folder, a phone that stops offering its storage leaves no
// folder but the files of this PC put there,
// the phone's refusals say what to switch on there, and no mount is left after a quit or after a kill, nor in
// the test's folder once it is removed; a shell's redirection replaces the phone's file once, and a file the
// phone does not take is kept on this PC, shown there, told of and sent when the phone is back; a stop signal
// while the phone holds an upload fails the upload and quits in order (or at once on a second signal), the mount
// taken down all the same. The test runs in a mount namespace of its own, so whatever happens no mount of it
// outlives the test process.

#include "mount_namespace.hpp"
#include "paired_program.hpp"
#include "process_status.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/storage/wire.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>

namespace vellumtide::desktop {
namespace {

using test_support::PhoneProcess;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool is_mounted(const fs::path& folder) {
    const auto points = mounts_below(folder);
    return std::ranges::find(points, folder) != points.end();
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
        ASSERT_EQ(test::enter_private_mount_namespace(), "");
    }

    void SetUp() override {
        ASSERT_TRUE(fs::exists("/dev/fuse")) << "no /dev/fuse on this machine";
        m_served = dir() / "phone-files";
        write_pattern(m_served / "Movies" / "big.bin", 50 * 1024 * 1024);
        std::ofstream(m_served / "notes.txt") << "hello from the phone";
        m_phone.emplace(dir() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_TRUE(m_phone->command("caps storage.read storage.write")) << m_phone->transcript();
        ASSERT_TRUE(m_phone->command("storage " + m_served.string())) << m_phone->transcript();
        // Freed memory is handed back at once rather than held by a checking build, so the program's size says
        // what it keeps.
        const char* asan = std::getenv("ASAN_OPTIONS");
        m_paired.emplace(dir() / "pc", std::vector<std::pair<std::string, std::string>>{
                                           {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                                ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}});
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
        // Named after the phone.
        m_mount = m_paired->data() / "phone-storage" / "Scripted Phone";
    }

    void start_and_connect() {
        const auto started = m_paired->start_program();
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(eventually([&] { return core::node::load_ports(m_paired->data()).has_value(); }));
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(core::node::load_ports(m_paired->data())->ipv4_port)));
        ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
        ASSERT_TRUE(eventually([&] { return is_mounted(m_mount); })) << log() << m_phone->transcript();
        ASSERT_TRUE(eventually([&] { return run_shell("ls " + quoted(m_mount)).out == "Internal\n"; })) << log();
    }
    /// What reading `path` says, its error included.
    std::string said(const fs::path& path) { return run_shell("cat " + quoted(path) + " 2>&1").out; }

    std::string log() { return read_all(m_paired->data() / "logs" / "vellumtide.log"); }
    bool phone_saw(const std::string& text) {
        return eventually([&] {
            const auto lines = m_phone->lines();
            return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
        });
    }

    /// How many of the phone's lines hold `text`.
    std::size_t phone_lines_with(const std::string& text) {
        const auto lines = m_phone->lines();
        return static_cast<std::size_t>(
            std::ranges::count_if(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    const fs::path& dir() const { return m_dir->path(); }

    std::optional<TempDir> m_dir{std::in_place};
    fs::path m_served;
    fs::path m_mount;
    std::optional<PhoneProcess> m_phone;
    std::optional<PairedProgram> m_paired;
};

TEST_F(PhoneStorageMount, TheMountListsReadsAndChangesThePhonesFiles) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    const fs::path internal = m_mount / "Internal";
    EXPECT_EQ(run_shell("ls " + quoted(m_mount)).out, "Internal\n");
    EXPECT_EQ(run_shell("ls " + quoted(internal)).out, "Movies\nnotes.txt\n");
    EXPECT_EQ(run_shell("cat " + quoted(internal / "notes.txt")).out, "hello from the phone");

    const auto through = run_shell("timeout 200 b3sum --no-names " + quoted(internal / "Movies" / "big.bin"));
    const auto direct = run_shell("b3sum --no-names " + quoted(m_served / "Movies" / "big.bin"));
    ASSERT_EQ(through.code, 0);
    EXPECT_EQ(through.out, direct.out);

    const fs::path local = dir() / "from-pc.txt";
    std::ofstream(local) << "written on the PC";
    ASSERT_EQ(run_shell("cp " + quoted(local) + " " + quoted(internal / "Movies" / "copied.txt")).code, 0);
    EXPECT_TRUE(phone_saw("storage-written Internal/Movies/copied.txt 17")) << m_phone->transcript();
    EXPECT_EQ(read_all(m_served / "Movies" / "copied.txt"), "written on the PC");

    ASSERT_EQ(run_shell("mv " + quoted(internal / "notes.txt") + " " + quoted(internal / "Movies" / "notes.txt")).code, 0);
    EXPECT_TRUE(phone_saw("recv storage.rename")) << m_phone->transcript();
    EXPECT_TRUE(fs::exists(m_served / "Movies" / "notes.txt"));
    ASSERT_EQ(run_shell("rm " + quoted(internal / "Movies" / "copied.txt")).code, 0);
    EXPECT_TRUE(phone_saw("recv storage.delete")) << m_phone->transcript();
    EXPECT_FALSE(fs::exists(m_served / "Movies" / "copied.txt"));
    ASSERT_EQ(run_shell("mkdir " + quoted(internal / "Trip")).code, 0);
    EXPECT_TRUE(fs::is_directory(m_served / "Trip"));

    // An editor's swap file stays on this PC; its save under a temporary name reaches the phone under the name
    // it is then given.
    ASSERT_EQ(run_shell("printf swap > " + quoted(internal / "Trip" / ".plan.txt.swp")).code, 0);
    EXPECT_EQ(run_shell("cat " + quoted(internal / "Trip" / ".plan.txt.swp")).out, "swap");
    EXPECT_EQ(run_shell("ls -A " + quoted(internal / "Trip")).out, ".plan.txt.swp\n");
    ASSERT_EQ(run_shell("printf plan > " + quoted(internal / "Trip" / "~$plan.tmp") + " && mv " +
                    quoted(internal / "Trip" / "~$plan.tmp") + " " + quoted(internal / "Trip" / "plan.txt"))
                  .code,
              0);
    EXPECT_TRUE(phone_saw("storage-written Internal/Trip/plan.txt 4")) << m_phone->transcript();
    EXPECT_EQ(read_all(m_served / "Trip" / "plan.txt"), "plan");
    EXPECT_FALSE(fs::exists(m_served / "Trip" / ".plan.txt.swp"));
    EXPECT_FALSE(fs::exists(m_served / "Trip" / "~$plan.tmp"));
    EXPECT_EQ(m_phone->transcript().find(".plan.txt.swp"), std::string::npos) << m_phone->transcript();

    // A phone that refuses its storage is told of once, however often the file manager asks again.
    const auto listings = [&] {
        const auto lines = m_phone->lines();
        return std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("recv storage.list "); });
    };
    const auto notices = [&] {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find("the phone refused its storage"); at != std::string::npos;
             at = text.find("the phone refused its storage", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(m_phone->command("answer storage.list error DENIED storage browsing is off")) << m_phone->transcript();
    const auto before = listings();
    EXPECT_NE(run_shell("ls " + quoted(internal / "Trip")).code, 0);
    EXPECT_NE(run_shell("ls " + quoted(internal / "Movies")).code, 0);
    ASSERT_TRUE(eventually([&] { return listings() >= before + 2; })) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return notices() >= 1; })) << log();
    EXPECT_EQ(notices(), 1u) << log();
    EXPECT_NE(log().find("title=\"Scripted Phone's files aren't shared with this PC\""), std::string::npos) << log();
    EXPECT_NE(log().find("On the phone, turn on Browse this phone's storage in File Explorer in Vellumtide."),
              std::string::npos) << log();

    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
    EXPECT_FALSE(is_mounted(m_mount));
}

/// The program's anonymous memory (its heap and the mappings of no file), in KiB.
std::uint64_t anonymous_kib(pid_t pid) { return status_kib(pid, "RssAnon"); }

TEST_F(PhoneStorageMount, ToolsThatLeanOnTheFileSystemsRulesLoseNothingAndHiddenFilesOutliveAQuit) {
    // Names the phone holds that this PC does not show: each folder holding only one is not empty.
    const std::string bidi = "report\u202Efdp.exe";
    const std::string long_name = [] {
        std::string name;
        for (int i = 0; i < 115; ++i) name += "\u00e9";
        return name + ".txt";
    }();
    fs::create_directories(m_served / "Hidden" / "colon");
    fs::create_directories(m_served / "Hidden" / "device");
    fs::create_directories(m_served / "Hidden" / "bidi");
    fs::create_directories(m_served / "Hidden" / "minutes");
    std::ofstream(m_served / "Hidden" / "colon" / "meeting 10:30.txt") << "meeting";
    std::ofstream(m_served / "Hidden" / "device" / "aux.c") << "aux";
    std::ofstream(m_served / "Hidden" / "bidi" / bidi) << "bidi";
    std::ofstream(m_served / "Hidden" / "minutes" / "minutes 10:30.txt") << "minutes";
    fs::create_directories(m_served / "Long");
    std::ofstream(m_served / "Long" / long_name) << "one";
    std::ofstream(m_served / "Long" / "short.txt") << "two";
    fs::create_directories(m_served / "Docs" / "sub");
    fs::create_directories(m_served / "Docs" / "empty");
    std::ofstream(m_served / "Docs" / "sub" / "a.txt") << "kept";
    std::ofstream(m_served / "Docs" / "copied.txt") << "from the phone";
    std::ofstream(m_served / "Docs" / "a.txt") << "A";
    std::ofstream(m_served / "Docs" / "b.txt") << "B";
    std::ofstream(m_served / "Docs" / "said.txt") << "what the phone had";
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    const fs::path docs = m_mount / "Internal" / "Docs";
    const fs::path internal = m_mount / "Internal";
    const fs::path kept = m_paired->data() / "phone-storage-kept" / protocol::DeviceId::from_str(m_phone->id())->short_form() / "Internal";
    const auto phone_has = [&](const fs::path& path) { return fs::exists(m_served / path); };
    const auto hidden_names_stay = [&] {
        EXPECT_EQ(read_all(m_served / "Hidden" / "colon" / "meeting 10:30.txt"), "meeting");
        EXPECT_EQ(read_all(m_served / "Hidden" / "device" / "aux.c"), "aux");
        EXPECT_EQ(read_all(m_served / "Hidden" / "bidi" / bidi), "bidi");
        EXPECT_EQ(read_all(m_served / "Hidden" / "minutes" / "minutes 10:30.txt"), "minutes");
    };
    struct Row {
        std::string command;
        bool succeeds;
        const char* says;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"rmdir " + quoted(docs / "sub"), false, "Directory not empty", [&] { EXPECT_TRUE(phone_has("Docs/sub/a.txt")); }},
        {"rm " + quoted(docs / "sub"), false, "Is a directory", [&] { EXPECT_TRUE(phone_has("Docs/sub/a.txt")); }},
        {"find " + quoted(docs) + " -empty -delete", true, "",
         [&] {
             EXPECT_FALSE(phone_has("Docs/empty"));
             EXPECT_TRUE(phone_has("Docs/sub/a.txt"));
         }},
        {"mkdir " + quoted(m_mount / "Internal" / "Moved") + " && mv " + quoted(docs / "sub") + " " +
             quoted(m_mount / "Internal" / "Moved"),
         true, "",
         [&] {
             EXPECT_EQ(read_all(m_served / "Moved" / "sub" / "a.txt"), "kept");
             EXPECT_FALSE(phone_has("Docs/sub"));
         }},
        {"rm -r " + quoted(m_mount / "Internal" / "Moved"), true, "", [&] { EXPECT_FALSE(phone_has("Moved")); }},
        // Saving through a temporary file and a rename onto the old name.
        {"sed -i s/from/FROM/ " + quoted(docs / "copied.txt"), true, "",
         [&] { EXPECT_EQ(read_all(m_served / "Docs" / "copied.txt"), "FROM the phone"); }},
        {"mv " + quoted(docs / "a.txt") + " " + quoted(docs / "b.txt"), true, "",
         [&] {
             EXPECT_EQ(read_all(m_served / "Docs" / "b.txt"), "A");
             EXPECT_FALSE(phone_has("Docs/a.txt"));
         }},
        {"echo important > " + quoted(docs / ".env"), true, "", [&] { EXPECT_FALSE(phone_has("Docs/.env")); }},
        // A folder whose only file has a name this PC does not show is not empty: nothing of it is deleted.
        {"rmdir " + quoted(internal / "Hidden" / "colon"), false, "Directory not empty", hidden_names_stay},
        {"rmdir " + quoted(internal / "Hidden" / "device"), false, "Directory not empty", hidden_names_stay},
        {"rmdir " + quoted(internal / "Hidden" / "bidi"), false, "Directory not empty", hidden_names_stay},
        {"find " + quoted(internal / "Hidden") + " -empty -delete", false, "Directory not empty", hidden_names_stay},
        {"mkdir " + quoted(internal / "Over") + " && mv -T " + quoted(internal / "Over") + " " +
             quoted(internal / "Hidden" / "minutes"),
         false, "Directory not empty",
         [&] {
             hidden_names_stay();
             EXPECT_TRUE(phone_has("Over"));
         }},
        {"rm -r " + quoted(internal / "Hidden"), false, "Directory not empty", hidden_names_stay},
        // A name near the longest replaced: what is moved aside meanwhile still has a name the phone takes.
        {"mv " + quoted(internal / "Long" / "short.txt") + " " + quoted(internal / "Long" / long_name), true, "",
         [&] {
             EXPECT_EQ(read_all(m_served / "Long" / long_name), "two");
             EXPECT_FALSE(phone_has("Long/short.txt"));
             EXPECT_EQ(std::distance(fs::directory_iterator(m_served / "Long"), fs::directory_iterator()), 1);
         }},
        // Hidden files kept on this PC go with their folder when it is renamed or moved, and with its deletion.
        {"cd " + quoted(internal) + " && mkdir proj && echo code > proj/main.c && mkdir proj/.git && echo x > "
             "proj/.git/config && echo S=1 > proj/.env && mv proj proj2 && mkdir E1 && mv proj2 E1/ && ls -A E1/proj2",
         true, ".env\n.git\nmain.c\n",
         [&] {
             EXPECT_EQ(read_all(m_served / "E1" / "proj2" / "main.c"), "code\n");
             EXPECT_EQ(read_all(kept / "E1" / "proj2" / ".git" / "config"), "x\n");
             EXPECT_FALSE(fs::exists(kept / "proj")) << "left behind";
             EXPECT_FALSE(fs::exists(kept / "proj2")) << "left behind";
         }},
        {"cd " + quoted(internal) + " && mkdir proj && ls -A proj && cat E1/proj2/.env", true, "S=1\n",
         [&] { EXPECT_EQ(run_shell("ls -A " + quoted(internal / "proj")).out, ""); }},
        {"rm -r " + quoted(internal / "E1") + " " + quoted(internal / "proj") + " " + quoted(internal / "Over"), true, "",
         [&] {
             EXPECT_FALSE(phone_has("E1"));
             EXPECT_FALSE(fs::exists(kept / "E1"));
             EXPECT_FALSE(fs::exists(kept / "proj"));
         }},
        // A shell opens the file, hands it on and closes its own copy first: the phone's file is replaced once,
        // with the text, never with an empty file first.
        {"bash -c \"echo hello world > " + quoted(docs / "said.txt") + "\"", true, "",
         [&] {
             EXPECT_TRUE(phone_saw("storage-written Internal/Docs/said.txt 12")) << m_phone->transcript();
             EXPECT_EQ(phone_lines_with("storage-written Internal/Docs/said.txt"), 1u) << m_phone->transcript();
             EXPECT_EQ(read_all(m_served / "Docs" / "said.txt"), "hello world\n");
         }},
    };
    for (const auto& row : rows) {
        const auto ran = run_shell("{ " + row.command + "; } 2>&1");
        EXPECT_EQ(ran.code == 0, row.succeeds) << row.command << ": " << ran.out;
        EXPECT_NE(ran.out.find(row.says), std::string::npos) << row.command << ": " << ran.out;
        row.check();
    }
    // Whatever went aside while a name was replaced is gone again.
    for (const auto& item : fs::directory_iterator(m_served / "Docs"))
        EXPECT_EQ(item.path().filename().string().find(".replaced"), std::string::npos) << item.path();
    EXPECT_EQ(run_shell("ls -A " + quoted(docs)).out, ".env\nb.txt\ncopied.txt\nsaid.txt\n");

    // The hidden file answered success: it is there after a quit and the next start, and never went to the phone.
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
    EXPECT_FALSE(is_mounted(m_mount));
    (void)m_phone->command("disconnect");
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    EXPECT_EQ(said(docs / ".env"), "important\n");
    EXPECT_FALSE(phone_has("Docs/.env"));
    EXPECT_EQ(m_phone->transcript().find(".env"), std::string::npos) << m_phone->transcript();
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
}

/// The program's anonymous memory may grow by this much over a start's: the mount keeps 64 MiB of listings, asks
/// at most four at once of 16 MiB each, and hands the kernel no names it keeps for long; the rest is room for the
/// heap's own. Within those bounds it grows by 110 to 150 MiB however many endless folders are read; without them
/// it grows with each folder read: over `endless_folders`, by some 600 MiB with the listings kept past 64 MiB, and
/// by 1 GiB with the library serving the mount holding every name it was handed.
constexpr std::uint64_t endless_listing_growth_kib = 256 * 1024;
/// Endless folders read: eight times as many as the 64 MiB of kept listings holds of them (16 MiB each), so the
/// kept ones give way again and again; four turns of the eight readers.
constexpr int endless_folders = 32;

// A suite of its own: reading endless folders is the longest case, and runs beside the others.
class PhoneStorageListingBound : public PhoneStorageMount {};

TEST_F(PhoneStorageListingBound, APhoneWhoseListingsNeverEndKeepsTheProgramsMemoryWithinItsBound) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    const pid_t pid = m_paired->program().pid();
    const auto before = anonymous_kib(pid);
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(m_phone->command("storage-endless on")) << m_phone->transcript();
    // The endless folders, read eight at a time, each as far as the program takes it.
    std::string folders;
    for (int i = 0; i < endless_folders; ++i) {
        std::string name = "d" + std::to_string(i);
        name.resize(250, 'x');
        folders += " " + quoted(m_mount / "Internal" / name);
    }
    // The top folder the phone lists now is endless too: its first folders show once it was listed again.
    std::string first = "d0";
    first.resize(250, 'x');
    ASSERT_TRUE(eventually([&] { return run_shell("stat " + quoted(m_mount / "Internal" / first)).code == 0; })) << log();
    const auto listed = run_shell("printf '%s\\0'" + folders +
                                  " | timeout 300 xargs -0 -P 8 -n 1 sh -c 'ls -f \"$0\" | wc -l'");
    ASSERT_EQ(listed.code, 0) << listed.out;
    std::istringstream counts(listed.out);
    std::size_t folders_read = 0;
    for (std::string count; std::getline(counts, count); ++folders_read) {
        // Cut at the listing's bound, the same for each: far fewer than the phone offers, many more than a page.
        EXPECT_GT(std::stoull(count), 10'000u) << listed.out;
        EXPECT_LT(std::stoull(count), core::storage::max_listing_entries) << listed.out;
    }
    EXPECT_EQ(folders_read, static_cast<std::size_t>(endless_folders));
    EXPECT_NE(log().find("a phone folder lists only in part"), std::string::npos) << log();
    const auto after = anonymous_kib(pid);
    EXPECT_LE(after, before + endless_listing_growth_kib) << "from " << before << " KiB to " << after << " KiB";

    // The folder still answers as before once the phone lists plainly again.
    ASSERT_TRUE(m_phone->command("storage-endless off")) << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return said(m_mount / "Internal" / "notes.txt") == "hello from the phone"; }))
        << said(m_mount / "Internal" / "notes.txt");
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
}

TEST_F(PhoneStorageMount, TheFolderAnswersWhileAnUploadStallsAndComesBackWithThePhoneWhileAShellSitsInIt) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    const fs::path internal = m_mount / "Internal";
    const fs::path local = dir() / "upload.bin";
    write_pattern(local, 8 * 1024 * 1024);

    // The phone takes no more bytes: the copy waits in its close, and the folder still answers everyone else.
    ASSERT_TRUE(m_phone->command("storage-stall on")) << m_phone->transcript();
    Program copy(dir(), {"-c", "cp \"$0\" \"$1\"", local.string(), (internal / "up.bin").string()}, {}, "sh");
    ASSERT_TRUE(copy.started());
    ASSERT_TRUE(phone_saw("storage-stalled write Internal/up.bin")) << m_phone->transcript();
    EXPECT_EQ(run_shell("timeout 60 ls " + quoted(internal)).out, "Movies\nnotes.txt\n");
    EXPECT_EQ(run_shell("timeout 60 stat -c %s " + quoted(internal / "notes.txt")).out, "20\n");
    EXPECT_FALSE(copy.poll().has_value()) << "the copy ended while the phone took nothing";
    ASSERT_TRUE(m_phone->command("storage-stall off")) << m_phone->transcript();
    EXPECT_EQ(copy.wait(), 0) << copy.err();
    EXPECT_EQ(run_shell("timeout 60 cat " + quoted(internal / "notes.txt")).out, "hello from the phone");
    EXPECT_EQ(run_shell("b3sum --no-names " + quoted(m_served / "up.bin")).out, run_shell("b3sum --no-names " + quoted(local)).out);

    // A shell sits in the folder while the phone's storage goes: the folder is taken down all the same, and
    // comes back with the phone.
    Program holder(dir(), {"-c", "cd \"$0\" && exec tail -f /dev/null", internal.string()}, {}, "sh");
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(holder.pid()) + "/cwd", error) == internal;
    }));
    const auto before = log().size();
    ASSERT_TRUE(m_phone->command("disconnect")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("caps clip.share")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return log().find("phone storage unmounted", before) != std::string::npos; })) << log();
    EXPECT_FALSE(is_mounted(m_mount));
    ASSERT_TRUE(m_phone->command("disconnect")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("caps storage.read storage.write")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return is_mounted(m_mount); })) << log();
    EXPECT_TRUE(eventually([&] { return run_shell("ls " + quoted(m_mount)).out == "Internal\n"; })) << log();
    EXPECT_FALSE(holder.poll().has_value());

    // A phone that keeps its session but answers no listing fails the look-up in bounded time, not never.
    ASSERT_TRUE(m_phone->command("answer storage.list none")) << m_phone->transcript();
    const auto looked = run_shell("timeout 100 stat " + quoted(internal / "Movies" / "big.bin") + " 2>&1; echo $?");
    EXPECT_NE(looked.out.find("timed out"), std::string::npos) << looked.out;
    EXPECT_EQ(looked.out.substr(looked.out.size() - 2), "1\n") << looked.out;

    holder.stop();
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
    EXPECT_FALSE(is_mounted(m_mount));
}

TEST_F(PhoneStorageMount, AFileThePhoneDoesNotTakeIsKeptOnThisPcToldOfAndSentWhenThePhoneIsBack) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    const fs::path internal = m_mount / "Internal";
    EXPECT_EQ(run_shell("ls " + quoted(internal)).out, "Movies\nnotes.txt\n");
    // The phone has gone; its folder stays. The shell's close looks at no error, so the shell says it did it.
    ASSERT_TRUE(m_phone->command("disconnect")) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return said(internal / "notes.txt").find("Host is down") != std::string::npos; })) << log();
    const auto wrote = run_shell("bash -c \"echo 'my important note' > " + quoted(internal / "note.txt") + "\" 2>&1");
    EXPECT_EQ(wrote.code, 0) << wrote.out;

    // The text is on this PC, in the phone's folder beside where it was written, and the person is told so.
    ASSERT_TRUE(eventually([&] { return log().find("told of a file that didn't reach the phone") != std::string::npos; }))
        << log();
    EXPECT_NE(log().find("title=\"A file didn't reach Scripted Phone\""), std::string::npos) << log();
    EXPECT_NE(log().find("note.txt is kept on this PC as ~$not-sent note.txt"), std::string::npos) << log();
    EXPECT_EQ(run_shell("ls " + quoted(internal)).out, "Movies\nnotes.txt\n~$not-sent note.txt\n");
    EXPECT_EQ(said(internal / "~$not-sent note.txt"), "my important note\n");

    // The phone is back: the text reaches it under its own name, and the copy kept here goes.
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    EXPECT_TRUE(phone_saw("storage-written Internal/note.txt 18")) << m_phone->transcript() << log();
    EXPECT_EQ(read_all(m_served / "note.txt"), "my important note\n");
    EXPECT_TRUE(eventually([&] { return log().find("a file kept on this PC reached the phone path=Internal/note.txt") != std::string::npos; }))
        << log();
    EXPECT_EQ(run_shell("ls " + quoted(internal)).out, "Movies\nnote.txt\nnotes.txt\n") << log();
    EXPECT_EQ(phone_lines_with("storage-written Internal/note.txt"), 1u) << m_phone->transcript();
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
}

TEST_F(PhoneStorageMount, APhoneThatDropsMidReadFailsTheReadReturnsUnderItsNewNameAndAKilledRunsMountIsCleared) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    ASSERT_TRUE(m_phone->command("storage-cut 3000000"));
    const auto cut = run_shell("timeout 120 cat " + quoted(m_mount / "Internal" / "Movies" / "big.bin") + " | wc -c");
    EXPECT_TRUE(phone_saw("storage-cut Internal/Movies/big.bin")) << m_phone->transcript();
    // The read ends with an error well before the time limit, with no more than what the phone sent.
    EXPECT_NE(cut.out, "52428800\n");
    EXPECT_LE(std::stoull(cut.out.empty() ? "0" : cut.out), 3'000'000u);
    // The phone is gone, its folder stays: what it listed still shows, and its files say the phone is not there.
    ASSERT_TRUE(eventually([&] { return said(m_mount / "Internal" / "notes.txt").find("Host is down") != std::string::npos; }))
        << said(m_mount / "Internal" / "notes.txt") << log();
    EXPECT_TRUE(is_mounted(m_mount));
    EXPECT_EQ(run_shell("ls " + quoted(m_mount)).out, "Internal\n");
    EXPECT_NE(run_shell("ls " + quoted(m_mount / "Internal")).out.find("notes.txt"), std::string::npos);

    // The phone comes back under another name: its storage shows in a folder of that name, and the old one goes.
    ASSERT_TRUE(m_phone->command("storage-cut 0"));
    ASSERT_TRUE(m_phone->command("name Pocket: Phone/2"));
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    const fs::path old_folder = m_mount;
    m_mount = m_paired->data() / "phone-storage" / "Pocket Phone 2";
    ASSERT_TRUE(eventually([&] { return is_mounted(m_mount); })) << log();
    EXPECT_FALSE(is_mounted(old_folder));
    EXPECT_TRUE(eventually([&] {
        std::error_code error;
        return !fs::exists(old_folder, error) && !error;
    }));
    EXPECT_TRUE(eventually([&] { return run_shell("ls " + quoted(m_mount)).out == "Internal\n"; })) << log();

    // A killed run leaves its mount behind; the next run takes it down before anything else, and shows the
    // phone's folder again from the start, the phone away.
    m_paired->program().stop();
    EXPECT_TRUE(is_mounted(m_mount));
    const auto killed = log().size();
    const auto started = m_paired->start_program();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(eventually([&] { return log().find("took down a phone storage mount left behind", killed) != std::string::npos; }))
        << log();
    EXPECT_TRUE(eventually([&] { return log().find("phone storage mounted", killed) != std::string::npos; })) << log();
    EXPECT_TRUE(eventually([&] { return said(m_mount / "Internal" / "notes.txt").find("Host is down") != std::string::npos; }))
        << said(m_mount / "Internal" / "notes.txt") << log();
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
    EXPECT_FALSE(is_mounted(m_mount));
}

TEST_F(PhoneStorageMount, APhoneThatNoLongerOffersItsStorageLeavesNoFolderAndFilesThatNeverReachedItStay) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    // The phone comes back without its storage: the folder goes, and so does the folder of all phones' folders.
    ASSERT_TRUE(m_phone->command("disconnect")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("caps clip.share")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    // While the mount is taken down the folder answers with an error: it is gone once it answers that it is. The
    // parent goes just after it, and nothing is made here before it has (the program would remove it under us).
    ASSERT_TRUE(eventually([&] {
        std::error_code error, parent_error;
        return !fs::exists(m_mount, error) && !error && !fs::exists(m_mount.parent_path(), parent_error) && !parent_error;
    })) << log();

    // A file put in the phone's folder while nothing is mounted there is never hidden under the mount: it stays
    // in sight, and stays when the phone's storage goes again.
    fs::create_directories(m_mount / "Empty");
    std::ofstream(m_mount / "left here.txt") << "on the PC";
    ASSERT_TRUE(m_phone->command("disconnect")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("caps storage.read storage.write")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return log().find("its folder holds files of this PC that never reached the phone") != std::string::npos; }))
        << log();
    EXPECT_FALSE(is_mounted(m_mount));
    EXPECT_EQ(read_all(m_mount / "left here.txt"), "on the PC");
    // The user is told what to move.
    EXPECT_TRUE(eventually([&] { return log().find("title=\"Scripted Phone's files can't show in their folder\"") != std::string::npos; }))
        << log();
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
    EXPECT_EQ(read_all(m_mount / "left here.txt"), "on the PC");
}

TEST_F(PhoneStorageMount, APhoneWithoutAllFilesAccessIsToldApartAndAKilledRunsMountGoesWithTheTestsFolder) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    // The phone's app may not reach all its files: the notice says what to allow there.
    ASSERT_TRUE(m_phone->command("answer storage.list error UNSUPPORTED no all files access")) << m_phone->transcript();
    EXPECT_NE(run_shell("ls " + quoted(m_mount / "Internal")).code, 0);
    EXPECT_TRUE(eventually([&] { return log().find("On the phone, allow All files access for Vellumtide.") != std::string::npos; }))
        << log();
    EXPECT_EQ(log().find("turn on Browse this phone's storage"), std::string::npos) << log();

    // Ended by its pid, as program suites end a program: the kernel keeps the dead mount in the test's folder.
    m_paired->program().stop();
    ASSERT_TRUE(is_mounted(m_mount));
    m_paired.reset();
    m_phone.reset();
    const fs::path folder = dir();
    m_dir.reset();
    EXPECT_TRUE(mounts_below(folder).empty());
    EXPECT_FALSE(fs::exists(folder));
}

struct StopCase {
    const char* name;
    /// The signals sent, the second at once after the first (0: none).
    int first;
    int second;
    /// The exit code: the second's when there is one.
    int code;
    const char* said;
};

class PhoneStorageStopSignal : public PhoneStorageMount, public testing::WithParamInterface<StopCase> {};

TEST_P(PhoneStorageStopSignal, FailsTheUploadThePhoneHoldsAndTakesTheMountDown) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    // The phone takes the first bytes of the upload and no more: the upload waits on it.
    ASSERT_TRUE(m_phone->command("hold-files 65536")) << m_phone->transcript();
    const fs::path local = dir() / "holiday.bin";
    write_pattern(local, 4 * 1024 * 1024);
    auto copying = std::async(std::launch::async, [&] {
        return run_shell("timeout 200 cp " + quoted(local) + " " + quoted(m_mount / "Internal" / "holiday.bin") + " 2>&1");
    });
    ASSERT_TRUE(phone_saw("files-held")) << m_phone->transcript() << log();

    const pid_t pid = m_paired->program().pid();
    ASSERT_EQ(::kill(pid, c.first), 0);
    // The second comes while the quit has only begun. Another signal than the first, which it would otherwise
    // join while the first is still on its way; either may be taken first, and the one taken second ends it.
    ASSERT_EQ(c.second != 0 ? ::kill(pid, c.second) : 0, 0);
    const auto code = m_paired->program().wait().value_or(-1);
    const auto said = log();
    if (c.second == 0) {
        EXPECT_EQ(code, c.code) << said;
    } else {
        const bool second_ended = code == 128 + c.second &&
                                  said.find("quitting on a signal signal=SIGINT") != std::string::npos &&
                                  said.find("ending now signal=SIGTERM") != std::string::npos;
        const bool first_ended = code == 128 + c.first &&
                                 said.find("quitting on a signal signal=SIGTERM") != std::string::npos &&
                                 said.find("ending now signal=SIGINT") != std::string::npos;
        EXPECT_TRUE(second_ended || first_ended) << code << "\n" << said;
    }
    EXPECT_NE(said.find("quitting on a signal"), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // Not held until the quit's bound: the upload fails at once and the quit goes on in order.
    EXPECT_EQ(log().find("the quit took too long"), std::string::npos) << log();
    // Cut short or not, the quit takes the mount down: no folder is left that says its endpoint is gone.
    EXPECT_FALSE(is_mounted(m_mount));
    const auto listed = run_shell("ls -A " + quoted(m_mount) + " 2>&1");
    EXPECT_EQ(listed.out.find("Transport endpoint is not connected"), std::string::npos) << listed.out;
    // The copy is told it failed, rather than hanging on or being taken for done.
    const auto copied = copying.get();
    EXPECT_NE(copied.code, 0) << copied.out;
    EXPECT_FALSE(fs::exists(m_served / "holiday.bin"));
    ASSERT_TRUE(m_phone->command("release-files")) << m_phone->transcript();
}

const StopCase stop_cases[] = {
    // What the quit does after the phones' folders are down runs: the core's own shutdown among it, which ends
    // the phone's session (whether the session or its connection says so first).
    {"TheQuitEndsInOrder", SIGTERM, 0, 0, "disconnected peer="},
    {"ASecondSignalEndsItAtOnce", SIGINT, SIGTERM, 0, "a second signal while quitting; ending now"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PhoneStorageStopSignal, testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::desktop
