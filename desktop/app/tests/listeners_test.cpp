/*
 * Checks how listen ties an object's refresh to the notification bits of a running CoreHost.
 * Registering queues a first refresh, and a notify whose mask shares a bit with the listener's
 * queues another unless one is already waiting. Refreshes run only while drain_events processes
 * the event loop, so the tests notify, drain and then count.
 */
#include "bridge/listeners.hpp"

#include "core_host/core_host.hpp"
#include "qt_app.hpp"
#include "temp_dir.hpp"
#include "bridge/app.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

namespace vellumtide::desktop::bridge {
namespace {

using test_support::PlainProtector;

/// A bridge-like object counting its refreshes; `during_refresh` runs inside the next refresh.
class Shown : public QObject, public qt::ThreadGuard {
public:
    Shown() : ThreadGuard(this) {}
    int refreshes = 0;
    std::function<void()> during_refresh;
    static void refresh(Shown& self) {
        ++self.refreshes;
        // The hook is emptied before it runs, so it fires for one refresh only; a hook that
        // notifies would otherwise queue refreshes without end.
        if (auto f = std::exchange(self.during_refresh, nullptr)) f();
    }
};

class Listeners : public testing::Test {
protected:
    void SetUp() override {
        application();
        core::node::StartConfig config;
        config.data_dir = m_dir.path() / "data";
        config.local.device.name = "Test PC";
        config.protector = std::make_shared<PlainProtector>();
        config.ipv4_address = boost::asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        auto host = bridge::app::linked(
            core_host::CoreHost::start(std::move(config), std::make_shared<core::session::ActionParts>()));
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
        m_host->runtime().block_on(m_host->node());  // the start's own notifications are behind us
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no host.
        if (m_host) m_host->shutdown();
    }
    std::size_t listener_count() {
        std::lock_guard lock(m_host->shared().listeners_mutex);
        return m_host->shared().listeners.size();
    }

    // Declared before the host, so it is destroyed after it and the data folder outlasts its user.
    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
};

TEST_F(Listeners, RegistrationFillsOnceAndABurstCoalescesIntoOneRefresh) {
    Shown object;
    ASSERT_TRUE(listen(*m_host, 0x642, object.qtThread(), &Shown::refresh));
    EXPECT_EQ(listener_count(), 1u);
    drain_events();
    EXPECT_EQ(object.refreshes, 1) << "filled without any notification";

    m_host->notify(0x2);
    m_host->notify(0x40);
    m_host->notify(0x642);
    drain_events();
    EXPECT_EQ(object.refreshes, 2) << "three notifications before the GUI thread ran: one refresh";

    // 0x642 is 0x400, 0x200, 0x40 and 0x2 together, so 0x801 shares no bit with it.
    m_host->notify(0x1 | 0x800);  // misses every bit of 0x642
    drain_events();
    EXPECT_EQ(object.refreshes, 2);
}

TEST_F(Listeners, ANotificationDuringARefreshQueuesExactlyOneMore) {
    Shown object;
    ASSERT_TRUE(listen(*m_host, 0x2, object.qtThread(), &Shown::refresh));
    drain_events();
    ASSERT_EQ(object.refreshes, 1);
    object.during_refresh = [&] {
        m_host->notify(0x2);
        m_host->notify(0x2);
    };
    m_host->notify(0x2);
    drain_events();
    // One from registering, one from the notify outside, and one for the two made inside the
    // refresh. Those two are not lost, because a refresh no longer counts as waiting once it has
    // started.
    EXPECT_EQ(object.refreshes, 3);
}

TEST_F(Listeners, AGoneObjectNeverRefreshesAndItsListenerIsDropped) {
    auto object = std::make_unique<Shown>();
    auto handle = object->qtThread();
    ASSERT_TRUE(listen(*m_host, 0x2, handle, &Shown::refresh));
    drain_events();
    m_host->notify(0x2);  // pending when the object goes
    // Still 1, the fill from registering: the notification above has not been drained yet.
    int refreshes_at_destruction = object->refreshes;
    object.reset();
    drain_events();
    EXPECT_EQ(refreshes_at_destruction, 1);
    EXPECT_EQ(listener_count(), 1u) << "still listed until the next notification that meets it";
    m_host->notify(0x1);
    EXPECT_EQ(listener_count(), 1u) << "a mask that misses it leaves it alone";
    m_host->notify(0x2);
    EXPECT_EQ(listener_count(), 0u);

    // The handle outlives its object, so listen can tell that the object is gone and returns
    // false.
    EXPECT_FALSE(listen(*m_host, 0x2, handle, &Shown::refresh));
    EXPECT_EQ(listener_count(), 0u) << "a registration for a gone object leaves nothing";
}

TEST_F(Listeners, OneMaskWakesEveryListenerItMeets) {
    Shown list, history, other;
    ASSERT_TRUE(listen(*m_host, 0x642, list.qtThread(), &Shown::refresh));
    ASSERT_TRUE(listen(*m_host, 0x642, history.qtThread(), &Shown::refresh));
    ASSERT_TRUE(listen(*m_host, 0x8000, other.qtThread(), &Shown::refresh));
    drain_events();
    m_host->notify(0x642);
    drain_events();
    EXPECT_EQ(list.refreshes, 2);
    EXPECT_EQ(history.refreshes, 2);
    // Only its own first fill, since 0x8000 shares no bit with 0x642.
    EXPECT_EQ(other.refreshes, 1);
}

}  // namespace
}  // namespace vellumtide::desktop::bridge
