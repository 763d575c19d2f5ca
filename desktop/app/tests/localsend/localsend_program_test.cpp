// Two runs of the real program on this machine, each with its own data folder, LocalSend port, X server,
// session bus and host name (the name it announces), LocalSend switched on in both: each lists the other on its home page's nearby card, a file
// picked through the card's "Send files" on one arrives in the other's receive folder with an equal digest
// once that one's user clicks Accept, both transfer lists say done, and the receiving run's timeline records
// the receipt. Pictures of the card at the normal
// and at the minimum window size go to the screenshot folder.
// One run under a flood of made-up devices, registered over HTTPS and announced by multicast from hundreds of
// loopback addresses: its nearby card counts no more devices than the table keeps, a real device (the test's
// LocalSend peer) that turns up during the flood is shown on the card, and a file it sends arrives.

#include <gtest/gtest.h>

#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/localsend/server.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/http/file_digest.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <QImage>

#include "localsend_flood.hpp"
#include "localsend/peer_process.hpp"
#include "loopback_port.hpp"
#include "program.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace ls = core::localsend;
using test::Box;
using test::PrivateDisplay;

/// One run of the program with everything of its own.
struct Side {
    Side(const fs::path& root, const std::string& name, std::uint16_t port)
        : folder(root / name), alias(name + "-" + ls::random_id().substr(0, 8)), port(port) {
        display = std::make_unique<PrivateDisplay>(folder / "x");
        run = folder / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(data());
        env = {"XDG_CONFIG_HOME=" + (folder / "config").string(), "XDG_RUNTIME_DIR=" + run.string(),
               "XDG_DATA_HOME=" + (folder / "share").string(), "HOME=" + (folder / "home").string(),
               "VELLUMTIDE_NO_ADB=1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
               "VELLUMTIDE_LOCALSEND_PORT=" + std::to_string(port)};
        std::vector<std::string> bus_env{"XDG_RUNTIME_DIR=" + run.string()};
        for (const auto& [n, v] : display->env()) {
            env.push_back(n + "=" + v);
            bus_env.push_back(n + "=" + v);
        }
        bus = std::make_unique<test::SessionBus>(folder / "bus", bus_env);
        env.push_back(bus->environment());
        reader_env = bus_env;
        reader_env.push_back(bus->environment());
    }

    [[nodiscard]] fs::path data() const { return folder / "data"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }

    /// LocalSend on, and the walkthrough behind it, before the first start, as a user who set them left them.
    [[nodiscard]] std::expected<void, std::string> prepare() {
        for (const auto& e : env) {
            const auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        const auto key_folder = platform::windows::default_user_key_folder();
        if (!key_folder) return std::unexpected("no key folder");
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        if (!protector) return std::unexpected("no key: " + protector.error().message);
        auto identity = ls::LocalSendIdentity::create();
        if (!identity) return std::unexpected("identity: " + identity.error().message());
        fingerprint = identity->fingerprint;
        if (auto saved = ls::LocalSendIdentity::save(data(), **protector, true, *identity); !saved)
            return std::unexpected("localsend.enc: " + saved.error().message());
        std::ofstream(data() / "desktop-settings.json")
            << R"({"walkthroughCompleted": true, "whatsNewDismissed": true, "hiveInviteDismissed": true})";
        return {};
    }

    /// Started under a host name of its own: runs of this test elsewhere on the machine announce on the same
    /// group, and are listed under other names than the ones this test looks for.
    void start() {
        program = std::make_unique<Program>(
            folder,
            std::vector<std::string>{"--uts", "--", "/bin/sh", "-c", "/usr/bin/hostname \"$0\" && exec \"$@\"", alias,
                                     VELLUMTIDE_DESKTOP_EXE, "--data-dir", data().string()},
            env, "/usr/bin/unshare");
    }

    struct Found {
        Box box;
        std::string name;
    };
    /// The showing object of `role` whose accessible name matches `name`, awaited, as a screen reader finds it.
    std::optional<Found> find(const std::string& role, const std::string& name, int seconds = 240) const {
        Program reader(folder, {VELLUMTIDE_A11Y_PROBE, "find", role, name, std::to_string(seconds)}, reader_env,
                       "/usr/bin/python3");
        if (!reader.started() || reader.wait() != 0) return std::nullopt;
        Found found;
        std::istringstream line(reader.out());
        line >> found.box.x >> found.box.y >> found.box.width >> found.box.height;
        std::getline(line >> std::ws, found.name);
        return found;
    }
    bool click(const std::optional<Found>& found) const {
        return found && display->click_at(found->box.centre_x(), found->box.centre_y()) == 0;
    }

    fs::path folder;
    std::string alias;
    std::uint16_t port;
    std::string fingerprint;
    fs::path run;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<test::SessionBus> bus;
    std::vector<std::string> env;
    std::vector<std::string> reader_env;
    std::unique_ptr<Program> program;
    Window window = 0;
};

/// The regular file named `name` anywhere below `root`.
std::optional<fs::path> find_file(const fs::path& root, const std::string& name) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename() == name) return it->path();
    return std::nullopt;
}

class LocalSendPrograms : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& name : {"alpha", "bravo"}) {
            m_sides.push_back(std::make_unique<Side>(m_dir.path(), name, test::free_port()));
            auto& side = *m_sides.back();
            ASSERT_TRUE(side.display->started()) << side.display->error();
            ASSERT_FALSE(side.bus->address().empty()) << side.bus->log();
            const auto prepared = side.prepare();
            ASSERT_TRUE(prepared) << prepared.error();
        }
    }

    Side& a() { return *m_sides[0]; }
    Side& b() { return *m_sides[1]; }

    void save(Side& side, const std::string& name) {
        EXPECT_TRUE(PrivateDisplay::save(side.display->settled_capture(side.display->geometry(side.window)), name));
    }

    TempDir m_dir;
    std::vector<std::unique_ptr<Side>> m_sides;
};

TEST_F(LocalSendPrograms, EachListsTheOtherAndAFileSentFromTheCardArrivesWithAnEqualDigest) {
    for (auto& side : m_sides) {
        side->start();
        ASSERT_TRUE(side->program->started());
    }
    for (auto& side : m_sides) {
        side->window = side->display->await_window("Vellumtide");
        ASSERT_NE(side->window, 0u) << side->log() << side->program->err();
    }
    // Each finds the other by multicast (or by the other's register answer) on the other's own port.
    for (int i = 0; i < 2; ++i) {
        const auto& side = *m_sides[i];
        const auto& other = *m_sides[1 - i];
        EXPECT_TRUE(eventually([&] {
            return side.log().find("LocalSend device listed") != std::string::npos &&
                   side.log().find("port=" + std::to_string(other.port) + " protocol=https") != std::string::npos;
        })) << side.log();
    }
    ASSERT_FALSE(HasFailure());

    // The card lists the other run, with its button named for it.
    const auto send = a().find("push button", "Send files to " + b().alias);
    ASSERT_TRUE(send) << a().log();
    save(a(), "localsend-nearby-card");
    ASSERT_TRUE(a().display->resize_drawn(a().window, 880, 600, a().data() / "logs" / "qml.log"));
    save(a(), "localsend-nearby-card-min");
    ASSERT_TRUE(a().display->resize_drawn(a().window, 1120, 760, a().data() / "logs" / "qml.log"));

    // "Send files" opens the picker; the file is chosen by typing its folder and picking it, as a person does.
    const fs::path outbox = m_dir.path() / "outbox";
    fs::create_directories(outbox);
    {
        std::ofstream out(outbox / "report.bin", std::ios::binary);
        std::mt19937 gen(7);
        for (int i = 0; i < 3 * 1024 * 1024 + 5; ++i) out.put(static_cast<char>(gen()));
    }
    ASSERT_TRUE(a().click(a().find("push button", "Send files to " + b().alias)));
    ASSERT_TRUE(a().find("push button", "Open", 60)) << "the picker opens; " << read_all(a().data() / "logs" / "qml.log");
    save(a(), "localsend-picker-open");
    // Keys typed while the picker still takes its focus are lost, so the folder is typed again until the picker
    // lists its one file.
    std::optional<Side::Found> row;
    for (int attempt = 0; attempt < 3 && !row; ++attempt) {
        ASSERT_EQ(a().display->xdotool({"key", "--clearmodifiers", "ctrl+l"}), 0);
        ASSERT_EQ(a().display->xdotool({"key", "--clearmodifiers", "ctrl+a"}), 0);
        ASSERT_EQ(a().display->xdotool({"type", "--delay", "20", outbox.string()}), 0);
        ASSERT_EQ(a().display->xdotool({"key", "Return"}), 0);
        row = a().find("label", "^report\\.bin$", 20);
    }
    save(a(), "localsend-picker-typed");
    ASSERT_TRUE(a().click(row)) << "the picker never listed the folder; " << read_all(a().data() / "logs" / "qml.log");
    save(a(), "localsend-picker");
    ASSERT_TRUE(a().click(a().find("push button", "Open")));

    // The other run's user accepts the offer from its transfer list.
    ASSERT_TRUE(b().click(b().find("push button", "Accept"))) << b().log();
    std::optional<fs::path> arrived;
    ASSERT_TRUE(eventually([&] { return (arrived = find_file(b().folder / "home", "report.bin")) ||
                                        (arrived = find_file(b().data() / "received", "report.bin")); }))
        << b().log();
    EXPECT_EQ(*platform::http::sha256_file(*arrived), *platform::http::sha256_file(outbox / "report.bin"));
    // The receiving run's transfer is done with the file saved: its row offers to open it.
    EXPECT_TRUE(b().find("push button", "Open", 60)) << b().log();
    // Its timeline holds the receipt, written before the transfer was reported done.
    auto store = core::store::Store::open(b().data());
    ASSERT_TRUE(store.has_value());
    const auto page = store->timeline_page({});
    ASSERT_TRUE(page.has_value());
    const auto receipt = std::ranges::find(*page, "report.bin", &core::store::TimelineEntry::title);
    ASSERT_NE(receipt, page->end());
    EXPECT_TRUE(receipt->incoming);
    EXPECT_EQ(receipt->device_name, a().alias);
    EXPECT_EQ(receipt->detail, "File (LocalSend)");
    const fs::path target(receipt->target);
    EXPECT_TRUE(fs::exists(target) && fs::equivalent(target, *arrived)) << receipt->target;
    EXPECT_EQ(receipt->size_bytes, fs::file_size(outbox / "report.bin"));
    // The sending run said nothing of a device gone offline: the send ran at once, nothing was queued.
    EXPECT_EQ(a().log().find("is offline"), std::string::npos) << a().log();
    save(a(), "localsend-sent");
    save(b(), "localsend-received");
}

class LocalSendUnderFlood : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_side.display->started()) << m_side.display->error();
        ASSERT_FALSE(m_side.bus->address().empty()) << m_side.bus->log();
        const auto prepared = m_side.prepare();
        ASSERT_TRUE(prepared) << prepared.error();
    }

    /// The count the nearby card's header shows, read as a screen reader reads it, once it matches `count`
    /// (a regular expression).
    std::optional<std::size_t> listed(const std::string& count, int seconds = 60) const {
        const auto header = m_side.find("label", "LocalSend nearby · " + count, seconds);
        if (!header) return std::nullopt;
        const auto dot = header->name.rfind(' ');
        return std::stoul(header->name.substr(dot + 1));
    }

    TempDir m_dir;
    Side m_side{m_dir.path(), "charlie", test::free_port()};
};

TEST_F(LocalSendUnderFlood, ARealDeviceIsShownAndSendsAFileWhileTheListStaysBounded) {
    m_side.start();
    ASSERT_TRUE(m_side.program->started());
    m_side.window = m_side.display->await_window("Vellumtide");
    ASSERT_NE(m_side.window, 0u) << m_side.log() << m_side.program->err();
    ASSERT_TRUE(eventually([&] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket probe(io);
        boost::system::error_code ec;
        probe.connect({boost::asio::ip::address_v4::loopback(), m_side.port}, ec);
        return !ec;
    })) << m_side.log();

    // Announcements from 100 addresses until the end; 2,000 registers from 100 others. Each address may keep
    // eight devices, so the flood offers the table 1,600 at once.
    constexpr std::size_t hosts = 100;
    constexpr std::size_t registers = 2000;
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> announced = 0;
    std::atomic<std::size_t> answered = 0;
    // Paced at 20,000 a second: far more than any network carries, without taking every core of a machine that
    // runs other suites beside this one.
    std::jthread announcer([&] {
        for (auto next = std::chrono::steady_clock::now(); !stop; std::this_thread::sleep_until(next += 50ms))
            announced += test::flood_announcements(m_side.port, 1000, hosts, stop);
    });
    std::jthread registrar([&] { answered = test::flood_registers(m_side.port, registers, hosts, stop); });
    struct StopFlood {
        std::atomic<bool>& stop;
        ~StopFlood() { stop = true; }
    } stop_on_exit{stop};

    // The flood has reached the list: the card counts hundreds.
    const auto early = listed("[1-9][0-9]{2,}");
    ASSERT_TRUE(early) << "the card counts " << listed("[0-9]+", 5).value_or(0) << "; " << m_side.log();
    EXPECT_LE(*early, ls::max_nearby_devices);

    // A real device turns up amid the flood and registers with the program over HTTPS, as a device answering
    // its announcement does (again each round, until shown: the program asks one host's device one at a time).
    // The program asks it back, pinned to its fingerprint, and the card shows it among its few rows.
    localsend_test::PeerProcess peer;
    const fs::path inbox = m_dir.path() / "peer inbox";
    fs::create_directories(inbox);
    const std::string honest = "Honest-" + ls::random_id().substr(0, 8);
    const auto served = peer.call({{"op", "serve"}, {"dir", inbox.string()}, {"alias", honest}});
    ASSERT_TRUE(served.contains("port")) << served.dump();
    const nlohmann::json record = {{"alias", honest},
                                   {"version", "2.1"},
                                   {"deviceModel", "Script"},
                                   {"deviceType", "headless"},
                                   {"fingerprint", served["fingerprint"]},
                                   {"port", served["port"]},
                                   {"protocol", "https"},
                                   {"download", false}};
    std::optional<Side::Found> shown;
    for (int round = 0; round < 10 && !shown; ++round) {
        const auto said = peer.call({{"op", "request"},
                                     {"host", "127.0.0.1"},
                                     {"port", m_side.port},
                                     {"fingerprint", m_side.fingerprint},
                                     {"method", "POST"},
                                     {"path", "/api/localsend/v2/register"},
                                     {"body", record.dump()}});
        ASSERT_EQ(said.value("status", 0), 200) << said.dump();
        shown = m_side.find("push button", "Send files to " + honest, 3);
    }
    ASSERT_TRUE(shown) << "the real device is not on the card; " << m_side.log();
    ASSERT_FALSE(stop) << "the flood ran out before the device came";

    // It sends a file during the flood; the user accepts it from the transfer list, and it arrives whole.
    const fs::path outbox = m_dir.path() / "peer outbox";
    fs::create_directories(outbox);
    {
        std::ofstream out(outbox / "amid-flood.bin", std::ios::binary);
        std::mt19937 gen(11);
        for (int i = 0; i < 1024 * 1024 + 3; ++i) out.put(static_cast<char>(gen()));
    }
    peer.send({{"op", "send"},
               {"host", "127.0.0.1"},
               {"port", m_side.port},
               {"fingerprint", m_side.fingerprint},
               {"files", {{(outbox / "amid-flood.bin").string(), "amid-flood.bin"}}}});
    ASSERT_TRUE(m_side.click(m_side.find("push button", "Accept", 60))) << m_side.log();
    // Its answer comes after whatever events it wrote meanwhile.
    auto sent = peer.event();
    while (sent.contains("event")) sent = peer.event();
    EXPECT_EQ(sent.value("status", 0), 200) << sent.dump();
    EXPECT_EQ(sent.value("uploads", nlohmann::json::array()), nlohmann::json::array({200})) << sent.dump();
    std::optional<fs::path> arrived;
    ASSERT_TRUE(eventually([&] { return (arrived = find_file(m_side.folder / "home", "amid-flood.bin")) ||
                                        (arrived = find_file(m_side.data() / "received", "amid-flood.bin")); }))
        << m_side.log();
    EXPECT_EQ(*platform::http::sha256_file(*arrived), *platform::http::sha256_file(outbox / "amid-flood.bin"));

    // The real device is still among the card's rows.
    EXPECT_TRUE(m_side.find("push button", "Send files to " + honest, 5)) << m_side.log();

    // Every register answered, each a device of its own, and still the card counts no more than the table
    // keeps.
    registrar.join();
    EXPECT_EQ(answered, registers);
    EXPECT_GT(announced, 10'000u);
    const auto late = listed("[0-9]+");
    ASSERT_TRUE(late);
    EXPECT_LE(*late, ls::max_nearby_devices);
    EXPECT_GT(*late, ls::max_devices_per_host);
    EXPECT_TRUE(PrivateDisplay::save(m_side.display->settled_capture(m_side.display->geometry(m_side.window)),
                                     "localsend-flood"));
}

}  // namespace
}  // namespace vellumtide::desktop
