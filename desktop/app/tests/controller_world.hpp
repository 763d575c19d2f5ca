#pragma once
// What the controller's suites share: the suite's core host running a real node, a phone-role node in this
// process paired with it and connected over loopback QUIC, and the QML engine holding the controller singleton
// and the LocalSend, device area and home page ones over a context of that host.

#include "clipboard/focus.hpp"
#include "core_host/context.hpp"
#include "bridge/app.hpp"
#include "continuity/continuity_camera.hpp"
#include "core_host/core_host.hpp"
#include "devices/devices_controller.hpp"
#include "messages/conversation_store.hpp"
#include "qt/engine_parts.hpp"
#include "remote_control/remote_input.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/own_toggles.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/toggles/chosen_phone_toggles.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/deck/deck_actions.hpp"
#include "vellumtide/test_support/plain_protector.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "shell/app_controller.hpp"
#include "qt_app.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {

/// The phone's side of what this PC asks of it: every quick-setting change, ring and link to open is recorded;
/// "bluetooth" is refused as a phone whose user said no, once `release_refusals` lets it when the test holds
/// refusals back.
struct RecordingPhone final : core::session::OwnToggles, core::session::Ringer, core::session::DeckPcActions {
    std::mutex mutex;
    std::condition_variable refusals_released;
    bool refusals_held = false;
    std::vector<std::string> toggles;
    int rings = 0;
    std::vector<std::string> links;
    /// Keeps the refusal back until `release_refusals`, so a test sees what shows before it arrives.
    void hold_refusals() {
        std::lock_guard lock(mutex);
        refusals_held = true;
    }
    void release_refusals() {
        {
            std::lock_guard lock(mutex);
            refusals_held = false;
        }
        refusals_released.notify_all();
    }
    std::expected<void, std::string> set_phone_toggle(std::string id, protocol::PhoneToggleValue value) override {
        std::string text;
        if (const auto* on = std::get_if<bool>(&value)) text = *on ? "true" : "false";
        if (const auto* level = std::get_if<std::uint8_t>(&value)) text = std::to_string(*level);
        if (const auto* mode = std::get_if<std::string>(&value)) text = '"' + *mode + '"';
        std::unique_lock lock(mutex);
        toggles.push_back(id + "=" + text);
        if (id != "bluetooth") return {};
        refusals_released.wait(lock, [&] { return !refusals_held; });
        return std::unexpected(std::string("the user said no"));
    }
    std::expected<void, std::string> ring() override {
        std::lock_guard lock(mutex);
        ++rings;
        return {};
    }
    std::expected<void, std::string> open_link(const protocol::DeviceId&, std::string url) override {
        std::lock_guard lock(mutex);
        links.push_back(std::move(url));
        return {};
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return toggles;
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex);
        return links;
    }
    int rung() {
        std::lock_guard lock(mutex);
        return rings;
    }
};

class ControllerWorld : public testing::Test {
protected:
    /// Starts the suite's core host with `pc_side` as this PC's actions, pairs and connects a phone-role node
    /// declaring `caps`, and has the phone report `toggles`, awaited in the application state.
    /// `phone`: how the phone describes itself (its name, say); none: the test phone's usual description.
    static void start_world(std::shared_ptr<core::session::ActionParts> pc_side, std::vector<std::string> caps,
                            const protocol::PhoneToggles& toggles,
                            std::optional<protocol::DeviceInfo> phone = std::nullopt) {
        using namespace std::chrono_literals;
        namespace ts = test_support;
        application();
        if (!s_dir) s_dir = new TempDir;
        core::node::StartConfig config;
        config.data_dir = s_dir->path() / "data";
        config.local.app_version = "0.1.5";
        config.local.device.name = "Test PC";
        config.protector = std::make_shared<ts::PlainProtector>();
        config.ipv4_address = boost::asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        auto host = bridge::app::linked(core_host::CoreHost::start(std::move(config), std::move(pc_side)));
        ASSERT_TRUE(host.has_value()) << host.error();
        // Lives to the end of the process, as the program's own host does.
        s_host = host->release();
        s_node = s_host->runtime().block_on(s_host->node());
        ASSERT_TRUE(s_node);

        auto runtime = platform::runtime::Runtime::start();
        ASSERT_TRUE(runtime.has_value());
        s_runtime = runtime->release();
        s_script = std::make_shared<RecordingPhone>();
        ts::TestNodeOptions options;
        options.role = ts::Role::Phone;
        options.action_parts =
            core::session::parts_of<core::session::OwnToggles, core::session::Ringer, core::session::DeckPcActions>(s_script);
        options.capabilities = std::move(caps);
        const auto described = phone.value_or(ts::device_of(ts::Role::Phone));
        options.device = described;
        auto created = ts::TestNode::create(*s_runtime, options);
        ASSERT_TRUE(created.has_value()) << created.error();
        s_phone = created->release();
        const auto now = static_cast<std::int64_t>(core::node::unix_now_secs());
        ASSERT_TRUE(s_node->store().save_peer(s_phone->id(), described, now));
        ASSERT_TRUE(s_phone->node().store().save_peer(s_node->own_id(), ts::device_of(ts::Role::Pc), now));
        s_phone->node().routes().set_known_addresses(s_node->own_id(), {s_node->endpoint().local_addresses().at(0)});
        s_phone->node().start();
        // The bound only ends a failing run: a loaded machine can take long to connect.
        ASSERT_TRUE(ts::eventually(*s_runtime, [] { return s_phone->node().session(s_node->own_id()) != nullptr; }, 120s))
            << "the phone did not connect";

        // The phone reports its quick settings once connected.
        core::requests::choose_phone_toggles(s_phone->records(), toggles);
        s_runtime->block_on(core::requests::refresh_phone_toggles(s_phone->handle(), s_phone->records(),
                                                                  s_phone->node().session(s_node->own_id())));
        ASSERT_TRUE(process_until([&] { return state_toggles(s_phone->id()) == toggles; }));
    }

    /// Makes the controller singleton through a QML engine, as the program does; the engine's LocalSend object,
    /// device area and home page object are made over a context of the suite's host (with a clipboard focus and
    /// remote-input times of its own, as the program's has), the palette opens conversations through the
    /// engine's own.
    static void load_controller() {
        s_engine = new QQmlEngine;
        s_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto context = DesktopContext::of(host());
        context.clipboard_focus = std::make_shared<flow::ClipboardFocus>();
        context.remote_input_times = std::make_shared<remote_input::Times>();
        qt::give_part(*s_engine, qt::context_part, std::make_shared<const DesktopContext>(std::move(context)));
        s_conversations = std::make_shared<messages::Conversations>();
        qt::give_part(*s_engine, messages::qml_part, s_conversations);
        // The palette's photo and scan commands ask the phone through the engine's camera.
        qt::give_part(*s_engine, continuity_camera::qml_part, std::make_shared<continuity_camera::ContinuityCamera>());
        QQmlComponent component(s_engine);
        component.setData(R"(import QtQml
import app.vellumtide
QtObject {
    readonly property var controller: AppController
    function call(name, args) { return JSON.stringify(AppController[name].apply(AppController, args)) }
    function has(name) { return typeof AppController[name] === "function" }
    function hasAppearance(name) { return typeof Appearance[name] === "function" }
    function callLocalSend(name, args) { return JSON.stringify(LocalSend[name].apply(LocalSend, args)) }
    function hasLocalSend(name) { return typeof LocalSend[name] === "function" }
    readonly property var devices: Devices
    function callDevices(name, args) { return JSON.stringify(Devices[name].apply(Devices, args)) }
    function hasDevices(name) { return typeof Devices[name] === "function" }
    function callHome(name, args) { return JSON.stringify(Home[name].apply(Home, args)) }
    function callPalette(name, args) { return JSON.stringify(Commands[name].apply(Commands, args)) }
    function hasGuide(name) { return typeof Guide[name] === "function" }
})",
                          QUrl());
        s_qml = component.create();
        ASSERT_NE(s_qml, nullptr) << component.errorString().toStdString();
        s_controller = qobject_cast<shell::AppController*>(s_qml->property("controller").value<QObject*>());
        ASSERT_NE(s_controller, nullptr);
        s_devices = qobject_cast<devices::DevicesController*>(s_qml->property("devices").value<QObject*>());
        ASSERT_NE(s_devices, nullptr);
    }

    static void TearDownTestSuite() {
        delete s_qml;
        delete s_engine;
        s_conversations.reset();
        if (s_phone) s_phone->stop();
        if (s_host != nullptr) s_host->shutdown();
        delete s_phone;
        delete s_runtime;
        delete s_dir;
    }

    /// Calls the controller's invokable from QML; the result as JSON text (empty for none).
    static std::string call(const char* name, const QVariantList& args = {}) {
        QVariant result;
        const bool called = QMetaObject::invokeMethod(s_qml, "call", Q_RETURN_ARG(QVariant, result),
                                                      Q_ARG(QVariant, QString::fromLatin1(name)), Q_ARG(QVariant, args));
        EXPECT_TRUE(called) << name;
        return result.toString().toStdString();
    }

    /// Calls the device area's invokable from QML; the result as JSON text (empty for none).
    static std::string call_devices(const char* name, const QVariantList& args = {}) {
        QVariant result;
        const bool called = QMetaObject::invokeMethod(s_qml, "callDevices", Q_RETURN_ARG(QVariant, result),
                                                      Q_ARG(QVariant, QString::fromLatin1(name)), Q_ARG(QVariant, args));
        EXPECT_TRUE(called) << name;
        return result.toString().toStdString();
    }

    /// Calls the home page object's invokable from QML; the result as JSON text (empty for none).
    static std::string call_home(const char* name, const QVariantList& args = {}) {
        QVariant result;
        const bool called = QMetaObject::invokeMethod(s_qml, "callHome", Q_RETURN_ARG(QVariant, result),
                                                      Q_ARG(QVariant, QString::fromLatin1(name)), Q_ARG(QVariant, args));
        EXPECT_TRUE(called) << name;
        return result.toString().toStdString();
    }

    /// Calls the command palette's invokable from QML; the result as JSON text (empty for none).
    static std::string call_palette(const char* name, const QVariantList& args = {}) {
        QVariant result;
        const bool called = QMetaObject::invokeMethod(s_qml, "callPalette", Q_RETURN_ARG(QVariant, result),
                                                      Q_ARG(QVariant, QString::fromLatin1(name)), Q_ARG(QVariant, args));
        EXPECT_TRUE(called) << name;
        return result.toString().toStdString();
    }

    /// Calls the LocalSend object's invokable from QML; the result as JSON text (empty for none).
    static std::string call_localsend(const char* name, const QVariantList& args = {}) {
        QVariant result;
        const bool called = QMetaObject::invokeMethod(s_qml, "callLocalSend", Q_RETURN_ARG(QVariant, result),
                                                      Q_ARG(QVariant, QString::fromLatin1(name)), Q_ARG(QVariant, args));
        EXPECT_TRUE(called) << name;
        return result.toString().toStdString();
    }

    static std::optional<protocol::PhoneToggles> state_toggles(const protocol::DeviceId& device) {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto found = shared.state.phone_toggles.find(device);
        if (found == shared.state.phone_toggles.end()) return std::nullopt;
        return found->second;
    }

    /// The suite's core host, started by `start_world`.
    static core_host::CoreHost& host() { return *s_host; }

    static inline TempDir* s_dir = nullptr;
    static inline core_host::CoreHost* s_host = nullptr;
    static inline std::shared_ptr<core::node::Node> s_node;
    static inline platform::runtime::Runtime* s_runtime = nullptr;
    static inline std::shared_ptr<RecordingPhone> s_script;
    static inline test_support::TestNode* s_phone = nullptr;
    static inline QQmlEngine* s_engine = nullptr;
    /// The conversations the engine's objects open and show.
    static inline std::shared_ptr<messages::Conversations> s_conversations;
    static inline QObject* s_qml = nullptr;
    static inline shell::AppController* s_controller = nullptr;
    static inline devices::DevicesController* s_devices = nullptr;
};

}  // namespace vellumtide::desktop::test
