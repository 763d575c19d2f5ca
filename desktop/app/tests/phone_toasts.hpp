#pragma once
// A suite of the program on a private display with the scripted phone whose cases share one run of the program,
// and a notification server of the test's on the run's session bus recording the program's toasts. Include it
// after gtest (Xlib's macros); the suite's target lists notification_server.hpp among its sources (moc).

#include "notification_server.hpp"
#include "phone_on_display.hpp"

#include <memory>

namespace vellumtide::desktop::test {

/// `Suite` is the suite itself, so that each suite has a run and a server of its own.
template <typename Suite>
class ScriptedPhoneWithToasts : public ScriptedPhoneOnDisplay {
protected:
    static void TearDownTestSuite() {
        s_server.reset();
        s_run.reset();
    }
    std::unique_ptr<KeptPhoneRun>* shared_run() override { return &s_run; }

    /// Each case starts with the server there and nothing shown yet.
    void SetUp() override {
        ScriptedPhoneOnDisplay::SetUp();
        if (HasFatalFailure()) return;
        auto& server = s_server.on(m_reader->bus().address());
        ASSERT_TRUE(server.registered());
        server.forget();
    }

    static inline std::unique_ptr<KeptPhoneRun> s_run;
    static inline RunNotificationServer s_server{{"actions", "body"}};
};

}  // namespace vellumtide::desktop::test
