// The toasts of files handed over by the file manager's "Send to" entry, as the desktop's notification server
// receives them: the real program on a private X server and session bus, the scripted phone program as the
// phone, and a notification server of the test's on that bus recording every Notify.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include "phone_toasts.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;

/// The cases share one start of the program; each has a phone process of its own, away until it connects.
class SendToastsOnDisplay : public test::ScriptedPhoneWithToasts<SendToastsOnDisplay> {
protected:
    /// A second start handing `files` to the running program for `device`, as the file manager's entry does; its
    /// exit code.
    std::optional<int> hand_over(const std::string& device, const std::vector<fs::path>& files) {
        std::vector<std::string> args{"--data-dir", m_program->data().string(), "--send-to", device};
        for (const auto& f : files) args.push_back(f.string());
        Program second(m_folder, args, {});
        return second.wait();
    }

    /// A file of `size` bytes under the case's outbox.
    fs::path file_of(const std::string& name, std::size_t size) {
        const fs::path path = m_folder / "outbox" / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 16, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + name.size());
        for (std::size_t done = 0; done < size; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
        return path;
    }

    /// The Notify calls with `summary`, in order.
    [[nodiscard]] static std::vector<test::Shown> titled(const std::string& summary) {
        std::vector<test::Shown> out;
        for (const auto& s : s_server->shown())
            if (s.summary == summary) out.push_back(s);
        return out;
    }

    /// What the toasts showed, for a failure's message.
    [[nodiscard]] static std::string toasts() {
        std::string out;
        for (const auto& s : s_server->shown())
            out += "[" + std::to_string(s.id) + "<-" + std::to_string(s.replaces) + "] " + s.summary + " / " + s.body +
                   " / value " + s.hints.value("value", -1).toString().toStdString() + "\n";
        return out;
    }

    /// The name the scripted phone gives itself once connected (the pairing stored another).
    static constexpr std::string_view connected_name = "Scripted Phone";

    [[nodiscard]] static bool has_cancel(const test::Shown& s) {
        for (std::size_t i = 1; i < s.actions.size(); i += 2)
            if (s.actions[i] == "Cancel") return true;
        return false;
    }
};

// Declared first, so that it runs while no case has connected a phone yet: the program has never seen the phone.
TEST_F(SendToastsOnDisplay, ASendToAPhoneAwaySaysItWaitsAndThenThatItWent) {
    const auto report = file_of("report.pdf", 200'000);
    const auto sent = hand_over(m_phone->id(), {report});
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0);
    // Either the queue's notice (the phone's state in the title, the file below) or the send's progress toast
    // with the phone's state as its status, whichever the program knew of first. The name is the one the
    // program knew when the send started: the pairing's, or the phone's own once an earlier run connected it.
    const std::string offline = " is offline. Will send when it's back.";
    std::optional<test::Shown> waiting;
    std::string name;
    ASSERT_TRUE(eventually([&] {
        for (const auto& s : s_server->shown()) {
            if (s.summary.ends_with(offline) && s.summary.size() > offline.size() && s.body == "report.pdf") {
                waiting = s;
                name = s.summary.substr(0, s.summary.size() - offline.size());
            } else if (const auto at = s.body.find(offline + "\n0 bytes of 200 KB");
                       s.summary == "report.pdf" && at != std::string::npos && at > 0) {
                waiting = s;
                name = s.body.substr(0, at);
            }
        }
        return waiting.has_value();
    })) << toasts() << log();
    EXPECT_TRUE(name == test_support::device_of(test_support::Role::Phone).name || name == connected_name) << name;
    EXPECT_TRUE(has_cancel(*waiting)) << toasts();

    ASSERT_NO_FATAL_FAILURE(connect_phone());
    const std::string done = "Sent to " + name;
    ASSERT_TRUE(eventually([&] { return !titled(done).empty(); })) << toasts() << log();
    const auto outcome = titled(done).back();
    EXPECT_EQ(outcome.body, "report.pdf");
    EXPECT_EQ(outcome.id, waiting->id) << "the outcome did not take the waiting toast's place\n" << toasts();
    EXPECT_FALSE(has_cancel(outcome));
}

// Three files go as one send: its toast names them "3 files", says how much of how much went in decimal units
// with the server's progress value, and turns into "Sent to" in the same place.
TEST_F(SendToastsOnDisplay, ThreeFilesShowHowFarTheyAreAndThenThatTheyWent) {
    // The phone stops reading after 1 MiB, so the send's progress toast is certainly shown while it runs.
    ASSERT_TRUE(m_phone->command("hold-files 1048576")) << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(connect_phone());
    const std::vector<fs::path> files{file_of("f1.bin", 1'500'000), file_of("f2.bin", 1'500'000),
                                      file_of("f3.bin", 1'000'000)};
    const auto sent = hand_over(m_phone->id(), files);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0);
    ASSERT_TRUE(m_phone->await("files-held")) << m_phone->transcript() << log();

    const std::string going = "Sending to " + std::string(connected_name) + "…\n";
    std::optional<test::Shown> progress;
    ASSERT_TRUE(eventually([&] {
        for (const auto& s : titled("3 files"))
            if (s.body.starts_with(going) && s.body.ends_with(" of 4.0 MB") && s.hints.contains("value")) progress = s;
        return progress.has_value();
    })) << toasts() << log();
    // The label is the size text of what went: "1.0 MB", "850 KB", "0 bytes"...
    const std::string label = progress->body.substr(going.size());
    EXPECT_TRUE(label.find(" bytes of ") != std::string::npos || label.find(" KB of ") != std::string::npos ||
                label.find(" MB of ") != std::string::npos)
        << label;
    bool is_int = false;
    const int value = progress->hints.value("value").toInt(&is_int);
    EXPECT_TRUE(is_int);
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 100);
    EXPECT_TRUE(has_cancel(*progress));

    ASSERT_TRUE(m_phone->command("release-files")) << m_phone->transcript();
    const std::string done = "Sent to " + std::string(connected_name);
    ASSERT_TRUE(eventually([&] { return !titled(done).empty(); })) << toasts() << log();
    const auto outcome = titled(done).back();
    EXPECT_EQ(outcome.body, "3 files");
    EXPECT_EQ(outcome.id, progress->id) << "the outcome did not take the progress toast's place\n" << toasts();
    // No toast of the send ever named only its first file.
    for (const auto& s : s_server->shown()) EXPECT_EQ(s.summary.find("f1.bin"), std::string::npos) << toasts();
}

// A second failure with the same title takes the first one's place; one with another title stands beside it.
TEST_F(SendToastsOnDisplay, AFailureReplacesTheLastOneWithItsTitleOnly) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(7);
    const std::string stranger = protocol::DeviceId(bytes).to_string();
    const auto file = file_of("notes.txt", 1000);
    for (int i = 0; i < 2; ++i) {
        const auto sent = hand_over(stranger, {file});
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, 0);
        ASSERT_TRUE(eventually([&] { return titled("Couldn't send").size() == static_cast<std::size_t>(i + 1); }))
            << toasts() << log();
    }
    const auto both = titled("Couldn't send");
    EXPECT_EQ(both[0].body, "That device isn't paired with this PC anymore.");
    EXPECT_EQ(both[1].id, both[0].id) << "the second failure stood beside the first\n" << toasts();
    EXPECT_EQ(both[1].replaces, both[0].id) << toasts();
}

}  // namespace
}  // namespace vellumtide::desktop
