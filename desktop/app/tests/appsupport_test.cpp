/*
 * Checks the interface's support code against the real Qt: the log file for QML messages, the
 * warning counter, start-up work put off past the first frame, icon, fonts, plugins, translations
 * and drag data. All tests but the environment one begin with application(). Much of what they
 * touch belongs to the whole process (the message handler, the window icon, the font database, the
 * installed catalogue), so a change left behind by one test can reach the next. The log tests
 * share a pattern: install the handler, send messages through QMessageLogger with a made-up
 * source, reset the handler, then read the file.
 */
#include "qt/appsupport.hpp"

#include "qt_app.hpp"
#include "temp_dir.hpp"
#include "qml_modules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QImage>
#include <QtQml/QQmlExtensionPlugin>

#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop::qt::appsupport {
namespace {

// A file that can't be opened gives an empty string, not an error, so a missing log shows up as a
// failed comparison in the calling test.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(QmlLogHandler, WritesOneLinePerMessageWithTimeToTheSecondTypeTextAndSource) {
    application();
    TempDir dir;
    auto handler = install_qml_log_handler((dir.path() / "logs").string());
    QMessageLogger("qrc:/qt/qml/app/vellumtide/qml/App.qml", 7, nullptr).critical("cannot assign");
    QMessageLogger(nullptr, 0, nullptr).info("an info message");
    // Placeholders inside a message are text, never filled with the source or the line.
    QMessageLogger("y.qml", 3, nullptr).warning("%s", "width %1 of %4");
    // The pattern below has no line for this one: a debug message must leave no trace in the file.
    QMessageLogger("x.qml", 1, nullptr).debug("a debug message");
    handler.reset();
    const std::string log = read_file(dir.path() / "logs" / "qml.log");
    // The number in brackets is the QtMsgType value: 1 warning, 2 critical, 4 info. regex_match
    // must cover the whole text, so an extra, missing or reordered line fails too.
    const std::regex lines(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[2\] cannot assign \(qrc:/qt/qml/app/vellumtide/qml/App\.qml:7\)
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[4\] an info message \(:0\)
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[1\] width %1 of %4 \(y\.qml:3\)
)");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

// A message repeated for as long as the program runs fills the file up to the limit, then the file is moved aside
// whole and a new one begins: two files at most, neither past the limit.
TEST(QmlLogHandler, AFileAtItsLimitIsMovedAsideBeforeTheNextLine) {
    application();
    TempDir dir;
    const auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    // 4,194,303 characters and the line end make 4,194,304 bytes, 4 MiB: the file already stands
    // at its limit when the handler starts.
    const std::string full = std::string(4'194'303, 'o') + "\n";
    // Binary mode keeps the line end at one byte on each platform, so the size is exact. The
    // unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // handler is installed.
    std::ofstream(logs / "qml.log", std::ios::binary) << full;
    std::ofstream(logs / "qml.1.log", std::ios::binary) << "older\n";
    auto handler = install_qml_log_handler(logs.string());
    QMessageLogger("a.qml", 1, nullptr).warning("first after the limit");
    // Must join the first message in the new file. A second move here would replace the full file
    // kept in qml.1.log.
    QMessageLogger("a.qml", 2, nullptr).warning("second");
    handler.reset();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, 4 MiB each, on a
    // failure.
    EXPECT_TRUE(read_file(logs / "qml.1.log") == full) << "the full file is kept whole, the older one replaced";
    const std::string now = read_file(logs / "qml.log");
    EXPECT_EQ(now.find("oooo"), std::string::npos);
    EXPECT_NE(now.find("first after the limit (a.qml:1)\n"), std::string::npos) << now;
    EXPECT_NE(now.find("second (a.qml:2)\n"), std::string::npos) << now;
}

// One place repeating itself, as a list row drawing a picture whose file went once per row of a phone's flood,
// writes a few lines and one saying the rest are left out; other places still write theirs.
TEST(QmlLogHandler, APlaceRepeatingItselfWritesAFewLinesAndSaysTheRestAreLeftOut) {
    application();
    TempDir dir;
    auto handler = install_qml_log_handler((dir.path() / "logs").string());
    // The texts differ by their number while file and line stay the same, so the count has to go
    // by place and not by text. Of the 1000 messages, icon 0 to 4 are written, then one notice
    // stands for the other 995.
    for (int i = 0; i < 1000; ++i) QMessageLogger("flood.qml", 9, nullptr).warning("Cannot open: icon %d", i);
    QMessageLogger("other.qml", 3, nullptr).warning("elsewhere");
    // The interface's own info lines, one per page it shows, all pass.
    for (int i = 0; i < 8; ++i) QMessageLogger("pages.qml", 5, nullptr).info("page shown: %d", i);
    handler.reset();
    const std::string log = read_file(dir.path() / "logs" / "qml.log");
    // The repeat counts are exact: five flood lines, one notice, the line from elsewhere, then
    // eight info lines. Eight is more than the five a repeated warning gets, which shows that info
    // lines are not held to that limit.
    const std::regex lines(
        R"((\S+ \[1\] Cannot open: icon [0-4] \(flood\.qml:9\)
){5}\S+ \[1\] more messages from here are left out for a minute \(flood\.qml:9\)
\S+ \[1\] elsewhere \(other\.qml:3\)
(\S+ \[4\] page shown: [0-7] \(pages\.qml:5\)
){8})");
    EXPECT_TRUE(std::regex_match(log, lines)) << log.substr(0, 4096);
}

// The program's handler takes the messages while it lives; once it is gone, the one it replaced has them again.
TEST(QmlLogHandler, AtItsEndTheHandlerItReplacedTakesTheMessagesAgain) {
    application();
    TempDir dir;
    // Static, so that the lambda can use it without a capture: qInstallMessageHandler takes a
    // plain function pointer, which a capturing lambda can't become. It outlives the test, hence
    // the clear() for a repeated run.
    static std::vector<std::string> caught;
    caught.clear();
    const auto before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { caught.push_back(text.toStdString()); });
    // Installed after the catching handler, so that the catching one is what it replaces and has
    // to put back.
    auto handler = install_qml_log_handler((dir.path() / "logs").string());
    QMessageLogger("a.qml", 1, nullptr).warning("while it lives");
    handler.reset();
    QMessageLogger("a.qml", 2, nullptr).warning("after it");
    qInstallMessageHandler(before);
    // Exactly one entry: the message sent while the log handler lived went to the file and was not
    // passed on as well.
    EXPECT_EQ(caught, std::vector<std::string>{"after it"});
    EXPECT_NE(read_file(dir.path() / "logs" / "qml.log").find("while it lives"), std::string::npos);
}

// Two handlers, the older ending first: the newer keeps the messages, and at its end the first one has them again.
TEST(QmlLogHandler, AnOlderHandlerEndingFirstLeavesTheNewerAndThenTheFirstInPlace) {
    application();
    TempDir dir;
    static std::vector<std::string> caught;
    caught.clear();
    const auto before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { caught.push_back(text.toStdString()); });
    auto older = install_qml_log_handler((dir.path() / "older").string());
    auto newer = install_qml_log_handler((dir.path() / "newer").string());
    // The older handler is no longer the installed one. If its end put back what it had replaced,
    // the newer would stop receiving messages.
    older.reset();
    QMessageLogger("a.qml", 1, nullptr).warning("to the newer");
    // What the newer one replaced is already gone, so its end has to reach past that to the first
    // handler.
    newer.reset();
    QMessageLogger("a.qml", 2, nullptr).warning("to the first");
    qInstallMessageHandler(before);
    EXPECT_EQ(caught, std::vector<std::string>{"to the first"});
    EXPECT_NE(read_file(dir.path() / "newer" / "qml.log").find("to the newer"), std::string::npos);
    // No message came while the older one was in charge, and a log file is made only for a
    // message.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "older" / "qml.log"));
}

// Reads the variables back from the process's environment, so no application is needed. The
// "basic" render loop draws on the GUI thread; 524288 is 512 * 1024.
TEST(QtEnvironment, IsPreparedForTheBasicRenderLoopAndALargerScriptStack) {
    prepare_qt_environment();
    EXPECT_EQ(qgetenv("QSG_RENDER_LOOP"), "basic");
    EXPECT_EQ(qgetenv("QV4_JS_MAX_STACK_SIZE"), "524288");
    EXPECT_EQ(qgetenv("QT_QPA_DISABLE_REDIRECTION_SURFACE"), "1");
}

// Start-up work the main window does not wait for: it runs once, in a later turn of the event loop, after the shown
// window's first frame, or with no window shown as soon as the loop turns.
TEST(AfterFirstFrame, RunsOnceAfterTheShownWindowsFirstFrame) {
    application();
    QQuickWindow window;
    window.resize(64, 48);
    int frames = 0;
    // Connected before after_first_frame is called: Qt runs slots in the order they were
    // connected, so the count is already raised when the work looks at it.
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    window.show();
    int runs = 0;
    int frames_before = 0;
    after_first_frame([&] {
        ++runs;
        frames_before = frames;
    });
    // The work must not run inside the call itself, even though the window is already shown.
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(process_until([&] { return runs > 0; }));
    EXPECT_GE(frames_before, 1);
    // Asks for another frame, to show that the work is tied to the first one and is not run again
    // by later ones.
    window.update();
    ASSERT_TRUE(process_until([&] { return frames > frames_before; }));
    drain_events();
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrame, WithoutAShownWindowRunsOnceTheEventLoopTurns) {
    application();
    // A window made but not shown draws nothing: it is not waited for.
    QQuickWindow hidden;
    int runs = 0;
    after_first_frame([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
    drain_events();
    EXPECT_EQ(runs, 1);
    // A second turn of the loop would expose work that stays queued or repeats.
    drain_events();
    EXPECT_EQ(runs, 1);
}

// One message and the count expected after it. `file` may be null, for a message without a source;
// `name` becomes part of the test's name, so it must be unique and hold just letters and digits or
// underscores.
struct UiCheckCase {
    std::string name;
    QtMsgType type;
    const char* file;
    const char* text;
    int counted;
};

class UiCheckHandler : public testing::TestWithParam<UiCheckCase> {};

TEST_P(UiCheckHandler, CountsWarningsOfTheProgramsOwnQml) {
    application();
    const auto& c = GetParam();
    auto handler = install_ui_check_handler();
    QMessageLogger logger(c.file, 3, nullptr);
    // The default branch serves QtDebugMsg, the one remaining type in the table. "%s" keeps a
    // percent sign in the text from being read as a format.
    switch (c.type) {
    case QtWarningMsg: logger.warning("%s", c.text); break;
    case QtCriticalMsg: logger.critical("%s", c.text); break;
    case QtInfoMsg: logger.info("%s", c.text); break;
    default: logger.debug("%s", c.text); break;
    }
    // The count is held by the handler, so it is taken before the reset destroys it.
    const int counted = handler->warnings();
    handler.reset();
    EXPECT_EQ(counted, c.counted);
}

// A case counts when its type is warning or critical and the module's path is in the source or,
// with no source, in the text. The debug case names "qrc:/" in both and still gives 0: the type
// rules it out.
INSTANTIATE_TEST_SUITE_P(
    Messages, UiCheckHandler,
    testing::ValuesIn(std::vector<UiCheckCase>{
        {"WarningFromModuleFile", QtWarningMsg, "qrc:/qt/qml/app/vellumtide/qml/App.qml", "unknown property", 1},
        {"CriticalWhoseTextNamesModuleFile", QtCriticalMsg, nullptr, "qrc:/qt/qml/app/vellumtide/qml/X.qml: oops", 1},
        {"WarningFromElsewhere", QtWarningMsg, "/usr/lib/qt6/qml/QtQuick/Foo.qml", "something", 0},
        {"InfoFromModuleFile", QtInfoMsg, "qrc:/qt/qml/app/vellumtide/qml/App.qml", "hello", 0},
        {"DebugFromModuleFile", QtDebugMsg, "qrc:/qt/qml/app/vellumtide/qml/App.qml", "qrc:/ debug", 0},
    }),
    [](const auto& info) { return info.param.name; });

// 16 * 16 * 4 = 1024 bytes fit; 1023, one short, must be refused. The first check also relies on
// no icon having been set earlier in the process.
TEST(AppIcon, OnlyAPictureOfExactlySizeTimesSizeTimesFourBytesIsAdded) {
    application();
    set_app_icon(16, std::vector<std::uint8_t>(1023, 0xFF));
    apply_app_icon();
    EXPECT_TRUE(QGuiApplication::windowIcon().availableSizes().isEmpty());
    set_app_icon(16, std::vector<std::uint8_t>(1024, 0xFF));
    apply_app_icon();
    EXPECT_EQ(QGuiApplication::windowIcon().availableSizes(), QList<QSize>{QSize(16, 16)});
}

TEST(Fonts, TheFourEmbeddedFontsLoad) {
    application();
    EXPECT_EQ(load_fonts(), expected_font_count) << "run scripts/setup to fetch the fonts";
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Space Mono")));
    // QFontInfo tells which font was really matched; QFont::family() would just repeat the name
    // asked for.
    EXPECT_TRUE(QFontInfo(QFont(QStringLiteral("Figtree"))).family().startsWith(QStringLiteral("Figtree")))
        << "the interface font is found by its family name";
    // Leaves the font database as the other tests found it.
    QFontDatabase::removeAllApplicationFonts();
}

// Each module's plugin is found from its qmldir ("plugin NAME", "optional plugin NAME"); a module Qt lacks is
// passed over. The engine then imports the modules from the plugins already open.
TEST(QmlPlugins, EachModulesPluginOpensFromQtsFolderAndTheEngineImportsItAfter) {
    application();
    const std::vector<std::string_view> modules{"QtQuick/Shapes", "QtQuick/Templates", "QtQml/WorkerScript",
                                                "QtQuick/NoSuchModule"};
    // Four names, three opened: the missing module lowers the count and does not stop the others.
    EXPECT_EQ(open_qml_plugins(modules), 3);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // Uses a type from Shapes and one from Templates, so the plugins have to register their types
    // and not merely be found.
    component.setData("import QtQuick\nimport QtQuick.Shapes\nimport QtQuick.Templates as T\n"
                      "Item { Shape {} T.Control {} }\n",
                      QUrl(QStringLiteral("qrc:/test/Plugins.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> made(component.create());
    EXPECT_NE(made, nullptr) << component.errorString().toStdString();
}

TEST(Translators, SwitchingTheLanguageRetranslatesABoundTextAndAMissingCatalogueDropsTheOld) {
    application();
    QQmlEngine engine;
    remember_engine(&engine);
    // Remembering the same engine twice must do no harm.
    remember_engine(&engine);
    QQmlComponent component(&engine);
    // qsTranslate names its context, "App", so the binding looks up the same entry as
    // translate("App", "Quit") below; qsTr would take the context from the file's name.
    component.setData(R"(import QtQml
QtObject { property string label: qsTranslate("App", "Quit") })",
                      QUrl(QStringLiteral("qrc:/test/Bound.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("label").toString(), "Quit");

    EXPECT_TRUE(install_translators(VELLUMTIDE_TEST_CATALOGUES, "de"));
    EXPECT_EQ(object->property("label").toString(), "Beenden") << "the bound text follows at once";
    EXPECT_EQ(translate("App", "Quit"), "Beenden");

    TempDir empty;
    // The folder holds no catalogue, so the call reports false, yet it still removes the German
    // one and refreshes the bound text. That also leaves later tests with the untranslated texts.
    EXPECT_FALSE(install_translators(empty.path().string(), "de"));
    EXPECT_EQ(object->property("label").toString(), "Quit") << "the earlier catalogue is gone";
    EXPECT_EQ(translate("App", "Quit"), "Quit");
}

TEST(DragData, AnExistingFileWinsOverTheTextAndNothingGivesNothing) {
    application();
    TempDir dir;
    const auto picture = dir.path() / "p.png";
    QImage image(10, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));

    // The blanks around the path must be trimmed before the file is looked for.
    auto file = drag_data("  " + picture.string() + " ", "words");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(picture.string()))});
    EXPECT_TRUE(file->hasImage());
    EXPECT_NE(file->text(), "words");

    // A path with no file behind it falls back to the text and leaves no URL in the data.
    auto text = drag_data((dir.path() / "missing").string(), "words");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "words");
    EXPECT_FALSE(text->hasUrls());

    EXPECT_FALSE(drag_data("   ", ""));
    EXPECT_FALSE(start_drag("", "")) << "nothing to carry: no drag starts";
}

TEST(QmlModule, TheRootAndTheNativeTypesLoadWithNoWarnings) {
    application();
    // Qt calls a message handler on whichever thread logs, so the list needs a lock. Both are
    // static because the handler can't capture.
    static std::mutex mutex;
    static std::vector<std::string> warnings;
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Info lines are the interface's own log (what it shows, what it drew), not warnings.
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        std::lock_guard lock(mutex);
        warnings.push_back(text.toStdString());
    });
    {
        // The inner block destroys the objects, then the engine, while the catching handler is
        // still installed, so warnings given during teardown count as well.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent root(&engine, QUrl(QStringLiteral("qrc:/qt/qml/app/vellumtide/qml/App.qml")));
        std::unique_ptr<QObject> app(root.create());
        EXPECT_TRUE(app) << root.errorString().toStdString();
        QQmlComponent types(&engine);
        types.setData(R"(import QtQuick
import app.vellumtide 1.0
Item {
    property QtObject controller: AppController
    VideoView { stream: "module-check" }
})",
                      QUrl(QStringLiteral("qrc:/test/Types.qml")));
        std::unique_ptr<QObject> item(types.create());
        EXPECT_TRUE(item) << types.errorString().toStdString();
        // The check on `item` comes first, so a failed creation is reported as a failure and not
        // followed through a null pointer.
        EXPECT_TRUE(item && item->property("controller").value<QObject*>() != nullptr);
        // Lets queued work run while the objects still exist, so that warnings which come late are
        // caught too.
        drain_events();
    }
    qInstallMessageHandler(previous);
    std::lock_guard lock(mutex);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

}  // namespace
}  // namespace vellumtide::desktop::qt::appsupport
