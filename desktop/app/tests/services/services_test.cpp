// The controller's services against the real controller object and the process's real core host (its node
// running on loopback, its data folder a fresh temporary folder): guide documents, highlight, appearance,
// work area and logs folder, updates, the doctor's runner, and stored data with its clean-up.

#include "appearance/appearance_controller.hpp"
#include "bridge/app.hpp"
#include "clipboard/clipboard_controller.hpp"
#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/deck/deck_requests.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "bridge/phone_colors.hpp"
#include "bridge/utilities.hpp"
#include "doctor/doctor.hpp"
#include "doctor/doctor_controller.hpp"
#include "guide/guide_controller.hpp"
#include "guide/guide_docs.hpp"
#include "base/logging.hpp"
#include "calls/call_tables.hpp"
#include "messages/conversation_store.hpp"
#include "shell/app_controller.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/video_frames.hpp"
#include "qt_app.hpp"
#include "retention/data_retention.hpp"
#include "retention/retention_controller.hpp"
#include "shell/shell_controller.hpp"
#include "base/autostart.hpp"
#include "temp_dir.hpp"
#include "updater/release_server.hpp"
#include "updater/update_controller.hpp"
#include "updater/updater.hpp"
#include "vellumtide/core/palette/image_seed.hpp"
#include "vellumtide/core/palette/scheme.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"
#include "vellumtide/test_support/plain_protector.hpp"
#include "vellumtide/windows/appearance.hpp"
#include "vellumtide/windows/package_registration.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QJsonArray>
#include <QPixmap>
#include <QPixmapCache>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <QSignalSpy>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>

#include <boost/asio/post.hpp>
#include <set>
#include <sstream>


namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using appearance::AppearanceController;
using doctor::DoctorController;
using shell::AppController;
using updater::UpdateController;

// ---- the process's core host, started once ------------------------------------------------------------

TempDir& process_dir() {
    // Made on the first call and kept until the process exits, so the configuration and data
    // folders below it outlast each test. Being local to the function, it is ready whichever
    // caller comes first.
    static TempDir dir;
    return dir;
}

// One host serves all tests that call `host()`, so its shared state, its data folder and its store
// carry over from one test to the next. A test that changes them has to put them back, or lay out
// what it needs itself, as `StoredData` does in its SetUp.
class CoreHostEnvironment : public testing::Environment {
public:
    // The order matters: the configuration folder is set before anything that could read it, and
    // the host starts after the application object is there. googletest calls this once, before
    // the first test.
    void SetUp() override {
        // The registry stand-in follows the configuration folder: a private one for this process.
        ::setenv("XDG_CONFIG_HOME", (process_dir().path() / "config").c_str(), 1);
        application();
        core::node::StartConfig config;
        config.data_dir = process_dir().path() / "data";
        config.local.device.name = "Test PC";
        config.protector = std::make_shared<test_support::PlainProtector>();
        // The node listens on IPv4 loopback and gets no IPv6 address, so the tests do not depend
        // on the machine's network.
        config.ipv4_address = boost::asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        auto host = bridge::app::linked(
            core_host::CoreHost::start(std::move(config), std::make_shared<core::session::ActionParts>()));
        // If the host does not start, this returns with `m_host` still null. googletest then runs
        // no tests but still calls TearDown, which is why that one looks at the pointer first.
        ASSERT_TRUE(host) << host.error();
        // Lives to the end of the process, as the program's own host does.
        m_host = host->release();
        // Waits here until the node is up, so that tests can take it with `try_node()` at once and
        // treat its absence as a failure.
        m_host->runtime().block_on(m_host->node());
    }
    // Shuts the host down without deleting it: SetUp released it from its owner, and nothing takes
    // it back.
    void TearDown() override {
        if (m_host != nullptr) m_host->shutdown();
    }

    /// The host the tests of this process share.
    [[nodiscard]] core_host::CoreHost& host() const { return *m_host; }

private:
    core_host::CoreHost* m_host = nullptr;
};
// Registered while globals are initialised, before main starts the tests. googletest owns the
// object and deletes it, so this pointer is for access alone.
CoreHostEnvironment* const core_host_environment =
    static_cast<CoreHostEnvironment*>(testing::AddGlobalTestEnvironment(new CoreHostEnvironment));

// For use inside tests and fixtures: until SetUp has run, the pointer behind it is null. A
// global's initialiser or a table of test parameters must not call it.
core_host::CoreHost& host() { return core_host_environment->host(); }
fs::path data_dir() { return host().data_dir(); }

// Opened anew on each call, from the configuration folder that SetUp put in the environment. The
// folder is dereferenced unchecked, so a call before that setting would use another folder or none
// at all.
platform::windows::Registry user_registry() {
    return platform::windows::Registry(*platform::windows::default_registry_folder());
}

// Makes the missing parent folders and replaces a file already there. The content is just `bytes`
// times the letter x, so the file's size is known exactly and the storage tests can add the sizes
// up.
void write_file(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Text that is not JSON, or not an array, gives an empty array here; the size checks in the tests
// are what catches that.
QJsonArray parse_array(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).array(); }
/// A list the controller hands to QML, as JSON text, to look for a name in.
QString as_text(const QVariantList& list) { return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(list)).toJson()); }

// ---- guide documents and highlight ----------------------------------------------------------------------

TEST(GuideDocs, TheTableHoldsTwentySevenFeaturesInThreeSectionsAndSixChapters) {
    const auto docs = guide::documents();
    ASSERT_EQ(docs.size(), 33u);
    std::set<std::string_view> keys;
    int features = 0;
    for (const auto& doc : docs) {
        // `insert` reports false for a key already in the set, so a duplicate key fails here under
        // its own name.
        EXPECT_TRUE(keys.insert(doc.key).second) << doc.key;
        // A name is put through the same normalising when it is looked up, so a key that is not
        // already in that form could not be matched.
        EXPECT_EQ(guide::normalize_name(doc.key), doc.key) << "keys are lower-case ASCII";
        // A document counts as a feature by its opening line. The rest are chapters: 33 documents
        // less 27 features leaves the six of the test's name.
        if (!doc.body.starts_with("What it does\n")) continue;
        ++features;
        const auto where = doc.body.find("\n\nWhere to find it\n- ");
        const auto needs = doc.body.find("\n\nWhat it needs\n- ");
        EXPECT_NE(where, std::string_view::npos) << doc.key;
        EXPECT_GT(needs, where) << doc.key;
        EXPECT_FALSE(doc.body.ends_with("\n")) << doc.key;
    }
    EXPECT_EQ(features, 27);
    // One document is compared in full, which also pins the blank lines and list marks that the
    // loop above merely searches for.
    EXPECT_EQ(guide::find("wol").body,
              "What it does\nLets your paired phone wake this PC from sleep or soft power-off over your local network "
              "using a Wake-on-LAN packet.\n\nWhere to find it\n- Settings › Connection & About › Wake from your "
              "phone.\n- On your phone: Home › Wake, shown while the PC is offline.\n\nWhat it needs\n- A network "
              "adapter with Wake-on-LAN enabled in Windows Device Manager and BIOS/UEFI (wired Ethernet is most "
              "reliable).");
}

TEST(GuideDocs, NamesAreTrimmedStrippedOfMdAndLowerCased) {
    struct Case {
        std::string_view name;
        std::string_view title;
    };
    // The rows fix the order of the steps. "  Doctor.md " is trimmed, loses ".md" and becomes
    // "doctor". "doctor.md.md" loses the ending twice. "DOCTOR.MD" keeps its ending, because that
    // is compared before the letters are lowered, so it ends as "doctor.md", which no document
    // has. Unknown and empty names fall back to the default document rather than fail.
    const Case cases[] = {
        {"  Doctor.md ", "Connection Doctor"},
        {"doctor.md.md", "Connection Doctor"},
        {"DOCTOR.MD", "Features guide"},  // ".MD" is not ".md"
        {"faq", "Features guide"},
        {"features", "Features guide"},
        {"", "Features guide"},
        {"WOL", "Wake PC"},
        {"pc-mirror", "Share PC screen"},
        {"Overview", "Vellumtide overview"},
    };
    for (const Case& c : cases) EXPECT_EQ(guide::find(c.name).title, c.title) << c.name;
}

TEST(GuideDocs, TheControllerOpensAndClosesTheReaderSignallingOnlyChanges) {
    guide::GuideController controller{nullptr};
    // The three spies are attached before the first call, so the counts below are totals since the
    // controller was made, not per step.
    QSignalSpy title(&controller, &guide::GuideController::guideDocTitleChanged);
    QSignalSpy body(&controller, &guide::GuideController::guideDocBodyChanged);
    QSignalSpy open(&controller, &guide::GuideController::guideDocOpenChanged);

    controller.closeGuideDoc();
    EXPECT_EQ(open.count(), 0) << "closing a closed reader";

    controller.openGuideDoc(QStringLiteral(" Doctor.md "));
    EXPECT_EQ(controller.guideDocTitle(), QStringLiteral("Connection Doctor"));
    EXPECT_TRUE(controller.guideDocBody().startsWith(QStringLiteral("What it does\n")));
    EXPECT_TRUE(controller.guideDocOpen());
    // Three counts are compared as one value, so a failure prints them together and shows which
    // property signalled too often or not at all.
    EXPECT_EQ(std::tuple(title.count(), body.count(), open.count()), std::tuple(1, 1, 1));

    controller.openGuideDoc(QStringLiteral("doctor"));
    EXPECT_EQ(std::tuple(title.count(), body.count(), open.count()), std::tuple(1, 1, 1)) << "the same document";

    controller.closeGuideDoc();
    EXPECT_FALSE(controller.guideDocOpen());
    EXPECT_EQ(controller.guideDocTitle(), QStringLiteral("Connection Doctor")) << "title and body stay";
    controller.openGuideDoc(QStringLiteral("doctor"));
    // Open went true, false and true again, three changes. The document is the one kept through
    // the closing, so title and body still stand at one signal each.
    EXPECT_EQ(std::tuple(title.count(), body.count(), open.count()), std::tuple(1, 1, 3));

    // Asked for while the reader is open: an unknown name replaces the shown document with the
    // default one and does not leave the old text standing.
    controller.openGuideDoc(QStringLiteral("no-such-doc"));
    EXPECT_EQ(controller.guideDocTitle(), QStringLiteral("Features guide"));
    EXPECT_EQ(controller.guideDocBody().toStdString(), guide::default_document().body);
}

TEST(Highlight, ReservedTargetsAreIgnoredAndOthersStoredOnce) {
    guide::GuideController controller{nullptr};
    QSignalSpy changed(&controller, &guide::GuideController::highlightTargetChanged);
    struct Step {
        QString target;
        QString expected;
        int signals_so_far;
    };
    // The count is a running total. The target with two leading underscores changes neither the
    // stored value nor the count, while one with a single underscore is an ordinary target. An
    // empty target is stored like any other, so going from "_single" to empty is the third change.
    const Step steps[] = {
        {QStringLiteral("settings:devices"), QStringLiteral("settings:devices"), 1},
        {QStringLiteral("settings:devices"), QStringLiteral("settings:devices"), 1},
        {QStringLiteral("__size__:900x600"), QStringLiteral("settings:devices"), 1},
        {QStringLiteral("_single"), QStringLiteral("_single"), 2},
        {QString(), QString(), 3},
    };
    for (const Step& s : steps) {
        controller.triggerHighlight(s.target);
        EXPECT_EQ(controller.highlightTarget(), s.expected) << s.target.toStdString();
        EXPECT_EQ(changed.count(), s.signals_so_far) << s.target.toStdString();
    }
    controller.clearHighlight();
    EXPECT_EQ(changed.count(), 3) << "clearing an empty target";
    controller.triggerHighlight(QStringLiteral("home:notifications"));
    controller.clearHighlight();
    EXPECT_TRUE(controller.highlightTarget().isEmpty());
    // Three changes from the table, one for the new target and one for clearing it.
    EXPECT_EQ(changed.count(), 5);
}

// ---- system appearance --------------------------------------------------------------------------------

class Appearance : public testing::Test {
protected:
    // Removes the whole registry folder, so the next test starts with no values and sees the
    // defaults. The overload with an error code does not throw when the removal fails.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(user_registry().folder(), ec);
    }
    static void set(std::string_view key, std::string_view name, std::uint32_t value) {
        // ASSERT_TRUE returns from this helper and not from the test: a failed write is reported,
        // and the test still goes on to its own checks.
        ASSERT_TRUE(user_registry().set_dword(platform::windows::Hive::CurrentUser, key, name, value));
    }
    // The text form of the helper above. A plain 0 as the value still picks the number form, since
    // an integer conversion ranks before building a std::string.
    static void set(std::string_view key, std::string_view name, const std::string& value) {
        const std::array values{platform::windows::RegistryValue{std::string(name), value}};
        ASSERT_TRUE(user_registry().set_values(platform::windows::Hive::CurrentUser, key, values));
    }
};

TEST_F(Appearance, TheRefreshFollowsTheSystemsSettings) {
    // Made while the registry folder holds no values, so the first two checks see what the
    // controller takes for granted: light, and toasts allowed.
    AppearanceController controller(DesktopContext::of(host()));
    EXPECT_FALSE(controller.systemDark()) << "no value: light";
    EXPECT_TRUE(controller.toastsEnabled());
    set(platform::windows::personalize_key, platform::windows::apps_use_light_theme, 0);
    set(platform::windows::desktop_key, platform::windows::client_area_animation, 0);
    set(platform::windows::power_key, platform::windows::battery_saver, 1);
    QSignalSpy dark(&controller, &AppearanceController::systemDarkChanged);
    // Two of the three values are turned round on the way: 0 for the light theme reads as dark,
    // and 0 for client area animation reads as reduced motion. Battery saver is taken as it
    // stands.
    controller.refreshSystemAppearance();
    EXPECT_TRUE(controller.systemDark());
    EXPECT_TRUE(controller.reduceMotion());
    EXPECT_TRUE(controller.powerSaver());
    EXPECT_EQ(dark.count(), 1);
    // The same values are read a second time. The signal must follow a change of the value, not
    // the reading of it, or each refresh would wake the bindings in QML.
    controller.refreshSystemAppearance();
    EXPECT_EQ(dark.count(), 1) << "nothing changed";
}

TEST_F(Appearance, ToastsFollowTheProgramsNotificationSetting) {
    AppearanceController controller(DesktopContext::of(host()));
    set(std::string(platform::windows::notification_settings_key) + "\\Vellumtide.Desktop", "Enabled", 0);
    // With no value stored toasts count as allowed, as the test before this one shows, so the 0
    // written above is a real change and must give exactly one signal.
    QSignalSpy changed(&controller, &AppearanceController::toastsEnabledChanged);
    controller.refreshToastsEnabled();
    EXPECT_FALSE(controller.toastsEnabled());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(Appearance, TheWallpapersColoursArriveFromTheirOwnThread) {
    TempDir dir;
    QImage picture(64, 48, QImage::Format_RGB32);
    // The picture has a single colour and PNG keeps it exactly, so the pixels the controller reads
    // can be written down again below without decoding the file.
    picture.fill(QColor(0x1E, 0x88, 0xE5));
    const fs::path file = dir.path() / "wall.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
    AppearanceController controller(DesktopContext::of(host()));
    EXPECT_TRUE(controller.wallpaperColors().isEmpty()) << "no wallpaper set";
    set(platform::windows::desktop_key, platform::windows::wallpaper_value, file.string());
    controller.refreshSystemAppearance();
    // The colours are worked out on another thread and reach the controller through the event
    // loop, so the test has to let events run until they are there; a check right after the
    // refresh would come too early.
    ASSERT_TRUE(process_until([&] { return !controller.wallpaperColors().isEmpty(); }));
    // The expected scheme is built by hand from 64 × 48 pixels of 0x1E88E5, the fill colour above,
    // and taken through the same steps of seed, scheme and JSON. Comparing the maps leaves the
    // order of the keys out of it.
    std::vector<core::palette::Colour> pixels(64 * 48, 0x1E88E5);
    const auto seed = core::palette::image_seed(pixels, 64, 48);
    ASSERT_TRUE(seed);
    const QString scheme = QString::fromStdString(core::palette::scheme_json(core::palette::scheme_from_seed(*seed)).dump());
    EXPECT_EQ(controller.wallpaperColors(), QJsonDocument::fromJson(scheme.toUtf8()).object().toVariantMap());

    QSignalSpy changed(&controller, &AppearanceController::wallpaperColorsChanged);
    // The first argument tells the readers apart. 0 lies behind the reader that has just
    // delivered, so a slow read of an earlier wallpaper cannot overwrite the colours of a later
    // one.
    controller.publishWallpaperColors(0, QStringLiteral("{}"));
    EXPECT_EQ(changed.count(), 0) << "an older reader's colours are dropped";
}

// ---- phone colours ------------------------------------------------------------------------------------

state::DeviceEntry phone(std::uint8_t seed, std::string name, bool connected, std::int64_t paired_at,
                         std::optional<std::uint32_t> accent) {
    state::DeviceEntry d;
    // All 32 bytes of the device id are `seed`, so two phones have different ids exactly when
    // their seeds differ. Without `connected` the link keeps its default.
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(seed);
    d.device = protocol::DeviceId(bytes);
    d.info.name = std::move(name);
    d.info.accent = accent;
    d.paired_at = paired_at;
    if (connected) d.link = core::node::LinkConnected{};
    return d;
}

TEST(PhoneColors, NoPhoneGivesOnePlaceholder) {
    const auto array = parse_array(QString::fromStdString(bridge::app::phone_colors_json({})));
    ASSERT_EQ(array.size(), 1);
    // QJsonObject keeps its keys sorted, so the compact text can be compared as a whole whatever
    // order the keys were written in.
    EXPECT_EQ(QJsonDocument(array[0].toObject()).toJson(QJsonDocument::Compact),
              R"({"hasAccent":false,"id":"","key":"phone","label":"My phone's colors","name":"","scheme":null})");
}

TEST(PhoneColors, PhonesOfOneNameShareAnElementWithTheConnectedOnesAccent) {
    // The names differ in capitals and in the spaces around them and still count as one. The
    // second phone was paired earlier, 100 against 200, but is connected, and that outranks the
    // later pairing: the element takes its id and its accent.
    const std::vector devices{phone(1, "Aster", false, 200, std::nullopt), phone(2, " aster ", true, 100, 0x3366CC)};
    const auto array = parse_array(QString::fromStdString(bridge::app::phone_colors_json(devices)));
    ASSERT_EQ(array.size(), 1);
    const auto e = array[0].toObject();
    EXPECT_EQ(e["id"].toString().toStdString(), devices[1].device.to_string()) << "the connected one comes first";
    EXPECT_EQ(e["key"].toString(), QStringLiteral("phone"));
    EXPECT_TRUE(e["hasAccent"].toBool());
    EXPECT_TRUE(e["scheme"].isObject());
}

TEST(PhoneColors, DifferentNamesGiveKeyedElementsAndAGreyAccentAGreyScheme) {
    // Neither phone is connected, so the pairing time decides: Lumen at 200 comes before Aster at
    // 100 although it stands second in the list. With two different names the bare key "phone"
    // would be ambiguous, so the id is added to the key and the name to the label.
    const std::vector devices{phone(1, "Aster", false, 100, 0x808080), phone(2, "Lumen", false, 200, std::nullopt)};
    const auto array = parse_array(QString::fromStdString(bridge::app::phone_colors_json(devices)));
    ASSERT_EQ(array.size(), 2);
    const auto first = array[0].toObject();
    const auto second = array[1].toObject();
    EXPECT_EQ(first["name"].toString(), QStringLiteral("Lumen")) << "the most recently paired first";
    EXPECT_EQ(first["key"].toString().toStdString(), "phone:" + devices[1].device.to_string());
    EXPECT_EQ(first["label"].toString(), QStringLiteral("My phone's colors (Lumen)"));
    // A phone that reports no accent still gets its element, but with a null scheme: there is no
    // colour to build one from, and none is borrowed from the other phone.
    EXPECT_FALSE(first["hasAccent"].toBool());
    EXPECT_TRUE(first["scheme"].isNull());
    EXPECT_EQ(second["label"].toString(), QStringLiteral("My phone's colors (Aster)"));
    // Red, green and blue are equal in 0x808080, so this value reads the same in either byte
    // order; the order itself is the next test's matter.
    const auto grey = QString::fromStdString(
        core::palette::scheme_json(core::palette::scheme_from_seed(0x808080)).dump());
    EXPECT_EQ(QJsonDocument(second["scheme"].toObject()).toJson(QJsonDocument::Compact), grey.toUtf8());
    EXPECT_TRUE(core::palette::scheme_from_seed(0x808080).achromatic);
}

TEST(PhoneColors, TheStoredAccentIsRedInTheLowestByte) {
    // Stored 0x0000FF is pure red.
    const std::vector devices{phone(1, "Aster", true, 1, 0x0000FF)};
    const auto array = parse_array(QString::fromStdString(bridge::app::phone_colors_json(devices)));
    // The seed has red in its highest byte: the wallpaper test passes 0x1E88E5 for a picture
    // filled with red 0x1E. The stored 0x0000FF must therefore have its outer bytes swapped and
    // arrive as 0xFF0000.
    const auto red = QString::fromStdString(core::palette::scheme_json(core::palette::scheme_from_seed(0xFF0000)).dump());
    EXPECT_EQ(QJsonDocument(array[0].toObject()["scheme"].toObject()).toJson(QJsonDocument::Compact), red.toUtf8());
}

TEST(PhoneColors, TheControllerFollowsThePairedDevices) {
    AppearanceController controller(DesktopContext::of(host()));
    {
        // The device list belongs to the shared host and is read by other threads, so it is
        // changed under the state lock. The block ends before `notify`, which leaves the lock free
        // for whoever reads the state in answer.
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.devices = {phone(7, "Fairphone", true, 5, 0x00FF00)};
    }
    host().notify(state::mask_devices);
    ASSERT_TRUE(process_until([&] { return as_text(controller.phoneColors()).contains(QStringLiteral("Fairphone")); }));
    EXPECT_EQ(controller.phoneColors()[0].toMap()["key"].toString(), QStringLiteral("phone"));
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        // Also puts the shared host back to having no phones, so that later tests do not find this
        // one.
        shared.state.devices.clear();
    }
    // This notice carries another bit than the one above, so the test covers both: a change of the
    // devices and a change of their status each make the controller read the colours again.
    host().notify(state::mask_device_status);
    ASSERT_TRUE(process_until([&] { return !as_text(controller.phoneColors()).contains(QStringLiteral("Fairphone")); }));
    // With the last phone gone the list does not become empty but goes back to the single element
    // without a scheme.
    ASSERT_FALSE(controller.phoneColors().isEmpty());
    EXPECT_TRUE(controller.phoneColors()[0].toMap()["scheme"].isNull());
}

// ---- work area and logs folder ------------------------------------------------------------------------

TEST(Shell, WorkAreaAndLogsUrl) {
    shell::ShellController controller(DesktopContext::of(host()));
    const QVariantMap area = controller.workArea();
    // QVariantMap gives its keys sorted, hence height before width and x. A key added to the work
    // area fails here as well as one missing.
    ASSERT_EQ(area.keys(), (QStringList{"height", "width", "x", "y"}));
    EXPECT_GT(area["width"].toInt(), 0);
    EXPECT_GT(area["height"].toInt(), 0);
    EXPECT_EQ(controller.logsUrl().toStdString(), "file://" + (data_dir() / "logs").string());
}

TEST(Shell, TrimmingTheWorkingSetDropsWhatTheWindowsRebuild) {
    // The pictures are those of the program's engine's frame store.
    QQmlEngine engine;
    const auto frames = std::make_shared<qt::videoframes::FrameStore>();
    // The store is attached to the engine before the engine is remembered. The trim gets no engine
    // passed to it and has to reach the pictures through the remembered one.
    qt::give_part(engine, qt::videoframes::qml_part, frames);
    qt::appsupport::remember_engine(&engine);
    // Four bytes for each pixel of a 4 × 4 picture, 64 in all; the size of the buffer has to fit
    // the width and height given with it.
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x80);
    frames->push_frame("webcam", 4, 4, pixels);
    // Frame and pixmap are both seen to be there before the trim, so that their absence afterwards
    // is the trim's doing.
    ASSERT_FALSE(frames->picture(QStringLiteral("webcam")).image.isNull());
    QPixmapCache::insert(QStringLiteral("kept-pixmap"), QPixmap(8, 8));
    QPixmap found;
    ASSERT_TRUE(QPixmapCache::find(QStringLiteral("kept-pixmap"), &found));

    AppController controller(DesktopContext::of(host()));
    controller.trimWorkingSet();
    EXPECT_TRUE(frames->picture(QStringLiteral("webcam")).image.isNull()) << "no view shows it";
    EXPECT_FALSE(QPixmapCache::find(QStringLiteral("kept-pixmap"), &found));
}

// The messages and calls records let their lists go, keep the phone they follow, and are left alone while a send
// or a call being placed uses them; a second trim finds nothing to drop and wakes no page.
TEST(Shell, TrimmingTheWorkingSetEmptiesTheMessagesAndCallsRecordsUnlessInUse) {
    const auto phone = protocol::DeviceId(protocol::DeviceId::Bytes{});
    const auto conversations = std::make_shared<messages::Conversations>();
    const auto calls_record = std::make_shared<calls::CallsRecord>(data_dir());
    struct Case {
        const char* name;
        bool sending;
        bool dialing;
        const char* messages;
        const char* calls;
    };
    // The two records decide separately: a text being sent holds back the messages alone, and a
    // call being placed holds back the calls alone. The other record is still emptied in each of
    // those rows.
    for (const Case& c : std::vector<Case>{{"idle", false, false, "dropped", "dropped"},
                                          {"a text on its way", true, false, "busy", "dropped"},
                                          {"a call being placed", false, true, "dropped", "busy"}}) {
        std::uint64_t messages_generation = 0;
        conversations->with_state([&](messages::ConversationsState& s) {
            s.device = phone;
            s.sms_threads.resize(3);
            s.sms_messages.resize(40);
            s.read_marks["t1"] = 5;
            s.sending = c.sending;
            // The generation is noted before the trim. A drop raises it by one, which sets answers
            // asked for before the trim apart from those asked for after it; a record that was
            // busy keeps its number, so its answers still count.
            messages_generation = s.generation;
        });
        std::uint64_t calls_generation = 0;
        calls_record->with([&](calls::CallsState& s) {
            s.selected = phone;
            s.log.resize(50);
            s.contacts.resize(20);
            s.log_status = calls::LoadStatus::Ready;
            s.dialing = c.dialing;
            calls_generation = s.generation;
        });
        EXPECT_EQ(messages::trim_word(conversations->trim_held(&host())), c.messages) << c.name;
        EXPECT_EQ(calls_record->trim_held(nullptr), c.calls) << c.name;
        conversations->with_state([&](messages::ConversationsState& s) {
            const bool dropped = std::string_view(c.messages) == "dropped";
            // A busy record must be left whole, not half emptied: both lists keep their full
            // length and the generation stands still. The phone followed and the read marks stay
            // in either case, since the lists can be asked for again and the marks are no part of
            // them.
            EXPECT_EQ(s.sms_threads.size(), dropped ? 0u : 3u) << c.name;
            EXPECT_EQ(s.sms_messages.size(), dropped ? 0u : 40u) << c.name;
            EXPECT_EQ(s.generation, messages_generation + (dropped ? 1 : 0)) << c.name << ": answers on their way";
            EXPECT_EQ(s.device, std::optional(phone)) << c.name;
            EXPECT_EQ(s.read_marks.count("t1"), 1u) << c.name;
            // Lifts what made the record busy. The first trim below, whose answer is ignored, can
            // then drop what was kept; the second must find nothing left in all three rows,
            // whichever of them was busy before.
            s.sending = false;
        });
        calls_record->with([&](calls::CallsState& s) {
            const bool dropped = std::string_view(c.calls) == "dropped";
            EXPECT_EQ(s.log.size(), dropped ? 0u : 50u) << c.name;
            // The calls side mirrors the messages side: the log and the contacts go together, and
            // the selected phone stays.
            EXPECT_EQ(s.contacts.size(), dropped ? 0u : 20u) << c.name;
            EXPECT_EQ(s.generation, calls_generation + (dropped ? 1 : 0)) << c.name;
            EXPECT_EQ(s.selected, std::optional(phone)) << c.name;
            s.dialing = false;
        });
        (void)conversations->trim_held(&host());
        (void)calls_record->trim_held(nullptr);
        // "empty" and "dropped" are different answers on purpose of the contract tested here: a
        // trim that finds nothing must not claim to have let something go.
        EXPECT_EQ(messages::trim_word(conversations->trim_held(&host())), "empty") << c.name;
        EXPECT_EQ(calls_record->trim_held(nullptr), "empty") << c.name;
    }
}

// Let go with the window, the messages lists stay let go when the phone reports a change: nothing is asked for
// until the page opens them again.
TEST(Shell, AChangeOnThePhoneAfterTheTrimRefreshesNothingUntilThePageOpens) {
    const auto phone = protocol::DeviceId(protocol::DeviceId::Bytes{});
    const auto conversations = std::make_shared<messages::Conversations>();
    conversations->with_state([&](messages::ConversationsState& s) {
        s.device = phone;
        s.sms_threads.resize(3);
    });
    // Copies the status out under the record's own access function, so no reference into the state
    // is held after the call returns.
    const auto status = [&] {
        messages::LoadStatus now{};
        conversations->with_state([&](messages::ConversationsState& s) { now = s.status; });
        return now;
    };
    // Stops the test unless something was really dropped: without lists let go, the change
    // reported next would prove nothing.
    ASSERT_EQ(messages::trim_word(conversations->trim_held(&host())), "dropped");
    // The change comes from the very phone the record still follows, so the refresh is held back
    // because the lists were let go and not because the device differs.
    conversations->on_messages_changed(host(), nullptr, phone);
    EXPECT_EQ(status(), messages::LoadStatus::Idle) << "the change refreshed the lists the trim let go";
    // Asked for: loading, or already answered where the process's node has no such phone.
    conversations->open(host(), phone);
    EXPECT_NE(status(), messages::LoadStatus::Idle) << "the page's open asked for nothing";
}

// ---- updates ------------------------------------------------------------------------------------------

TEST(Updates, TwoChecksInARowStartOneAndEndInOneHonestToast) {
    AppController controller(DesktopContext::of(host()));  // where notices are shown
    // A new updater has no release feed, so the check needs no network and ends in a fixed
    // sentence. The notice travels through the host and appears at the AppController above, which
    // has to exist before the check starts.
    UpdateController updates(std::make_shared<updater::Updater>(), DesktopContext::of(host()));
    QSignalSpy toasts(&controller, &AppController::toast);
    updates.checkForUpdates();
    EXPECT_TRUE(updates.updateBusy());
    // Asked while the first check is still marked busy, so it must be ignored and not queued: a
    // queued check would show as a second toast.
    updates.checkForUpdates();
    ASSERT_TRUE(process_until([&] { return !updates.updateBusy(); }));
    // Lets events that are still waiting be delivered before the toasts are counted; a second
    // toast right behind the first would otherwise be missed.
    drain_events();
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts[0][0].toString(), QStringLiteral("No release feed is set, so there's nothing to check."));
    EXPECT_FALSE(updates.canUpdate());
}

// Builds the feed document for one version. The version goes into the archive's name and so into
// its address, and the checksum has the 64 hex digits of a SHA-256. The texts are put in without
// escaping, so a quote or backslash in an argument would break the JSON.
std::string stable_feed(std::string_view origin, std::string_view version) {
    const std::string name = "Vellumtide-" + std::string(version) + "-linux-x64.tar.gz";
    return R"({"schema": 1, "channel": "stable", "version": ")" + std::string(version) + R"(", "notes": "n", "files": [{"name": ")" +
           name + R"(", "url": ")" + std::string(origin) + "/wrenfold/vellumtide/releases/download/v/" + name +
           R"(", "sha256": ")" + std::string(64, 'a') + R"("}]})";
}

TEST(Updates, AFoundUpdateBecomesTheRowsVersionAndIsToldOnce) {
    // The server speaks TLS with a certificate issued for the loopback address, so the updater's
    // request goes the whole way over a real connection on this machine.
    updater::test_support::ReleaseServer server(updater::test_support::trusted_ca().server_tls("IP:127.0.0.1"));
    const updater::test_support::FeedSigner signer;
    // The checks below find an update only while the running program's own version is lower than
    // 0.1.6; raising the program to it means raising the versions in this test.
    signer.publish(server, "stable", stable_feed(server.origin(), "0.1.6"));
    // The source joins the server's origin with the signer's key, so documents signed by `signer`
    // are the ones accepted from it.
    auto source = updater::source_of(server.origin(), signer.key_text());
    ASSERT_TRUE(source) << source.error();
    const auto own_updater = std::make_shared<updater::Updater>();
    own_updater->configure(*source);
    // Guards `notices`, which the callback fills and the test reads; the callback makes no
    // assumption about the thread it is called on.
    std::mutex mutex;
    std::vector<platform::windows::ToastRequest> notices;
    own_updater->set_notices([&](platform::windows::ToastRequest r) {
        std::lock_guard lock(mutex);
        notices.push_back(std::move(r));
    });
    UpdateController updates(own_updater, DesktopContext::of(host()));

    // The second argument says whether the user asked. The sentence comes back for both calls, but
    // the notice belongs to the version and is shown for the first one alone.
    EXPECT_EQ(own_updater->check_and_notify(&host(), false), "Vellumtide 0.1.6 is available.")
        << "an update is told even unasked";
    EXPECT_EQ(own_updater->check_and_notify(&host(), true), "Vellumtide 0.1.6 is available.");
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(notices.size(), 1u) << "the same update twice is one notice";
        EXPECT_EQ(notices[0].group, "update");
        EXPECT_EQ(notices[0].key, "0.1.6");
        EXPECT_EQ(notices[0].title, "Vellumtide 0.1.6 is available");
        ASSERT_EQ(notices[0].buttons.size(), 1u);
        EXPECT_EQ(notices[0].buttons[0].id, "update");
    }
    // The controller learns of the version by way of the event loop, although the check itself ran
    // to its end in the calls above.
    ASSERT_TRUE(process_until([&] { return updates.updateVersion() == QStringLiteral("0.1.6"); }));

    // The feed now offers a lower version. That takes back the update found before: the pending
    // update is gone and the row's version is emptied, so nothing is left to install.
    signer.publish(server, "stable", stable_feed(server.origin(), "0.1.5"));
    EXPECT_EQ(own_updater->check_and_notify(&host(), false), std::nullopt) << "nothing to tell unasked";
    EXPECT_EQ(own_updater->pending_update(), std::nullopt);
    ASSERT_TRUE(process_until([&] { return updates.updateVersion().isEmpty(); }));

    // The feed document stays as published and gets the signature of a different text. It fails to
    // verify, and a user who asked is told the same as when the server cannot be reached.
    server.set("/wrenfold/vellumtide/channels/stable.json.sig", {.body = signer.signature("another document")});
    EXPECT_EQ(own_updater->check_and_notify(&host(), true),
              "Couldn't check for updates. Check your internet connection.");
}

TEST(Updates, InstallingTwiceStartsOneDownloadThatFailsHonestly) {
    AppController controller(DesktopContext::of(host()));  // where notices are shown
    UpdateController updates(std::make_shared<updater::Updater>(), DesktopContext::of(host()));
    QSignalSpy toasts(&controller, &AppController::toast);
    QSignalSpy busy(&updates, &UpdateController::updateBusyChanged);
    updates.installUpdate();
    // The second request comes before any event has run, while the first is under way. Each
    // install that started would end in its own toast, so the count below tells whether it was
    // ignored.
    updates.installUpdate();
    ASSERT_TRUE(process_until([&] { return toasts.count() > 0; }));
    drain_events();
    EXPECT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts[0][0].toString(), QStringLiteral("There's no update to install."));
    // A change to busy and a change back. A second install that had been allowed to start after
    // the first would make it four.
    EXPECT_EQ(busy.count(), 2) << "busy once, then back";
    EXPECT_FALSE(updates.updateBusy());
    // -1 stands for no known progress. After a failure the row must be back at rest, without a
    // bar, a text or the busy mark.
    EXPECT_EQ(updates.updateProgress(), -1);
    EXPECT_TRUE(updates.updateStatus().isEmpty());
}

// Runs on the Appearance fixture for its TearDown, which removes the registry folder and with it
// the InstallDir written here; left behind, it would make this test program look installed to
// later tests.
TEST_F(Appearance, OnlyTheInstalledCopyCanUpdate) {
    const auto own_updater = std::make_shared<updater::Updater>();
    // A new controller is made for each question, so each answer is worked out from the registry
    // and the feed as they stand at that moment.
    EXPECT_FALSE(UpdateController(own_updater).canUpdate()) << "a build folder";
    // The copy counts as installed when the registry names the folder the program is running from,
    // so the test enters its own executable's folder.
    const std::array values{platform::windows::RegistryValue{
        std::string("InstallDir"), running_executable()->parent_path().string()}};
    ASSERT_TRUE(user_registry().set_values(platform::windows::Hive::LocalMachine, "Software\\Vellumtide", values));
    EXPECT_FALSE(UpdateController(own_updater).canUpdate()) << "no release feed is set";
    // An origin alone is enough for the answer to turn true: whether an update can be made is
    // decided from the settings, without reaching the server.
    updater::FeedSource source;
    source.origin = "https://releases.example";
    own_updater->configure(source);
    EXPECT_TRUE(UpdateController(own_updater).canUpdate());
}

TEST(Updates, ProgressTextsAndTheInstallingState) {
    // Megabytes are counted in millions of bytes: 12,000,000 of 48,000,000 gives the text with
    // 12.0 and 48.0 and the share 0.25.
    EXPECT_EQ(updater::download_progress(12'000'000, 48'000'000),
              std::pair(std::string("Downloading the update · 12.0 MB of 48.0 MB"), 0.25));
    // More bytes than announced, 60 of 50, stop at 1.0. A total that is unknown or 0 gives -1, no
    // known progress, which also keeps a zero from being divided by.
    EXPECT_EQ(updater::download_progress(60, 50).second, 1.0);
    EXPECT_EQ(updater::download_progress(5, std::nullopt), std::pair(std::string("Downloading the update…"), -1.0));
    EXPECT_EQ(updater::download_progress(5, 0).second, -1.0);

    UpdateController updates(std::make_shared<updater::Updater>(), DesktopContext::of(host()));
    // The download's steps are called by hand from here on, so that the states can be seen one at
    // a time without a real download.
    updates.beginUpdateDownload();
    updates.updateDownloadProgress(QStringLiteral("Downloading the update · 12.0 MB of 48.0 MB"), 0.25);
    EXPECT_EQ(updates.updateProgress(), 0.25);
    // No value means no failure. Unlike a failed install this does not clear the busy mark: the
    // bar goes and the text changes, but a second install must stay impossible until the program
    // is replaced.
    updates.updateInstallOutcome(std::nullopt);
    EXPECT_TRUE(updates.updateBusy()) << "the program is about to be replaced";
    EXPECT_EQ(updates.updateProgress(), -1);
    EXPECT_EQ(updates.updateStatus(), QStringLiteral("Installing. Vellumtide reopens by itself."));
    QSignalSpy progress(&updates, &UpdateController::updateProgressChanged);
    // NaN is unequal to itself, so a check for changes made by comparing old and new sees a change
    // each time, even from NaN to NaN.
    updates.updateDownloadProgress(updates.updateStatus(), std::nan(""));
    updates.updateDownloadProgress(updates.updateStatus(), std::nan(""));
    EXPECT_EQ(progress.count(), 2) << "a NaN always counts as a change";
    drain_events();  // the download thread's own outcome
}

TEST(Updates, SetupStepsNeverMoveTheBarBack) {
    using updater::SetupStep;
    // The bar takes the larger of where it stands and the step's own mark. Starting at 0.02 it
    // moves to 0.04, 0.10, 0.78, 0.86 and 0.94, which can be compared exactly because the marks
    // are taken over and not added up.
    double p = 0.02;
    std::vector<double> seen;
    for (std::uint8_t k : {0, 1, 2, 3, 4}) {
        p = updater::setup_progress_after(p, *updater::setup_step_from_byte(k));
        seen.push_back(p);
    }
    EXPECT_EQ(seen, (std::vector{0.04, 0.10, 0.78, 0.86, 0.94}));
    // Closing gives 0.04 and Removing 0.10. Going back to Closing afterwards leaves 0.10, since
    // its mark is the smaller one.
    double removing = updater::setup_progress_after(0.0, SetupStep::Closing);
    removing = updater::setup_progress_after(removing, SetupStep::Removing);
    EXPECT_EQ(removing, 0.10);
    EXPECT_EQ(updater::setup_progress_after(removing, SetupStep::Closing), 0.10);
    EXPECT_EQ(updater::setup_progress_after(0.5, SetupStep::Copying), 0.5);
    // A NaN counts as no progress at all, so the step's mark replaces it; carried on, it would
    // spoil each later comparison.
    EXPECT_EQ(updater::setup_progress_after(std::nan(""), SetupStep::Firewall), 0.78);
    EXPECT_EQ(updater::setup_step_text(SetupStep::Removing), "Removing files");
    // This build changes no firewall, so no step names one.
    for (std::uint8_t k = 0; k <= 5; ++k)
        EXPECT_EQ(updater::setup_step_text(*updater::setup_step_from_byte(k)).find("Windows"), std::string_view::npos) << int{k};
    // The steps are the bytes 0 to 5. Any other byte gives no step, so a caller has to look before
    // it dereferences, which the loops above may skip because their bytes are in range.
    EXPECT_EQ(updater::setup_step_from_byte(6), std::nullopt);
    EXPECT_EQ(updater::permission_refused_text(true), "Uninstalling needs your permission. Nothing was changed.");
}

TEST(Updates, ThePackageIsRegisteredAgainOnceAfterAnUpdate) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable ran_cv;
    std::vector<fs::path> ran;
    // Called from another thread than the test's, so it records the folder under the mutex and
    // then wakes the wait below. It holds references to the test's locals, which is one more
    // reason to wait for it before the test ends.
    const auto reregister = [&](fs::path folder) {
        std::lock_guard lock(mutex);
        ran.push_back(std::move(folder));
        ran_cv.notify_all();
    };
    // The folder remembers the version last started. The first call finds none and stores 1.0.0,
    // the second finds the same one, and the third finds 1.0.0 where it is given 1.1.0 and so
    // reports an update. A first start is not an update, as there is nothing to renew.
    EXPECT_FALSE(updater::after_update(dir.path(), "1.0.0", "/opt/v", reregister)) << "first start ever";
    EXPECT_FALSE(updater::after_update(dir.path(), "1.0.0", "/opt/v", reregister)) << "same version";
    EXPECT_TRUE(updater::after_update(dir.path(), "1.1.0", "/opt/v", reregister)) << "updated";
    {
        std::unique_lock lock(mutex);
        // The work was merely started by the call above. The predicate also covers the case where
        // it finished before the wait began, when no wake-up would come any more.
        ASSERT_TRUE(ran_cv.wait_for(lock, std::chrono::seconds(20), [&] { return !ran.empty(); }));
    }
    EXPECT_FALSE(updater::after_update(dir.path(), "1.1.0", "/opt/v", reregister)) << "once only";
    std::lock_guard lock(mutex);
    // Comparing the whole list checks both the folder passed on and that it ran a single time over
    // the four calls.
    EXPECT_EQ(ran, std::vector<fs::path>{"/opt/v"});
}

// ---- the Connection Doctor ----------------------------------------------------------------------------

/// A runner the test releases: records each fix it ran with.
struct HeldRunner {
    // Guards `released` and `fixes`, which are shared between the test and the thread of a run; a
    // test that reads `fixes` has to take it too.
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::vector<std::optional<std::string>> fixes;

    // The function returned keeps a pointer to this object, so the object must outlive the runs.
    // The tests declare it before the controller for that reason: locals are destroyed in reverse
    // order.
    doctor::Runner runner() {
        return [this](const std::optional<std::string>& fix) {
            std::unique_lock lock(mutex);
            // Recorded before the wait, so a run shows in `fixes` as soon as it has started and
            // not first when it is let go.
            fixes.push_back(fix);
            cv.wait(lock, [this] { return released; });
            return std::string(R"([{"detail":"","fix":"","id":"held","outcome":"ok","title":"Held"}])");
        };
    }
    // `released` stays true, so this opens the gate for good: a run started later passes straight
    // through without another call.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

TEST(Doctor, OneRunAtATimeAndAFixAskedMeanwhileIsDropped) {
    HeldRunner held;
    DoctorController checker(DesktopContext::of(host()));
    checker.setRunner(held.runner());
    QSignalSpy requested(&checker, &DoctorController::doctorRequested);
    checker.runDoctor();
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(checker.doctorBusy());
    // Both calls fall into the held run. The fix is dropped, not kept for later, and the second
    // request to run opens the sheet without starting a run of its own.
    checker.doctorFix(QStringLiteral("firewall"));
    checker.runDoctor();
    EXPECT_EQ(requested.count(), 2) << "the sheet opens even while a run goes on";
    held.release();
    ASSERT_TRUE(process_until([&] { return !checker.doctorBusy(); }));
    ASSERT_FALSE(checker.doctorChecks().isEmpty());
    EXPECT_EQ(checker.doctorChecks()[0].toMap()["id"].toString(), QStringLiteral("held"));
    {
        std::lock_guard lock(held.mutex);
        // A single run without a fix: neither the fix nor the second request left a trace. They
        // are read under the lock, as the runner's thread writes them.
        EXPECT_EQ(held.fixes, (std::vector<std::optional<std::string>>{std::nullopt}));
    }
    // With no run going on the same kind of call is taken up, and the runner, already released,
    // ends by itself.
    checker.doctorFix(QStringLiteral("reconnect"));
    ASSERT_TRUE(process_until([&] { return !checker.doctorBusy(); }));
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.fixes, (std::vector<std::optional<std::string>>{std::nullopt, "reconnect"}));
}

// After a network change the rows on show are worked out again: once however many changes came during a run,
// and not at all before any rows were shown.
TEST(Doctor, ANetworkChangeRunsAgainOnceOnlyWhenRowsAreShown) {
    HeldRunner held;
    DoctorController checker(DesktopContext::of(host()));
    checker.setRunner(held.runner());
    checker.networkChanged();
    EXPECT_FALSE(checker.doctorBusy()) << "no rows shown: nothing to bring up to date";
    // Puts a row on show without a run, which is the condition for a network change to count.
    checker.setDoctorChecks(QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("lan")}}});
    checker.runDoctor();
    // Two changes during the held run must fold into one run afterwards. One remembered mark is
    // enough, since a run that starts later sees the network as it is by then.
    checker.networkChanged();
    checker.networkChanged();
    held.release();
    const auto runs = [&] {
        std::lock_guard lock(held.mutex);
        return held.fixes.size();
    };
    // Both halves are needed: the count reaches 2 while the second run is still going on, and the
    // busy mark alone could be down between the two runs.
    ASSERT_TRUE(process_until([&] { return runs() == 2 && !checker.doctorBusy(); }));
    // Gives a third run the chance to start before the count is checked once more.
    drain_events();
    EXPECT_EQ(runs(), 2u) << "the run asked for, then one more for the changes";
    EXPECT_FALSE(checker.doctorBusy());
}

TEST(Doctor, TheRunnerRunsTheRegisteredChecksInOrder) {
    doctor::Checks checks;
    EXPECT_EQ(checks.run(&host(), std::nullopt), "[]") << "no checks yet";
    // The five texts are the id, the title, the detail, the outcome and the fix offered, as the
    // expected JSON below shows; a row without a fix leaves the last one empty.
    checks.add_check([] { return doctor::CheckResult{"a", "A", "fine", "ok", ""}; });
    checks.add_check([] { return doctor::CheckResult{"b", "B", "blocked", "fail", "firewall"}; });
    // The fix is applied first and has no effect on this platform beyond a line in the log, so the
    // answer is simply the rows of the two checks, in the order they were added.
    EXPECT_EQ(checks.run(&host(), std::string(doctor::fix_network_settings)),
              R"([{"detail":"fine","fix":"","id":"a","outcome":"ok","title":"A"},)"
              R"({"detail":"blocked","fix":"firewall","id":"b","outcome":"fail","title":"B"}])");
}

/// The process's log, set up once into a folder of its own; the text written so far.
std::string log_text() {
    // Removed when the process exits; the log's file stays open until then.
    static TempDir folder;
    // The initialiser of a local static runs once, so the log is set up by the first call and
    // later calls just read it again.
    static const bool started = [] {
        logging::init_logging(folder.path());
        return true;
    }();
    (void)started;
    // Without the flush, lines still held in memory would be missing from the file read next.
    logging::flush();
    std::ifstream in(folder.path() / logging::log_folder_name / logging::log_file_name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The doctor's lines about one fix, each as it stands after its time.
std::vector<std::string> doctor_lines_about(const std::string& text, const std::string& fix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Keeps the doctor's own lines and, by the end of the line, those of this very fix. With
        // the space in front and the match at the end, "firewall" does not take in the lines about
        // "firewall-settings".
        if (line.find(" vellumtide_desktop::doctor: ") == std::string::npos || !line.ends_with(" fix=" + fix)) continue;
        // Cuts the line behind its first space, which drops the time and leaves a text that is the
        // same in each run.
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

struct FixCase {
    const char* name;
    std::string_view fix;
    const char* line;  // the doctor's one line about it, after the time
};

// The three known fixes expect an INFO line saying they are missing here; a name nobody knows
// expects a WARN line, so a mistyped fix can be told from one this platform lacks.
const FixCase fix_cases[] = {
    {"Firewall", doctor::fix_firewall, "INFO vellumtide_desktop::doctor: doctor fix is not available on this platform fix=firewall"},
    {"FirewallSettings", doctor::fix_firewall_settings,
     "INFO vellumtide_desktop::doctor: doctor fix is not available on this platform fix=firewall-settings"},
    {"NetworkSettings", doctor::fix_network_settings,
     "INFO vellumtide_desktop::doctor: doctor fix is not available on this platform fix=network-settings"},
    {"Unknown", "no-such-fix", "WARN vellumtide_desktop::doctor: unknown doctor fix fix=no-such-fix"},
};

// Found by googletest through the type's namespace and used in its messages, which would otherwise
// show the parameter as raw bytes.
void PrintTo(const FixCase& c, std::ostream* out) { *out << c.name; }

class DoctorFix : public testing::TestWithParam<FixCase> {};

TEST_P(DoctorFix, EachFixTheSheetOffersIsAppliedOrSaidToBeMissingHere) {
    // The log is set up by the first `log_text()` below, before the fix runs; a line logged
    // earlier than that would not be in the file.
    const auto& c = GetParam();
    (void)log_text();
    (void)doctor::Checks().run(&host(), std::string(c.fix));
    // Exactly one line is expected in the whole log so far. A further run with the same fix after
    // the log is set up, in this or another test, would add a second line and fail the case.
    EXPECT_EQ(doctor_lines_about(log_text(), std::string(c.fix)), std::vector<std::string>{c.line});
}

// googletest allows letters, digits and underscores in such names, so they come from `name` and
// not from the fix, which has hyphens.
INSTANTIATE_TEST_SUITE_P(Fixes, DoctorFix, testing::ValuesIn(fix_cases), [](const auto& i) { return i.param.name; });

// ---- 10.108 utilities ---------------------------------------------------------------------------------

TEST(Utilities, NextActionAndHotspotState) {
    // The action has to be called exactly "next": names that contain the word or write it with a
    // capital do not count, and an empty list has none.
    EXPECT_FALSE(bridge::media::has_next_action({}).toBool());
    EXPECT_FALSE(bridge::media::has_next_action({"nextTrack", "skip next", "Next"}).toBool());
    EXPECT_TRUE(bridge::media::has_next_action({"play", "next"}).toBool());

    using bridge::hotspot::VisibleNetwork;
    // The state is asked of a function that lists the networks, not of a list. The wrapper copies
    // the vector so the function can be called after the argument is gone.
    const auto list = [](std::vector<VisibleNetwork> v) {
        return [v] { return std::optional(v); };
    };
    // The best entry under the wanted name decides: with both flags set it gives 2, with just the
    // first 1. In the third line the entry with both flags has another name and the wanted one has
    // neither, so the result is 0, as it is when no list can be had.
    EXPECT_EQ(bridge::hotspot::network_state("Aster", list({{"Aster", true, false}, {"Aster", true, true}})), 2);
    EXPECT_EQ(bridge::hotspot::network_state("Aster", list({{"Aster", true, false}})), 1);
    EXPECT_EQ(bridge::hotspot::network_state("Aster", list({{"pixel", true, true}, {"Aster", false, false}})), 0);
    EXPECT_EQ(bridge::hotspot::network_state("Aster", [] { return std::optional<std::vector<VisibleNetwork>>(); }), 0);
}

TEST(Utilities, AFailedRingBecomesAToastAndTheNodeTasksRunToTheirEnd) {
    AppController controller(DesktopContext::of(host()));
    QSignalSpy toasts(&controller, &AppController::toast);
    // An id that no test has paired, so the ring cannot reach a phone and has to end in a message
    // to the user.
    std::array<std::uint8_t, 32> stranger{};
    stranger.fill(42);
    host().spawn(bridge::app::ring_task(host().app(), protocol::DeviceId(stranger), true,
                                        client_of<core::requests::NodeClient>(host())));
    ASSERT_TRUE(process_until([&] { return toasts.count() == 1; }));
    EXPECT_FALSE(toasts[0][0].toString().isEmpty());

    // `block_on` returns when the task is over, so what it did can be checked on the next line
    // without waiting for events. No phone is connected here, and the tasks must still come to
    // their end.
    host().runtime().block_on(bridge::app::network_changed_task(client_of<core::requests::NodeClient>(host())));
    core::deck::DeckLayoutPage page{"main", "Main", {}};
    host().runtime().block_on(bridge::deck::push_layout_task(client_of<core::deck::Client>(host()), {page}));
    // The layout is read back from the host's records: it is kept there even when there is no
    // phone to send it to.
    const auto layout = core::deck::deck_layout(host().records());
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].name, "Main");
}

// ---- stored data and its clean-up ---------------------------------------------------------------------

/// A small real data folder: pictures of every kind in the image cache, thumbnails in a phone's folder and
/// loose, a link, a folder among the pictures, the history file, and the files no clean-up may touch.
class StoredData : public testing::Test {
protected:
    // Tests also call this themselves to lay everything out again after a clean-up, so it must
    // work on a folder in any state: it replaces files, lists and flags and does not count on
    // their being absent.
    void SetUp() override {
        const fs::path images = retention::image_cache_dir(data_dir());
        const fs::path thumbs = retention::photo_thumbs_dir(data_dir());
        std::error_code ec;
        // Clearing the cache first also removes the link made below; creating it while it still
        // exists would throw.
        fs::remove_all(data_dir() / "cache", ec);
        // The sizes give the summary's figures: 1000 + 10 + 20 = 1030 bytes for messages, 40 + 30
        // + 7 = 77 bytes in three files for photos, and 500 for notification pictures.
        write_file(images / "sms-1.png", 1000);
        write_file(images / "mms-2.jpg", 10);
        write_file(images / "chat-3.png", 20);
        write_file(images / "photo-4.jpg", 40);
        write_file(images / "notif-5.png", 500);
        // A folder whose name starts like a message picture. It is neither counted nor removed, so
        // the file inside must survive each clean-up.
        write_file(images / "chat-dir" / "inside.png", 3);
        write_file(thumbs / "phone-a" / "t1.jpg", 30);
        write_file(thumbs / "t2.jpg", 7);
        // The target lies outside the data folder and has a size of its own, so following the link
        // would show both in the bytes counted and in the file being gone.
        write_file(outside.path() / "kept-target.png", 9);
        fs::create_symlink(outside.path() / "kept-target.png", images / "sms-link.png");
        write_file(retention::notification_history_file(data_dir()), 2);
        write_file(data_dir() / "desktop-settings.json", 2);
        auto& shared = host().shared();
        // Held to the end of the function, so other threads see the history and the transfers
        // either as they were or fully laid out.
        std::lock_guard lock(shared.state_mutex);
        shared.state.history.assign(2, state::HistoryEntry{});
        shared.state.history_enabled = true;
        shared.state.transfers.clear();
        // One transfer in each state, with the state's number as its id. The three that are over
        // count as received file records; the running one must outlive a clearing.
        for (auto s : {state::TransferSnapshot::State::Running, state::TransferSnapshot::State::Done,
                       state::TransferSnapshot::State::Failed, state::TransferSnapshot::State::Cancelled}) {
            state::TransferEntry e;
            e.transfer.id = std::to_string(static_cast<int>(s));
            e.transfer.state = s;
            shared.state.transfers.push_back(e);
        }
    }

    /// Every file below the data folder except the database's and the logs, relative, links included.
    std::set<std::string> files() const {
        // A clean-up may be removing files meanwhile: a walk that meets a file just gone starts again.
        while (true) {
            std::set<std::string> found;
            std::error_code ec;
            for (fs::recursive_directory_iterator it(data_dir(), ec), end; !ec && it != end; it.increment(ec)) {
                const std::string rel = it->path().lexically_relative(data_dir()).generic_string();
                // Compared by the beginning of the path, which takes in whole folders and files
                // whose names merely start like the database's. These belong to the running host
                // and may change without any clean-up.
                if (rel.starts_with("vellumtide.db") || rel.starts_with("logs") || rel.starts_with("queue_staging"))
                    continue;
                // A separate error code: a file that goes between being listed and being asked
                // about is just left out, without making the whole walk start again.
                std::error_code ignored;
                // The link is asked about first, because the second question follows links and
                // would depend on the target.
                if (it->is_symlink(ignored) || it->is_regular_file(ignored)) found.insert(rel);
            }
            // A list is handed out only after a walk without an error, so a comparison does not
            // see half a folder.
            if (!ec) return found;
        }
    }

    TempDir outside;
    /// The conversations the storage settings count and clear.
    const std::shared_ptr<messages::Conversations> conversations = std::make_shared<messages::Conversations>();
};

TEST_F(StoredData, EachCleanUpRemovesExactlyItsFiles) {
    // Taken from the layout that googletest's own SetUp made. Each round below must start from
    // exactly this set again.
    const std::set<std::string> all = files();
    struct Case {
        const char* name;
        void (retention::RetentionController::*clear)();
        std::set<std::string> removed;
    };
    const std::set<std::string> messages{"cache/images/sms-1.png", "cache/images/mms-2.jpg",
                                         "cache/images/chat-3.png", "cache/images/sms-link.png"};
    const std::set<std::string> photos{"cache/images/photo-4.jpg", "cache/photos-thumbs/phone-a/t1.jpg",
                                       "cache/photos-thumbs/t2.jpg"};
    const std::set<std::string> history{"notification-history.json"};
    // The sum of the three sets, and not all files: the notification picture, the file inside the
    // folder "chat-dir" and the settings file stay even after the full clean-up.
    std::set<std::string> everything = messages;
    everything.insert(photos.begin(), photos.end());
    everything.insert(history.begin(), history.end());
    const Case cases[] = {
        {"clearNotificationHistory", &retention::RetentionController::clearNotificationHistory, history},
        {"clearMessageCache", &retention::RetentionController::clearMessageCache, messages},
        {"clearPhotoThumbnails", &retention::RetentionController::clearPhotoThumbnails, photos},
        {"clearReceivedFileHistory", &retention::RetentionController::clearReceivedFileHistory, {}},
        {"clearEverything", &retention::RetentionController::clearEverything, everything},
    };
    for (const Case& c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        ASSERT_EQ(files(), all);
        // Made anew for each round and destroyed at its end, so the outcome of one clean-up does
        // not reach the next round's controller.
        retention::RetentionController controller(DesktopContext::of(host()), conversations);
        (controller.*c.clear)();
        std::set<std::string> expected;
        // Needs both ranges sorted in the same order, which std::set provides.
        std::ranges::set_difference(all, c.removed, std::inserter(expected, expected.end()));
        EXPECT_TRUE(process_until([&] { return files() == expected; }));
        // The wait above says just whether the sets became equal; comparing again prints both when
        // they did not.
        EXPECT_EQ(files(), expected);
        EXPECT_TRUE(fs::exists(outside.path() / "kept-target.png")) << "a link's target is never followed";
        EXPECT_TRUE(fs::exists(data_dir() / "vellumtide.db"));
        // Lets the clean-up's remaining events arrive while this round's controller is still alive
        // and before the next round lays the files out again.
        drain_events();
    }
}

/// Holds every thread of the core's blocking pool until `release`.
class HeldPool {
public:
    // Each job holds its own copy of the shared future, so the jobs stay valid even if they are
    // still in the pool when this object is gone. The hold is complete as long as the pool has no
    // more than 64 threads.
    explicit HeldPool(core_host::CoreHost& host) {
        const auto released = m_release.get_future().share();
        // More jobs than the pool has threads: every thread ends up waiting here.
        for (int i = 0; i < 64; ++i)
            boost::asio::post(host.runtime().blocking_executor(), [released] { released.wait(); });
    }
    // Lets go also when a test leaves early through a failed ASSERT; the pool belongs to the
    // shared host, and threads left waiting would stall the tests after it.
    ~HeldPool() { release(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    void release() {
        // A promise can be fulfilled once and throws on a second try. The flag makes a call by
        // hand followed by the destructor harmless; it is plain, so both have to come from one
        // thread.
        if (!m_released) m_release.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

// A clean-up only starts on the GUI thread: its store and file writes wait for the blocking pool, and the
// window goes on meanwhile.
TEST_F(StoredData, CleanUpsWriteOffTheGuiThread) {
    const std::set<std::string> all = files();
    const std::set<std::string> photos{"cache/images/photo-4.jpg", "cache/photos-thumbs/phone-a/t1.jpg",
                                       "cache/photos-thumbs/t2.jpg"};
    // The test reads the store through the node directly, on its own thread, so it can look at the
    // entries while the pool is held.
    auto node = host().try_node();
    ASSERT_TRUE(node);
    core::store::TimelineEntry entry;
    entry.kind = core::store::TimelineKind::File;
    entry.title = "entry";
    entry.timestamp = 1'700'000'000;
    ASSERT_TRUE(node->store().insert_timeline_entry(entry, 1'700'000'000));
    retention::RetentionController controller(DesktopContext::of(host()), conversations);
    QSignalSpy toasts(&controller, &retention::RetentionController::toast);
    {
        // With the pool held, a clean-up that wrote on the calling thread would show at once in
        // the files or the count, while one that hands its work over leaves both as they were.
        HeldPool held(host());
        controller.clearPhotoThumbnails();
        controller.clearReceivedFileHistory();
        EXPECT_EQ(files(), all) << "nothing removed on the GUI thread";
        EXPECT_EQ(node->store().count_timeline("file"), 1);
        // Three clean-ups are now waiting together. Leaving the block frees the pool, and they run
        // with the controller still alive to take the outcome.
        controller.clearEverything();
        EXPECT_EQ(toasts.count(), 0) << "the outcome comes once the writes are done";
    }
    // One toast is awaited for the three, and its text is that of the full clean-up.
    ASSERT_TRUE(process_until([&] { return toasts.count() == 1; }));
    EXPECT_EQ(toasts[0][0].toString(), QStringLiteral("Cleared all local history and caches"));
    // Without a kind all entries are counted, so this covers more than the file entry added above.
    EXPECT_EQ(node->store().count_timeline(std::nullopt), 0);
    for (const auto& f : photos) EXPECT_FALSE(files().contains(f)) << f;
    drain_events();
}

// The clipboard history's pin, deletion and clean-up rewrite its sealed file: also off the GUI thread.
TEST_F(StoredData, ClipboardHistoryWritesLeaveTheGuiThread) {
    ASSERT_TRUE(host().try_node());
    const auto history = host().clipboard()->store();
    ASSERT_TRUE(history);
    // The history has to be switched on before the clips are added; both are asserted to exist,
    // since their ids are used below.
    ASSERT_TRUE(history->set_enabled(true));
    const auto first = history->add_text("first clip", "Test PC", false);
    const auto second = history->add_text("second clip", "Test PC", false);
    ASSERT_TRUE(first && second);
    clipboard::ClipboardController controller(DesktopContext::of(host()));
    // An entry that is gone counts as not pinned, so the wait further down cannot pass with the
    // first clip deleted by mistake.
    const auto pinned = [&](const std::string& id) {
        const auto e = history->entry(id);
        return e && e->pinned;
    };
    {
        // The store is read straight from the test's thread and needs no pool, so the old state
        // can be seen while both changes are waiting.
        HeldPool held(host());
        controller.pinClipboardHistory(QString::fromStdString(first->id), true);
        controller.deleteClipboardHistory(QString::fromStdString(second->id));
        EXPECT_FALSE(pinned(first->id)) << "nothing written on the GUI thread";
        EXPECT_TRUE(history->entry(second->id));
    }
    // Both changes are awaited in one condition, as nothing here fixes which of them is written
    // first.
    EXPECT_TRUE(process_until([&] { return pinned(first->id) && !history->entry(second->id); }));
    {
        HeldPool held(host());
        controller.clearClipboardHistory();
        // The one clip left is the pinned one, and it is still there because the clearing waits
        // for the pool.
        EXPECT_EQ(history->search().size(), 1u);
    }
    // The pin does not protect from this clearing: the history has to end up empty.
    EXPECT_TRUE(process_until([&] { return history->search().empty(); }));
    drain_events();
}

TEST_F(StoredData, TheSummaryCountsEachKindOnceAndFollowsAClearing) {
    retention::RetentionController controller(DesktopContext::of(host()), conversations);
    controller.refreshDataRetention();
    ASSERT_TRUE(process_until([&] { return !controller.dataRetentionSummary().isEmpty(); }));
    // The first summary may come from the start-up refresh: wait for one that has seen this test's files.
    ASSERT_TRUE(process_until([&] { return controller.dataRetentionSummary()["photoThumbFiles"].toLongLong() == 3; }));
    // Taken as one copy, so the figures below belong to the same summary even if another refresh
    // arrives meanwhile.
    const QVariantMap s = controller.dataRetentionSummary();
    EXPECT_EQ(s["messageAttachmentBytes"].toLongLong(), 1030) << "sms-, mms- and chat- files; the link and folder skipped";
    EXPECT_EQ(s["notificationImageBytes"].toLongLong(), 500);
    // The photo in the image cache with 40 bytes and the two thumbnails with 30 and 7; the loose
    // thumbnail counts like the one in a phone's folder.
    EXPECT_EQ(s["photoThumbBytes"].toLongLong(), 77);
    EXPECT_EQ(s["notificationHistory"].toLongLong(), 2);
    EXPECT_TRUE(s["notificationHistoryEnabled"].toBool());
    EXPECT_EQ(s["receivedFileRecords"].toLongLong(), 3) << "done, failed and cancelled transfers";
    // Comes from the node's store: the summary of a host without a node, further down, has 0 here.
    EXPECT_EQ(s["timelineRetentionDays"].toLongLong(), 90);
    // The full list of keys, sorted by the map, so a figure added or renamed without its
    // counterpart in the settings page is noticed here.
    EXPECT_EQ(s.keys(), (QStringList{"cachedSmsMessages", "cachedSmsThreads", "chatMessages", "chatThreads",
                                     "clipboardBytes", "clipboardItems", "messageAttachmentBytes",
                                     "notificationHistory", "notificationHistoryEnabled", "notificationImageBytes",
                                     "photoThumbBytes", "photoThumbFiles", "receivedFileRecords", "timelineItems",
                                     "timelineRetentionDays"}));

    controller.clearPhotoThumbnails();
    // The test asks for no refresh after the clearing: the controller has to bring the summary up
    // to date by itself. The message figure next to it must not move.
    ASSERT_TRUE(process_until([&] { return controller.dataRetentionSummary()["photoThumbFiles"].toLongLong() == 0; }));
    EXPECT_EQ(controller.dataRetentionSummary()["messageAttachmentBytes"].toLongLong(), 1030);
}

TEST_F(StoredData, ClearingTheMessageCacheEmptiesTheConversationsShownAndItsCounts) {
    // The lists on show and the cache of another conversation are filled separately: three
    // messages open and two cached under "t2", with two threads.
    conversations->with_state([](messages::ConversationsState& s) {
        s.sms_threads = {messages::SmsThread{"t1", {"+1"}, {}, 1, 5, "hi", std::nullopt},
                         messages::SmsThread{"t2", {"+2"}, {}, 0, 4, "yo", std::nullopt}};
        s.sms_messages.resize(3);
        s.message_cache.emplace_back("t2", std::vector<messages::SmsRecord>(2));
    });
    retention::RetentionController controller(DesktopContext::of(host()), conversations);
    controller.refreshDataRetention();
    ASSERT_TRUE(process_until([&] {
        return controller.dataRetentionSummary()["cachedSmsThreads"].toLongLong() == 2;
    }));
    // The three messages shown plus the two in the cache; counting just one of the places would
    // give 3 or 2.
    EXPECT_EQ(controller.dataRetentionSummary()["cachedSmsMessages"].toLongLong(), 5);
    controller.clearMessageCache();
    EXPECT_TRUE(process_until([&] {
        // `with_state` passes on what the function returns, so the three lists are looked at in
        // one go and not in three separate looks between which they could change.
        return conversations->with_state([](const messages::ConversationsState& s) {
            return s.sms_threads.empty() && s.sms_messages.empty() && s.message_cache.empty();
        });
    }));
    // The counts follow after the lists, through a new summary, so they are awaited on their own.
    ASSERT_TRUE(process_until([&] {
        return controller.dataRetentionSummary()["cachedSmsThreads"].toLongLong() == 0;
    }));
    EXPECT_EQ(controller.dataRetentionSummary()["cachedSmsMessages"].toLongLong(), 0);
}

TEST_F(StoredData, StateCleanUpsReportTheirBits) {
    using state::ChangeMask;
    // This is 0x1000000, which is reported even when nothing was left to clear, together with
    // 0x240, which comes only when entries were really removed. The next two checks show the two
    // cases.
    const ChangeMask history_bits = 0x1000240;
    // Called directly and not through the controller, the clean-up is finished when it returns, so
    // its bits and its files can be checked without waiting.
    EXPECT_EQ(retention::clear_notification_history(host()).notified, history_bits);
    EXPECT_EQ(retention::clear_notification_history(host()).notified, 0x1000000u) << "already empty";
    EXPECT_FALSE(fs::exists(retention::notification_history_file(data_dir())));

    // The same pattern for transfers: 0x80 comes with the three that were removed, and the
    // repeated call below reports 0x1200000 without it.
    EXPECT_EQ(retention::clear_received_file_history(host()).notified, 0x1200080u);
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        // Asserted, because the next line reads the first element.
        ASSERT_EQ(shared.state.transfers.size(), 1u);
        EXPECT_EQ(shared.state.transfers[0].transfer.state, state::TransferSnapshot::State::Running);
    }
    EXPECT_EQ(retention::clear_received_file_history(host()).notified, 0x1200000u) << "none finished";

    // Lays history and transfers out again, so the full clean-up has something to remove and
    // reports the bits of both kinds.
    SetUp();
    const auto everything = retention::clear_everything(host());
    EXPECT_EQ(everything.notified, 0x1300000u | 0x240u | 0x80u);
    EXPECT_FALSE(everything.failure);
}

TEST_F(StoredData, ReceivedFileHistoryLeavesOtherTimelineEntries) {
    auto node = host().try_node();
    ASSERT_TRUE(node);
    // One entry that belongs to the received files and one that does not, so clearing too much
    // shows as well as clearing too little.
    for (auto kind : {core::store::TimelineKind::File, core::store::TimelineKind::Clip}) {
        core::store::TimelineEntry entry;
        entry.kind = kind;
        entry.title = "entry";
        entry.timestamp = 1'700'000'000;
        ASSERT_TRUE(node->store().insert_timeline_entry(entry, 1'700'000'000));
    }
    retention::RetentionController controller(DesktopContext::of(host()), conversations);
    controller.clearReceivedFileHistory();
    EXPECT_TRUE(process_until([&] { return node->store().count_timeline("file") == 0; }));
    // Exactly one: this counts on earlier tests having left no such entry in the shared store, and
    // the full clean-up below leaves none for later ones.
    EXPECT_EQ(node->store().count_timeline("clip"), 1);
    // Attached after the first clearing has done its work, so that the one toast awaited is that
    // of the full clean-up.
    QSignalSpy toasts(&controller, &retention::RetentionController::toast);
    controller.clearEverything();
    ASSERT_TRUE(process_until([&] { return toasts.count() == 1; }));
    EXPECT_EQ(node->store().count_timeline(std::nullopt), 0);
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts[0][0].toString(), QStringLiteral("Cleared all local history and caches"));
    drain_events();
}

TEST(StoredDataWithoutNode, TheSummaryIsAllZeroAndEverythingStillClears) {
    TempDir dir;
    // `create` makes a host without starting a node, over a folder of its own, so the tests of
    // this group leave the shared host alone.
    auto created = bridge::app::linked(core_host::CoreHost::create(dir.path()));
    ASSERT_TRUE(created) << created.error();
    core_host::CoreHost& bare = **created;
    {
        std::lock_guard lock(bare.shared().state_mutex);
        // The one setting changed from its default, to show that the summary reads the state even
        // when there is no store to ask.
        bare.shared().state.history_enabled = true;
    }
    messages::Conversations conversations;
    const retention::Summary summary = retention::compute(bare, conversations);
    // A summary as it is when newly made has all counts at zero; just the flag is set, so the
    // comparison covers each field without naming it.
    retention::Summary expected;
    expected.notification_history_enabled = true;
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(retention::to_map(summary)["timelineRetentionDays"].toLongLong(), 0);

    write_file(retention::image_cache_dir(dir.path()) / "chat-1.png", 5);
    write_file(retention::notification_history_file(dir.path()), 5);
    const auto cleared = retention::clear_everything(bare);
    // Having no node is not a failure: what needs the store is passed over, and the files are
    // still removed.
    EXPECT_FALSE(cleared.failure);
    EXPECT_FALSE(fs::exists(retention::image_cache_dir(dir.path()) / "chat-1.png"));
    EXPECT_FALSE(fs::exists(retention::notification_history_file(dir.path())));
}

TEST(StoredDataWithoutNode, FoldersThatCannotBeReadCountNothing) {
    TempDir dir;
    auto created = bridge::app::linked(core_host::CoreHost::create(dir.path()));
    ASSERT_TRUE(created);
    // A file where the image cache folder belongs, and a thumbnail folder that is a link elsewhere.
    write_file(retention::image_cache_dir(dir.path()), 100);
    TempDir elsewhere;
    write_file(elsewhere.path() / "t.jpg", 50);
    // The folder the link goes into exists already, because writing the file in the image cache's
    // place made it.
    fs::create_symlink(elsewhere.path(), retention::photo_thumbs_dir(dir.path()));
    messages::Conversations conversations;
    const retention::Summary summary = retention::compute(**created, conversations);
    // The 100 bytes of the file standing in the folder's place belong to no kind, and trying to
    // list it must not throw.
    EXPECT_EQ(summary.message_attachment_bytes, 0u);
    EXPECT_EQ(summary.notification_image_bytes, 0u);
    EXPECT_EQ(summary.photo_thumb_files, 0u) << "links are neither counted nor followed";
}

TEST(StoredDataWithoutNode, ACacheFolderThatIsALinkIsNeitherCountedNorEmptied) {
    TempDir dir;
    auto created = bridge::app::linked(core_host::CoreHost::create(dir.path()));
    ASSERT_TRUE(created);
    TempDir elsewhere;
    write_file(elsewhere.path() / "sms-1.png", 10);
    write_file(elsewhere.path() / "photo-2.png", 10);
    // The parent has to be made by hand here: no file has been written below the data folder yet,
    // and a link cannot be created in a folder that is missing.
    fs::create_directories(retention::image_cache_dir(dir.path()).parent_path());
    fs::create_symlink(elsewhere.path(), retention::image_cache_dir(dir.path()));
    messages::Conversations conversations;
    // Both names start like pictures that are counted in a real cache folder, so a summary equal
    // to the empty one shows that the link itself was not followed.
    EXPECT_EQ(retention::compute(**created, conversations), retention::Summary{});
    (void)retention::clear_everything(**created);
    // The clean-up has finished when it returns, so these look at the final state: the files
    // behind the link are still there.
    EXPECT_TRUE(fs::exists(elsewhere.path() / "sms-1.png"));
    EXPECT_TRUE(fs::exists(elsewhere.path() / "photo-2.png"));
}

}  // namespace
}  // namespace vellumtide::desktop
