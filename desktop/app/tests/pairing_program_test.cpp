// Pairing a second phone with the real program through its pairing sheet: the QR code on screen is read back
// from a screenshot with zbarimg and the link handed to a new phone-role node; or the phone starts the code
// check itself and both sides answer.
#include <gtest/gtest.h>

#include "vellumtide/core/pairing/initiator.hpp"
#include "vellumtide/protocol/pairing.hpp"

#include "paired_display.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <future>
#include <optional>
#include <string>

namespace vellumtide::desktop::test {
namespace {

namespace asio = boost::asio;
namespace ts = test_support;
namespace status = core::node::event::pairing_status;
using Result = std::expected<void, core::RequestError>;

/// What zbarimg reads in `picture`; empty when it finds no code.
std::string decode_qr(const QImage& picture, const fs::path& file) {
    if (!picture.save(QString::fromStdString(file.string()))) return {};
    const std::string command = "zbarimg --raw -q '" + file.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string text;
    char buffer[1024];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class PairingOnDisplay : public PairedOnDisplay {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
        ASSERT_NO_FATAL_FAILURE(start());
        ts::TestNodeOptions options;
        options.role = ts::Role::Phone;
        auto phone = ts::TestNode::create(paired().runtime(), options);
        ASSERT_TRUE(phone.has_value()) << phone.error();
        m_new_phone = std::move(*phone);
        m_events.emplace(m_new_phone->node().subscribe());
    }

    void TearDown() override {
        m_events.reset();
        if (m_new_phone) m_new_phone->stop();
        PairedOnDisplay::TearDown();
    }

    [[nodiscard]] Box window_box() const { return m_display->geometry(main_window()); }

    /// The rail's "Pair a new device" button: centred in the 80-wide rail, 18 above the window's bottom.
    void open_pairing_sheet() {
        const auto box = window_box();
        ASSERT_EQ(m_display->click_at(box.x + 40, box.y + box.height - 18 - 17), 0);
    }

    /// The link the window's QR code holds, once one shows.
    std::string await_link() {
        std::string link;
        const auto file = m_dir.path() / "qr.png";
        (void)eventually([&] {
            link = decode_qr(m_display->capture(window_box()), file);
            return link.rfind("vellumtide://pair?", 0) == 0;
        });
        return link;
    }

    /// The new phone's next pairing status.
    std::optional<core::node::event::PairingStatus> phone_status() {
        auto event = ts::next_event(
            paired().runtime(), *m_events,
            [](const core::node::NodeEvent& e) { return std::holds_alternative<core::node::event::Pairing>(e); },
            std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        if (!event) return std::nullopt;
        return std::get<core::node::event::Pairing>(*event).status;
    }

    /// Whether the program's store lists the new phone as paired.
    [[nodiscard]] bool program_stores_new_phone() const {
        auto store = core::store::Store::open(m_paired->data());
        if (!store) return false;
        auto record = store->peer(m_new_phone->id());
        return record && record->has_value();
    }

    void save_window(std::string_view name) { (void)PrivateDisplay::save(m_display->settled_capture(window_box()), name); }

    std::unique_ptr<ts::TestNode> m_new_phone;
    std::optional<core::node::EventReceiver> m_events;
};

TEST_F(PairingOnDisplay, TheQrCodeOnScreenPairsASecondPhoneAndTheLogNamesIt) {
    ASSERT_NO_FATAL_FAILURE(open_pairing_sheet());
    const auto link = await_link();
    ASSERT_EQ(link.rfind("vellumtide://pair?", 0), 0U) << "no QR code on screen\n" << log();
    save_window("pairing-sheet-hosting");
    auto parsed = protocol::PairingLink::parse(link);
    ASSERT_TRUE(parsed.has_value()) << link;
    EXPECT_EQ(parsed->id, paired().pc()) << "the code names this program";
    ASSERT_FALSE(parsed->addrs.empty()) << "the link says where the program listens: " << link;

    auto result = asio::co_spawn(paired().runtime().executor(),
                                 core::pairing::connect_with_link(m_new_phone->handle(), std::move(*parsed)),
                                 asio::use_future);
    ASSERT_EQ(result.wait_for(limit), std::future_status::ready);
    const auto paired_result = result.get();
    ASSERT_TRUE(paired_result.has_value()) << paired_result.error().message() << "\n" << log();

    EXPECT_TRUE(eventually([&] { return program_stores_new_phone(); })) << log();
    EXPECT_TRUE(eventually([&] {
        const auto text = log();
        return text.find("paired with a phone name=\"Test Phone\" device=" + m_new_phone->id().short_form()) !=
               std::string::npos;
    })) << log();
    save_window("pairing-sheet-after");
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
    const auto ports = core::node::load_ports(m_paired->data());
    ASSERT_TRUE(ports);
    const boost::asio::ip::udp::endpoint program(boost::asio::ip::address_v4::loopback(), ports->ipv4_port);
    auto result = asio::co_spawn(paired().runtime().executor(),
                                 core::pairing::connect(m_new_phone->handle(), paired().pc(), {program}),
                                 asio::use_future);
    const auto code = phone_status();
    ASSERT_TRUE(code && std::holds_alternative<status::Code>(*code))
        << (code && std::holds_alternative<status::Failed>(*code) ? "failed" : "no code") << log();
    EXPECT_EQ(std::get<status::Code>(*code).code.size(), 6U);
    // Beside the picture of the sheet, to hold the two side by side.
    RecordProperty("phone_code", std::get<status::Code>(*code).code);

    // The sheet shows the code check.
    const auto shown = [&] { return m_display->settled_capture(window_box()); };
    (void)eventually([&] { return log().find("pairing code check shown") != std::string::npos; });
    EXPECT_TRUE(PrivateDisplay::save(shown(), std::string("pairing-sheet-comparing-") + c.name));

    ASSERT_NO_FATAL_FAILURE(click_answer(c.pc_answer));
    // After a "no" here the phone's check may already have ended: its answer then finds nothing waiting.
    (void)m_new_phone->node().confirm_pairing_code(c.phone_answer);
    ASSERT_EQ(result.wait_for(limit), std::future_status::ready);
    const auto ended = result.get();
    EXPECT_EQ(ended.has_value(), c.pairs) << (ended ? "paired" : ended.error().message());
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

}  // namespace
}  // namespace vellumtide::desktop::test
