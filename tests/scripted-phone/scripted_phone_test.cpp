// The scripted phone program against a PC: an in-process PC-role node for pairing (by its link as text or as a
// QR picture, by the six-digit code) and for what the script makes the phone say and answer; and the real
// desktop program, paired beforehand, reacting to what the script sends.

#include "vellumtide/test_support/phone_process.hpp"

#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/storage/phone_storage.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/telephony/conversations.hpp"
#include "vellumtide/core/pairing/initiator.hpp"
#include "vellumtide/core/pairing/pairing_mode.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <QImage>
#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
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

/// A PC-role node on this machine, accepting sessions and pairing connections, and the scripted phone told where it is.
class WithPcNode : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions options;
        options.role = Role::Pc;
        options.file_transfer = true;
        options.capabilities = {"sms.show"};
        // On every interface, so local discovery can announce it and hear phones.
        options.bind_address = boost::asio::ip::address_v4::any();
        auto pc = TestNode::create(*m_runtime, options);
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        m_events.emplace(m_pc->node().subscribe());
        m_pc->node().start_accepting();
        m_phone = std::make_unique<PhoneProcess>(m_dir.path() / "phone", phone_args());
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
    }
    void TearDown() override {
        m_phone.reset();
        m_events.reset();
        m_pc.reset();
        m_runtime.reset();
    }

    /// The phone is told where the PC is, unless a test has it find out.
    virtual std::vector<std::string> phone_args() { return {"--pc", address()}; }

    [[nodiscard]] std::string address() const {
        return "127.0.0.1:" + std::to_string(m_pc->address().port());
    }

    /// The link of a fresh pairing mode, as the desktop shows it.
    std::string link() {
        auto secret = m_pc->node().pairing_mode().start_hosting();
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

/// Both users' answers to the code shown. A side that confirms answers first: once one side has said the codes
/// differ, the comparison is over and the other side has nothing left to answer.
void answer_code(PhoneProcess& phone, TestNode& pc, const CodeAnswers& answers) {
    if (answers.phone_matches) {
        ASSERT_TRUE(phone.command("confirm")) << phone.transcript();
        ASSERT_TRUE(pc.node().pairing_mode().confirm_pairing_code(answers.pc_matches));
    } else {
        ASSERT_TRUE(pc.node().pairing_mode().confirm_pairing_code(answers.pc_matches));
        ASSERT_TRUE(phone.command("reject")) << phone.transcript();
    }
}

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

    ASSERT_NO_FATAL_FAILURE(answer_code(*m_phone, *m_pc, answers));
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

/// A phone that is not told where the PC is: the PC finds it on the local network and dials it.
class NearbyPhone : public WithPcNode {
protected:
    // Where the PC is comes with the pairing: the phone hears the PC's announcement.
    std::vector<std::string> phone_args() override { return {}; }

    /// The PC's pairing view: local discovery at its fast cadence lists the phone by the name it announces.
    void await_listed() {
        ASSERT_TRUE(m_phone->command("nearby")) << m_phone->transcript();
        ASSERT_TRUE(m_pc->node().discovery().init("Test PC"));
        m_pc->node().discovery().set_fast(true);
        const auto found = next([&](const node::NodeEvent& e) {
            const auto* route = std::get_if<node::event::NearbyRoute>(&e);
            return route != nullptr && route->peer == phone_id();
        });
        ASSERT_TRUE(found) << m_phone->transcript();
        EXPECT_EQ(std::get<node::event::NearbyRoute>(*found).route, "Scripted Phone");
    }

    void TearDown() override {
        {
            // A pairing still running when the test ends must not wake a phone that is gone.
            std::lock_guard lock(m_pc_side->mutex);
            m_pc_side->phone = nullptr;
        }
        WithPcNode::TearDown();
    }

    /// The user picks the phone from the list.
    void pair_from_pc() {
        auto done = std::make_shared<std::promise<Paired>>();
        m_pairing = done->get_future();
        m_pc_side->phone = m_phone.get();
        auto run = core::pairing::connect(m_pc->handle(), m_pc->pairing(), phone_id());
        boost::asio::co_spawn(m_runtime->executor(), std::move(run),
                              [side = m_pc_side, done](std::exception_ptr thrown, Paired result) {
                                  if (thrown) result = std::unexpected(core::RequestError::internal("threw"));
                                  side->failed = !result;
                                  {
                                      std::lock_guard lock(side->mutex);
                                      if (side->phone != nullptr) side->phone->wake();
                                  }
                                  done->set_value(std::move(result));
                              });
    }

    /// The phone's code, not awaited further once the PC's side has failed: it cannot come then.
    std::optional<std::string> phone_code() {
        return m_phone->await_unless("code", [side = m_pc_side] { return side->failed.load(); });
    }

    /// How the PC's side ended, if it did, for a phone that never showed a code.
    std::string pc_side() {
        if (m_pairing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "the PC still pairs";
        const auto result = m_pairing.get();
        if (result) return "the PC's pairing ended well";
        std::string heard = "the PC's pairing failed: " + result.error().message() + "\nthe PC heard it announce:";
        if (const auto lan = m_pc->node().discovery().tables().lan_addresses(phone_id())) {
            for (const auto& address : lan->addresses) heard += " " + address.address().to_string();
        }
        heard += "\nthe PC's lookups know:";
        for (const auto& address : m_pc->node().endpoint().lookups().resolve(phone_id().bytes())) {
            heard += " " + address.address().to_string();
        }
        return heard;
    }

    using Paired = std::expected<void, core::RequestError>;
    std::future<Paired> m_pairing;
    struct PcSide {
        std::atomic<bool> failed = false;
        std::mutex mutex;
        PhoneProcess* phone = nullptr;
    };
    std::shared_ptr<PcSide> m_pc_side = std::make_shared<PcSide>();
};

class FoundNearby : public NearbyPhone, public testing::WithParamInterface<CodeAnswers> {};

TEST_P(FoundNearby, ThePcFindsThePhoneOnTheLocalNetworkPicksItAndBothCompareTheCode) {
    const auto& answers = GetParam();
    ASSERT_NO_FATAL_FAILURE(await_listed());
    pair_from_pc();
    const auto phone_code = this->phone_code();
    ASSERT_TRUE(phone_code) << pc_side() << "\n" << m_phone->transcript();
    const auto pc_code = next_of<node::event::Pairing>();
    ASSERT_TRUE(pc_code && std::holds_alternative<status::Code>(pc_code->status));
    EXPECT_EQ(*phone_code, "code " + std::get<status::Code>(pc_code->status).code);

    ASSERT_NO_FATAL_FAILURE(answer_code(*m_phone, *m_pc, answers));
    ASSERT_EQ(m_pairing.wait_for(limit), std::future_status::ready);
    const bool pairs = answers.phone_matches && answers.pc_matches;
    EXPECT_EQ(m_pairing.get().has_value(), pairs);
    EXPECT_EQ(pc_stores_phone(), pairs);
    if (pairs) {
        EXPECT_TRUE(m_phone->await("connected", m_pc->id().to_string())) << m_phone->transcript();
    } else {
        EXPECT_TRUE(m_phone->await("pair-failed")) << m_phone->transcript();
    }
}

// The pairing view restarts local discovery at its fast cadence, and the phone may be picked from the list
// before the new lookup has heard it: the PC still dials it where it announced itself.
TEST_F(NearbyPhone, APhonePickedBeforeTheLookupsHeardItAgainIsDialledWhereItAnnouncedItself) {
    ASSERT_NO_FATAL_FAILURE(await_listed());
    m_pc->node().endpoint().lookups().clear();
    ASSERT_TRUE(m_pc->node().endpoint().lookups().resolve(phone_id().bytes()).empty());
    pair_from_pc();
    ASSERT_TRUE(phone_code()) << pc_side() << "\n" << m_phone->transcript();
    // Both sides show the code before either answers.
    const auto pc_code = next_of<node::event::Pairing>();
    ASSERT_TRUE(pc_code && std::holds_alternative<status::Code>(pc_code->status));
    ASSERT_NO_FATAL_FAILURE(answer_code(*m_phone, *m_pc, CodeAnswers{"BothConfirm", true, true}));
    ASSERT_EQ(m_pairing.wait_for(limit), std::future_status::ready);
    EXPECT_TRUE(m_pairing.get().has_value());
    EXPECT_TRUE(m_phone->await("connected", m_pc->id().to_string())) << m_phone->transcript();
}

INSTANTIATE_TEST_SUITE_P(ScriptedPhone, FoundNearby,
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

TEST_F(WithPcNode, ATextMessageReachesThePcsThreadList) {
    ASSERT_NO_FATAL_FAILURE(pair_and_connect());
    ASSERT_TRUE(m_phone->command("sms t1 +15550001 Are you coming?")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("sms t2 +15550002 Lunch at noon")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("sms t1 +15550001 I'm outside")) << m_phone->transcript();
    for (const std::string thread : {"t1", "t2", "t1"}) {
        const auto changed = next_of<node::event::ChatChanged>();
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->thread, thread);
    }
    auto threads = m_runtime->block_on(core::requests::sms_threads(m_pc->handle(), phone_id(), 50));
    ASSERT_TRUE(threads) << threads.error().message();
    ASSERT_EQ(threads->size(), 2u);
    EXPECT_EQ((*threads)[0].id, "t1");
    EXPECT_EQ((*threads)[0].snippet, "I'm outside");
    EXPECT_EQ((*threads)[0].unread, 2u);
    EXPECT_EQ((*threads)[0].addresses, std::vector<std::string>{"+15550001"});
    EXPECT_EQ((*threads)[1].id, "t2");
    EXPECT_EQ((*threads)[1].unread, 1u);
    EXPECT_TRUE(m_phone->await("recv", "sms.threads")) << m_phone->transcript();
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

/// A file of `size` bytes that differ from one offset to the next.
fs::path write_file(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + i / 251) & 0xff));
    return path;
}

TEST_F(WithPcNode, FilesGoBothWaysWholeAndChecked) {
    ASSERT_NO_FATAL_FAILURE(pair_and_connect());
    // Empty, small and larger than one chunk of the stream.
    const std::vector<std::pair<std::string, std::size_t>> files = {{"empty.txt", 0}, {"note.txt", 100}, {"big.bin", 300'000}};

    std::string sent = "send-file";
    for (const auto& [name, size] : files) sent += " " + write_file(m_dir.path() / name, size).string();
    ASSERT_TRUE(m_phone->command(sent)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("files-sent", " 3")) << m_phone->transcript();
    const auto pc_received = m_pc->restart_options().data_dir / "received" / "Vellumtide";
    for (const auto& [name, size] : files) {
        EXPECT_EQ(desktop::read_all(pc_received / name), desktop::read_all(m_dir.path() / name)) << name;
        EXPECT_EQ(fs::file_size(pc_received / name), size) << name;
    }

    const auto to_phone = write_file(m_dir.path() / "from-pc.bin", 200'000);
    m_pc->node().start_send_queue();
    auto queued = m_runtime->block_on(m_pc->files()->send(core::requests::TransferSend{{to_phone}, phone_id()}));
    ASSERT_TRUE(queued) << queued.error().message();
    const auto received = m_phone->await("file-received", "from-pc.bin");
    ASSERT_TRUE(received) << m_phone->transcript();
    const fs::path landed = received->substr(received->rfind(' ') + 1);
    EXPECT_EQ(*received, "file-received 200000 " + landed.string());
    EXPECT_TRUE(landed.string().starts_with((m_dir.path() / "phone").string())) << landed;
    EXPECT_EQ(desktop::read_all(landed), desktop::read_all(to_phone));
    EXPECT_TRUE(m_phone->await("files-received", *queued + " 1")) << m_phone->transcript();
}

// A phone that takes an upload's offer and then stops reading, its session kept: the PC sends everything and
// gives up waiting for the phone's answer. When the phone reads on later, it finds the upload broken off and
// places nothing, so the failure the PC reported holds. An upload nobody gave up on still goes through.
TEST_F(WithPcNode, AnUploadThePcGaveUpOnIsNotPlacedWhenThePhoneReadsOn) {
    const fs::path served = m_dir.path() / "served";
    fs::create_directories(served);
    ASSERT_TRUE(m_phone->command("caps storage.read storage.write")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("storage " + served.string())) << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(pair_and_connect());
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        auto declared = node::peer_directory(m_pc->node()).peer_declares_method(phone_id(), "storage.write");
        return declared && *declared;
    }, limit));
    const auto source = write_file(m_dir.path() / "note.txt", 1000);
    const auto upload = [&] {
        return m_runtime->block_on(core::storage::phone_write(m_pc->handle(), m_pc->node().session(phone_id()),
                                                              core::storage::random_id(), "Internal/note.txt", source));
    };

    ASSERT_TRUE(m_phone->command("storage-stall on")) << m_phone->transcript();
    const auto given_up = upload();
    ASSERT_FALSE(given_up.has_value());
    EXPECT_EQ(given_up.error().kind(), core::RequestError::Kind::TimedOut) << given_up.error().message();
    ASSERT_TRUE(m_phone->await("storage-stalled", "write Internal/note.txt")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("storage-stall off")) << m_phone->transcript();
    const auto abandoned =
        m_phone->await_unless("storage-abandoned", [&] { return fs::exists(served / "note.txt"); }, "Internal/note.txt");
    EXPECT_TRUE(abandoned) << m_phone->transcript();
    EXPECT_FALSE(fs::exists(served / "note.txt"));

    const auto written = upload();
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(written->size, 1000u);
    EXPECT_EQ(desktop::read_all(served / "note.txt"), desktop::read_all(source));
}

std::string first_word(std::string_view line) { return std::string(line.substr(0, line.find(' '))); }

/// What the PC writes on a files stream of its own making: the offer, then (once the phone answered) `bytes`.
struct HostileSend {
    std::string name;
    std::optional<std::string> folder;
    std::uint64_t size = 0;
    std::optional<std::string> blake3;
    std::string bytes;
    std::string event;  // what the phone reports
};

class HostileOffers : public WithPcNode, public testing::WithParamInterface<HostileSend> {
protected:
    /// Opens a stream to the phone and writes the header, the offer and, after the phone's answer, the bytes.
    boost::asio::awaitable<void> send(std::shared_ptr<core::session::Session> session, const HostileSend& c) {
        auto opened = co_await session->open_stream();
        if (!opened) co_return;
        core::transfer::FilesOffer offer;
        offer.id = "pc-transfer-000001";
        offer.files.push_back({"x.bin", c.size, c.folder, c.blake3});
        const protocol::Message header = core::transfer::stream_header_message();
        const protocol::Message offer_frame = core::transfer::offer_message(offer);
        std::vector<std::uint8_t> buffer;
        for (const auto* message : {&header, &offer_frame}) {
            auto frame = message->encode_frame(buffer);
            if (!frame) co_return;
            auto writing = opened->send->write(*frame);
            if (!co_await std::move(writing)) co_return;
        }
        std::array<std::uint8_t, 256> answer{};
        auto reading = opened->recv->read_some(answer);
        if (!co_await std::move(reading)) co_return;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        auto writing = opened->send->write(bytes);
        if (!co_await std::move(writing)) co_return;
        (void)opened->send->finish();
        auto closing = opened->recv->read_some(answer);
        (void)co_await std::move(closing);
    }
};

TEST_P(HostileOffers, ThePhoneRefusesWhatItWasNotOfferedAndWritesNothingOutsideItsFolder) {
    ASSERT_NO_FATAL_FAILURE(pair_and_connect());
    auto session = m_pc->node().session(phone_id());
    ASSERT_TRUE(session);
    m_runtime->block_on(send(session, GetParam()));
    const auto reported = m_phone->await(first_word(GetParam().event));
    ASSERT_TRUE(reported) << m_phone->transcript();
    EXPECT_EQ(*reported, GetParam().event);
    EXPECT_FALSE(fs::exists(m_dir.path() / "outside"));
    // Nothing of a failed transfer stays behind.
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(m_dir.path() / "phone" / "received", ec),
                            fs::recursive_directory_iterator()),
              0);
    for (const auto& line : m_phone->lines()) {
        EXPECT_FALSE(line.starts_with("file-received")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ScriptedPhone, HostileOffers,
    testing::Values(HostileSend{"AFolderLeadingOut", "../../outside", 10, std::nullopt, "0123456789",
                                "files-refused invalid offer"},
                    HostileSend{"MoreThanThePhoneTakes", std::nullopt, 300ULL * 1024 * 1024, std::nullopt, "",
                                "files-refused pc-transfer-000001 too large"},
                    HostileSend{"MoreBytesThanOffered", std::nullopt, 10, std::nullopt, "0123456789 and more",
                                "files-failed pc-transfer-000001 more bytes than offered"},
                    HostileSend{"AWrongDigest", std::nullopt, 10, std::string(64, '0'), "0123456789",
                                "files-failed pc-transfer-000001 blake3 integrity check failed"},
                    HostileSend{"FewerBytesThanOffered", std::nullopt, 10, std::nullopt, "01234",
                                "files-failed pc-transfer-000001 the stream ended early"}),
    [](const testing::TestParamInfo<HostileSend>& info) { return info.param.name; });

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

/// The wake-up data this machine's adapters call for, as `ip` lists them: each adapter that is up, Ethernet and
/// backed by a device gives its hardware address and its first IPv4 broadcast. Sorted.
std::pair<std::vector<std::string>, std::vector<std::string>> wake_data_by_ip(const fs::path& folder) {
    desktop::Program ip(folder, {"-j", "addr", "show", "up"}, {}, "/usr/sbin/ip");
    if (!ip.started() || ip.wait() != 0) return {};
    std::vector<std::string> macs;
    std::vector<std::string> broadcasts;
    for (const auto& adapter : nlohmann::json::parse(ip.out())) {
        const auto name = adapter.value("ifname", std::string());
        if (adapter.value("link_type", std::string()) != "ether" || !fs::exists(fs::path("/sys/class/net") / name / "device"))
            continue;
        for (const auto& address : adapter.value("addr_info", nlohmann::json::array())) {
            if (address.value("family", std::string()) != "inet" || !address.contains("broadcast")) continue;
            macs.push_back(adapter.value("address", std::string()));
            broadcasts.push_back(address["broadcast"].get<std::string>());
            break;
        }
    }
    std::ranges::sort(macs);
    std::ranges::sort(broadcasts);
    return {macs, broadcasts};
}

TEST(ScriptedPhoneWithTheProgram, ThePairedProgramReactsToTheScriptAndWhatItSendsIsRecorded) {
    TempDir dir;
    PhoneProcess phone(dir.path() / "phone");
    ASSERT_TRUE(phone.started()) << phone.transcript();
    // Toasts shown are logged at debug, where this reads the battery notice's.
    desktop::PairedProgram paired(dir.path() / "pc", {{"VELLUMTIDE_LOG", "info,vellumtide_desktop::toast=debug"}});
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
    EXPECT_TRUE(logged("toast shown group=battery")) << desktop::read_all(log) << phone.transcript();
    // What the program pushes to a new session is recorded: its wake-up data and its deck.
    // Either may come first, and an await takes the lines before what it finds: look without taking.
    const auto received = [&](const std::string& type) {
        return desktop::eventually([&] {
            return std::ranges::any_of(phone.lines(),
                                       [&](const std::string& line) { return line.starts_with("recv " + type + " "); });
        });
    };
    ASSERT_TRUE(received("pc.wake_info")) << phone.transcript();
    EXPECT_TRUE(received("deck.layout")) << phone.transcript();
    // The wake-up data names this machine's real adapters, as `ip` sees them.
    const auto [macs, broadcasts] = wake_data_by_ip(dir.path());
    ASSERT_FALSE(macs.empty()) << "no up Ethernet adapter with a device and an IPv4 broadcast on this machine";
    const auto lines = phone.lines();
    const auto line = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("recv pc.wake_info "); });
    const auto body = nlohmann::json::parse(line->substr(std::string_view("recv pc.wake_info ").size()));
    auto got_macs = body.at("macs").get<std::vector<std::string>>();
    auto got_broadcasts = body.at("broadcasts").get<std::vector<std::string>>();
    std::ranges::sort(got_macs);
    std::ranges::sort(got_broadcasts);
    EXPECT_EQ(got_macs, macs) << *line;
    EXPECT_EQ(got_broadcasts, broadcasts) << *line;
    // A request of the phone's own gets the program's answer, recorded with the id it answers.
    ASSERT_TRUE(phone.command("clip copied on the phone")) << phone.transcript();
    const auto sent = phone.await("sent", "clip.set");
    ASSERT_TRUE(sent);
    const auto id = sent->substr(sent->find("id=") + 3);
    // The answer can be written down before the phone notes its own send, so it is looked for among all lines.
    const auto answered = desktop::eventually([&] {
        return std::ranges::any_of(phone.lines(), [&](const std::string& line) {
            return line.starts_with("recv ") && line.find(" re=" + id + " ") != std::string::npos;
        });
    });
    EXPECT_TRUE(answered) << phone.transcript();
    EXPECT_EQ(paired.quit(), 0);
}

}  // namespace
}  // namespace vellumtide::test_support
