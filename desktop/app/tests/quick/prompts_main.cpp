// The Qt Quick Test runner of the prompt answers: a core host started as the program's own, on a fresh data folder
// with the PC actions the program hands its node, and a phone-role node paired with it over loopback QUIC. The
// test-only module app.vellumtide.prompts exposes that phone as `Phone`: it asks the PC what a phone asks and
// reports the PC's answers, and it reads what the PC's state holds. The tests call the real `AppController` and
// `Prompts`, which the engine makes over a context of that core host.

#include "core_host/context.hpp"
#include "bridge/app.hpp"
#include "clipboard/focus.hpp"
#include "core_host/core_host.hpp"
#include "continuity/continuity_camera.hpp"
#include "pc_screen/pc_mirror.hpp"
#include "presence/pc_presence.hpp"
#include "remote_control/remote_input.hpp"
#include "win/foreground.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/session/camera_capture.hpp"
#include "vellumtide/core/session/own_toggles.hpp"
#include "vellumtide/core/session/webcam_mic_source.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/pc_screen/allowance.hpp"
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include "clipboard/pc_clipboard.hpp"
#include "deck/pc_deck.hpp"
#include "pc_screen/screen_share.hpp"
#include "remote_control/pc_remote_input.hpp"
#include "prompts/prompts_controller.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "tests/quick/staging.hpp"
#include "qml_modules.hpp"

#include <QCoreApplication>
#include <QJSValue>
#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop::qt {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

/// The program's side and the phone, made once per run.
struct World {
    QTemporaryDir folder;
    std::unique_ptr<platform::runtime::Runtime> phone_runtime;
    std::unique_ptr<ts::TestNode> phone;
    core_host::CoreHost* host = nullptr;
    // The clipboard focus, the remote-input times, the screen sharing and the camera the program makes once,
    // handed to its parts and its engine.
    std::shared_ptr<flow::ClipboardFocus> clipboard_focus = std::make_shared<flow::ClipboardFocus>();
    std::shared_ptr<remote_input::Times> remote_input_times = std::make_shared<remote_input::Times>();
    std::shared_ptr<pc_mirror::PcMirror> screen_share = std::make_shared<pc_mirror::PcMirror>(clipboard_focus);
    std::shared_ptr<continuity_camera::ContinuityCamera> camera =
        std::make_shared<continuity_camera::ContinuityCamera>();
    // The window the prompts paste into, as the test says the user left it.
    std::shared_ptr<win::foreground::Foreground> foreground = std::make_shared<win::foreground::Foreground>();
    protocol::DeviceId pc;
    std::atomic<int> sharing_notices{0};
    // What the phone last heard the PC offer, kept by the phone's event follower.
    std::mutex features_mutex;
    core::node::FeatureMap pc_features;
};

World* world = nullptr;

class Phone;
/// The `Phone` of the running test file (one per QML engine); GUI thread only.
QPointer<Phone> current_phone;
void capture_cancelled(const QString& request_id, const QString& reason);

/// Follows the phone's events for what the PC tells it: its capabilities and cancelled captures.
asio::awaitable<void> follow_phone_events(core::node::EventReceiver events) {
    for (;;) {
        auto next = co_await events.receive();
        if (!next) {
            if (next.error().kind() == platform::runtime::RuntimeError::Kind::Lagged) continue;
            co_return;
        }
        if (auto* caps = std::get_if<core::node::event::PeerCapabilities>(&*next); caps && caps->peer == world->pc) {
            std::lock_guard lock(world->features_mutex);
            world->pc_features = caps->features;
        } else if (auto* cancelled = std::get_if<core::node::event::CameraCaptureCancelled>(&*next)) {
            QMetaObject::invokeMethod(
                qApp,
                [id = QString::fromStdString(cancelled->request_id),
                 reason = QString::fromStdString(cancelled->reason.value_or(""))] { capture_cancelled(id, reason); },
                Qt::QueuedConnection);
        }
    }
}

[[noreturn]] void setup_failed(const std::string& why) {
    std::fprintf(stderr, "prompt tests: %s\n", why.c_str());
    std::_Exit(1);
}

/// Pairs a phone-role node with a core host started as the program starts it, and connects them.
void build_world() {
    world = new World;
    if (!world->folder.isValid()) setup_failed("no temporary folder");
    const fs::path root = world->folder.path().toStdString();
    // The per-user key folder and the data folder live in the run's own folder, never the user's.
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "share"},
                                    std::pair{"HOME", "home"}}) {
        fs::create_directories(root / sub);
        ::setenv(name, (root / sub).c_str(), 1);
    }
    const fs::path data = root / "data";
    fs::create_directories(data);

    const auto key_folder = platform::windows::default_user_key_folder();
    if (!key_folder) setup_failed("no folder for the protection key");
    auto protector = platform::windows::UserKeyProtector::open(*key_folder);
    if (!protector) setup_failed("no protection key: " + protector.error().message);
    auto pc = core::identity::load_or_create(data, **protector);
    if (!pc) setup_failed("identity: " + pc.error().message());
    world->pc = pc->id;

    auto runtime = platform::runtime::Runtime::start();
    if (!runtime) setup_failed("runtime: " + runtime.error().message());
    world->phone_runtime = std::move(*runtime);
    ts::TestNodeOptions options;
    options.role = ts::Role::Phone;
    auto phone = ts::TestNode::create(*world->phone_runtime, options);
    if (!phone) setup_failed("phone: " + phone.error());
    world->phone = std::move(*phone);
    const auto now = static_cast<std::int64_t>(core::node::unix_now_secs());
    {
        auto store = core::store::Store::open(data);
        if (!store || !store->save_peer(world->phone->id(), ts::device_of(ts::Role::Phone), now))
            setup_failed("can't store the phone as paired");
    }
    if (!world->phone->node().store().save_peer(world->pc, ts::device_of(ts::Role::Pc), now))
        setup_failed("can't store the PC in the phone");

    core::node::StartConfig config;
    config.data_dir = data;
    config.local.app_version = "0.1.5";
    config.local.device = ts::device_of(ts::Role::Pc);
    config.ipv4_address = asio::ip::address_v4::loopback();
    config.ipv6_address.reset();
    core_host::PcSources sources;
    config.local.extra_capabilities = core_host::start_capabilities(sources);
    auto announced = config.local.extra_capabilities;
    auto parts = std::make_shared<core::session::ActionParts>();
    parts->set<core::session::DeckPcActions>(std::make_shared<deck::PcDeck>(nullptr));
    auto host = bridge::app::linked(core_host::CoreHost::start(std::move(config), std::move(parts)));
    if (!host) setup_failed("core host: " + host.error().message());
    // Lives to the end of the process, as the program's own host does.
    world->host = host->release();
    // As the program hands them over once its host runs.
    auto& given = world->host->action_parts();
    given.set<core::session::ClipboardWriter>(std::make_shared<clipboard::PcClipboard>(*world->host));
    given.set<core::remote::InputSink>(std::make_shared<remote_control::PcRemoteInput>(
        *world->host, nullptr, world->remote_input_times, world->clipboard_focus));
    given.set<core::pc_screen::ScreenActions>(std::make_shared<pc_mirror::ScreenShare>(
        *world->host, nullptr, world->screen_share, world->remote_input_times, world->clipboard_focus));
    core_host::join_node(*world->host, std::move(sources), std::move(announced));
    world->host->listen(state::mask_pc_sharing, [] {
        ++world->sharing_notices;
        return true;
    });

    auto node = world->host->runtime().block_on(world->host->node());
    if (!node) setup_failed("the PC's node did not start");
    const auto ports = core::node::load_ports(data);
    if (!ports) setup_failed("the PC's node remembered no port");
    auto events = world->phone->node().subscribe();
    world->phone_runtime->spawn(follow_phone_events(world->phone->node().subscribe()));
    world->phone->node().routes().set_known_addresses(
        world->pc, {asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), ports->ipv4_port)});
    world->phone->node().start();
    const auto connected = ts::next_event(
        *world->phone_runtime, events,
        [](const core::node::NodeEvent& e) {
            const auto* link = std::get_if<core::node::event::PeerLink>(&e);
            return link != nullptr && link->peer == world->pc &&
                   std::holds_alternative<core::node::LinkConnected>(link->state);
        },
        20s);
    if (!connected) setup_failed("the phone did not connect");
}

/// The paired phone as QML drives it, and the PC's state as the tests read it.
class Phone : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(int sharingNotices READ sharingNotices)

public:
    explicit Phone(QObject* parent = nullptr) : QObject(parent) { current_phone = this; }

    [[nodiscard]] QString id() const { return QString::fromStdString(world->phone->id().to_string()); }
    /// How many times the PC's prompt and screen-sharing listeners were woken so far.
    [[nodiscard]] int sharingNotices() const { return world->sharing_notices.load(); }

    /// A device id that is neither the phone's nor the PC's.
    Q_INVOKABLE QString otherDevice() const {
        protocol::DeviceId::Bytes bytes;
        bytes.fill(7);
        return QString::fromStdString(protocol::DeviceId(bytes).to_string());
    }

    /// Whether the PC's state shows the phone connected.
    Q_INVOKABLE bool connectedToPc() const {
        auto& shared = world->host->shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& d : shared.state.devices) {
            if (d.device == world->phone->id()) return std::holds_alternative<core::node::LinkConnected>(d.link);
        }
        return false;
    }

    /// Sends the request `type` (with the body a phone sends for it) to the PC; `answered` brings the reply.
    Q_INVOKABLE void ask(const QString& type) {
        protocol::Message message{type.toStdString()};
        if (type == QStringLiteral("webcam.start")) {
            protocol::cbor::Writer body;
            body.map(5).key("camera").text("back").key("width").uint(1280).key("height").uint(720);
            body.key("fps").uint(30).key("bitrate").uint(4'000'000);
            message.b = body.take();
        } else if (type == QStringLiteral("remote.input")) {
            protocol::cbor::Writer body;
            body.map(2).key("type").text("text").key("text").text("hi");
            message.b = body.take();
        }
        auto session = world->phone->node().session(world->pc);
        if (!session) {
            Q_EMIT answered(type, QStringLiteral("offline"), {});
            return;
        }
        QPointer<Phone> self(this);
        world->phone_runtime->spawn([](std::shared_ptr<core::session::Session> session, protocol::Message message,
                                       QPointer<Phone> self, QString type) -> asio::awaitable<void> {
            auto asking = session->request(std::move(message), 10s);
            auto reply = co_await std::move(asking);
            QString kind;
            QString text;
            if (!reply) {
                kind = QStringLiteral("failed");
                text = QString::fromStdString(reply.error().message());
            } else if (reply->t == "error" && reply->b) {
                auto body = protocol::ErrorBody::decode(*reply->b);
                kind = QStringLiteral("error");
                if (body) text = QString::fromStdString(body->msg.value_or(""));
            } else {
                kind = QString::fromStdString(reply->t);
            }
            QMetaObject::invokeMethod(
                qApp, [self, type, kind, text] { if (self) Q_EMIT self->answered(type, kind, text); },
                Qt::QueuedConnection);
        }(std::move(session), std::move(message), self, type));
    }

    /// Asks the PC to take a photo for the phone ("camera.capture.request"); the PC answers with a new
    /// message that `captureCancelled` or `captureAccepted` brings.
    Q_INVOKABLE void requestCapture(const QString& request_id, const QString& mode) {
        protocol::Message message{"camera.capture.request"};
        protocol::cbor::Writer body;
        body.map(2).key("request_id").text(request_id.toStdString()).key("mode").text(mode.toStdString());
        message.b = body.take();
        auto session = world->phone->node().session(world->pc);
        if (!session) return;
        world->phone_runtime->spawn([](std::shared_ptr<core::session::Session> session,
                                       protocol::Message message) -> asio::awaitable<void> {
            auto sending = session->send(std::move(message));
            (void)co_await std::move(sending);
        }(std::move(session), std::move(message)));
    }

    /// What the program's parts answer when the node hands them a phone-only request, by feature.
    Q_INVOKABLE QString pcActionAnswer(const QString& feature) const {
        const auto& parts = world->host->action_parts();
        const auto peer = world->phone->id();
        std::expected<void, std::string> result;
        if (feature == QStringLiteral("camera stream")) {
            result = parts.get<core::session::WebcamMicSource>()->start_webcam(
                peer, protocol::WebcamStart{"back", 1280, 720, 30, 4'000'000});
        } else if (feature == QStringLiteral("microphone stream")) {
            result = parts.get<core::session::WebcamMicSource>()->start_mic(peer);
        } else if (feature == QStringLiteral("camera capture")) {
            result = parts.get<core::session::CameraCapture>()->start_camera_capture(peer, "r1",
                                                                                     protocol::CaptureMode::Photo);
        } else if (feature == QStringLiteral("phone toggles")) {
            result = parts.get<core::session::OwnToggles>()->set_phone_toggle("wifi", protocol::PhoneToggleValue(true));
        } else {
            return QStringLiteral("no such feature in the test");
        }
        return result ? QStringLiteral("ok") : QString::fromStdString(result.error());
    }

    /// The device of the PC's pending remote-input prompt; empty when none.
    Q_INVOKABLE QString remotePrompt() const {
        auto& shared = world->host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& prompt = shared.state.remote_prompt;
        return prompt ? QString::fromStdString(prompt->to_string()) : QString();
    }

    /// Puts a remote-input prompt of `device` into the PC's state as the core host does on the node's prompt
    /// event, and wakes the listeners.
    Q_INVOKABLE void raiseRemotePrompt(const QString& device) {
        auto parsed = protocol::DeviceId::from_str(device.toStdString());
        if (!parsed) return;
        {
            std::lock_guard lock(world->host->shared().state_mutex);
            world->host->shared().state.remote_prompt = *parsed;
        }
        world->host->notify(state::mask_pc_sharing);
    }

    /// Puts a screen-sharing request of `device` into the PC's state as the core host does when a phone asks to
    /// see the screen, and wakes the listeners.
    Q_INVOKABLE void raisePcMirrorRequest(const QString& device) {
        auto parsed = protocol::DeviceId::from_str(device.toStdString());
        if (!parsed) return;
        {
            std::lock_guard lock(world->host->shared().state_mutex);
            world->host->shared().state.pc_mirror_prompt = state::PcMirrorPrompt{*parsed, {}};
        }
        world->host->notify(state::mask_pc_sharing);
    }
    /// The device of the pending screen-sharing request; empty when none.
    Q_INVOKABLE QString pcMirrorRequest() const {
        auto& shared = world->host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& request = shared.state.pc_mirror_prompt;
        return request ? QString::fromStdString(request->device.to_string()) : QString();
    }
    /// Whether the PC's node lets this phone see the screen now.
    Q_INVOKABLE bool pcMirrorAllowed() const {
        return core::requests::pc_mirror_allowed(*world->host->try_node(), world->host->records(), world->phone->id());
    }
    /// Withdraws this run's permission, so each test starts from none.
    Q_INVOKABLE void forgetPcMirrorPermission() {
        core::requests::allow_pc_mirror(world->host->records(), world->phone->id(), false);
    }
    /// The phone's toggle `name` as the PC stores it: "on", "off" or "unset".
    Q_INVOKABLE QString storedToggle(const QString& name) const {
        auto stored = world->host->try_node()->store().peer_toggle(world->phone->id(), name.toStdString());
        if (!stored || !*stored) return QStringLiteral("unset");
        return **stored ? QStringLiteral("on") : QStringLiteral("off");
    }
    /// Stores the PC's toggle `name` for this phone directly, as a fresh pairing has it.
    Q_INVOKABLE void resetToggle(const QString& name) {
        (void)world->host->try_node()->store().set_peer_toggle(world->phone->id(), name.toStdString(), false);
    }
    /// What the phone last heard the PC offer for `feature` ("available", "unsupported"...); empty before any.
    Q_INVOKABLE QString pcFeature(const QString& feature) const {
        std::lock_guard lock(world->features_mutex);
        const auto found = world->pc_features.find(feature.toStdString());
        return found == world->pc_features.end() ? QString() : QString::fromStdString(std::string(found->second.kind_name()));
    }

    /// Empties the PC's device list as a PC without paired phones shows it, or puts the phone back.
    Q_INVOKABLE void showNoPhones(bool none) {
        auto& shared = world->host->shared();
        {
            std::lock_guard lock(shared.state_mutex);
            if (none) {
                m_hidden = std::exchange(shared.state.devices, {});
            } else if (!m_hidden.empty()) {
                shared.state.devices = std::exchange(m_hidden, {});
            }
        }
        world->host->notify(state::mask_devices);
    }

    /// A received picture waiting to be pasted.
    Q_INVOKABLE void offerPaste(const QString& title, const QString& body, const QString& target) {
        world->camera->set_paste_prompt({title.toStdString(), body.toStdString(), target.toStdString()});
        continuity_camera::changed(*world->host);
    }
    Q_INVOKABLE bool pastePromptShown() const { return world->camera->paste_prompt().has_value(); }
    /// The window the user came from; an empty title forgets it.
    Q_INVOKABLE void rememberWindow(const QString& title) {
        if (title.isEmpty()) {
            world->foreground->remember(std::nullopt);
        } else {
            world->foreground->remember(win::foreground::Target{42, title.toStdString()});
        }
    }
    /// Sets the properties of `values` ({name: value}, in the order written) on `target` through their C++
    /// setters: a prompt's device as no request of the phone's put it there.
    Q_INVOKABLE void stage(QObject* target, const QJSValue& values) {
        using prompts::PromptsController;
        static const staging::Input inputs[] = {
            staging::input<&PromptsController::setRemotePromptDeviceId>("remotePromptDeviceId"),
            staging::input<&PromptsController::setPcMirrorPromptDeviceId>("pcMirrorPromptDeviceId"),
        };
        staging::stage(*qjsEngine(this), target, values, inputs);
    }

Q_SIGNALS:
    void answered(const QString& type, const QString& reply, const QString& text);
    void captureCancelled(const QString& requestId, const QString& reason);

private:
    std::vector<state::DeviceEntry> m_hidden;
};

void capture_cancelled(const QString& request_id, const QString& reason) {
    if (current_phone) Q_EMIT current_phone->captureCancelled(request_id, reason);
}

class Setup : public QObject {
    Q_OBJECT

public:
    // Made before the application: the windows render as the program's do (on the GUI thread), and no
    // render thread is left drawing for a test whose window is already gone.
    Setup() { appsupport::prepare_qt_environment(); }

public Q_SLOTS:
    void applicationAvailable() { build_world(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto context = DesktopContext::of(*world->host);
        context.clipboard_focus = world->clipboard_focus;
        context.remote_input_times = world->remote_input_times;
        give_part(*engine, context_part, std::make_shared<const DesktopContext>(std::move(context)));
        give_part(*engine, win::foreground::qml_part, world->foreground);
        give_part(*engine, pc_mirror::qml_part, world->screen_share);
        give_part(*engine, continuity_camera::qml_part, world->camera);
        qmlRegisterSingletonType<Phone>("app.vellumtide.prompts", 1, 0, "Phone",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Phone; });
    }
    void cleanupTestCase() {
        world->phone->stop();
        auto& given = world->host->action_parts();
        given.set<core::session::ClipboardWriter>(nullptr);
        given.set<core::remote::InputSink>(nullptr);
        given.set<core::pc_screen::ScreenActions>(nullptr);
        world->host->shutdown();
    }
};

}  // namespace
}  // namespace vellumtide::desktop::qt

int main(int argc, char** argv) {
    int code = 0;
    {
        vellumtide::desktop::qt::Setup setup;
        code = quick_test_main_with_setup(argc, argv, "vellumtide_quick_prompts", nullptr, &setup);
    }
    // The core host lives until the process ends, as in the program: leave without tearing its threads down, but
    // take the run's folder along, which no destructor will.
    if (auto* world = vellumtide::desktop::qt::world; world != nullptr) {
        world->folder.remove();
        // The phone's folder too: its node is never destroyed, so it never removes the folder it made.
        if (world->phone) {
            std::error_code ignored;
            std::filesystem::remove_all(world->phone->restart_options().data_dir, ignored);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

#include "prompts_main.moc"
