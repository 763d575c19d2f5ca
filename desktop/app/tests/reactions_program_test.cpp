// The running program's reactions to a paired phone's events reach the facilities the program hands them:
// the real program under the offscreen platform on a data folder of its own, a phone-role node in this
// process dialling it over loopback QUIC, the program's log read for what each facility did.

#include "base/logging.hpp"
#include "paired_program.hpp"
#include "program.hpp"
#include "base/settings.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace ts = test_support;

// A rule per trigger the phone sets off here; the deck is not part of the program, so each rule's action fails
// and is logged with the rule's name.
settings::AutomationRule rule(std::string name, std::string trigger) {
    settings::AutomationRule r;
    r.id = name;
    r.name = std::move(name);
    r.enabled = true;
    r.trigger = std::move(trigger);
    r.action_kind = "deck_tile";
    return r;
}

TEST(ProgramReactions, APhonesConnectionAndLowBatteryReachTheAutomationsAndTheBatteryNotice) {
    TempDir dir;
    // Toasts shown are logged at debug, where this reads the battery notice's.
    PairedProgram paired(dir.path(), {{"VELLUMTIDE_LOG", "info,vellumtide_desktop::toast=debug"}});
    const fs::path data = paired.data();
    ASSERT_TRUE(settings::Store(data).update([](settings::Settings& s) {
        s.automation_rules = {rule("on-connect", "phone_connected"), rule("on-low", "battery_low"),
                              rule("on-ring", "call_ringing")};
        s.automation_rules.back().enabled = false;
    }));
    const auto pair = paired.pair();
    ASSERT_TRUE(pair) << pair.error();
    const auto started = paired.start_program();
    ASSERT_TRUE(started) << started.error();
    paired.dial();
    Program& program = paired.program();
    ts::TestNode& phone = paired.phone();

    const fs::path log = data / logging::log_folder_name / logging::log_file_name;
    const auto logged = [&](std::string_view text) {
        return eventually([&] { return program.poll() || read_all(log).find(text) != std::string::npos; }) &&
               !program.poll();
    };
    // The rule names no tile of the deck, so the deck refuses it: the rule ran, and its failure is logged.
    EXPECT_TRUE(logged("automation action failed rule=on-connect trigger=phone_connected "
                       "error=\"unknown tile \""))
        << read_all(log);

    std::shared_ptr<core::session::Session> session;
    ASSERT_TRUE(ts::eventually(
        paired.runtime(), [&] { return (session = phone.node().session(paired.pc())) != nullptr; },
        std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
    protocol::PhoneStatus status;
    status.level = 12;
    ASSERT_TRUE(session->send_or_drop(core::catch_up::battery_message(status)));
    EXPECT_TRUE(logged("rule=on-low trigger=battery_low")) << read_all(log);
    const std::string text = read_all(log);
    EXPECT_NE(text.find("toast shown group=battery"), std::string::npos) << "alerts are on by default";
    EXPECT_EQ(text.find("rule=on-ring"), std::string::npos);

    EXPECT_EQ(paired.quit(), 0);
    EXPECT_EQ(program.wait(), 0);
    phone.stop();
}

}  // namespace
}  // namespace vellumtide::desktop
