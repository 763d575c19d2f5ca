#pragma once
// The scripted phone program stored as the program's paired phone before the program starts, and the program
// started for it: told the program's port, the phone dials it without a pairing round. Include it after gtest
// (Xlib's macros).

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include "paired_program.hpp"
#include "x_display.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace vellumtide::desktop::test {

/// The program's identity made ahead in `data`, with the key the program will find, and `phone` stored there as its
/// paired phone, under `name` (the test node's own when empty); `pc` takes the program's device id, `phone_id` the
/// phone's. A failure is the caller's fatal failure.
inline void store_scripted_pairing(const fs::path& data, const test_support::PhoneProcess& phone, std::string& pc,
                                   protocol::DeviceId& phone_id, const std::string& name = {}) {
    const auto key_folder = platform::windows::default_user_key_folder();
    ASSERT_TRUE(key_folder);
    auto protector = platform::windows::UserKeyProtector::open(*key_folder);
    ASSERT_TRUE(protector) << protector.error().message;
    auto identity = core::identity::load_or_create(data, **protector);
    ASSERT_TRUE(identity) << identity.error().message();
    pc = identity->id.to_string();
    const auto id = protocol::DeviceId::from_str(phone.id());
    ASSERT_TRUE(id) << phone.id();
    phone_id = *id;
    auto store = core::store::Store::open(data);
    ASSERT_TRUE(store);
    auto device = test_support::device_of(test_support::Role::Phone);
    if (!name.empty()) device.name = name;
    ASSERT_TRUE(store->save_peer(*id, device, static_cast<std::int64_t>(core::node::unix_now_secs())));
}

/// Starts `program` (without naming its data folder when `as_user`), awaits its main window on `display`, which
/// `main` takes, and tells `phone` the port the program listens on, which `port` takes. `log` is what the program
/// said, for a failure, which is the caller's fatal failure.
inline void start_for_phone(PairedProgram& program, PrivateDisplay& display, test_support::PhoneProcess& phone,
                            Window& main, std::uint16_t& port, const std::function<std::string()>& log,
                            bool as_user = false) {
    const auto started = as_user ? program.start_program_as_user() : program.start_program();
    ASSERT_TRUE(started) << started.error();
    main = display.await_window("Vellumtide");
    ASSERT_NE(main, 0U) << "no main window\n" << log();
    const auto ports = core::node::load_ports(program.data());
    ASSERT_TRUE(ports);
    port = ports->ipv4_port;
    ASSERT_TRUE(phone.command("pc 127.0.0.1:" + std::to_string(port))) << phone.transcript();
}

}  // namespace vellumtide::desktop::test
