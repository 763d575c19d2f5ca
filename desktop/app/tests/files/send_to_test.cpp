#include "core_host.hpp"
#include "files/send_to.hpp"

#include "built_locale.hpp"
#include "os_text.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace vellumtide::desktop::files::send_to {
namespace {

namespace fs = std::filesystem;

protocol::DeviceId id_of(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

TEST(SendToEntries, OneEntryPerPhoneStartingTheProgramWithItsIdAndTheFiles) {
    TempDir dir;
    const auto folder = dir.path() / "applications";
    ASSERT_EQ(apply_entries(folder, {{id_of(1), "Pixel"}, {id_of(2), "Tab"}}, "/opt/vt/vellumtide-desktop"), 2u);
    ASSERT_EQ(names_in(folder).size(), 2u);
    const auto text = read(folder / (std::string(entry_prefix) + id_of(1).to_string().substr(0, 16) + ".desktop"));
    EXPECT_NE(text.find("Exec=\"/opt/vt/vellumtide-desktop\" --send-to " + id_of(1).to_string() + " %F\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("MimeType=application/octet-stream;inode/directory;\n"), std::string::npos);
    EXPECT_NE(text.find("Name=Send to Pixel\n"), std::string::npos);
    // The same list again writes nothing.
    EXPECT_EQ(apply_entries(folder, {{id_of(1), "Pixel"}, {id_of(2), "Tab"}}, "/opt/vt/vellumtide-desktop"), 0u);
}

TEST(SendToEntries, AnUnpairedPhoneLosesItsEntryAndOtherFilesStay) {
    TempDir dir;
    const auto folder = dir.path() / "applications";
    ASSERT_TRUE(apply_entries(folder, {{id_of(1), "Pixel"}, {id_of(2), "Tab"}}, "/bin/vt").has_value());
    std::ofstream(folder / "editor.desktop") << "[Desktop Entry]\nExec=editor %F\n";
    // A file that only looks like ours by name is someone else's.
    std::ofstream(folder / "vellumtide-send-to-lookalike.desktop") << "[Desktop Entry]\n";
    ASSERT_TRUE(apply_entries(folder, {{id_of(2), "Tab"}}, "/bin/vt").has_value());
    auto expected = std::vector<std::string>{"editor.desktop", "vellumtide-send-to-lookalike.desktop",
                                             std::string(entry_prefix) + id_of(2).to_string().substr(0, 16) + ".desktop"};
    std::ranges::sort(expected);
    EXPECT_EQ(names_in(folder), expected);
}

TEST(SendToEntries, AFileWhereTheFolderBelongsIsUnwritable) {
    TempDir dir;
    const auto folder = dir.path() / "applications";
    std::ofstream(folder) << "in the way";
    const auto written = apply_entries(folder, {{id_of(1), "Pixel"}}, "/bin/vt");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, EntriesError::Kind::Unwritable);
    EXPECT_TRUE(written.error().message.starts_with("can't make " + folder.string() + ": "))
        << written.error().message;
}

// The phone names itself: a name with a line break must not add an `Exec` line of its own to the entry, and
// quotes or dollar signs in the program's path must not break out of its argument.
TEST(SendToEntries, HostileNamesAndPathsStayInsideTheirValues) {
    const auto text = entry_text({id_of(3), "Pixel\nExec=/bin/evil %F\r\x01"}, "/opt/a \"b\" $c/vt");
    std::size_t exec_lines = 0;
    std::size_t pos = 0;
    while ((pos = text.find("\nExec=", pos)) != std::string::npos) {
        ++exec_lines;
        ++pos;
    }
    EXPECT_EQ(exec_lines, 1u) << text;
    EXPECT_NE(text.find("Name=Send to Pixel Exec=/bin/evil %F  \n"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(Exec="/opt/a \\"b\\" \\$c/vt" --send-to )"), std::string::npos) << text;
}

// A send's failure says why, in the device's name: a receiver that refused the files is not a transfer that
// broke off.
TEST(SendToToasts, AFailedSendSaysWhy) {
    struct Case {
        const char* reason;
        const char* body;
    };
    const Case cases[] = {
        {"denied", "Laptop doesn't accept files from this PC."},
        {"unreachable", "Couldn't reach Laptop."},
        {"noSpace", "Laptop is out of space."},
        {"integrity", "File failed integrity check; partial file kept to resume."},
        {"interrupted", "The transfer didn't go through."},
        {"other", "The transfer didn't go through."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.reason, "Laptop"), c.body) << c.reason;
}

// A task notice names its phone as a person types it: an id's start or a name in any case and script, under the
// user's locale (here a Turkish one, where "I" does not lower to "i").
TEST(TaskNotifyPhones, ANameMatchesInAnyCaseWhateverTheLocale) {
    // The Unicode case tables load once, on first use: loaded while LOCPATH names the test's folder, glibc's
    // newlocale leaks its search path.
    (void)lower("Ä");
    const TempDir folder;
    const BuiltLocale turkish(folder.path() / "locales", "tr_TR.UTF-8");
    ASSERT_TRUE(turkish.in_force()) << "localedef could not build tr_TR.UTF-8";
    ASSERT_EQ(lowered_at_run_time('I'), 'I');  // the locale really is in force
    const std::vector<Device> paired = {
        {id_of(1), "Pixel"}, {id_of(2), "Ärger Tab"}, {id_of(3), "Tab Two"}, {id_of(4), "ΣΟΦΙΑ"}};
    std::string id_head = id_of(3).to_string().substr(0, 6);
    std::string id_head_upper = id_head;
    for (char& c : id_head_upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const struct {
        std::string_view name;
        std::string wanted;
        std::vector<protocol::DeviceId> phones;
    } cases[] = {
        {"capitals with I", "PIXEL", {id_of(1)}},
        {"padded", "  Pixel \t", {id_of(1)}},
        {"letter beyond ASCII", "ärger tab", {id_of(2)}},
        {"part of one name", "ÄRGER", {id_of(2)}},
        {"Greek", "σοφια", {id_of(4)}},
        {"part of two names", "tab", {}},
        {"id head", id_head, {id_of(3)}},
        {"id head in capitals", id_head_upper, {id_of(3)}},
        {"no phone", "laptop", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(named_phones(paired, c.wanted), c.phones) << c.name;
}

}  // namespace
}  // namespace vellumtide::desktop::files::send_to
