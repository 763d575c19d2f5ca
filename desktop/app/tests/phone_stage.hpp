#pragma once
// One program start shared by a whole suite: a private X server and session bus with a screen reader, the real
// program with the scripted phone program stored as its paired phone, the phone told the program's port and its
// capabilities, then connected. With it the helpers the suites that look at a phone's picture share: colours
// compared within a margin and the mirror window found by its title. Include it after gtest (Xlib's macros).

#include "vellumtide/test_support/phone_process.hpp"

#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "scripted_pairing.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <QColor>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::test {

struct PhoneStage {
    TempDir dir;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<ScreenReader> reader;
    std::unique_ptr<PairedProgram> program;
    std::unique_ptr<test_support::PhoneProcess> phone;
    std::string pc;
    Window main = 0;
    /// Started without naming its data folder, which is made the user's own (`start_program_as_user`).
    bool as_user = false;

    /// The program's log, its interface's log and its standard error.
    [[nodiscard]] std::string log() const {
        return read_all(program->data() / "logs" / "vellumtide.log") + read_all(program->data() / "logs" / "qml.log") +
               program->program().err();
    }

    /// Ends the phone and the program (by its pid: how it quits has a case of its own).
    void close() {
        phone.reset();
        if (program && program->running()) program->program().stop();
    }
};

struct StageOptions {
    /// More of the program's environment.
    std::vector<std::pair<std::string, std::string>> env{};
    /// The name the program knows the phone by; the phone's own when empty.
    std::string phone_name{};
    /// What the phone offers, as its "caps" command takes it.
    std::string caps{};
    /// Commands the phone gets before it dials.
    std::vector<std::string> phone_commands{};
    /// What the suite puts in the program's folder before the program starts.
    std::function<void(const fs::path& data)> before_start{};
    /// What the suite starts on the session bus before the program (a notification server).
    std::function<void(ScreenReader& reader)> on_bus{};
};

/// Starts the stage's program on its folder (the first time, or again after a quit or a kill), awaits its main
/// window and has the phone dial it, telling the phone `commands` first; a failure is the caller's fatal failure.
inline void start_and_dial(PhoneStage& stage, const std::vector<std::string>& commands = {}) {
    std::uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(start_for_phone(*stage.program, *stage.display, *stage.phone, stage.main, port,
                                            [&stage] { return stage.log(); }, stage.as_user));
    for (const auto& command : commands) ASSERT_TRUE(stage.phone->command(command)) << command;
    ASSERT_TRUE(stage.phone->command("connect " + stage.pc)) << stage.phone->transcript();
    ASSERT_TRUE(stage.phone->await("connected")) << stage.phone->transcript();
}

/// Brings `stage` up as `options` say; a failure is the suite's fatal failure.
inline void open_stage(PhoneStage& stage, const StageOptions& options) {
    std::vector<std::pair<std::string, std::string>> env;
    ASSERT_NO_FATAL_FAILURE(open_screen(stage.dir.path(), stage.display, stage.reader, env));
    if (options.on_bus) {
        options.on_bus(*stage.reader);
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (const auto& e : options.env) env.push_back(e);
    stage.program = std::make_unique<PairedProgram>(stage.dir.path(), env);
    stage.phone = std::make_unique<test_support::PhoneProcess>(stage.dir.path() / "phone");
    ASSERT_TRUE(stage.phone->started()) << stage.phone->transcript();
    protocol::DeviceId phone_id;
    ASSERT_NO_FATAL_FAILURE(store_scripted_pairing(stage.program->data(), *stage.phone, stage.pc, phone_id,
                                                   options.phone_name));
    if (options.before_start) options.before_start(stage.program->data());
    std::vector<std::string> commands;
    if (!options.caps.empty()) commands.push_back("caps " + options.caps);
    commands.insert(commands.end(), options.phone_commands.begin(), options.phone_commands.end());
    start_and_dial(stage, commands);
}

/// Ends a suite's shared stage and forgets it; nothing when none was made.
template <typename Stage>
void close_stage(Stage*& stage) {
    if (stage == nullptr) return;
    stage->close();
    delete stage;
    stage = nullptr;
}

/// Each channel within 40 of (r, g, b).
inline bool near(const QColor& c, int r, int g, int b) {
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
}

/// The window mirroring `phone`'s whole screen ("<phone> · Vellumtide"), as the screen has it now; 0 for none.
inline Window mirror_window_now(PrivateDisplay& display, const std::string& phone = "Scripted Phone") {
    for (const auto& top : display.top_levels())
        // The title's middle dot reads in the server's Latin-1 name or not at all: the words around it are enough.
        if (top.title != "Vellumtide" && top.title.starts_with(phone) && top.title.ends_with(" Vellumtide"))
            return top.window;
    return 0;
}

}  // namespace vellumtide::desktop::test
