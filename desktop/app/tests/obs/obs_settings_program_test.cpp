// The settings' OBS card in the real program on a private X server against OBS Studio itself, on a second one:
// a password typed into the card and saved, then "Test connection" pressed, shows "Connected to OBS." when it is
// OBS's and OBS's refusal when it is not, at the window's normal and its minimum size. One OBS and one program
// start serve every row.
#include <gtest/gtest.h>

#include "paired_display.hpp"
#include "screen_reader.hpp"

#include "obs_studio.hpp"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

struct Row {
    std::string name;
    int width = 0;
    int height = 0;
    std::string password;
    /// The toast's text, a regular expression.
    std::string toast;
};

const std::string connected = "^Connected to OBS\\.$";
// The settings' path in the text is joined by "›", which the pattern takes as any character.
const std::string refused = "^OBS rejected the password\\. Check it in Settings . Shortcuts & Rules . OBS Studio\\.$";

class ObsSettingsOnScreen : public test::PairedOnDisplay {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_dir.path(), *m_display);
        return m_reader->program_env();
    }

    /// Scrolls the shortcuts section to its end, where the OBS card is, and returns the password field's box
    /// once it lies wholly in the window.
    std::optional<test::Box> password_field() {
        const test::Box window = m_display->geometry(main_window());
        std::optional<test::Box> field;
        const bool shown = eventually([&] {
            if (m_display->xdotool_at(window.x + window.width * 2 / 3, window.y + window.height / 2,
                                      {"click", "--repeat", "15", "--delay", "20", "5"}) != 0)
                return false;
            field = m_reader->find("text|entry|editable text|password text", "^OBS WebSocket password$", 20);
            return field && field->y >= window.y && field->y + field->height <= window.y + window.height;
        });
        return shown ? field : std::nullopt;
    }

    /// The card's "Save" under `field`: the nearest below it of the section's buttons of that name.
    std::optional<test::Box> save_button(const test::Box& field) const {
        const auto saves = m_reader->boxes("push button", "^Save$");
        if (!saves) return std::nullopt;
        std::optional<test::Box> nearest;
        for (const auto& shown : *saves)
            if (shown.box.y > field.y && (!nearest || shown.box.y < nearest->y)) nearest = shown.box;
        return nearest;
    }

    std::unique_ptr<test::ScreenReader> m_reader;
};

TEST_F(ObsSettingsOnScreen, TestConnectionSaysWhetherOBSTookTheTypedPassword) {
    test::PrivateDisplay obs_display(m_dir.path() / "obs-x");
    ASSERT_TRUE(obs_display.started()) << obs_display.error();
    obs::ObsStudio studio(m_dir.path() / "studio", obs_display.env());
    ASSERT_EQ(studio.start(), "");
    {
        std::ofstream settings(paired().data() / "desktop-settings.json");
        settings << R"({"walkthroughCompleted": true, "obsPort": )" << studio.connection().port << "}";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_reader->press("page tab", "Settings")) << log();
    ASSERT_TRUE(m_reader->press("page tab", "Shortcuts & Rules")) << log();

    const std::vector<Row> rows = {
        {"refused", 1120, 740, "tide pass 43", refused},
        {"connected", 1120, 740, std::string(obs::obs_password), connected},
        {"refused", 880, 600, "not it", refused},
        {"connected", 880, 600, std::string(obs::obs_password), connected},
    };
    for (const auto& row : rows) {
        const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
        SCOPED_TRACE(size + " " + row.name);
        ASSERT_TRUE(m_display->resize_drawn(main_window(), row.width, row.height, paired().data() / "logs" / "qml.log"));
        const auto field = password_field();
        ASSERT_TRUE(field) << "the password field never lay in the window\n" << log();
        ASSERT_EQ(m_display->click_at(field->x + field->width / 2, field->y + field->height / 2), 0);
        ASSERT_EQ(m_display->xdotool({"type", "--delay", "10", row.password}), 0);
        const auto save = save_button(*field);
        ASSERT_TRUE(save) << "no Save under the password field";
        const auto before = read_all(paired().data() / "desktop-settings.json");
        ASSERT_EQ(m_display->click_at(save->x + save->width / 2, save->y + save->height / 2), 0);
        // Sealed with this user's key, a new sealing at each save.
        ASSERT_TRUE(eventually([&] {
            const auto now = read_all(paired().data() / "desktop-settings.json");
            return now != before && now.find(R"("obsPassword")") != std::string::npos;
        })) << read_all(paired().data() / "desktop-settings.json");
        EXPECT_EQ(read_all(paired().data() / "desktop-settings.json").find(row.password), std::string::npos);

        ASSERT_TRUE(m_reader->press("push button", "^Test connection$")) << log();
        EXPECT_TRUE(m_reader->find("alert", row.toast, 30).has_value()) << log() << studio.log();
        EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(m_display->geometry(main_window())),
                                               "obs-settings-" + size + "-" + row.name));
    }
}

}  // namespace
}  // namespace vellumtide::desktop
