#pragma once
// The built program with a phone-role node paired beforehand: the user's folders inside a folder of the
// caller's, the program's identity made ahead so the phone knows whom to dial, each side stored as paired with
// the other, then the program started and the phone dialling it over loopback QUIC.

#include "program.hpp"

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vellumtide::desktop {

/// Why a paired start did not get as far as asked: a suite tells a broken set-up apart from a program that did not
/// come up or a phone that did not reach it. The words say what, for the failure's message.
struct PairedProgramError {
    enum class Kind {
        Setup,         // the test's own folders, keys, identity, runtime or phone node could not be made
        NotStarted,    // the program's process did not start
        NotBound,      // the program ended, or bound no ports in time
        NotConnected,  // the phone did not connect to the program in time
    };
    Kind kind = Kind::Setup;
    std::string message;

    [[nodiscard]] static PairedProgramError setup(std::string m) { return {Kind::Setup, std::move(m)}; }
    bool operator==(const PairedProgramError&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const PairedProgramError& error) { return os << error.message; }
};

template <typename T>
using PairedResult = std::expected<T, PairedProgramError>;

class PairedProgram {
public:
    using Kind = PairedProgramError::Kind;

    /// Points the user's folders (and `extra_env`) inside `folder`, for the program and for this process, which
    /// reads the same key folder.
    explicit PairedProgram(fs::path folder, const std::vector<std::pair<std::string, std::string>>& extra_env = {})
        : m_folder(std::move(folder)) {
        fs::create_directories(m_folder / "run");
        fs::create_directories(data());
        fs::permissions(m_folder / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::pair<std::string, std::string>> env = {
            {"XDG_CONFIG_HOME", (m_folder / "config").string()},
            {"XDG_RUNTIME_DIR", (m_folder / "run").string()},
            {"XDG_DATA_HOME", (m_folder / "share").string()},
            {"HOME", (m_folder / "home").string()}};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // Off screen unless the caller gives a display (a private X server).
        if (std::none_of(extra_env.begin(), extra_env.end(), [](const auto& e) { return e.first == "QT_QPA_PLATFORM"; }))
            env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        env.emplace_back("VELLUMTIDE_NO_ADB", "1");
        // A log filter given to the test run reaches the program too, for looking into a failure.
        if (const char* filter = std::getenv("VELLUMTIDE_LOG")) env.emplace_back("VELLUMTIDE_LOG", filter);
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
            m_env.push_back(name + "=" + value);
        }
    }
    /// The environment the program runs with, each entry "NAME=value"; this process took it on when made.
    [[nodiscard]] const std::vector<std::string>& env() const { return m_env; }

    PairedProgram(const PairedProgram&) = delete;
    PairedProgram& operator=(const PairedProgram&) = delete;

    /// Makes the program's identity and a phone-role node (`phone_options` with the role set here), each stored
    /// as paired with the other.
    [[nodiscard]] PairedResult<void> pair(test_support::TestNodeOptions phone_options = {}) {
        namespace ts = test_support;
        const auto key_folder = platform::windows::default_user_key_folder();
        if (!key_folder) return std::unexpected(PairedProgramError::setup("no folder for the protection key"));
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        if (!protector)
            return std::unexpected(PairedProgramError::setup("no protection key: " + protector.error().message));
        auto pc = core::identity::load_or_create(data(), **protector);
        if (!pc) return std::unexpected(PairedProgramError::setup("identity: " + pc.error().message()));
        m_pc = pc->id;

        auto runtime = platform::runtime::Runtime::start();
        if (!runtime) return std::unexpected(PairedProgramError::setup("runtime: " + runtime.error().message()));
        m_runtime = std::move(*runtime);
        phone_options.role = ts::Role::Phone;
        auto phone = ts::TestNode::create(*m_runtime, phone_options);
        if (!phone) return std::unexpected(PairedProgramError::setup("phone: " + phone.error()));
        m_phone = std::move(*phone);
        return store_pairing(*m_phone);
    }

    /// One more phone-role node paired with the program (after `pair`, before the program starts); the caller
    /// owns it and connects it with `connect(node, within)`.
    [[nodiscard]] PairedResult<std::unique_ptr<test_support::TestNode>> pair_another(
        test_support::TestNodeOptions phone_options) {
        phone_options.role = test_support::Role::Phone;
        auto phone = test_support::TestNode::create(*m_runtime, phone_options);
        if (!phone) return std::unexpected(PairedProgramError::setup("phone: " + phone.error()));
        const auto stored = store_pairing(**phone);
        if (!stored) return std::unexpected(stored.error());
        return std::move(*phone);
    }

    /// Whether the program starts as for a user who has answered the home page's banners already (most suites
    /// drive the page where they would stand); a suite of the banners clears it before the start.
    bool banners_seen = true;

    /// Starts the program on its data folder and awaits the ports it bound.
    [[nodiscard]] PairedResult<void> start_program(std::string executable = VELLUMTIDE_DESKTOP_EXE) {
        mark_banners_seen();
        m_program = std::make_unique<Program>(m_folder, folder_args(), m_env, std::move(executable));
        return await_ports();
    }

    /// Starts the program as a person does, without naming a data folder: the user's data folder is made to be
    /// this one, so the program manages what only a run on the user's own folder does (starting at login).
    [[nodiscard]] PairedResult<void> start_program_as_user() {
        std::error_code ec;
        fs::create_directories(m_folder / "share", ec);
        fs::create_directory_symlink(data(), m_folder / "share" / "Vellumtide", ec);
        if (ec)
            return std::unexpected(
                PairedProgramError::setup("can't point the user's data folder at the test's: " + ec.message()));
        m_as_user = true;
        mark_banners_seen();
        m_program = std::make_unique<Program>(m_folder, folder_args(), m_env);
        return await_ports();
    }

    [[nodiscard]] PairedResult<void> await_ports() {
        if (!m_program->started())
            return std::unexpected(PairedProgramError{Kind::NotStarted, "the program did not start"});
        if (!eventually([&] { return m_program->poll() || (m_ports = core::node::load_ports(data())).has_value(); }) ||
            !m_ports) {
            return std::unexpected(
                PairedProgramError{Kind::NotBound, "the program did not bind: " + m_program->err()});
        }
        return {};
    }

    /// Starts the phone, dialling the program's IPv4 port.
    void dial() { dial(*m_phone); }
    void dial(test_support::TestNode& phone) {
        phone.node().routes().set_known_addresses(
            m_pc, {boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), m_ports->ipv4_port)});
        phone.node().start();
    }

    /// Dials and awaits the phone's link to the program, at most `within`.
    [[nodiscard]] PairedResult<void> connect(std::chrono::milliseconds within) {
        return connect(*m_phone, within);
    }
    [[nodiscard]] PairedResult<void> connect(test_support::TestNode& phone, std::chrono::milliseconds within) {
        auto events = phone.node().subscribe();
        // The phone may have found the program again by itself (after a restart) before we listened.
        if (phone.node().session(m_pc)) return {};
        dial(phone);
        const auto connected = test_support::next_event(
            *m_runtime, events,
            [&](const core::node::NodeEvent& e) {
                const auto* link = std::get_if<core::node::event::PeerLink>(&e);
                return link != nullptr && link->peer == m_pc &&
                       std::holds_alternative<core::node::LinkConnected>(link->state);
            },
            within);
        if (!connected)
            return std::unexpected(PairedProgramError{Kind::NotConnected, "the phone did not connect"});
        return {};
    }

    /// Asks the running program to quit; the asking run's exit code.
    std::optional<int> quit() {
        auto args = folder_args();
        args.emplace_back("--quit");
        Program asking(m_folder, args, m_env);
        return asking.wait();
    }

    /// A second start handing the launch task `task` to the running program; the handing run's exit code.
    std::optional<int> hand_task(const std::string& task) {
        auto args = folder_args();
        args.emplace_back("--task");
        args.emplace_back(task);
        Program asking(m_folder, args, m_env);
        return asking.wait();
    }

    void stop_phone() {
        if (m_phone) m_phone->stop();
    }

    /// Stops the phone (the program sees it go offline) and starts it again with the same identity and folder
    /// on a fresh port; `connect` brings it back. The stopped node keeps its folder until the end of the test.
    [[nodiscard]] PairedResult<void> restart_phone() {
        auto options = m_phone->restart_options();
        options.port = 0;
        m_phone->stop();
        m_stopped_phones.push_back(std::move(m_phone));
        auto phone = test_support::TestNode::create(*m_runtime, std::move(options));
        if (!phone) return std::unexpected(PairedProgramError::setup("phone: " + phone.error()));
        m_phone = std::move(*phone);
        return {};
    }

    /// The program was started and has not ended.
    [[nodiscard]] bool running() { return m_program && m_program->started() && !m_program->poll(); }

    [[nodiscard]] fs::path data() const { return m_folder / "data"; }
    [[nodiscard]] const protocol::DeviceId& pc() const { return m_pc; }
    [[nodiscard]] platform::runtime::Runtime& runtime() { return *m_runtime; }
    [[nodiscard]] test_support::TestNode& phone() { return *m_phone; }
    /// Once `start_program` was called.
    [[nodiscard]] Program& program() { return *m_program; }

private:
    /// Stores `phone` and the program each as paired with the other.
    [[nodiscard]] PairedResult<void> store_pairing(test_support::TestNode& phone) {
        namespace ts = test_support;
        const auto now = static_cast<std::int64_t>(core::node::unix_now_secs());
        {
            auto store = core::store::Store::open(data());
            if (!store || !store->save_peer(phone.id(), phone.restart_options().device.value_or(ts::device_of(ts::Role::Phone)), now))
                return std::unexpected(PairedProgramError::setup("can't store the phone in the program's folder"));
        }
        if (!phone.node().store().save_peer(m_pc, ts::device_of(ts::Role::Pc), now))
            return std::unexpected(PairedProgramError::setup("can't store the program in the phone's folder"));
        return {};
    }

    /// Adds the two answered banners to the settings file a suite wrote (or writes one), unless it names them.
    void mark_banners_seen() const {
        if (!banners_seen) return;
        const fs::path file = data() / "desktop-settings.json";
        std::string text = fs::exists(file) ? read_all(file) : std::string("{}");
        const auto open = text.find('{');
        if (text.find("\"whatsNewDismissed\"") == std::string::npos && open != std::string::npos) {
            const bool empty = text.find_first_not_of(" \t\r\n", open + 1) == text.find('}', open);
            text.insert(open + 1,
                        std::string(R"("whatsNewDismissed": true, "hiveInviteDismissed": true)") + (empty ? "" : ", "));
            std::ofstream(file, std::ios::trunc) << text;
        }
        // As the program keeps its own files: a suite that checks their modes finds none the test left wider.
        std::error_code ec;
        if (fs::symlink_status(file, ec).type() == fs::file_type::regular)
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    }

    [[nodiscard]] std::vector<std::string> folder_args() const {
        if (m_as_user) return {};
        return {"--data-dir", data().string()};
    }

    bool m_as_user = false;
    fs::path m_folder;
    std::vector<std::string> m_env;
    protocol::DeviceId m_pc;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<test_support::TestNode> m_phone;
    std::vector<std::unique_ptr<test_support::TestNode>> m_stopped_phones;
    std::unique_ptr<Program> m_program;
    std::optional<core::node::RememberedPorts> m_ports;
};

}  // namespace vellumtide::desktop
