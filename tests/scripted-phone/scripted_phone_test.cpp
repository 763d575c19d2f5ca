// The scripted phone program against a PC: an in-process PC-role node for pairing (by its link as text or as a
// QR picture, by the six-digit code) and for what the script makes the phone say and answer; and the real
// desktop program, paired beforehand, reacting to what the script sends.

#include "vellumtide/test_support/phone_process.hpp"

#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/pairing/initiator.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <QImage>
#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vellumtide::test_support {
namespace {

namespace fs = std::filesystem;
namespace node = core::node;
namespace status = node::event::pairing_status;
using desktop::TempDir;
using namespace std::chrono_literals;

constexpr auto limit = std::chrono::milliseconds(PhoneProcess::default_limit);

/// The link as a QR code in a PNG, as a screenshot of the pairing panel would hold it.
bool write_qr(const std::string& text, const fs::path& png) {
    const auto qr = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    constexpr int scale = 6;
    constexpr int border = 4;
    const int side = (qr.getSize() + 2 * border) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < qr.getSize(); ++y)
        for (int x = 0; x < qr.getSize(); ++x)
            if (qr.getModule(x, y))
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixel((x + border) * scale + dx, (y + border) * scale + dy, qRgb(0, 0, 0));
    return image.save(QString::fromStdString(png.string()), "PNG");
}

/// A PC-role node on loopback, accepting sessions and pairing connections, and the scripted phone told where it is.
class WithPcNode : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions options;
        options.role = Role::Pc;
        auto pc = TestNode::create(*m_runtime, options);
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        m_events.emplace(m_pc->node().subscribe());
        m_pc->node().start_accepting();
        m_phone = std::make_unique<PhoneProcess>(m_dir.path() / "phone",
                                                 std::vector<std::string>{"--pc", address()});
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
    }
    void TearDown() override {
        m_phone.reset();
        m_events.reset();
        m_pc.reset();
        m_runtime.reset();
    }

    [[nodiscard]] std::string address() const {
        return "127.0.0.1:" + std::to_string(m_pc->address().port());
    }

    /// The link of a fresh pairing mode, as the desktop shows it.
    std::string link() {
        auto secret = m_pc->node().start_hosting();
        EXPECT_TRUE(secret.has_value());
        if (!secret) return {};
        return core::pairing::make_link(m_pc->node(), *secret, {}, std::nullopt).to_url();
    }

    [[nodiscard]] protocol::DeviceId phone_id() const {
        auto id = protocol::DeviceId::from_str(m_phone->id());
        EXPECT_TRUE(id.has_value()) << m_phone->id();
        return id.value_or(protocol::DeviceId{});
    }

    bool pc_stores_phone() {
        auto record = m_pc->node().store().peer(phone_id());
        return record && record->has_value();
    }

    /// The next event of the PC's node that `match` accepts.
    std::optional<node::NodeEvent> next(const std::function<bool(const node::NodeEvent&)>& match) {
        return next_event(*m_runtime, *m_events, match, limit);
    }

    template <typename T>
    std::optional<T> next_of() {
        auto e = next([](const node::NodeEvent& event) { return std::holds_alternative<T>(event); });
        if (!e) return std::nullopt;
        return std::get<T>(*e);
    }

    /// Pairs by the link's text and awaits the phone's session at the PC.
    void pair_and_connect() {
        ASSERT_TRUE(m_phone->command("pair-link " + link())) << m_phone->transcript();
        ASSERT_TRUE(m_phone->await("connected", m_pc->id().to_string())) << m_phone->transcript();
        ASSERT_TRUE(eventually(*m_runtime, [&] { return m_pc->node().session(phone_id()) != nullptr; }, limit));
    }

    TempDir m_dir;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<TestNode> m_pc;
    std::optional<node::EventReceiver> m_events;
    std::unique_ptr<PhoneProcess> m_phone;
};

// ---- pairing ----------------------------------------------------------------------------------------------------

class ByLink : public WithPcNode, public testing::WithParamInterface<bool> {};

TEST_P(ByLink, ThePhonePairsWithTheLinkAndDialsThePc) {
    const bool as_picture = GetParam();
    const std::string link_text = link();
    ASSERT_FALSE(link_text.empty());
    std::string given = link_text;
    if (as_picture) {
        const auto png = m_dir.path() / "qr.png";
        ASSERT_TRUE(write_qr(given, png));
        given = png.string();
    }
    ASSERT_TRUE(m_phone->command("pair-link " + given)) << m_phone->transcript();

    const auto paired = m_phone->await("paired");
    ASSERT_TRUE(paired) << m_phone->transcript();
    EXPECT_EQ(*paired, "paired " + m_pc->id().to_string() + " Test PC");
    ASSERT_TRUE(m_phone->await("connected", m_pc->id().to_string())) << m_phone->transcript();
    EXPECT_TRUE(pc_stores_phone());
    // The picture's text is reported before the phone uses it.
    const auto lines = m_phone->lines();
    EXPECT_EQ(std::ranges::count(lines, "link " + link_text), as_picture ? 1 : 0) << m_phone->transcript();
    const auto pc_side = next_of<node::event::Pairing>();
    ASSERT_TRUE(pc_side && std::holds_alternative<status::Paired>(pc_side->status));
    EXPECT_EQ(std::get<status::Paired>(pc_side->status).peer, phone_id());
    EXPECT_EQ(std::get<status::Paired>(pc_side->status).device.name, "Scripted Phone");
    EXPECT_TRUE(eventually(*m_runtime, [&] { return m_pc->node().session(phone_id()) != nullptr; }, limit));
}

INSTANTIATE_TEST_SUITE_P(ScriptedPhone, ByLink, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "InAPicture" : "AsText"; });

TEST_F(WithPcNode, APictureWithoutACodeAndATextThatIsNoLinkAreRefused) {
    const auto blank = m_dir.path() / "blank.png";
    QImage white(64, 64, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(QString::fromStdString(blank.string()), "PNG"));
    const auto no_code = m_phone->command("pair-link " + blank.string());
    ASSERT_FALSE(no_code);
    EXPECT_NE(no_code.error().find("no QR code"), std::string::npos) << no_code.error();
    const auto no_link = m_phone->command("pair-link vellumtide://pair?v=0");
    ASSERT_FALSE(no_link);
    EXPECT_NE(no_link.error().find("not a pairing link"), std::string::npos) << no_link.error();
    EXPECT_FALSE(pc_stores_phone());
}

struct CodeAnswers {
    std::string name;
    bool phone_matches = true;
    bool pc_matches = true;
};

class ByCode : public WithPcNode, public testing::WithParamInterface<CodeAnswers> {};

TEST_P(ByCode, BothSidesShowTheSameCodeAndPairOnlyWhenBothConfirm) {
    const auto& answers = GetParam();
    ASSERT_FALSE(link().empty());  // the PC's pairing view is open
    ASSERT_TRUE(m_phone->command("pair-code " + m_pc->id().to_string())) << m_phone->transcript();
    const auto phone_code = m_phone->await("code");
    ASSERT_TRUE(phone_code) << m_phone->transcript();
    const auto pc_code = next_of<node::event::Pairing>();
    ASSERT_TRUE(pc_code && std::holds_alternative<status::Code>(pc_code->status));
    EXPECT_EQ(*phone_code, "code " + std::get<status::Code>(pc_code->status).code);
    EXPECT_EQ(phone_code->size(), 5u + 6u);

    // The side that says no answers second: a "no" ends the pairing, and an answer after it finds none.
    const auto pc_answers = [&] { ASSERT_TRUE(m_pc->node().confirm_pairing_code(answers.pc_matches)); };
    const auto phone_answers = [&] {
        ASSERT_TRUE(m_phone->command(answers.phone_matches ? "confirm" : "reject")) << m_phone->transcript();
    };
    if (answers.pc_matches) {
        pc_answers();
        phone_answers();
    } else {
        phone_answers();
        pc_answers();
    }
    if (HasFatalFailure()) return;
    const bool pairs = answers.phone_matches && answers.pc_matches;
    if (pairs) {
        ASSERT_TRUE(m_phone->await("connected", m_pc->id().to_string())) << m_phone->transcript();
        EXPECT_TRUE(pc_stores_phone());
    } else {
        const auto failed = m_phone->await("pair-failed");
        ASSERT_TRUE(failed) << m_phone->transcript();
        EXPECT_FALSE(pc_stores_phone());
        for (const auto& line : m_phone->lines()) {
            EXPECT_FALSE(line.starts_with("paired")) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ScriptedPhone, ByCode,
                         testing::Values(CodeAnswers{"BothConfirm", true, true},
                                         CodeAnswers{"ThePhoneSaysTheyDontMatch", false, true},
                                         CodeAnswers{"ThePcSaysTheyDontMatch", true, false}),
                         [](const testing::TestParamInfo<CodeAnswers>& info) { return info.param.name; });

// ---- the script -------------------------------------------------------------------------------------------------

TEST_F(WithPcNode, BatteryAndANotificationReachThePc) {
    ASSERT_NO_FATAL_FAILURE(pair_and_connect());
    ASSERT_TRUE(m_phone->command("battery 42 charging")) << m_phone->transcript();
    const auto battery = next_of<node::event::PhoneBattery>();
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->level, 42);
    EXPECT_TRUE(battery->charging);
    EXPECT_EQ(battery->peer, phone_id());

    ASSERT_TRUE(m_phone->command(R"(notify {"key":"n1","title":"Lunch?","text":"At noon"})")) << m_phone->transcript();
    const auto posted = next_of<node::event::NotificationPosted>();
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->notification.key, "n1");
    EXPECT_EQ(posted->notification.title, "Lunch?");
    EXPECT_EQ(posted->notification.text, "At noon");
    EXPECT_EQ(posted->notification.app_name, "Chat");
}

TEST_F(WithPcNode, WhatThePcSendsIsRecordedAndItsRequestsGetTheCannedAnswers) {
    ASSERT_NO_FATAL_FAILURE(pair_and_connect());
    ASSERT_TRUE(m_phone->command(R"(answer sms.threads sms.threads {"threads":[{"id":"t1","name":"Ada"}]})"));
    ASSERT_TRUE(m_phone->command("answer photos.list error UNSUPPORTED no photos here"));
    ASSERT_TRUE(m_phone->command("answer contacts.list none"));
    auto session = m_pc->node().session(phone_id());
    ASSERT_TRUE(session);

    protocol::Message ring("device.ring");
    ring.b = protocol::cbor::Writer().map(1).key("on").boolean(true).take();
    ASSERT_TRUE(m_runtime->block_on(session->send(ring)));
    const auto recorded = m_phone->await("recv", "device.ring");
    ASSERT_TRUE(recorded) << m_phone->transcript();
    EXPECT_EQ(*recorded, R"(recv device.ring {"on":true})");

    namespace cbor = protocol::cbor;
    struct Case {
        std::string type;
        std::string reply;
        std::optional<std::vector<std::uint8_t>> body;
    };
    const Case cases[] = {
        {"sms.threads", "sms.threads",
         cbor::Writer().map(1).key("threads").array(1).map(2).key("id").text("t1").key("name").text("Ada").take()},
        {"photos.list", "error", cbor::Writer().map(2).key("code").text("UNSUPPORTED").key("msg").text("no photos here").take()},
        {"media.list", "ok", std::nullopt}};
    for (const auto& c : cases) {
        auto answer = m_runtime->block_on(session->request(protocol::Message(c.type), 60s));
        ASSERT_TRUE(answer) << c.type << ": " << answer.error().message();
        EXPECT_EQ(answer->t, c.reply) << c.type;
        EXPECT_EQ(answer->b, c.body) << c.type;
        const auto recv = m_phone->await("recv", c.type);
        ASSERT_TRUE(recv) << c.type;
        EXPECT_TRUE(recv->starts_with("recv " + c.type + " id=")) << *recv;
    }
    // No answer at all: the PC's request stays pending while a later one is answered.
    auto silent = boost::asio::co_spawn(m_runtime->executor(), session->request(protocol::Message("contacts.list"), limit),
                                        boost::asio::use_future);
    ASSERT_TRUE(m_phone->await("recv", "contacts.list"));
    auto later = m_runtime->block_on(session->request(protocol::Message("media.list"), limit));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->t, "ok");
    EXPECT_EQ(silent.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(session->pending_count(), 1u);
}

TEST_F(WithPcNode, AScriptFileRunsFirstAndAwaitsWhatItNeeds) {
    const auto script = m_dir.path() / "script.txt";
    {
        std::ofstream out(script);
        out << "# pair, then report the battery once connected\n"
            << "pair-link " << link() << "\n"
            << "await connected\n"
            << "battery 7\n"
            << "quit\n";
    }
    PhoneProcess scripted(m_dir.path() / "scripted", {"--pc", address(), "--script", script.string()});
    ASSERT_TRUE(scripted.started()) << scripted.transcript();
    const auto battery = next_of<node::event::PhoneBattery>();
    ASSERT_TRUE(battery) << scripted.transcript();
    EXPECT_EQ(battery->level, 7);
    EXPECT_TRUE(scripted.await("bye")) << scripted.transcript();
    EXPECT_EQ(scripted.finish(), 0) << scripted.transcript();
}

// ---- the process ------------------------------------------------------------------------------------------------

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ScriptedPhoneProcess, ItDiesWithTheThreadThatStartedItAndWithItsDriver) {
    TempDir dir;
    // The driver's thread ends without a word to the program, as a test run killed outright would.
    std::unique_ptr<PhoneProcess> orphan;
    std::thread([&] { orphan = std::make_unique<PhoneProcess>(dir.path() / "a"); }).join();
    ASSERT_TRUE(orphan->started()) << orphan->transcript();
    EXPECT_FALSE(orphan->await("never"));
    EXPECT_EQ(orphan->finish(), 128 + SIGKILL);

    pid_t pid = -1;
    {
        PhoneProcess phone(dir.path() / "b");
        ASSERT_TRUE(phone.started()) << phone.transcript();
        pid = phone.pid();
        ASSERT_FALSE(gone(pid));
    }
    EXPECT_TRUE(gone(pid));
}

TEST(ScriptedPhoneProcess, TheSameDataFolderIsTheSamePhone) {
    TempDir dir;
    std::string first;
    {
        PhoneProcess phone(dir.path() / "phone");
        ASSERT_TRUE(phone.started());
        first = phone.id();
        EXPECT_EQ(phone.finish(), 0);
    }
    PhoneProcess again(dir.path() / "phone");
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.id(), first);
    const auto bad = again.command("bogus");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), " unknown command bogus");
}

// ---- the desktop program ----------------------------------------------------------------------------------------

TEST(ScriptedPhoneWithTheProgram, ThePairedProgramReactsToTheScriptAndWhatItSendsIsRecorded) {
    TempDir dir;
    PhoneProcess phone(dir.path() / "phone");
    ASSERT_TRUE(phone.started()) << phone.transcript();
    desktop::PairedProgram paired(dir.path() / "pc");
    // The program's identity and its store made first; the phone stored as paired in it.
    ASSERT_TRUE(paired.pair());
    {
        auto store = core::store::Store::open(paired.data());
        ASSERT_TRUE(store);
        auto info = device_of(Role::Phone);
        info.name = "Scripted Phone";
        ASSERT_TRUE(store->save_peer(*protocol::DeviceId::from_str(phone.id()), info, 1'700'000'000));
    }
    paired.stop_phone();
    const auto started = paired.start_program();
    ASSERT_TRUE(started) << started.error();
    const auto ports = core::node::load_ports(paired.data());
    ASSERT_TRUE(ports);
    ASSERT_TRUE(phone.command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
    ASSERT_TRUE(phone.command("connect " + paired.pc().to_string())) << phone.transcript();

    const fs::path log = paired.data() / "logs" / "vellumtide.log";
    const auto logged = [&](std::string_view text) {
        return desktop::eventually([&] { return desktop::read_all(log).find(text) != std::string::npos; });
    };
    ASSERT_TRUE(phone.command("battery 12")) << phone.transcript();
    EXPECT_TRUE(logged("toast shown group=battery")) << desktop::read_all(log);
    // What the program pushes to a new session is recorded: its wake-up data and its deck.
    // Either may come first, and an await takes the lines before what it finds: look without taking.
    const auto received = [&](const std::string& type) {
        return desktop::eventually([&] {
            return std::ranges::any_of(phone.lines(),
                                       [&](const std::string& line) { return line.starts_with("recv " + type + " "); });
        });
    };
    EXPECT_TRUE(received("pc.wake_info")) << phone.transcript();
    EXPECT_TRUE(received("deck.layout")) << phone.transcript();
    // A request of the phone's own gets the program's answer, recorded with the id it answers.
    ASSERT_TRUE(phone.command("clip copied on the phone")) << phone.transcript();
    const auto sent = phone.await("sent", "clip.set");
    ASSERT_TRUE(sent);
    const auto id = sent->substr(sent->find("id=") + 3);
    EXPECT_TRUE(phone.await("recv", " re=" + id + " ")) << phone.transcript();
    EXPECT_EQ(paired.quit(), 0);
}

}  // namespace
}  // namespace vellumtide::test_support
