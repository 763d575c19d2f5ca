// The photos page of the real program with the scripted phone as a hostile phone: its listing holds names with
// folders, `..`, reserved device names and over-long names, every page it sends is full (a list without end), one
// of its thumbnails is over the 98,304 bytes a thumbnail may take, it never sends a photo it is asked for, and it
// asks the PC for one of its photos.
// The page shows what it holds once, the oversized thumbnail is refused and kept nowhere, and a photo dragged
// out is carried as a file of a safe name inside the program's drag folder.

#include "photos/photo_browser.hpp"

#include <gtest/gtest.h>

#include <QByteArray>

#include "../picture.hpp"
#include "../phone_on_display.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;

/// The names the phone gives its photos, the hostile ones first.
std::vector<std::string> phone_names() {
    std::vector<std::string> names{"../../../evil.jpg", "CON", "nul.txt", std::string(300, 'a') + ".jpg",
                                   "sub/dir\\x:y?.JPG"};
    for (int i = static_cast<int>(names.size()); i < 80; ++i) names.push_back("IMG_" + std::to_string(i) + ".jpg");
    return names;
}

class PhotosFromAHostilePhone : public test::ScriptedPhoneOnDisplay {
protected:
    [[nodiscard]] std::string qml_log() const { return read_all(m_program->data() / "logs" / "qml.log"); }
    [[nodiscard]] bool logged(const std::string& line) const {
        return eventually([&] { return qml_log().find(line) != std::string::npos; });
    }
    [[nodiscard]] fs::path thumb_of(const std::string& id) const {
        return photos::thumb_file(m_program->data(), m_phone_id, id);
    }
    /// Every file under `root` named `name`.
    [[nodiscard]] static std::vector<fs::path> files_named(const fs::path& root, const std::string& name) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && it->path().filename() == name) found.push_back(it->path());
        return found;
    }
};

TEST_F(PhotosFromAHostilePhone, NamesAreMadeSafeAnOversizedThumbnailIsRefusedAListWithoutEndIsHeldAndItsAskIsRefused) {
    const auto names = phone_names();
    std::string items;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name;
        for (const char c : names[i]) name += c == '\\' ? std::string("\\\\") : std::string(1, c);
        items += (i ? "," : "") + std::string(R"({"id":"h)") + std::to_string(i) + R"(","name":")" + name +
                 R"(","date":)" + std::to_string(1765000000000LL - static_cast<long long>(i) * 60'000) +
                 R"(,"size":2048,"width":64,"height":48})";
    }
    // Every page the program asks for is the same full page: the phone says there is always more.
    ASSERT_TRUE(m_phone->command(R"(answer photos.albums photos.albums.list {"albums":[{"id":"cam","name":"Camera","count":80}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(R"(answer photos.list photos.items {"items":[)" + items + "]}")) << m_phone->transcript();
    // Each thumbnail request gets them all; the one of h3 is a byte over the bound.
    const std::string picture = test::script_bytes(test::png_of(64, 48, QColor(30, 160, 90)));
    const std::string oversized = test::script_bytes(QByteArray(98'305, 'x'));
    std::string thumbs;
    for (std::size_t i = 0; i < names.size(); ++i)
        thumbs += (i ? "," : "") + std::string(R"({"id":"h)") + std::to_string(i) + R"(","data":")" +
                  (i == 3 ? oversized : picture) + "\"}";
    ASSERT_TRUE(m_phone->command(R"(answer photos.thumbs photos.thumbs.list {"thumbs":[)" + thumbs + "]}"))
        << m_phone->transcript();
    // Asked for a whole photo, the phone never answers.
    ASSERT_TRUE(m_phone->command("answer photos.get none")) << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(connect_phone());
    // Asked for a photo in turn, the PC, which keeps no library, says so.
    ASSERT_TRUE(m_phone->command(R"(request photos.get {"ids":["IMG_1"]})")) << m_phone->transcript();
    const auto refused = m_phone->await("recv", "re=");
    ASSERT_TRUE(refused) << m_phone->transcript();
    EXPECT_NE(refused->find(R"({"code":"UNSUPPORTED","msg":"this phone doesn't share photos"})"), std::string::npos)
        << *refused;

    const auto box = window_box();
    ASSERT_EQ(m_display->focus(m_main), 0);
    ASSERT_EQ(m_display->click_at(box.x + 40, box.y + 7 + 38 + 31 + 3 * (56 + 6) + 17), 0);
    ASSERT_TRUE(logged("page shown: photos")) << qml_log();
    ASSERT_TRUE(logged("photos shown: 80")) << qml_log() << log();

    // The thumbnails within the bound are kept in the cache; the oversized one is kept nowhere.
    ASSERT_TRUE(eventually([&] { return fs::exists(thumb_of("h0")) && fs::exists(thumb_of("h4")); }))
        << m_phone->transcript() << log();
    EXPECT_FALSE(fs::exists(thumb_of("h3")));
    save_window("photos-hostile");

    // Scrolled to its end, the grid asks for the page after its oldest item; the same full page again adds
    // nothing, which ends the paging: scrolled on, the grid asks no more.
    for (int round = 0; round < 40 && !phone_got("photos.list", "before"); ++round)
        ASSERT_EQ(m_display->xdotool_at(box.x + box.width / 2, box.y + box.height / 2, {"click", "--repeat", "10", "5"}), 0);
    EXPECT_TRUE(eventually([&] { return phone_got("photos.list", "before"); })) << m_phone->transcript();
    // The answer in (the footer's spinner gone from a settled window), then on at the end.
    (void)m_display->settled_capture(window_box());
    ASSERT_EQ(m_display->xdotool_at(box.x + box.width / 2, box.y + box.height / 2, {"click", "--repeat", "20", "5"}), 0);
    (void)m_display->settled_capture(window_box());
    EXPECT_EQ(qml_log().find("photos shown: 160"), std::string::npos) << qml_log();
    std::size_t older_asked = 0;
    for (const auto& line : m_phone->lines())
        older_asked += line.starts_with("recv photos.list ") && line.find("\"before\"") != std::string::npos;
    EXPECT_EQ(older_asked, 1U) << m_phone->transcript();

    // The photo named with folders and `..` dragged out: the phone never sends it, so after its wait the drag
    // carries the thumbnail, under a safe name inside the drag folder and nowhere else.
    ASSERT_EQ(m_display->xdotool_at(box.x + box.width / 2, box.y + box.height / 2, {"click", "--repeat", "60", "4"}), 0);
    const auto tile = find("push button", R"(\.\./\.\./\.\./evil\.jpg)");
    ASSERT_TRUE(tile) << qml_log();
    ASSERT_EQ(m_display->xdotool_at(tile->centre_x(), tile->centre_y(), {"mousedown", "1"}), 0);
    ASSERT_EQ(m_display->xdotool({"mousemove_relative", "--", "30", "30"}), 0);
    ASSERT_TRUE(eventually([&] { return log().find("photo drag started") != std::string::npos; })) << log();
    EXPECT_TRUE(phone_got("photos.get", "h0")) << m_phone->transcript();
    ASSERT_EQ(m_display->xdotool({"mouseup", "1"}), 0);
    const auto drag_folder = m_program->data() / "cache" / "photos" / "drag";
    EXPECT_TRUE(fs::exists(drag_folder / "evil (preview).jpg")) << log();
    EXPECT_EQ(files_named(m_dir.path(), "evil (preview).jpg").size(), 1U);
    EXPECT_TRUE(files_named(m_dir.path(), "evil.jpg").empty());
}

}  // namespace
}  // namespace vellumtide::desktop
