// The running program with a scripted phone that serves a folder and a folder sync rule in its settings: the
// rule's phone and PC folders converge both ways after changes on each side (a change on the PC is seen by the
// folder watch, one on the phone through its change notice), a file changed on both keeps the PC's version
// under its conflict name, a download the phone broke off resumes from where it stopped without a second copy;
// the Files settings offer the sharing and open-on-arrival switches as working ones and "Sync now" reports its
// pass (and a link in the folder it left alone), as does the palette's command; a document the phone shares to
// open is opened; the palette opens the phone's storage folder; a file edited on the PC while the program was
// closed reaches the phone after a restart. One program start for all cases but the restart.

#include <gtest/gtest.h>

#include "phone_on_display.hpp"

#include "vellumtide/files/mount_table.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace vellumtide::desktop {
namespace {

using test_support::PhoneProcess;
using test::PrivateDisplay;

void write(const fs::path& path, const std::string& text, std::int64_t mtime_ms) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime_ms / 1000, (mtime_ms % 1000) * 1'000'000}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
    std::ranges::sort(out);
    return out;
}

struct Shared {
    TempDir dir;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<test::ScreenReader> reader;
    std::unique_ptr<PairedProgram> program;
    std::unique_ptr<PhoneProcess> phone;
    std::string pc;
    Window main = 0;
    fs::path served, phone_sync, pc_sync, opened_log;
};
Shared* s = nullptr;

std::string log() {
    return read_all(s->program->data() / "logs" / "vellumtide.log") + read_all(s->program->data() / "logs" / "qml.log") +
           s->program->program().err();
}

bool pc_holds(const std::string& relative, const std::string& text) {
    return eventually([&] { return read_all(s->pc_sync / relative) == text; });
}
bool phone_holds(const std::string& relative, const std::string& text) {
    return eventually([&] { return read_all(s->phone_sync / relative) == text; });
}

class FolderSyncOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        s->served = s->dir.path() / "phone-files";
        s->phone_sync = s->served / "Sync";
        s->pc_sync = s->dir.path() / "pc-sync";
        const std::int64_t t = 1'700'000'000'000;
        write(s->phone_sync / "a.txt", "phone a", t);
        write(s->phone_sync / "sub" / "b.txt", "phone b", t);
        write(s->pc_sync / "c.txt", "pc c", t);
        // A folder of this PC the phone may browse ("Your PC in your pocket" is on).
        write(s->dir.path() / "home" / "Documents" / "before.txt", "on the PC from the start", t);

        // The desktop's opener is a script of the test's: it notes what it was asked to open.
        const fs::path bin = s->dir.path() / "bin";
        s->opened_log = s->dir.path() / "opened.txt";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << s->opened_log.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);

        s->display = std::make_unique<PrivateDisplay>(s->dir.path() / "x");
        ASSERT_TRUE(s->display->started()) << s->display->error();
        s->reader = std::make_unique<test::ScreenReader>(s->dir.path(), *s->display);
        ASSERT_FALSE(s->reader->bus().address().empty()) << s->reader->bus().log();
        auto env = s->display->env();
        for (auto& e : s->reader->program_env()) env.push_back(std::move(e));
        env.emplace_back("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        s->program = std::make_unique<PairedProgram>(s->dir.path(), env);
        s->phone = std::make_unique<PhoneProcess>(s->dir.path() / "phone");
        ASSERT_TRUE(s->phone->started()) << s->phone->transcript();
        ASSERT_TRUE(s->phone->command("caps storage.read storage.write"));
        ASSERT_TRUE(s->phone->command("storage " + s->served.string())) << s->phone->transcript();

        const auto key_folder = platform::windows::default_user_key_folder();
        ASSERT_TRUE(key_folder);
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        ASSERT_TRUE(protector) << protector.error().message;
        auto pc = core::identity::load_or_create(s->program->data(), **protector);
        ASSERT_TRUE(pc) << pc.error().message();
        s->pc = pc->id.to_string();
        const auto phone = protocol::DeviceId::from_str(s->phone->id());
        ASSERT_TRUE(phone);
        {
            auto store = core::store::Store::open(s->program->data());
            ASSERT_TRUE(store);
            auto info = test_support::device_of(test_support::Role::Phone);
            info.name = "Scripted Phone";
            ASSERT_TRUE(store->save_peer(*phone, info, static_cast<std::int64_t>(core::node::unix_now_secs())));
            ASSERT_TRUE(store->set_peer_toggle(*phone, "storage", true));
        }
        std::ofstream(s->program->data() / "desktop-settings.json")
            << R"({"walkthroughCompleted": true, "openSharedFiles": true, "sharePcStorage": true, "folderSyncRules": [{"id": "sync-1", "phoneId": ")"
            << s->phone->id() << R"(", "phoneFolder": "Internal/Sync", "pcFolder": ")" << s->pc_sync.string()
            << R"(", "mode": "two_way", "enabled": true}]})";

        ASSERT_NO_FATAL_FAILURE(start_and_connect());
    }

    /// Starts the program and has the phone connect to it.
    static void start_and_connect() {
        const auto started = s->program->start_program();
        ASSERT_TRUE(started) << started.error();
        s->main = s->display->await_window("Vellumtide");
        ASSERT_NE(s->main, 0U) << log();
        const auto ports = core::node::load_ports(s->program->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(s->phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
        ASSERT_TRUE(s->phone->command("connect " + s->pc)) << s->phone->transcript();
        ASSERT_TRUE(s->phone->await("connected")) << s->phone->transcript();
    }

    static void TearDownTestSuite() {
        if (s == nullptr) return;
        s->phone.reset();
        if (s->program && s->program->running()) s->program->program().stop();
        delete s;
        s = nullptr;
    }

    void SetUp() override {
        if (s == nullptr || !s->program || !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(FolderSyncOnDisplay, TheRulesFoldersConvergeBothWaysAndAFileChangedOnBothKeepsThePcsVersion) {
    // The phone's connection starts a pass: each side gets what the other has.
    EXPECT_TRUE(pc_holds("a.txt", "phone a")) << log() << s->phone->transcript();
    EXPECT_TRUE(pc_holds("sub/b.txt", "phone b")) << log();
    EXPECT_TRUE(phone_holds("c.txt", "pc c")) << log() << s->phone->transcript();

    // A file saved on the PC reaches the phone through the folder watch.
    write(s->pc_sync / "new on pc.txt", "made on the PC", 1'700'000'500'000);
    EXPECT_TRUE(phone_holds("new on pc.txt", "made on the PC")) << log() << s->phone->transcript();

    // A file changed on the phone comes over once the phone says its folder changed.
    write(s->phone_sync / "a.txt", "phone a, edited", 1'700'000'600'000);
    ASSERT_TRUE(s->phone->command(R"(send storage.changed {"path":"Internal/Sync"})"));
    EXPECT_TRUE(pc_holds("a.txt", "phone a, edited")) << log();

    // Both sides change one file before a pass: the PC's version is kept under its conflict name.
    write(s->phone_sync / "sub" / "b.txt", "the phone's edit", 1'700'000'700'000);
    write(s->pc_sync / "sub" / "b.txt", "the PC's own, longer edit", 1'700'000'800'000);
    EXPECT_TRUE(pc_holds("sub/b.txt", "the phone's edit")) << log();
    const auto kept = [] {
        for (const auto& file : files_below(s->pc_sync / "sub"))
            if (file.starts_with("b (conflict-") && file.ends_with(").txt")) return file;
        return std::string();
    };
    ASSERT_TRUE(eventually([&] { return !kept().empty(); })) << log();
    EXPECT_EQ(read_all(s->pc_sync / "sub" / kept()), "the PC's own, longer edit");
    EXPECT_EQ(read_all(s->phone_sync / "sub" / "b.txt"), "the phone's edit");
    EXPECT_TRUE(std::regex_match(kept(), std::regex(R"(b \(conflict-[0-9]{8}-[A-Za-z0-9_-]{1,32}\)\.txt)"))) << kept();
    // The conflict copy stays on the PC: sync never sends it.
    EXPECT_EQ(files_below(s->phone_sync / "sub"), std::vector<std::string>{"b.txt"});
}

TEST_F(FolderSyncOnDisplay, ADownloadThePhoneBrokeOffResumesWithoutASecondCopy) {
    std::string big(3'000'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 251);
    ASSERT_TRUE(s->phone->command("storage-cut 1000000"));
    write(s->phone_sync / "big.bin", big, 1'700'000'900'000);
    ASSERT_TRUE(s->phone->command(R"(send storage.changed {"path":"Internal/Sync"})"));
    ASSERT_TRUE(s->phone->await("storage-cut", "Internal/Sync/big.bin")) << s->phone->transcript() << log();
    EXPECT_FALSE(fs::exists(s->pc_sync / "big.bin")) << "the target only ever holds a whole file";

    // The phone comes back: the pass on its connection asks for the rest only.
    ASSERT_TRUE(s->phone->command("storage-cut 0"));
    ASSERT_TRUE(s->phone->command("connect " + s->pc)) << s->phone->transcript();
    EXPECT_TRUE(pc_holds("big.bin", big)) << log();
    // The first read began at 0; the second went on from what had arrived when the phone went (bytes still in
    // flight then are asked for again).
    std::vector<std::uint64_t> offsets;
    for (const auto& line : s->phone->lines())
        if (line.starts_with("storage-read Internal/Sync/big.bin ")) offsets.push_back(std::stoull(line.substr(line.rfind(' ') + 1)));
    ASSERT_EQ(offsets.size(), 2u) << s->phone->transcript();
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_GT(offsets[1], 0u);
    EXPECT_LE(offsets[1], 1'000'000u);
    const auto files = files_below(s->pc_sync);
    EXPECT_EQ(std::ranges::count_if(files, [](const std::string& f) { return f.find("big") != std::string::npos; }), 1)
        << "no second copy and no piece left behind";
}

TEST_F(FolderSyncOnDisplay, APhoneFolderThatRefusesItsListingIsLeftOutOfThePasses) {
    write(s->phone_sync / "locked" / "l.txt", "phone l", 1'700'001'100'000);
    ASSERT_TRUE(s->phone->command(R"(send storage.changed {"path":"Internal/Sync"})"));
    ASSERT_TRUE(pc_holds("locked/l.txt", "phone l")) << log();
    // The phone no longer lists the folder, but still serves the files in it.
    ASSERT_TRUE(s->phone->command("storage-unlistable Internal/Sync/locked")) << s->phone->transcript();
    const auto pc_before = files_below(s->pc_sync / "locked");
    const auto phone_before = files_below(s->phone_sync / "locked");
    // Pass after pass, each started by a change on the PC and seen through to the phone.
    for (int round = 0; round < 20; ++round) {
        const std::string name = "round " + std::to_string(round) + ".txt";
        write(s->pc_sync / name, "round " + std::to_string(round), 1'700'001'200'000 + round * 10'000);
        ASSERT_TRUE(phone_holds(name, "round " + std::to_string(round))) << round << log();
    }
    EXPECT_EQ(files_below(s->pc_sync / "locked"), pc_before) << "no conflict copies, nothing fetched";
    EXPECT_EQ(files_below(s->phone_sync / "locked"), phone_before) << "nothing sent";
    EXPECT_EQ(log().find("both sides changed a file"), log().rfind("both sides changed a file")) << "only the first case's";
    ASSERT_TRUE(s->phone->command("storage-unlistable off")) << s->phone->transcript();
}

TEST_F(FolderSyncOnDisplay, APhoneLookingAtASharedFolderHearsOfChangesMadeOnThisPc) {
    ASSERT_TRUE(s->phone->command(R"(request storage.list {"path":"Documents"})")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("recv", R"("name":"before.txt")")) << s->phone->transcript() << log();
    // Made here, in the folder the phone listed: the phone is told that folder changed, once it is quiet.
    write(s->dir.path() / "home" / "Documents" / "later.txt", "made on the PC afterwards", 1'700'000'950'000);
    const auto notice = s->phone->await("recv", "storage.changed");
    ASSERT_TRUE(notice) << s->phone->transcript() << log();
    EXPECT_NE(notice->find(R"({"path":"Documents"})"), std::string::npos) << *notice;
}

TEST_F(FolderSyncOnDisplay, TheFilesSettingsOfferTheSwitchesAndSyncNowReportsThePass) {
    ASSERT_TRUE(s->reader->press("page tab", "Settings")) << log();
    ASSERT_TRUE(s->reader->press("page tab", "Files & Sync")) << log();
    EXPECT_TRUE(s->reader->find("check box|toggle button|switch", "Your PC in your pocket").has_value()) << log();
    EXPECT_TRUE(s->reader->find("check box|toggle button|switch", "Open files shared from the phone").has_value()) << log();
    // The rules come after the photo backup rows: scrolled into view, where their rows are made.
    const auto area = s->display->geometry(s->main);
    ASSERT_EQ(s->display->xdotool_at(area.x + area.width * 2 / 3, area.y + area.height / 2,
                                     {"click", "--repeat", "15", "--delay", "30", "5"}),
              0);
    EXPECT_TRUE(s->reader->find("push button", "Internal/Sync|Remove").has_value()) << log();
    // A link in the PC folder whose name the phone has too: the phone's file is not written through it.
    const fs::path elsewhere = s->dir.path() / "elsewhere";
    write(elsewhere / "doc.txt", "the user's newer edit", 1'700'000'990'000);
    write(s->phone_sync / "linked" / "doc.txt", "the phone's old text", 1'700'000'980'000);
    fs::create_directory_symlink(elsewhere, s->pc_sync / "linked");
    ASSERT_TRUE(s->reader->press("push button", "^Sync now$")) << log();
    EXPECT_TRUE(eventually([] { return log().find("text=\"Folders are up to date.\"") != std::string::npos ||
                                       log().find("Folders are up to date.") != std::string::npos; }))
        << log();
    const std::string told = "Links aren't followed: " + (s->pc_sync / "linked").string() + " was left out.";
    EXPECT_TRUE(eventually([&] { return log().find(told) != std::string::npos; })) << log();
    EXPECT_EQ(read_all(elsewhere / "doc.txt"), "the user's newer edit");
    EXPECT_EQ(files_below(elsewhere), std::vector<std::string>{"doc.txt"});
    const std::string file_log = read_all(s->program->data() / "logs" / "vellumtide.log");
    std::size_t logged = 0;
    for (auto at = file_log.find("a link in a synced folder is left out"); at != std::string::npos;
         at = file_log.find("a link in a synced folder is left out", at + 1))
        ++logged;
    EXPECT_EQ(logged, 1u) << "logged once, whatever the number of passes" << file_log;
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "folder-sync-settings"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize_drawn(s->main, 880, 600, s->program->data() / "logs" / "qml.log"));
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "folder-sync-settings-minimum"));
    ASSERT_TRUE(s->display->resize_drawn(s->main, normal.width, normal.height, s->program->data() / "logs" / "qml.log"));
}

TEST_F(FolderSyncOnDisplay, ADocumentThePhoneSharesIsOpenedOnArrival) {
    const fs::path doc = s->dir.path() / "report.pdf";
    std::ofstream(doc) << "%PDF-1.4 a small report";
    const fs::path tool = s->dir.path() / "tool.sh";
    std::ofstream(tool) << "#!/bin/sh\n";
    ASSERT_TRUE(s->phone->command("share-file " + doc.string())) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return read_all(s->opened_log).find("report.pdf") != std::string::npos; })) << log();
    // A script is saved, never opened; a plain send is not opened either.
    ASSERT_TRUE(s->phone->command("share-file " + tool.string())) << s->phone->transcript();
    const fs::path plain = s->dir.path() / "plain.pdf";
    std::ofstream(plain) << "%PDF-1.4 sent, not shared";
    ASSERT_TRUE(s->phone->command("send-file " + plain.string())) << s->phone->transcript();
    // What arrived before it has been dealt with once a later shared document is opened.
    const fs::path last = s->dir.path() / "last.pdf";
    std::ofstream(last) << "%PDF-1.4 the last one";
    ASSERT_TRUE(s->phone->command("share-file " + last.string())) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return read_all(s->opened_log).find("last.pdf") != std::string::npos; })) << log();
    EXPECT_EQ(read_all(s->opened_log).find("tool.sh"), std::string::npos);
    EXPECT_EQ(read_all(s->opened_log).find("plain.pdf"), std::string::npos);
}

TEST_F(FolderSyncOnDisplay, ThePalettesFolderSyncCommandRunsAPass) {
    // A change on the phone that no notice announced: the palette's command fetches it.
    write(s->phone_sync / "asked.txt", "fetched when asked", 1'700'001'000'000);
    ASSERT_EQ(s->display->focus(s->main), 0);
    ASSERT_EQ(s->display->xdotool({"key", "ctrl+k"}), 0);
    ASSERT_TRUE(eventually([] { return log().find("command palette shown") != std::string::npos; })) << log();
    ASSERT_EQ(s->display->xdotool({"type", "sync folders now"}), 0);
    ASSERT_EQ(s->display->xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(pc_holds("asked.txt", "fetched when asked")) << log();
    // Its outcome is told (a minute's own pass may have fetched it first: then all is up to date).
    EXPECT_TRUE(eventually([] {
        const auto text = log();
        return text.find("Synced 1 file(s).") != std::string::npos ||
               text.find("Folders are up to date.", text.find("command palette shown")) != std::string::npos;
    })) << log();
}

TEST_F(FolderSyncOnDisplay, ThePalettesStorageCommandOpensThePhonesFolder) {
    const fs::path folder = s->program->data() / "phone-storage" / "Scripted Phone";
    ASSERT_TRUE(eventually([&] { return platform::files::is_mount_point(folder); })) << log();
    const auto shown = [] {
        const auto text = log();
        std::size_t n = 0;
        for (auto at = text.find("command palette shown"); at != std::string::npos; at = text.find("command palette shown", at + 1)) ++n;
        return n;
    };
    const auto before = shown();
    ASSERT_EQ(s->display->focus(s->main), 0);
    ASSERT_EQ(s->display->xdotool({"key", "ctrl+k"}), 0);
    ASSERT_TRUE(eventually([&] { return shown() > before; })) << log();
    ASSERT_EQ(s->display->xdotool({"type", "browse phone storage"}), 0);
    ASSERT_EQ(s->display->xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_all(s->opened_log).find(folder.string() + "\n") != std::string::npos; }))
        << read_all(s->opened_log) << log();
}

TEST_F(FolderSyncOnDisplay, AFileEditedOnThePcWhileTheProgramWasClosedIsSentAfterARestart) {
    // Both sides agreed on c.txt since the first pass.
    ASSERT_TRUE(phone_holds("c.txt", "pc c")) << log();
    ASSERT_EQ(s->program->quit(), 0);
    ASSERT_EQ(s->program->program().wait(), 0) << log();
    const std::string edit = "pc c, edited while the program was closed";
    write(s->pc_sync / "c.txt", edit, 1'700'002'000'000);

    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    // The pass on the phone's connection knows the phone kept the agreed version: the edit goes over.
    EXPECT_TRUE(phone_holds("c.txt", edit)) << log() << s->phone->transcript();
    EXPECT_EQ(read_all(s->pc_sync / "c.txt"), edit);
    for (const auto& file : files_below(s->pc_sync)) EXPECT_FALSE(file.starts_with("c (conflict-")) << file;
}

TEST_F(FolderSyncOnDisplay, QuittingEndsTheProgramCleanly) {
    ASSERT_EQ(s->program->quit(), 0);
    EXPECT_EQ(s->program->program().wait(), 0) << log();
}

}  // namespace
}  // namespace vellumtide::desktop
