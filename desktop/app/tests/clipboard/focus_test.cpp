// The focused phone: the PC clipboard follows the user to another phone once per move, and again after the slot
// was cleared; never with the setting off.

#include "clipboard/focus.hpp"

#include "core_host/core_host.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vellumtide::desktop::flow {
namespace {

const protocol::DeviceId a{protocol::DeviceId::Bytes{1}};
const protocol::DeviceId b{protocol::DeviceId::Bytes{2}};

class FocusSlot : public testing::Test {
protected:
    void SetUp() override {
        m_focus->install({[this] { return m_follow; }, [this](const protocol::DeviceId& d) { m_sent.push_back(d); }});
    }
    void focus_device(const protocol::DeviceId& device) { m_focus->focus_device(device); }
    std::optional<protocol::DeviceId> take_focused_device() { return m_focus->take_focused_device(); }

    const std::shared_ptr<ClipboardFocus> m_focus = std::make_shared<ClipboardFocus>();
    bool m_follow = true;
    std::vector<protocol::DeviceId> m_sent;
};

TEST_F(FocusSlot, SendsOncePerMoveOfTheFocus) {
    focus_device(a);
    focus_device(a);
    EXPECT_EQ(m_sent, std::vector<protocol::DeviceId>{a});
    focus_device(b);
    focus_device(a);
    EXPECT_EQ(m_sent, (std::vector<protocol::DeviceId>{a, b, a}));
    EXPECT_EQ(take_focused_device(), a);
    EXPECT_EQ(take_focused_device(), std::nullopt);
    focus_device(a);
    EXPECT_EQ(m_sent, (std::vector<protocol::DeviceId>{a, b, a, a}));
}

TEST_F(FocusSlot, WithTheSettingOffTheFocusIsRecordedButNothingIsSent) {
    m_follow = false;
    focus_device(a);
    EXPECT_TRUE(m_sent.empty());
    // Turned on later: the same phone again sends nothing until the focus moves or the slot is cleared.
    m_follow = true;
    focus_device(a);
    EXPECT_TRUE(m_sent.empty());
    focus_device(b);
    EXPECT_EQ(m_sent, std::vector<protocol::DeviceId>{b});
}

// The core host's stage empties the slot, whichever phone it named, when any phone is unpaired or goes offline;
// other events, a phone coming online among them, leave it alone.
TEST_F(FocusSlot, UnpairingOrAPhoneGoingOfflineClearsTheSlot) {
    namespace ev = core::node::event;
    struct Case {
        const char* name;
        core::node::NodeEvent event;
        bool clears;
    };
    const Case cases[] = {
        {"unpaired", ev::PeerRemoved{b}, true},
        {"offline", ev::PeerLink{core::node::LinkOffline{}, b}, true},
        {"pending", ev::PeerLink{core::node::LinkPending{}, a}, false},
        {"connected", ev::PeerLink{core::node::LinkConnected{}, a}, false},
        {"clipboard", ev::ClipboardReceived{a}, false},
    };
    auto stage = focus_stage(m_focus);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        focus_device(a);
        m_sent.clear();
        stage->after_apply(c.event);
        focus_device(a);
        EXPECT_EQ(m_sent.size(), c.clears ? 1u : 0u);
    }
}

}  // namespace
}  // namespace vellumtide::desktop::flow
