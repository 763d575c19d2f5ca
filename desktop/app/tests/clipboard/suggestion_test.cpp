// The action offered for a phone's clip: what each kind opens or asks for, the maps protocols tried before the
// web map search, and when a protocol counts as registered.

#include "clipboard/suggestion.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::desktop::clip_suggestion {
namespace {

namespace fs = std::filesystem;
namespace win = platform::windows;

// Stands in for the desktop shell and keeps what was asked of it, in order. The functions that
// shell() hands out hold a pointer to this object, so it has to outlive them.
struct Recorder {
    std::vector<std::string> calls;
    std::set<std::string> registered;
    std::set<std::string> failing;

    Shell shell() {
        Shell s;
        s.open = [this](const std::string& target) -> std::expected<void, SuggestionError> {
            // Recorded before the failure check, so an attempt that fails is still in the list and
            // the order of fallbacks can be compared.
            calls.push_back("open " + target);
            // The scheme is what stands before the first colon: "bingmaps:?where=12%20Main%20St"
            // is looked up as "bingmaps".
            if (failing.contains(target.substr(0, target.find(':'))))
                return std::unexpected(SuggestionError{SuggestionError::Kind::NotOpened, "no handler"});
            return {};
        };
        s.protocol_registered = [this](std::string_view p) { return registered.contains(std::string(p)); };
        s.dial = [this](const protocol::DeviceId& device, std::string number) {
            calls.push_back("dial " + device.short_form() + " " + number);
        };
        return s;
    }
};

const protocol::DeviceId phone{protocol::DeviceId::Bytes{7}};

// An empty error means the action must succeed, and error_kind is then ignored. Its default suits
// the blank address and blank e-mail cases, which are refused before anything is opened.
struct Case {
    const char* name;
    std::uint8_t kind;
    std::string text;
    std::set<std::string> registered;
    std::set<std::string> failing;
    std::vector<std::string> calls;
    std::string error;
    SuggestionError::Kind error_kind = SuggestionError::Kind::Empty;  // of a failure
};

TEST(ClipSuggestion, EachKindRunsItsAction) {
    // A link keeps its inner space, while an address is trimmed and then percent-encoded: " 12
    // Main St " becomes 12%20Main%20St. With both maps protocols registered, bingmaps is tried
    // first, and ms-maps follows only when that open fails; the web search comes last.
    const Case cases[] = {
        {"link opens as it came", 0, "https://example.org/a b", {}, {}, {"open https://example.org/a b"}, ""},
        {"address without a maps app goes to the web", 1, " 12 Main St ", {}, {},
         {"open https://www.google.com/maps/search/?api=1&query=12%20Main%20St"}, ""},
        {"address with the first protocol", 1, "12 Main St", {"bingmaps", "ms-maps"}, {},
         {"open bingmaps:?where=12%20Main%20St"}, ""},
        {"address with only the second protocol", 1, "12 Main St", {"ms-maps"}, {},
         {"open ms-maps:?where=12%20Main%20St"}, ""},
        {"a failing protocol hands on to the next, then the web", 1, "12 Main St", {"bingmaps", "ms-maps"},
         {"bingmaps", "ms-maps"},
         {"open bingmaps:?where=12%20Main%20St", "open ms-maps:?where=12%20Main%20St",
          "open https://www.google.com/maps/search/?api=1&query=12%20Main%20St"},
         ""},
        {"blank address", 1, "  \t", {}, {}, {}, "empty address"},
        {"number fills the calls page of the phone it came from", 2, "+442079460958", {}, {},
         {"dial " + phone.short_form() + " +442079460958"}, ""},
        {"tracking number is searched", 3, "1Z999AA10123456784", {}, {},
         {"open https://www.google.com/search?q=1Z999AA10123456784"}, ""},
        {"e-mail without the spaces around it", 4, "  ana@example.org ", {}, {}, {"open mailto:ana@example.org"}, ""},
        {"blank e-mail", 4, " ", {}, {}, {}, "empty email address"},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.registered = c.registered;
        r.failing = c.failing;
        const auto done = run(reactions::ClipSuggestion{phone, c.text, c.kind}, r.shell());
        EXPECT_EQ(r.calls, c.calls) << c.name;
        // Both sides become an optional error, with success as nullopt, so one comparison covers
        // the outcome, the kind and the message.
        const auto failure = done ? std::nullopt : std::optional(done.error());
        const auto expected = c.error.empty() ? std::nullopt : std::optional(SuggestionError{c.error_kind, c.error});
        EXPECT_EQ(failure, expected) << c.name << ": " << (failure ? failure->message : "no failure");
    }
}

// Runs the protocol lookup against a registry kept in a temporary directory, so the result does
// not depend on the machine's own settings.
class Protocols : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // directory; what an earlier run left under the same name is removed first.
        m_dir = fs::temp_directory_path() / ("clip-protocols-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Without a name the data goes to the key's default value, which is where Windows looks for an
    // open command. A failed write is reported here but ends this helper, not the calling test.
    void set(win::Hive hive, const std::string& key, std::optional<std::string> name, std::string data) {
        const win::RegistryValue values[] = {{std::move(name), std::move(data)}};
        ASSERT_TRUE(registry().set_values(hive, key, values).has_value());
    }
    // Built anew for each call on the same directory, so a lookup sees what set stored there and
    // not state held in an object.
    [[nodiscard]] win::Registry registry() const { return win::Registry(m_dir); }
    fs::path m_dir;
};

TEST_F(Protocols, ARegisteredProtocolNeedsItsMarkAndItsOpenCommand) {
    EXPECT_FALSE(protocol_registered(registry(), "bingmaps"));
    set(win::Hive::CurrentUser, "Software\\Classes\\bingmaps", "URL Protocol", "");
    EXPECT_FALSE(protocol_registered(registry(), "bingmaps"));  // no command yet
    set(win::Hive::CurrentUser, "Software\\Classes\\bingmaps\\shell\\open\\command", std::nullopt, "maps %1");
    EXPECT_TRUE(protocol_registered(registry(), "bingmaps"));
    EXPECT_FALSE(protocol_registered(registry(), "ms-maps"));
    // A name with a key separator in it must not reach the bingmaps class registered above.
    EXPECT_FALSE(protocol_registered(registry(), "Classes\\bingmaps"));

    set(win::Hive::LocalMachine, "Software\\Classes\\ms-maps", "URL Protocol", "");
    set(win::Hive::LocalMachine, "Software\\Classes\\ms-maps\\shell\\open\\command", std::nullopt, "maps %1");
    // The machine-wide hive is enough by itself: nothing was written for ms-maps under the current
    // user.
    EXPECT_TRUE(protocol_registered(registry(), "ms-maps"));
}

TEST_F(Protocols, AUsersChoiceCountsWhenItsClassExists) {
    // No class named ms-maps is written in this test, so the answer rests on the user's choice and
    // the class it names.
    const std::string choice = "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\ms-maps\\UserChoice";
    set(win::Hive::CurrentUser, choice, "ProgId", "");
    EXPECT_FALSE(protocol_registered(registry(), "ms-maps"));
    set(win::Hive::CurrentUser, choice, "ProgId", "MapsApp.Url");
    EXPECT_FALSE(protocol_registered(registry(), "ms-maps"));  // the class is not there
    set(win::Hive::LocalMachine, "Software\\Classes\\MapsApp.Url", std::nullopt, "Maps");
    // The choice is in the user's hive and its class in the machine's, so the two are found across
    // hives. The class counts here with neither a "URL Protocol" mark nor an open command.
    EXPECT_TRUE(protocol_registered(registry(), "ms-maps"));
}

}  // namespace
}  // namespace vellumtide::desktop::clip_suggestion
