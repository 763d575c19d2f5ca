// The real program takes its colours from the desktop's wallpaper: GNOME's picture-uri, set with the real
// gsettings in a private settings file, names a green picture, and the window's accent (the logo tile) turns
// green; the same program without a wallpaper keeps the theme's own seed.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "paired_display.hpp"

#include <filesystem>
#include <string>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;

class WallpaperOnScreen : public PairedOnDisplay {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        // GNOME's settings in a file of the test's, read and written by gsettings as the desktop would.
        return {{"GSETTINGS_BACKEND", "keyfile"}};
    }

    /// Sets GNOME's wallpaper to a picture of `colour` through gsettings, in the program's configuration folder.
    void set_wallpaper(QRgb colour) {
        const fs::path picture = m_dir.path() / "wallpaper.png";
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
        Program set(m_dir.path(), {"set", "org.gnome.desktop.background", "picture-uri", "file://" + picture.string()},
                    {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string()},
                    "/usr/bin/gsettings");
        ASSERT_EQ(set.wait(), 0) << set.err();
    }

    /// The logo tile's colour beside its glyph, in the window's top left corner.
    [[nodiscard]] QColor logo() {
        const Box box = m_display->geometry(main_window());
        return m_display->capture(box).pixelColor(25, 26);
    }

    void save(std::string_view name) const {
        EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(m_display->geometry(main_window())), name));
    }
};

TEST_F(WallpaperOnScreen, TheAccentFollowsTheWallpaperPicture) {
    ASSERT_NO_FATAL_FAILURE(set_wallpaper(qRgb(40, 170, 60)));
    ASSERT_NO_FATAL_FAILURE(start());
    const bool green = eventually([&] {
        const QColor c = logo();
        return c.green() > c.red() + 30 && c.green() > c.blue() + 30;
    });
    EXPECT_TRUE(green) << "the logo tile is " << logo().name().toStdString() << "\n" << log();
    save("wallpaper-green");
    ASSERT_TRUE(m_display->resize_drawn(main_window(), 880, 600, paired().data() / "logs" / "qml.log"));
    save("wallpaper-green-min");
}

TEST_F(WallpaperOnScreen, WithoutAWallpaperTheThemesOwnSeedStays) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Once drawn, the tile has the default seed's warm colour.
    const bool warm = eventually([&] {
        const QColor c = logo();
        return c.red() > c.green() + 30 && c.red() > c.blue() + 30;
    });
    EXPECT_TRUE(warm) << "the logo tile is " << logo().name().toStdString() << "\n" << log();
}

}  // namespace
}  // namespace vellumtide::desktop::test
