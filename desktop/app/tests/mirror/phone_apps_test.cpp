// A phone's app list as the PC keeps it: its display order, its icons in the shared icon cache and the saved
// list the next visit shows first, read back only when it is a list this program could have written.

#include "mirror/phone_apps.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vellumtide::desktop::mirror {
namespace {

using core::mirror::PhoneApp;
using Bytes = std::vector<std::uint8_t>;

const protocol::DeviceId phone(std::array<std::uint8_t, 32>{9});

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

Bytes png(std::size_t size) {
    Bytes bytes(size, 0x42);
    const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::copy(signature.begin(), signature.end(), bytes.begin());
    return bytes;
}

TEST(PhoneApps, AreOrderedByLabelIgnoringCaseKeepingThePhonesOrderForTies) {
    std::vector<PhoneApp> apps = {{"a.banana", "banana", {}}, {"a.upper", "Apple", {}}, {"a.lower", "apple", {}},
                                  {"a.umlaut", "Äpfel", {}}, {"a.zebra", "Zebra", {}}};
    sort_apps(apps);
    std::vector<std::string> order;
    for (const auto& app : apps) order.push_back(app.pkg);
    // "ä" lower-cased is still after every ASCII letter, so it sorts last.
    EXPECT_EQ(order, (std::vector<std::string>{"a.upper", "a.lower", "a.banana", "a.zebra", "a.umlaut"}));
}

TEST(PhoneApps, AreStoredWithTheirIconsAndComeBackFromTheSavedList) {
    TempDir dir;
    const std::vector<PhoneApp> apps = {{"org.example.mail", "Mail \"work\"", png(8192)},
                                        {"org.example.chat", "Chat", Bytes(100, 1)},
                                        {"org.example.maps", "Maps", std::nullopt}};
    const auto stored = store_phone_apps(dir.path(), phone, apps);
    ASSERT_EQ(stored.size(), 3U);
    ASSERT_TRUE(stored[0].icon);
    EXPECT_EQ(read_file(*stored[0].icon).size(), 8192U);
    EXPECT_FALSE(stored[1].icon) << "bytes that are not a PNG are not kept";
    EXPECT_FALSE(stored[2].icon);

    const auto path = dir.path() / "cache" / "apps" / (phone.to_string() + ".json");
    EXPECT_EQ(apps_cache_path(dir.path(), phone), path);
    EXPECT_EQ(read_file(path), R"([{"pkg":"org.example.mail","label":"Mail \"work\""},)"
                               R"({"pkg":"org.example.chat","label":"Chat"},{"pkg":"org.example.maps","label":"Maps"}])");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    EXPECT_EQ(read_saved_apps(dir.path(), phone), stored);

    // An empty list is two brackets.
    (void)store_phone_apps(dir.path(), phone, {});
    EXPECT_EQ(read_file(path), "[]");
    EXPECT_EQ(read_saved_apps(dir.path(), phone), std::vector<AppEntry>{});
}

TEST(PhoneApps, ASavedListThatIsNotOneIsNone) {
    TempDir dir;
    const auto path = apps_cache_path(dir.path(), phone);
    EXPECT_FALSE(read_saved_apps(dir.path(), phone)) << "no file";
    for (const std::string bad : {R"({"pkg":"a.b","label":"A"})", R"([{"pkg":"a.b"}])", R"([{"pkg":1,"label":"A"}])",
                                   R"([{"pkg":"a.b","label":"A","label":"B"}])", R"([] [])", R"([{"pkg":"a.b",)"}) {
        write_file(path, bad);
        EXPECT_FALSE(read_saved_apps(dir.path(), phone)) << bad;
    }
    // A package that is no package name is left out, the rest kept.
    write_file(path, R"([{"pkg":"calculator","label":"Calc"},{"pkg":"a.b","label":"A","extra":true}])");
    EXPECT_EQ(read_saved_apps(dir.path(), phone), (std::vector<AppEntry>{{"a.b", "A", std::nullopt}}));
    // A list far larger than any this program writes is not read at all.
    write_file(path, "[" + std::string(2 << 20, ' ') + "]");
    EXPECT_FALSE(read_saved_apps(dir.path(), phone));
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
