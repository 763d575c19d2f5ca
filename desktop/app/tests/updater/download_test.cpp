/*
 * Checks the updater's downloading, verifying, installing and choice of folder against a local TLS
 * server and real files. The fixture gives a test a fresh folder, a server whose answers the test
 * scripts, and a recorder that notes waits instead of sleeping. A download test sets the answer
 * first, then calls the code, then compares up to three records: the file on disk, the requests
 * the server saw and the waits asked for. The install tests need no download; they pack tarballs
 * with Python and look at the installed folder before and after.
 */
#include "updater/download.hpp"

#include "updater/install.hpp"
#include "updater/release_server.hpp"

#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;
using test_support::ReleaseServer;

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not as an exception.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before the next call reads it.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::string sha_of(std::string_view text) {
    return platform::encoding::hex::encode(*platform::crypto::sha256(platform::crypto::bytes_of(text)));
}

/// A body whose bytes differ by place, so a resume from the wrong offset shows.
std::string numbered(std::size_t size) {
    // The loop may overshoot by part of a number and the resize cuts it back: for size 5 it builds
    // "0,1,2," and keeps "0,1,2".
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ",";
    out.resize(size);
    return out;
}

class Downloads : public testing::Test {
protected:
    void SetUp() override {
        // A case of a table is named "<name>/<row>": one folder for it, not a row's folder in a folder left behind.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ranges::replace(name, '/', '-');
        // The process id keeps two runs of the suite at the same time out of each other's folders;
        // the test's name does the same for the tests of one run.
        dir = fs::temp_directory_path() / ("vellumtide-download-" + std::to_string(::getpid()) + "-" + name);
        // A run that crashed may have left this folder behind, and an old part file in it would be
        // resumed.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string url(const std::string& path) const { return server.origin() + path; }
    // Passed where the code would really wait, so the back-off can be checked without taking its
    // time. It holds a pointer to the fixture and must not outlive the test.
    Sleep recorder() {
        return [this](std::chrono::seconds s) { slept.push_back(s.count()); };
    }

    ReleaseServer server{test_support::trusted_ca().server_tls("IP:127.0.0.1")};
    fs::path dir;
    std::vector<long> slept;
};

TEST_F(Downloads, ResumesWhereTheServerDroppedTheConnection) {
    const std::string body = numbered(3'000'000);
    // The server cuts the first two answers after 1,000,000 bytes each, so the 3,000,000 bytes
    // take three requests, starting at 0, 1,000,000 and 2,000,000.
    server.set("/f", {.body = body, .ranges = true, .drop_after = 1'000'000, .drops = 2});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto done = download(url("/f"), dir / "f.part", [&](auto d, auto t) { reports.emplace_back(d, t); }, {}, recorder());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(dir / "f.part"), body);
    const auto seen = server.seen("/f");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(1'000'000) + "-");
    EXPECT_EQ(seen[2].range, "bytes=" + std::to_string(2'000'000) + "-") << "each attempt resumes from the file";
    // Had the second failure counted as one in a row, the waits would be 1 and 2, as in the test
    // of fruitless attempts below.
    EXPECT_EQ(slept, (std::vector<long>{1, 1})) << "an attempt that added bytes starts the waits over";
    ASSERT_FALSE(reports.empty());
    // Progress is counted over the whole file: the last request brings just 1,000,000 bytes, yet
    // the last report says 3,000,000 of 3,000,000.
    EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>(3'000'000, 3'000'000)));
}

TEST_F(Downloads, StartsOverWhenTheServerIgnoresTheRange) {
    const std::string body = numbered(50'000);
    // A leftover makes the download ask for a range, but this answer is scripted without range
    // support and brings the whole body. Appending it to the 27 stale bytes would spoil the file,
    // so they have to go.
    write(dir / "f.part", "stale bytes of another file");
    server.set("/f", {.body = body});
    ASSERT_TRUE(download(url("/f"), dir / "f.part", {}, {}, recorder()));
    EXPECT_EQ(read(dir / "f.part"), body);
}

TEST_F(Downloads, ACompleteFileGoesStraightToVerification) {
    const std::string body = numbered(1000);
    // The part file already holds the 1000 bytes, so nothing remains to be fetched. That must
    // count as success, not as a failed range to be retried.
    write(dir / "f.part", body);
    server.set("/f", {.body = body, .ranges = true});
    ASSERT_TRUE(download(url("/f"), dir / "f.part", {}, {}, recorder()));
    EXPECT_EQ(read(dir / "f.part"), body);
    EXPECT_TRUE(slept.empty());
}

TEST_F(Downloads, GivesUpAtOnceOrAfterSixFruitlessAttempts) {
    // A 404 won't change by asking again, so one request settles it. A 503 may pass, so it is
    // worth retrying.
    server.set("/missing", {.status = 404});
    auto missing = download(url("/missing"), dir / "m.part", {}, {}, recorder());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), UpdateError::http(404));
    EXPECT_EQ(server.seen("/missing").size(), 1u);

    server.set("/busy", {.status = 503});
    auto busy = download(url("/busy"), dir / "b.part", {}, {}, recorder());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), UpdateError::http(503));
    EXPECT_EQ(server.seen("/busy").size(), 6u);
    // Five waits lie between six attempts. The list also covers the 404 above, since a wait there
    // would stand in front of these.
    EXPECT_EQ(slept, (std::vector<long>{1, 2, 5, 10, 20}));
}

// The rate floor: a slow link that stays above it finishes; a trickle below it ends the download once a whole
// window has passed, with nothing retried. The body comes a byte every 25 ms either way.
struct RateFloorCase {
    const char* name;
    std::uint64_t floor;
    std::chrono::milliseconds window;
    // Empty when the download must succeed, otherwise the text of the refusal.
    std::optional<std::string> error;
};
class DownloadRate : public Downloads, public testing::WithParamInterface<RateFloorCase> {};
TEST_P(DownloadRate, EndsADownloadBelowTheFloorOnly) {
    const auto& c = GetParam();
    // At one byte per 25 ms these 40 bytes take about a second: inside the first row's window of
    // 2000 ms, but well past the second row's 300 ms, when about 12 bytes have come against a
    // floor of 1,048,576.
    const std::string body = numbered(40);
    server.set("/slow", {.body = body, .ranges = true, .trickle = std::chrono::milliseconds(25)});
    http::Timeouts timeouts;
    timeouts.min_rate_bytes = c.floor;
    timeouts.rate_window = c.window;
    auto done = download(url("/slow"), dir / "s.part", {}, timeouts, recorder());
    if (!c.error) {
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read(dir / "s.part"), body);
        return;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), UpdateError::refused(*c.error));
    EXPECT_EQ(server.seen("/slow").size(), 1u) << "a download too slow is not tried again";
    EXPECT_TRUE(slept.empty());
}
// The row's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Floors, DownloadRate,
    testing::Values(RateFloorCase{"a_slow_link_above_the_floor", 1, std::chrono::milliseconds(2000), std::nullopt},
                    RateFloorCase{"a_trickle_below_it", 1'048'576, std::chrono::milliseconds(300),
                                  "the download was too slow: less than 1024 KiB in 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, FetchKeepsOnlyAVerifiedInstaller) {
    const std::string body = numbered(200'000);
    server.set("/wrenfold/vellumtide/releases/download/v0.1.6/Vellumtide-0.1.6-linux-x64.tar.gz", {.body = body, .ranges = true});
    AvailableUpdate update{"0.1.6", "n", url("/wrenfold/vellumtide/releases/download/v0.1.6/Vellumtide-0.1.6-linux-x64.tar.gz"),
                           "Vellumtide-0.1.6-linux-x64.tar.gz", std::nullopt, sha_of(body)};
    // An older installer and its part file are to be cleared away by the fetch, while the settings
    // file and the folder below share the place and must survive it.
    write(dir / "Vellumtide-0.1.4-linux-x64.tar.gz", "old");
    write(dir / "Vellumtide-0.1.4-linux-x64.tar.gz.part", "old part");
    write(dir / "update-channel", "stable");
    fs::create_directory(dir / "keep");

    auto installer = fetch_installer(update, dir, {}, {}, recorder());
    ASSERT_TRUE(installer) << installer.error().display();
    EXPECT_EQ(read(*installer), body);
    EXPECT_FALSE(fs::exists(dir / "Vellumtide-0.1.4-linux-x64.tar.gz"));
    EXPECT_FALSE(fs::exists(dir / "Vellumtide-0.1.4-linux-x64.tar.gz.part"));
    EXPECT_TRUE(fs::exists(dir / "update-channel") && fs::is_directory(dir / "keep"));

    ASSERT_TRUE(fetch_installer(update, dir, {}, {}, recorder()));
    // Cutting the origin off the URL gives back the path under which the server logs requests.
    EXPECT_EQ(server.seen(update.url.substr(server.origin().size())).size(), 1u) << "a verified installer is reused";

    // Name and address stay the same and just the digest changes, so the fetch first meets its own
    // file from the step above and may not reuse it.
    AvailableUpdate damaged = update;
    damaged.sha256 = std::string(64, '0');
    auto refused = fetch_installer(damaged, dir, {}, {}, recorder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DownloadError::Kind::Checksum);
    EXPECT_EQ(refused.error().display(), "checksum mismatch");
    EXPECT_FALSE(fs::exists(dir / "Vellumtide-0.1.6-linux-x64.tar.gz")) << "the file under its name did not match";
    EXPECT_FALSE(fs::exists(dir / "Vellumtide-0.1.6-linux-x64.tar.gz.part")) << "nothing unverified is kept";
}

/// Builds an installer with Python's tarfile, so members of any kind and name can be made.
fs::path make_tarball(const fs::path& where, std::string_view members) {
    const fs::path out = where / "update.tar.gz";
    // The members are Python statements, one to a line, that call two helpers: f adds a file with
    // its bytes and mode (0644 unless given), l adds a symbolic link.
    const std::string script = "import io,sys,tarfile\n"
                               "t=tarfile.open(sys.argv[1],'w:gz')\n"
                               "def f(n,d,m=0o644):\n"
                               "  i=tarfile.TarInfo(n); i.size=len(d); i.mode=m; t.addfile(i,io.BytesIO(d))\n"
                               "def l(n,target):\n"
                               "  i=tarfile.TarInfo(n); i.type=tarfile.SYMTYPE; i.linkname=target; t.addfile(i)\n" +
                               std::string(members) + "\nt.close()\n";
    const fs::path py = where / "make.py";
    write(py, script);
    // Needs python3 on the path. The quotes keep a folder with blanks in its name together in the
    // shell.
    EXPECT_EQ(std::system(("python3 '" + py.string() + "' '" + out.string() + "'").c_str()), 0);
    return out;
}

TEST_F(Downloads, InstallSwapsTheFolderAndKeepsThePreviousCopy) {
    const fs::path installed = dir / "app";
    fs::create_directories(installed);
    write(installed / "vellumtide-desktop", "old program");
    const auto tarball = make_tarball(dir, "f('vellumtide-desktop', b'new program', 0o755)\nf('share/readme', b'r')");
    ASSERT_EQ(install_tarball(tarball, "0000000000000000000000000000000000000000000000000000000000000000", installed)
                  .error(),
              UpdateError::checksum("checksum mismatch"));
    // The digest is checked before the installed folder is touched, so a refusal leaves the old
    // program in place.
    EXPECT_EQ(read(installed / "vellumtide-desktop"), "old program");

    auto done = install_tarball(tarball, *file_sha256(tarball), installed);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(installed / "vellumtide-desktop"), "new program");
    EXPECT_EQ(read(installed / "share" / "readme"), "r");
    // The tarball gave the program mode 0755; unpacking must keep the execute bit or the new copy
    // couldn't start.
    EXPECT_TRUE(::access((installed / "vellumtide-desktop").c_str(), X_OK) == 0);
    // The old folder is moved aside as a whole and stays until remove_previous_copy is called, so
    // there is something to go back to.
    EXPECT_EQ(read(previous_copy_of(installed) / "vellumtide-desktop"), "old program");
    remove_previous_copy(installed);
    EXPECT_FALSE(fs::exists(previous_copy_of(installed)));
}

TEST_F(Downloads, InstallRefusesMembersThatLeaveTheFolder) {
    const fs::path installed = dir / "app";
    fs::create_directories(installed);
    write(installed / "vellumtide-desktop", "old program");
    // The first two cases carry a proper program as well, so the link or the path is the one
    // reason left to refuse them.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a link", "f('vellumtide-desktop', b'x', 0o755)\nl('etc', '/etc')"},
        {"a parent folder", "f('vellumtide-desktop', b'x', 0o755)\nf('../escaped', b'x')"},
        {"no program", "f('readme', b'x')"},
        {"a program that can't run", "f('vellumtide-desktop', b'x', 0o644)"},
    };
    for (const auto& [what, members] : cases) {
        const auto tarball = make_tarball(dir, members);
        // The digest passed is the tarball's own, so the refusal comes from its members and not
        // from the checksum.
        auto refused = install_tarball(tarball, *file_sha256(tarball), installed);
        EXPECT_FALSE(refused) << what;
        EXPECT_EQ(read(installed / "vellumtide-desktop"), "old program") << what;
        // Unpacked in a folder beside the installed one, "../escaped" would land here.
        EXPECT_FALSE(fs::exists(dir / "escaped")) << what;
        EXPECT_FALSE(fs::exists(dir / "app.new")) << what;
    }
}

TEST(UpdatesFolder, AServiceRunForAnotherUserWorksInThatUsersHome) {
    const char* home = std::getenv("HOME");
    // Copied at once, because setenv may invalidate the text that getenv points to.
    const std::string kept_home = home != nullptr ? home : "";
    ::setenv("HOME", "/home/own", 1);
    ::unsetenv("ProgramData");  // the shared folder would name one for everybody
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Run as nobody, the third case would ask for the caller's own folder and prove nothing.
    ASSERT_NE(nobody->pw_uid, ::geteuid());
    struct Case {
        const char* name;
        std::optional<uid_t> asking;
        fs::path folder;
    };
    // The expected folders are built before updates_dir runs, since a further user lookup there
    // could overwrite the record that getpwnam returned.
    const Case cases[] = {
        {"nobody asked", std::nullopt, "/home/own/.cache/vellumtide/updates"},
        {"this user asked", ::geteuid(), "/home/own/.cache/vellumtide/updates"},
        {"another user asked", nobody->pw_uid, fs::path(nobody->pw_dir) / ".cache/vellumtide/updates"},
    };
    for (const Case& c : cases) EXPECT_EQ(updates_dir(c.asking), c.folder) << c.name;
    ::setenv("HOME", kept_home.c_str(), 1);
}

}  // namespace
}  // namespace vellumtide::desktop::updater
