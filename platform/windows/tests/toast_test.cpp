/*
 * Checks a recorder for toasts and the functions that turn a ToastRequest into what Windows takes.
 * Toasts keeps two bounded lists, the requests sent and the toasts still shown, and reports
 * changes to a log function. The XML tests run over a table of requests, each with its full
 * expected document and whether the popup is held back. The remaining tests cover the identity
 * strings, the progress values that the document refers to by name, and file addresses.
 */
#include "vellumtide/windows/toast.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::platform::windows {
namespace {

// Sets what the recorder tests need and leaves the other fields at their defaults, which the XML
// cases then change one by one.
ToastRequest toast(std::string group, std::string key, std::string title) {
    ToastRequest t;
    t.group = std::move(group);
    t.key = std::move(key);
    t.title = std::move(title);
    return t;
}

TEST(Toasts, ANewerToastOfTheSameGroupAndKeyReplacesTheShownOneAndEveryRequestIsLogged) {
    std::vector<std::string> lines;
    // The log function writes to lines by reference, so lines is declared first and outlives
    // toasts.
    Toasts toasts([&](std::string_view line) { lines.emplace_back(line); });
    toasts.send(toast("battery", "a", "low"));
    toasts.send(toast("files", "a", "offer"));
    toasts.send(toast("battery", "a", "charged"));
    const auto shown = toasts.shown();
    ASSERT_EQ(shown.size(), 2u);
    // The replacement took the place of the old toast in front of "files" instead of moving to the
    // end. The toast in "files" has the same key and stays, since group and key count together.
    EXPECT_EQ(shown[0].title, "charged");
    EXPECT_EQ(shown[1].group, "files");
    EXPECT_EQ(toasts.sent().size(), 3u);
    EXPECT_EQ(lines.back(), "toast shown group=battery key=a title=charged");

    toasts.remove("battery", "a");
    toasts.remove("battery", "a");
    ASSERT_EQ(toasts.shown().size(), 1u);
    // Three toasts shown and one removed make four lines.
    EXPECT_EQ(lines.size(), 4u) << "removing what is not shown logs nothing";
    EXPECT_EQ(lines.back(), "toast removed group=battery key=a");
}

// Toasts are raised by phones' events for as long as the program runs: what the stand-in keeps stays bounded.
TEST(Toasts, OnlyTheMostRecentAreKept) {
    Toasts toasts;
    const std::size_t count = Toasts::max_sent + 10;
    // The keys all differ, so no toast replaces another and the limits alone decide what is kept.
    for (std::size_t i = 0; i < count; ++i) toasts.send(toast("notify", std::to_string(i), "t" + std::to_string(i)));
    const auto shown = toasts.shown();
    ASSERT_EQ(shown.size(), Toasts::max_shown);
    // Keys run from 0 to count - 1, so the last max_shown of them begin at count - max_shown.
    EXPECT_EQ(shown.front().key, std::to_string(count - Toasts::max_shown));
    EXPECT_EQ(shown.back().key, std::to_string(count - 1));
    const auto sent = toasts.sent();
    ASSERT_EQ(sent.size(), Toasts::max_sent);
    // Ten more were sent than are kept, so t0 to t9 are gone and t10 is the oldest.
    EXPECT_EQ(sent.front().title, "t10");
    EXPECT_EQ(sent.back().title, "t" + std::to_string(count - 1));
}

// The Windows form of a toast. The three documents are the platform's examples for a plain toast, an incoming
// call and a silent toast with progress and a reply box.
struct XmlCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores
    // and must differ from the others.
    const char* name;
    ToastRequest request;
    std::string xml;
    bool suppressed;
};

std::vector<XmlCase> xml_cases() {
    ToastRequest plain = toast("g", "k", "A");
    plain.body = "B";
    plain.attribution = "C";
    plain.buttons = {{"x", "Y"}};

    ToastRequest call = toast("calls", "k", "A");
    call.body = "B";
    call.attribution = "C";
    call.icon = std::filesystem::path("C:\\p.png");
    // The ids choose the look: "answer" comes out with the Success style and "decline" with
    // Critical.
    call.buttons = {{"answer", "D"}, {"decline", "E"}};
    call.call = true;

    ToastRequest silent = toast("g", "k", "A");
    silent.attribution = "C";
    // The document holds just placeholders for these values; progress_data supplies them under the
    // same names.
    silent.progress = ToastProgress{0.5, "L", "S"};
    silent.reply = ToastReply{"r", "P"};
    silent.buttons = {{"x", "Y"}};
    silent.silent = true;

    ToastRequest escaped = toast("g", "k", "A<B & C");
    // The control character 7 is not allowed in XML and is dropped, while the line feed stays. The
    // blank after \x07 also ends the escape, which would take in any hex digits that followed.
    escaped.body = std::string("line\nnext\x07 \"q\" 'a' >");
    escaped.image = std::filesystem::path("/tmp/a b#.png");

    ToastRequest seven = toast("g", "k", "");
    // Two more buttons than are shown: 1 to 5 remain. With a reply box its Send button takes one
    // of the five places, so only 1 to 4 remain.
    for (char c = '1'; c <= '7'; ++c) seven.buttons.push_back({std::string(1, c), std::string(1, c)});
    ToastRequest seven_reply = seven;
    seven_reply.reply = ToastReply{"r", ""};

    ToastRequest ends = toast("calls", "k", "A");
    // Ids are compared with case: "end" gets the Critical style and "End" gets none. The toast is
    // silent, yet its popup is not suppressed.
    ends.buttons = {{"End", "e"}, {"end", "E"}};
    ends.silent = true;
    ToastRequest silent_call = toast("calls", "k", "A");
    // Being a call outweighs being silent for the popup, which still appears; silence only swaps
    // the looping ring for a silent audio element.
    silent_call.call = true;
    silent_call.silent = true;

    const std::string head = R"(<toast launch="open"><visual><binding template="ToastGeneric">)";
    // With no title or body, the title and attribution elements are still written, but empty, and
    // the body's is left out.
    const std::string empty_texts = R"(<text hint-maxLines="1"></text><text placement="attribution"></text>)";
    std::string seven_actions;
    for (char c = '1'; c <= '5'; ++c) seven_actions += std::string(R"(<action content=")") + c + R"(" arguments="a:)" + c + R"("/>)";
    std::string four_actions;
    for (char c = '1'; c <= '4'; ++c) four_actions += std::string(R"(<action content=")") + c + R"(" arguments="a:)" + c + R"("/>)";
    return {
        {"Plain", plain,
         head + R"(<text hint-maxLines="1">A</text><text>B</text><text placement="attribution">C</text></binding></visual><actions><action content="Y" arguments="a:x"/></actions></toast>)",
         false},
        {"IncomingCall", call,
         R"(<toast launch="open" scenario="incomingCall" useButtonStyle="true"><visual><binding template="ToastGeneric"><text hint-maxLines="1">A</text><text>B</text><text placement="attribution">C</text><image placement="appLogoOverride" hint-crop="circle" src="file:///C:/p.png"/></binding></visual><actions><action content="D" arguments="a:answer" hint-buttonStyle="Success"/><action content="E" arguments="a:decline" hint-buttonStyle="Critical"/></actions><audio src="ms-winsoundevent:Notification.Looping.Call" loop="true"/></toast>)",
         false},
        {"SilentWithProgressAndReply", silent,
         head + R"(<text hint-maxLines="1">A</text><text placement="attribution">C</text><progress value="{progressValue}" status="{progressStatus}" valueStringOverride="{progressLabel}"/></binding></visual><actions><input id="reply" type="text" placeHolderContent="P"/><action content="Send" arguments="a:r" hint-inputId="reply"/><action content="Y" arguments="a:x"/></actions><audio silent="true"/></toast>)",
         true},
        {"TextsEscapedControlsDroppedLineFeedsKept", escaped,
         head + "<text hint-maxLines=\"1\">A&lt;B &amp; C</text><text>line\nnext &quot;q&quot; &apos;a&apos; &gt;</text>" +
             R"(<text placement="attribution"></text><image src="file:///tmp/a b#.png"/></binding></visual></toast>)",
         false},
        {"FiveButtonsAtMost", seven, head + empty_texts + "</binding></visual><actions>" + seven_actions + "</actions></toast>",
         false},
        {"FourButtonsBesideAReply", seven_reply,
         head + empty_texts + R"(</binding></visual><actions><input id="reply" type="text" placeHolderContent=""/><action content="Send" arguments="a:r" hint-inputId="reply"/>)" +
             four_actions + "</actions></toast>",
         false},
        {"AnEndButtonIsCriticalAndPopsUp", ends,
         R"(<toast launch="open" useButtonStyle="true"><visual><binding template="ToastGeneric"><text hint-maxLines="1">A</text><text placement="attribution"></text></binding></visual><actions><action content="e" arguments="a:End"/><action content="E" arguments="a:end" hint-buttonStyle="Critical"/></actions><audio silent="true"/></toast>)",
         false},
        {"ASilentCallPopsUpWithoutItsRing", silent_call,
         R"(<toast launch="open" scenario="incomingCall" useButtonStyle="true"><visual><binding template="ToastGeneric"><text hint-maxLines="1">A</text><text placement="attribution"></text></binding></visual><audio silent="true"/></toast>)",
         false},
    };
}

class ToastXml : public testing::TestWithParam<XmlCase> {};

TEST_P(ToastXml, IsTheDocumentThePlatformShows) {
    const auto& c = GetParam();
    // Compared as one string, so the order of elements and attributes counts too.
    EXPECT_EQ(toast_xml(c.request), c.xml);
    EXPECT_EQ(suppress_popup(c.request), c.suppressed);
}

INSTANTIATE_TEST_SUITE_P(Toasts, ToastXml, testing::ValuesIn(xml_cases()),
                         [](const testing::TestParamInfo<XmlCase>& info) { return std::string(info.param.name); });

TEST(ToastIdentity, TagIsTheKeysFnv1aAndGroupItsFirstSixteenCharacters) {
    // FNV-1a 64 vectors from the algorithm's published test suite.
    EXPECT_EQ(tag_for_key(""), "cbf29ce484222325");
    // The hash has 64 bits and is written as 16 lower-case hex digits. The empty key gave the
    // algorithm's starting value, since no byte was mixed in.
    EXPECT_EQ(tag_for_key("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(tag_for_key("foobar"), "85944171f73967e8");
    const std::string device(52, 'y');
    EXPECT_EQ(windows_group(device), std::string(16, 'y'));
    EXPECT_EQ(windows_group("calls"), "calls");
    // Characters, not bytes: sixteen two-byte letters stay whole.
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "\xc3\xa9";
    // Sixteen letters of two bytes each make 32 bytes. A cut at 16 bytes would keep only eight of
    // them.
    EXPECT_EQ(windows_group(wide), wide.substr(0, 32));
}

TEST(ToastProgressData, ValueClampedToThreeDecimalsOrIndeterminate) {
    // Takes the first pair, which relies on progressValue coming first; the last check in this
    // test fixes that order.
    const auto value = [](std::optional<double> v) { return progress_data(ToastProgress{v, "L", "S"})[0].second; };
    EXPECT_EQ(value(1.5), "1.000");
    EXPECT_EQ(value(-0.2), "0.000");
    EXPECT_EQ(value(0.25), "0.250");
    EXPECT_EQ(value(std::nullopt), "indeterminate");
    // The names must match the placeholders in the toast's XML, or the bar would find no data.
    EXPECT_EQ(progress_data(ToastProgress{0.5, "L", "S"}),
              (std::vector<std::pair<std::string, std::string>>{
                  {"progressValue", "0.500"}, {"progressStatus", "S"}, {"progressLabel", "L"}}));
}

TEST(FileUrl, SlashesForBackslashesAndNothingEncoded) {
    // A drive path has no leading slash, so three are put before it. A share's own two backslashes
    // become the slashes before the server name, so there the address has just two.
    EXPECT_EQ(file_url("C:\\a\\b.png"), "file:///C:/a/b.png");
    EXPECT_EQ(file_url("\\\\server\\share\\x"), "file://server/share/x");
    // The blank, %, # and é go through unchanged; percent-encoding them would give another text
    // than the one expected here.
    EXPECT_EQ(file_url("/home/u/a b%#é.png"), "file:///home/u/a b%#é.png");
    EXPECT_EQ(file_url(""), "file:///");
}

}  // namespace
}  // namespace vellumtide::platform::windows
