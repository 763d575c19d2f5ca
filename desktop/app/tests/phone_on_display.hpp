#pragma once
// The real program on a private X server and session bus with accessibility on, and the scripted phone program
// stored as its paired phone beforehand: the phone is told the program's port and dials it without a pairing
// round when a case says "connect", answering the program's requests with what the test cans. A screen reader's
// view of the window says what shows. A suite's cases that start alike may share one run of the program, each with
// a phone process of its own. Include it after gtest (Xlib's macros).

#include "vellumtide/test_support/phone_process.hpp"

#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "scripted_pairing.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::test {

/// A run of the program, with its display and screen reader, that the cases of one suite hand on to each other,
/// so that the cases that start alike pay for one start. Each case still has a phone process of its own on the
/// run's phone folder (the same key, so the same paired phone), which dials the program afresh and reports only
/// what this case did.
struct KeptPhoneRun {
    TempDir dir;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<ScreenReader> reader;
    std::unique_ptr<PairedProgram> program;
    std::string pc;
    protocol::DeviceId phone_id;
    std::uint16_t port = 0;
    Window window = 0;
    /// The window as the run started, which each case takes it back to.
    Box first;

    KeptPhoneRun() = default;
    KeptPhoneRun(const KeptPhoneRun&) = delete;
    KeptPhoneRun& operator=(const KeptPhoneRun&) = delete;
    // The program goes before the reader's bus and the display.
    ~KeptPhoneRun() {
        if (program && program->running()) program->program().stop();
        program.reset();
    }
};

class ScriptedPhoneOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        std::unique_ptr<KeptPhoneRun>* kept = shared_run();
        if (!kept) {
            ASSERT_NO_FATAL_FAILURE(start_in(m_dir.path()));
            return;
        }
        m_kept = kept;
        if (!*kept) {
            *kept = std::make_unique<KeptPhoneRun>();
            ASSERT_NO_FATAL_FAILURE(start_in((*kept)->dir.path()));
            (*kept)->first = window_box();
            return;
        }
        ASSERT_NO_FATAL_FAILURE(take_over(**kept));
    }

    void TearDown() override {
        if (m_kept && m_phone) (void)m_phone->command("disconnect");
        m_phone.reset();
        if (m_kept && *m_kept) {
            KeptPhoneRun& run = **m_kept;
            run.display = std::move(m_display);
            run.reader = std::move(m_reader);
            run.program = std::move(m_program);
            run.pc = m_pc;
            run.phone_id = m_phone_id;
            run.port = m_port;
            run.window = m_main;
            // A case that failed may have left the program anywhere: its run goes, and the next case starts one
            // of its own.
            if (HasFailure() || !run.program || !run.program->running()) m_kept->reset();
            return;
        }
        // Ended by its pid, as the display tests end theirs: how it quits has a check of its own.
        if (m_program && m_program->running()) m_program->program().stop();
    }

    /// The run a suite's cases that start alike share (a static of the suite, reset in its TearDownTestSuite);
    /// none for a case that starts a run of its own.
    virtual std::unique_ptr<KeptPhoneRun>* shared_run() { return nullptr; }

    /// The display, the screen reader, the program in `folder` and a phone, started.
    void start_in(const fs::path& folder) {
        m_folder = folder;
        std::vector<std::pair<std::string, std::string>> env;
        ASSERT_NO_FATAL_FAILURE(open_screen(m_folder, m_display, m_reader, env));
        for (auto& e : extra_env()) env.push_back(std::move(e));
        m_program = std::make_unique<PairedProgram>(m_folder, env);

        m_phone = std::make_unique<test_support::PhoneProcess>(m_folder / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_NO_FATAL_FAILURE(store_pairing());
        ASSERT_NO_FATAL_FAILURE(before_start());

        ASSERT_NO_FATAL_FAILURE(start_for_phone(*m_program, *m_display, *m_phone, m_main, m_port, [this] { return log(); }));
    }

    /// Takes `run` over from the case before: the program must still run; a new phone process on the run's phone
    /// folder is told where it listens, the window goes back to its first size, and the logs are read from here on.
    void take_over(KeptPhoneRun& run) {
        m_folder = run.dir.path();
        m_display = std::move(run.display);
        m_reader = std::move(run.reader);
        m_program = std::move(run.program);
        ASSERT_TRUE(m_display && m_reader && m_program) << "an earlier case kept the run";
        m_pc = run.pc;
        m_phone_id = run.phone_id;
        m_port = run.port;
        m_main = run.window;
        // A run of another suite in between pointed this process's folders (HOME, the runtime folder...) at its own.
        for (const auto& entry : m_program->env()) {
            const auto eq = entry.find('=');
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        ASSERT_TRUE(m_program->running()) << "the program ended in an earlier case\n" << log();
        const auto logs = m_program->data() / "logs";
        m_log_from = {read_all(logs / "vellumtide.log").size(), read_all(logs / "qml.log").size(),
                      m_program->program().err().size()};
        m_phone = std::make_unique<test_support::PhoneProcess>(m_folder / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_EQ(m_phone->id(), m_phone_id.to_string()) << "the phone's folder made another phone";
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(m_port))) << m_phone->transcript();
        ASSERT_TRUE(m_display->resize_drawn(m_main, run.first.width, run.first.height, logs / "qml.log")) << log();
    }

    /// What a suite puts in the program's folder before the program starts; the pairing is stored by then.
    virtual void before_start() {}
    /// More of the program's environment (a sound server of the suite's, say); asked before the program is made.
    virtual std::vector<std::pair<std::string, std::string>> extra_env() { return {}; }

    /// The phone dials the program and its session is up.
    void connect_phone() {
        ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
        ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript() << log();
    }

    /// The program's identity made ahead and the scripted phone stored in its folder as paired.
    void store_pairing() { ASSERT_NO_FATAL_FAILURE(store_scripted_pairing(m_program->data(), *m_phone, m_pc, m_phone_id)); }

    std::optional<Box> find(const std::string& role, const std::string& name) {
        return m_reader->find(role, name, m_read_seconds);
    }
    bool press(const std::string& role, const std::string& name) { return m_reader->press(role, name, m_read_seconds); }
    bool absent(const std::string& role, const std::string& name) { return m_reader->absent(role, name); }

    /// A second start handing `file` to the running program, as the file manager's entry does; its exit code.
    std::optional<int> send_to(const fs::path& file) {
        Program second(m_folder, {"--data-dir", m_program->data().string(), "--send-to", m_phone->id(), file.string()},
                       {});
        return second.wait();
    }

    /// Whether the phone was sent `type` with a body holding `part`, among everything it reported so far.
    [[nodiscard]] bool phone_got(const std::string& type, const std::string& part) const {
        for (const auto& line : m_phone->lines())
            if (line.rfind("recv " + type + " ", 0) == 0 && line.find(part) != std::string::npos) return true;
        return false;
    }
    /// Awaits the phone's `type` message holding `part`, or finds it among those it was sent already: one the
    /// program sends as a session starts can come before the phone says it is connected, and that wait takes it.
    /// Either way it and what came before it are taken, as `await` takes them.
    [[nodiscard]] bool got_or_await(const std::string& type, const std::string& part) {
        if (phone_got(type, part)) {
            (void)m_phone->await("recv", part, std::chrono::seconds(0));
            return true;
        }
        return m_phone->await("recv", part).has_value();
    }
    /// How many times the phone was sent `type`.
    [[nodiscard]] std::size_t phone_count(const std::string& type) const {
        std::size_t n = 0;
        for (const auto& line : m_phone->lines())
            if (line.rfind("recv " + type + " ", 0) == 0) ++n;
        return n;
    }

    /// The program's logs and its standard error since this case began.
    [[nodiscard]] std::string log() const {
        const auto from = [](const std::string& text, std::size_t at) {
            return text.substr(std::min(at, text.size()));
        };
        return from(read_all(m_program->data() / "logs" / "vellumtide.log"), m_log_from[0]) +
               from(read_all(m_program->data() / "logs" / "qml.log"), m_log_from[1]) +
               from(m_program->program().err(), m_log_from[2]);
    }
    [[nodiscard]] Box window_box() const { return m_display->geometry(m_main); }
    void save_window(std::string_view name) { (void)PrivateDisplay::save(m_display->settled_capture(window_box()), name); }

    TempDir m_dir;
    /// The folder of the run: this case's own, or the shared run's.
    fs::path m_folder = m_dir.path();
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<ScreenReader> m_reader;
    std::unique_ptr<PairedProgram> m_program;
    std::unique_ptr<test_support::PhoneProcess> m_phone;
    std::string m_pc;
    protocol::DeviceId m_phone_id;
    Window m_main = 0;
    std::uint16_t m_port = 0;
    /// The suite's shared run when this case is one of those that share it.
    std::unique_ptr<KeptPhoneRun>* m_kept = nullptr;
    /// Where vellumtide.log, qml.log and the standard error stood as this case took the run over.
    std::array<std::size_t, 3> m_log_from{};
    /// How long `find` and `press` wait for what they look for: the screen reader's own long wait unless a suite
    /// sets a shorter one.
    std::optional<double> m_read_seconds;
};

}  // namespace vellumtide::desktop::test
