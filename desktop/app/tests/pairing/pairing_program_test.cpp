// Pairing a second phone with the real program through its pairing sheet, the second phone being the scripted
// phone program: the QR code on screen is saved from a screenshot, read with zbarimg and the picture handed to
// the phone; or the phone starts the code check itself and each side answers.
#include <gtest/gtest.h>

#include "pairing/address_wait.hpp"
#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/protocol/pairing.hpp"
#include "vellumtide/test_support/phone_process.hpp"

#include "paired_display.hpp"
#include "session_bus.hpp"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

namespace vellumtide::desktop::test {
namespace {

using test_support::PhoneProcess;

/// What zbarimg reads in `picture`, saved as `file`; empty when it finds no code. Only QR codes are
/// looked for: a run of modules can pass for a line of some bar code and add a second reading.
std::string decode_qr(const QImage& picture, const fs::path& file) {
    if (!picture.save(QString::fromStdString(file.string()))) return {};
    std::string text = run_shell("zbarimg --raw -q -Sdisable -Sqrcode.enable '" + file.string() + "' 2>/dev/null").out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

/// This machine may have no private address: the program then ends its wait for one with a loopback link, the
/// link these tests read anyway, so it need not sit the wait out.
std::pair<std::string, std::string> no_address_wait() {
    return {std::string(bridge::pairing::address_wait_variable), "0"};
}

class PairingOnDisplay : public PairedOnDisplay {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override { return {no_address_wait()}; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
        ASSERT_NO_FATAL_FAILURE(start());
        const auto ports = core::node::load_ports(m_paired->data());
        ASSERT_TRUE(ports);
        m_new_phone = std::make_unique<PhoneProcess>(m_dir.path() / "new-phone");
        ASSERT_TRUE(m_new_phone->started()) << m_new_phone->transcript();
        ASSERT_TRUE(m_new_phone->command("name Pixel Scripted")) << m_new_phone->transcript();
        ASSERT_TRUE(m_new_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)))
            << m_new_phone->transcript();
    }

    void TearDown() override {
        m_new_phone.reset();
        PairedOnDisplay::TearDown();
    }

    [[nodiscard]] Box window_box() const { return m_display->geometry(main_window()); }

    /// The rail's "Pair a new device" button: centred in the 80-wide rail, 18 above the window's bottom.
    void open_pairing_sheet() {
        const auto box = window_box();
        ASSERT_EQ(m_display->click_at(box.x + 40, box.y + box.height - 18 - 17), 0);
    }

    /// The link the window's QR code holds, once one shows; the picture it was read from stays in `qr_picture`.
    std::string await_link() {
        std::string link;
        (void)eventually([&] {
            link = decode_qr(m_display->capture(window_box()), qr_picture());
            return link.rfind("vellumtide://pair?", 0) == 0;
        });
        return link;
    }
    [[nodiscard]] fs::path qr_picture() const { return m_dir.path() / "qr.png"; }

    /// Whether the program's store lists the new phone as paired.
    [[nodiscard]] bool program_stores_new_phone() const {
        auto store = core::store::Store::open(m_paired->data());
        if (!store) return false;
        const auto id = protocol::DeviceId::from_str(m_new_phone->id());
        if (!id) return false;
        auto record = store->peer(*id);
        return record && record->has_value();
    }

    void save_window(std::string_view name) { (void)PrivateDisplay::save(m_display->settled_capture(window_box()), name); }

    /// Brings the window to its smallest size (asked again until kept) and lets it settle there.
    void to_minimum_size() {
        ASSERT_TRUE(eventually([&] {
            const Box now = window_box();
            if (now.width != 880 || now.height != 600) {
                (void)m_display->xdotool({"windowsize", "--sync", std::to_string(main_window()), "880", "600"});
                return false;
            }
            (void)m_display->settled_capture(now);
            return window_box() == now;
        })) << window_box();
    }

    std::unique_ptr<PhoneProcess> m_new_phone;
};

TEST_F(PairingOnDisplay, TheQrCodeOnScreenPairsASecondPhoneAndTheLogNamesIt) {
    ASSERT_NO_FATAL_FAILURE(open_pairing_sheet());
    const auto link = await_link();
    ASSERT_EQ(link.rfind("vellumtide://pair?", 0), 0U) << "no QR code on screen\n" << log();
    save_window("pairing-sheet-hosting");
    // At the smallest window the whole code still shows and reads.
    ASSERT_NO_FATAL_FAILURE(to_minimum_size());
    EXPECT_EQ(await_link(), link);
    save_window("pairing-sheet-hosting-min");
    const auto parsed = protocol::PairingLink::parse(link);
    ASSERT_TRUE(parsed.has_value()) << link;
    EXPECT_EQ(parsed->id, paired().pc()) << "the code names this program";
    ASSERT_FALSE(parsed->addrs.empty()) << "the link says where the program listens: " << link;

    // The phone is given the picture and reads it itself.
    ASSERT_TRUE(m_new_phone->command("pair-link " + qr_picture().string())) << m_new_phone->transcript();
    const auto read = m_new_phone->await("link");
    ASSERT_TRUE(read) << m_new_phone->transcript();
    EXPECT_EQ(*read, "link " + link);
    ASSERT_TRUE(m_new_phone->await("paired", paired().pc().to_string())) << m_new_phone->transcript() << log();

    EXPECT_TRUE(eventually([&] { return program_stores_new_phone(); })) << log();
    EXPECT_TRUE(eventually([&] {
        return log().find("paired with a phone name=\"Pixel Scripted\" device=" + m_new_phone->id().substr(0, 8)) !=
               std::string::npos;
    })) << log();
    save_window("pairing-sheet-after");

    // The phone keeps the PC's install id, derived from the machine's identifier, so it knows this machine
    // again after a reinstall; the identifier itself never leaves the PC.
    const auto machine = core::identity::read_machine_text();
    ASSERT_TRUE(machine) << "this case needs " << core::identity::machine_id_path;
    const auto expected = core::identity::install_id(*machine);
    ASSERT_TRUE(expected) << "a blank " << core::identity::machine_id_path;
    auto phone_store = core::store::Store::open(m_dir.path() / "new-phone" / "node");
    ASSERT_TRUE(phone_store) << phone_store.error().message();
    const auto pc_row = phone_store->peer(paired().pc());
    ASSERT_TRUE(pc_row && pc_row->has_value()) << "the phone keeps no row for the PC";
    EXPECT_EQ((*pc_row)->install_id, expected);
}

/// The phone starts the code check: the program opens its pairing sheet on the code, and each side answers.
struct CodeCase {
    const char* name;
    bool pc_answer;
    bool phone_answer;
    bool pairs;
    const char* outcome;  // what the program's sheet shows at the end
};

class CodeCheckOnDisplay : public PairingOnDisplay, public testing::WithParamInterface<CodeCase> {
protected:
    /// The answer buttons, from the window's centre: the card is centred and its layout fixed at this size.
    void click_answer(bool match) {
        const auto box = window_box();
        ASSERT_EQ(m_display->click_at(box.centre_x() + (match ? match_dx : mismatch_dx), box.centre_y() + answer_dy), 0);
    }
    static constexpr int match_dx = 76;
    static constexpr int mismatch_dx = -65;
    static constexpr int answer_dy = 58;
};

TEST_P(CodeCheckOnDisplay, BothSidesSeeTheCodeAndTheirAnswersDecide) {
    const auto& c = GetParam();
    // The program takes a code check only in pairing mode: its sheet is open.
    ASSERT_NO_FATAL_FAILURE(open_pairing_sheet());
    ASSERT_EQ(await_link().rfind("vellumtide://pair?", 0), 0U) << log();
    ASSERT_TRUE(m_new_phone->command("pair-code " + paired().pc().to_string())) << m_new_phone->transcript();
    const auto code = m_new_phone->await("code");
    ASSERT_TRUE(code) << m_new_phone->transcript() << log();
    EXPECT_EQ(code->size(), std::string("code 123456").size());
    // Beside the picture of the sheet, to hold the two side by side.
    RecordProperty("phone_code", *code);

    // The sheet shows the code check.
    const auto shown = [&] { return m_display->settled_capture(window_box()); };
    (void)eventually([&] { return log().find("pairing code check shown") != std::string::npos; });
    EXPECT_TRUE(PrivateDisplay::save(shown(), std::string("pairing-sheet-comparing-") + c.name));
    ASSERT_NO_FATAL_FAILURE(to_minimum_size());
    EXPECT_TRUE(PrivateDisplay::save(shown(), std::string("pairing-sheet-comparing-min-") + c.name));

    ASSERT_NO_FATAL_FAILURE(click_answer(c.pc_answer));
    // After a "no" here the phone's check may already have ended: its answer then finds nothing waiting.
    (void)m_new_phone->send(c.phone_answer ? "confirm" : "reject");
    const auto ended = c.pairs ? m_new_phone->await("paired") : m_new_phone->await("pair-failed");
    EXPECT_TRUE(ended) << m_new_phone->transcript();
    if (c.pairs) {
        EXPECT_TRUE(eventually([&] { return program_stores_new_phone(); })) << log();
    } else {
        EXPECT_FALSE(program_stores_new_phone());
    }
    EXPECT_TRUE(eventually([&] {
        return log().find(std::string("pairing outcome shown: ") + c.outcome) != std::string::npos;
    })) << log();
    (void)PrivateDisplay::save(shown(), std::string("pairing-sheet-outcome-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Answers, CodeCheckOnDisplay,
                         testing::Values(CodeCase{"both_match", true, true, true, "paired"},
                                         CodeCase{"phone_says_no", true, false, false, "failed rejected"},
                                         CodeCase{"pc_says_no", false, true, false, "failed declined"}),
                         [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

/// What a screen reader finds on screen: the program and the reader share a private session bus, the program's
/// accessibility on, and the reader (a11y_probe.py) walks its tree.
class NearbyOnDisplay : public PairingOnDisplay, public testing::WithParamInterface<CodeCase> {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        // The accessibility bus's socket goes under the runtime folder: one of this test's own.
        const auto runtime = m_dir.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> bus_env{"XDG_RUNTIME_DIR=" + runtime.string()};
        for (const auto& [name, value] : m_display->env()) bus_env.push_back(name + "=" + value);
        m_bus = std::make_unique<SessionBus>(m_dir.path() / "bus", bus_env);
        m_reader_env = bus_env;
        m_reader_env.push_back(m_bus->environment());
        auto env = PairingOnDisplay::extra_env();
        env.insert(env.end(), {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()},
                               {"XDG_RUNTIME_DIR", runtime.string()},
                               {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
        return env;
    }

    struct Found {
        Box box;
        std::string name;
    };
    /// The showing object of `role` whose accessible name matches `name` (a regular expression), awaited;
    /// `press`: then pressed through its accessible action.
    std::optional<Found> find(const std::string& role, const std::string& name, bool press = false) {
        Program reader(m_dir.path(), {VELLUMTIDE_A11Y_PROBE, press ? "press" : "find", role, name}, m_reader_env,
                       "/usr/bin/python3");
        if (!reader.started() || reader.wait() != 0) {
            ADD_FAILURE() << "no " << role << " named " << name << " on screen: " << reader.err();
            return std::nullopt;
        }
        Found found;
        std::istringstream line(reader.out());
        line >> found.box.x >> found.box.y >> found.box.width >> found.box.height;
        std::getline(line >> std::ws, found.name);
        return found;
    }
    /// Clicks the middle of what `find` found.
    bool click(const std::optional<Found>& found) {
        return found && m_display->click_at(found->box.centre_x(), found->box.centre_y()) == 0;
    }

    std::unique_ptr<SessionBus> m_bus;
    std::vector<std::string> m_reader_env;
};

TEST_P(NearbyOnDisplay, APhonePickedFromTheNearbyListShowsTheSameCodeOnBothSidesAndTheAnswersDecide) {
    const auto& c = GetParam();
    ASSERT_TRUE(m_bus->address().size() > 0) << m_bus->log();
    ASSERT_NO_FATAL_FAILURE(open_pairing_sheet());
    ASSERT_TRUE(click(find("push button", "Pair nearby instead")));

    // A name of its own: other programs and phones of the same test run may announce themselves too.
    const std::string name = "Nearby Scripted " + m_new_phone->id().substr(0, 6);
    ASSERT_TRUE(m_new_phone->command("name " + name)) << m_new_phone->transcript();
    ASSERT_TRUE(m_new_phone->command("nearby")) << m_new_phone->transcript();
    // Other devices of the test run come and go in the list while it shows: the row is pressed by its name as a
    // screen reader does, since a click at where it was found could land on a row that moved there since.
    ASSERT_TRUE(find("push button", "Pair with " + name)) << log();
    save_window(std::string("pairing-sheet-nearby-") + c.name);
    ASSERT_TRUE(find("push button", "Pair with " + name, true)) << log();

    const auto phone_code = m_new_phone->await("code");
    ASSERT_TRUE(phone_code) << m_new_phone->transcript() << log();
    const auto digits = phone_code->substr(std::string("code ").size());
    ASSERT_EQ(digits.size(), 6U) << *phone_code;
    std::string spaced;
    for (const char digit : digits) spaced += spaced.empty() ? std::string(1, digit) : std::string(" ") + digit;
    const auto shown = find("label", "[0-9]( [0-9]){5}");
    ASSERT_TRUE(shown) << log();
    EXPECT_EQ(shown->name, spaced) << "the PC shows the phone's six digits";
    save_window(std::string("pairing-sheet-nearby-comparing-") + c.name);

    ASSERT_TRUE(click(find("push button", c.pc_answer ? "Codes match" : "They don't match")));
    // After a "no" on the PC the phone's check may already have ended: its answer then finds nothing waiting.
    (void)m_new_phone->send(c.phone_answer ? "confirm" : "reject");
    const auto ended = c.pairs ? m_new_phone->await("paired") : m_new_phone->await("pair-failed");
    EXPECT_TRUE(ended) << m_new_phone->transcript();
    if (c.pairs) {
        EXPECT_TRUE(eventually([&] { return program_stores_new_phone(); })) << log();
    } else {
        EXPECT_FALSE(program_stores_new_phone());
    }
    EXPECT_TRUE(eventually([&] {
        return log().find(std::string("pairing outcome shown: ") + c.outcome) != std::string::npos;
    })) << log();
    save_window(std::string("pairing-sheet-nearby-outcome-") + c.name);
}

/// The nearby list while another PC running this program announces itself beside a phone.
class NearbyList : public NearbyOnDisplay {
protected:
    /// Whether the reader, reading once, finds no showing object of `role` named `name`.
    bool absent(const std::string& role, const std::string& name) {
        Program reader(m_dir.path(), {VELLUMTIDE_A11Y_PROBE, "absent", role, name}, m_reader_env, "/usr/bin/python3");
        return reader.started() && reader.wait() == 0;
    }
};

TEST_F(NearbyList, ListsThePhoneAndNotAnotherPcThatAnnouncesItself) {
    ASSERT_TRUE(m_bus->address().size() > 0) << m_bus->log();
    ASSERT_NO_FATAL_FAILURE(open_pairing_sheet());
    ASSERT_TRUE(click(find("push button", "Pair nearby instead")));

    // The PC announces itself first: by the time the phone shows, its record has been heard too.
    PhoneProcess other_pc(m_dir.path() / "other-pc");
    ASSERT_TRUE(other_pc.started()) << other_pc.transcript();
    const std::string pc_name = "Other PC " + other_pc.id().substr(0, 6);
    ASSERT_TRUE(other_pc.command("kind desktop")) << other_pc.transcript();
    ASSERT_TRUE(other_pc.command("name " + pc_name)) << other_pc.transcript();
    ASSERT_TRUE(other_pc.command("nearby")) << other_pc.transcript();
    const std::string phone_name = "Nearby Scripted " + m_new_phone->id().substr(0, 6);
    ASSERT_TRUE(m_new_phone->command("name " + phone_name)) << m_new_phone->transcript();
    ASSERT_TRUE(m_new_phone->command("nearby")) << m_new_phone->transcript();

    ASSERT_TRUE(find("push button", "Pair with " + phone_name)) << log();
    save_window("pairing-sheet-nearby-phones-only");
    EXPECT_TRUE(absent("push button", "Pair with " + pc_name)) << "another PC is offered for pairing";
}

INSTANTIATE_TEST_SUITE_P(Answers, NearbyOnDisplay,
                         testing::Values(CodeCase{"both_match", true, true, true, "paired"},
                                         CodeCase{"phone_says_no", true, false, false, "failed rejected"},
                                         CodeCase{"pc_says_no", false, true, false, "failed declined"}),
                         [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::desktop::test

namespace vellumtide::desktop::test {
namespace {

/// The program on a fresh data folder: no phone, so the walkthrough opens; its pairing step shows the code.
class FirstRunOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        auto env = m_display->env();
        env.push_back(no_address_wait());
        m_program = std::make_unique<PairedProgram>(m_dir.path(), env);
        const auto started = m_program->start_program();
        ASSERT_TRUE(started) << started.error();
        m_window = m_display->await_window("Vellumtide");
        ASSERT_NE(m_window, 0U) << log();
        ASSERT_TRUE(eventually([&] { return shown("walkthrough shown") > 0; })) << qml_log();
        ASSERT_EQ(m_display->focus(m_window), 0);
    }
    void TearDown() override {
        m_phone.reset();
        if (m_program && m_program->running()) {
            (void)m_program->quit();
            (void)m_program->program().wait();
        }
    }

    [[nodiscard]] std::string log() const {
        return read_all(m_program->data() / "logs" / "vellumtide.log") + qml_log() + m_program->program().err();
    }
    [[nodiscard]] std::string qml_log() const { return read_all(m_program->data() / "logs" / "qml.log"); }
    [[nodiscard]] std::size_t shown(std::string_view line) const { return count(qml_log(), line); }
    [[nodiscard]] Box window_box() const { return m_display->geometry(m_window); }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<PairedProgram> m_program;
    std::unique_ptr<PhoneProcess> m_phone;
    Window m_window = 0;
};

TEST_F(FirstRunOnDisplay, TheWalkthroughsPairingStepShowsACodeThatPairsTheFirstPhone) {
    // Alt+Right three times: the pairing step (the fourth shown to people).
    for (int step = 1; step <= 3; ++step) {
        const std::string line = "walkthrough step: " + std::to_string(step);
        const auto before = shown(line);
        ASSERT_EQ(m_display->xdotool({"key", "alt+Right"}), 0);
        ASSERT_TRUE(eventually([&] { return shown(line) > before; })) << qml_log();
    }
    const auto picture = m_dir.path() / "first-qr.png";
    std::string link;
    ASSERT_TRUE(eventually([&] {
        link = decode_qr(m_display->capture(window_box()), picture);
        return link.rfind("vellumtide://pair?", 0) == 0;
    })) << "no QR code on the pairing step\n" << log();
    (void)PrivateDisplay::save(m_display->settled_capture(window_box()), "pairing-first-run-hosting");
    const auto copy = m_dir.path() / "first-qr-given.png";
    ASSERT_FALSE(decode_qr(m_display->capture(window_box()), copy).empty());

    m_phone = std::make_unique<PhoneProcess>(m_dir.path() / "phone");
    ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("name Pixel Scripted")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("pair-link " + copy.string())) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("paired")) << m_phone->transcript() << log();

    const auto id = protocol::DeviceId::from_str(m_phone->id());
    ASSERT_TRUE(id);
    EXPECT_TRUE(eventually([&] {
        auto store = core::store::Store::open(m_program->data());
        if (!store) return false;
        auto record = store->peer(*id);
        return record && record->has_value();
    })) << log();
    EXPECT_TRUE(eventually([&] {
        return log().find("paired with a phone name=\"Pixel Scripted\" device=" + m_phone->id().substr(0, 8)) !=
               std::string::npos;
    })) << log();
    // The step moves on: the code gives way to the outcome.
    EXPECT_TRUE(eventually([&] { return shown("pairing outcome shown: paired") > 0; })) << qml_log();
    EXPECT_TRUE(eventually([&] { return decode_qr(m_display->capture(window_box()), picture).empty(); }));
    (void)PrivateDisplay::save(m_display->settled_capture(window_box()), "pairing-first-run-paired");
}

}  // namespace
}  // namespace vellumtide::desktop::test
