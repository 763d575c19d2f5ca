// The notification rules and history files: their exact text, their strict reading (one bad value refuses the
// whole file), the atomic replacement on disk, and loading into the application state.

#include "notifications/notification_store.hpp"

#include <gtest/gtest.h>

#include "built_locale.hpp"
#include "temp_dir.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace vellumtide::desktop::notification_store {
namespace {

namespace fs = std::filesystem;

// Counts up from the seed, so a reader that swaps or drops bytes gives a different id; device(1)
// is 1, 2, 3 and so on. device_json must follow the same sequence.
protocol::DeviceId device(std::uint8_t seed) {
    protocol::DeviceId::Bytes b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    return protocol::DeviceId(b);
}

// The JSON form of device(seed). The cast wraps past 255 to 0 just as device() does. Another count
// gives an array of the wrong length for the strict reading test.
std::string device_json(std::uint8_t seed, std::size_t count = 32) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(static_cast<std::uint8_t>(seed + i));
    return out + "]";
}

// Sets the key, app, app name and time, without which a record is refused, and leaves the optional
// parts absent. The negative time also takes a signed value through writing and reading.
protocol::Notification bare() {
    protocol::Notification n;
    n.key = "k";
    n.app = "org.chat";
    n.app_name = "Chat";
    n.when = -5;
    return n;
}

// Returns the bytes unchanged. A file that cannot be opened reads as an empty string, so a check
// that a file is gone has to ask the file system instead.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes in place, without the save functions, so a test can put down text they would not produce.
// The stream closes on return, and the text is then there for the next reader.
void write(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

TEST(NotificationFiles, WriteExactlyTheFieldsThatArePresentInTheirOrder) {
    auto n = bare();
    // Present but empty, so it must be written as "". The sub text, left unset, must not appear at
    // all.
    n.title = "";
    n.text = "line\nnext\t\x01 \"q\" \\ é/";
    std::vector<state::HistoryEntry> history{{n, device(1), 7}};
    // The actions and the silent flag are written even when empty or false, while the ongoing
    // flag, also false here, is left out.
    EXPECT_EQ(encode_history(history),
              "[{\"device\":" + device_json(1) +
                  ",\"notification\":{\"key\":\"k\",\"app\":\"org.chat\",\"app_name\":\"Chat\",\"title\":\"\","
                  "\"text\":\"line\\nnext\\t\\u0001 \\\"q\\\" \\\\ é/\",\"when\":-5,\"actions\":[],\"silent\":false},"
                  "\"removedAt\":7}]");

    Rules rules;
    rules.history = false;
    // Added out of order on purpose: the file lists a, ab, b, so equal rules give equal text
    // whatever the order they were set in.
    rules.apps["b"] = {"Bee", AppRule::Quiet, false};
    rules.apps["a"] = {"", AppRule::Show, true};
    rules.apps["ab"] = {"A\"b", AppRule::Hidden, false};
    EXPECT_EQ(encode_rules(rules),
              "{\"history\":false,\"apps\":{\"a\":{\"name\":\"\",\"rule\":\"show\",\"expanded\":true},"
              "\"ab\":{\"name\":\"A\\\"b\",\"rule\":\"hidden\",\"expanded\":false},"
              "\"b\":{\"name\":\"Bee\",\"rule\":\"quiet\",\"expanded\":false}}}");
    EXPECT_EQ(encode_rules(Rules{}), "{\"history\":true,\"apps\":{}}");
}

TEST(NotificationFiles, AFullRecordReadsBackAsWritten) {
    auto n = bare();
    n.title = "T";
    n.sub = "s";
    n.actions = {{"a1", "Like", false}, {"a2", "Reply", true}};
    n.silent = true;
    n.ongoing = true;
    // Holds the smallest and the largest byte value.
    n.icon = std::vector<std::uint8_t>{0, 255, 7};
    // An image that is present but has no bytes must come back as present, not as absent.
    n.image = std::vector<std::uint8_t>{};
    protocol::NotificationLive live;
    live.max = 100;
    live.progress = 40;
    live.chip = "4 min";
    // The first colour has its top bit set, which a signed 32-bit reader would not hold; the
    // second segment has no colour and must come back without one.
    live.segments = {{60, 0xFF00FF00U}, {40, std::nullopt}};
    live.points = {{50, 0x123456}};
    live.chronometer = true;
    live.countdown = true;
    n.live = live;
    protocol::NotificationConversation c;
    c.title = "Group";
    c.group = true;
    c.avatar = std::vector<std::uint8_t>{1};
    // One message has a sender and no avatar, the other an avatar and no sender, so each optional
    // is tried both ways.
    c.messages = {{"Ann", "hi", 3, false, std::nullopt}, {std::nullopt, "yo", 4, true, std::vector<std::uint8_t>{2}}};
    n.conversation = c;
    // A full record beside a bare one, so fields of the first that leaked into the second would
    // show. The second removal time is negative.
    const std::vector<state::HistoryEntry> history{{n, device(9), 123}, {bare(), device(3), -1}};
    const auto text = encode_history(history);
    const auto back = parse_history(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, history);
    // Writing again must give the same text, which would also reveal a difference that the
    // comparison of records leaves out.
    EXPECT_EQ(encode_history(*back), text);
}

TEST(NotificationFiles, HistoryReadingIsStrict) {
    const std::string d = device_json(1);
    // Builds a history of one entry around a raw notification. The removal time is passed as text
    // so that a case can put a fraction or a string there; an empty device stands for the valid
    // one.
    const auto entry = [&](std::string notification, std::string device = {}, std::string removed = "1") {
        return "[{\"device\":" + (device.empty() ? d : device) + ",\"notification\":" + notification +
               ",\"removedAt\":" + removed + "}]";
    };
    // The required fields without their braces, so a case can append its own field before closing
    // the object.
    const std::string base = R"("key":"k","app":"a","app_name":"A","when":1)";
    struct Case {
        const char* name;
        std::string text;
        std::optional<ReadError::Kind> refused;  // none: read
    };
    // Malformed is for text refused as JSON, which includes a key given twice, bytes before the
    // array and text after it. Invalid is for JSON that can be read but has a missing field, a
    // wrong type or a number out of range. "[1,]" has both faults and counts as Malformed. Null
    // stands for absent in the title but is refused for a list, and 4294967296 is the first value
    // too large for 32 bits.
    const std::vector<Case> cases{
        {"minimal, actions missing", entry("{" + base + "}"), std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"white space around", " \n[]\t", std::nullopt},
        {"unknown key skipped", entry("{" + base + R"(,"extra":[{"x":null}]})"), std::nullopt},
        {"title null", entry("{" + base + R"(,"title":null})"), std::nullopt},
        {"bytes as a string", entry("{" + base + R"(,"icon":"abc"})"), std::nullopt},
        {"live without v", entry("{" + base + R"(,"live":{"max":2,"progress":1}})"), std::nullopt},
        {"key missing", entry(R"({"app":"a","app_name":"A","when":1})"), ReadError::Kind::Invalid},
        {"actions null", entry("{" + base + R"(,"actions":null})"), ReadError::Kind::Invalid},
        {"segments null", entry("{" + base + R"(,"live":{"segments":null}})"), ReadError::Kind::Invalid},
        {"messages null", entry("{" + base + R"(,"conversation":{"title":"t","messages":null}})"),
         ReadError::Kind::Invalid},
        {"device of 31", entry("{" + base + "}", device_json(1, 31)), ReadError::Kind::Invalid},
        {"device of 33", entry("{" + base + "}", device_json(1, 33)), ReadError::Kind::Invalid},
        {"removedAt with a fraction", entry("{" + base + "}", d, "1.5"), ReadError::Kind::Invalid},
        {"removedAt as a string", entry("{" + base + "}", d, "\"1\""), ReadError::Kind::Invalid},
        {"when with an exponent", entry(R"({"key":"k","app":"a","app_name":"A","when":1e3})"),
         ReadError::Kind::Invalid},
        {"byte of 256", entry("{" + base + R"(,"icon":[1,256]})"), ReadError::Kind::Invalid},
        {"negative u32", entry("{" + base + R"(,"live":{"max":-1}})"), ReadError::Kind::Invalid},
        {"u32 beyond range", entry("{" + base + R"(,"live":{"max":4294967296}})"), ReadError::Kind::Invalid},
        {"silent as a number", entry("{" + base + R"(,"silent":0})"), ReadError::Kind::Invalid},
        {"a key twice", entry(R"({"key":"k","key":"k","app":"a","app_name":"A","when":1})"),
         ReadError::Kind::Malformed},
        {"text after the array", "[]x", ReadError::Kind::Malformed},
        {"byte-order mark", "\xEF\xBB\xBF[]", ReadError::Kind::Malformed},
        {"trailing comma", "[1,]", ReadError::Kind::Malformed},
        {"an object", "{}", ReadError::Kind::Invalid},
    };
    for (const auto& c : cases) {
        const auto read = parse_history(c.text);
        // A successful read becomes an empty optional, so one comparison covers both outcomes, and
        // error() is called only when there is an error.
        EXPECT_EQ(read ? std::nullopt : std::optional(read.error().kind), c.refused) << c.name << ": " << c.text;
    }
    const auto minimal = parse_history(entry("{" + base + R"(,"title":null,"live":{"max":2,"progress":1}})"));
    ASSERT_TRUE(minimal);
    ASSERT_EQ(minimal->size(), 1U);
    EXPECT_FALSE((*minimal)[0].notification.title.has_value());
    ASSERT_TRUE((*minimal)[0].notification.live.has_value());
    // The live part in the text has no v, and reading fills in 1.
    EXPECT_EQ((*minimal)[0].notification.live->v, 1U);
}

// An app listed twice is accepted, and its later entry counts: hidden and then quiet gives quiet.
// A field given twice inside one object, such as history or name, refuses the file.
TEST(NotificationFiles, RulesReadingIsStrictAndTheLaterAppEntryWins) {
    struct Case {
        const char* name;
        std::string text;
        std::expected<Rules, ReadError::Kind> expected;  // refused: the kind
    };
    Rules defaults;
    Rules quiet_b;
    // The entry gives only a rule, so the name is empty and the group is not expanded.
    quiet_b.apps["b"] = {"", AppRule::Quiet, false};
    Rules named;
    // The entry gives only a name, so the rule falls back to show.
    named.apps["x"] = {"X", AppRule::Show, false};
    Rules off;
    off.history = false;
    const std::vector<Case> cases{
        {"empty object", "{}", defaults},
        {"history off", R"({"history":false})", off},
        {"only a name", R"({"apps":{"x":{"name":"X"}}})", named},
        {"same app twice", R"({"apps":{"b":{"rule":"hidden"},"b":{"rule":"quiet"}}})", quiet_b},
        {"capital rule", R"({"apps":{"b":{"rule":"Quiet"}}})", std::unexpected(ReadError::Kind::Invalid)},
        {"unknown rule", R"({"apps":{"b":{"rule":"mute"}}})", std::unexpected(ReadError::Kind::Invalid)},
        {"rule not a string", R"({"apps":{"b":{"rule":1}}})", std::unexpected(ReadError::Kind::Invalid)},
        {"apps null", R"({"apps":null})", std::unexpected(ReadError::Kind::Invalid)},
        {"history twice", R"({"history":true,"history":false})", std::unexpected(ReadError::Kind::Malformed)},
        {"name twice", R"({"apps":{"b":{"name":"a","name":"b"}}})", std::unexpected(ReadError::Kind::Malformed)},
        {"an array", "[]", std::unexpected(ReadError::Kind::Invalid)},
        {"not JSON", "{", std::unexpected(ReadError::Kind::Malformed)},
    };
    for (const auto& c : cases) {
        const auto read = parse_rules(c.text);
        // Reduces the error to its kind, so the cases need not spell out the rest of it.
        const std::expected<Rules, ReadError::Kind> got =
            read ? std::expected<Rules, ReadError::Kind>(*read) : std::unexpected(read.error().kind);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(NotificationFiles, AFailedWriteLeavesTheFileAsItWas) {
    TempDir dir;
    const auto path = dir.path() / std::string(rules_file);
    Rules first;
    ASSERT_TRUE(save_rules(path, first));
    EXPECT_EQ(read(path), encode_rules(first));
    // The temporary file has taken the place of the real one and leaves nothing behind under its
    // own name.
    EXPECT_FALSE(fs::exists(dir.path() / "notification-rules.json.tmp"));
    // A folder where the temporary file goes: the write fails and the old file stays.
    fs::create_directory(dir.path() / "notification-rules.json.tmp");
    // Differs from the first rules, so a write that went through in spite of the error would
    // change the text compared below.
    Rules second;
    second.history = false;
    const auto refused = save_rules(path, second);
    ASSERT_FALSE(refused);
    // The save stops at creating the temporary file, before the step that touches the real one. A
    // folder in the way causes this even when the tests run as root, where a read-only folder
    // would not.
    EXPECT_EQ(refused.error().step, platform::files::SaveStep::Create);
    EXPECT_EQ(read(path), encode_rules(first));
}

TEST(NotificationFiles, LoadingFillsTheStateTrimsTheHistoryAndStartsOverFromABadFile) {
    TempDir dir;
    // A fixed time handed to load(), so the age limit does not depend on the clock.
    const std::int64_t now = 1'000'000'000;
    std::vector<state::HistoryEntry> history;
    // The two sides of the limit: an age of 86'399'999 is kept and one of exactly 86'400'000 is
    // dropped. The age of -5 is a removal later than now, and it is kept.
    for (const std::int64_t age : {-5, 0, 86'399'999, 86'400'000}) {
        auto n = bare();
        n.key = "age" + std::to_string(age);
        history.push_back({n, device(2), now - age});
    }
    ASSERT_TRUE(save_history(dir.path() / std::string(history_file), history));
    // Written by hand, so loading is checked against literal text and not against what save_rules
    // happens to write.
    write(dir.path() / std::string(rules_file),
          R"({"history":true,"apps":{"q":{"name":"Q","rule":"quiet","expanded":true}}})");
    state::AppState state;
    load(dir.path(), state, now);
    EXPECT_TRUE(state.history_enabled);
    // One app entry of the file spreads over three members of the state: the rule here, the name
    // in notification_apps, and the expanded flag as membership in toggled_groups.
    EXPECT_EQ(state.app_rules, (std::map<std::string, std::string>{{"q", "quiet"}}));
    EXPECT_EQ(state.notification_apps, (std::map<std::string, std::string>{{"q", "Q"}}));
    EXPECT_EQ(state.toggled_groups, (std::set<std::string>{"q"}));
    std::vector<std::string> kept;
    for (const auto& h : state.history) kept.push_back(h.notification.key);
    EXPECT_EQ(kept, (std::vector<std::string>{"age-5", "age0", "age86399999"}));
    // rules_of gathers the three members back into one entry. Loading and saving must agree on
    // this split, or a setting would be lost at the next save.
    EXPECT_EQ(rules_of(state).apps.at("q"), (AppEntry{"Q", AppRule::Quiet, true}));

    // A damaged rules file: defaults (history on, no apps); the history is still read.
    write(dir.path() / std::string(rules_file), R"({"history":true,"apps":{"q":{"rule":"Loud"}}})");
    // A new state, so the defaults seen below cannot be left over from the first load.
    state::AppState fresh;
    load(dir.path(), fresh, now);
    EXPECT_TRUE(fresh.history_enabled);
    EXPECT_TRUE(fresh.app_rules.empty());
    EXPECT_EQ(fresh.history.size(), 3U);

    // History off: the history file is not read.
    write(dir.path() / std::string(rules_file), R"({"history":false})");
    state::AppState off;
    load(dir.path(), off, now);
    EXPECT_FALSE(off.history_enabled);
    EXPECT_TRUE(off.history.empty());
}

// A chat notification of the largest size a phone may send: 25 messages, each with an avatar.
protocol::Notification chat_with_avatars(std::string key) {
    auto n = bare();
    n.key = std::move(key);
    n.icon = std::vector<std::uint8_t>(1024, 1);
    protocol::NotificationConversation c;
    c.title = "Group";
    c.avatar = std::vector<std::uint8_t>(16'384, 2);
    // The avatars of the messages come to 25 × 16'384 = 409,600 bytes. As a JSON array each byte
    // takes at least two characters, so even one avatar that slips through breaks the size limit
    // checked later.
    for (int i = 0; i < 25; ++i)
        c.messages.push_back({"Ann", "hi " + std::to_string(i), i, false, std::vector<std::uint8_t>(16'384, 3)});
    n.conversation = std::move(c);
    return n;
}

TEST(NotificationPictures, NeitherTheListNorTheHistoryNorItsFileKeepsAvatars) {
    state::AppState state;
    state.history_enabled = true;
    (void)state.post_notification(device(1), chat_with_avatars("a"));
    // Given a live part as well, then posted twice, so that both adding an entry and replacing one
    // must drop the avatars.
    auto live = chat_with_avatars("b");
    live.live = protocol::NotificationLive{};
    (void)state.post_notification(device(1), live);
    (void)state.post_notification(device(1), live);  // replaces the live entry in place
    // Two and not three: the second post of "b" took the place of the first.
    ASSERT_EQ(state.notifications.size(), 2U);
    for (const auto& e : state.notifications) {
        // Only the pictures go; the conversation and its 25 messages stay in the list.
        ASSERT_TRUE(e.notification.conversation);
        EXPECT_FALSE(e.notification.conversation->avatar) << e.notification.key;
        EXPECT_EQ(e.notification.conversation->messages.size(), 25U);
        for (const auto& m : e.notification.conversation->messages) EXPECT_FALSE(m.avatar);
    }
    (void)state.push_history(state.notifications, 10);
    const auto text = encode_history(state.history);
    // Looks for the field's name, so an avatar written as null or as an empty array would be found
    // too.
    EXPECT_EQ(text.find("avatar"), std::string::npos);
    EXPECT_LT(text.size(), 16'384U);
}

TEST(NotificationPictures, AHistoryFileWrittenWithAvatarsAndChatsLoadsWithWhatItsRowsShow) {
    TempDir dir;
    auto old = chat_with_avatars("old");
    old.title = "Ann";
    old.text = "hi 24";
    old.actions = {{"answer", "Reply", true}};
    // The entry goes to disk complete, as in the round trip above, so the trimming seen below is
    // the work of load(). Its removal time of 5 is well within the age limit for a load at 10.
    ASSERT_TRUE(save_history(dir.path() / std::string(history_file), {{old, device(2), 5}}));
    // History has to be on, because load() does not read the history file when the rules turn it
    // off.
    write(dir.path() / std::string(rules_file), R"({"history":true})");
    state::AppState state;
    load(dir.path(), state, 10);
    ASSERT_EQ(state.history.size(), 1U);
    const auto& n = state.history[0].notification;
    // The icon, the conversation and the actions are dropped on loading, while the title and the
    // text survive. That the text repeats the last message keeps the row readable without its
    // chat.
    EXPECT_FALSE(n.icon);
    EXPECT_FALSE(n.conversation);
    EXPECT_TRUE(n.actions.empty());
    EXPECT_EQ(n.title, "Ann");
    EXPECT_EQ(n.text, "hi 24");
}

TEST(NotificationApps, AppsBeyondTheBoundMakeRoomOnlyFromAppsWithNothingToKeep) {
    state::AppState state;
    state.history_enabled = true;
    // A rule is something to keep: this app is posted first, so it is the oldest when room is
    // needed, and it must still be there at the end.
    state.app_rules["ruled"] = "quiet";
    // The key is made from the app, so each post is a new notification and not a replacement.
    auto post = [&](const std::string& app) {
        auto n = bare();
        n.key = "k-" + app;
        n.app = app;
        n.app_name = app;
        return state.post_notification(device(1), n);
    };
    (void)post("ruled");
    for (int i = 0; i < 10'000; ++i) (void)post("app" + std::to_string(i));
    EXPECT_EQ(state.notification_apps.size(), state::max_notification_apps);
    EXPECT_TRUE(state.notification_apps.contains("ruled"));
    // The newest app is in, so a full table makes room and does not turn newcomers away.
    EXPECT_TRUE(state.notification_apps.contains("app9999"));
    // The file can list an app for its name or for its rule, so its size is bounded by the sum of
    // the two tables.
    EXPECT_LE(rules_of(state).apps.size(), state::max_notification_apps + state.app_rules.size());
}

TEST(NotificationFiles, OneTimeCodesAreRedactedForTheFile) {
    // A mask is as long as what it covers, separators included: 123-456 gives seven stars and
    // 4821-9930 nine. Without a word for a code nothing is masked, and even with one, runs of 2 or
    // 9 digits and the mixed-case Ab12cd stay. In the Chinese cases the digits touch the letters
    // around them, so a code cannot be expected to have spaces at its ends.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Your code is 483920", "Your code is ******"},
        {"Verification: 123-456 expires soon", "Verification: ******* expires soon"},
        {"OTP 123 456.", "OTP *******."},
        {"PIN AB12CD for login", "PIN ****** for login"},
        {"code 12 or 123456789", "code 12 or 123456789"},
        {"Lunch at 1230 in room 4411", "Lunch at 1230 in room 4411"},
        {"your Code: Ab12cd", "your Code: Ab12cd"},
        {"Tu código de verificación es 482913", "Tu código de verificación es ******"},
        {"Ваш код подтверждения: 482913", "Ваш код подтверждения: ******"},
        {"您的验证码是 482913", "您的验证码是 ******"},
        {"Il tuo codice è 482913, non condividerlo", "Il tuo codice è ******, non condividerlo"},
        {"Ihr Bestätigungscode: 4821-9930", "Ihr Bestätigungscode: *********"},
        {"Votre code de vérification : 771204", "Votre code de vérification : ******"},
        {"Código 112233 y luego código 445566", "Código ****** y luego código ******"},
        {"您的验证码是730214，请勿泄露", "您的验证码是******，请勿泄露"},
        {"【银行】您的验证码为662019", "【银行】您的验证码为******"},
        {"Twój kod weryfikacyjny to 551209", "Twój kod weryfikacyjny to ******"},
        {"Twój kod to 551208", "Twój kod to ******"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_codes(in), out) << in;

    auto n = bare();
    n.title = "Bank code 5521";
    // The word for a code comes after the number here, so the search must look both ways.
    n.text = "Use 883311 to sign in. Code valid 5 min";
    protocol::NotificationConversation c;
    c.title = "Bank";
    c.messages = {{std::nullopt, "Your code: 4444", 1, false, std::nullopt}};
    n.conversation = c;
    // for_file does the masking and encode_history writes what it is given, so an entry has to
    // pass through the first on its way to disk. Title, text and message each hold a code.
    const auto text = encode_history({for_file({n, device(1), 1})});
    for (const char* code : {"5521", "883311", "4444"}) EXPECT_EQ(text.find(code), std::string::npos) << code;

    // The toast offers a code it reads only with the title before the text: the file masks it as well.
    auto split = bare();
    split.title = "Código de verificación";
    split.text = "482913";
    EXPECT_EQ(for_file({split, device(1), 1}).notification.text, "******");

    // A notification that speaks of a code keeps no run of a code's length, in whatever form the finder passes
    // over: too far from its keyword, against a unit, in the title's field apart from the text's.
    auto far = bare();
    far.title = "Sign-in code";
    // The 120 dots put the number far from the keyword, which is in another field anyway.
    far.text = "Use it within ten minutes. " + std::string(120, '.') + " 918273";
    far.sub = "ref 20240517 batch 4455";
    auto quiet = bare();
    quiet.title = "Lunch";
    quiet.text = "at 1230 in room 4411";
    const auto far_file = for_file({far, device(1), 1}).notification;
    // Only the number changes; the words and the long run of dots keep their place.
    EXPECT_EQ(far_file.text, "Use it within ten minutes. " + std::string(120, '.') + " ******");
    // Once the title speaks of a code, the other fields lose their number runs too: eight digits
    // and four, each under a mask of its own length.
    EXPECT_EQ(far_file.sub, "ref ******** batch ****");
    // The same kind of four-digit numbers stay, because neither the title nor the text speaks of a
    // code.
    EXPECT_EQ(for_file({quiet, device(1), 1}).notification.text, "at 1230 in room 4411");
}

TEST(NotificationFiles, CodesNearAKeywordAreMaskedInAnyLocale) {
    // Upper-case keywords with an I, and a code against a letter written in UTF-8.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"PIN AB12CD for login", "PIN ****** for login"},
        {"YOUR ONE-TIME KEY: 7Q4K2Z", "YOUR ONE-TIME KEY: ******"},
        {"CODE AB12\u00e4", "CODE ****\u00e4"},
    };
    // First in the locale the tests start in, so a failure in the second pass points to the locale
    // alone.
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_codes(in), out) << in;
    // A Turkish locale in the 8-bit charset: there 'I' lowers to a dotless i (0xFD) and the bytes of UTF-8
    // letters read as Latin letters. The program runs in the user's locale, so what it compares must not care.
    const TempDir folder;
    const BuiltLocale turkish(folder.path() / "locales", "tr_TR.ISO-8859-9", LC_ALL);
    ASSERT_TRUE(turkish.in_force()) << "localedef (libc-bin, with the locales package's sources) builds no tr_TR";
    ASSERT_NE(lowered_at_run_time('I'), 'i');
    // In the last case the letter after AB12 is the bytes 0xC3 0xA4 in UTF-8. In ISO-8859-9 the
    // byte 0xC3 is a letter by itself, so a check that asked the locale would see the code run on
    // into a word and leave it unmasked.
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_codes(in), out) << in;
}

TEST(NotificationFiles, ClearingTheHistoryKeepsTheOtherFeaturesPictures) {
    TempDir dir;
    const auto images = dir.path() / "cache" / "images";
    // A folder among the pictures, which clearing must pass over without failing or removing it.
    fs::create_directories(images / "sub");
    // Of these, the call-log and app pictures go with the history; the sms, mms, chat and photo
    // ones belong to other features and must stay.
    for (const char* name : {"sms-1.png", "mms-2.jpg", "chat-3.png", "photo-4.jpg", "call-log-5.png", "app-6.png"})
        write(images / name, "x");
    write(dir.path() / std::string(history_file), "[]");
    clear_history(dir.path());
    EXPECT_FALSE(fs::exists(dir.path() / std::string(history_file)));
    // A set, because a folder is listed in no particular order.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(images)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"sms-1.png", "mms-2.jpg", "chat-3.png", "photo-4.jpg", "sub"}));
}

}  // namespace
}  // namespace vellumtide::desktop::notification_store
