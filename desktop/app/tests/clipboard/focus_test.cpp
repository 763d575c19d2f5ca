// The focused phone: the PC clipboard follows the user to another phone once per move, and again after the slot
// was cleared; never with the setting off.

#include "clipboard/focus.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vellumtide::desktop::flow {
namespace {

const protocol::DeviceId a{protocol::DeviceId::Bytes{1}};
const protocol::DeviceId b{protocol::DeviceId::Bytes{2}};

class FocusSlot : public testing::Test {
protected:
    void SetUp() override {
        (void)take_focused_device();
        install({[this] { return m_follow; }, [this](const protocol::DeviceId& d) { m_sent.push_back(d); }});
    }
    void TearDown() override {
        install({});
        (void)take_focused_device();
    }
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

}  // namespace
}  // namespace vellumtide::desktop::flow
