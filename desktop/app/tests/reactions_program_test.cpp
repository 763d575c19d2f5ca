// The running program's reactions to a paired phone's events reach the facilities the program hands them:
// the real program under the offscreen platform on a data folder of its own, a phone-role node in this
// process dialling it over loopback QUIC, the program's log read for what each facility did.

#include "logging.hpp"
#include "program.hpp"
#include "settings.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/catch_up.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace ts = test_support;

// A rule per trigger the phone sets off here; automations are not part of the program, so each is logged as
// not run, with its name.
settings::AutomationRule rule(std::string name, std::string trigger) {
    settings::AutomationRule r;
    r.id = name;
    r.name = std::move(name);
    r.enabled = true;
    r.trigger = std::move(trigger);
    r.action_kind = "lock_pc";
    return r;
}

TEST(ProgramReactions, APhonesConnectionAndLowBatteryReachTheAutomationsAndTheBatteryNotice) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(dir.path() / "run");
    fs::create_directories(data);
    fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    // What the program keeps for a user lands in this folder; this process reads the same key folder.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
        {"XDG_DATA_HOME", (dir.path() / "share").string()},
        {"HOME", (dir.path() / "home").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VELLUMTIDE_NO_ADB", "1"}};
    std::vector<std::string> child_env;
    for (const auto& [name, value] : env) {
        ::setenv(name.c_str(), value.c_str(), 1);
        child_env.push_back(name + "=" + value);
    }
    ASSERT_TRUE(settings::Writer(data).update([](settings::Settings& s) {
        s.automation_rules = {rule("on-connect", "phone_connected"), rule("on-low", "battery_low"),
                              rule("on-ring", "call_ringing")};
        s.automation_rules.back().enabled = false;
    }));

    // The program's identity made beforehand, so the phone knows whom to dial; the phone stored as paired.
    const auto key_folder = platform::windows::default_user_key_folder();
    ASSERT_TRUE(key_folder);
    auto protector = platform::windows::UserKeyProtector::open(*key_folder);
    ASSERT_TRUE(protector);
    auto pc = core::identity::load_or_create(data, **protector);
    ASSERT_TRUE(pc) << pc.error().message();
    auto runtime = platform::runtime::Runtime::start();
    ASSERT_TRUE(runtime);
    ts::TestNodeOptions phone_options;
    phone_options.role = ts::Role::Phone;
    auto phone = ts::TestNode::create(**runtime, phone_options);
    ASSERT_TRUE(phone) << phone.error();
    const auto now = static_cast<std::int64_t>(core::node::unix_now_secs());
    {
        auto store = core::store::Store::open(data);
        ASSERT_TRUE(store && store->save_peer((*phone)->id(), ts::device_of(ts::Role::Phone), now));
    }
    ASSERT_TRUE((*phone)->node().store().save_peer(pc->id, ts::device_of(ts::Role::Pc), now));

    Program program(dir.path(), {"--data-dir", data.string()}, child_env);
    ASSERT_TRUE(program.started());
    std::optional<core::node::RememberedPorts> ports;
    ASSERT_TRUE(eventually([&] { return program.poll() || (ports = core::node::load_ports(data)).has_value(); }) &&
                ports)
        << program.err();
    (*phone)->node().set_known_addresses(
        pc->id, {boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), ports->ipv4_port)});
    (*phone)->node().start();

    const fs::path log = data / logging::log_folder_name / logging::log_file_name;
    const auto logged = [&](std::string_view text) {
        return eventually([&] { return program.poll() || read_all(log).find(text) != std::string::npos; }) &&
               !program.poll();
    };
    EXPECT_TRUE(logged("automation not run: automations aren't part of this build trigger=phone_connected "
                       "rule=on-connect"))
        << read_all(log);

    std::shared_ptr<core::session::Session> session;
    ASSERT_TRUE(ts::eventually(**runtime, [&] { return (session = (*phone)->node().session(pc->id)) != nullptr; },
                               std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
    protocol::PhoneStatus status;
    status.level = 12;
    ASSERT_TRUE(session->send_or_drop(core::node::battery_message(status)));
    EXPECT_TRUE(logged("trigger=battery_low rule=on-low")) << read_all(log);
    const std::string text = read_all(log);
    EXPECT_NE(text.find("toast shown group=battery"), std::string::npos) << "alerts are on by default";
    EXPECT_EQ(text.find("rule=on-ring"), std::string::npos);

    Program quit(dir.path(), {"--data-dir", data.string(), "--quit"}, child_env);
    EXPECT_EQ(quit.wait(), 0);
    EXPECT_EQ(program.wait(), 0);
    (*phone)->stop();
}

}  // namespace
}  // namespace vellumtide::desktop
