// The messages record's values: number keys and titles, size texts and cache names, merging pages of a
// conversation, the view the page reads, the read-marks file and which cache files clearing deletes.
#include "messages/conversation_store.hpp"

#include "core_host/core_host.hpp"
#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "temp_dir.hpp"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <unistd.h>

namespace vellumtide::desktop::messages {
namespace {

struct KeyCase {
    std::string number;
    std::string key;
};

// Both sides of a comparison go through number_key, so a number written with or without a country
// prefix can match. "+1 (555) 123-4567" holds the digits 15551234567, and its last nine are
// 551234567. Fewer than nine digits are kept as they are, and a text without digits gives an empty
// key.
TEST(NumberKey, KeepsTheLastNineAsciiDigits) {
    const KeyCase cases[] = {
        {"+1 (555) 123-4567", "551234567"},
        {"0044 7700 900123", "700900123"},
        {"12345", "12345"},
        {"\xd9\xa1\xd9\xa2\xd9\xa3", ""},  // Arabic-Indic digits are not ASCII digits
        {"Mum", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(number_key(c.number), c.key) << c.number;
}

// The title is built from the addresses, and a name only replaces the address at its own position.
// A blank name or a names list that is too short falls back to the address, and names without any
// address give an empty title.
TEST(ThreadTitle, NamesWhereGivenElseAddresses) {
    const struct {
        std::vector<std::string> addresses;
        std::vector<std::string> names;
        std::string title;
    } cases[] = {
        {{"111", "222"}, {" ", "Bo"}, "111, Bo"},
        {{"111", "222"}, {"Al"}, "Al, 222"},
        {{"111"}, {}, "111"},
        {{}, {"Al"}, ""},
    };
    for (const auto& c : cases) {
        SmsThread t;
        t.addresses = c.addresses;
        t.names = c.names;
        EXPECT_EQ(home::thread_title(t), c.title);
    }
}

// The unit is chosen from the byte count before rounding, so 1048575 bytes is still below a
// megabyte and reads "1024 KB", not "1.0 MB". Kilobytes are rounded to the nearest whole number:
// 1535 / 1024 is just under 1.5 and gives 1, while 1536 / 1024 is exactly 1.5 and gives 2.
TEST(SizeText, BytesKilobytesMegabytes) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},         {1024, "1 KB"},        {1535, "1 KB"},
        {1536, "2 KB"},      {1048064, "1024 KB"},     {1048575, "1024 KB"},  {1048576, "1.0 MB"},
        {1572864, "1.5 MB"}, {921600, "900 KB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

// The program runs under the user's locale (Qt sets it at start), where a decimal point can be a comma.
TEST(SizeText, KeepsItsPointUnderALocaleThatWritesAComma) {
    const TempDir folder;
    const auto dir = folder.path() / "size-text-locale";
    std::filesystem::create_directories(dir);
    // The locale is compiled into the test's own folder, so the test needs the localedef tool but
    // no German locale installed on the machine. LOCPATH then tells setlocale to look there.
    const auto made = std::system(("localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() +
                                   " >/dev/null 2>&1").c_str());
    ASSERT_EQ(made, 0) << "localedef could not build de_DE.UTF-8";
    ::setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    // The probe prints 1.5 through the C library under the new locale. Without it the test would
    // also pass if the locale had no effect on number formatting.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string printed = probe;
    const auto text = size_text(1572864);
    // Both texts are taken before this point and compared after it. The locale belongs to the
    // whole process, and a failing ASSERT returns at once, so resetting it first keeps the comma
    // away from later tests.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    ASSERT_EQ(printed, "1,5");  // the locale is really in force
    EXPECT_EQ(text, "1.5 MB");
}

// The tickets from take() are ordered across phones, but admit() compares a ticket only with those
// already admitted for the same phone. Here a1 is older than b1 and still passes after it, while
// a3 is refused because a4 was admitted for A first.
TEST(MarkSaves, AStaleSaveIsDroppedOnlyForItsOwnPhone) {
    const auto a = protocol::DeviceId(protocol::DeviceId::Bytes{1});
    const auto b = protocol::DeviceId(protocol::DeviceId::Bytes{2});
    MarkSaves saves;
    const auto a1 = saves.take();
    const auto b1 = saves.take();
    const auto a2 = saves.take();
    EXPECT_TRUE(saves.admit(b, b1));
    EXPECT_TRUE(saves.admit(a, a1));  // B's newer save says nothing about A's file
    EXPECT_TRUE(saves.admit(a, a2));
    const auto a3 = saves.take();
    const auto a4 = saves.take();
    EXPECT_TRUE(saves.admit(a, a4));
    EXPECT_FALSE(saves.admit(a, a3));  // older than what A's file already holds
}

// The type need not equal a key: "image/x-png" gives png. Several types can share one extension,
// as audio/mp4 and audio/aac both give m4a, so the extension can't be turned back into the type.
TEST(MediaExtension, FirstKeyFoundInTheTypeWins) {
    const std::pair<std::string, std::string> cases[] = {
        {"image/jpeg", "jpg"}, {"image/heic", "jpg"}, {"image/x-png", "png"}, {"audio/mp4", "m4a"},
        {"audio/aac", "m4a"},  {"audio/mpeg", "mp3"}, {"video/3gpp", "3gp"},  {"image/webp", "webp"},
    };
    for (const auto& [mime, extension] : cases) EXPECT_EQ(media_extension(mime), extension) << mime;
}

TEST(PartFileName, SamePartOfTwoPhonesGivesTwoFiles) {
    const auto a = protocol::DeviceId(protocol::DeviceId::Bytes{1});
    const auto b = protocol::DeviceId(protocol::DeviceId::Bytes{2});
    // The name must come out the same for the same phone, part and type, or a copy already in the
    // folder could not be found again by its name. The phone is part of it because two phones can
    // both have a part "p1".
    EXPECT_EQ(part_file_name(a, "p1", "image/png"), part_file_name(a, "p1", "image/png"));
    EXPECT_NE(part_file_name(a, "p1", "image/png"), part_file_name(b, "p1", "image/png"));
    EXPECT_TRUE(part_file_name(a, "p1", "image/png").starts_with("sms-part-"));
    // After the prefix come 16 hex digits and then the extension with its dot, four characters for
    // ".png".
    EXPECT_EQ(part_file_name(a, "p1", "image/png").size(), std::string("sms-part-").size() + 16 + 4);
    // These fixed results pin the hash and its lower-case, zero-free-to-shift 16-digit form. A
    // changed hash would give parts new names and leave the files under the old names unused.
    EXPECT_EQ(hex16(fnv1a("")), "cbf29ce484222325");
    EXPECT_EQ(hex16(fnv1a("a")), "af63dc4c8601ec8c");
}

// Encodes a plain red picture in memory. The result is a complete PNG made by Qt, so it stands for
// a picture that really decodes.
std::vector<std::uint8_t> png_of(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

/// A PNG whose header claims `width` x `height` pixels (its checksum left wrong).
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    auto bytes = png_of(1, 1);
    for (int i = 0; i < 4; ++i) {
        // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its
        // first chunk, so the width sits at byte 16 and the height at byte 20. Both are written
        // highest byte first: 8000 is 0x1F40 and becomes 00 00 1F 40.
        bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return bytes;
}

// The size is judged from what the header claims, not from the length of the data: the last two
// cases are files of a 1 x 1 picture with other numbers written in. 8000 x 8000 claims 64 million
// pixels, which is refused although each side is far shorter than in the case before it.
TEST(SafePicture, OnlyRealPicturesOfASaneSize) {
    const std::string html = "<html><img src=x></html>";
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool safe;
    } cases[] = {
        {"small png", png_of(64, 48), true},
        {"text", std::vector<std::uint8_t>(html.begin(), html.end()), false},
        {"empty", {}, false},
        {"huge claimed size", png_claiming(100'000, 100'000), false},
        {"too many pixels", png_claiming(8000, 8000), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_picture(c.bytes), c.safe) << c.name;
}

// Fields not given here keep their defaults, so a row is an incoming text without a body or parts
// unless the test sets them.
SmsRecord row(std::string id, std::int64_t date, std::optional<std::string> status = std::nullopt) {
    SmsRecord r;
    r.id = std::move(id);
    r.date = date;
    r.status = std::move(status);
    return r;
}

// Joins the ids in the order held, so comparing this text checks which rows are left and also how
// they are sorted.
std::string ids(const ConversationsState& s) {
    std::string text;
    for (const auto& m : s.sms_messages) text += (text.empty() ? "" : " ") + m.id;
    return text;
}

std::vector<SmsRecord> page_of(std::int64_t newest, std::size_t count) {
    std::vector<SmsRecord> page;
    // Dates fall by 1 ms per row, so the page is newest first: page_of(1000, 3) has n0 at 1000, n1
    // at 999 and n2 at 998. The ids restart at n0 on each call, so two pages share ids.
    for (std::size_t i = 0; i < count; ++i) page.push_back(row("n" + std::to_string(i), newest - static_cast<std::int64_t>(i)));
    return page;
}

TEST(SafeAudio, OnlyRecordingsByTheirFirstBytes) {
    using namespace std::string_view_literals;
    // Takes a string_view so that cases with zero bytes can carry the sv suffix, which keeps the
    // full length. A plain literal would be cut at its first zero byte. Some literals are written
    // in two pieces because "\x20f" would read the f of "ftyp" as a further hex digit.
    const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // The cases come in near pairs. A shell script shares "#!" with AMR, so two bytes are not
    // enough. "RIFF" counts only with "WAVE" at byte 8, and "ftyp" of an m4a is found at byte 4,
    // after the box length. The two bytes ff e0 alone do not make a frame.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool safe;
    } cases[] = {
        {"amr", bytes("#!AMR\n<"sv), true},
        {"amr wide band", bytes("#!AMR-WB\n"), true},
        {"mp3 with a tag", bytes("ID3\x04\0"sv), true},
        {"mp3 frame", {0xff, 0xfb, 0x90, 0x64}, true},
        {"aac frame", {0xff, 0xf1, 0x50, 0x80}, true},
        {"ogg", bytes("OggS\0\x02"sv), true},
        {"wav", bytes("RIFF\x24\0\0\0" "WAVEfmt "sv), true},
        {"m4a", bytes("\0\0\0\x20" "ftypM4A "sv), true},
        {"riff but not wave", bytes("RIFF\x24\0\0\0" "AVI LIST"sv), false},
        {"shell script", bytes("#!/bin/sh\nrm -rf ~\n"), false},
        {"desktop entry", bytes("[Desktop Entry]\nExec=x\n"), false},
        {"html", bytes("<html>"), false},
        {"a lone sync byte", {0xff, 0xe0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_audio(c.bytes), c.safe) << c.name;
}

TEST(KeepImage, APictureReplacedByANewerOneTakesItsOldFileAlong) {
    // The process id in the name keeps two runs of the tests at the same time out of each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / ("keep-image-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = [&](const char* name) {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before its path is handed to keep_image.
        std::ofstream(folder / name) << name;
        return folder / name;
    };
    std::unordered_map<std::string, std::filesystem::path> images;
    keep_image(images, "t1", file("a.jpg"));
    keep_image(images, "t2", file("b.jpg"));
    // The old and the new path are equal here. Deleting the old file without comparing them would
    // remove the very picture that is being kept.
    keep_image(images, "t1", folder / "a.jpg");  // the same picture again
    EXPECT_TRUE(std::filesystem::exists(folder / "a.jpg"));
    // The first turn replaces a.jpg with d.jpg, and after that c.jpg and d.jpg take turns, each
    // written anew before it is kept. The last turn has i = 19, which is odd, so c.jpg is the one
    // left and d.jpg has been deleted.
    for (int i = 0; i < 20; ++i) keep_image(images, "t1", file(i % 2 ? "c.jpg" : "d.jpg"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"b.jpg", "c.jpg"}));
    EXPECT_EQ(images.at("t1"), folder / "c.jpg");
    EXPECT_EQ(images.at("t2"), folder / "b.jpg");
    std::filesystem::remove_all(folder);
}

// A refresh replaces the held rows from the page's oldest date onward and keeps those strictly
// older. With a page of b at 30 and c at 20, x at 20 goes and old at 10 stays. An empty page has
// no such date, so the phone's rows all stay.
TEST(MergePage, RefreshKeepsOlderRowsAndFailedEchoes) {
    // Local echoes have ids starting with "local:". They survive a refresh only when their status
    // is exactly "failed", so "Failed" and "failed " are dropped. "local7" lacks the colon and is
    // treated as a phone row. An older page is appended without looking for duplicates, which
    // gives "a a z".
    const struct {
        std::string name;
        std::vector<SmsRecord> held;
        std::vector<SmsRecord> page;
        bool older;
        bool more_before;
        std::string ids;
        bool more;
    } cases[] = {
        {"EmptyRefreshKeepsPhoneRowsDropsPendingEcho",
         {row("local:1:1", 50, "sending"), row("a", 40), row("local:1:2", 30, "failed")}, {}, false, true,
         "a local:1:2", true},
        {"OnlyAnEchoFailedToTheLetterIsKept",
         {row("local:1:3", 50, "Failed"), row("a", 40), row("local:1:4", 30, "failed "), row("local7", 20, "failed")},
         {}, false, true, "a local7", true},
        {"EmptyRefreshOfNothingHeldEndsMore", {row("local:1:1", 50, "sending")}, {}, false, true, "", false},
        {"RowAtTheCutoffIsReplaced", {row("x", 20), row("old", 10)}, {row("b", 30), row("c", 20)}, false, false,
         "b c old", false},
        {"FailedEchoIsPlacedByDate", {row("local:9:1", 25, "failed"), row("old", 10)},
         {row("b", 30), row("c", 20)}, false, false, "b local:9:1 c old", false},
        {"OlderPageIsAppendedEvenWhenHeld", {row("a", 40)}, {row("a", 40), row("z", 1)}, true, true, "a a z",
         false},
    };
    for (const auto& c : cases) {
        ConversationsState s;
        s.sms_messages = c.held;
        // The flag is set beforehand because a refresh can leave it as it was: an empty refresh
        // keeps it true while rows remain and clears it when nothing is left.
        s.more = c.more_before;
        merge_page(s, c.page, c.older);
        EXPECT_EQ(ids(s), c.ids) << c.name;
        EXPECT_EQ(s.more, c.more) << c.name;
    }
}

TEST(MergePage, AFullPageMeansMore) {
    ConversationsState s;
    s.sms_messages = {row("old", 1)};
    // 99 rows is one short of a full page. The older row stays held, so this refresh can't tell
    // whether the phone has more and does not touch the flag.
    merge_page(s, page_of(1000, 99), false);
    EXPECT_FALSE(s.more) << "99 rows with older rows kept leave more as it was";
    merge_page(s, page_of(1000, 100), false);
    EXPECT_TRUE(s.more);
    merge_page(s, page_of(500, 100), true);
    EXPECT_TRUE(s.more);
    // The second refresh has dates 1000 to 901 and replaces the first 99 rows, leaving its 100
    // rows and "old" at date 1. The older page then adds 100 more without removing the repeated
    // ids: 100 + 1 + 100 = 201.
    EXPECT_EQ(s.sms_messages.size(), 201U);
}

TEST(PartsToFetch, OnlyImagesAndAudioWithoutACopy) {
    ConversationsState s;
    auto m = row("m", 1);
    // The type must start with "image/" or "audio/" in lower case, so "Image/png" and a bare
    // "image" are passed over. p7 would qualify, but it already has a path below and needs no
    // second fetch.
    m.parts = {{"p1", "image/png", 1}, {"p2", "audio/amr", 1}, {"p3", "video/3gpp", 1},
               {"p4", "text/plain", 1}, {"p5", "Image/png", 1}, {"p6", "image", 1}, {"p7", "image/gif", 1}};
    s.sms_messages = {m};
    s.part_paths["p7"] = "/x";
    std::vector<std::string> got;
    for (const auto& [id, mime] : parts_to_fetch(s)) got.push_back(id);
    EXPECT_EQ(got, (std::vector<std::string>{"p1", "p2"}));
}


TEST(BuildView, EmptyState) {
    const auto v = build_view(ConversationsState{});
    EXPECT_TRUE(v.threads.isEmpty());
    EXPECT_TRUE(v.messages.isEmpty());
    // The All and SMS filters are there even without conversations, and All has the empty key. The
    // text can be compared as a whole because a QJsonObject keeps its keys sorted.
    EXPECT_EQ(QJsonDocument(v.available_apps).toJson(QJsonDocument::Compact),
              R"([{"key":"","label":"All"},{"key":"sms","label":"SMS"}])");
    EXPECT_EQ(v.current_app_name, "SMS");
    EXPECT_TRUE(v.current_can_reply);
    EXPECT_EQ(status_word(v.status), "idle");
}

TEST(BuildView, ConversationsSortedAndReadMarksApplied) {
    ConversationsState s;
    // The variables a and b hold the ids "b" and "a". Their dates are equal, so the expected order
    // can only come from comparing ids and not from the order they were put in.
    SmsThread a{"b", {"+1", "+2"}, {"Ann", ""}, 3, 100, "hi", std::nullopt};
    SmsThread b{"a", {"+3"}, {}, 2, 100, "yo", std::nullopt};
    SmsThread c{"c", {"+4"}, {}, 5, 200, "<b>bold</b>", std::nullopt};
    s.sms_threads = {a, b, c};
    // A mark covers a conversation whose date is not later than the mark. "a" has date 100 and
    // mark 100, so its count becomes 0; "c" has date 200 and mark 199, so something newer has
    // arrived and its 5 stays.
    s.read_marks = {{"a", 100}, {"c", 199}};
    const auto v = build_view(s);
    ASSERT_EQ(v.threads.size(), 3);
    EXPECT_EQ(v.threads[0].toObject()["id"], "c");
    EXPECT_EQ(v.threads[0].toObject()["unread"], 5) << "a mark 1 ms older keeps the count";
    // The snippet passes through unchanged, tags included, so whatever shows it has to treat it as
    // plain text.
    EXPECT_EQ(v.threads[0].toObject()["snippet"], "<b>bold</b>");
    EXPECT_EQ(v.threads[1].toObject()["id"], "a") << "equal dates: smaller id first";
    EXPECT_EQ(v.threads[1].toObject()["unread"], 0);
    EXPECT_EQ(v.threads[2].toObject()["title"], "Ann, +2");
    EXPECT_EQ(v.threads[2].toObject()["group"], true);
    // Pins every key the page receives for one conversation. A renamed, added or dropped key
    // changes this text, so the page and this line have to change along with it.
    EXPECT_EQ(QJsonDocument(QJsonArray{v.threads[1]}).toJson(QJsonDocument::Compact),
              R"([{"active":true,"addresses":"+3","app":"","appIcon":"","appName":"SMS","canReply":true,)"
              R"("date":100,"group":false,"id":"a","isChat":false,"lastSender":"","photo":"","snippet":"yo",)"
              R"("title":"+3","unread":0}])");
}

TEST(BuildView, MessagesOldestFirstWithSendersAndParts) {
    ConversationsState s;
    s.sms_threads = {SmsThread{"t", {"+44 7700 900123", "+2"}, {"Ann", " "}, 0, 1, "", std::nullopt}};
    s.open = "t";
    auto in = row("m2", 20);
    // Written differently from the conversation's "+44 7700 900123", but both have the number key
    // 700900123, and that is how the sender's name is found.
    in.address = "07700900123";
    // One part of each kind: an image, a recording and something else. Images and recordings get
    // lists of their own, and only the contact card is counted in "attachments".
    in.parts = {{"p1", "image/png", 10}, {"p2", "audio/amr", 1536}, {"p3", "text/vcard", 3}};
    auto blank_named = row("m3", 30);
    blank_named.address = "+2";
    auto out = row("m1", 10, "sent");
    out.outgoing = true;
    // The record holds messages newest first, and the view turns them round to oldest first for
    // the page.
    s.sms_messages = {blank_named, in, out};
    s.part_paths["p1"] = "/tmp/a b.png";
    const auto v = build_view(s);
    ASSERT_EQ(v.messages.size(), 3);
    EXPECT_EQ(v.messages[0].toObject()["id"], "m1");
    EXPECT_TRUE(v.messages[0].toObject()["sender"].isNull());
    EXPECT_EQ(v.messages[0].toObject()["status"], "sent");
    const auto m2 = v.messages[1].toObject();
    EXPECT_EQ(m2["sender"], "Ann");
    EXPECT_EQ(m2["images"].toArray().first().toString(), "file:///tmp/a b.png");
    EXPECT_EQ(m2["audios"].toArray().first().toObject()["size"], "2 KB");
    // No copy of p2 is held, so the recording is still listed with its size but has an empty url
    // until its file is there.
    EXPECT_EQ(m2["audios"].toArray().first().toObject()["url"], "");
    EXPECT_EQ(m2["attachments"], 1);
    EXPECT_EQ(v.messages[2].toObject()["sender"], "+2") << "a blank name shows the address";
    EXPECT_TRUE(v.current_is_group);
}

struct CodeCase {
    std::string body;
    bool outgoing;
    std::optional<std::string> code;
};

// A received text carrying a one-time code offers it; the same text sent from the phone, or a text whose
// number is an amount or a date, offers none. Chat messages mirrored from notifications follow the same rule.
TEST(BuildView, ReceivedOneTimeCodesAreOffered) {
    const CodeCase cases[] = {
        {"Your verification code is 482913.", false, "482913"},
        {"Use 123-456 to sign in", false, "123456"},
        {"Your verification code is 482913.", true, std::nullopt},
        {"Your order total is 4829 USD", false, std::nullopt},
        {"See you at 6", false, std::nullopt},
        {"", false, std::nullopt},
    };
    // Only a JSON null counts as "no code". A missing key reads as undefined, which is not null,
    // and would turn into an empty text and fail the comparison.
    const auto code_of = [](const QJsonValue& v) {
        return v.isNull() ? std::optional<std::string>() : std::optional<std::string>(v.toString().toStdString());
    };
    for (const auto& c : cases) {
        ConversationsState s;
        s.sms_threads = {SmsThread{"t", {"+1"}, {}, 0, 1, "", std::nullopt}};
        s.open = "t";
        auto m = row("m", 1);
        m.body = c.body;
        m.outgoing = c.outgoing;
        s.sms_messages = {m};
        const auto sms = build_view(s);
        ASSERT_EQ(sms.messages.size(), 1);
        ASSERT_TRUE(sms.messages[0].toObject().contains("code"));
        EXPECT_EQ(code_of(sms.messages[0].toObject()["code"]), c.code) << c.body << (c.outgoing ? " (sent)" : "");

        core::store::ChatMessage chat;
        chat.thread_id = "chat:app:bo";
        chat.text = c.body;
        chat.self_sent = c.outgoing;
        // The "chat:" prefix makes the view read chat_messages. The text message from above is
        // still in the record, so the single message expected below also shows that the two lists
        // are not mixed.
        s.open = "chat:app:bo";
        s.chat_messages = {chat};
        const auto mirrored = build_view(s);
        ASSERT_EQ(mirrored.messages.size(), 1);
        EXPECT_EQ(code_of(mirrored.messages[0].toObject()["code"]), c.code) << "chat: " << c.body;
    }
}

struct NewestCodeCase {
    const char* name;
    std::vector<SmsThread> threads;
    std::optional<std::string> code;
};

// Only a text that has just arrived is copied by itself: the first conversation, unread, under a minute old.
TEST(NewestSmsCode, OnlyTheFirstConversationUnreadAndUnderAMinuteOld) {
    // The time is passed in, so the limit can be checked to the millisecond without waiting on a
    // clock.
    constexpr std::int64_t now = 1'800'000'000'000;
    const auto thread = [](std::uint32_t unread, std::int64_t date, std::string snippet) {
        return SmsThread{"t", {"+1"}, {}, unread, date, std::move(snippet), std::nullopt};
    };
    const std::string text = "Your verification code is 482913.";
    // The age is now minus the date and must be below 60,000 ms: 59,999 passes and 60,000 does
    // not. A date ahead of the PC gives a negative age and counts as new. For the smallest
    // possible date that subtraction would not fit in 64 bits, so it must be handled without
    // overflowing.
    const NewestCodeCase cases[] = {
        {"just arrived", {thread(1, now - 2000, text)}, "482913"},
        {"59,999 ms old", {thread(1, now - 59'999, text)}, "482913"},
        {"a minute old", {thread(1, now - 60'000, text)}, std::nullopt},
        {"dated ahead of this PC", {thread(2, now + 90'000, text)}, "482913"},
        {"read on the phone", {thread(0, now, text)}, std::nullopt},
        {"no code in it", {thread(1, now, "See you at 6")}, std::nullopt},
        {"only in the second conversation", {thread(1, now, "See you at 6"), thread(1, now, text)}, std::nullopt},
        {"no conversations", {}, std::nullopt},
        {"the oldest date there is", {thread(1, std::numeric_limits<std::int64_t>::min(), text)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(newest_sms_code(c.threads, now), c.code) << c.name;
}

TEST(BuildView, ChatIdsAndFilters) {
    ConversationsState s;
    core::store::ChatThread chat;
    chat.thread_id = "chat:app:bo";
    chat.app = "app";
    // A blank app name is treated as none, so the filter's label falls back to the app's key,
    // "app".
    chat.app_name = " ";
    chat.updated_ms = 5;
    s.chat_threads = {chat, chat};
    s.sms_threads = {SmsThread{"t", {"+1"}, {}, 0, 9, "", std::nullopt}};
    s.app_filter = "sms";
    // The filter hides chats from the list but not from the filters on offer: All, SMS and app
    // remain, so the user can switch back.
    auto v = build_view(s);
    EXPECT_EQ(v.threads.size(), 1);
    EXPECT_EQ(v.available_apps.size(), 3) << "two threads of one app give one chip";
    EXPECT_EQ(v.available_apps[2].toObject()["label"], "app");
    EXPECT_TRUE(v.has_chat_threads);
    s.app_filter = "other";
    EXPECT_TRUE(build_view(s).threads.isEmpty());
    // The prefix with its colon is enough to make a conversation a chat, even when no such thread
    // is held; the app name is then "Chat". The record's "more" is not passed on for chats.
    // Without the colon, "chat" is an ordinary text conversation id.
    s.open = "chat:";
    s.more = true;
    v = build_view(s);
    EXPECT_TRUE(v.current_is_chat);
    EXPECT_FALSE(v.more);
    EXPECT_EQ(v.current_app_name, "Chat");
    s.open = "chat";
    EXPECT_FALSE(build_view(s).current_is_chat);
}

/// Conversations of the test's own, over a core host of the test's own without a node (nothing is asked of a
/// phone) whose data folder can never exist (nothing is written).
class Record : public testing::Test {
protected:
    void SetUp() override {
        // /dev/null is not a folder, so nothing can be created beneath it. Code under test must
        // therefore cope with a data folder that is missing.
        auto made = bridge::app::linked(core_host::CoreHost::create("/dev/null/vellumtide-messages"));
        ASSERT_TRUE(made.has_value()) << made.error();
        m_host = std::move(*made);
    }
    /// Runs `f` on the conversations' record under its lock.
    template <typename F>
    decltype(auto) with_state(F&& f) {
        return m_conversations->with_state(std::forward<F>(f));
    }
    // The ids are copied into a text while the lock is held, so nothing refers to the record after
    // it is released.
    std::string held() { return with_state([](ConversationsState& s) { return ids(s); }); }
    [[nodiscard]] core_host::CoreHost& host() const { return *m_host; }
    [[nodiscard]] Conversations& conversations() const { return *m_conversations; }

private:
    // Members are destroyed in reverse order, so the fixture lets go of the conversations before
    // the host they were used with.
    std::unique_ptr<core_host::CoreHost> m_host;
    std::shared_ptr<Conversations> m_conversations = std::make_shared<Conversations>();
};

TEST_F(Record, SwitchingBackShowsCachedMessagesUntilSeventeenOthersWereOpened) {
    conversations().open_thread(host(), "A");
    with_state([](ConversationsState& s) { s.sms_messages = {row("a1", 2), row("a2", 1)}; });
    conversations().open_thread(host(), "B");
    EXPECT_EQ(held(), "");
    conversations().open_thread(host(), "A");
    EXPECT_EQ(held(), "a1 a2");
    // Opening other0 puts A's messages aside, and each later opening does the same for the one
    // before it. After the loop A and other0 to other15 have been stored, seventeen in all with A
    // the oldest, so A has been pushed out when it is opened again.
    for (int i = 0; i < 17; ++i) {
        conversations().open_thread(host(), "other" + std::to_string(i));
        with_state([](ConversationsState& s) { s.sms_messages = {row("x", 1)}; });
    }
    conversations().open_thread(host(), "A");
    EXPECT_EQ(held(), "") << "A's entry was the oldest of seventeen";
    conversations().open_thread(host(), "chat:app:bo");
    with_state([](ConversationsState& s) { s.sms_messages = {row("c", 1)}; });
    conversations().open_thread(host(), "B");
    EXPECT_TRUE(with_state([](ConversationsState& s) {
        return std::ranges::none_of(s.message_cache, [](const auto& e) { return e.first == "chat:app:bo"; });
    })) << "a chat conversation's messages are not cached";
}

TEST_F(Record, StartingAChatFindsTheOneToOneConversationOfTheNumber) {
    const auto phone = protocol::DeviceId(protocol::DeviceId::Bytes{7});
    // The group holds the same number and comes first in the list, so a search that took the first
    // conversation with a matching address would open the wrong one.
    const auto group = SmsThread{"g", {"5550100000", "+2"}, {}, 0, 1, "", std::nullopt};
    const auto single = SmsThread{"s", {"5550100000"}, {}, 0, 1, "", std::nullopt};
    with_state([&](ConversationsState& s) {
        s.device = phone;
        s.sms_threads = {group, single};
    });
    // The number has spaces, brackets and a country prefix that the held address lacks, yet both
    // have the number key 550100000.
    conversations().start_chat(host(), phone, " +1 (555) 010-0000 ", "Ann");
    EXPECT_EQ(with_state([](ConversationsState& s) { return s.open; }), std::optional<std::string>("s"));
    // No conversation has this number, so the one opened before is closed and the number is kept
    // as the recipient of a new message.
    conversations().start_chat(host(), phone, "+44 20 7946 0000", "+44 20 7946 0000");
    with_state([](ConversationsState& s) {
        EXPECT_FALSE(s.open.has_value());
        EXPECT_EQ(s.compose_to, std::optional<std::string>("+44 20 7946 0000"));
        EXPECT_FALSE(s.compose_name.has_value()) << "a name equal to the number is no name";
    });
}

TEST_F(Record, ClearingEmptiesTheListsAndKeepsWhatIsFollowedAndOpen) {
    const auto phone = protocol::DeviceId(protocol::DeviceId::Bytes{7});
    // Sets each of these fields to something other than empty, so a field that clearing forgets,
    // or one it should leave alone, shows up below.
    with_state([&](ConversationsState& s) {
        s.device = phone;
        s.open = "t";
        s.compose_to = "+1";
        s.app_filter = "sms";
        s.sending = true;
        s.status = LoadStatus::Ready;
        s.generation = 4;
        s.sms_threads = {SmsThread{"t", {"+1"}, {}, 0, 1, "", std::nullopt}};
        s.sms_messages = {row("m", 1)};
        s.part_paths["p"] = "/x";
        s.thread_images["t"] = "/y";
        s.read_marks["t"] = 1;
        s.message_cache.emplace_back("u", std::vector<SmsRecord>{row("n", 1)});
        s.attachment = StagedAttachment{};
        s.more = true;
        s.loading_older = true;
    });
    conversations().clear_cache(host());
    with_state([&](ConversationsState& s) {
        // Clearing moves the generation on from 4, so work begun before it can be told apart from
        // work begun after it.
        EXPECT_EQ(s.generation, 5U);
        EXPECT_TRUE(s.sms_threads.empty() && s.sms_messages.empty() && s.part_paths.empty() &&
                    s.thread_images.empty() && s.read_marks.empty() && s.message_cache.empty());
        EXPECT_FALSE(s.attachment || s.more || s.loading_older);
        EXPECT_EQ(s.device, phone);
        EXPECT_EQ(s.open, std::optional<std::string>("t"));
        EXPECT_EQ(s.compose_to, std::optional<std::string>("+1"));
        EXPECT_EQ(s.app_filter, "sms");
        EXPECT_TRUE(s.sending);
        EXPECT_EQ(s.status, LoadStatus::Ready);
    });
}

TEST_F(Record, ARetryTakesTheFailedCopysPlaceAndLeavesTheStagedAttachment) {
    with_state([](ConversationsState& s) {
        s.open = "t";
        // The failed copy lies between two phone rows by date. After the retry the new copy is
        // expected at the front, so it is a fresh row with a new id and not the old one with its
        // status changed.
        auto failed = row("local:5:1", 30, "failed");
        failed.body = "hello";
        // The joined addresses of a group have to carry over unchanged, or the retry would go to
        // other people than the first attempt.
        failed.address = "+1, +2";
        failed.outgoing = true;
        s.sms_messages = {row("b", 40), failed, row("a", 20)};
        s.attachment = StagedAttachment{"p.png", "image/png", {1, 2, 3}, "", "3 B", "", std::nullopt};
    });
    EXPECT_FALSE(conversations().retry(host(), "b")) << "only a failed local copy is sent again";
    ASSERT_TRUE(conversations().retry(host(), "local:5:1"));
    with_state([](ConversationsState& s) {
        // An ASSERT inside a lambda returns only from the lambda, which is why the lambda returns
        // nothing. This check has to come before front(), which needs a row to be there.
        ASSERT_EQ(s.sms_messages.size(), 3U) << ids(s);
        const auto& echo = s.sms_messages.front();
        EXPECT_TRUE(echo.id.starts_with("local:") && echo.id != "local:5:1") << ids(s);
        EXPECT_EQ(echo.status, std::optional<std::string>("pending"));
        EXPECT_EQ(echo.body, "hello");
        EXPECT_EQ(echo.address, "+1, +2");
        // The staged picture belongs to the message still being written, so it must not travel
        // with the text that is sent again.
        EXPECT_TRUE(echo.parts.empty());
        EXPECT_EQ(ids(s).find("local:5:1"), std::string::npos);
        ASSERT_TRUE(s.attachment.has_value()) << "the picture waits for the next message";
        EXPECT_EQ(s.attachment->data.size(), 3U);
    });
    EXPECT_FALSE(conversations().retry(host(), "local:5:1")) << "the failed copy is gone";
}

class Folder : public testing::Test {
protected:
    void SetUp() override {
        // A random number gives each test a folder of its own, so files left by one can't change
        // what another counts or lists.
        m_dir = std::filesystem::temp_directory_path() / ("vellumtide-messages-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // The temporary stream closes at the end of the statement, so the text can be read back right
    // away.
    void write(const std::string& name, const std::string& text) { std::ofstream(m_dir / name) << text; }
    std::filesystem::path m_dir;
};

TEST_F(Folder, ReadMarksRoundTripAndBadFilesGiveNone) {
    // The quote in the id checks that keys are escaped when written. The second mark does not fit
    // in 32 bits but is below 2^53, so it survives even where JSON numbers are held as doubles.
    const std::map<std::string, std::int64_t> marks = {{"t\"1", -5}, {"t2", 1700000000000}};
    write("marks.json", read_marks_text(marks));
    EXPECT_EQ(load_read_marks(m_dir / "marks.json"), marks);
    EXPECT_EQ(read_marks_text({}), "{}");
    // A wrong value is not rounded or converted: 1.5 and "1" are refused just like an array or
    // broken text, and the result is an empty map instead of an error.
    const std::pair<std::string, std::string> bad[] = {
        {"array", "[1]"}, {"fraction", R"({"a":1.5})"}, {"text", R"({"a":"1"})"}, {"broken", "{"}};
    for (const auto& [name, text] : bad) {
        write(name, text);
        EXPECT_TRUE(load_read_marks(m_dir / name).empty()) << name;
    }
    EXPECT_TRUE(load_read_marks(m_dir / "missing").empty());
}

TEST_F(Folder, ClearingDeletesOnlyThisModulesFiles) {
    // The first five names carry this module's prefixes and go. "sm.png" and "chat.png" come close
    // to them without matching, so a looser comparison would delete files that belong elsewhere.
    for (const auto* name : {"sms-1.jpg", "sms-part-2.png", "mms-stage-3.png", "chat-avatar-4.jpg",
                             "sms-seen-x.json", "photo-5.jpg", "notif-6.png", "sm.png", "chat.png"}) {
        write(name, "x");
    }
    EXPECT_EQ(delete_cache_files(m_dir), 5U);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) left.push_back(e.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"chat.png", "notif-6.png", "photo-5.jpg", "sm.png"}));
}

TEST_F(Folder, FetchedPartsBeyondTheBoundGoOldestFirstButNeverOneShown) {
    const auto base = std::filesystem::file_time_type::clock::now();
    std::vector<std::filesystem::path> parts;
    for (int i = 0; i < 6; ++i) {
        const auto name = "sms-part-" + std::to_string(i) + ".png";
        write(name, "x");
        // The times are set by hand, one second apart, because files written in quick succession
        // can end up with times too close to be ordered.
        std::filesystem::last_write_time(m_dir / name, base + std::chrono::seconds(i));
        parts.push_back(m_dir / name);
    }
    write("chat-avatar-old.jpg", "x");
    std::filesystem::last_write_time(m_dir / "chat-avatar-old.jpg", base - std::chrono::hours(1));

    // The oldest is on screen, so the three after it go; other files of the folder are not counted.
    EXPECT_EQ(trim_part_files(m_dir, 3, {parts[0]}), 3U);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) left.push_back(e.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"chat-avatar-old.jpg", "sms-part-0.png", "sms-part-4.png",
                                              "sms-part-5.png"}));
    // Three parts are left, which is the bound itself, so a second run deletes nothing. The older
    // avatar makes four files in the folder, and counting it would have cost another part.
    EXPECT_EQ(trim_part_files(m_dir, 3, {parts[0]}), 0U);
}

}  // namespace
}  // namespace vellumtide::desktop::messages
