#include "list_filters.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop {
namespace {

protocol::DeviceId device(std::uint8_t fill) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return protocol::DeviceId(bytes);
}

TEST(ColourText, SixUpperCaseDigitsOfTheLow24Bits) {
    EXPECT_EQ(notifications::colour_text(std::nullopt), "");
    EXPECT_EQ(notifications::colour_text(255), "#0000FF");
    EXPECT_EQ(notifications::colour_text(0xABCDEF), "#ABCDEF");
    EXPECT_EQ(notifications::colour_text(0x12ABCDEF), "#ABCDEF");
}

TEST(NotificationJson, PiecesKeepOrderAndKeys) {
    const notifications::Reply replies[] = {{"on my way", false}, {"ok", true}};
    EXPECT_EQ(notifications::replies_json(replies).dump(),
              R"([{"pending":false,"text":"on my way"},{"pending":true,"text":"ok"}])");
    const notifications::LiveSegment segments[] = {{std::nullopt, 10}, {0x00FF00, 20}};
    EXPECT_EQ(notifications::live_segments_json(segments).dump(),
              R"([{"color":"","length":10},{"color":"#00FF00","length":20}])");
    const notifications::LivePoint points[] = {{0x1000000, 5}};
    EXPECT_EQ(notifications::live_points_json(points).dump(), R"([{"color":"#000000","position":5}])");
}

TEST(DismissableOfDevice, TakesQuietAppsAndSkipsOngoingHiddenAndOtherDevices) {
    const auto mine = device(1);
    const notifications::Row rows[] = {
        {mine, "chat", false},      // shown app
        {mine, "quiet.app", false}, // quiet app
        {mine, "music", true},      // ongoing
        {mine, "hidden.app", false},
        {device(2), "chat", false},
        {mine, "unruled", false},
    };
    const std::map<std::string, notifications::AppRule> rules = {{"quiet.app", notifications::AppRule::Quiet},
                                                                  {"hidden.app", notifications::AppRule::Hidden},
                                                                  {"chat", notifications::AppRule::Show}};
    const auto kept = notifications::dismissable_of_device(rows, mine, rules);
    EXPECT_EQ(kept, (std::vector<notifications::Row>{rows[0], rows[1], rows[5]}));
    EXPECT_EQ(notifications::dismissable_of_device(rows, mine, {}).size(), 4u) << "no rules hides nothing";
}

TEST(UnseenKeys, ComparesBytes) {
    const std::map<std::string, int> map = {{"a", 1}, {"B", 2}, {"c", 3}};
    EXPECT_EQ(notifications::unseen_keys(map, {"b", "c"}), (std::vector<std::string>{"B", "a"}));
    EXPECT_EQ(notifications::unseen_keys(map, {}).size(), 3u);
}

TEST(MatchingDevices, ByTheStartOfTheIdOrTheWholeLowerCasedName) {
    const auto a = device(0);  // text form of zero bytes starts with "yy"
    const auto b = device(0xFF);
    const send_to::Device devices[] = {{a, "Aster"}, {b, "YY"}, {b, "yy phone"}, {a, "Other"}};
    const auto target = a.to_string().substr(0, 2);
    ASSERT_EQ(target, "yy");
    EXPECT_EQ(send_to::matching_devices(devices, target),
              (std::vector<send_to::Device>{devices[0], devices[1], devices[3]}));
    EXPECT_EQ(send_to::matching_devices(devices, "aster"), (std::vector<send_to::Device>{devices[0]}));
    EXPECT_TRUE(send_to::matching_devices(devices, "ast").empty()) << "names match whole, ids by their start";
}

TEST(StalledDownloads, MoreThanThirtyMinutesWithoutNews) {
    using namespace std::chrono_literals;
    const photo_backup::Instant now{std::chrono::hours(10)};
    const std::map<std::string, int> in_flight = {{"exact", 0}, {"past", 0}, {"future", 0}, {"skipped", 0}, {"fallback", 0}};
    const std::map<std::string, photo_backup::Instant> recorded = {
        {"exact", now - 1800s}, {"past", now - 1800s - 1ns}, {"future", now + 1h}, {"skipped", now - 5h}};
    const auto ids = photo_backup::stalled_downloads(in_flight, {"skipped"}, recorded, now - 2h, now);
    EXPECT_EQ(ids, (std::vector<std::string>{"fallback", "past"}));
}

TEST(FailedLocalMessages, CaseSensitiveIdAndStatus) {
    const messages::ChatMessage list[] = {
        {"local:", "failed"}, {"local:7", "failed"}, {"local7", "failed"}, {"local:8", "Failed"},
        {"local:9", std::nullopt}, {"remote:1", "failed"}};
    EXPECT_EQ(messages::failed_local_messages(list), (std::vector<messages::ChatMessage>{list[0], list[1]}));
}

TEST(WindowsOfProcesses, ExactProcessNamesAndNoneForAnEmptyList) {
    const std::pair<std::string, int> windows[] = {{"firefox", 1}, {"Firefox", 2}, {"chromium", 3}, {"firefox", 4}};
    const std::string names[] = {"firefox", "chromium"};
    const auto picked = browser::windows_of_processes<int>(windows, names);
    EXPECT_EQ(picked, (std::vector<std::pair<std::string, int>>{windows[0], windows[2], windows[3]}));
    EXPECT_TRUE(browser::windows_of_processes<int>(windows, {}).empty());
}

TEST(EntriesOfDevice, ByDeviceId) {
    struct Entry {
        protocol::DeviceId device;
        int n;
    };
    const Entry entries[] = {{device(1), 1}, {device(2), 2}, {device(1), 3}};
    const auto mine = app_state::entries_of_device<Entry>(entries, device(1));
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].n, 1);
    EXPECT_EQ(mine[1].n, 3);
}

TEST(RgbTriples, DropsAlphaAndATrailingPartialPixel) {
    const std::uint8_t bgra[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(image::rgb_triples(bgra), (std::vector<std::uint8_t>{3, 2, 1, 7, 6, 5}));
}

struct ProgressCase {
    std::string name;
    std::uint64_t received;
    std::uint64_t total;
    std::string text;
    double progress;
};
std::ostream& operator<<(std::ostream& o, const ProgressCase& c) { return o << c.name; }

const ProgressCase progress_cases[] = {
    {"Partial", 12'345'678, 100'000'000, "Downloading the update · 12.3 MB of 100.0 MB", 0.12345678},
    {"NothingYet", 0, 5'000'000, "Downloading the update · 0.0 MB of 5.0 MB", 0.0},
    {"MoreThanTheTotal", 7'000'000, 5'000'000, "Downloading the update · 7.0 MB of 5.0 MB", 1.0},
    {"NoTotal", 123, 0, "Downloading the update…", -1.0},
};

class DownloadReport : public testing::TestWithParam<ProgressCase> {};

TEST_P(DownloadReport, TextAndProgress) {
    const auto& c = GetParam();
    std::vector<std::string> looked_up;
    const auto report = updater::download_report(c.received, c.total, [&](std::string_view context, std::string_view text) {
        looked_up.push_back(std::string(context) + "/" + std::string(text));
        return std::string(text);
    });
    EXPECT_EQ(report.text, c.text);
    EXPECT_DOUBLE_EQ(report.progress, c.progress);
    ASSERT_EQ(looked_up.size(), 1u);
    EXPECT_TRUE(looked_up[0].starts_with("App/Downloading the update"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadReport, testing::ValuesIn(progress_cases),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace vellumtide::desktop
