// What the program's features offer its shells: every palette command has exactly one owner and a handler that
// takes commands of its form, every name QML asks about answers as it always has, and a feature left out shows
// unavailable in every shell.

#include "program/program_offers.hpp"

#include "palette/catalogue.hpp"
#include "palette/palette_commands.hpp"
#include "shell/palette_controller.hpp"
#include "palette/palette_run.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <variant>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::shell {
namespace {

namespace cp = command_palette;
using offers::FeatureOffers;
using offers::Registry;
using offers::TrayCommand;

/// One id of every form the palette's command language knows.
std::vector<cp::Command> every_command() {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(7);
    const auto phone = *protocol::DeviceId::from_bytes(bytes);
    std::vector<cp::Command> out = {cp::NavPage{"home"},
                                    cp::NavDevice{0},
                                    cp::Toggle{phone, "dnd", std::nullopt},
                                    cp::TextThread{phone, "1"},
                                    cp::TextContact{phone, "555", "555"},
                                    cp::CallContact{phone, "555"},
                                    cp::MirrorApp{phone, "app", "app"},
                                    cp::ClipCopy{"1"},
                                    cp::TimelineOpen{"/tmp/x"}};
    // The ids without an argument are the features' own: the palette knows none by name.
    for (const auto& feature : program_registry().features())
        for (const auto& command : feature.palette)
            if (!command.id.ends_with(':')) out.push_back(cp::Plain{std::string(command.id)});
    // So are the actions on one phone.
    for (const auto& feature : program_registry().features())
        for (const auto& command : feature.palette)
            if (command.id.starts_with("action:") && command.id.ends_with(':'))
                out.push_back(cp::OnPhone{std::string(command.id), phone});
    return out;
}

TEST(ShellRegistry, EveryPaletteCommandHasOneOwnerAndEveryOfferIsACommand) {
    std::map<std::string, int> owners;
    for (const auto& feature : program_registry().features())
        for (const auto& command : feature.palette) ++owners[std::string(command.id)];
    std::set<std::string> stems;
    for (const auto& command : every_command()) {
        const std::string stem(cp::stem(command));
        stems.insert(stem);
        EXPECT_EQ(owners[stem], 1) << stem;
        // The id the stem came from is the palette's own: it parses back to a command of the same stem.
        EXPECT_TRUE(stem.ends_with(':') || cp::parse(stem) == command) << stem;
    }
    for (const auto& [id, count] : owners) EXPECT_TRUE(stems.contains(id)) << id << " runs nothing";
}

// A command without an argument or on a phone is listed by the row its feature brings, and only by that; a
// command of another form with an argument gets its rows from the catalogue.
TEST(ShellRegistry, EveryCommandWithoutAnArgumentOrOnAPhoneBringsItsRow) {
    std::set<std::string_view> plain;
    for (const auto& feature : program_registry().features())
        for (const auto& command : feature.palette) {
            const bool own_row = !command.id.ends_with(':') || command.id.starts_with("action:");
            EXPECT_EQ(command.row.make != nullptr, own_row) << command.id;
            // Only an action on a phone stands with the primary phone's actions or has rows on the others.
            const bool on_phone = command.id.ends_with(':');
            const bool primary_place =
                command.row.place == cp::RowPlace::PrimaryFirst || command.row.place == cp::RowPlace::PrimaryMore;
            EXPECT_TRUE(!own_row || primary_place == on_phone) << command.id;
            EXPECT_TRUE(command.row.make_other == nullptr || on_phone) << command.id;
            if (own_row) plain.insert(command.id);
        }
    std::set<std::string_view> rows;
    for (const auto& row : program_registry().palette_rows()) {
        EXPECT_TRUE(rows.insert(row.id).second) << row.id;
        EXPECT_NE(row.row->make, nullptr) << row.id;
    }
    EXPECT_EQ(rows, plain);
    // An id of the plain form that no feature offers is not carried out (the palette says it is not supported).
    EXPECT_EQ(program_registry().palette_command("action:pairs"), nullptr);
}

// The palette carries a command out only through the handler its offer registers, and a handler is handed the
// commands of its offer's id: each must take that form. Run over a palette without a core host or engine, where
// every command finds nothing to act on.
TEST(ShellRegistry, EveryPaletteCommandRunsThroughItsOffersHandler) {
    int argc = 1;
    char name[] = "vellumtide_desktop_shell_tests";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    shell::PaletteController commands{nullptr};
    const auto absent = std::filesystem::temp_directory_path() / "vellumtide-registry-test-absent" / "file";
    for (auto command : every_command()) {
        if (auto* open = std::get_if<cp::TimelineOpen>(&command)) open->path = absent.string();
        const std::string stem(cp::stem(command));
        const auto* offered = program_registry().palette_command(stem);
        ASSERT_NE(offered, nullptr) << stem;
        ASSERT_NE(offered->run, nullptr) << stem << " has no handler";
        palette::Outcome outcome;
        EXPECT_NO_THROW(offered->run(palette::PaletteRun{commands, nullptr, nullptr, command, outcome})) << stem;
    }
}

TEST(ShellRegistry, EveryFeatureOffersSomethingAndOffersNothingTwice) {
    std::set<std::string_view> names, rows, kinds, tasks;
    std::set<TrayCommand> tray;
    for (const auto& f : program_registry().features()) {
        EXPECT_TRUE(names.insert(f.feature).second) << f.feature;
        EXPECT_FALSE(f.palette.empty() && f.rows.empty() && f.automations.empty() && f.tray.empty() &&
                     f.launch_tasks.empty())
            << f.feature << " shows nowhere";
        for (const auto& r : f.rows) EXPECT_TRUE(rows.insert(r.name).second) << r.name;
        for (const auto& a : f.automations) {
            EXPECT_TRUE(kinds.insert(a.kind).second) << a.kind;
            EXPECT_NE(a.run, nullptr) << a.kind;
        }
        for (const auto& t : f.tray) {
            EXPECT_TRUE(tray.insert(t.command).second) << static_cast<int>(t.command);
            // Only finding a phone is carried out before the command reaches the window.
            EXPECT_EQ(t.run == nullptr, t.command == TrayCommand::FindPhone) << static_cast<int>(t.command);
        }
        for (const auto& t : f.launch_tasks) {
            EXPECT_TRUE(tasks.insert(t.action).second) << t.action;
            EXPECT_NE(t.run, nullptr) << t.action;
        }
    }
}

// The names QML asks `featureBuilt` with, and the kinds rules and tasks name, answer as this build has them.
TEST(ShellRegistry, NamesAnswerAsTheBuildHasThem) {
    const auto& offered = program_registry();
    for (const std::string_view name :
         {"localApi", "pcAudioStream", "muteWhileWatched", "pcStorage", "openSharedFiles", "screenMirroring",
          "timeline", "continuityCamera", "phoneWebcam", "phonePhotos", "pcMediaPause", "deckTiles",
          "copyReceivedFiles"})
        EXPECT_TRUE(offered.row_available(name)) << name;
    EXPECT_EQ(offered.row_available("globalHotkeys"), hotkeys::available()) << "only where keys can be grabbed";
    for (const std::string_view name : {"voiceRecordings", "", "Timeline"})
        EXPECT_FALSE(offered.row_available(name)) << name;

    for (const std::string_view kind : {"mute_pc", "unmute_pc", "lock_pc", "deck_tile", "run_command", "pause_pc_media"})
        EXPECT_NE(offered.automation(kind), nullptr) << kind;
    for (const std::string_view kind : {"sleep_pc", "notify", "Mute_pc", ""})
        EXPECT_EQ(offered.automation(kind), nullptr) << kind;

    for (const std::string_view task : {"send-clipboard", "find-phone", "take-photo", "send-files", "open-timeline",
                                        "open-settings", "open-guide", "learn-more:pairing", "show-me:", "show-me:x"})
        EXPECT_NE(offered.launch_task(task), nullptr) << task;
    for (const std::string_view task : {"learn-more", "open-guide:x", "", "Find-phone"})
        EXPECT_EQ(offered.launch_task(task), nullptr) << task;
}

TEST(ShellRegistry, AFeatureLeftOutShowsUnavailableEverywhere) {
    std::vector<FeatureOffers> others;
    for (const auto& f : program_registry().features())
        if (f.feature != "continuityCamera") others.push_back(f);
    const Registry without(std::move(others));
    EXPECT_FALSE(without.row_available("continuityCamera"));
    EXPECT_EQ(without.palette_command("action:continuity_photo"), nullptr);
    EXPECT_FALSE(without.tray_offered(TrayCommand::TakePhoto));
    EXPECT_FALSE(without.tray_offered(TrayCommand::ScanDocument));
    EXPECT_EQ(without.launch_task("take-photo"), nullptr);
    // What the other features offer is untouched.
    EXPECT_TRUE(without.row_available("timeline"));
    EXPECT_TRUE(without.tray_offered(TrayCommand::FindPhone));
    EXPECT_NE(without.palette_command("action:ring:"), nullptr);
}

}  // namespace
}  // namespace vellumtide::desktop::shell
