// A new photo's toast and the preview it keeps in the image cache.

#include "core_host/core_host.hpp"
#include "photos/photo_notices.hpp"

#include "../reactions_rig.hpp"

#include <filesystem>
#include <regex>
#include <vector>

namespace vellumtide::desktop::reactions {
namespace {

using photos::NewPhoto;

// Adds nothing to ReactionsTest, whose phone, directory, toasts and stages the test uses; it only
// gives the suite its own name.
class PhotoNoticesTest : public ReactionsTest {};

TEST_F(PhotoNoticesTest, ANewPhotosPreviewIsWrittenOnceByItsKeyAndShownOnTheToast) {
    NewPhoto photo{phone, "img:42", "IMG_42.jpg", std::vector<std::uint8_t>{0xff, 0xd8, 0xff}, false};
    m_stages.photos->on_new_photo(photo);
    // The same photo again must lead to the same file name, so the directory still holds one file.
    m_stages.photos->on_new_photo(photo);
    const auto images = dir.path() / "cache" / "images";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(images)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << "the same device and item give the same file";
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("photo-[0-9a-f]{16}\\.jpg")));
    EXPECT_EQ(std::filesystem::file_size(files[0]), 3u);
    auto toast = toasts.shown().at(0);
    EXPECT_EQ(toast.key, phone.to_string() + " img:42");
    EXPECT_EQ(toast.title, "New photo");
    EXPECT_EQ(toast.body, "From Aster");
    EXPECT_EQ(toast.image, files[0]);

    // The last field makes it a screenshot, which changes the title; without preview bytes no
    // image is written.
    m_stages.photos->on_new_photo(NewPhoto{phone, "img:43", "shot.png", std::nullopt, true});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(images), {}), 1) << "no preview, no file";
    // Index 1 is already the screenshot, so the repeated img:42 left no second entry in the list.
    toast = toasts.shown().at(1);
    EXPECT_EQ(toast.title, "New screenshot");
    EXPECT_FALSE(toast.image);
}

}  // namespace
}  // namespace vellumtide::desktop::reactions
