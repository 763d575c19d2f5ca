#include "vellumtide/windows/toast.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vellumtide::platform::windows
