#pragma once
// The real program on a private X server with a phone-role node paired beforehand: the base of tests that drive
// what a person sees while a phone talks to the program. Include it after gtest (Xlib's macros).

#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/protocol/message.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::test {

/// The program's log, its other log files and its standard error.
inline std::string program_log(PairedProgram& paired) {
    std::string text = read_all(paired.data() / "logs" / "vellumtide.log") + paired.program().err();
    // A program that never started has no log folder: the failure message still comes out.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paired.data() / "logs", ec))
        if (entry.path().filename() != "vellumtide.log") text += read_all(entry.path());
    return text;
}

/// Where a case began in the logs of a run it took over: what the program logged before is the earlier cases'.
/// An unset mark takes everything.
class LogMark {
public:
    LogMark() = default;
    explicit LogMark(PairedProgram& paired) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(paired.data() / "logs", ec))
            m_from[entry.path().filename()] = read_all(entry.path()).size();
        m_err_from = paired.program().err().size();
    }

    /// What the program wrote to `file`, one of its logs, since the mark.
    [[nodiscard]] std::string since(const fs::path& file) const {
        auto text = read_all(file);
        const auto from = m_from.find(file.filename());
        return from == m_from.end() ? text : text.substr(std::min(from->second, text.size()));
    }

    /// As `program_log`, since the mark.
    [[nodiscard]] std::string log(PairedProgram& paired) const {
        const auto logs = paired.data() / "logs";
        const auto err = paired.program().err();
        std::string text = since(logs / "vellumtide.log") + err.substr(std::min(m_err_from, err.size()));
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(logs, ec))
            if (entry.path().filename() != "vellumtide.log") text += since(entry.path());
        return text;
    }

private:
    std::map<fs::path, std::size_t> m_from;
    std::size_t m_err_from = 0;
};

/// A run of the program with its phone paired that the cases of one suite hand on to each other, so that the
/// cases that start alike pay for one start.
struct KeptRun {
    TempDir dir;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<PairedProgram> paired;
    Window window = 0;
    /// The window as the run started, which each case takes it back to.
    Box first;

    KeptRun() = default;
    KeptRun(const KeptRun&) = delete;
    KeptRun& operator=(const KeptRun&) = delete;
    ~KeptRun() { end(); }

    /// The phone first, then the program: nothing is left to talk to a program that has gone.
    void end() {
        if (paired) paired->stop_phone();
        paired.reset();
    }
};

/// Gives a case's display and program back to `run` as the case ends; false when the case failed. Such a case
/// may have left the program anywhere: its run must go, and the next case starts one of its own.
[[nodiscard]] inline bool hand_back(KeptRun& run, std::unique_ptr<PrivateDisplay>& display,
                                    std::unique_ptr<PairedProgram>& paired) {
    run.display = std::move(display);
    run.paired = std::move(paired);
    return !testing::Test::HasFailure();
}

/// Takes over `run`'s display and program for a case, which fails unless the program still runs with the
/// phone's session.
inline void take_over(KeptRun& run, std::unique_ptr<PrivateDisplay>& display, std::unique_ptr<PairedProgram>& paired) {
    display = std::move(run.display);
    paired = std::move(run.paired);
    ASSERT_TRUE(display && paired) << "an earlier case kept the run";
    // A case's own run in between pointed this process's folders (HOME, the runtime folder...) at its own.
    for (const auto& entry : paired->env()) {
        const auto eq = entry.find('=');
        ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    ASSERT_TRUE(paired->running()) << "the program ended in an earlier case\n" << program_log(*paired);
    ASSERT_TRUE(paired->phone().node().session(paired->pc())) << "the phone lost the program\n" << program_log(*paired);
}

class PairedOnDisplay : public testing::Test {
protected:
    void SetUp() override { set_up_in(m_dir.path()); }

    /// As `SetUp`, with the program's folders in `folder`.
    void set_up_in(const fs::path& folder) {
        m_display = std::make_unique<PrivateDisplay>(folder / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        auto env = m_display->env();
        for (auto& e : extra_env()) env.push_back(std::move(e));
        m_paired = std::make_unique<PairedProgram>(folder, env);
        const auto paired = m_paired->pair(phone_options());
        ASSERT_TRUE(paired) << paired.error();
    }

    void TearDown() override {
        if (!m_paired) return;
        m_paired->stop_phone();
        // Ended by its pid: nothing is checked of how it ends, and asking it to quit costs a second start of the
        // whole program (a second or so under the sanitisers) per test. The quit itself has tests of its own.
        if (m_paired->running()) m_paired->program().stop();
    }

    /// More of the program's environment (a screen scale, say).
    virtual std::vector<std::pair<std::string, std::string>> extra_env() { return {}; }

    /// How the phone-role node is made; a test overrides it for capabilities or its own PC-action side.
    virtual test_support::TestNodeOptions phone_options() { return {}; }

    /// Switches a feature toggle of the phone on or off in the program's store; before `start()`.
    void set_toggle(std::string_view name, bool on) {
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_peer_toggle(phone_id(), name, on).has_value());
    }

    /// Starts the program, awaits its main window and connects the phone to it; `as_user`: without naming its
    /// data folder (see `PairedProgram::start_program_as_user`).
    void start(bool as_user = false) {
        const auto started = as_user ? m_paired->start_program_as_user() : m_paired->start_program(m_executable);
        ASSERT_TRUE(started) << started.error();
        m_main = m_display->await_window("Vellumtide");
        ASSERT_NE(m_main, 0U) << "no main window\n" << log() << stacks(m_paired->program().pid());
        const auto connected = m_paired->connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        ASSERT_TRUE(connected) << connected.error() << ": " << log();
    }

    /// Sends `type` with `body` from the phone as a request and returns the program's answer.
    std::expected<protocol::Message, std::string> request(std::string type, std::vector<std::uint8_t> body) {
        auto session = m_paired->phone().node().session(m_paired->pc());
        if (!session) return std::unexpected("the phone has no session with the program");
        protocol::Message message(std::move(type));
        message.b = std::move(body);
        auto answer = m_paired->runtime().block_on(session->request(std::move(message), limit));
        if (!answer) return std::unexpected(answer.error().message());
        return std::move(*answer);
    }

    [[nodiscard]] protocol::DeviceId phone_id() { return m_paired->phone().id(); }
    [[nodiscard]] PrivateDisplay& display() { return *m_display; }
    [[nodiscard]] PairedProgram& paired() { return *m_paired; }
    [[nodiscard]] Window main_window() const { return m_main; }
    /// The program's log and its standard error.
    [[nodiscard]] std::string log() const { return program_log(*m_paired); }

    TempDir m_dir;
    /// The program `start` runs.
    std::string m_executable = VELLUMTIDE_DESKTOP_EXE;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<PairedProgram> m_paired;
    Window m_main = 0;
};

}  // namespace vellumtide::desktop::test
