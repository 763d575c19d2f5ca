/*
 * Checks that a PNG is turned into a smaller PNG whose longer side is at most the given limit,
 * that a picture within the limit keeps its size, and that bytes which are no picture give an
 * error. Pictures are made in memory, and only the size of the decoded result is compared.
 */
#include "qt/image_preview.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace vellumtide::desktop::qt {
namespace {

std::vector<std::uint8_t> png_of(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

QSize size_of(const std::vector<std::uint8_t>& png) {
    return QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG").size();
}

TEST(ImagePreview, ALargeImageIsScaledToTwoHundredFortyOnItsLongerSide) {
    // The shorter side follows the same ratio: 500 * 240 / 1000 is 120, and for the upright
    // picture 300 * 240 / 1200 is 60.
    auto preview = png_preview(png_of(1000, 500), 240);
    ASSERT_TRUE(preview.has_value()) << preview.error().message;
    EXPECT_EQ(size_of(*preview), QSize(240, 120));
    preview = png_preview(png_of(300, 1200), 240);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(size_of(*preview), QSize(60, 240));
}

TEST(ImagePreview, ASmallImageIsNotScaledAndBytesThatAreNoImageFail) {
    auto preview = png_preview(png_of(100, 50), 240);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(size_of(*preview), QSize(100, 50));
    const auto refused = png_preview({1, 2, 3, 4}, 240);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (image::ImageError{image::ImageError::Kind::Unreadable, "not an image"}));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
