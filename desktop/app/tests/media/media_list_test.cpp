// The media list object as QML reads it: its rows and roles, the row it shows for a device, the active artwork,
// and that every refresh is counted.

#include "media/qt/media_list.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <limits>

namespace vellumtide::desktop::qt {
namespace {

protocol::DeviceId device(std::uint8_t b) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(b);
    return protocol::DeviceId(bytes);
}

// No position and no artist are set, and play and previous are missing from the actions: the roles
// case reads these gaps.
media::PhoneEntry entry(protocol::DeviceId phone, std::string id, bool playing,
                        std::optional<std::filesystem::path> art = std::nullopt) {
    media::PhoneEntry e;
    e.device = phone;
    e.session.id = std::move(id);
    e.session.app = "Music";
    e.session.title = "Song";
    e.session.playing = playing;
    e.session.actions = {"pause", "next", "seek"};
    e.session.duration = 200000;
    e.art = std::move(art);
    e.received_at = 1765000000000;
    return e;
}

// Looks the role up by name as QML does, so the cases hold whatever numbers the roles have. An
// unknown name marks the case failed but goes on with an invalid value.
QVariant role(const MediaList& list, int row, const char* name) {
    const auto roles = list.roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        if (it.value() == name) return list.data(list.index(row), it.key());
    ADD_FAILURE() << "no role " << name;
    return {};
}

class MediaListRows : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The application keeps references to argc and argv, so they are static and outlive it. It
        // is made once, and only when the process has none yet, since Qt allows a single one.
        static int argc = 1;
        static char name[] = "media_list_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) static QCoreApplication app(argc, argv);
    }
    MediaList list{nullptr};
    // Declared after the list, so it attaches to a finished list and is gone before it. Fatal mode
    // ends the process on a model change signalled inconsistently.
    QAbstractItemModelTester tester{&list, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(MediaListRows, RolesShowThePlayerAsReported) {
    auto paused = entry(device(1), "a", false);
    paused.session.duration.reset();
    // A default DeviceId stands for this PC and reads as "local" below.
    list.setRows({paused, entry(protocol::DeviceId(), "pc", true)});
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(role(list, 0, "deviceId").toString(), QString::fromStdString(device(1).to_string()));
    EXPECT_EQ(role(list, 1, "deviceId").toString(), QStringLiteral("local"));
    // A time that is not known reads as -1, since 0 is a position a player can have.
    EXPECT_EQ(role(list, 0, "duration").toDouble(), -1.0);
    EXPECT_EQ(role(list, 0, "position").toDouble(), -1.0);
    EXPECT_EQ(role(list, 1, "duration").toDouble(), 200000.0);
    EXPECT_EQ(role(list, 0, "positionAt").toDouble(), 1765000000000.0);
    EXPECT_EQ(role(list, 0, "artist").toString(), QString());
    EXPECT_FALSE(role(list, 0, "canPlay").toBool());
    EXPECT_TRUE(role(list, 0, "canPause").toBool());
    EXPECT_TRUE(role(list, 0, "canSeek").toBool());
    EXPECT_FALSE(role(list, 0, "canPrevious").toBool());
    EXPECT_FALSE(list.data(list.index(0), 272).isValid());
}

// Row 2 plays too but belongs to another device, so it must not win for device 1. With nothing
// playing the device's first row is taken, and a device without rows gives -1.
TEST_F(MediaListRows, FirstForPrefersAPlayingRowOfThatDeviceOnly) {
    const QString one = QString::fromStdString(device(1).to_string());
    list.setRows({entry(device(1), "a", false), entry(device(1), "b", true), entry(protocol::DeviceId(), "pc", true)});
    EXPECT_EQ(list.firstFor(one), 1);
    EXPECT_EQ(list.firstFor(QStringLiteral("local")), 2);
    EXPECT_EQ(list.firstFor(QString::fromStdString(device(2).to_string())), -1);
    list.setRows({entry(device(1), "a", false), entry(device(1), "b", false)});
    EXPECT_EQ(list.firstFor(one), 0);
    EXPECT_EQ(list.firstFor(QStringLiteral("local")), -1);
    // -1 is what firstFor gives for no row and 2 is one past the last; both are answered with
    // false.
    EXPECT_FALSE(list.isPlaying(-1));
    EXPECT_FALSE(list.isPlaying(2));
}

TEST_F(MediaListRows, ActiveArtIsAPlayingPlayersElseAnyAndEveryRefreshCounts) {
    QSignalSpy revisions(&list, &MediaList::revisionChanged);
    list.setRows({entry(device(1), "a", false, "/tmp/art/a.png"), entry(device(1), "b", true, "/tmp/art/b.png")});
    EXPECT_EQ(list.activeArt(), QStringLiteral("file:///tmp/art/b.png"));
    list.setRows({entry(device(1), "a", false, "/tmp/art/a.png"), entry(device(1), "b", true)});
    EXPECT_EQ(list.activeArt(), QStringLiteral("file:///tmp/art/a.png"));
    list.setRows({entry(device(1), "b", true)});
    EXPECT_EQ(list.activeArt(), QString());
    EXPECT_EQ(revisions.count(), 3);
}

}  // namespace
}  // namespace vellumtide::desktop::qt

namespace vellumtide::desktop::media {
namespace {

// 0.5 rounds up to 1 and 0.4 down to 0. NaN fails every ordering comparison, so a plain clamp
// would let it through, and converting it to an unsigned is undefined; it must come out as 0.
TEST(PcVolume, ALevelIsRoundedAndHeldToTheOutputsRange) {
    struct Case {
        double level;
        unsigned set;
    };
    const Case cases[] = {{150, 100}, {100, 100}, {99.6, 100}, {37, 37}, {0.5, 1}, {0.4, 0},
                          {0, 0},     {-3, 0},    {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(pc_volume_level(c.level), c.set) << c.level;
}

}  // namespace
}  // namespace vellumtide::desktop::media
