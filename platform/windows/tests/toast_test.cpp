#include "vellumtide/windows/toast.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumtide::platform::windows {
namespace {

ToastRequest toast(std::string group, std::string key, std::string title) {
    ToastRequest t;
    t.group = std::move(group);
    t.key = std::move(key);
    t.title = std::move(title);
    return t;
}

TEST(Toasts, ANewerToastOfTheSameGroupAndKeyReplacesTheShownOneAndEveryRequestIsLogged) {
    std::vector<std::string> lines;
    Toasts toasts([&](std::string_view line) { lines.emplace_back(line); });
    toasts.send(toast("battery", "a", "low"));
    toasts.send(toast("files", "a", "offer"));
    toasts.send(toast("battery", "a", "charged"));
    const auto shown = toasts.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "charged");
    EXPECT_EQ(shown[1].group, "files");
    EXPECT_EQ(toasts.sent().size(), 3u);
    EXPECT_EQ(lines.back(), "toast shown group=battery key=a title=charged");

    toasts.remove("battery", "a");
    toasts.remove("battery", "a");
    ASSERT_EQ(toasts.shown().size(), 1u);
    EXPECT_EQ(lines.size(), 4u) << "removing what is not shown logs nothing";
    EXPECT_EQ(lines.back(), "toast removed group=battery key=a");
}

// Toasts are raised by phones' events for as long as the program runs: what the stand-in keeps stays bounded.
TEST(Toasts, OnlyTheMostRecentAreKept) {
    Toasts toasts;
    const std::size_t count = Toasts::max_sent + 10;
    for (std::size_t i = 0; i < count; ++i) toasts.send(toast("notify", std::to_string(i), "t" + std::to_string(i)));
    const auto shown = toasts.shown();
    ASSERT_EQ(shown.size(), Toasts::max_shown);
    EXPECT_EQ(shown.front().key, std::to_string(count - Toasts::max_shown));
    EXPECT_EQ(shown.back().key, std::to_string(count - 1));
    const auto sent = toasts.sent();
    ASSERT_EQ(sent.size(), Toasts::max_sent);
    EXPECT_EQ(sent.front().title, "t10");
    EXPECT_EQ(sent.back().title, "t" + std::to_string(count - 1));
}

}  // namespace
}  // namespace vellumtide::platform::windows
