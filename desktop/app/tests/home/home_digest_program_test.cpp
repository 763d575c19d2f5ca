// The home page's digest of the phone's own data in the real program on a private X server, with the scripted
// phone program as the phone: unread messages and from whom, missed calls and who called, and the newest photo,
// as the phone answers the program's requests for its conversations, call log and photos; and the messages line
// following the phone when it says its messages changed. A screen reader's view of the window (AT-SPI over a
// private session bus) says what shows; pictures at the normal and the minimum window size go to the
// screenshot folder.

#include "vellumtide/core/store/store.hpp"

#include <gtest/gtest.h>

#include "picture.hpp"
#include "phone_toasts.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;

/// The program with the scripted phone stored as its paired phone, which dials it when a case says "connect".
/// The cases share one start of the program; each has a phone process of its own, which says what it can do and
/// cans its answers before it dials.
class HomeDigestOnDisplay : public test::ScriptedPhoneWithToasts<HomeDigestOnDisplay> {
protected:
    /// The files under `folder` whose names start with `prefix`.
    static std::size_t files_named(const fs::path& folder, const std::string& prefix) {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && it->path().filename().string().starts_with(prefix)) ++n;
        return n;
    }

    [[nodiscard]] std::size_t toasts_titled(const test::NotificationServer& server, const std::string& title) {
        const auto shown = server.shown();
        return static_cast<std::size_t>(std::ranges::count(shown, title, &test::Shown::summary));
    }
};

TEST_F(HomeDigestOnDisplay, ShowsUnreadMessagesMissedCallsAndTheNewestPhotoAsThePhoneAnswersAndFollowsItsMessages) {
    test::NotificationServer& server = *s_server;
    ASSERT_TRUE(server.registered());
    // What the earlier cases of the run had shown is theirs.
    server.forget();
    // Five unread in two conversations, the first with unread (newest first) named; two missed calls of three.
    ASSERT_TRUE(m_phone->command(
        R"(answer sms.threads sms.threads {"threads":[)"
        R"({"id":"t9","addresses":["+15550109"],"names":["Read Already"],"unread":0,"date":1765000009000},)"
        R"({"id":"t1","addresses":["+15550101"],"names":["Ann Example"],"unread":3,"date":1765000008000},)"
        R"({"id":"t2","addresses":["+15550102"],"names":[],"unread":2,"date":1765000007000}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(
        R"(answer call.log call.log {"entries":[)"
        R"({"id":"c3","direction":"incoming","number":"+15550103","name":"Cy Answered","date":1765000006000},)"
        R"({"id":"c2","direction":"missed","number":"+15550104","name":"Bo Caller","date":1765000005000},)"
        R"({"id":"c1","direction":"missed","number":"+15550105","date":1765000004000}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(
        R"(answer photos.list photos.items {"items":[{"id":"p41","name":"IMG_2041.jpg","date":1765000003000,"size":2048}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();

    EXPECT_TRUE(find("push button", "5 unread messages · Ann Example")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("push button", "2 missed calls · Bo Caller")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("push button", "Newest photo: IMG_2041\\.jpg · .+")) << m_phone->transcript() << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-digest"));

    // The phone says its messages changed: the program asks again and the line follows, one unread left.
    ASSERT_TRUE(m_phone->command(
        R"(answer sms.threads sms.threads {"threads":[)"
        R"({"id":"t2","addresses":["+15550102"],"names":["Di Newer"],"unread":1,"date":1765000010000}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("sms-changed t2")) << m_phone->transcript();
    EXPECT_TRUE(find("push button", "1 unread message · Di Newer")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("push button", "2 missed calls · Bo Caller")) << "the calls line did not stay";

    // The phone announces photos it has just taken, each with its preview. Announcements that break the rules (a
    // preview over 96 KiB, a name that is no file name, an id with a space) are dropped without a notice; a good
    // one becomes the newest photo of the digest, with its preview kept in the photos cache, and a toast.
    const std::string picture = test::script_bytes(test::png_of(48, 32, QColor(40, 120, 200)));
    const std::string oversized = test::script_bytes(QByteArray(98'305, 'x'));
    for (const auto& bad : {R"({"id":"p90","name":"big.jpg","size":1,"taken":1765000012000,"thumb":")" + oversized + "\"}",
                            R"({"id":"p91","name":"..","size":1,"taken":1765000012000,"thumb":")" + picture + "\"}",
                            R"({"id":"p 92","name":"a.jpg","size":1,"taken":1765000012000,"thumb":")" + picture + "\"}"})
        ASSERT_TRUE(m_phone->command("send photos.new " + bad)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(R"(send photos.new {"id":"p42","name":"IMG_2042.jpg","size":4096,)"
                                 R"("taken":1765000011000,"thumb":")" + picture + "\"}"))
        << m_phone->transcript();
    EXPECT_TRUE(find("push button", "Newest photo: IMG_2042\\.jpg · .+")) << m_phone->transcript() << log();
    EXPECT_TRUE(eventually([&] { return files_named(m_program->data() / "cache" / "photos-thumbs", "thumb-") >= 1; }))
        << "the preview was not kept in the photos cache";
    EXPECT_TRUE(eventually([&] { return server.find("New photo").has_value(); })) << log();
    if (const auto toast = server.find("New photo")) {
        EXPECT_EQ(toast->actions, (std::vector<std::string>{"default", "Open", "a:save", "Save", "a:copy", "Copy"}));
        EXPECT_NE(toast->body.find("From "), std::string::npos) << toast->body;
    }

    // A phone taking screenshot after screenshot leaves at most 16 toast pictures in the image cache.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(m_phone->command(R"(send photos.new {"id":"s)" + std::to_string(i) +
                                     R"(","name":"Screenshot_)" + std::to_string(i) +
                                     R"(.png","size":900,"taken":)" + std::to_string(1765000020000LL + i) +
                                     R"(,"screenshot":true,"thumb":")" +
                                     picture + "\"}"))
            << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return toasts_titled(server, "New screenshot") == 24; })) << log();
    EXPECT_LE(files_named(m_program->data() / "cache" / "images", "photo-"), 16U);
    EXPECT_EQ(toasts_titled(server, "New photo"), 1U) << "a refused announcement was shown";
    EXPECT_TRUE(find("push button", "Newest screenshot: Screenshot_23\\.png · .+")) << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-digest-pushed-photo"));

    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-digest-min"));
}

TEST_F(HomeDigestOnDisplay, CancelOnTheTransfersCardStopsTheTransferOnThePhoneToo) {
    // The phone stops reading after 1 MiB, so the transfer is certainly running when Cancel is clicked.
    ASSERT_TRUE(m_phone->command("hold-files 1048576")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    const fs::path file = m_folder / "outbox" / "film.mkv";
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 16, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
        for (int i = 0; i < 32 * 16; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const auto sent = send_to(file);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0);
    const auto held = m_phone->await("files-held");
    ASSERT_TRUE(held) << m_phone->transcript() << log();
    const std::string id = held->substr(held->rfind(' ') + 1);

    ASSERT_TRUE(find("push button", "Cancel")) << "no Cancel button on the transfers card; " << log();
    // What reached the phone before it stopped reading shows, though nothing follows it.
    EXPECT_TRUE(find("label", "[1-9][0-9.,]* (kB|KB|MB) of .*")) << "the card shows none of the bytes sent; " << log();
    // The connection takes the whole file into its queue at once; the card counts what the phone took, which is
    // never all of it while the phone reads nothing more.
    EXPECT_TRUE(find("label", "[0-9.,]+ (B|KB|MB) of 32 MB.*")) << log();
    EXPECT_TRUE(absent("label", "32 MB of 32 MB.*")) << "the card says the file is sent while the phone holds it";
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-transfer-running"));
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log"));
    const auto cancel = find("push button", "Cancel");
    ASSERT_TRUE(cancel) << "no Cancel button at the minimum size; " << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-transfer-running-min"));
    ASSERT_EQ(m_display->click_at(cancel->centre_x(), cancel->centre_y()), 0);
    EXPECT_TRUE(find("label", "Cancelled")) << "the card did not say the transfer was cancelled; " << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-transfer-cancelled"));

    // The phone reads on and finds the stream stopped: nothing of the file is kept.
    ASSERT_TRUE(m_phone->command("release-files")) << m_phone->transcript();
    EXPECT_TRUE(m_phone->await("files-failed", id)) << m_phone->transcript() << log();
    for (const auto& line : m_phone->lines()) EXPECT_EQ(line.rfind("files-received", 0), std::string::npos) << line;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_folder / "phone" / "received", ec), end; !ec && it != end;
         it.increment(ec))
        EXPECT_FALSE(it->is_regular_file()) << "kept on the phone: " << it->path();
}

TEST_F(HomeDigestOnDisplay, ThePhoneControlsReachThePhone) {
    ASSERT_TRUE(m_phone->command("caps toggles.dnd toggles.ringer toggles.volume toggles.brightness toggles.wifi "
                                 "toggles.bluetooth toggles.flashlight device.battery device.ring files.transfer"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(R"(send phone.toggles {"dnd":false,"ringer":"ring","flashlight":false,"volume":40,)"
                                 R"("brightness":60,"wifi":true,"bluetooth":false})"))
        << m_phone->transcript();

    // Each quick toggle sends the opposite of what it shows; the hotspot what was last asked of it.
    struct Press {
        const char* name;
        const char* sent;
    };
    for (const auto& p : {Press{"Bluetooth", R"("id":"bluetooth","value":true)"},
                          Press{"Do Not Disturb", R"("id":"dnd","value":true)"},
                          Press{"Instant Hotspot", R"("id":"hotspot","value":true)"}}) {
        ASSERT_TRUE(press("check box", p.name)) << p.name << "; " << log();
        EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", p.sent); }))
            << p.name << "\n" << m_phone->transcript();
    }
    // Find phone rings it, and the same tile then stops it.
    ASSERT_TRUE(press("push button", "Find phone")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("device.ring", R"("on":true)"); })) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "Stop ringing")) << "the tile does not offer to stop; " << log();
    EXPECT_TRUE(eventually([&] { return phone_got("device.ring", R"("on":false)"); })) << m_phone->transcript();
    // Wi‑Fi shows on: turning it off is asked first, and only "Turn off" sends it.
    ASSERT_TRUE(press("check box", "Wi‑Fi"));
    ASSERT_TRUE(find("push button", "Turn off")) << log();
    EXPECT_FALSE(phone_got("phone.toggle.set", R"("id":"wifi")"));
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-phone-controls-wifi-confirm"));
    ASSERT_TRUE(press("push button", "Turn off"));
    EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", R"("id":"wifi","value":false)"); }))
        << m_phone->transcript();

    // "Sound & display": the ringer mode and the volume level (the slider's press action adds 20).
    ASSERT_TRUE(press("push button", "Sound & display"));
    ASSERT_TRUE(press("page tab", "Vibrate")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", R"("id":"ringer","value":"vibrate")"); }))
        << m_phone->transcript();
    ASSERT_TRUE(press("slider", "Volume")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", R"("id":"volume","value":60)"); }))
        << m_phone->transcript();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-phone-controls"));
    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    // One column at this size: the page is scrolled down to the card.
    const auto box = window_box();
    ASSERT_EQ(m_display->click_at(box.x + 480, box.y + 400, 5), 0);
    ASSERT_EQ(m_display->xdotool({"click", "--repeat", "12", "5"}), 0);  // a move to where it is would never end
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-phone-controls-min"));
}

}  // namespace
}  // namespace vellumtide::desktop
