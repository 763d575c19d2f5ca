// The setup window of the real program on a private X server, driven as a screen reader drives it: an install
// into an empty folder (a declined permission prompt first), a repair of a damaged copy, and the removal
// started from the installed copy, which leaves nothing of the program in the user's folders. Each phase is
// photographed; the window has one size, which is also its smallest. In another language and the system's dark
// theme the window follows both; with a desktop portal of the test's own it turns dark and light as the portal
// says, live, and draws its comb behind the words.
#include <gtest/gtest.h>

#include "program.hpp"
#include "temp_dir.hpp"
#include "test_user.hpp"
#include "x_display.hpp"

#include "screen_reader.hpp"

#include "vellumtide/windows/appearance.hpp"
#include "vellumtide/windows/registry.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::windows;

constexpr std::string_view install_title = "Vellumtide Setup";
constexpr std::string_view remove_title = "Uninstall Vellumtide";

class SetupOnScreen : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_display.started()) << m_display.error();
        for (const auto& folder : {home(), tools(), temp(), programs()}) fs::create_directories(folder);
        // The window runs as root here, for a user of the test's own whose home is the test's. The elevation
        // tool asks nobody: it declines while the test says so, waits while the test holds the gate, and
        // otherwise runs the program as pkexec(1) does, in a minimal environment (root's home, a fixed PATH,
        // none of the user's folders) with PKEXEC_UID naming that user. Only the test's stand-ins for the
        // system's unit folder and socket, and the sanitiser's options, come along.
        if (::geteuid() != 0) GTEST_SKIP() << "the installer runs as root for a user the test makes";
        m_user = std::make_unique<TestUser>(m_dir.path(), home());
        ASSERT_TRUE(m_user->made());
        fs::create_directories(root_home());
        std::string kept;
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LANG", "LANGUAGE", "LC_ALL"})
            kept += std::string(" \"") + name + "=${" + name + "-}\"";
        std::ofstream(tools() / "pkexec") << "#!/bin/sh\n[ -e '" << decline_flag().string() << "' ] && exit 126\n"
                                          << "[ -p '" << gate().string() << "' ] && read line < '" << gate().string()
                                          << "'\nexec /usr/bin/env -i 'HOME=" << root_home().string()
                                          << "' USER=root LOGNAME=root SHELL=/bin/sh PATH=/usr/sbin:/usr/bin:/sbin:/bin"
                                          << " PKEXEC_UID=" << m_user->uid() << " 'VELLUMTIDE_SYSTEMD_UNIT_DIR="
                                          << units().string() << "' 'VELLUMTIDE_UPDATE_TASK_SOCKET="
                                          << (m_dir.path() / "update.sock").string() << "'" << kept << " \"$@\"\n";
        fs::permissions(tools() / "pkexec", fs::perms::owner_all);
        // The probe reads the setup window's application, which is named apart from the program's.
        ::setenv("VELLUMTIDE_A11Y_APP", "Vellumtide Setup", 1);
        m_reader = std::make_unique<ScreenReader>(m_dir.path() / "reader", m_display);
        // The comb moves while the system's animations are on: with them off (the registry stand-in's word,
        // which a desktop portal would override) every picture of a phase settles.
        ASSERT_TRUE(pw::Registry(home() / ".config" / "vellumtide" / "registry")
                        .set_dword(pw::Hive::CurrentUser, pw::desktop_key, pw::client_area_animation, 0));
        make_package();
    }

    void TearDown() override {
        m_program.reset();
        // The removal window runs from a copy that a waiter started: ended here, by its id, whatever happened.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            const auto exe = fs::read_symlink(entry.path() / "exe", ec).string();
            if (!ec && (exe.starts_with(m_dir.path().string()) || exe.starts_with(m_outside.path().string()))) ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
        }
    }

    [[nodiscard]] fs::path home() const { return m_dir.path() / "home"; }
    [[nodiscard]] fs::path root_home() const { return m_dir.path() / "root-home"; }
    [[nodiscard]] fs::path tools() const { return m_dir.path() / "tools"; }
    [[nodiscard]] fs::path temp() const { return m_dir.path() / "tmp"; }
    // Outside /tmp: the update task the install writes could not run a copy there.
    [[nodiscard]] fs::path programs() const { return m_programs ? *m_programs : m_outside.path() / "programs"; }
    [[nodiscard]] fs::path installed() const { return programs() / "Vellumtide"; }
    [[nodiscard]] fs::path package() const { return m_dir.path() / "Vellumtide-0.1.5-linux-x64.tar.gz"; }
    [[nodiscard]] fs::path units() const { return m_dir.path() / "units"; }
    [[nodiscard]] fs::path decline_flag() const { return m_dir.path() / "decline"; }
    [[nodiscard]] fs::path gate() const { return m_dir.path() / "gate"; }
    [[nodiscard]] fs::path applications() const { return home() / ".local" / "share" / "applications"; }
    [[nodiscard]] fs::path data() const { return home() / ".local" / "share" / "Vellumtide"; }

    /// The package: a gzip tarball of a folder holding this program.
    void make_package() {
        const fs::path stage = m_dir.path() / "stage";
        fs::create_directories(stage);
        std::error_code ec;
        fs::create_hard_link(VELLUMTIDE_DESKTOP_EXE, stage / "vellumtide-desktop", ec);
        if (ec) fs::copy_file(VELLUMTIDE_DESKTOP_EXE, stage / "vellumtide-desktop", ec);
        ASSERT_FALSE(ec) << ec.message();
        // Stored rather than compressed: still a gzip tarball to the installer, but without the quarter of a
        // minute that compressing the half-gigabyte sanitised program took each time.
        const std::string command =
            "tar -cf - -C '" + stage.string() +
            "' vellumtide-desktop | python3 -c 'import gzip, shutil, sys\n"
            "with gzip.GzipFile(fileobj=sys.stdout.buffer, mode=\"wb\", compresslevel=0, mtime=0) as out:\n"
            "    shutil.copyfileobj(sys.stdin.buffer, out, 1 << 20)' > '" +
            package().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        fs::remove_all(stage);
    }

    [[nodiscard]] std::vector<std::string> env() const {
        std::vector<std::string> out{"HOME=" + home().string(),
                                     "XDG_DATA_HOME=" + (home() / ".local" / "share").string(),
                                     "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                                     "XDG_DESKTOP_DIR=" + (home() / "Desktop").string(),
                                     "TMPDIR=" + temp().string(),
                                     "ProgramFiles=" + programs().string(),
                                     "ProgramW6432=" + programs().string(),
                                     // The update task's units and socket where the test looks, not the system's.
                                     "VELLUMTIDE_SYSTEMD_UNIT_DIR=" + units().string(),
                                     "VELLUMTIDE_UPDATE_TASK_SOCKET=" + (m_dir.path() / "update.sock").string(),
                                     "PATH=" + tools().string() + ":" + std::getenv("PATH")};
        for (const auto& [name, value] : m_display.env()) out.push_back(name + "=" + value);
        for (const auto& [name, value] : m_reader->program_env()) out.push_back(name + "=" + value);
        return out;
    }

    /// Starts `program` with `args` and waits for the window titled `title`.
    Window open(const std::vector<std::string>& args, std::string_view title,
                const std::string& program = VELLUMTIDE_DESKTOP_EXE, const std::vector<std::string>& more_env = {}) {
        auto environment = env();
        environment.insert(environment.end(), more_env.begin(), more_env.end());
        m_program = std::make_unique<Program>(m_dir.path(), args, environment, program);
        EXPECT_TRUE(m_program->started());
        // A window that fails to load ends the program: that is told at once, with what it said.
        EXPECT_TRUE(eventually([&] { return !m_display.windows(title).empty() || m_program->poll().has_value(); }));
        EXPECT_FALSE(m_program->poll().has_value()) << m_program->err();
        return m_display.await_window(title);
    }

    void shoot(Window window, std::string_view name, bool moving = false) {
        // Text that has just changed is drawn by the next frame: the picture is taken once two agree, but for a
        // phase that moves on its own (the logo breathes while working, the uninstaller's bee bobs).
        const Box box = m_display.geometry(window);
        EXPECT_TRUE(PrivateDisplay::save(moving ? m_display.capture(box) : m_display.settled_capture(box), name));
    }

    /// Presses the button and waits for the phase that follows, told by the label that shows there.
    void press_and_await(const std::string& button, const std::string& label) {
        ASSERT_TRUE(m_reader->press("push button", button)) << button;
        ASSERT_TRUE(m_reader->find("label", label)) << label << "\n" << m_program->err();
    }

    /// Files below the user's home whose name speaks of the program, but for the system's own stand-in folders.
    [[nodiscard]] std::vector<std::string> program_files_at_home() const {
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = fs::relative(it->path(), home()).string();
            if (relative.starts_with(".config/vellumtide")) continue;  // the registry stand-in, the system's part
            std::string lower = it->path().filename().string();
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("vellumtide") != std::string::npos) found.push_back(relative);
        }
        return found;
    }

    /// The user's home and all in it become the user's, as a home is.
    void give_home_to_user() const {
        ASSERT_EQ(::chown(home().c_str(), m_user->uid(), m_user->gid()), 0);
        for (const auto& entry : fs::recursive_directory_iterator(home()))
            ASSERT_EQ(::lchown(entry.path().c_str(), m_user->uid(), m_user->gid()), 0) << entry.path();
    }
    [[nodiscard]] uid_t owner(const fs::path& path) const {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }

    TempDir m_dir;
    OutsideTmpDir m_outside;
    /// The default install folder's parent when a case puts it elsewhere.
    std::optional<fs::path> m_programs;
    std::unique_ptr<TestUser> m_user;
    PrivateDisplay m_display{m_dir.path() / "x"};
    std::unique_ptr<ScreenReader> m_reader;
    std::unique_ptr<Program> m_program;
};

TEST_F(SetupOnScreen, InstallsIntoAnEmptyFolderRepairsADamagedCopyAndRemovesItAll) {
    // A file the user received and a Send-to entry of a phone, as the program leaves them.
    fs::create_directories(data());
    std::ofstream(data() / "desktop-settings.json") << "{}";
    fs::create_directories(applications());
    std::ofstream(applications() / "vellumtide-send-to-0123456789abcdef.desktop")
        << "[Desktop Entry]\nType=Application\nName=Send to Pixel\nX-Vellumtide-Send-To=0123456789abcdef\n";
    // Someone else's entry stays.
    std::ofstream(applications() / "notes.desktop") << "[Desktop Entry]\nType=Application\nName=Notes\n";
    give_home_to_user();

    // Install: welcome, a declined prompt, waiting for permission, done.
    Window window = open({"--installer", package().string()}, install_title);
    ASSERT_TRUE(m_reader->find("label", "^Your Android phone and your PC, working as one\\.$"));
    ASSERT_TRUE(m_reader->find("label", "^Installs in " + installed().string() + "$"));
    shoot(window, "setup-install-welcome");
    // What this installs, said as this build does it: no Windows places, programs or firewall.
    ASSERT_TRUE(m_reader->press("link", "^What this installs$"));
    ASSERT_TRUE(m_reader->find("label", "^Vellumtide goes into /opt, or the folder you choose, for everyone on this PC.*"));
    EXPECT_TRUE(m_reader->find("label", ".*Send to.* entries for your paired phones to your file manager.*"));
    EXPECT_TRUE(m_reader->absent("label", ".*(Program Files|Windows|Start menu).*"));
    shoot(window, "setup-install-what-it-installs");
    ASSERT_EQ(m_display.focus(window), 0);
    ASSERT_EQ(m_display.xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return m_reader->absent("label", "^Vellumtide goes into /opt.*"); }));
    {
        // Light mode: the filled button's label is white on honey; a wide button, pill-shaped.
        const auto install = m_reader->find("push button", "^Install$");
        ASSERT_TRUE(install);
        EXPECT_GE(install->width, 168) << "the filled kind's smallest width";
        EXPECT_EQ(install->height, 44);
        const QImage shot = m_display.settled_capture(m_display.geometry(window));
        const Box frame = m_display.geometry(window);
        int white = 0;
        for (int y = install->y - frame.y; y < install->y - frame.y + install->height; ++y)
            for (int x = install->x - frame.x; x < install->x - frame.x + install->width; ++x)
                if (x >= 0 && y >= 0 && x < shot.width() && y < shot.height() && qGray(shot.pixel(x, y)) > 235) ++white;
        EXPECT_GT(white, 40) << "the label is drawn white";
    }
    std::ofstream(decline_flag()) << "";
    press_and_await("^Install$", "^Setup needs your permission to install\\. Nothing was changed\\.$");
    shoot(window, "setup-install-declined");
    fs::remove(decline_flag());
    ASSERT_EQ(::mkfifo(gate().c_str(), 0600), 0);
    press_and_await("^Install$", "^Waiting for permission$");
    shoot(window, "setup-install-working", true);
    std::ofstream(gate()) << "go\n";
    fs::remove(gate());
    ASSERT_TRUE(m_reader->find("label", "^Vellumtide is ready$")) << m_program->err();
    shoot(window, "setup-install-done");
    // The QR card in the middle of the page holds the code: about half its modules are dark.
    const QImage done = m_display.settled_capture(m_display.geometry(window));
    int dark = 0;
    for (int y = done.height() / 2 - 40; y < done.height() / 2 + 20; ++y)
        for (int x = done.width() / 2 - 40; x < done.width() / 2 + 40; ++x) dark += qGray(done.pixel(x, y)) < 96 ? 1 : 0;
    EXPECT_GT(dark, 800) << "the QR code is drawn";
    ASSERT_TRUE(m_reader->press("push button", "^Close$"));
    EXPECT_EQ(m_program->wait(), 0);

    const fs::path program = installed() / "vellumtide-desktop";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE(fs::is_regular_file(installed() / "uninstall"));
    EXPECT_FALSE(fs::exists(programs() / "Vellumtide.previous"));
    EXPECT_NE(read_all(applications() / "vellumtide.desktop").find("Exec=\"" + program.string() + "\""), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(home() / "Desktop" / "Vellumtide.desktop"));
    EXPECT_NE(read_all(home() / ".config" / "autostart" / "vellumtide-desktop.desktop").find(program.string()),
              std::string::npos);
    // Written for the user who asked, as that user: nothing of it in root's home, nothing of it root's.
    for (const fs::path& entry : {applications() / "vellumtide.desktop", home() / "Desktop" / "Vellumtide.desktop",
                                  home() / ".config" / "autostart" / "vellumtide-desktop.desktop"})
        EXPECT_EQ(owner(entry), m_user->uid()) << entry;
    EXPECT_TRUE(fs::is_empty(root_home())) << "nothing in root's home";
    EXPECT_EQ(owner(program), 0u) << "the program itself is root's";
    // The update task: a socket that starts one service run per connection and a timer, their service running
    // the installed copy's update service; systemd's own checker reads them as sound.
    const std::vector<std::string> unit_names{"vellumtide-update.socket", "vellumtide-update@.service",
                                              "vellumtide-update.service", "vellumtide-update.timer"};
    for (const auto& name : unit_names) EXPECT_TRUE(fs::is_regular_file(units() / name)) << name;
    const std::string exec_start = "ExecStart=\"" + program.string() + "\" --update-service\n";
    EXPECT_NE(read_all(units() / "vellumtide-update@.service").find(exec_start), std::string::npos);
    EXPECT_NE(read_all(units() / "vellumtide-update.service").find(exec_start), std::string::npos);
    EXPECT_NE(read_all(units() / "vellumtide-update.socket")
                  .find("ListenStream=" + (m_dir.path() / "update.sock").string() + "\nSocketMode=0666\nAccept=yes\n"),
              std::string::npos);
    Program verify(m_dir.path(),
                   {"verify", (units() / "vellumtide-update.socket").string(), (units() / "vellumtide-update.timer").string(),
                    (units() / "vellumtide-update.service").string()},
                   {"SYSTEMD_UNIT_PATH=" + units().string() + ":"}, "/usr/bin/systemd-analyze");
    ASSERT_EQ(verify.wait(), 0) << verify.out() << verify.err();
    EXPECT_EQ(verify.err(), "") << "no warning either";
    // The installed copy is this version and answers as a program.
    Program version(m_dir.path(), {"-V"}, env(), program.string());
    ASSERT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "vellumtide-desktop 0.1.5\n");

    // Repair: the uninstaller is gone and the program damaged; the same package puts both back.
    fs::remove(installed() / "uninstall");
    fs::resize_file(program, 100);
    window = open({"--installer", package().string()}, install_title);
    ASSERT_TRUE(m_reader->find("label", "^Version 0\\.1\\.5 is already installed\\. Install it again to repair it\\.$"));
    shoot(window, "setup-repair-welcome");
    press_and_await("^Reinstall$", "^Vellumtide is ready$");
    shoot(window, "setup-repair-done");
    ASSERT_TRUE(m_reader->press("push button", "^Close$"));
    EXPECT_EQ(m_program->wait(), 0);
    EXPECT_EQ(fs::file_size(program), fs::file_size(VELLUMTIDE_DESKTOP_EXE));
    EXPECT_TRUE(fs::is_regular_file(installed() / "uninstall"));

    // Removal, started from the installed copy: it hands on to a copy of itself in the temporary folder.
    Program start(m_dir.path(), {"--remove"}, env(), program.string());
    ASSERT_EQ(start.wait(), 0) << start.err();
    window = m_display.await_window(remove_title);
    ASSERT_TRUE(m_reader->find("push button", "^Keep Vellumtide$"));
    shoot(window, "setup-remove-welcome", true);
    press_and_await("^Uninstall$", "^Vellumtide is uninstalled$");
    shoot(window, "setup-remove-done", true);
    ASSERT_TRUE(m_reader->press("push button", "^Close$"));
    ASSERT_TRUE(eventually([&] { return m_display.windows(remove_title).empty(); }));

    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(data()));
    for (const auto& name : unit_names) EXPECT_FALSE(fs::exists(units() / name)) << name << " goes with the copy";
    EXPECT_EQ(program_files_at_home(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(applications() / "notes.desktop"));
    EXPECT_TRUE(fs::is_empty(root_home())) << "nothing in root's home";
    // The window's own copy goes with it.
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(temp()))
            if (entry.path().filename().string().starts_with("Vellumtide-uninstall-")) return false;
        return true;
    }));
}

TEST_F(SetupOnScreen, AFolderTheUpdateTaskCannotReachIsRefusedInWordsBeforeAnythingIsUnpacked) {
    // The default folder in /tmp, which the update task's service sees a /tmp of its own in place of.
    std::string pattern = "/tmp/vellumtide-setup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    struct Gone {
        fs::path path;
        ~Gone() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } under_tmp{pattern};
    m_programs = under_tmp.path / "programs";
    fs::create_directories(programs());
    give_home_to_user();

    Window window = open({"--installer", package().string()}, install_title);
    ASSERT_TRUE(m_reader->find("label", "^Installs in " + installed().string() + "$"));
    press_and_await("^Install$", "^Setup couldn't finish$");
    EXPECT_TRUE(m_reader->find("label", "^Vellumtide can't be kept up to date in " + installed().string() +
                                            ": its update task gets a /tmp of its own\\. Choose a folder outside "
                                            "/tmp\\.$"))
        << m_program->err();
    shoot(window, "setup-install-refused-tmp-folder");
    ASSERT_TRUE(m_reader->press("push button", "^Close$"));
    (void)m_program->wait();
    // Nothing was unpacked there, and no update task was written for it.
    EXPECT_FALSE(fs::exists(installed() / "vellumtide-desktop"));
    EXPECT_FALSE(fs::exists(installed() / "uninstall"));
    EXPECT_FALSE(fs::exists(units() / "vellumtide-update.socket"));
    EXPECT_TRUE(program_files_at_home().empty());
}

// A suite of its own, so it runs beside the long one.
class SetupInTheUsersWays : public SetupOnScreen {};

TEST_F(SetupInTheUsersWays, TheFocusedButtonTakesReturnEnterAndSpaceItself) {
    // An installed copy: the program and its uninstaller, as the installer leaves them.
    fs::create_directories(installed());
    std::error_code ec;
    fs::create_hard_link(VELLUMTIDE_DESKTOP_EXE, installed() / "vellumtide-desktop", ec);
    if (ec) fs::copy_file(VELLUMTIDE_DESKTOP_EXE, installed() / "vellumtide-desktop", ec);
    ASSERT_FALSE(ec) << ec.message();
    std::ofstream(installed() / "uninstall")
        << "#!/bin/sh\nexec \"$(dirname \"$0\")/vellumtide-desktop\" --remove-package \"$@\"\n";
    fs::permissions(installed() / "uninstall", fs::perms(0755));
    give_home_to_user();
    // Tabs until the focus ring shows around `button`: its 2 px ring lies 3 px outside, in honey.
    const auto tab_to = [&](Window window, const Box& button) {
        // The bee keeps the picture moving: each look is one capture, the ring awaited a moment after a Tab.
        const Box frame = m_display.geometry(window);
        const auto ringed = [&] {
            const QImage shot = m_display.capture(frame);
            const QColor ring = shot.pixelColor(button.x - frame.x - 2, button.y - frame.y + button.height / 2);
            return ring.red() > 100 && ring.green() < 120 && ring.blue() < 60;
        };
        for (int tabs = 0; tabs < 6; ++tabs) {
            if (eventually(ringed, std::chrono::seconds(1))) return true;
            if (m_display.xdotool({"key", "Tab"}) != 0) return false;
        }
        return false;
    };
    // Each key on a focused "Keep Vellumtide" closes the window and keeps the copy; before, Return and Enter
    // fell through to the window's main action and uninstalled.
    for (const char* key : {"Return", "KP_Enter", "space"}) {
        const Window window = open({"--remove", "--installed", installed().string()}, remove_title);
        const auto keep = m_reader->find("push button", "^Keep Vellumtide$");
        const auto uninstall = m_reader->find("push button", "^Uninstall$");
        ASSERT_TRUE(keep && uninstall) << key;
        EXPECT_GE(keep->width, 120) << "the quiet kind's smallest width";
        EXPECT_GE(uninstall->width, 168) << "the filled kind's smallest width";
        ASSERT_EQ(m_display.focus(window), 0);
        ASSERT_TRUE(tab_to(window, *keep)) << key;
        ASSERT_EQ(m_display.xdotool({"key", key}), 0) << key;
        EXPECT_EQ(m_program->wait(std::chrono::seconds(20)), 0) << key << m_program->err();
        EXPECT_TRUE(fs::is_regular_file(installed() / "vellumtide-desktop")) << key << ": the copy stays";
    }
    // Return on the focused main action runs it.
    const Window window = open({"--remove", "--installed", installed().string()}, remove_title);
    const auto uninstall = m_reader->find("push button", "^Uninstall$");
    ASSERT_TRUE(uninstall);
    ASSERT_EQ(m_display.focus(window), 0);
    ASSERT_TRUE(tab_to(window, *uninstall));
    shoot(window, "setup-remove-focused", true);
    ASSERT_EQ(m_display.xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(m_reader->find("label", "^Vellumtide is uninstalled$")) << m_program->err();
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(SetupInTheUsersWays, SpeaksTheUsersLanguageAndFollowsTheDarkTheme) {
    // The system's dark app theme, as a 32-bit registry value of the current user.
    ASSERT_TRUE(pw::Registry(home() / ".config" / "vellumtide" / "registry")
                    .set_dword(pw::Hive::CurrentUser, pw::personalize_key, pw::apps_use_light_theme, 0));
    // The program beside a German catalogue, as an installed copy carries its catalogues.
    const fs::path folder = m_dir.path() / "translated";
    fs::create_directories(folder);
    std::error_code ec;
    fs::create_hard_link(VELLUMTIDE_DESKTOP_EXE, folder / "vellumtide-desktop", ec);
    if (ec) fs::copy_file(VELLUMTIDE_DESKTOP_EXE, folder / "vellumtide-desktop", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::copy_file(fs::path(VELLUMTIDE_TEST_CATALOGUES) / "vellumtide_de.qm", folder / "vellumtide_de.qm");
    Window window = open({"--installer", package().string()}, "Vellumtide einrichten",
                         (folder / "vellumtide-desktop").string(), {"LANG=de_DE.UTF-8", "LANGUAGE=de", "LC_ALL="});
    // The window's own words and the sentences the setup object gives it, both from the catalogue.
    std::ofstream(decline_flag()) << "";
    press_and_await("^Installieren$", "^Zum Installieren braucht es deine Erlaubnis\\. Es wurde nichts geändert\\.$");
    shoot(window, "setup-install-declined-de");
    const QImage picture = m_display.settled_capture(m_display.geometry(window));
    EXPECT_LT(qGray(picture.pixel(20, picture.height() - 20)), 40) << "the window is dark";
}

TEST_F(SetupInTheUsersWays, FollowsTheDesktopPortalsDarkModeLiveAndDrawsItsComb) {
    // The test's desktop portal (and power profiles daemon) on the bus the window joins, as the main window's
    // suite runs it; each line written to the FIFO changes one setting and is answered "done".
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + m_reader->bus().address();
    const std::string system_bus = "DBUS_SYSTEM_BUS_ADDRESS=" + m_reader->bus().address();
    const fs::path commands = m_dir.path() / "desktop-commands";
    ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
    Program services(m_dir.path(), {VELLUMTIDE_DESKTOP_SERVICES, commands.string()}, {bus, system_bus},
                     "/usr/bin/python3");
    ASSERT_TRUE(services.started());
    ASSERT_TRUE(eventually([&] { return services.out().find("ready") != std::string::npos || services.poll(); }));
    ASSERT_NE(services.out().find("ready"), std::string::npos) << services.err();
    const int writer = ::open(commands.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto desktop = [&](const std::string& command) {
        const auto done = [&] {
            const auto out = services.out();
            std::size_t n = 0;
            for (std::size_t at = 0; (at = out.find("done", at)) != std::string::npos; ++at) ++n;
            return n;
        };
        const std::size_t before = done();
        const std::string line = command + "\n";
        EXPECT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_TRUE(eventually([&] { return done() > before; })) << services.err();
    };

    // The portal's word wins over the stand-in's: dark, and the comb moving (animations on).
    desktop("color-scheme 1");
    const Window window = open({"--installer", package().string()}, install_title, VELLUMTIDE_DESKTOP_EXE, {system_bus});
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(m_reader->find("push button", "^Install$")) << m_program->err();
    const auto paper = [&] {
        const QImage shot = m_display.capture(m_display.geometry(window));
        return qGray(shot.pixel(20, shot.height() - 20));
    };
    EXPECT_TRUE(eventually([&] { return paper() < 40; })) << "the window is not dark: " << paper();
    shoot(window, "setup-portal-dark", true);
    desktop("color-scheme 0");
    EXPECT_TRUE(eventually([&] { return paper() > 220; })) << "the window is not light: " << paper();
    shoot(window, "setup-portal-light", true);

    // The comb: lines on the paper left of the emblem, where it glows and no words are; one flat colour without
    // it.
    const QImage shot = m_display.capture(m_display.geometry(window));
    int lightest = 0;
    int darkest = 255;
    for (int y = 30; y < 150; ++y) {
        for (int x = 170; x < 240; ++x) {
            lightest = std::max(lightest, qGray(shot.pixel(x, y)));
            darkest = std::min(darkest, qGray(shot.pixel(x, y)));
        }
    }
    EXPECT_GE(lightest - darkest, 4) << "no comb on the paper (" << darkest << " to " << lightest << ")";
    ::close(writer);
}

}  // namespace
}  // namespace vellumtide::desktop::test
