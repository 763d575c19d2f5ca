// The controller over a real PC node and a scripted phone on loopback QUIC. Waking from sleep: the node
// re-checks its sessions, a phone that no longer answers is dropped, and the controller follows it going away
// and coming back. Sending the clipboard to a phone that is away: queued, offered for Undo, and undone.
#include "core_host/core_host.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/requests/network_change.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/plain_protector.hpp"
#include "vellumtide/test_support/scripted_phone.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "bridge/app.hpp"
#include "shell/app_controller.hpp"
#include "shell/tray.hpp"

#include "qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

namespace vellumtide::desktop::qt {
using shell::AppController;
namespace {

using namespace std::chrono_literals;
namespace ts = test_support;

class WithNode : public testing::Test {
protected:
    void SetUp() override {
        application();
        auto runtime = platform::runtime::Runtime::start();
        ASSERT_TRUE(runtime.has_value());
        m_runtime = std::move(*runtime);
        // The PC's own waits (its heartbeat, the re-check's ping) run on a clock the test moves: nothing but the
        // re-check can find the silent phone.
        ts::TestNodeOptions pc;
        pc.clock = &m_clock;
        auto created = ts::TestNode::create(*m_runtime, pc);
        ASSERT_TRUE(created.has_value()) << created.error();
        m_pc = std::move(*created);
        m_pc->node().start_accepting();
        // Private queued sends are sealed, as the program's node start arranges.
        ASSERT_TRUE(m_pc->node().store().seal_send_queue(std::make_shared<ts::PlainProtector>()));
        auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "host"));
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
        m_secret.fill(0x42);
    }
    void TearDown() override {
        // The node side goes first: while it runs it wakes the host's waits on the host's runtime, which must
        // still be there.
        m_phones.clear();
        m_pc.reset();
        m_host.reset();
        m_runtime.reset();
    }

    /// The phone, with the same identity each time; stored as paired in the PC's store.
    ts::ScriptedPhone& make_phone() {
        ts::ScriptedPhoneOptions options;
        options.secret = m_secret;
        auto phone = ts::ScriptedPhone::create(*m_runtime, std::move(options));
        EXPECT_TRUE(phone.has_value()) << phone.error();
        auto paired = (*phone)->pair_with(*m_pc);
        EXPECT_TRUE(paired.has_value()) << paired.error();
        m_phones.push_back(std::move(*phone));
        return *m_phones.back();
    }
    static void connect(ts::ScriptedPhone& phone, ts::TestNode& pc) {
        auto connected = phone.connect(pc);
        ASSERT_TRUE(connected.has_value()) << connected.error();
    }

    TempDir m_dir;
    platform::runtime::VirtualClock m_clock;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<ts::TestNode> m_pc;
    std::unique_ptr<core_host::CoreHost> m_host;
    platform::p2p::SecretKey m_secret{};
    std::vector<std::unique_ptr<ts::ScriptedPhone>> m_phones;
};

TEST_F(WithNode, TheNodeReChecksItsSessionsAndTheControllerFollowsThePhoneAwayAndBack) {
    ts::ScriptedPhone& phone = make_phone();
    // The host reads the paired phone from the store as the program's does at start.
    m_host->adopt(m_pc->handle(), {m_pc->events(), m_pc->clipboard(), &m_pc->clock(), m_pc->catch_up(),
                                   m_pc->pairing(), m_pc->records()});
    AppController controller(DesktopContext::of(*m_host));
    connect(phone, *m_pc);
    // One phone connected: the tooltip names it.
    const auto connected = [&] {
        const QString tooltip = controller.trayTooltip();
        return controller.hasDevices() && tooltip != QStringLiteral("Vellumtide") &&
               tooltip != QStringLiteral("Vellumtide · not connected") &&
               tooltip != QStringLiteral("Vellumtide · no devices paired");
    };
    ASSERT_TRUE(process_until(connected)) << controller.trayTooltip().toStdString();

    // The phone slept through the PC's sleep and stopped answering; the PC's session still looks fine.
    phone.go_silent();
    ASSERT_NE(controller.tray(), nullptr);
    controller.tray()->power().notifyResumed();

    // The re-check's ping waits its limit on the PC's clock, then the session is closed.
    ASSERT_TRUE(ts::eventually(*m_runtime, [&] {
        const auto next = m_clock.next_deadline();
        return next && *next - m_clock.now() <= core::requests::recheck_ping_limit;
    }, 20s)) << "no session was re-checked";
    m_clock.advance(core::requests::recheck_ping_limit);
    EXPECT_EQ(phone.wait_closed(20s), "closed by peer: 0 network lost");
    ASSERT_TRUE(process_until([&] { return controller.trayTooltip() == QStringLiteral("Vellumtide · not connected"); }))
        << controller.trayTooltip().toStdString();

    // The phone comes back and the controller shows it again.
    connect(make_phone(), *m_pc);
    ASSERT_TRUE(process_until(connected)) << controller.trayTooltip().toStdString();
    EXPECT_EQ(controller.currentDevice(), 0);
}

TEST_F(WithNode, TheClipboardForAnAbsentPhoneIsQueuedOfferedForUndoAndUndone) {
    ts::ScriptedPhone& phone = make_phone();
    m_host->adopt(m_pc->handle(), {m_pc->events(), m_pc->clipboard(), &m_pc->clock(), m_pc->catch_up(),
                                   m_pc->pairing(), m_pc->records()});
    AppController controller(DesktopContext::of(*m_host));
    ASSERT_TRUE(process_until([&] { return controller.hasDevices(); }));
    QSignalSpy offered(&controller, &AppController::toastWithAction);
    QSignalSpy shown(&controller, &AppController::toast);
    const auto waiting = [&] {
        std::size_t n = 0;
        for (const auto& send : m_pc->node().store().send_queue_items().value_or(std::vector<core::store::QueuedSendInfo>{}))
            n += send.status.state == core::store::SendStatus::State::Waiting ? 1 : 0;
        return n;
    };

    QGuiApplication::clipboard()->setText(QStringLiteral("the address of the meeting"));
    controller.runLaunchTask(QStringLiteral("send-clipboard"));
    ASSERT_TRUE(process_until([&] { return offered.count() == 1; })) << (shown.count() > 0 ? shown.at(0).at(0).toString().toStdString() : "no notice");
    EXPECT_EQ(offered.at(0).at(1).toString(), QStringLiteral("Undo"));
    EXPECT_TRUE(offered.at(0).at(0).toString().endsWith(QStringLiteral(" is offline. Will send when it's back.")))
        << offered.at(0).at(0).toString().toStdString();
    EXPECT_EQ(waiting(), 1U);
    const auto items = m_pc->node().store().send_queue_items();
    ASSERT_TRUE(items && items->size() == 1);
    const std::string queued_id = items->front().id;

    // The Undo names that very send.
    const auto pending = m_host->app().take_pending_toast_action();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->kind, bridge::app::ToastAction::Kind::UndoQueuedSend);
    EXPECT_EQ(pending->send_id, queued_id);
    EXPECT_EQ(pending->device, phone.id());
    m_host->app().set_pending_toast_action(pending);

    controller.runClipSuggestion();
    ASSERT_TRUE(process_until([&] { return shown.count() == 1; }));
    EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("Send cancelled"));
    EXPECT_EQ(waiting(), 0U);
    EXPECT_EQ(m_host->app().take_pending_toast_action(), std::nullopt);

    // Pressed again with nothing pending: nothing runs and nothing is said; the next notice is the one after.
    controller.runClipSuggestion();
    m_host->app().toast("after the press");
    ASSERT_TRUE(process_until([&] { return shown.count() == 2; }));
    EXPECT_EQ(shown.at(1).at(0).toString(), QStringLiteral("after the press"));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
